#!/usr/bin/env bash
# Builds the DLL and the test suite with each compiler in turn (mingw-w64 gcc,
# then clang against the same mingw-w64 headers and libraries), runs every
# test of each build under Wine on a virtual display, then runs the static
# analysers over the library's code; installs what is missing first.
#   bash scripts/test.sh [ctest args...]
# KESTRIN_BUILD_DIR   the gcc build tree (default build/test); the clang build
#                     is beside it, in <dir>-clang
# KESTRIN_COMPILERS   which builds to test: "gcc clang" (default), "gcc", "clang"
# KESTRIN_ANALYSE     0 skips clang-tidy and cppcheck (default 1)
# Every stage runs even when an earlier one failed; the script fails if any did.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KESTRIN_BUILD_DIR:-build/test}

toolchain_of() {
  case $1 in
    gcc) echo cmake/mingw-w64-x86_64.cmake ;;
    clang) echo cmake/clang-mingw-w64-x86_64.cmake ;;
    *) echo "unknown compiler: $1 (gcc or clang)" >&2; return 1 ;;
  esac
}
read -r -a compilers <<< "${KESTRIN_COMPILERS:-gcc clang}"
for compiler in "${compilers[@]}"; do toolchain_of "$compiler" >/dev/null || exit 2; done
bash scripts/install-deps.sh --test

build_dir_of() { if [ "$1" = gcc ]; then echo "$build"; else echo "$build-$1"; fi; }

# The compile database is what clang-tidy reads the flags of each file from.
# A configured tree keeps its toolchain; naming it again only draws a warning.
configure() {
  local toolchain=()
  [ -f "$2/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$1")")
  cmake -S . -B "$2" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
}

# Builds one tree and runs its tests in a Wine prefix of its own. Each step
# is checked here: errexit does not apply inside a function called with ||.
build_and_test() {
  local compiler=$1 tree
  tree=$(build_dir_of "$compiler") || return
  shift
  echo "== $compiler build: $tree"
  configure "$compiler" "$tree" || return
  cmake --build "$tree" --parallel "$(nproc)" || return
  # The Wine prefix lives in the build tree; any server left from an earlier
  # run is bound to a display that no longer exists, so it is ended first.
  local prefix="$PWD/$tree/wineprefix"
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" xvfb-run -a -s '-screen 0 1280x1024x24' \
    timeout 1800 bash scripts/run-under-wine.sh "$tree" "$@"
}

failed=()
for compiler in "${compilers[@]}"; do
  build_and_test "$compiler" "$@" || failed+=("$compiler")
done

if [ "${KESTRIN_ANALYSE:-1}" != 0 ]; then
  analysis=$(build_dir_of clang)
  echo "== static analysis of native/ (compile database of $analysis)"
  { configure clang "$analysis" >/dev/null && bash scripts/analyse.sh "$analysis"; } || failed+=("static analysis")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
