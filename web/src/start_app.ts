// The page's start-up, run once per load. Steps run in a fixed order; a step that is not awaited
// starts its task and the sequence goes on.
import { apply_root_classes, is_desktop_app } from './env';
import { load_build_info, show_build_version } from './build_info';
import { ensure_my_id, get_my_id, set_my_id } from './device_id';
import { init_language_select } from './locale';
import { check_permissions } from './permissions';
import { bind_host_video_events } from './host_events';
import { init_autostart_switch } from './autostart_switch';
import { apply_environment_ui } from './environment_ui';
import { bind_native_signaling } from './native_signaling';

export async function start_app(): Promise<void> {
  apply_root_classes();
  show_build_version(await load_build_info());

  await init_language_select();

  if (is_desktop_app()) await check_permissions();

  const id = ensure_my_id();
  if (id) set_my_id(id);

  // Module set-ups.
  if (is_desktop_app()) await bind_host_video_events();
  void init_autostart_switch();

  apply_environment_ui();

  if (is_desktop_app()) await bind_native_signaling(get_my_id());
}
