# Installs the build into a temporary prefix and builds the example hosts
# installed there (share/doc/libtravenor-dev/examples) against it, with
# pkg-config and with find_package(Travenor), as C11 and C++ with -Wall -Wextra -Werror: the plain face in C, the COM faces in C++
# and in C. Each converts a generated clip with two audio tracks; the COM
# hosts keep both through the extended mode. The host-API guide
# (docs/host-api.md) must hold the plain and the C++ COM host verbatim.
#
# The Python host runs too (with the source tree's travenor module) when
# PYTHON names an interpreter and the build has no sanitizer.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DLIBDIR=... -DFFMPEG=... -DFFPROBE=... -DWORK=...
#       -DSANITIZE_FLAGS=... [-DPYTHON=...] -P installed_hosts_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE_DIR}/docs/host-api.md guide)
foreach(example plain_host.c com_host.cpp)
  file(READ ${SOURCE_DIR}/tests/host/examples/${example} text)
  string(FIND "${guide}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs/host-api.md does not hold tests/host/examples/${example} verbatim")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(libdir ${prefix}/${LIBDIR})
set(examples ${prefix}/share/doc/libtravenor-dev/examples)
foreach(example plain_host.c com_host.cpp com_host.c python_host.py CMakeLists.txt)
  if(NOT EXISTS ${examples}/${example})
    message(FATAL_ERROR "the installed tree lacks the example ${examples}/${example}")
  endif()
endforeach()

set(clip ${WORK}/two-tracks.mp4)
run(${FFMPEG} -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=25
    -f lavfi -i sine=frequency=440:duration=1 -f lavfi -i sine=frequency=660:duration=1
    -map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a aac -shortest ${clip})

separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs travenor)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(warnings -Wall -Wextra -Werror)
run(cc -std=c11 ${warnings} ${sanitize} ${examples}/plain_host.c ${pc_flags} -lpthread -Wl,-rpath,${libdir}
    -o ${WORK}/plain_host_pc)
run(c++ -std=c++17 ${warnings} ${sanitize} ${examples}/com_host.cpp ${pc_flags} -Wl,-rpath,${libdir}
    -o ${WORK}/com_host_pc)
run(cc -std=c11 ${warnings} ${sanitize} ${examples}/com_host.c ${pc_flags} -Wl,-rpath,${libdir}
    -o ${WORK}/com_host_c_pc)

run(${CMAKE_COMMAND} -S ${examples} -B ${WORK}/consumer -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror ${SANITIZE_FLAGS}" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/consumer)

set(ENV{TSY_LOG_FILE} ${WORK}/travenor.log)
set(ENV{TSY_REGISTRY} ${WORK}/registry.reg)
foreach(way pc cmake)
  if(way STREQUAL "pc")
    set(plain ${WORK}/plain_host_pc)
    set(com_hosts ${WORK}/com_host_pc ${WORK}/com_host_c_pc)
  else()
    set(plain ${WORK}/consumer/plain_host)
    set(com_hosts ${WORK}/consumer/com_host ${WORK}/consumer/com_host_c)
  endif()
  run(${plain} ${clip} ${WORK}/plain-${way}.avi)
  if(NOT run_output MATCHES "audio 1: 44100 Hz, 1 channels.*audio 2: 44100 Hz, 1 channels.*done")
    message(FATAL_ERROR "plain host (${way}):\n${run_output}")
  endif()
  foreach(com ${com_hosts})
    get_filename_component(name ${com} NAME)
    run(${com} ${clip} ${WORK}/${name}-${way}.mp4)
    if(NOT run_output MATCHES "container mov,mp4.*audio 1: .*audio 2: .*Save 0x00000000, error 0")
      message(FATAL_ERROR "${name} (${way}):\n${run_output}")
    endif()
    run(${FFPROBE} -v error -show_entries stream=codec_type -of csv=p=0 ${WORK}/${name}-${way}.mp4)
    string(REGEX MATCHALL "audio" tracks "${run_output}")
    list(LENGTH tracks count)
    if(NOT count EQUAL 2 OR NOT run_output MATCHES "video")
      message(FATAL_ERROR "${name} (${way}) wrote these streams:\n${run_output}")
    endif()
  endforeach()
endforeach()

if(PYTHON AND SANITIZE_FLAGS STREQUAL "")
  set(ENV{TRAVENOR_LIBRARY} ${libdir}/libtravenor.so.1)
  set(ENV{PYTHONPATH} ${SOURCE_DIR}/python)
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  run(${PYTHON} ${examples}/python_host.py ${clip} ${WORK}/python.avi)
  if(NOT run_output MATCHES "audio 1: 44100 Hz, 1 channels.*audio 2: 44100 Hz, 1 channels.*done")
    message(FATAL_ERROR "python host:\n${run_output}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
