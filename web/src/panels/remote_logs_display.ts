// Shows a remote host's log lines (its answer to "custom_request_logs") in `remote-logs-container`,
// each line as plain text, coloured by what it reports.

const RED = '#f87171';
const YELLOW = '#fbbf24';
const GREEN = '#34d399';

let on_reply: () => void = () => undefined;

// The remote-log dialog hands over the cancel of its time-out.
export function on_remote_logs_reply(hook: () => void): void {
  on_reply = hook;
}

export function line_colour(line: string): string {
  if (['失敗', 'failed', 'Error', '錯誤', 'err_'].some((word) => line.includes(word))) return RED;
  if (['警告', 'warn', 'Warning', 'timeout'].some((word) => line.includes(word))) return YELLOW;
  return GREEN;
}

export function show_remote_logs(logs: unknown): void {
  on_reply();
  const container = document.getElementById('remote-logs-container');
  if (!container) return;
  const lines = Array.isArray(logs) ? logs.map((line) => String(line)) : [];
  container.style.color = '';
  if (lines.length === 0) {
    container.textContent = 'No log records received from remote host.';
    return;
  }
  container.replaceChildren(
    ...lines.map((line) => {
      const block = document.createElement('div');
      block.textContent = line;
      block.style.color = line_colour(line);
      return block;
    }),
  );
  container.scrollTop = container.scrollHeight;
}
