#!/usr/bin/env bash
# Builds KestrinCapture.dll (and its import library) into build/bin and
# build/lib, installing the cross compiler first where it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/dll -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCHMARKS=OFF
cmake --build build/dll --parallel "$(nproc)"
echo "built: build/dll/bin/KestrinCapture.dll, build/dll/lib/KestrinCapture.lib"
