// The help dialog: opened on its controls tab by the header's help button, closed by its button or a
// click on the overlay; the tab buttons switch tabs (help_texts.ts fills them).
import { switchHelpTab } from './help_texts';

export function init_help_modal(): void {
  const modal = document.getElementById('help-modal');
  if (!modal) return;
  document.getElementById('btn-show-help')?.addEventListener('click', () => {
    modal.style.display = 'flex';
    switchHelpTab('controls');
  });
  document.getElementById('btn-close-help')?.addEventListener('click', () => (modal.style.display = 'none'));
  modal.addEventListener('click', (event) => {
    if (event.target === modal) modal.style.display = 'none';
  });
  const tabs: Readonly<Record<string, string>> = { 'tab-btn-controls': 'controls', 'tab-btn-privacy': 'privacy' };
  for (const [id, tab] of Object.entries(tabs)) {
    document.getElementById(id)?.addEventListener('click', (event) => {
      event.stopPropagation();
      switchHelpTab(tab);
    });
  }
}
