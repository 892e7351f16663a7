#!/usr/bin/env bash
# Inside xvfb-run: makes a fresh Wine prefix, keeps one Wine server alive for
# the whole run so that each test program starts quickly, and runs CTest.
set -euo pipefail
build=$1
shift
export WINEDEBUG=-all
# No debugger for a crash (winedbg.exe disabled): a program that raises an
# unhandled exception ends at once with a failing exit code, instead of
# waiting for a debugger until its time-out.
export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
: "${WINEPREFIX:?}"

rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
# No window manager runs on the virtual display: unmanaged windows spare every
# hide and destroy a two-second wait for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w

wineserver -f -p &
server=$!
# wineserver -k ends the prefix's programs (services, desktop) with the server;
# killing the server alone would leave them behind.
stop_server() { wineserver -k 2>/dev/null || kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
trap stop_server EXIT

# The first program to show a window starts Wine's desktop and services, which
# stay up with the server and keep the standard output they were given: give
# them none of CTest's, or it waits for them to close it.
wine "$build/bin/window_host.exe" --exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
