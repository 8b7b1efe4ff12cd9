#!/usr/bin/env bash
# Builds the Debian packages from a built tree and checks them:
#
#   scripts/package.sh [BUILD_DIR]
#
# 1. cpack writes the packages into BUILD_DIR/packages.
# 2. lintian checks each one; an error fails the run, other tags are shown.
# 3. Each package is unpacked into a throw-away root (dpkg -x): every program
#    there answers --version with the project's version and --help, has its
#    manual page, and the pieces a desktop or systemd reads are checked with
#    their own tools. Every file under /etc is a configuration file.
# 4. The unpacked reference server serves the unpacked tallivexctl, on
#    loopback, with a store like the packaged one.
# 5. apt resolves each package's dependencies (a simulation; nothing is
#    installed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
packages="$build/packages"
version=$(sed -n 's/^#define TALLIVEX_VERSION "\(.*\)"$/\1/p' "$build/generated/TallivexVersion.h")

failures=0
fail() {
    echo "package: FAILED: $*" >&2
    failures=$((failures + 1))
}

# The packages install into /usr and /etc, also from a build folder made with
# other folders (CMake's /usr/local before this project chose /usr).
if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt" ||
    ! grep -qx 'CMAKE_INSTALL_SYSCONFDIR:PATH=/etc' "$build/CMakeCache.txt"; then
    cmake -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc "$build" >/dev/null
fi

