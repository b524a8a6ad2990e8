import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESKTOP_UA, FakeXhr, install_bridge, page_markup, restore_page_globals, set_agent, silence_console } from './fixtures/helpers';
import en from '../public/locales/en.json';
import zh_tw from '../public/locales/zh-TW.json';

type Locale = typeof import('../src/i18n/locale');
let locale: Locale;
let relabel: typeof import('../src/relabel');
let help: typeof import('../src/panels/help_texts');

const el = (id: string) => document.getElementById(id) as HTMLElement;
const select = () => el('language-select') as HTMLSelectElement;

async function choose(code: string): Promise<void> {
  select().value = code;
  await locale.load_locale(code);
}

beforeEach(async () => {
  vi.resetModules();
  document.body.innerHTML = page_markup();
  silence_console();
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  locale = await import('../src/i18n/locale');
  relabel = await import('../src/relabel');
  help = await import('../src/panels/help_texts');
});
afterEach(restore_page_globals);

describe('relabelling', () => {
  it('a second run with the same language changes nothing in the document', async () => {
    const box = el('transfer-progress-container');
    box.setAttribute('data-transfer-status', 'failed');
    el('debug-overlay').innerHTML = '<div data-original-msg="[WebRTC] Negotiation Needed" data-timestamp="10:00:00.000" data-color="#ff0">x</div>';
    el('help-modal-content').setAttribute('data-x', '');
    el('connect-form').insertAdjacentHTML('beforeend', '<input data-i18n="btn_connect"><b data-i18n="btn_hide"></b>');
    help.switchHelpTab('privacy');
    for (const code of ['zh-TW', 'en']) {
      await choose(code);
      const seen: MutationRecord[] = [];
      const watch = new MutationObserver((records) => seen.push(...records));
      watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      locale.apply_translations();
      await Promise.resolve();
      watch.disconnect();
      expect(seen.map((r) => `${(r.target as Element).id || r.target.nodeName} ${r.type} ${r.attributeName ?? ''}`), code).toEqual([]);
    }
  });

  it('the markup nests no relabelled element, button or badge inside an element whose text is replaced', () => {
    const replaced = relabel.RELABEL_ROWS.filter(([, , kind]) => kind !== 'placeholder').map(([id]) => el(id)).filter(Boolean);
    const relabelled = new Set(relabel.RELABEL_ROWS.map(([id]) => el(id)).filter(Boolean));
    const inside = replaced.flatMap((outer) =>
      Array.from(outer.querySelectorAll('*'))
        .filter((inner) => relabelled.has(inner as HTMLElement) || inner.matches('button, input, select, .status-badge, .live-badge, [id]'))
        .map((inner) => `${outer.id} > ${inner.id || inner.tagName}`),
    );
    expect(inside).toEqual([]);
  });

  it('where an element is named twice the later row shows, and outer labels win over their hidden twins', async () => {
    await choose('zh-TW');
    expect(el('txt-permission-warning').textContent).toBe(zh_tw.err_macos_permissions_missing);
    expect(el('txt-host-info-title').textContent).toBe(zh_tw.host_info_title);
    expect(el('txt-system-logs-title').textContent).toBe(zh_tw.log_title_system_logs);
    expect(el('logs-count-badge').textContent).toBe('Live');
    expect((el('remote-id-input') as HTMLInputElement).placeholder).toBe(zh_tw.remote_id_placeholder);
    expect(el('txt-turn-guide-box').querySelector('code')).not.toBeNull();
    expect(el('btn-copy-id').title).toBe(zh_tw.copy_tooltip);
  });

  it.each([
    ['complete', 'btn_close'],
    ['cancelled', 'btn_dismiss'],
    ['failed', 'btn_dismiss'],
    ['sending', 'btn_cancel_transfer'],
    [null, 'btn_cancel_transfer'],
  ] as const)('a transfer box in status %s labels its cancel button %s', async (status, key) => {
    for (const id of ['transfer-progress-container', 'session-transfer-progress-container']) {
      if (status) el(id).setAttribute('data-transfer-status', status);
    }
    await choose('zh-TW');
    const labels = Array.from(document.querySelectorAll('[data-transfer-cancel-label]'), (l) => l.textContent);
    expect(labels).toEqual([zh_tw[key], zh_tw[key]]);
  });

  it('diagnostics: the starting text until a result is held, then the result in the new language', async () => {
    await choose('en');
    expect(el('val-diag-suggest').textContent).toBe(en.diag_initial_desc);
    set_agent(DESKTOP_UA);
    install_bridge({ run_connection_diagnostic: () => ({ nat_type: 'nat_type_cone', stun_dns_resolved: true, suggested_action: 'action_none' }) });
    const diagnostics = await import('../src/panels/diagnostics');
    await diagnostics.run_diagnostics();
    await choose('zh-TW');
    expect(el('val-diag-suggest').textContent).toBe(zh_tw.action_none);
  });

  it('session controls: the defaults until a session view is attached, then the session\'s own labels', async () => {
    await choose('zh-TW');
    expect(el('btn-touch-mode-float').textContent).toBe(`🖱️ ${zh_tw.ui_trackpad}`);
    expect(el('btn-session-disconnect').textContent).toBe(`🚪 ${zh_tw.ui_btn_logout}`);
    expect(el('btn-file-transfer-direct').getAttribute('aria-label')).toBe(zh_tw.file_transfer_pick_local_title);
    expect(el('btn-disconnect').textContent).toBe(`🔌 ${zh_tw.ui_btn_disconnect}`);
    const toolbar = await import('../src/view/toolbar');
    const { pointer } = await import('../src/input/pointer');
    pointer.direct_touch = true;
    toolbar.follow_session_labels(true);
    await choose('en');
    expect(el('btn-touch-mode-float').textContent).toBe(`👆 ${en.ui_direct_touch}`);
    toolbar.follow_session_labels(false);
    await choose('en');
    expect(el('btn-touch-mode-float').textContent).toBe(`🖱️ ${en.ui_trackpad}`);
  });

  it('the access password toggle follows whether the password shows; the badge keeps its state', async () => {
    (el('access-pin-input') as HTMLInputElement).type = 'text';
    el('val-signaling-status').className = 'status-badge status-active';
    await choose('zh-TW');
    expect(el('btn-toggle-pin').textContent).toBe(zh_tw.btn_hide);
    expect(el('val-signaling-status').textContent).toBe(zh_tw.status_online);
    (el('access-pin-input') as HTMLInputElement).type = 'password';
    el('val-signaling-status').className = 'status-badge status-pending';
    await choose('en');
    expect(el('btn-toggle-pin').textContent).toBe(en.btn_show);
    expect(el('val-signaling-status').textContent).toBe(en.status_connecting);
  });

  it('elements added later name their key in data-i18n or data-i18n-placeholder', async () => {
    el('connect-form').insertAdjacentHTML(
      'beforeend',
      '<input id="a" data-i18n="btn_connect"><input id="b" type="submit" data-i18n="btn_connect">' +
        '<span id="c" data-i18n="btn_hide"></span><textarea id="d" data-i18n-placeholder="offline_remote_placeholder"></textarea>',
    );
    await choose('zh-TW');
    expect((el('a') as HTMLInputElement).placeholder).toBe(zh_tw.btn_connect);
    expect(el('b').textContent).toBe(zh_tw.btn_connect);
    expect(el('c').textContent).toBe(zh_tw.btn_hide);
    expect((el('d') as HTMLTextAreaElement).placeholder).toBe(zh_tw.offline_remote_placeholder);
  });
});

describe('help dialog', () => {
  it('keeps the tab chosen last through a change of language, in place', async () => {
    help.switchHelpTab('controls');
    expect(el('tab-btn-controls').classList.contains('active')).toBe(true);
    help.switchHelpTab('privacy');
    expect(el('tab-btn-controls').classList.contains('active')).toBe(false);
    expect(el('tab-btn-privacy').classList.contains('active')).toBe(true);
    await choose('ja');
    expect(el('tab-btn-controls').textContent).toBe('操作ガイド');
    expect(el('tab-btn-privacy').textContent).toBe('プライバシー');
    expect(el('help-modal-content').innerHTML).toBe(help.help_table.ja.privacy);
  });

  it('shows English for a language without texts and Traditional Chinese on a page without a select', () => {
    select().insertAdjacentHTML('beforeend', '<option value="xx">xx</option>');
    select().value = 'xx';
    help.switchHelpTab('controls');
    expect(el('help-modal-content').innerHTML).toBe(help.help_table.en.controls);
    select().remove();
    help.switchHelpTab('anything');
    expect(el('help-modal-content').innerHTML).toBe(help.help_table['zh-TW'].privacy);
  });
});
