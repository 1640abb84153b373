# Replays the seeds of the .fam and GEDCOM fuzz targets through their checks, built with the
# project's compiler (and its sanitizers, when the build has them).
foreach(form fam gedcom)
  add_executable(matriline_fuzz_${form}_replay ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${form}.cpp
                                               ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(matriline_fuzz_${form}_replay PRIVATE matriline_core)
  add_test(NAME FuzzCorpusReplay.${form}
           COMMAND matriline_fuzz_${form}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus_${form})
endforeach()
