#!/usr/bin/env bash
# Builds the DLL and the test suite, then runs every test under Wine on a
# virtual display, installing what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
build=${KESTRIN_BUILD_DIR:-build/test}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
# The Wine prefix lives in the build tree; any server left from an earlier run
# is bound to a display that no longer exists, so it is ended first.
export WINEPREFIX="$PWD/$build/wineprefix"
WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
xvfb-run -a -s '-screen 0 1280x1024x24' timeout 3000 bash scripts/run-under-wine.sh "$build" "$@"
