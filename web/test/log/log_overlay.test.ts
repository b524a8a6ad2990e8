import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate_log_line } from '../../src/log/log_translation';
import { FakeXhr, page_markup } from '../fixtures/helpers';
import { embedded_en_dictionary } from '../../src/i18n/en_dictionary';
import zh_tw from '../../public/locales/zh-TW.json';

type Overlay = typeof import('../../src/log/log_overlay');
type Locale = typeof import('../../src/i18n/locale');

const saved = { ...console } as Record<string, unknown>;
let overlay: Overlay;
let clearSystemLogs: () => void;
let locale: Locale;
let real: { log: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };

// The panel as the module leaves it once its waiting lines are written.
const lines = () => (overlay.log_line_texts(), Array.from(document.querySelectorAll<HTMLElement>('#debug-overlay > *')));
const shown = () => lines().map((l) => l.textContent!.replace(/^\[\d\d:\d\d:\d\d\.\d{3}\] /, ''));
const toasts = () => Array.from(document.querySelectorAll('.toast-msg'), (e) => e.textContent);

async function load_page(publish = true): Promise<void> {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  delete (window as { t?: unknown }).t;
  real = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  Object.assign(console, real);
  overlay = await import('../../src/log/log_overlay');
  ({ clearSystemLogs } = await import('../../src/log/system_logs_box'));
  locale = await import('../../src/i18n/locale');
  await import('../../src/relabel');
  overlay.install_log_overlay();
  if (publish) locale.publish_lookup();
}

async function choose(code: string): Promise<void> {
  const select = document.getElementById('language-select') as HTMLSelectElement;
  select.value = code;
  await locale.load_locale(code);
}

