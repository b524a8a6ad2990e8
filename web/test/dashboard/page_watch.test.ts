import { afterEach, describe, expect, it, vi } from 'vitest';
import { AWAY_AFTER_MS, PageWatch, page_watch } from '../../src/dashboard/page_watch';

// A dashboard and a dialog; jsdom has no layout, so whether each is shown is given.
function fixture({ dashboard_shown = true, dialog_shown = false } = {}) {
  document.body.innerHTML = '<div class="glass-container"></div><div id="first-run-modal" class="modal-inline modal-first-run"></div>';
  const boxes = (selector: string, shown: boolean) => {
    (document.querySelector(selector) as Element).getClientRects = () => ({ length: shown ? 1 : 0 }) as DOMRectList;
  };
  boxes('.glass-container', dashboard_shown);
  boxes('#first-run-modal', dialog_shown);
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

type Case = { hidden?: boolean; focused?: boolean; away?: number; dashboard_shown?: boolean; dialog_shown?: boolean };

describe('page watch', () => {
  it.each<[string, Case, boolean]>([
    ['watched', {}, true],
    ['page hidden', { hidden: true }, false],
    ['another window focused', { focused: false }, false],
    ['dashboard put away by the session view', { dashboard_shown: false }, false],
    ['a dialog over the dashboard', { dialog_shown: true }, false],
    ['no input for a minute', { away: AWAY_AFTER_MS + 1 }, false],
  ])('%s', (_, { hidden = false, focused = true, away = 0, ...boxes }, watched) => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden);
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
    fixture(boxes);
    expect(new PageWatch(document, 1000).watched(1000 + away)).toBe(watched);
  });

  it('tells who waits for it when the page is focused or shown again, or has input after an idle minute', () => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(false);
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    fixture();
    const watch = page_watch(document);
    const back = vi.fn();
    watch.on_return(back);
    window.dispatchEvent(new Event('focus'));
    expect(back).not.toHaveBeenCalled(); // still not the active window
    focus.mockReturnValue(true);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(back).toHaveBeenCalledTimes(2);
    watch.input(1000);
    expect(back).toHaveBeenCalledTimes(2); // input while watched changes nothing
    watch.input(1000 + AWAY_AFTER_MS + 1);
    expect(back).toHaveBeenCalledTimes(3);
  });
});
