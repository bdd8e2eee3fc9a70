# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTRAVENOR_WINDOWS_DEPS=<folder printed by scripts/windows-deps x86_64>
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TRAVENOR_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
