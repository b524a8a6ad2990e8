// Relabels everything on screen from the current language, in a fixed order: the element table,
// the transfer cancel buttons, the help dialog, the diagnostics, the copy button's title, the
// session controls, the access password toggle, the signaling badge, the log panel, elements that
// name their key in data-i18n / data-i18n-placeholder / data-i18n-title / data-i18n-aria-label, the
// help buttons' names, and the quick menu's disconnect button.
// Every write changes the document only when the value differs, and an element that is not in the
// document is skipped, so a second run with the same language changes nothing.
import { set_page_relabel, t } from './i18n/locale';
import { relabel_help_dialog } from './panels/help_texts';
import { relabel_log_lines } from './log/log_overlay';
import { relabel_badge } from './signaling/status';
import { relabel_diagnostics } from './panels/diagnostics';
import { relabel_session_controls } from './view/toolbar';
import { set_attribute, set_markup, set_placeholder, set_text } from './i18n/text_writes';

type Row = readonly [id: string, key: string, kind?: 'placeholder' | 'html'];

// In this order. Where two rows name one element the later one shows; the markup keeps no
// relabelled element inside another (a second key of one visible text sits on a hidden sibling).
export const RELABEL_ROWS: readonly Row[] = [
  ['txt-connect-title', 'connect_title'],
  ['remote-id-input', 'remote_id_placeholder', 'placeholder'],
  ['access-pin-input', 'access_pin_placeholder', 'placeholder'],
  ['txt-network-health-title-2', 'ui_network_traversal'],
  ['txt-network-traversal-desc-2', 'ui_network_traversal_desc2'],
  ['txt-run-on-startup', 'ui_run_on_startup'],
  ['txt-run-diagnostics-btn', 'ui_run_diagnostics'],
  ['txt-network-metrics-title', 'ui_network_metrics'],
  ['txt-host-info-title-main', 'ui_host_info'],
  ['txt-security-privacy-title', 'ui_security_privacy'],
  ['txt-system-logs-title-main', 'ui_system_logs'],
  ['txt-diag-title-main', 'ui_diagnostics'],
  ['txt-my-id-label', 'ui_my_id'],
  ['txt-signaling-status-label', 'ui_signaling_status'],
  ['txt-unattended-access-label', 'ui_static_password'],
  ['txt-stun-lookup-label', 'ui_stun_lookup'],
  ['txt-nat-type-label', 'ui_nat_type'],
  ['txt-opt-sug-label', 'ui_opt_suggestions'],
  ['txt-click-analyze-label', 'ui_click_analyze'],
  ['txt-conn-protocol-label', 'ui_conn_protocol'],
  ['txt-codec-sec-label', 'ui_codec_sec'],
  ['txt-actual-fps-label', 'ui_actual_fps'],
  ['txt-actual-bitrate-label', 'ui_actual_bitrate'],
  ['txt-net-lat-label', 'ui_net_lat'],
  ['txt-pkt-loss-label', 'ui_pkt_loss'],
  ['txt-sim-rtt-label', 'ui_sim_rtt'],
  ['txt-sim-loss-label', 'ui_sim_loss'],
  ['txt-tgt-fps-label', 'ui_tgt_fps'],
  ['txt-max-bit-label', 'ui_max_bit'],
  ['txt-color-samp-label', 'ui_color_samp'],
  ['txt-priv-shield-label', 'ui_priv_shield'],
  ['txt-smart-opt-label', 'ui_smart_opt'],
  ['txt-offline-sdp-title', 'ui_offline_sdp'],
  ['txt-enter-sdp-label', 'ui_enter_sdp'],
  ['txt-gen-sdp-btn', 'ui_gen_sdp'],
  ['txt-import-json-btn', 'ui_import_json'],
  ['txt-export-json-btn', 'ui_export_json'],
  ['txt-save-reload-btn', 'ui_save_reload'],
  ['txt-byoi-title', 'ui_byoi'],
  ['txt-byoi-desc', 'ui_byoi_desc'],
  ['txt-turn-guide-box', 'ui_turn_guide_html', 'html'],
  ['txt-dl-mac', 'ui_dl_mac'],
  ['txt-dl-ios', 'ui_dl_ios'],
  ['txt-btn-reprompt', 'ui_btn_reprompt'],
  ['txt-permission-warning', 'ui_permission_warning'],
  ['txt-dl-hint', 'ui_dl_hint'],
  ['txt-sys-auto-adj', 'ui_sys_auto_adj'],
  ['txt-sim-relay-mode', 'ui_sim_relay_mode'],
  ['txt-btn-connect', 'btn_connect'],
  ['txt-host-info-title', 'host_info_title'],
  ['lbl-remote-id', 'remote_id'],
  ['lbl-access-pin', 'access_pin_label'],
  ['lbl-signaling-status', 'lbl_signaling_status'],
  ['lbl-my-id', 'my_id'],
  ['lbl-static-pwd', 'host.unattended_access'],
  ['input-static-pwd', 'host.pwd_placeholder', 'placeholder'],
  ['btn-set-static-pwd', 'host.pwd_save'],
  ['btn-delete-static-pwd', 'device_book_delete'],
  ['txt-privacy-title', 'privacy_title'],
  ['lbl-privacy-mode', 'privacy_mode'],
  ['txt-monitor-title', 'monitor_title'],
  ['txt-file-transfer-title', 'file_transfer_title'],
  ['txt-drop-zone-title', 'drop_zone_title'],
  ['txt-drop-zone', 'drop_zone'],
  ['txt-btn-pick-transfer-files', 'btn_pick_transfer_files'],
  ['txt-btn-cancel-transfer', 'btn_cancel_transfer'],
  ['txt-file-drop-overlay', 'file_transfer_drop_overlay'],
  ['lbl-metric-fps', 'metric_fps'],
  ['lbl-metric-color', 'metric_color'],
  ['lbl-metric-bitrate', 'metric_bitrate'],
  ['lbl-sim-rtt', 'sim_rtt'],
  ['lbl-sim-loss', 'sim_loss'],
  ['lbl-sim-relay', 'sim_relay'],
  ['txt-help-title', 'help_title'],
  ['txt-diag-title', 'diag_title'],
  ['btn-run-diagnostic', 'diag_btn'],
  ['lbl-diag-dns', 'diag_dns'],
  ['lbl-diag-nat', 'diag_nat'],
  ['lbl-diag-suggest', 'diag_suggest'],
  ['lbl-offline-mode', 'offline_mode'],
  ['btn-gen-local-sdp', 'offline_btn_gen'],
  ['txt-local-sdp', 'offline_local_placeholder', 'placeholder'],
  ['lbl-remote-sdp', 'offline_remote_label'],
  ['txt-remote-sdp', 'offline_remote_placeholder', 'placeholder'],
  ['btn-apply-remote-sdp', 'offline_btn_apply'],
  ['lbl-smart-auto', 'smart_auto'],
  ['txt-auto-active', 'smart_auto_active_desc'],
  ['txt-sim-header', 'sim_advanced_header'],
  ['lbl-metric-rtt', 'metric_rtt'],
  ['lbl-metric-loss', 'metric_loss'],
  ['lbl-metric-protocol', 'metric_protocol'],
  ['lbl-metric-encryption', 'metric_encryption'],
  ['lbl-metric-actual-fps', 'metric_actual_fps'],
  ['lbl-metric-actual-bitrate', 'metric_actual_bitrate'],
  ['lbl-metric-quality-score', 'metric_quality_score'],
  ['txt-device-book-title', 'device_book_title'],
  ['device-book-empty-msg', 'device_book_empty'],
  ['help-remote-id', 'help_remote_id'],
  ['help-access-pin', 'access_pin_help'],
  ['help-offline-sdp', 'help_offline_sdp'],
  ['help-privacy', 'help_privacy'],
  ['help-sim-rtt', 'help_sim_rtt'],
  ['help-sim-loss', 'help_sim_loss'],
  ['help-sim-relay', 'help_sim_relay'],
  ['help-smart-auto', 'help_smart_auto'],
  ['pointer-lock-tooltip', 'pointer_lock_tooltip'],
  ['btn-fix-network', 'btn_fix_network'],
  ['txt-permission-warning', 'err_macos_permissions_missing'],
  ['btn-fix-permissions', 'btn_how_to_fix'],
  ['txt-perm-modal-title', 'perm_modal_title'],
  ['txt-perm-modal-desc', 'perm_modal_desc'],
  ['txt-perm-modal-step-1', 'perm_modal_step_1'],
  ['txt-perm-modal-step-2', 'perm_modal_step_2'],
  ['txt-perm-modal-step-3', 'perm_modal_step_3'],
  ['txt-perm-modal-step-4', 'perm_modal_step_4'],
  ['txt-perm-modal-step-5', 'perm_modal_step_5'],
  ['btn-perm-modal-trigger', 'btn_reprompt_perm'],
  ['txt-system-logs-title', 'log_title_system_logs'],
  ['btn-video-diagnose', 'btn_diagnose_host'],
  ['txt-remote-logs-title', 'remote_logs_title'],
  ['txt-remote-logs-help', 'remote_logs_help'],
  ['txt-ts-guide-title', 'ts_guide_title'],
  ['txt-ts-guide-desc', 'ts_guide_desc'],
  ['txt-ts-step-1-title', 'ts_step_1_title'],
  ['txt-ts-step-1-desc', 'ts_step_1_desc'],
  ['lnk-ts-download-mac', 'ts_download_mac'],
  ['lnk-ts-download-ios', 'ts_download_ios'],
  ['txt-ts-step-2-title', 'ts_step_2_title'],
  ['txt-ts-step-2-desc', 'ts_step_2_desc'],
  ['txt-ts-step-3-title', 'ts_step_3_title'],
  ['txt-ts-step-3-desc', 'ts_step_3_desc'],
  ['txt-ts-step-4-desc', 'ts_step_4_desc'],
  ['txt-sdp-qr-hint', 'ui_sdp_qr_hint'],
  ['txt-id-qr-hint', 'ui_id_qr_hint'],
  ['txt-first-run-title', 'first_run_title'],
  ['txt-first-run-subtitle', 'first_run_subtitle'],
  ['txt-first-run-body', 'first_run_body'],
  ['txt-first-run-tip', 'first_run_tip'],
  ['txt-first-run-btn-go', 'first_run_btn_go'],
  ['txt-first-run-btn-skip', 'first_run_btn_skip'],

];

