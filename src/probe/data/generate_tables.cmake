# Generates probe_legacy_tables.h from the two tables of the older library
# generation's numbers: codec ids by codec name and pixel formats by name.
# The hosts' contract uses those numbers; the component translates the
# installed library's values by name. Included from src/CMakeLists.txt with
#   TRAVENOR_PROBE_DATA      this folder
#   TRAVENOR_DEFAULT_COMMENT the comment tag that Open gives every input
# and writes the header into CMAKE_CURRENT_BINARY_DIR. The header is rewritten
# only when its text changes; editing a table reruns the configuration.

set(_codec_table ${TRAVENOR_PROBE_DATA}/lavc54-codec-ids.tsv)
set(_pixel_table ${TRAVENOR_PROBE_DATA}/lavu51-pixel-formats.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_codec_table} ${_pixel_table})

# Reads a table with a header line; `name_column` and `value_column` count
# from 0. Every name must be a plain identifier-like word and every value a
# decimal number, so that nothing in a table can break the generated code.
function(_travenor_read_table file name_column value_column out_var)
  file(STRINGS ${file} lines)
  list(POP_FRONT lines)
  set(entries "")
  set(seen "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields ${name_column} name)
    list(GET fields ${value_column} value)
    if(NOT name MATCHES "^[A-Za-z0-9_]+$" OR NOT value MATCHES "^-?[0-9]+$")
      message(FATAL_ERROR "${file}: unexpected line '${line}'")
    endif()
    if(name IN_LIST seen)
      message(FATAL_ERROR "${file}: '${name}' is listed twice")
    endif()
    list(APPEND seen ${name})
    string(APPEND entries "    {\"${name}\", ${value}},\n")
  endforeach()
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

_travenor_read_table(${_codec_table} 0 2 _codec_entries)
_travenor_read_table(${_pixel_table} 0 1 _pixel_entries)

# The comment as a C string literal.
set(_comment "${TRAVENOR_DEFAULT_COMMENT}")
string(REPLACE "\\" "\\\\" _comment "${_comment}")
string(REPLACE "\"" "\\\"" _comment "${_comment}")

file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/probe_legacy_tables.h @ONLY CONTENT
"// Generated at configuration time from src/probe/data; do not edit.
#pragma once

#include <cstdint>

namespace probe::legacy {

struct TNamedNumber {
  const char* name;
  std::int32_t value;
};

// Codec ids of the older generation, by codec name.
inline constexpr TNamedNumber kCodecIds[] = {
@_codec_entries@};

// Pixel formats of the older generation, by name.
inline constexpr TNamedNumber kPixelFormats[] = {
@_pixel_entries@};

// The comment tag given to every opened input.
inline constexpr const char* kDefaultComment = \"@_comment@\";

}  // namespace probe::legacy
")
