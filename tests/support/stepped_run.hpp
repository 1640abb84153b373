// A pedigree read in memory and run step by step, each step's result kept,
// with every output file attached to a string, so that a test can run the
// steps it needs and look at their results and at the files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/clan_counts.hpp"
#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/haplotype_relation.hpp"
#include "analysis/maternal_forest.hpp"
#include "analysis/misplaced_check.hpp"
#include "analysis/pair_comparison.hpp"
#include "analysis/unit_tallies.hpp"
#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"

namespace matriline::test_support {

// All eight files are attached whatever the detail switch says, so that a
// write to a file that should stay untouched shows. Each step runs the
// steps before it that have not run yet, in the run's order, and writes its
// reports as the run does (the detail lists only with `detail`).
class SteppedRun {
 public:
  explicit SteppedRun(std::string_view pedigree, bool detail = false,
                      const Capacities& capacities = {});
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;

  WorkerPool pool;
  Diagnostics says;         // into `diagnostics`
  std::string diagnostics;  // what the steps said so far
  Pedigree pedigree;        // as intake left it
  bool detail = false;
  ForestOptions forest_options;
  ComparisonOptions comparison_options;
  HaplotypeRelation relation;  // exact unless a test sets another before compare()

  // The forest; throws RunError on a cycle on a sequenced line.
  const MaternalForest& forest();
  // The forest, or null for a pedigree whose cycle ends the run: random
  // pedigrees that a test skips.
  const MaternalForest* forest_unless_cycle();
  // The clan counts.
  const ClanCounts& counts();
  // The comparison from the counts, then the header and pair records.
  const Comparison& compare();
  // The tallies, and with `detail` the two unit lists and the conflict matrix.
  const UnitTallies& tally();
  // Pruning and "Table1.txt".
  const Pruning& prune();
  // The misplaced check and "misplaced_branches.txt".
  const MisplacedCheck& check();
  // The closing lines of "main_output.txt" and "Table2.txt".
  void summarise();
  // Every step, as a whole run takes them.
  void run_all() { summarise(); }

  // A file's bytes so far.
  const std::string& file(std::string_view name);
  // Every file's bytes, empty ones included.
  const std::map<std::string, std::string>& files();

 private:
  FileSet files_;
  std::map<std::string, std::string> bytes_;
  StartTables start_;
  std::optional<MaternalForest> forest_;
  std::optional<ClanCounts> counts_;
  std::optional<Comparison> comparison_;
  std::optional<UnitTallies> tallies_;
  std::optional<Pruning> pruning_;
  std::optional<MisplacedCheck> misplaced_;
  bool summarised_ = false;
};

}  // namespace matriline::test_support
