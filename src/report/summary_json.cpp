// The members of the run summary, each figure as the report that prints it
// computes it.
#include "report/summary_json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace matriline {

namespace {

// The ID after the slash in "Table2.txt": the first removed unit; none when
// no unit was removed.
Json first_removed(const Pedigree& p, const Pruning& q) {
  // Null keeps "nothing removed" apart from a real ID of 0, which the text reports cannot do. Any
  // ID present is a string, even a numeric one.
  if (!q.first_removed_set) return nullptr;
  if (p.id_labels.empty()) return std::to_string(q.first_removed_id);
  return p.id_text(q.first_removed_unit);
}

}  // namespace

void add_figures(const SummaryFigures& f, Json& s) {
  const Pedigree& p = f.results.pedigree;
  const Comparison& c = f.results.comparison;
  const UnitTallies& u = f.results.tallies;
  const Pruning& q = f.results.pruning;
  const MisplacedCheck& x = f.results.misplaced;
  Json table2 = Json::object();
  table2["individuals"] = p.record_count;
  table2["sequenced"] = p.h_count;
  table2["pairwise_mismatches"] = c.error_count;
  // Written whether or not the comparison was modelled, while the text reports print this line
  // only when it was.
  table2["unresolved_pairs"] = c.unresolved_count;
  table2["max_conflicts"] = c.max_conflicts;
  table2["max_conflicts_id"] = first_removed(p, q);
  table2["informative"] = u.informative_count;
  table2["participating"] = u.participating_count;
  table2["conflicting_or_misplaced"] = q.removed_count;
  table2["pruned"] = x.pruned_count;
  // The indices stay full doubles here, without the six-decimal rounding of the text table: 1 of 3
  // is 33.333333 there and keeps its further digits here.
  table2["hc_index"] = percentage(q.removed_count, p.h_count);
  table2["ic_index"] = percentage(q.removed_count, u.informative_count);
  table2["misplaced_index"] = percentage(q.removed_count - x.pruned_count, q.removed_count);
  s["table2"] = std::move(table2);

  Json main_output = Json::object();
  main_output["pair_records"] = f.pair_records;
  main_output["common_ancestor_pairs"] = c.common_ancestor_count;
  // The same sum as in the closing lines of the main output; the two must change together or the
  // reports disagree.
  main_output["misplaced_units"] = q.removed_count - x.pruned_count + x.branch_count;
  main_output["branches"] = x.branch_count;
  s["main_output"] = std::move(main_output);

  Json table1 = Json::array();
  // The misplaced units and their open conflict counts are parallel lists: entry i of both
  // describes one unit, and nothing checks that their lengths match. Rows keep the order of the
  // list.
  for (std::size_t i = 0; i < q.misplaced.size(); ++i) {
    const std::int32_t unit = q.misplaced[i];
    Json row = Json::object();
    row["id"] = p.id_text(unit);
    row["haplotype"] = p.haplotype_of(unit);
    row["open_conflicts"] = q.open_at_removal[i];
    table1.push_back(std::move(row));
  }
  s["table1"] = std::move(table1);

  Json verdicts = Json::object();
  // Verdict names become keys, so a repeated name would overwrite the earlier count, not add to
  // it.
  for (const VerdictCount& v : f.verdicts) verdicts[std::string(v.verdict)] = v.units;
  s["verdicts"] = std::move(verdicts);

  // Starting from an explicit object makes a run without diagnostics give {} and not null.
  Json warnings = Json::object();
  for (const Diagnostics::KindCount& k : f.diagnostics) warnings[k.kind] = k.count;
  s["warnings"] = std::move(warnings);
}

void add_steps(const StepLog& log, Json& s) {
  Json steps = Json::array();
  std::int64_t peak = -1;
  // A negative byte count stands for no figure and becomes null. The peak starts at -1 for the
  // same reason: step peaks of -1, 300 and 200 give 300, and no steps at all give null.
  const auto bytes = [](std::int64_t n) { return n < 0 ? Json(nullptr) : Json(n); };
  for (const StepUsage& step : log.steps()) {
    Json row = Json::object();
    row["step"] = std::string(step.name);
    row["seconds"] = step.seconds;
    row["resident_bytes"] = bytes(step.memory.resident);
    row["peak_resident_bytes"] = bytes(step.memory.peak);
    steps.push_back(std::move(row));
    peak = std::max(peak, step.memory.peak);
  }
  s["steps"] = std::move(steps);
  // Read from the log at this call, not summed from the rows, so work done later is not in it.
  s["seconds"] = log.seconds_so_far();
  s["peak_resident_bytes"] = bytes(peak);
}

std::string json_text(const Json& summary) {
  return summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void write_json(const Json& summary, OutputFile& out) {
  out.write(json_text(summary));
}

}  // namespace matriline
