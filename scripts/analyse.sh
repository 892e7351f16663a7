#!/usr/bin/env bash
# Static analysis of the library's own code (native/): clang-tidy with the
# checks of native/.clang-tidy, reading each file's flags from the compile
# database of a configured cross build, then cppcheck; and the layout of all
# the C and C++ code (native/, tests/, bench/) against .clang-format. Any
# finding fails.
#   bash scripts/analyse.sh BUILD_DIR   (a tree configured with
#                                        CMAKE_EXPORT_COMPILE_COMMANDS=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: analyse.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "no compile database in $build" >&2; exit 2; }

tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
sources=(native/capture/*.cpp)
failed=0

# One file per process, all cores; headers are checked through the files that
# include them (HeaderFilterRegex).
echo "clang-tidy: ${#sources[@]} files"
# Its count of the (suppressed) warnings in system headers is left out.
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$build" --quiet 2>&1 |
  { grep -Ev '^[0-9]+ warnings? generated\.$' || true; } || failed=1

# cppcheck reads the sources as MSVC or mingw would see them, with the
# definitions the build gives them (native/capture/CMakeLists.txt), and the
# Windows API from its own library rather than the headers.
echo "cppcheck: native/capture"
cppcheck --std=c++20 --language=c++ --platform=win64 --library=windows \
  --enable=warning,style,performance,portability --inconclusive \
  --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 --quiet \
  -j "$(nproc)" -D_WIN32 -D_WIN64 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -D_WIN32_WINNT=0x0A00 -DKESTRIN_CAPTURE_BUILDING \
  -I native/capture native/capture || failed=1

# The layout: what clang-format would change is a finding.
format=$(command -v clang-format-14 || command -v clang-format)
layout=()
while IFS= read -r -d '' file; do layout+=("$file"); done < <(find native tests bench -type f \
  \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
echo "clang-format: ${#layout[@]} files"
"$format" --dry-run --Werror "${layout[@]}" || failed=1

if [ "$failed" != 0 ]; then
  echo "static analysis: findings above" >&2
  exit 1
fi
echo "static analysis: no findings"