function by_id(id: string): HTMLElement | null {
  return document.getElementById(id);
}

type Property = 'text' | 'placeholder' | 'html';

// The table and the transfer cancel labels name some elements twice; only the last value of each
// is written, so a relabel never changes an element back and forth.
function relabel_table_and_cancel_labels(): void {
  const last = new Map<Element, Map<Property, string>>();
  const plan = (el: Element, property: Property, value: string) => {
    const planned = last.get(el) ?? new Map<Property, string>();
    planned.set(property, value);
    last.set(el, planned);
  };
  for (const [id, key, kind] of RELABEL_ROWS) {
    const el = by_id(id);
    if (el) plan(el, kind === 'placeholder' ? 'placeholder' : kind === 'html' ? 'html' : 'text', t(key));
  }
  document.querySelectorAll('[data-transfer-cancel-label]').forEach((label) => plan(label, 'text', t(cancel_label_key(label))));
  for (const [el, planned] of last) {
    for (const [property, value] of planned) {
      if (property === 'placeholder') set_placeholder(el, value);
      else if (property === 'html') set_markup(el, value);
      else set_text(el, value);
    }
  }
}

function cancel_label_key(label: Element): string {
  const status = label.closest('[data-transfer-progress]')?.getAttribute('data-transfer-status');
  if (status === 'complete') return 'btn_close';
  if (status === 'cancelled' || status === 'failed') return 'btn_dismiss';
  return 'btn_cancel_transfer';
}

