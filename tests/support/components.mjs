// Real components a test needs. CI (CI=true) provides the X server, the sound server, the session bus
// with an unlocked keyring, Chromium, network namespaces and every tool scripts/install-deps installs:
// there a missing one fails the run with the reason, so a green run has touched them all. Elsewhere
// the test skips, saying what is missing. Only what the CI machines lack (uhid, a display driver) may
// skip in CI too.
export const inCI = process.env.CI === 'true';

// `missing`: why a component the test needs is missing, or a falsy value when it is there. Returns the
// reason to skip (false when nothing is missing); in CI a missing component throws instead, which
// fails the test file at load time, a hook, or the test it is called in.
//     const skip = requireComponent(!process.env.DISPLAY && 'no X display (run inside scripts/ci-env)');
//     test('...', { skip }, ...)            or, inside a test:    if (why) return t.skip(why);
export function requireComponent(missing) {
  if (!missing) return false;
  if (inCI) throw new Error(`missing although CI provides it: ${missing}`);
  return missing;
}
