# The resources each Windows binary of the project carries: a VERSIONINFO of
# its own (product, description, the project's version) and, for programs, an
# application manifest (long paths, the supported versions of Windows, UTF-8
# as the ANSI code page). A DLL gets no manifest: Windows takes these
# settings from the process's program only.
#
#   travenor_windows_resources(<target> <file name> <description>)
#
# <file name> is the binary's name as built (OriginalFilename).
set(TRAVENOR_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

function(travenor_windows_resources target file_name description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(TRAVENOR_RC_FILETYPE VFT_APP)
    set(TRAVENOR_RC_MANIFEST "1 24 \"${TRAVENOR_WINDOWS_RESOURCES_DIR}/program.manifest\"")
  else()
    set(TRAVENOR_RC_FILETYPE VFT_DLL)
    set(TRAVENOR_RC_MANIFEST "")
  endif()
  set(TRAVENOR_RC_FILE_NAME ${file_name})
  set(TRAVENOR_RC_DESCRIPTION ${description})
  set(TRAVENOR_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TRAVENOR_RC_VERSION "${PROJECT_VERSION}")
  set(rc ${PROJECT_BINARY_DIR}/windows-resources/${target}.rc)
  configure_file(${TRAVENOR_WINDOWS_RESOURCES_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(type STREQUAL "EXECUTABLE")
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
      OBJECT_DEPENDS ${TRAVENOR_WINDOWS_RESOURCES_DIR}/program.manifest)
  endif()
endfunction()
