# Cross-compiles for 64-bit Windows with Debian's clang, against the same
# mingw-w64 headers, import libraries, libstdc++ (posix threads) and GNU ld as
# the gcc build (cmake/mingw-w64-x86_64.cmake), so the two builds differ only
# in the compiler. Optimised builds only (Release, the default): at -O0
# clang 14 emits libstdc++ 12's inline type_info::operator== out of line, and
# GNU ld then finds it defined twice.
include(${CMAKE_CURRENT_LIST_DIR}/windows-target.cmake)

find_program(KESTRIN_CLANG NAMES clang-14 clang REQUIRED)
find_program(KESTRIN_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER   ${KESTRIN_CLANG})
set(CMAKE_CXX_COMPILER ${KESTRIN_CLANGXX})
set(CMAKE_C_COMPILER_TARGET   ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP     ${MINGW_PREFIX}-objdump)
# The host's ar cannot index COFF objects; binutils-mingw-w64's can.
set(CMAKE_AR     /usr/bin/${MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# The mingw-w64 tree as the sysroot: its include and lib folders, and none of
# the host's /usr/include, which clang would search otherwise.
set(CMAKE_SYSROOT ${MINGW_SYSROOT})

# clang 14 does not recognise Debian's gcc folder name (lib/gcc/<triple>/12-posix)
# as a gcc version, so it finds neither libstdc++'s headers nor libgcc: both
# are named here, taken from the posix-threads mingw gcc itself.
execute_process(
  COMMAND ${MINGW_PREFIX}-g++-posix -print-libgcc-file-name
  OUTPUT_VARIABLE _kestrin_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _kestrin_libgcc_result)
if(NOT _kestrin_libgcc_result EQUAL 0 OR NOT EXISTS "${_kestrin_libgcc}")
  message(FATAL_ERROR "${MINGW_PREFIX}-g++-posix is needed for its libstdc++ and libgcc")
endif()
get_filename_component(MINGW_GCC_DIR "${_kestrin_libgcc}" DIRECTORY)
set(_kestrin_libstdcxx ${MINGW_GCC_DIR}/include/c++)

# -pthread as the posix gcc does by default: _REENTRANT, and winpthread linked
# (libstdc++ and libgcc's emulated TLS use it). GNU ld from binutils-mingw-w64.
set(CMAKE_C_FLAGS_INIT "-pthread")
set(CMAKE_CXX_FLAGS_INIT
    "-pthread -isystem ${_kestrin_libstdcxx} -isystem ${_kestrin_libstdcxx}/${MINGW_PREFIX} -isystem ${_kestrin_libstdcxx}/backward")
# GNU ld rather than lld, as for gcc: the DLL's tables are then the same
# (lld makes an export table with ordinal base 0 and an empty slot 0).
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=bfd -L${MINGW_GCC_DIR}")
endforeach()
set(CMAKE_C_LINKER_LAUNCHER bash ${CMAKE_CURRENT_LIST_DIR}/quiet-typeinfo-notes.sh)
set(CMAKE_CXX_LINKER_LAUNCHER bash ${CMAKE_CURRENT_LIST_DIR}/quiet-typeinfo-notes.sh)