function text_of(id: string, text: string): void {
  const el = by_id(id);
  if (el) set_text(el, text);
}

// The access password shows in clear exactly while its field is a text field.
function relabel_pin_toggle(): void {
  const field = by_id('access-pin-input') as HTMLInputElement | null;
  text_of('btn-toggle-pin', t(field?.type === 'text' ? 'btn_hide' : 'btn_show'));
}

function relabel_marked_elements(): void {
  for (const name of ['title', 'aria-label'] as const) {
    document.querySelectorAll<HTMLElement>(`[data-i18n-${name}]`).forEach((el) => {
      set_attribute(el, name, t(el.getAttribute(`data-i18n-${name}`) ?? ''));
    });
  }
  document.querySelectorAll<HTMLElement>('[data-i18n]').forEach((el) => {
    const key = el.getAttribute('data-i18n') ?? '';
    const field = el instanceof HTMLInputElement && el.type !== 'button' && el.type !== 'submit';
    if (field) set_placeholder(el, t(key));
    else set_text(el, t(key));
  });
  document.querySelectorAll<HTMLElement>('[data-i18n-placeholder]').forEach((el) => {
    set_placeholder(el, t(el.getAttribute('data-i18n-placeholder') ?? ''));
  });
}

// Each help button is named after the field it explains ("Help: Remote Device ID"), in the
// language of that field's label.
function relabel_help_buttons(): void {
  document.querySelectorAll<HTMLElement>('[data-help-for]').forEach((button) => {
    const label = by_id(button.getAttribute('data-help-for') ?? '')?.textContent?.trim() ?? '';
    set_attribute(button, 'aria-label', t('aria_help_about').replace('{0}', label));
  });
}

export function relabel_page(): void {
  relabel_table_and_cancel_labels();
  relabel_help_dialog();
  relabel_diagnostics();
  const copy = by_id('btn-copy-id');
  if (copy) set_attribute(copy, 'title', t('copy_tooltip'));
  relabel_session_controls();
  relabel_pin_toggle();
  relabel_badge();
  relabel_log_lines();
  relabel_marked_elements();
  relabel_help_buttons();
  text_of('btn-disconnect', '🔌 ' + t('ui_btn_disconnect'));
}

set_page_relabel(relabel_page);
