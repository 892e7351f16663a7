#!/usr/bin/env bash
# Builds the timing programs in Release and runs each under Wine on a virtual
# display, in a Wine prefix of their own inside the build tree (build/bench).
#   bash scripts/bench.sh [program...]   (default: every program below)
# KESTRIN_BUILD_DIR picks another build tree (default build/bench).
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

programs=(readback_bench latency_bench)
build=${KESTRIN_BUILD_DIR:-build/bench}

# Second stage, inside xvfb-run: a fresh prefix, then each program in turn.
if [ "${1:-}" = --under-display ]; then
  shift
  export WINEDEBUG=-all
  # No debugger for a crash (winedbg.exe disabled): a program that raises an
  # unhandled exception ends at once with a failing exit code, instead of
  # waiting for a debugger until its time-out.
  export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
  : "${WINEPREFIX:?}"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # One server for the whole run, started before the prefix is made: Wine's
  # services and desktop then come up once, under wineboot, with none of our
  # output, and stay up, so no program pays for them and none of them keeps
  # the pipe of whoever reads this script's output open after it ends.
  wineserver -f -p &
  server=$!
  stop_server() {
    wineserver -k 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  }
  trap stop_server EXIT
  wineboot -i </dev/null >/dev/null 2>&1
  # A program that fails is reported and the rest still run.
  failed=()
  for program in "$@"; do
    echo "== $program"
    wine "$build/bin/$program.exe" </dev/null || failed+=("$program")
    echo
  done
  [ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}" >&2; exit 1; }
  exit 0
fi

[ $# -gt 0 ] && programs=("$@")
bash scripts/install-deps.sh --test
# Tests on: latency_bench links the test support library (its doubles); only
# the programs asked for are built.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DKESTRIN_BUILD_TESTS=ON -DKESTRIN_BUILD_BENCHMARKS=ON
cmake --build "$build" --parallel "$(nproc)" --target "${programs[@]}"
# A server left from an earlier run is bound to a display that is gone.
export WINEPREFIX="$PWD/$build/wineprefix"
wineserver -k 2>/dev/null || true
xvfb-run -a -s '-screen 0 1280x1024x24' timeout 1800 bash "$self" --under-display "${programs[@]}"
