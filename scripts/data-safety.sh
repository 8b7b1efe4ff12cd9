#!/usr/bin/env bash
# make data-safety: kills the reference server with SIGKILL 20 times under
# eight parallel clients and checks that every acknowledged change survived
# and that the database passes SQLite's integrity check. Prints a verdict.
#
#   scripts/data-safety.sh [BUILD_DIR] [options of tallivex-data-safety]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake --build "$build_dir" --target tallivex-data-safety tallivex-badge-server
exec "$build_dir/bin/tallivex-data-safety" "$@"
