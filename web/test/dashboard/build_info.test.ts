import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { load_build_info, show_build_version, version_label } from '../../src/dashboard/build_info';
import { DESKTOP_UA, install_bridge, remove_bridge, set_agent } from '../fixtures/helpers';

beforeEach(() => set_agent(DESKTOP_UA));
afterEach(() => {
  remove_bridge();
  vi.restoreAllMocks();
});

describe('build version', () => {
  it.each([
    [{ version: '8.1.0', git_commit: 'd790543' }, 'v8.1.0 (d790543)'],
    [{ version: '8.1.0', git_commit: 'unknown' }, 'v8.1.0'],
    [{ version: '8.1.0', git_commit: '' }, 'v8.1.0'],
    [{ version: '', git_commit: 'abc1234' }, 'v8.1.0 (abc1234)'],
    [{ version: '9.0.0' }, 'v9.0.0'],
    [null, 'v8.1.0'],
  ])('%j -> %s', (info, label) => {
    expect(version_label(info)).toBe(label);
  });

  it('writes the title and every version badge', () => {
    document.body.innerHTML = '<span class="app-version"></span><b class="app-version"></b>';
    show_build_version({ version: '8.1.0', git_commit: 'd790543' });
    expect(document.title).toBe('ovra_Twin v8.1.0 (d790543)');
    document.querySelectorAll('.app-version').forEach((el) => expect(el.textContent).toBe('v8.1.0 (d790543)'));
  });

  it('a browser uses the built-in version without asking anyone', async () => {
    expect(await load_build_info()).toEqual({ version: '8.1.0' });
  });

  it('the desktop asks the host and falls back when it fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    install_bridge({ get_build_info: () => ({ version: '8.1.0', git_commit: 'd790543', build_time: 'x' }) });
    expect((await load_build_info()).git_commit).toBe('d790543');
    install_bridge({});
    expect(await load_build_info()).toEqual({ version: '8.1.0' });
    expect(warn).toHaveBeenCalledWith('Build info unavailable:', 'unknown command get_build_info');
  });
});