beforeEach(() => load_page());
afterEach(() => {
  // Lines still waiting belong to this test's page.
  overlay.log_line_texts();
  Object.assign(console, saved);
  for (const k of ['originalLog', 'originalWarn', 'originalError']) delete (console as unknown as Record<string, unknown>)[k];
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('log hook', () => {
  it('writes each argument as text, joined by blanks, green, with its time and stored attributes', () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 2, 9, 5, 3, 42) });
    console.log('a', { b: 1 }, null);
    const [line] = lines();
    expect(line.textContent).toBe('[09:05:03.042] a {"b":1} null');
    expect(line.style.color).toBe('rgb(0, 255, 0)');
    expect(line.getAttribute('data-original-msg')).toBe('a {"b":1} null');
    expect(line.getAttribute('data-timestamp')).toBe('09:05:03.042');
    expect(line.getAttribute('data-color')).toBe('#0f0');
    expect(real.log).toHaveBeenCalledWith('a', { b: 1 }, null);
  });

  it('warnings are yellow and reach the console as log lines; errors are red, carry the stack and raise one toast', () => {
    console.warn('careful');
    const err = new TypeError('bad');
    console.error('[X] failed:', err);
    console.error('[X] again');
    expect(real.log).toHaveBeenCalledWith('careful');
    expect(real.warn).not.toHaveBeenCalled();
    expect(real.error).toHaveBeenCalledWith('[X] failed:', err);
    expect(lines().map((l) => l.getAttribute('data-color'))).toEqual(['#ff0', '#f00', '#f00']);
    expect(shown()[1]).toBe(`[X] failed: TypeError: bad\n${err.stack}`);
    expect(toasts()).toEqual(['⚠️ System Error: Open Advanced Panel to view logs']);
  });

  it('keeps the newest 100 lines; after a clear the next line is the only one', () => {
    for (let i = 1; i <= 120; i++) console.log(`line ${i}`);
    expect(shown().length).toBe(100);
    expect(shown()[0]).toBe('line 21');
    expect(overlay.log_line_texts().slice(-35).map((l) => l.slice(15))).toEqual(
      Array.from({ length: 35 }, (_, i) => `line ${86 + i}`),
    );
    clearSystemLogs();
    console.log('fresh');
    expect(shown()).toEqual(['fresh']);
  });

  it('writes the lines of a busy moment into the panel in one change per frame, all of them and in order', async () => {
    const panel = document.getElementById('debug-overlay')!;
    const changes: MutationRecord[] = [];
    new MutationObserver((records) => changes.push(...records)).observe(panel, { childList: true });
    for (let i = 1; i <= 40; i++) console.log(`[Signaling] line ${i}`);
    console.error('[X] failed');
    // The error's toast does not wait for the panel.
    expect(toasts()).toHaveLength(1);
    await vi.waitFor(() => expect(panel.children).toHaveLength(41));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(changes.filter((c) => c.addedNodes.length > 0)).toHaveLength(1);
    expect(Array.from(panel.children, (l) => l.getAttribute('data-original-msg'))).toEqual([
      ...Array.from({ length: 40 }, (_, i) => `[Signaling] line ${i + 1}`),
      '[X] failed',
    ]);
  });

  it('a clear drops the lines still waiting; a reader gets the lines logged just before', () => {
    console.log('before the clear');
    clearSystemLogs();
    console.log('after the clear');
    expect(overlay.log_line_texts().map((l) => l.slice(15))).toEqual(['after the clear']);
  });

  it('never throws: cyclic objects, throwing getters, a throwing lookup, objects without a prototype', () => {
    const cyclic: Record<string, unknown> = { name: 'c' };
    cyclic.self = cyclic;
    const hostile = { get boom() { throw new Error('getter'); } };
    const bare = Object.create(null) as Record<string, unknown>;
    (window as { t?: unknown }).t = () => {
      throw new Error('lookup broke');
    };
    expect(() => console.log('[WebRTC] Connection State: connected', cyclic, hostile, bare, 10n)).not.toThrow();
    expect(() => console.error('[WebRTC] Negotiation Needed')).not.toThrow();
    expect(shown()[0]).toBe('[WebRTC] Connection State: connected {"name":"c","self":"[Circular]"} [object Object] {} 10');
    expect(shown()[1]).toBe('[WebRTC] Negotiation Needed');
    expect(toasts()).toEqual(['⚠️ System Error: Open Advanced Panel to view logs']);
  });

  it('keeps the first 2000 characters of a long message, saying how many more it had, and cuts no character in half', () => {
    const sdp = 'v=0\r\n' + 'a=x\r\n'.repeat(2_000_000);
    console.log('[Signaling] 收到:', { type: 'offer', sdp });
    const [line] = shown();
    const whole = `[Signaling] 收到: ${JSON.stringify({ type: 'offer', sdp })}`;
    expect(line).toBe(`${whole.slice(0, 2000)} … (${whole.length - 2000} more characters)`);
    expect(lines()[0].getAttribute('data-original-msg')).toBe(line);
    console.log('x'.repeat(1999) + '😀');
    expect(shown()[1]).toBe(`${'x'.repeat(1999)} … (2 more characters)`);
    console.log('y'.repeat(2000));
    expect(shown()[2]).toBe('y'.repeat(2000));
  });

  it('shows markup in a message as text', () => {
    console.log('<b>x</b><img src=x onerror=alert(1)>');
    expect(lines()[0].children.length).toBe(0);
    expect(shown()).toEqual(['<b>x</b><img src=x onerror=alert(1)>']);
  });

  it('without the panel only the console gets the line, and no toast shows', () => {
    document.getElementById('debug-overlay')!.remove();
    console.error('lost');
    expect(real.error).toHaveBeenCalledWith('lost');
    expect(toasts()).toEqual([]);
  });

  it('before the lookup is published, lines use the built-in English and an error the fixed toast', async () => {
    await load_page(false);
    console.log('[WebRTC] ICE Connection State: checking');
    console.error('x');
    expect(shown()[0]).toBe('[WebRTC] ICE Connection State: Checking');
    expect(toasts()).toEqual(['⚠️ System Error: Open Advanced Panel to view logs']);
    locale.publish_lookup();
    await choose('zh-TW');
    console.error('y');
    expect(toasts()).toEqual([zh_tw.toast_system_error]);
  });

  // Saved passwords sit in other password fields (device-book cards, the unattended password);
  // only the field being typed into is looked for, and only as a whole token.
  it.each([
    ['a saved password that is also a word', null, 'file', ['[file-transfer] Sending file: a.bin (3 bytes)'], '[file-transfer] Sending file: a.bin (3 bytes)'],
    ['the field typed into, shown in clear', 'access-pin-input', 'secret-0-xyz', ['typed:', 'secret-0-xyz,other', { pin: 'secret-0-xyz' }], 'typed: ••••,other {"pin":"••••"}'],
    ['the field typed into, inside a longer word', 'host-login-auth-password', 'file', ['[file-transfer] profile file'], '[file-transfer] profile ••••'],
  ])('%s', (_what, focused, value, args, expected) => {
    for (const id of ['access-pin-input', 'input-static-pwd', 'host-login-auth-password']) {
      (document.getElementById(id) as HTMLInputElement).value = value;
    }
    if (focused) {
      const field = document.getElementById(focused) as HTMLInputElement;
      // The access password field keeps its password autocomplete while it shows in clear.
      if (focused === 'access-pin-input') field.type = 'text';
      field.focus();
    }
    console.log(...args);
    expect(shown()[0]).toBe(expected);
    expect(lines()[0].getAttribute('data-original-msg')).toBe(expected);
  });
});

