# Replays the fuzz seeds and the bad-input files through the fuzz target's checks, built with the project's compiler.
add_executable(matriline_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/fuzz_run.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/reference_run.cpp)
target_include_directories(matriline_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(matriline_fuzz_replay PRIVATE matriline_core)
add_test(NAME FuzzCorpusReplay
         COMMAND matriline_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus ${PROJECT_SOURCE_DIR}/tests/golden/bad_input/cases)
