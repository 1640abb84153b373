// A pedigree read into fresh tables with every output file attached to a
// string, so that tests can run the steps one by one and read the files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "intake/pedigree_reader.hpp"
#include "intake/run_state.hpp"

namespace matriline::test_support {

// All eight files are attached whatever the detail switch says, so that a
// write to a file that should stay untouched shows.
struct SteppedRun {
  std::unique_ptr<RunState> state = std::make_unique<RunState>();
  std::map<std::string, std::string> files;
  std::string diagnostics;

  SteppedRun(const std::string& pedigree, bool detail) {
    RunState& s = *state;
    s.settings.detail_output = detail ? 1 : 0;
    s.diagnostics = Diagnostics{nullptr, &diagnostics};
    const std::pair<OutputFile*, std::string_view> all[] = {
        {&s.files.main_output, main_output_name},
        {&s.files.informative_list, informative_list_name},
        {&s.files.conflicting_all, conflicting_all_name},
        {&s.files.error_records, error_records_name},
        {&s.files.explicit_matrix, explicit_matrix_name},
        {&s.files.misplaced_branches, misplaced_branches_name},
        {&s.files.table1, table1_name},
        {&s.files.table2, table2_name}};
    for (auto [file, name] : all) file->attach(&files[std::string(name)], std::string(name));
    std::string console_text;
    Console console{nullptr, &console_text};
    EXPECT_TRUE(reserve_tables(s, Capacities{}, console));
    read_pedigree_bytes(s, pedigree, "pedigree");
  }

  const std::string& file(std::string_view name) {
    for (OutputFile* f : state->files.all()) f->flush();
    return files[std::string(name)];
  }
};

}  // namespace matriline::test_support
