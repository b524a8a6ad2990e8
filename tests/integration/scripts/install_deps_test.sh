#!/usr/bin/env bash
# scripts/install-deps interrupted while it installs coturn: the policy file that holds back service
# starts during the install is gone afterwards. Runs a copy of the script in a mount namespace of its
# own whose /usr/sbin is a scratch folder, with stand-ins first on PATH: dpkg-query knows no package
# (so coturn is missing) and apt-get sends a signal to its whole process group while the policy file is
# in place, as a user's Ctrl-C, a closed terminal or a stopped job does.
#   install_deps_test.sh <source tree>
set -uo pipefail
src=$1
if [ "${OVRA_INSTALL_DEPS_TEST_INSIDE:-}" != 1 ]; then
  export OVRA_INSTALL_DEPS_TEST_INSIDE=1
  exec unshare --user --map-root-user --mount -- bash "$0" "$@"
fi
scratch=$(mktemp -d /tmp/ovra-install-deps-test.XXXXXX)
trap 'umount /usr/sbin 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/sbin" "$scratch/bin" "$scratch/tree/scripts"
mount --bind "$scratch/sbin" /usr/sbin
cp "$src/scripts/install-deps" "$scratch/tree/scripts/"
printf '#!/bin/sh\nexit 1\n' > "$scratch/bin/dpkg-query"
failures=0
for signal in INT TERM HUP; do
  printf '#!/bin/sh\n[ -e /usr/sbin/policy-rc.d ] && touch "%s/held"\nkill -%s 0\nsleep 5\n' "$scratch" "$signal" \
    > "$scratch/bin/apt-get"
  chmod +x "$scratch/bin/"*
  rm -f "$scratch/held"
  # A process group of its own, as a command started from a terminal has.
  PATH="$scratch/bin:$PATH" setsid --wait bash "$scratch/tree/scripts/install-deps" > "$scratch/out" 2>&1
  status=$?
  if [ -e "$scratch/held" ] && [ ! -e /usr/sbin/policy-rc.d ] && [ "$status" != 0 ]; then
    echo "ok - stopped by SIG$signal, the policy file is gone (status $status)"
  else
    echo "not ok - stopped by SIG$signal: held during the install: $([ -e "$scratch/held" ] && echo yes || echo no)," \
      "left behind: $([ -e /usr/sbin/policy-rc.d ] && echo yes || echo no), status $status"
    sed 's/^/  # /' "$scratch/out"
    failures=$((failures + 1))
  fi
  rm -f /usr/sbin/policy-rc.d
done
exit $((failures > 0))
