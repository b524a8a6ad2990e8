// The viewer's host-login dialog: a called host at its lock screen asks for the unattended password
// and the operating system's login; the page sends them to that host as "login_input" and shows the
// host's "login_result". After a successful login the call is made again if it was lost meanwhile,
// unless the user closed the dialog first. The prompt belongs to the call that was prompted: ending
// or replacing that call forgets the prompt, hides the dialog and cancels the call made again.
import { msg, type OutgoingMessage } from '../signaling/messages';
import { send_signaling } from '../signaling/send';
import { current_call, type CallAttempt, type Owned } from './attempt';
import { startCall } from './start';
import { end_call } from './end';

export const RESULT_CLOSE_MS = 2_000;
export const FOCUS_DELAY_MS = 50;

// What the prompting host asked, kept by the prompted call's record until the call ends.
interface LoginPrompt extends Owned {
  call: CallAttempt;
  target: string;
  session_id: string | null;
  password: string | null;
  platform: string | null;
  reason: string | null;
}

let prompt: LoginPrompt | null = null;

export function login_target(): string | null {
  return prompt?.target ?? null;
}

function el<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function set_status(text: string): void {
  const status = el('host-login-status');
  if (status) status.textContent = text;
}

function field_label(id: string): HTMLElement | null {
  return (el(id)?.closest('label') as HTMLElement | null) ?? null;
}

export function describe_prompt(platform: string | null): string {
  const suffix = platform ? ` (${platform})` : '';
  if (platform === 'macos') {
    return `macOS 主機目前處於鎖定狀態${suffix}。請輸入 ovra 值守密碼與 macOS 登入密碼解鎖，或在畫面中直接點擊並輸入密碼。`;
  }
  if (platform === 'windows') {
    return `Windows 主機目前處於鎖定狀態${suffix}。請輸入 ovra 值守密碼與 Windows 登入憑證進行解鎖。`;
  }
  return `主機目前處於系統登入/鎖定畫面${suffix}。請輸入 ovra 值守密碼與系統登入密碼。`;
}

// Keeps who asked, for which call, and with which access password (the dispatcher has checked that
// the prompt comes from the host being called, during a call).
export function remember_prompt(source: string): void {
  const call = current_call();
  if (!call) return;
  const asked: LoginPrompt = {
    call,
    target: source,
    session_id: call.session_id || null,
    password: call.password,
    platform: null,
    reason: null,
    stop: () => {
      if (prompt !== asked) return;
      prompt = null;
      hide_host_login_dialog();
    },
  };
  prompt = asked;
  // A second prompt of the same call takes the first one's place.
  call.hold('login_prompt', asked);
}

function text_or_null(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function show_host_login_dialog(message: Record<string, unknown>): void {
  const modal = el('host-login-modal');
  if (!modal) return;
  const platform = text_or_null(message.platform);
  if (prompt) {
    prompt.platform = platform;
    prompt.reason = text_or_null(message.reason);
  }
  const desc = el('host-login-desc');
  if (desc) desc.textContent = describe_prompt(platform);
  set_status('');
  for (const id of ['host-login-auth-password', 'host-login-username', 'host-login-password']) {
    const input = el<HTMLInputElement>(id);
    if (input) input.value = '';
  }
  for (const id of ['host-login-auth-password', 'host-login-password']) {
    const label = field_label(id);
    if (label) label.style.display = 'grid';
  }
  const user = field_label('host-login-username');
  if (user) user.style.display = platform === 'macos' ? 'none' : 'grid';
  const submit = el<HTMLButtonElement>('btn-submit-host-login');
  if (submit) {
    submit.style.display = 'inline-flex';
    submit.disabled = false;
  }
  modal.style.display = 'flex';
  setTimeout(() => el('host-login-auth-password')?.focus(), FOCUS_DELAY_MS);
}

export function hide_host_login_dialog(): void {
  const modal = el('host-login-modal');
  if (modal) modal.style.display = 'none';
}

function is_down(call: CallAttempt | null): boolean {
  return !call || call.pc.connectionState === 'disconnected' || call.pc.connectionState === 'failed';
}

export function show_login_result(message: Record<string, unknown>): void {
  const submit = el<HTMLButtonElement>('btn-submit-host-login');
  if (submit) submit.disabled = false;
  const text = typeof message.message === 'string' ? message.message : '';
  if (message.success === true) {
    set_status(text || '登入憑證已送出，正在等待主機解鎖與桌面 Session...');
    // The dialog closes and a lost call is made again 2 s after the result: a timer of the prompted
    // call, so it never fires once that call has ended or been replaced.
    const asked = prompt;
    asked?.call.after('login_redial', RESULT_CLOSE_MS, () => {
      hide_host_login_dialog();
      if (is_down(asked.call) && asked.password) void startCall(asked.target, asked.password);
    });
  } else {
    set_status('登入失敗: ' + (text || '未知錯誤'));
  }
}

const WINDOWS_SAFE = /^[A-Za-z0-9]+$/;

// The message to send for the typed fields, or the text to show instead.
export function login_input_for(
  auth_password: string,
  login_password: string,
  username_typed: string,
): { message: OutgoingMessage } | { refusal: string } {
  if (!prompt) return { refusal: '' };
  const username = username_typed.trim() || undefined;
  if (!auth_password || !login_password) return { refusal: 'Both password fields are required.' };
  if (
    prompt.platform === 'windows' &&
    prompt.reason === 'windows_locked_password_supported' &&
    (!WINDOWS_SAFE.test(login_password) || (username !== undefined && !WINDOWS_SAFE.test(username)))
  ) {
    return {
      refusal:
        'Windows lock-screen auto login supports only letters and digits for reliable keyboard-layout-independent input.',
    };
  }
  return { message: msg.login_input(prompt.target, username, auth_password, login_password, prompt.session_id) };
}

// The user closed the dialog: the prompt is forgotten and no call is made again for it.
function forget_prompt(): void {
  const asked = prompt;
  prompt = null;
  asked?.call.cancel('login_redial');
  asked?.call.cancel('login_prompt');
}

export function init_host_login_form(): void {
  el('btn-close-host-login')?.addEventListener('click', () => {
    forget_prompt();
    hide_host_login_dialog();
    if (is_down(current_call())) {
      end_call('host login cancelled');
    }
  });
  el('host-login-form')?.addEventListener('submit', async (event: Event) => {
    event.preventDefault();
    if (!prompt) return;
    const value = (id: string) => el<HTMLInputElement>(id)?.value ?? '';
    const outcome = login_input_for(
      value('host-login-auth-password'),
      value('host-login-password'),
      value('host-login-username'),
    );
    if ('refusal' in outcome) {
      set_status(outcome.refusal);
      return;
    }
    const submit = el<HTMLButtonElement>('btn-submit-host-login');
    if (submit) submit.disabled = true;
    set_status('Sending login input...');
    try {
      await send_signaling(outcome.message);
    } catch (err) {
      if (submit) submit.disabled = false;
      set_status('Failed to send login input: ' + (err instanceof Error ? err.message : String(err)));
    }
  });
}
