#!/usr/bin/env bash
# Installs what "make fuzz" needs beyond the normal build: clang with its
# libFuzzer and sanitizer runtimes (Debian's compiler-rt package) and
# llvm-symbolizer for readable reports. Does nothing when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

packages=(clang libclang-rt-dev llvm)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
