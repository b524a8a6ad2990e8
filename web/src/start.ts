// The page's start-up, run once per load. Steps run in a fixed order; a step that is not awaited
// starts its task and the sequence goes on.
import { apply_root_classes, is_desktop_app } from './base/env';
import { load_build_info, show_build_version } from './dashboard/build_info';
import { ensure_my_id, get_my_id, set_my_id } from './base/device_id';
import { init_language_select } from './i18n/locale';
import { check_permissions } from './panels/permissions';
import { bind_host_video_events } from './host/events';
import { init_autostart_switch } from './host/autostart_switch';
import { apply_environment_ui } from './dashboard/environment_ui';
import { bind_native_signaling } from './signaling/native';
import { init_host_login_form } from './call/host_login';
import { init_connect_form } from './dashboard/connect_form';
import { init_info_buttons } from './panels/help_blocks';
import { init_first_run } from './host/first_run';
import { install_signaling_routes } from './signaling_routes';
import { bind_transfer_events } from './call/transfer_events';
import { bind_focus_and_visibility, connect_signaling_socket } from './signaling/socket';
import { ensure_file_channels } from './call/file_channels';
import { on_rebuild_request } from './call/rebuild_request';
import { end_call_when_page_goes } from './call/end';
import { rebuild_transport } from './call/rebuild';
import { init_device_book_import_export } from './panels/device_book';
import { init_network_health } from './host/network_health';
import { init_privacy_switch } from './host/privacy_switch';
import { init_simulator, init_smart_auto } from './host/network_simulator';
import { init_id_controls, init_reconnect_button } from './host/id_controls';
import { init_static_password_panel } from './host/static_password';
import { init_help_modal } from './panels/help_dialog';
import { init_offline_sdp } from './panels/pairing';
import { init_diagnostics } from './panels/diagnostics';
import { init_remote_logs } from './panels/remote_logs_dialog';
import { init_turn_guide } from './panels/relay_guide';
import { init_pin_toggle } from './dashboard/pin_toggle';
import { start_status_polling } from './panels/metrics';
import { install_session_view } from './view/session';
import { init_file_transfer } from './transfer/setup';
import { start_ambient_motion } from './dashboard/ambient_motion';
import { init_dialogs } from './base/dialogs';

function session_shown(): boolean {
  const view = document.getElementById('remote-video-container');
  return !!view && view.style.display !== 'none';
}

export async function start_app(): Promise<void> {
  apply_root_classes();
  init_dialogs();
  show_build_version(await load_build_info());

  init_device_book_import_export();
  init_host_login_form();
  await init_language_select();

  if (is_desktop_app()) await check_permissions();

  const id = ensure_my_id();
  if (id) set_my_id(id);

  // Module set-ups.
  on_rebuild_request(rebuild_transport);
  end_call_when_page_goes();
  install_signaling_routes();
  install_session_view();
  bind_transfer_events();
  init_file_transfer();
  init_network_health();
  if (is_desktop_app()) await bind_host_video_events();
  init_connect_form();
  init_privacy_switch();
  void init_autostart_switch();
  init_simulator();
  init_reconnect_button();
  void init_static_password_panel();
  init_help_modal();
  init_offline_sdp();
  init_diagnostics();
  init_info_buttons();
  init_id_controls();
  init_smart_auto();
  init_remote_logs();
  init_turn_guide();
  init_pin_toggle();
  void init_first_run();
  start_status_polling();
  start_ambient_motion();

  apply_environment_ui();

  if (!is_desktop_app()) bind_focus_and_visibility(session_shown, () => void ensure_file_channels());

  if (is_desktop_app()) await bind_native_signaling(get_my_id());
  else connect_signaling_socket();
}
