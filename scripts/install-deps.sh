#!/usr/bin/env bash
# Installs what building and testing the DLL needs on Debian 12, and nothing
# that is already there.
set -euo pipefail

build_pkgs=(cmake make g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
test_pkgs=(wine wine64 xvfb xauth libgl1-mesa-dri googletest)
# The second compiler of the test run (it uses the mingw-w64 gcc's libstdc++
# and GNU ld), the static analysers and the layout check.
test_pkgs+=(clang-14 clang-tidy-14 clang-format-14 cppcheck)

want=("${build_pkgs[@]}")
[ "${1:-}" = "--test" ] && want+=("${test_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
