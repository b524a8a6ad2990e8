#!/usr/bin/env bash
# Runs scripts/ci-env with one of its services replaced by a stand-in that fails (first on PATH) and
# checks that the run ends with status 1 and names the service, without running the command; with
# every service real, the command runs and its status comes back.
#   ci_env_test.sh <path to scripts/ci-env>
set -uo pipefail
ci_env=$1
shims=$(mktemp -d /tmp/ovra-ci-env-test.XXXXXX)
trap 'rm -rf "$shims"' EXIT
failures=0

# check <name> <stand-in program> <stand-in script> <expected status> <expected text in stderr>
check() {
  local name=$1 program=$2 script=$3 want_status=$4 want_text=$5
  local bin="$shims/$name"
  mkdir -p "$bin"
  if [ -n "$program" ]; then printf '#!/bin/sh\n%s\n' "$script" > "$bin/$program"; chmod +x "$bin/$program"; fi
  local err="$shims/$name.err" ran="$shims/$name.ran"
  PATH="$bin:$PATH" "$ci_env" sh -c "touch '$ran'; exit 3" 2>"$err"
  local status=$?
  local ok=1
  [ "$status" = "$want_status" ] || ok=0
  grep -q -- "$want_text" "$err" || ok=0
  if [ "$want_status" = 3 ]; then [ -e "$ran" ] || ok=0; else [ ! -e "$ran" ] || ok=0; fi
  if [ $ok = 1 ]; then
    echo "ok - $name"
  else
    echo "not ok - $name: status $status (want $want_status), command ran: $([ -e "$ran" ] && echo yes || echo no)"
    sed 's/^/  # /' "$err"
    failures=$((failures + 1))
  fi
}

check "all services up" "" "" 3 ""
check "X server does not start" Xvfb "exit 1" 1 "the X server (Xvfb) did not come up"
check "keyring does not start" gnome-keyring-daemon "exit 1" 1 "the keyring (gnome-keyring-daemon) did not start"
check "keyring never takes its name" gnome-keyring-daemon "exit 0" 1 "the keyring did not take org.freedesktop.secrets"
check "sound server does not start" pulseaudio "exit 1" 1 "the sound server (PulseAudio) did not start"
exit $((failures > 0))
