# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain (32-bit
# hosts: 32-bit Office, VB6 programs, the SysWOW64 script hosts).
#   cmake -S . -B build/windows-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DTRAVENOR_WINDOWS_DEPS=<folder printed by scripts/windows-deps i686>
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TRAVENOR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
