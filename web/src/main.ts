// Entry of the page's script (loaded as a module).
import './style.css';
import './relabel';
import { apply_root_classes } from './env';
import { publish_lookup } from './locale';
import { install_scroll_guard } from './scroll_guard';
import { start_app } from './start_app';

publish_lookup();
apply_root_classes();
install_scroll_guard();

function run(): void {
  start_app().catch((err) => console.error('[UI] start-up failed:', err));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, { once: true });
else run();
