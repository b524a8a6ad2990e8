// Entry of the page's script (loaded as a module).
import './style.css';
import './i18n/relabel';
import { install_log_overlay } from './panels/log_overlay';
import { apply_root_classes } from './app/env';
import { publish_lookup } from './i18n/locale';
import { publish_help_tab_switch } from './panels/help_texts';
import { install_scroll_guard } from './app/scroll_guard';
import { publish_log_box_functions } from './panels/system_logs_box';
import { ice_servers } from './app/ice_servers';
import { start_app } from './app/start';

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
