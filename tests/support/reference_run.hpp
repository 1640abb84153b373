// A small, literal re-implementation of a whole run, used by the tests and the fuzz target
// as an oracle.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "analysis/haplotype_models.hpp"

namespace matriline::reference {

struct ReferenceRun {
  int exit_status = 0;
  // Every output file that the run creates, name -> full bytes (CR LF line
  // ends): the four reports, plus the four detail lists with detail output.
  std::map<std::string, std::string> files;
  // Standard error as an in-memory run gives it (the input is named
  // "pedigree"), but for the reports of mother-link cycles, which the
  // reference leaves out: compare it with without_cycle_reports() of the
  // program's.
  std::string diagnostics;
};

// Runs the documented steps of a run directly over the pedigree bytes, with
// plain tables and scans. Storage has no fixed limit. A cycle of mother
// links on a sequenced individual's line stops the run: exit status 1 and
// every file empty.
// Under a `model` other than exact, each pair's haplotypes are compared by
// it, string against string, and only a conflict is an ERROR.
ReferenceRun run_reference(std::string_view pedigree_bytes, bool detail_output,
                           const HaplotypeModel* model = nullptr);

// `diagnostics` without its lines about cycles of mother links.
std::string without_cycle_reports(std::string_view diagnostics);

}  // namespace matriline::reference
