# Renders the reference (the Doxyfile beside this file) into OUTPUT_DIR/html:
#
#   cmake -DSOURCE_DIR=REPO -DOUTPUT_DIR=DIR [-DDOXYGEN=PATH] -P render.cmake
#
# Fails on any warning: Doxygen runs quietly, so whatever it writes to its
# error stream is one. Fails too on a public header without a file comment,
# whose identifiers and macros Doxygen would leave out unchecked.
foreach(var SOURCE_DIR OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "render.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT DOXYGEN)
  find_program(DOXYGEN doxygen)
endif()
if(NOT DOXYGEN)
  message(FATAL_ERROR "reference: doxygen is missing (scripts/install-deps installs it)")
endif()

file(GLOB headers "${SOURCE_DIR}/include/orvane/*.h")
set(undocumented "")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  if(NOT text MATCHES "/\\*\\* *\\\\file[ \t\r\n]")
    string(APPEND undocumented "  ${header}\n")
  endif()
endforeach()
if(undocumented)
  message(FATAL_ERROR "reference: these headers have no \\file comment, so the reference would leave their "
                      "declarations out:\n${undocumented}")
endif()

# The Doxyfile's own output directory gives way to OUTPUT_DIR.
file(REMOVE_RECURSE "${OUTPUT_DIR}/html")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(WRITE "${OUTPUT_DIR}/Doxyfile"
     "@INCLUDE = ${SOURCE_DIR}/docs/reference/Doxyfile\nOUTPUT_DIRECTORY = ${OUTPUT_DIR}\n")
execute_process(COMMAND "${DOXYGEN}" "${OUTPUT_DIR}/Doxyfile" WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "reference: doxygen failed (status ${status}):\n${err}${out}")
endif()
if(NOT EXISTS "${OUTPUT_DIR}/html/index.html")
  message(FATAL_ERROR "reference: doxygen wrote no ${OUTPUT_DIR}/html/index.html")
endif()
message(STATUS "reference: ${OUTPUT_DIR}/html/index.html")
