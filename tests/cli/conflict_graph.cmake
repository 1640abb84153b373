# Rendering checks of the conflict drawing: matriline --graph on each example, then Graphviz dot.
#
# Included by tests/CMakeLists.txt, this file registers one test per examples/*.txt, and one on
# drawing_ids.csv, a table whose text IDs hold a quote, backslashes before l, N and G, a tab and
# non-ASCII letters; each test runs this same file as a script (cmake -P) with MATRILINE, INPUT
# and WORK set (FORMAT: the input's --format, when not native). The IDs' test also finds each ID
# shown as it is in the SVG, as Graphviz writes its text.

if(CMAKE_SCRIPT_MODE_FILE)
  find_program(DOT_PROGRAM dot)
  if(NOT DOT_PROGRAM)
    message("conflict graph rendering skipped: Graphviz dot not found on PATH "
            "(Debian: apt-get install graphviz; .ci/run installs it)")
    return()
  endif()
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  set(form_options "")
  if(FORMAT)
    set(form_options --format ${FORMAT})
  endif()
  execute_process(
    COMMAND "${MATRILINE}" ${form_options} --output-dir "${WORK}" --graph "${WORK}/clans.dot"
            "${INPUT}"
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
  file(READ "${WORK}/clans.svg" svg)
  if(NOT svg MATCHES "<svg")
    message(FATAL_ERROR "dot wrote no SVG for the drawing of ${INPUT}")
  endif()
  if(INPUT MATCHES "drawing_ids.csv$")
    # Each ID as one text of its box, every byte shown as it is but the tab, shown as \x09.
    foreach(id [[q&quot;x]] [[a\]] [[b\l]] [[t\x09ab]] [[Märtha\N]] [[\G]] root)
      string(FIND "${svg}" ">${id}</text>" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "the SVG of ${INPUT} does not show the ID ${id} as one text")
      endif()
    endforeach()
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
add_test(
  NAME conflict_graph.renders.text_ids
  COMMAND ${CMAKE_COMMAND} -DMATRILINE=$<TARGET_FILE:matriline>
          -DINPUT=${CMAKE_CURRENT_LIST_DIR}/drawing_ids.csv -DFORMAT=table
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/conflict_graph/text_ids -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(conflict_graph.renders.text_ids PROPERTIES SKIP_REGULAR_EXPRESSION
                                                                "conflict graph rendering skipped")
