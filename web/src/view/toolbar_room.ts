// The room the session toolbar takes at the top of the view. Where the toolbar lies across the top
// (narrow windows, style.css) the picture is fitted below it rather than under it: the toolbar's
// bottom edge and a gap are kept in --toolbar-room on the view, which that layout uses as the view's
// top padding. Wider layouts float the toolbar over the picture and do not read it.
const GAP = 8;

let watching = false;

export function keep_toolbar_room(): void {
  const toolbar = document.getElementById('session-toolbar');
  const container = document.getElementById('remote-video-container');
  if (watching || !toolbar || !container || typeof ResizeObserver === 'undefined') return;
  watching = true;
  // A hidden toolbar takes no room.
  const publish = () => {
    const bottom = toolbar.offsetHeight > 0 ? toolbar.offsetTop + toolbar.offsetHeight + GAP : 0;
    container.style.setProperty('--toolbar-room', `${bottom}px`);
  };
  // Its size changes as its actions open and close, wrap differently or are relabelled; its top
  // follows the window (the safe-area inset).
  new ResizeObserver(publish).observe(toolbar);
  window.addEventListener('resize', publish);
  publish();
}
