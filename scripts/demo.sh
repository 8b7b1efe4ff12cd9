#!/usr/bin/env bash
# The main job: a reference badge server with demo data on a free loopback
# port, a configuration store for it, and the Administrator window against
# it. The server stops when the window closes. Badge taps come through the
# local message server (tallivex-messaged) and notices go to usernotification,
# both started with the window on the session bus (a private one when the
# desktop has none) and stopped with it when the demo started them.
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
messaged="$build/bin/tallivex-messaged"
notifier="$build/bin/usernotification"
ctl="$build/bin/tallivexctl"

for program in "$server" "$admin" "$messaged" "$notifier" "$ctl"; do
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

# Taps and notices travel on the D-Bus session bus; without one (a bare
# xvfb-run) the demo runs on a private bus of its own.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${TALLIVEX_DEMO_PRIVATE_BUS:-}" ]; then
    if ! command -v dbus-run-session >/dev/null; then
        echo "demo: no D-Bus session bus, and dbus-run-session is missing (package dbus)" >&2
        exit 1
    fi
    TALLIVEX_DEMO_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

mkdir -p "$state"
rm -f "$state/server.out"

# A 2.x server: through the transport it is the kind that offers the
# Temporary Badge Schedules tab (a 3.x welcome gives protocol 300, which
# hides it), so the demo shows all three tabs.
"$server" --listen 127.0.0.1:0 --db "$state/badges.sqlite" --seed-demo --server-version 2.9 \
    >"$state/server.out" 2>>"$state/server.log" &
server_pid=$!
helper_pids=()
stop_all() {
    for pid in "${helper_pids[@]}" "$server_pid"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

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
; the window's badge-tap thread registers an instance of its own
"MultiNotify"=dword:00000001

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]
@="DEMO"
"EnabledServerIDs"="DEMO"
"DEMO"="127.0.0.1"
"Port"=dword:$(printf '%08x' "$port")
"CompressionClass"="VCLZIP"
"EncryptionClass"="RIJNDAEL256"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM]
"factory"="Tallivex.BadgeRules"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM\\BadgeRules]
; standard 26-bit badges of facility 13 with numbers 1 to 60000, and 37-bit ones
"BitCounts"="26,37"
"FacilityCodes"="13"
"MinCardNumber"=dword:00000001
"MaxCardNumber"=dword:0000ea60
"DisabledBadges"="00000000001A2B3F"
REG

# The badge the demo taps belongs to a user (ADD fails, harmlessly, when an
# earlier demo enrolled it already).
TALLIVEX_CONFIG_DIR="$state" "$ctl" enroll 00000000001A2B3C --user ktaylor --domain CORP \
    >/dev/null 2>&1 || true

# The message server and the notification program of this session; either
# ends at once when one runs already.
"$messaged" 2>>"$state/messaged.log" &
helper_pids+=($!)
"$notifier" &
helper_pids+=($!)

echo "demo: badge server on 127.0.0.1:$port, state in $state"
echo "demo: search the Maintenance tab with an empty filter to see the demo users"
echo "demo: TALLIVEX_CONFIG_DIR=$state $build/bin/tallivexctl session shows the badge-scanning hand-over"
bus_prefix=""
if [ -n "${TALLIVEX_DEMO_PRIVATE_BUS:-}" ]; then
    bus_prefix="DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' "
fi
echo "demo: tap a badge from a second terminal:"
echo "demo:   ${bus_prefix}$ctl reader tap 1A2B3C 26    (00000000001A2B3C, ktaylor, on the Enrollment tab)"
echo "demo:   ${bus_prefix}$ctl reader tap 1A2B3F 26    (a disabled badge: the \"Badge Disabled:\" notice)"
echo "demo: on Temporary Badge Schedules, double-click a schedule to edit it; a badge loaded on"
echo "demo: the Enrollment tab is added to the selected schedule with the button beside its number"
TALLIVEX_CONFIG_DIR="$state" "$admin" || true
