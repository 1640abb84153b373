# The pandas calls of docs/reports.md run on the output of examples/royal92.txt
# (tests/run/load_calls.py); skipped when no Python 3 with pandas is installed.
find_program(MATRILINE_LOAD_CALLS_PYTHON NAMES python3)
if(MATRILINE_LOAD_CALLS_PYTHON)
  add_test(NAME LoadCalls.PandasReadsEveryTable
           COMMAND ${MATRILINE_LOAD_CALLS_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/load_calls.py
                   $<TARGET_FILE:matriline> ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/load_calls)
  set_tests_properties(LoadCalls.PandasReadsEveryTable PROPERTIES SKIP_RETURN_CODE 77)
endif()