rm -rf "$packages"
cpack --config "$build/CPackConfig.cmake" >"$build/cpack.log" 2>&1 || {
    cat "$build/cpack.log" >&2
    echo "package: cpack failed" >&2
    exit 1
}
debs=("$packages"/*.deb)
[ -e "${debs[0]}" ] || { echo "package: cpack wrote no package" >&2; exit 1; }

echo "== lintian"
for deb in "${debs[@]}"; do
    if ! tags=$(lintian --allow-root --fail-on error --info --pedantic --display-experimental "$deb" 2>&1); then
        fail "lintian reports errors in $(basename "$deb")"
    fi
    echo "${tags:-$(basename "$deb"): no lintian tags (errors, warnings, info, pedantic, experimental)}"
done

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "== unpacked into a throw-away root"
unpacked="$work/root"
mkdir -p "$unpacked"
for deb in "${debs[@]}"; do
    dpkg -x "$deb" "$unpacked"
    conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null | sort || true)
    etc_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 ~ /^\.\/etc\// { sub(/^\./, "", $6); print $6 }' | sort)
    if [ "$conffiles" != "$etc_files" ]; then
        fail "$(basename "$deb"): conffiles ($conffiles) are not its files under /etc ($etc_files)"
    fi
done

# No display: the window must answer --help and --version without one.
for program in "$unpacked"/usr/bin/*; do
    name=$(basename "$program")
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" --version 2>&1) ||
        fail "$name --version exits with $?"
    [ "$answer" = "$name $version" ] || fail "$name --version says '$answer', not '$name $version'"
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" --help 2>&1) || fail "$name --help exits with $?"
    [ -n "$help" ] || fail "$name --help prints nothing"
    page="$unpacked/usr/share/man/man1/$name.1.gz"
    if [ ! -f "$page" ]; then
        fail "$name has no manual page"
    elif warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) &&
        [ -n "$warnings" ]; then
        fail "the manual page of $name has warnings: $warnings"
    fi
    echo "$name $version: --version, --help and manual page"
done

for entry in "$unpacked"/usr/share/applications/*.desktop "$unpacked"/etc/xdg/autostart/*.desktop; do
    [ -e "$entry" ] || continue
    desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
    # A menu entry's icon is ours (an autostart entry may name a theme's).
    icon=$(sed -n 's/^Icon=//p' "$entry")
    if [[ $entry == */applications/* ]] && [ -n "$icon" ] &&
        ! ls "$unpacked"/usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1; then
        fail "$(basename "$entry") names the icon $icon, which no package holds"
    fi
    echo "$(basename "$entry"): valid"
done

# Units as systemd reads them (system units, and user units as a user's
# service manager does), the program paths pointing into the root.
verify_unit() { # UNIT [--user]
    local unit=$1 name
    name=$(basename "$unit")
    mkdir -p "$work/units" "$work/runtime"
    sed "s#=/usr/bin/#=$unpacked/usr/bin/#" "$unit" >"$work/units/$name"
    report=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify ${2:-} --man=no "$work/units/$name" 2>&1) ||
        fail "systemd-analyze verify $name: $report"
    [ -z "$report" ] || fail "systemd-analyze verify $name: $report"
    echo "$name: verified"
}
for unit in "$unpacked"/lib/systemd/system/*.service "$unpacked"/usr/lib/systemd/system/*.service; do
    [ -e "$unit" ] && verify_unit "$unit"
done
for unit in "$unpacked"/usr/lib/systemd/user/*.service; do
    [ -e "$unit" ] && verify_unit "$unit" --user
done

# A program that a unit, a D-Bus service file or a desktop entry names by its
# full path is one the packages hold, at that path.
while IFS= read -r file; do
    for path in $(sed -n 's/^Exec[A-Za-z]*=[-@!+]*\(\/[^ ]*\).*/\1/p' "$file"); do
        [ -x "$unpacked$path" ] || fail "${file#"$unpacked"} runs $path, which no package holds"
    done
done < <(find "$unpacked" -type f \( -name '*.service' -o -name '*.desktop' \))

# A D-Bus service file the session bus reads: on a private session bus that
# reads the unpacked ones (the program paths pointing into the root), asking
# for the name starts its program.
for service in "$unpacked"/usr/share/dbus-1/services/*.service; do
    [ -e "$service" ] || continue
    mkdir -p "$work/dbus-services"
    sed "s#^Exec=/#Exec=$unpacked/#" "$service" >"$work/dbus-services/$(basename "$service")"
    name=$(sed -n 's/^Name=//p' "$service")
    cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
CONF
    if answer=$(timeout 60 dbus-run-session --config-file="$work/session.conf" -- \
        dbus-send --session --print-reply --reply-timeout=30000 --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.StartServiceByName string:"$name" uint32:0 \
        2>"$work/dbus.log") && grep -q "uint32 1" <<<"$answer"; then
        echo "$(basename "$service"): the session bus starts $name"
    else
        fail "the session bus does not start $name from $(basename "$service"): $answer $(cat "$work/dbus.log")"
    fi
done

echo "== the unpacked server serves the unpacked tallivexctl (loopback)"
if [ -x "$unpacked/usr/bin/tallivex-badge-server" ] && [ -x "$unpacked/usr/bin/tallivexctl" ]; then
    "$unpacked/usr/bin/tallivex-badge-server" --listen 127.0.0.1:0 --db "$work/badges.sqlite" --seed-demo \
        >"$work/server.out" 2>"$work/server.log" &
    server_pid=$!
    port=
    for _ in $(seq 1 300); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
        [ -n "$port" ] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        fail "the unpacked server did not say where it listens within 30 s: $(cat "$work/server.log")"
    else
        mkdir -p "$work/config"
        sed -e 's/^"EnabledServerIDs"=""$/"EnabledServerIDs"="MAIN"\n"MAIN"="127.0.0.1"/' \
            -e "s/^\"Port\"=dword:.*/\"Port\"=dword:$(printf '%08x' "$port")/" \
            "$unpacked/etc/brindlecor/machine.reg" >"$work/config/machine.reg"
        TALLIVEX_CONFIG_DIR="$work/config" timeout 60 "$unpacked/usr/bin/tallivexctl" config check >/dev/null ||
            fail "tallivexctl config check finds problems in the packaged store with a server named"
        answer=$(TALLIVEX_CONFIG_DIR="$work/config" timeout 60 "$unpacked/usr/bin/tallivexctl" server-version 2>&1) ||
            fail "tallivexctl server-version against the unpacked server: $answer"
        echo "tallivexctl server-version: $answer"
    fi
fi

# dpkg installs into a root of its own; the package's maintainer scripts run
# with the host's shell there (they honour DPKG_ROOT), which is why only the
# Administrator's package, whose one script acts on purge alone, goes in.
echo "== an upgrade keeps the site's edits of the machine hive"
admin_deb=$(ls "$packages"/tallivex-admin_*.deb 2>/dev/null || true)
if [ -n "$admin_deb" ]; then
    cpack --config "$build/CPackConfig.cmake" -D CPACK_PACKAGE_VERSION="$version.1" -D CPACK_COMPONENTS_ALL=admin \
        -B "$work/next" >"$work/cpack-next.log" 2>&1 || { cat "$work/cpack-next.log" >&2; fail "cpack of $version.1"; }
    dpkg_root="$work/dpkg-root"
    mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
    touch "$dpkg_root/var/lib/dpkg/status"
    install_into_root() {
        dpkg --root="$dpkg_root" --force-script-chrootless --force-depends --force-not-root -i "$1" \
            </dev/null >>"$work/dpkg.log" 2>&1
    }
    hive="$dpkg_root/etc/brindlecor/machine.reg"
    if install_into_root "$admin_deb" && sed -i 's/^"EnabledServerIDs"=""$/"EnabledServerIDs"="SITE"/' "$hive" &&
        install_into_root "$(ls "$work"/next/tallivex-admin_*.deb)"; then
        if grep -q '^"EnabledServerIDs"="SITE"$' "$hive" &&
            dpkg --root="$dpkg_root" -s tallivex-admin | grep -q "^Version: $version.1$"; then
            echo "$version -> $version.1: the edited machine.reg is kept"
        else
            fail "the upgrade to $version.1 lost the edit of machine.reg"
        fi
    else
        cat "$work/dpkg.log" >&2
        fail "dpkg could not install or upgrade tallivex-admin in a root of its own"
    fi
fi

echo "== dependencies (apt, simulated)"
if ! apt-get install --simulate --quiet "${debs[@]}" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log" >&2
    fail "apt cannot resolve the packages' dependencies"
else
    echo "resolvable"
fi

echo
if [ "$failures" -gt 0 ]; then
    echo "package: $failures check(s) failed" >&2
    exit 1
fi
echo "Packages in $packages:"
for deb in "${debs[@]}"; do
    echo "  $(basename "$deb")"
done
