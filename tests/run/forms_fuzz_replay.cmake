# Replays the text forms' whole-run fuzz target's seeds through its checks.
add_executable(matriline_forms_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/fuzz_forms.cpp
               ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(matriline_forms_fuzz_replay PRIVATE matriline_core)
add_test(NAME FormsFuzzCorpusReplay
         COMMAND matriline_forms_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus_forms)
