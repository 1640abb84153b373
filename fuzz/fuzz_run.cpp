// Fuzz target: whole runs in memory, detail on and off, checked against the tests' small
// reference of a run.
//
// Any byte string is a pedigree file. The target runs it twice through
// run_in_memory (detail on, detail off) and checks, besides the sanitizers:
// - nothing goes to standard output;
// - the two runs agree on every common file, on standard error and on the exit
//   status, although one starts from tables of one entry that must grow;
// - every file ends its lines with CR LF and holds no bare CR or LF, and every
//   diagnostic is one line that begins with "matriline: ";
// - exit status, files and standard error (but for the reports of mother-link
//   cycles) are byte for byte those of reference::run_reference, which
//   tests/run/equivalence_test.cpp also compares with the program;
// - a cycle on a sequenced maternal line ends the run with exit 1, a report
//   of the cycle and empty files;
// - an input that holds no native record in its first lines and looks like
//   another form is refused with status 1, naming the form, and no file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/run.hpp"
#include "fuzz_checks.hpp"
#include "intake/pedigree_forms.hpp"
#include "platform/tuning.hpp"
#include "support/reference_run.hpp"

namespace {

using namespace fuzz_checks;

using matriline::MemoryRun;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The detail-on run starts from tables of one entry, so that every table
  // grows while the input is read; the detail-off run starts at the lengths
  // the input can need, which none outgrows. Both must give the same reports.
  matriline::RunOptions detail;
  detail.detail = true;
  matriline::Capacities& tiny = detail.capacities;
  for (std::size_t* length :
       {&tiny.ID_table, &tiny.father_table, &tiny.mother_table, &tiny.haplotype_table,
        &tiny.conflict_count, &tiny.informative_node, &tiny.h_list, &tiny.first_pedigre,
        &tiny.second_pedigre, &tiny.misplaced})
    *length = 1;
  const MemoryRun on = matriline::run_in_memory(input, detail);
  const MemoryRun off = matriline::run_in_memory(input);

  expect(on.out.empty() && off.out.empty(), "nothing on standard output");
  expect_equal(off.diagnostics, on.diagnostics, "standard error with detail off and on");
  expect(off.exit_status == on.exit_status, "exit status with detail off and on");
  // An input that gives no native record among its first lines and looks
  // like another form is refused before any report, with the form's name.
  constexpr std::size_t head = matriline::tuning::form_guess_bytes;
  if (const std::optional<matriline::InputForm> other =
          matriline::other_form_of(input.substr(0, head), input.size() <= head)) {
    expect(on.exit_status == 1 && on.files.empty() && off.files.empty(),
           "a file of another form ends the run with status 1 and no file");
    const std::string_view word = *other == matriline::InputForm::gedcom ? "gedcom"
                                  : *other == matriline::InputForm::fam  ? "fam"
                                                                         : "table";
    expect_equal(on.diagnostics,
                 "matriline: \"pedigree\" looks like " +
                     std::string(matriline::form_description(*other)) + ": read it with --format " +
                     std::string(word) + "; no report was written\n",
                 "the refusal of a file of another form");
    return 0;
  }
  expect(on.files.size() == 8 && off.files.size() == 4,
         "eight files with detail on, four with it off");
  for (const auto& [name, bytes] : off.files) {
    expect(on.files.count(name) == 1, name + " with detail off only");
    expect_equal(bytes, on.files.at(name), name + " with detail off and on");
  }
  check_line_ends(on.files);
  check_diagnostics_form(on.diagnostics);

  const matriline::reference::ReferenceRun reference =
      matriline::reference::run_reference(input, true);
  expect(on.exit_status == reference.exit_status,
         "exit status " + std::to_string(on.exit_status) + ", the reference's " +
             std::to_string(reference.exit_status) + "; stderr: " + on.diagnostics);
  expect_equal(matriline::reference::without_cycle_reports(on.diagnostics), reference.diagnostics,
               "standard error but for the reports of cycles");
  if (reference.exit_status == 1) {
    expect(on.diagnostics.find("matriline: mother links form a cycle: ") != std::string::npos,
           "a cycle that stops the run is named");
  }
  for (const auto& [name, bytes] : reference.files) {
    expect(on.files.count(name) == 1, name + " is missing");
    expect_equal(on.files.at(name), bytes, name + " against the reference");
  }
  return 0;
}
