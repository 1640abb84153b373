# The report page in a real browser: matriline --html on examples/royal92.txt (and on
# drawing_ids.csv, whose text IDs hold quotes, backslashes, a tab and non-ASCII letters), then headless
# Chromium opens the page with #selftest, which makes the page use its own controls as a person
# would (sort the verdicts by a click on a heading, choose a verdict, type a clan) and write what
# it found into the page. The test reads that back from the DOM Chromium dumps, fails on any
# message on the browser's console, and keeps a screenshot (NAME.png) in its work directory.
#
# Included by tests/CMakeLists.txt, which registers the test; the test runs this same file as a
# script (cmake -P) with MATRILINE, INPUT, NAME, WORK and GRAPHVIZ (whether the build lays out
# SVG), and FORMAT when the input is not in the native form.
# Chromium is found as MATRILINE_CHROMIUM (an environment variable), or chromium on PATH.

if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED ENV{MATRILINE_CHROMIUM} AND NOT "$ENV{MATRILINE_CHROMIUM}" STREQUAL "")
    set(CHROMIUM "$ENV{MATRILINE_CHROMIUM}")
  else()
    find_program(CHROMIUM NAMES chromium chromium-browser)
  endif()
  if(NOT CHROMIUM)
    message("report page browser test skipped: chromium not found on PATH nor in "
            "MATRILINE_CHROMIUM (Debian: apt-get install chromium; .ci/run installs it)")
    return()
  endif()
  if(NOT GRAPHVIZ)
    message("report page browser test skipped: this build has no Graphviz library, so the page "
            "holds DOT text instead of SVG (Debian: apt-get install libgraphviz-dev)")
    return()
  endif()
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  set(page "${WORK}/${NAME}.html")
  set(form_options "")
  if(FORMAT)
    set(form_options --format ${FORMAT})
  endif()
  execute_process(
    COMMAND "${MATRILINE}" ${form_options} --output-dir "${WORK}" --html "${page}" "${INPUT}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT output STREQUAL "")
    message(FATAL_ERROR "matriline --html on ${NAME} ended with ${status}:\n${output}${errors}")
  endif()
  file(SIZE "${page}" size)
  if(size GREATER_EQUAL 2000000)
    message(FATAL_ERROR "the page of ${NAME} takes ${size} bytes, not under 2 MB")
  endif()
  file(READ "${page}" text)
  foreach(outside " src=" "<link" "@import" "url(")
    string(FIND "${text}" "${outside}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the page loads something from elsewhere: it holds \"${outside}\"")
    endif()
  endforeach()

  # Chromium as the machine's own notes say to start it headless on a closed network; it refuses
  # to start as root without --no-sandbox, which only root gets.
  set(flags --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
            --disable-component-update --disable-sync --host-resolver-rules=MAP\ *\ ~NOTFOUND)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    list(APPEND flags --no-sandbox)
  endif()
  execute_process(
    COMMAND "${CHROMIUM}" ${flags} --user-data-dir=${WORK}/profile --enable-logging=stderr --v=0
            --virtual-time-budget=10000 --dump-dom "file://${page}#selftest"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE dom
    ERROR_VARIABLE log
    TIMEOUT 90)
  file(WRITE "${WORK}/dom.html" "${dom}")
  file(WRITE "${WORK}/chromium.log" "${log}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "chromium --dump-dom ended with ${status}:\n${log}")
  endif()
  # Every console message, error or not, is a fault: the page writes none.
  string(REGEX MATCHALL "[^\n]*:CONSOLE[^\n]*" console "${log}")
  if(console)
    list(JOIN console "\n" console)
    message(FATAL_ERROR "the page wrote to the browser's console:\n${console}")
  endif()
  string(REGEX MATCH "<pre id=\"selftest\">[^<]*</pre>" found "${dom}")
  if(NOT found)
    message(FATAL_ERROR "the page wrote no self-test result; the DOM is in ${WORK}/dom.html")
  endif()
  if(NOT found MATCHES "selftest: all [0-9]+ checks hold")
    message(FATAL_ERROR "the page's self-test found faults:\n${found}")
  endif()
  # Every drawn clan's section holds an SVG (each has one drawing at most).
  string(REGEX MATCHALL "<section class=\"clan\"" clans "${dom}")
  string(REGEX MATCHALL "<div class=\"drawing\">\n<svg" drawn "${dom}")
  list(LENGTH clans clan_count)
  list(LENGTH drawn drawn_count)
  if(clan_count EQUAL 0 OR NOT clan_count EQUAL drawn_count)
    message(FATAL_ERROR "${drawn_count} of the page's ${clan_count} clan sections hold an SVG")
  endif()

  execute_process(
    COMMAND "${CHROMIUM}" ${flags} --user-data-dir=${WORK}/profile --hide-scrollbars
            --window-size=1280,2400 --screenshot=${WORK}/${NAME}.png "file://${page}"
    RESULT_VARIABLE status
    OUTPUT_QUIET ERROR_QUIET
    TIMEOUT 90)
  if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/${NAME}.png")
    message(FATAL_ERROR "chromium took no screenshot of the page (status ${status})")
  endif()
  message("${found}\n${clan_count} clans drawn; screenshot: ${WORK}/${NAME}.png")
  return()
endif()

foreach(case "royal92|${PROJECT_SOURCE_DIR}/examples/royal92.txt|"
             "text_ids|${CMAKE_CURRENT_LIST_DIR}/drawing_ids.csv|table")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 input)
  list(GET case 2 format)
  add_test(
    NAME report_page.browser.${name}
    COMMAND ${CMAKE_COMMAND} -DMATRILINE=$<TARGET_FILE:matriline> -DINPUT=${input} -DNAME=${name}
            -DFORMAT=${format} -DGRAPHVIZ=${MATRILINE_HAVE_GRAPHVIZ}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/report_page/${name} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(report_page.browser.${name} PROPERTIES
                       SKIP_REGULAR_EXPRESSION "report page browser test skipped" TIMEOUT 240)
endforeach()
