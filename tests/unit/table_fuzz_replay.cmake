# Replays the table fuzz target's seeds through its checks, built with the project's compiler.
add_executable(matriline_table_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/fuzz_table.cpp
               ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp ${PROJECT_SOURCE_DIR}/tests/support/plain_table.cpp)
target_include_directories(matriline_table_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(matriline_table_fuzz_replay PRIVATE matriline_core)
add_test(NAME TableFuzzCorpusReplay
         COMMAND matriline_table_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus_table)
