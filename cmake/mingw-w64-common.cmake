# What the mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR
# and TRAVENOR_MINGW_TRIPLET first. The -posix compilers carry the threads of
# the C++ standard library.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TRAVENOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAVENOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAVENOR_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRAVENOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs the build makes and runs (the public header's generator, the
# tests) run under Wine, headless.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
