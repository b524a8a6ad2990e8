// Short vibrations that confirm touch actions, where the device can vibrate.

export type HapticKind = 'light' | 'medium' | 'heavy';

const PATTERNS: Readonly<Record<HapticKind, number | number[]>> = {
  light: 15,
  medium: [15, 30, 15],
  heavy: 35,
};

export function haptic_feedback(kind: HapticKind): void {
  const pattern = PATTERNS[kind];
  if (pattern === undefined || typeof navigator === 'undefined' || typeof navigator.vibrate !== 'function') return;
  try {
    navigator.vibrate(pattern);
  } catch {
    // Vibration refused (no user activation yet): nothing to confirm with.
  }
}
