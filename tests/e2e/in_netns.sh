#!/usr/bin/env bash
# Runs a command inside a network namespace of its own: loopback plus a veth pair holding
# 10.200.0.1 and 10.200.0.2 with a default route, so WebRTC gathers candidates (a namespace with
# loopback alone gives Chromium none) and nothing reaches the machine's real network.
#   tests/e2e/in_netns.sh <command> [args...]
set -euo pipefail
if [ "${OVRA_E2E_NETNS:-}" != 1 ]; then
  export OVRA_E2E_NETNS=1
  exec unshare --user --map-root-user --net -- "$0" "$@"
fi
ip link set lo up
ip link add ovra-a type veth peer name ovra-b
ip addr add 10.200.0.1/24 dev ovra-a
ip addr add 10.200.0.2/24 dev ovra-b
ip link set ovra-a up
ip link set ovra-b up
ip route add default dev ovra-a
exec "$@"
