#!/usr/bin/env bash
# The clang toolchain's linker launcher: runs one link and passes on all it
# prints except GNU ld's notes on libstdc++'s type_info sections. clang emits
# its own copy of std::exception's type_info (and the like) where gcc's
# libstdc++ has one too; the two compilers pad those sections differently, so
# ld notes, for every such type and module, that the copies differ in size,
# and keeps one. Their contents are the same: the notes are some 300 lines a
# build that say nothing. Filtered here, per link, so that parallel links
# cannot interleave them with what must be seen.
set -o pipefail
"$@" 2>&1 | { grep -Ev "libstdc\+\+\.a\([^)]*\): duplicate section \`[^']*' has different size$" || true; } >&2
