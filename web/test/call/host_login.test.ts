import { describe, expect, it, vi } from 'vitest';
import { FakePeer } from '../fixtures/fake_rtc';
import { el, flush, fresh_page_per_test, HOST, load_call_page, type CallPage } from '../fixtures/call_page';

let page: CallPage;

fresh_page_per_test();

async function prompted(platform: string, reason = 'windows_locked_password_supported') {
  page = await load_call_page('desktop');
  (await import('../../src/call/host_login')).init_host_login_form();
  await page.call.startCall(HOST, 'pa-ss');
  await page.receive({ type: 'login_required', source: HOST, platform, reason });
}

function type_and_send(auth: string, user: string, password: string) {
  (el('host-login-auth-password') as HTMLInputElement).value = auth;
  (el('host-login-username') as HTMLInputElement).value = user;
  (el('host-login-password') as HTMLInputElement).value = password;
  el('host-login-form').dispatchEvent(new Event('submit', { cancelable: true }));
}

const logins = () => page.sent_texts().filter((t) => t.includes('"login_input"'));

describe('host-login dialog', () => {
  it('describes the prompt by platform and hides the user name for macOS', async () => {
    await prompted('macos', 'macos_locked_password_supported');
    expect(el('host-login-desc').textContent).toBe(
      'macOS 主機目前處於鎖定狀態 (macos)。請輸入 ovra 值守密碼與 macOS 登入密碼解鎖，或在畫面中直接點擊並輸入密碼。',
    );
    expect((el('host-login-username').closest('label') as HTMLElement).style.display).toBe('none');
  });

  it.each(['ab c', 'pässword'])('a Windows lock screen refuses %j locally', async (password) => {
    await prompted('windows');
    type_and_send('unattended', '', password);
    await flush();
    expect(el('host-login-status').textContent).toBe(
      'Windows lock-screen auto login supports only letters and digits for reliable keyboard-layout-independent input.',
    );
    expect(logins()).toEqual([]);
  });

  it('another platform sends the same password, in key order, for the current call', async () => {
    await prompted('desktop');
    const sid = page.session_id();
    type_and_send('unattended', '  ', 'ab c');
    await flush();
    expect(logins()).toEqual([
      `{"type":"login_input","target":"${HOST}","authPassword":"unattended","loginPassword":"ab c","sessionId":"${sid}"}`,
    ]);
    expect((el('btn-submit-host-login') as HTMLButtonElement).disabled).toBe(true);
    expect(el('host-login-status').textContent).toBe('Sending login input...');
  });

  it('both passwords are required', async () => {
    await prompted('windows');
    type_and_send('', 'bob', 'abc');
    await flush();
    expect(el('host-login-status').textContent).toBe('Both password fields are required.');
    expect(logins()).toEqual([]);
  });

  it('a success closes the dialog after 2 s; a lost call is made again to the unlocked host', async () => {
    await prompted('windows');
    await page.receive({ type: 'login_result', source: HOST, success: true, message: '' });
    expect(el('host-login-status').textContent).toBe('登入憑證已送出，正在等待主機解鎖與桌面 Session...');
    FakePeer.last().connectionState = 'failed';
    await vi.advanceTimersByTimeAsync(2_000);
    expect(el('host-login-modal').style.display).toBe('none');
    expect(page.sent().filter((m) => m.type === 'offer')).toHaveLength(2);
    expect(page.sent().at(-1)).toMatchObject({ type: 'offer', target: HOST, pin: 'pa-ss' });
  });

  it('closing the dialog (and with it the lost call) before the 2 s are up calls no one again', async () => {
    await prompted('windows');
    await page.receive({ type: 'login_result', source: HOST, success: true, message: '' });
    FakePeer.last().connectionState = 'failed';
    el('btn-close-host-login').click();
    expect(el('remote-video-container').style.display).toBe('none');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(page.sent().filter((m) => m.type === 'offer')).toHaveLength(1);
  });

  it('ending the call hides the dialog and cancels the call made again after a successful login', async () => {
    await prompted('windows');
    (await import('../../src/view/toolbar')).init_session_toolbar();
    await page.receive({ type: 'login_result', source: HOST, success: true, message: '' });
    FakePeer.last().connectionState = 'failed';
    // Log-out within the 2 s.
    el('btn-session-disconnect').click();
    expect(el('host-login-modal').style.display).toBe('none');
    expect(el('remote-video-container').style.display).toBe('none');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(page.sent().filter((m) => m.type === 'offer')).toHaveLength(1);
    expect(page.current()).toBeNull();
  });

  it('a failure stays open with the host\'s text; a result from another device is ignored', async () => {
    await prompted('windows');
    await page.receive({ type: 'login_result', source: '999888777', success: true, message: 'x' });
    expect(el('host-login-status').textContent).toBe('');
    await page.receive({ type: 'login_result', source: HOST, success: false, message: 'bad password' });
    expect(el('host-login-status').textContent).toBe('登入失敗: bad password');
    expect(el('host-login-modal').style.display).toBe('flex');
  });
});
