// Relabels the page's fixed elements from the current language. A write happens only when the
// text differs, and elements that are not in the document are skipped.
import { on_relabel, t } from './locale';

type Row = readonly [id: string, key: string, kind?: 'placeholder' | 'html'];

// In document order; where an outer element and a span inside it are both named, the outer row
// comes later and its text is what shows.
const ROWS: readonly Row[] = [
  ['txt-network-health-title-2', 'ui_network_traversal'],
  ['txt-run-on-startup', 'ui_run_on_startup'],
  ['txt-host-info-title', 'host_info_title'],
  ['lbl-signaling-status', 'lbl_signaling_status'],
  ['lbl-my-id', 'my_id'],
  ['txt-privacy-title', 'privacy_title'],
  ['lbl-privacy-mode', 'privacy_mode'],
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
];

export function set_text(el: Element, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export function relabel_fixed_elements(): void {
  for (const [id, key, kind] of ROWS) {
    const el = document.getElementById(id);
    if (!el) continue;
    const text = t(key);
    if (kind === 'placeholder') {
      const input = el as HTMLInputElement;
      if (input.placeholder !== text) input.placeholder = text;
    } else if (kind === 'html') {
      if (el.innerHTML !== text) el.innerHTML = text;
    } else {
      set_text(el, text);
    }
  }
}

on_relabel(relabel_fixed_elements);