describe('log line translation', () => {
  const en = (key: string) => embedded_en_dictionary[key] ?? key;
  const zh = (key: string) => (zh_tw as Record<string, string>)[key] ?? key;

  it.each([
    ['[WebRTC] ICE Connection State: checking', '[WebRTC] ICE Connection State: Checking', '[WebRTC] ICE 連線狀態: 檢測中 (checking)'],
    ['[WebRTC] Connection State: Failed.', '[WebRTC] Connection State: Failed', '[WebRTC] 連線狀態: 失敗 (failed)'],
    ['[WebRTC] ICE Gathering State: complete', '[WebRTC] ICE Gathering State: complete', '[WebRTC] ICE 收集狀態: complete'],
    ['[WebRTC] 收到遠端視訊軌道: video', '[WebRTC] Received remote track: Video', '[WebRTC] 收到遠端軌道: 視訊 (video)'],
    ['[Signaling] [Native] 嘗試連線至信令伺服器...', '[Native] Connecting to signaling server...', '[Native] 正在連線至信令伺服器...'],
    ['[Video] Encoded frame size: n/a', '[Video] Encoded frame size: n/a', '[Video] Encoded frame size: n/a'],
    ['[Video] Encoded frame size:  5120', '[Video] Encoded frame size: 5120 bytes', '[Video] 已編碼影格大小: 5120 位元組'],
    ['[Native] 收到來自 123456789 的 Offer，進行驗證', '[Native] Received offer from 123456789, verifying...', '[Native] 收到來自 123456789 的連線請求，驗證中...'],
    ['[Native] 拒絕來自 123 的連線：密碼錯誤', '[Native] Rejected offer from 123: 密碼錯誤', '[Native] 拒絕來自 123 的連線：密碼錯誤'],
    ['[Native] 拒絕來自 的連線', '[Native] 拒絕來自 的連線', '[Native] 拒絕來自 的連線'],
    ['PIN 碼或固定密碼不符，拒絕來自 55 的連線', '[Native] Rejected offer from 55: PIN mismatch', '[Native] 拒絕來自 55 的連線：PIN mismatch'],
    ['[Native] 收到 3 個 ICE Candidate，套用中', '[Native] Received ICE Candidate from 3 candidates, applying...', '[Native] 收到來自 3 candidates 的 ICE Candidate，套用中...'],
    ['Native 信令已發送本機 ICE Candidate 至 987', '[Native] ICE Candidate forwarded to 987', '[Native] ICE Candidate 已轉發至 987'],
    ['[Native] 登入成功，ID: 482917305', '[Native] Login Success, ID: 482917305', '[Native] 登入成功，ID: 482917305'],
    ['[Signaling] 連線錯誤: timeout', '[Signaling] Signaling connection error: timeout', '[Signaling] 信令連線錯誤: timeout'],
    ['[Signaling] Connected, logging in...', '[Signaling] Connected, logging in...', '[Signaling] 已連線，正在登入...'],
    ['[Pointer Lock] Unlocked', '[Pointer Lock] Disconnected', '[Pointer Lock] 已斷開 (disconnected)'],
    ['[WebRTC] Video Playback Failed: $& {1}', '[WebRTC] Video Playback Failed: $& {1}', '[WebRTC] 視訊播放失敗: $& {1}'],
  ])('%j', (line, in_en, in_zh) => {
    expect(translate_log_line(line, en)).toBe(in_en);
    expect(translate_log_line(line, zh)).toBe(in_zh);
  });

  it('shows every line again in the new language with its time, colour and order kept', async () => {
    console.log('[WebRTC] ICE Connection State: checking');
    console.warn('[Video] Encoded frame size: n/a');
    console.log('[Signaling] [Native] 嘗試連線至信令伺服器...');
    const times = lines().map((l) => l.getAttribute('data-timestamp'));
    await choose('zh-TW');
    expect(shown()).toEqual(['[WebRTC] ICE 連線狀態: 檢測中 (checking)', '[Video] Encoded frame size: n/a', '[Native] 正在連線至信令伺服器...']);
    await choose('en');
    expect(shown()).toEqual(['[WebRTC] ICE Connection State: Checking', '[Video] Encoded frame size: n/a', '[Native] Connecting to signaling server...']);
    expect(lines().map((l) => l.getAttribute('data-timestamp'))).toEqual(times);
    expect(lines().map((l) => l.style.color)).toEqual(['rgb(0, 255, 0)', 'rgb(255, 255, 0)', 'rgb(0, 255, 0)']);
  });
});
