#!/usr/bin/env bash
# The main job: a reference badge server with demo data on a free loopback
# port, a configuration store for it, and the Administrator window against
# it. The server stops when the window closes.
#
#   scripts/demo.sh [BUILD_DIR]
#
# State (database, store, logs) lives in .state/demo/ (TALLIVEX_DEMO_STATE
# overrides it), so enrolments made in one demo are there in the next.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
state=${TALLIVEX_DEMO_STATE:-$root/.state/demo}
server="$build/bin/tallivex-badge-server"
admin="$build/bin/tallivex-admin"

for program in "$server" "$admin"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; run 'make build' first" >&2
        exit 1
    fi
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "demo: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    echo "demo: run it from a desktop session, or under a virtual one: xvfb-run -a make demo" >&2
    exit 1
fi

mkdir -p "$state"
rm -f "$state/server.out"

# A 2.x server: through the transport it is the kind that offers the
# Temporary Badge Schedules tab (a 3.x welcome gives protocol 300, which
# hides it), so the demo shows all three tabs.
"$server" --listen 127.0.0.1:0 --db "$state/badges.sqlite" --seed-demo --server-version 2.9 \
    >"$state/server.out" 2>>"$state/server.log" &
server_pid=$!
stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT

port=""
for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$state/server.out" 2>/dev/null | head -n 1)
    [ -n "$port" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "demo: the badge server did not start; see $state/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo: the badge server did not report its port; see $state/server.log" >&2
    exit 1
fi

# The store the window reads: one server on the demo port, a real cipher and
# the ZIP container, so the demo exercises the whole payload pipeline.
cat >"$state/machine.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]
"CommunicationsClass"="TCPSERVER"
"ConnectionTimeout"=dword:00000002
"ReplyTimeout"=dword:0000000a

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]
@="DEMO"
"EnabledServerIDs"="DEMO"
"DEMO"="127.0.0.1"
"Port"=dword:$(printf '%08x' "$port")
"CompressionClass"="VCLZIP"
"EncryptionClass"="RIJNDAEL256"
REG

echo "demo: badge server on 127.0.0.1:$port, state in $state"
echo "demo: search the Maintenance tab with an empty filter to see the demo users"
echo "demo: TALLIVEX_CONFIG_DIR=$state $build/bin/tallivexctl session shows the badge-scanning hand-over"
echo "demo: on Temporary Badge Schedules, double-click a schedule to edit it; a badge loaded on"
echo "demo: the Enrollment tab is added to the selected schedule with the button beside its number"
TALLIVEX_CONFIG_DIR="$state" "$admin" || true
