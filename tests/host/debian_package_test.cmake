# Builds the Debian package from the build tree with cpack, checks it with
# lintian (no errors), unpacks it into a temporary root with dpkg-deb -x and
# runs `travenor demo` from there.
#
# cmake -DBUILD_DIR=... -DVERSION=... -DWORK=... -P debian_package_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND cpack -G DEB -B ${WORK}/package WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(deb ${WORK}/package/travenor_${VERSION}_amd64.deb)
if(NOT result EQUAL 0 OR NOT EXISTS ${deb})
  message(FATAL_ERROR "cpack made no ${deb} (${result}):\n${out}\n${err}")
endif()

run(dpkg-deb -f ${deb} Depends)
foreach(dependency ffmpeg libavformat59 libavcodec59 libavutil57 libswresample4 libmp3lame0)
  if(NOT run_output MATCHES "(^|, )${dependency}(,| |\n|$)")
    message(FATAL_ERROR "the package does not depend on ${dependency}: ${run_output}")
  endif()
endforeach()

execute_process(COMMAND lintian --tag-display-limit 0 ${deb} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(out MATCHES "(^|\n)E: " OR NOT (result EQUAL 0 OR result EQUAL 1 OR result EQUAL 2))
  message(FATAL_ERROR "lintian (${result}):\n${out}\n${err}")
endif()

set(root ${WORK}/root)
run(dpkg-deb -x ${deb} ${root})
foreach(path usr/bin/travenor usr/lib/travenor/ffmpeg usr/lib/travenor/libtravenor.so.1 usr/include/travenor/types.h
             usr/lib/tessaly/lib/libTsyServiceBridge.so etc/tessaly)
  if(NOT EXISTS ${root}/${path})
    message(FATAL_ERROR "the package lacks /${path}")
  endif()
endforeach()

set(ENV{TSY_LOG_FILE} ${WORK}/travenor.log)
run(${root}/usr/bin/travenor demo ${WORK}/demo)
foreach(file sample.mp4 sample.webm sample.mp3 sample.jpg)
  if(NOT EXISTS ${WORK}/demo/${file})
    message(FATAL_ERROR "travenor demo from the unpacked package wrote no ${file}:\n${run_output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
