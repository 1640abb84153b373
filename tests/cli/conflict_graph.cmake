# Rendering checks of the conflict drawing: matriline --graph on each example, then Graphviz dot.
#
# Included by tests/CMakeLists.txt, this file registers one test per examples/*.txt; each test runs
# this same file as a script (cmake -P) with MATRILINE, INPUT and WORK set.

if(CMAKE_SCRIPT_MODE_FILE)
  find_program(DOT_PROGRAM dot)
  if(NOT DOT_PROGRAM)
    message("conflict graph rendering skipped: Graphviz dot not found on PATH "
            "(Debian: apt-get install graphviz; .ci/run installs it)")
    return()
  endif()
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  execute_process(
    COMMAND "${MATRILINE}" --output-dir "${WORK}" --graph "${WORK}/clans.dot" "${INPUT}"
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "matriline --graph on ${INPUT} ended with ${status}:\n${errors}")
  endif()
  execute_process(
    COMMAND "${DOT_PROGRAM}" -Tsvg -o "${WORK}/clans.svg" "${WORK}/clans.dot"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  # Graphviz reports syntax errors and bad attribute values on standard error,
  # some of them as warnings with status 0: any word there fails the check.
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT output STREQUAL "")
    message(FATAL_ERROR "dot -Tsvg on the drawing of ${INPUT} ended with ${status}:\n"
                        "${errors}${output}")
  endif()
  file(READ "${WORK}/clans.svg" svg LIMIT 4096)
  if(NOT svg MATCHES "<svg")
    message(FATAL_ERROR "dot wrote no SVG for the drawing of ${INPUT}")
  endif()
  message("${INPUT}: drawing rendered")
  return()
endif()

file(GLOB graph_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.txt)
foreach(input ${graph_examples})
  get_filename_component(stem ${input} NAME_WE)
  add_test(
    NAME conflict_graph.renders.${stem}
    COMMAND ${CMAKE_COMMAND} -DMATRILINE=$<TARGET_FILE:matriline> -DINPUT=${input}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/conflict_graph/${stem} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(conflict_graph.renders.${stem} PROPERTIES SKIP_REGULAR_EXPRESSION
                                                                 "conflict graph rendering skipped")
endforeach()
