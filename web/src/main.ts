// Entry of the page's script (loaded as a module).
import './style.css';
import './relabel';
import { install_log_overlay } from './log/log_overlay';
import { apply_root_classes } from './base/env';
import { publish_lookup } from './i18n/locale';
import { publish_help_tab_switch } from './panels/help_texts';
import { install_scroll_guard } from './view/scroll_guard';
import { publish_log_box_functions } from './log/system_logs_box';
import { ice_servers } from './base/ice_servers';
import { start_app } from './start';

install_log_overlay();
publish_lookup();
publish_help_tab_switch();
publish_log_box_functions();
apply_root_classes();
install_scroll_guard();
ice_servers();

function run(): void {
  start_app().catch((err) => console.error('[UI] start-up failed:', err));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, { once: true });
else run();
