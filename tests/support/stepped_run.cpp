// The steps of an in-memory run, one by one.
#include "support/stepped_run.hpp"

#include <gtest/gtest.h>

#include "intake/pedigree_reader.hpp"
#include "report/detail_lists.hpp"
#include "report/pair_records.hpp"
#include "report/pruning_reports.hpp"
#include "report/run_summary.hpp"

namespace matriline::test_support {

namespace {
// Runs in the constructor's initialiser list, so a refused reservation is recorded as a test
// failure and empty tables let construction go on.
StartTables reserved(const Capacities& capacities) {
  try {
    return reserve_tables(capacities);
  } catch (const RunError& e) {
    ADD_FAILURE() << e.message();
    return {};
  }
}
}  // namespace

SteppedRun::SteppedRun(std::string_view text, bool detail_output, const Capacities& capacities)
    : says{nullptr, &diagnostics}, detail(detail_output), start_(reserved(capacities)) {
  const std::pair<OutputFile FileSet::*, std::string_view> all[] = {
      {&FileSet::main_output, main_output_name},
      {&FileSet::informative_list, informative_list_name},
      {&FileSet::conflicting_all, conflicting_all_name},
      {&FileSet::error_records, error_records_name},
      {&FileSet::explicit_matrix, explicit_matrix_name},
      {&FileSet::misplaced_branches, misplaced_branches_name},
      {&FileSet::table1, table1_name},
      {&FileSet::table2, table2_name}};
  // The files keep pointers into bytes_. That holds because a std::map never moves its elements
  // when others are inserted.
  for (auto [member, name] : all)
    (files_.*member).attach(&bytes_[std::string(name)], quoted(name), LineEnd::crlf);
  // Only the pedigree leaves start_ here; compare() and prune() later move out the remaining
  // tables, once each.
  pedigree = read_pedigree_bytes(text, std::move(start_.pedigree), ReadOptions{}, says, pool);
}

// forest_options is read at the first call only. If the build throws, forest_ stays empty and the
// next call builds again.
const MaternalForest& SteppedRun::forest() {
  if (!forest_) forest_.emplace(build_maternal_forest(pedigree, says, pool, forest_options));
  return *forest_;
}

// Any RunError from the build gives null, not just one for a cycle.
const MaternalForest* SteppedRun::forest_unless_cycle() {
  try {
    return &forest();
  } catch (const RunError&) {
    return nullptr;
  }
}

// The result is kept, so changing `relation` afterwards does not alter it, while check() reads
// `relation` again. Set it before the first step that counts, and leave it.
const ClanCounts& SteppedRun::counts() {
  if (!counts_) counts_.emplace(count_clans(pedigree, forest(), relation, pool));
  return *counts_;
}

const Comparison& SteppedRun::compare() {
  if (comparison_) return *comparison_;
  // Called for its effect: it fills forest_, which the lines below dereference. counts() does the
  // same for counts_.
  forest();
  // As the run does: the rest of the cycle check goes on beside the counts
  // and the pair records, and is finished once they are written.
  forest_->go_on_checking();
  counts();
  // The start tables are moved out here, so the early return above is what keeps a second call
  // from using emptied ones.
  comparison_.emplace(count_conflicts(pedigree, *forest_, *counts_, pool,
                                      std::move(start_.conflict_count),
                                      std::move(start_.informative_node)));
  files_.main_output.write(pair_records_header);
  // Without `detail` the writer gets no error file, so that file's string stays empty.
  PairRecordWriter records(pedigree, *forest_, files_.main_output,
                           detail ? &files_.error_records : nullptr);
  compare_all_pairs(pedigree, *forest_, *counts_, pool, records, says, comparison_options);
  forest_->finish_check(says);
  return *comparison_;
}

// Takes compare() first, which also fills the counts_ used for the conflict matrix.
const UnitTallies& SteppedRun::tally() {
  if (tallies_) return *tallies_;
  const Comparison& c = compare();
  tallies_ = tally_units(pedigree, c, pool);
  if (detail) {
    write_unit_lists(pedigree, c, pool, files_.informative_list, files_.conflicting_all);
    write_conflict_partners(pedigree, *counts_, c, pool, files_.explicit_matrix);
  }
  return *tallies_;
}

const Pruning& SteppedRun::prune() {
  if (pruning_) return *pruning_;
  // The tallies are not passed to the pruning; the call keeps the run's order, writes the earlier
  // reports and fills counts_.
  tally();
  pruning_.emplace(prune_conflicts(pedigree, *counts_, std::move(start_.misplaced)));
  write_table1(pedigree, *pruning_, files_.table1);
  return *pruning_;
}

const MisplacedCheck& SteppedRun::check() {
  if (misplaced_) return *misplaced_;
  prune();
  misplaced_.emplace(check_removed_units(pedigree, *pruning_, relation));
  write_misplaced_branches(pedigree, *misplaced_, files_.misplaced_branches);
  return *misplaced_;
}

// There is no result to keep, so a flag stops the closing lines from being written twice.
void SteppedRun::summarise() {
  if (summarised_) return;
  check();
  // check() has run the whole chain by now, so each of these optionals holds a value.
  write_summary({pedigree, *comparison_, *tallies_, *pruning_, *misplaced_}, files_.main_output,
                files_.table2);
  summarised_ = true;
}

// Flushes first, so that written bytes have reached the strings. A name that was not attached
// gives an empty string and adds an entry that files() then shows.
const std::string& SteppedRun::file(std::string_view name) {
  for (OutputFile* f : files_.all()) f->flush();
  return bytes_[std::string(name)];
}

const std::map<std::string, std::string>& SteppedRun::files() {
  for (OutputFile* f : files_.all()) f->flush();
  return bytes_;
}

}  // namespace matriline::test_support
