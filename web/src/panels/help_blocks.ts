// Info buttons: each opens the help block it names (`help-` + its data-help), closing any other;
// a second click on it, or any click elsewhere, closes them all.

function close_all(): void {
  document.querySelectorAll('.help-block.show').forEach((block) => block.classList.remove('show'));
}

export function init_info_buttons(): void {
  document.querySelectorAll<HTMLElement>('.btn-info[data-help]').forEach((button) => {
    button.addEventListener('click', (event: MouseEvent) => {
      event.stopPropagation();
      const block = document.getElementById(`help-${button.dataset.help}`);
      if (!block) return;
      const was_open = block.classList.contains('show');
      close_all();
      if (!was_open) block.classList.add('show');
    });
  });
  document.addEventListener('click', close_all);
}
