#!/usr/bin/env bash
# scripts/run in a scratch copy of the tree, with stand-ins for what it calls: scripts/install-deps
# does nothing, cmake (first on PATH) writes down its arguments, and build/desktop/ovra_desktop writes
# down the signaling URL and the trust file it was given. The local relay is the real one, on
# 127.0.0.1.
# - It builds ovra_desktop alone, with CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set.
# - Two runs sign their relay certificates with one authority kept in the user's data folder (the key
#   readable by the user alone): a copy of the first run's CA file verifies the second run's relay,
#   and both runs print the same fingerprint, that of the kept file.
#   run_test.sh <source tree>
set -uo pipefail
src=$1
scratch=$(mktemp -d /tmp/ovra-run-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
ok() { echo "ok - $1"; }
not_ok() {
  echo "not ok - $1"
  failures=$((failures + 1))
}

tree="$scratch/tree"
mkdir -p "$tree/scripts" "$tree/tools/relay" "$tree/build/desktop" "$scratch/bin"
cp "$src/scripts/run" "$tree/scripts/run"
cp "$src/tools/relay/serve" "$src/tools/relay/make-test-certs.sh" "$src/tools/relay/relay.mjs" "$tree/tools/relay/"
ln -s "$src/tools/relay/node_modules" "$tree/tools/relay/node_modules"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/install-deps"
printf '#!/bin/sh\necho "$*" >> "%s"\n' "$scratch/cmake.log" > "$scratch/bin/cmake"
printf '#!/bin/sh\necho "$OVRA_SIGNALING_URL $SSL_CERT_FILE" > "%s"\ncp "$SSL_CERT_FILE" "%s"\n' \
  "$scratch/desktop.log" "$scratch/trusted.pem" > "$tree/build/desktop/ovra_desktop"
chmod +x "$tree/scripts/install-deps" "$scratch/bin/cmake" "$tree/build/desktop/ovra_desktop"

# run <output file> [VAR=value...]: scripts/run in the scratch tree with the user's folders in it.
run() {
  local out=$1
  shift
  env -u CMAKE_BUILD_PARALLEL_LEVEL -u OVRA_RELAY_CA -u OVRA_SIGNALING_URL -u XDG_DATA_HOME \
    PATH="$scratch/bin:$PATH" HOME="$scratch/home" "$@" "$tree/scripts/run" > "$out" 2>&1
}

# What it builds, and with how many jobs.
: > "$scratch/cmake.log"
run "$scratch/build.out" OVRA_SIGNALING_URL=wss://signaling.invalid/ws CMAKE_BUILD_PARALLEL_LEVEL=3
want="--build --preset default --target ovra_desktop -j 3"
if grep -qxF -- "$want" "$scratch/cmake.log"; then ok "builds ovra_desktop alone with the user's parallelism"
else not_ok "builds ovra_desktop alone with the user's parallelism: cmake was called with $(cat "$scratch/cmake.log")"; fi
: > "$scratch/cmake.log"
run "$scratch/build.out" OVRA_SIGNALING_URL=wss://signaling.invalid/ws
want="--build --preset default --target ovra_desktop -j $(nproc)"
if grep -qxF -- "$want" "$scratch/cmake.log"; then ok "without a level set, one job per core"
else not_ok "without a level set, one job per core: cmake was called with $(cat "$scratch/cmake.log")"; fi

# The relay's authority across two runs.
fingerprint_of() { openssl x509 -in "$1" -noout -fingerprint -sha256 | sed 's/^[^=]*=//'; }
printed_fingerprint() { sed -n 's/.*SHA-256 \([0-9A-F:]*\)).*/\1/p' "$1" | head -n 1; }
run "$scratch/first.out"
cp "$scratch/trusted.pem" "$scratch/copy.pem"  # what a second machine keeps
kept="$scratch/home/.local/share/ovra/relay-ca"
if [ -s "$kept/ca.pem" ] && [ "$(stat -c %a "$kept/ca.key" 2>/dev/null)" = 600 ]; then ok "the authority is kept in the user's data folder"
else not_ok "the authority is kept in the user's data folder: $(ls -la "$kept" 2>&1)"; fi

# The second run's relay stays up for a TLS handshake made with the first run's copy.
mkfifo "$scratch/hold"
printf '#!/bin/sh\necho "$OVRA_SIGNALING_URL" > "%s"\ncat "%s" > /dev/null\n' "$scratch/url" "$scratch/hold" \
  > "$tree/build/desktop/ovra_desktop"
run "$scratch/second.out" &
second=$!
for _ in $(seq 1 200); do [ -s "$scratch/url" ] && break; sleep 0.05; done
port=$(sed -n 's|^wss://localhost:\([0-9]*\)/ws$|\1|p' "$scratch/url")
if [ -n "$port" ] && echo | openssl s_client -connect "127.0.0.1:$port" -servername localhost -CAfile "$scratch/copy.pem" \
     -verify_return_error -brief > "$scratch/tls.out" 2>&1; then
  ok "a copy of the first run's CA file verifies the second run's relay"
else
  not_ok "a copy of the first run's CA file verifies the second run's relay: $(cat "$scratch/tls.out" 2>/dev/null)"
fi
echo > "$scratch/hold"
wait "$second"

first=$(printed_fingerprint "$scratch/first.out")
second=$(printed_fingerprint "$scratch/second.out")
if [ -n "$first" ] && [ "$first" = "$second" ] && [ "$first" = "$(fingerprint_of "$kept/ca.pem")" ]; then
  ok "both runs print the kept authority's fingerprint"
else
  not_ok "both runs print the kept authority's fingerprint: '$first', '$second'"
  sed 's/^/  # /' "$scratch/first.out" "$scratch/second.out"
fi
exit $((failures > 0))
