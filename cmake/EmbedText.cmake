# Embeds a text file into a target as a zero-terminated character array.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake)
#   vovedo_embed_text(<target> SYMBOL <sym> FILE <file>)
#
# At build time this generates a source file, added to <target>, that defines
#
#   extern const char   <sym>[];      // the file's bytes, unchanged, then one zero byte
#   extern const size_t <sym>_size;   // number of bytes of <sym>, the zero byte included
#
# Declare both the same way where they are used. The file is copied byte for byte (line ends
# included) and regenerated whenever it changes. A relative <file> is taken from the current
# source directory.
#
# The same file runs as a script (cmake -P) to do the generation; see the end of this file.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(_VOVEDO_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  function(vovedo_embed_text target)
    cmake_parse_arguments(E "" "SYMBOL;FILE" "" ${ARGN})
    if(NOT E_SYMBOL OR NOT E_FILE)
      message(FATAL_ERROR "vovedo_embed_text(${target}): SYMBOL and FILE are required")
    endif()
    if(NOT E_SYMBOL MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "vovedo_embed_text(${target}): '${E_SYMBOL}' is not a C++ identifier")
    endif()
    get_filename_component(input ${E_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${input})
      message(FATAL_ERROR "vovedo_embed_text(${target}): ${input} does not exist")
    endif()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_SYMBOL}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${E_SYMBOL}
              -P ${_VOVEDO_EMBED_TEXT_SCRIPT}
      DEPENDS ${input} ${_VOVEDO_EMBED_TEXT_SCRIPT}
      COMMENT "Embedding ${E_FILE} as ${E_SYMBOL}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endfunction()
  return()
endif()

# Script mode: INPUT, OUTPUT and SYMBOL are given with -D.
foreach(var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake: -D${var}=... is missing")
  endif()
endforeach()

# HEX reading keeps every byte, CR and zero bytes included, which a text read would not.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# One string literal of \xNN escapes, 16 bytes a line. Every escape is followed by a backslash,
# a quote or the end, so no escape swallows the next byte's digits. The literal's own terminator
# is the zero byte that follows the text.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" escaped "${escaped}")
string(REGEX REPLACE "\n$" "" escaped "${escaped}")
string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
get_filename_component(input_name ${INPUT} NAME)

set(content "// Generated from ${input_name} by EmbedText.cmake; do not edit.
#include <cstddef>

extern const char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;

const char ${SYMBOL}[] =
    \"${escaped}\";
const std::size_t ${SYMBOL}_size = sizeof(${SYMBOL});
static_assert(sizeof(${SYMBOL}) == ${byte_count} + 1, \"embedded text must keep every byte\");
")

file(WRITE ${OUTPUT} "${content}")
