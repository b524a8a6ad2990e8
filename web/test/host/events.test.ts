import { afterEach, describe, expect, it, vi } from 'vitest';
import { on_video_status, on_webrtc_state } from '../../src/host/events';

type Hooked = Console & { originalLog?: (...a: unknown[]) => void };

afterEach(() => {
  delete (console as Hooked).originalLog;
  vi.restoreAllMocks();
});

describe('host video status', () => {
  it('a [DIAG] line goes only to the console that existed before the log panel', () => {
    const original = vi.fn();
    (console as Hooked).originalLog = original;
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    on_video_status('[DIAG] fps=30 encode=4ms');
    expect(original).toHaveBeenCalledWith('[WebRTC-Video] [DIAG] fps=30 encode=4ms');
    expect(log).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it('without a panel hook a [DIAG] line uses the console itself', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    on_video_status('x [DIAG] y');
    expect(log).toHaveBeenCalledWith('[WebRTC-Video] x [DIAG] y');
  });

  it('any other status is logged as an error', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    on_video_status('encoder busy [diag]');
    expect(error).toHaveBeenCalledWith('[WebRTC-Video] 影像處理發生問題: encoder busy [diag]');
  });

  it('peer state changes are logged', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    on_webrtc_state('connected');
    expect(log).toHaveBeenCalledWith('[WebRTC-Native] 狀態變更: connected');
  });
});
