// The file-transfer client and the clipboard sync as the page starts them: their channel binders go
// into the session hooks, and the pickers, queue and progress buttons are bound to the document.
import { install_hooks } from '../call/hooks';
import { ensure_file_channels } from '../call/file_channels';
import { bind_transfer_control_channel, bind_transfer_data_lane } from './channels';
import { bind_clipboard_channel, pushClipboardToHost } from './clipboard_sync';
import { init_transfer_cancel_buttons, init_transfer_pickers } from './pickers';
import { relabel_transfer_queue } from './queue';
import { on_relabel } from '../i18n/locale';

export function init_file_transfer(): void {
  install_hooks({
    bind_transfer_control_channel,
    bind_transfer_data_lane,
    bind_clipboard_channel,
    push_clipboard_to_host: pushClipboardToHost,
    open_local_file_picker: init_transfer_pickers(ensure_file_channels),
  });
  init_transfer_cancel_buttons();
  on_relabel(relabel_transfer_queue);
}
