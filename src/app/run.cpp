// The run: start-up checks, the file set, the start tables, the fixed order
// of the steps, and the one place where a failure becomes a message and the
// exit status.
#include "app/run.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/candidate_mothers.hpp"
#include "analysis/clan_counts.hpp"
#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pairs.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/haplotype_relation.hpp"
#include "analysis/lineage_inference.hpp"
#include "analysis/maternal_forest.hpp"
#include "analysis/misplaced_check.hpp"
#include "analysis/pair_comparison.hpp"
#include "analysis/sample_reconciliation.hpp"
#include "analysis/sequencing_plan.hpp"
#include "analysis/unit_tallies.hpp"
#include "analysis/unreadable_values.hpp"
#include "app/run_inputs.hpp"
#include "app/summary_file.hpp"
#include "intake/name_reader.hpp"
#include "intake/pedigree_reader.hpp"
#include "intake/record_finder.hpp"
#include "model/text_encoding.hpp"
#include "platform/interrupts.hpp"
#include "platform/step_usage.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"
#include "report/breaks_table.hpp"
#include "report/conflict_graph.hpp"
#include "report/detail_lists.hpp"
#include "report/lineages_table.hpp"
#include "report/output_file.hpp"
#include "report/pair_records.hpp"
#include "report/plan_table.hpp"
#include "report/pruning_reports.hpp"
#include "report/report_page.hpp"
#include "report/run_summary.hpp"
#include "report/table_names.hpp"
#include "report/verdicts_table.hpp"

namespace matriline {

int exit_status(FailureKind kind) {
  // An interrupted run, when one can be, ends with 128 plus the signal.
  switch (kind) {
    case FailureKind::usage:
      return exit_usage;
    case FailureKind::input:
    case FailureKind::output:
    case FailureKind::resources:
      return exit_failure;
  }
  return exit_failure;
}

namespace {

// The native form's field separator, fixed.
constexpr char native_separator = ',';

// The files of a run, in creation order, with whether each one is created.
struct PlannedFile {
  OutputFile FileSet::*member;
  std::string_view name;
  bool detail_only;
};
constexpr PlannedFile planned_files[] = {
    {&FileSet::main_output, main_output_name, false},
    {&FileSet::informative_list, informative_list_name, true},
    {&FileSet::conflicting_all, conflicting_all_name, true},
    {&FileSet::error_records, error_records_name, true},
    {&FileSet::explicit_matrix, explicit_matrix_name, true},
    {&FileSet::misplaced_branches, misplaced_branches_name, false},
    {&FileSet::table1, table1_name, false},
    {&FileSet::table2, table2_name, false},
};

// The conflict matrix by partner lists every conflicting pair, which a run
// that lists no pair does not find.
bool is_created(const PlannedFile& planned, const RunOptions& options) {
  if (planned.detail_only && !options.detail) return false;
  return planned.member != &FileSet::explicit_matrix || options.pairs != PairListing::none;
}

std::string output_path(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// How diagnostics name the drawing: its path in quotes, as given.
std::string drawing_shown(const std::string& path) {
  return "\"" + path + "\"";
}

// How far a run has got, which decides what a failure left unwritten.
enum class Stage : std::uint8_t {
  reading,        // the input, and what is read whole before the reports
  checking,       // the paths of the reports, the tables and the drawing
  drawing_check,  // whether the drawing can be created
  reports,        // the reports are created: from here on they are touched
};

// What a failure says after its message: what it left unwritten.
std::string_view unwritten(FailureKind kind, Stage stage) {
  switch (stage) {
    case Stage::reading:
    case Stage::checking:
      return "; no report was written";
    case Stage::drawing_check:
      // The check says what the drawing's own creation would.
      return {};
    case Stage::reports:
      if (kind == FailureKind::input) return "; the run stops";
      if (kind == FailureKind::resources) return "; the run stops and its reports are incomplete";
      return {};
  }
  return {};
}

// The key under which a failure's message is counted.
std::string_view failure_key(FailureKind kind) {
  switch (kind) {
    case FailureKind::usage:
      return "usage";
    case FailureKind::input:
      return "input_failure";
    case FailureKind::output:
      return "output_failure";
    case FailureKind::resources:
      return "resources_failure";
  }
  return "failure";
}

// Says a failure once, where its kind of message goes.
void tell(const RunError& e, std::string_view suffix, Console& console, Diagnostics& d) {
  switch (e.channel()) {
    case RunError::Channel::standard_output:
      console.print(e.message());
      return;
    case RunError::Channel::diagnostics:
      d.say(failure_key(e.kind()), e.message() + std::string(suffix));
      return;
    case RunError::Channel::said:
      return;
  }
}

// Where the pedigree comes from: an open file, or bytes in memory (a text
// form is read whole before the run), with the samples of a haplotype table.
struct Input {
  int fd = -1;
  std::string_view bytes;
  std::string name;
  const FormOptions* form = nullptr;
  SampleTable* samples = nullptr;
  std::string samples_name;
  const HaplotypeModel* model = nullptr;
  // Where the native form's names that are recoded for the TSV tables and
  // the drawing are said, once.
  Diagnostics* diagnostics = nullptr;
  bool* names_told = nullptr;
};

// The results of a run, step by step, and the pool its steps share. They
// are kept together, so that a process that ends right after the run can
// leave them all to the system.
struct Stages {
  WorkerPool pool;
  Pedigree pedigree;
  std::vector<SetAside> set_aside;  // individuals whose own samples disagree
  HaplotypeRelation relation;
  std::optional<MaternalForest> forest;
  std::optional<ClanCounts> counts;
  std::optional<Comparison> comparison;
  std::optional<PairRecordWriter> records;  // with the full listing: its writer and rooms
  UnitTallies tallies;
  std::optional<Pruning> pruning;
  std::optional<MisplacedCheck> misplaced;
  std::optional<BreakDiagnosis> diagnosis;  // with --breaks, --verdicts, --summary or --html
  StepLog steps;                            // with --summary: the time and memory of each step
  std::vector<std::int32_t> drawn_units;    // the units of --graph-clans ID,...
  KeptNames names;  // the native form's, when a table, the drawing or the page names units
};

// The TSV tables asked for, open from before the reports on; none is open
// when it was not asked for.
struct TableFiles {
  OutputFile breaks;
  OutputFile verdicts;
  // The answers: --lineages and --plan.
  OutputFile lineages;
  OutputFile plan;

  std::vector<OutputFile*> all() { return {&breaks, &verdicts, &lineages, &plan}; }
};

bool tables_asked(const RunOptions& options) {
  return !options.breaks.empty() || !options.verdicts.empty() || !options.lineages.empty() ||
         !options.plan.empty();
}

// The diagnosis gives the verdicts, which the summary counts and the report
// page shows.
bool diagnosis_asked(const RunOptions& options) {
  return tables_asked(options) || !options.summary.empty() || !options.html.empty();
}

// The units of --graph-clans ID,..., found once the pedigree is read; an ID
// that names nobody ends the run.
std::vector<std::int32_t> drawn_units(const Pedigree& p, const RunOptions& options,
                                      const std::string& input_name) {
  std::vector<std::string> unknown;
  std::vector<std::int32_t> units = units_with_ids(p, options.graph_clan_ids, unknown);
  if (unknown.empty()) return units;
  std::string message =
      "--graph-clans: no individual of " + quoted(input_name) + " has the ID " + quoted(unknown[0]);
  if (unknown.size() > 1)
    message += ", nor " + std::to_string(unknown.size() - 1) + " more of the IDs named";
  throw RunError(FailureKind::input, message);
}

// The names of the wanted units: the text forms keep them with the records,
// the native form's reader keeps them too, or else they are read again.
std::unordered_map<std::int32_t, std::string> names_of(const Pedigree& p, const Input& input,
                                                       const KeptNames& kept,
                                                       std::vector<bool> wanted) {
  if (input.form == nullptr || input.form->form == InputForm::native) {
    std::unordered_map<std::int32_t, std::string> names;
    if (kept.kept)
      names = names_of(kept, wanted);
    else
      names = input.fd >= 0 ? read_names(input.fd, p, std::move(wanted), native_separator)
                            : read_names(input.bytes, p, std::move(wanted), native_separator);
    if (input.form != nullptr && input.diagnostics != nullptr)
      names_in_utf8(names, input.form->encoding, input.name, *input.diagnostics, *input.names_told);
    return names;
  }
  std::unordered_map<std::int32_t, std::string> names;
  if (p.unit_names.empty()) return names;
  for (std::size_t u = 0; u < wanted.size(); ++u)
    if (wanted[u] && !p.unit_names[u].empty())
      names.emplace(static_cast<std::int32_t>(u), std::string(p.unit_names[u]));
  return names;
}

// The sequenced units and those set aside, by unit: the units of the
// verdicts.
std::vector<bool> sequenced_units(const Pedigree& p, const std::vector<SetAside>& aside) {
  std::vector<bool> wanted(static_cast<std::size_t>(p.unit_count), false);
  for (std::int32_t u : p.h_list) wanted[static_cast<std::size_t>(u)] = true;
  for (const SetAside& a : aside) wanted[static_cast<std::size_t>(a.unit)] = true;
  return wanted;
}

// The names of the sequenced units and of those set aside, for the
// verdicts.
std::unordered_map<std::int32_t, std::string> sequenced_names(const Pedigree& p,
                                                              const std::vector<SetAside>& aside,
                                                              const Input& input,
                                                              const KeptNames& kept) {
  return names_of(p, input, kept, sequenced_units(p, aside));
}

// The names that the TSV tables view where they stand: the text forms keep
// every name with the records, the native form's reader keeps them by unit
// when it read the input from its start.
TableNames names_in_place(const Pedigree& p, const Input& input, const KeptNames& kept) {
  if (input.form != nullptr && input.form->form != InputForm::native)
    return TableNames([&p](std::int32_t u) {
      const auto at = static_cast<std::size_t>(u);
      return at < p.unit_names.size() ? p.unit_names[at] : std::string_view();
    });
  if (kept.kept) return TableNames([&kept](std::int32_t u) { return kept[u]; });
  return TableNames();
}

// Readies `names` for a table of the `wanted` units (by unit), as names_of()
// would name them: the native names in place that are to be recoded are
// copied and recoded, each once; names that the reader did not keep are
// read again.
void name_units(TableNames& names, const Pedigree& p, const Input& input, const KeptNames& kept,
                std::vector<bool> wanted, WorkerPool& pool) {
  if (input.form != nullptr && input.form->form != InputForm::native) return;
  if (!kept.kept) {
    names.set_copies(names_of(p, input, kept, std::move(wanted)));
    return;
  }
  if (input.form == nullptr || input.diagnostics == nullptr) return;
  const TextEncoding encoding = input.form->encoding;
  if (encoding == TextEncoding::utf8) return;
  const std::vector<std::int32_t> to_recode = units_where(
      wanted.size(),
      [&](std::int32_t u) {
        return wanted[static_cast<std::size_t>(u)] && kept.has(u) && !names.has_copy(u) &&
               needs_conversion(kept[u], encoding);
      },
      pool);
  if (to_recode.empty()) return;
  TableNames::Copies copies;
  copies.reserve(to_recode.size());
  for (const std::int32_t u : to_recode) copies.emplace(u, std::string(kept[u]));
  names_in_utf8(copies, encoding, input.name, *input.diagnostics, *input.names_told);
  names.add_copies(std::move(copies));
}

// The facts that the candidate mothers take, from those the records gave.
// Under the paternal line the candidates are fathers, so the sex that
// rules one out is female: it takes the code of the sex not to be.
UnitFacts candidate_facts(const Pedigree& p, Line line) {
  static_assert(no_birth_year == unknown_year);
  const RecordedFacts& given = p.facts;
  UnitFacts facts;
  const char ruled_out = line == Line::paternal ? 'F' : 'M';
  facts.sex.reserve(given.sex.size());
  for (const char sex : given.sex) facts.sex.push_back(sex == 0 ? 0 : sex == ruled_out ? 1 : 2);
  facts.birth_year = given.birth_year;
  facts.herd = given.herd;
  facts.family = given.family;
  return facts;
}

// The diagnosis and the verdicts, after every report.
void write_tables(Stages& st, const Input& input, const RunOptions& options, TableFiles& tables) {
  const Pedigree& p = st.pedigree;
  // The answers: the lineages and the candidate mothers of --breaks need
  // the line haplotypes of the diagnosis.
  std::optional<LineStates> states;
  if (!options.lineages.empty() || tables.breaks.is_open()) states.emplace();
  st.diagnosis.emplace(
      diagnose_breaks(p, *st.forest, st.relation, states ? &*states : nullptr, &st.pool));
  st.steps.end_step("diagnosis");
  // The plan needs the diagnosis only: on a thread of its own, beside the
  // other tables (not in shares on the pool: beside the lineages that only
  // took threads from them, slower on two cores).
  std::vector<PlanPick> picks;
  const std::function<void(unsigned)> plan = [&](unsigned) {
    picks = plan_sequencing(p, *st.forest, *st.diagnosis, options.plan_size);
  };
  WorkerPool::Lease planning;
  if (tables.plan.is_open()) {
    planning = st.pool.lend(1, plan);
    if (planning.size() == 0) plan(0);
  }
  std::optional<Lineages> lineages;
  if (states) lineages.emplace(infer_lineages(p, *st.forest, std::move(*states), &st.pool));
  if (tables.breaks.is_open()) {
    // A fact that the input does not give passes every rule that needs it.
    const std::vector<CandidateList> candidates = find_candidate_mothers(
        p, *st.forest, *st.diagnosis, *lineages, st.relation, candidate_facts(p, options.form.line),
        {options.parent_age}, &st.pool);
    write_breaks_table(p, *st.diagnosis, options.mutation_rate, st.pool, tables.breaks,
                       &candidates);
  }
  // Each table takes a view of every name the input keeps; before a table,
  // the names of its units that are to be recoded are copied and recoded.
  TableNames names = names_in_place(p, input, st.names);
  if (tables.verdicts.is_open()) {
    name_units(names, p, input, st.names, sequenced_units(p, st.set_aside), st.pool);
    write_verdicts_table({p, *st.comparison, *st.pruning, *st.diagnosis, names, &st.set_aside},
                         st.pool, tables.verdicts);
  }
  // The answers: the lineage of every individual, and whom to sequence next.
  if (tables.lineages.is_open()) {
    std::vector<bool> everyone(static_cast<std::size_t>(p.unit_count), true);
    everyone[0] = false;
    name_units(names, p, input, st.names, std::move(everyone), st.pool);
    write_lineages_table(p, *lineages, names, st.pool, tables.lineages);
  }
  if (tables.plan.is_open()) {
    planning.wait();
    // The names of everyone, for the lineages, serve the plan too.
    if (!tables.lineages.is_open()) {
      std::vector<bool> picked(static_cast<std::size_t>(p.unit_count), false);
      for (const PlanPick& pick : picks) picked[static_cast<std::size_t>(pick.unit)] = true;
      name_units(names, p, input, st.names, std::move(picked), st.pool);
    }
    write_plan_table(p, picks, names, tables.plan);
  }
  if (tables_asked(options)) st.steps.end_step("tables");
}

// The free space of the directory of the reports, as the run found it
// before the reports were created, and how diagnostics name that directory.
struct ReportsRoom {
  std::optional<std::uint64_t> free;
  std::string where;
};

// Before the full listing is written: refused when its estimate does not fit
// in the free space, warned of when it is large.
void check_listing_room(const Pedigree& p, const MaternalForest& forest, const ClanCounts& counts,
                        const RunOptions& options, const ReportsRoom& room, Diagnostics& d) {
  // A quick bound that stays below both limits says nothing: the forest's
  // units are then not read (about 2 ms for a million individuals).
  const std::uint64_t limit =
      std::min(room.free.value_or(tuning::large_listing_bytes), tuning::large_listing_bytes);
  if (estimate_listing(p, forest, counts, options.detail, true).total() <= limit) return;
  const ListingRoom verdict =
      judge_listing_room(estimate_listing(p, forest, counts, options.detail), room.free,
                         tuning::large_listing_bytes, room.where);
  if (verdict.refused) throw RunError(FailureKind::output, verdict.message);
  if (!verdict.message.empty()) d.say("large_listing", verdict.message);
}

// Under a model, the values it cannot read are taken as not sequenced, with
// one warning that names their records (in a text form, their individuals).
void set_aside_unreadable(Stages& st, const Input& input, Diagnostics& d) {
  const std::vector<std::int32_t> units = unreadable_units(st.pedigree, *input.model);
  if (units.empty()) return;
  const Pedigree& p = st.pedigree;
  UnitRecordNumbers records;
  const bool native = input.form == nullptr || input.form->form == InputForm::native;
  if (native) {
    const std::vector<std::int32_t> named(
        units.begin(), units.begin() + std::min<std::ptrdiff_t>(units.size(), 5));
    const bool first = input.samples != nullptr;
    records = input.fd >= 0 ? find_records(input.fd, p, named, native_separator, first)
                            : find_records(input.bytes, p, named, native_separator, first);
  }
  d.say("unreadable_haplotypes", unreadable_warning(p, *input.model, units, [&](std::int32_t unit) {
          const auto found = records.find(unit);
          return found != records.end() ? "record " + std::to_string(found->second)
                                        : "individual " + p.id_text(unit);
        }));
  st.pedigree = without_haplotypes(std::move(st.pedigree), units);
}

// The steps in their fixed order. A step that cannot go on throws; a write
// that fails throws where it fails.
void run_steps(Stages& st, StartTables& tables, FileSet& files, const Input& input,
               const RunOptions& options, const ReportsRoom& room, Diagnostics& d) {
  ReadOptions read{input.name, native_separator};
  read.samples = input.samples;
  if (input.form != nullptr && input.form->form == InputForm::native)
    read.missing_parents = native_parent_ids(input.form->missing.more_parents);
  read.line = options.form.line;
  if (!options.verdicts.empty() || !options.graph.empty() || !options.html.empty() ||
      !options.lineages.empty() || !options.plan.empty())
    read.names = &st.names;
  if (input.form != nullptr && input.form->form != InputForm::native)
    st.pedigree = read_text_form(input.bytes, std::move(tables.pedigree), input.name, *input.form,
                                 input.samples, d, &st.pool);
  else
    st.pedigree =
        input.fd >= 0
            ? read_pedigree(input.fd, std::move(tables.pedigree), read, d, st.pool)
            : read_pedigree_bytes(input.bytes, std::move(tables.pedigree), read, d, st.pool);
  if (input.samples != nullptr) input.samples->report_unused(d, input.samples_name);
  // The samples that the model cannot read are no samples; each
  // individual's samples then become one haplotype before any comparison.
  if (st.pedigree.samples.kept) {
    const std::vector<UnreadableSample> dropped =
        drop_unreadable_samples(st.pedigree.samples, *input.model);
    if (!dropped.empty())
      d.say("unreadable_haplotypes",
            unreadable_warning(*input.model, st.pedigree.samples.file, dropped));
  }
  SettledPedigree settled = reconcile_samples(std::move(st.pedigree), *input.model, d);
  st.pedigree = std::move(settled.pedigree);
  st.set_aside = std::move(settled.set_aside);
  set_aside_unreadable(st, input, d);
  if (input.samples != nullptr || (input.form != nullptr && input.form->form != InputForm::native))
    warn_if_none_sequenced(st.pedigree, input.name, input.samples, d);
  st.steps.end_step("intake");
  const Pedigree& p = st.pedigree;
  if (!options.graph_clan_ids.empty()) st.drawn_units = drawn_units(p, options, input.name);
  st.relation = HaplotypeRelation(p, *input.model);
  st.steps.end_step("relation");
  // A cycle on a sequenced line ends the run before any byte is written.
  const bool visit_pairs = options.pairs == PairListing::all;
  // The forest's preorder serves the pair listings, the drawing and the
  // diagnosis.
  const bool preorder =
      options.pairs != PairListing::none || !options.graph.empty() || diagnosis_asked(options);
  st.forest.emplace(
      build_maternal_forest(p, d, st.pool, {options.cycle_check_threads, visit_pairs, preorder}));
  st.steps.end_step("forest");
  MaternalForest& forest = *st.forest;
  // Every verdict comes from the counts per clan and haplotype group; the
  // pair records only list the pairs.
  st.counts.emplace(count_clans(p, forest, st.relation, st.pool));
  st.comparison.emplace(count_conflicts(p, forest, *st.counts, st.pool,
                                        std::move(tables.conflict_count),
                                        std::move(tables.informative_node)));
  st.steps.end_step("counts");
  // The rest of the cycle check goes on beside the pair records, not beside
  // the counts, whose lookups at random it would slow, and is finished once
  // the records are written.
  forest.go_on_checking();
  if (visit_pairs) check_listing_room(p, forest, *st.counts, options, room, d);
  files.main_output.write(pair_records_header);
  OutputFile* error_records = options.detail ? &files.error_records : nullptr;
  if (visit_pairs) {
    PairRecordWriter& records = st.records.emplace(p, forest, files.main_output, error_records);
    compare_all_pairs(p, forest, *st.counts, st.pool, records, d, {options.comparison_threads});
  } else if (options.pairs == PairListing::conflicts) {
    write_conflict_records(p, ConflictPairs(p, forest, *st.counts), st.pool, files.main_output,
                           error_records, d);
  }
  forest.finish_check(d);
  st.steps.end_step("pair_records");
  // The forest is kept for the drawing and the diagnosis, when there are.
  if (options.graph.empty() && !diagnosis_asked(options)) st.forest.reset();
  const Comparison& c = *st.comparison;
  st.tallies = tally_units(p, c, st.pool);
  if (options.detail) {
    write_unit_lists(p, c, st.pool, files.informative_list, files.conflicting_all);
    if (options.pairs == PairListing::none)
      d.say("explicit_matrix_not_written",
            std::string(explicit_matrix_name) +
                " is not written: it lists every conflicting pair, which --pairs none does not "
                "look for; --pairs conflicts or all writes it");
    else
      write_conflict_partners(p, *st.counts, c, st.pool, files.explicit_matrix);
  }
  st.steps.end_step("tallies");
  st.pruning.emplace(prune_conflicts(p, *st.counts, st.pool, std::move(tables.misplaced),
                                     {!options.verdicts.empty() || !options.html.empty()}));
  write_table1(p, *st.pruning, files.table1, &st.pool);
  st.steps.end_step("pruning");
  st.misplaced.emplace(check_removed_units(p, *st.pruning, st.relation, st.pool));
  write_misplaced_branches(p, *st.misplaced, files.misplaced_branches, &st.pool);
  st.steps.end_step("misplaced_check");
  write_summary({p, c, st.tallies, *st.pruning, *st.misplaced}, files.main_output, files.table2);
  st.steps.end_step("table2");
}

// A file of the run, written under a temporary name beside its place and
// put there when the run ends (see Environment::create_staged).
struct StagedFile {
  const OutputFile* file;
  StagedPath path;
  std::string shown;
  bool complete = false;  // closed with all its bytes
  bool settled = false;   // put in place, or removed
};

// What becomes of the files of a run when it ends: all are put in place (a
// run that ends normally, or by a failure that leaves its reports as they
// are, and the other files only when they are whole), only those written whole (a failure to write:
// the files that it left unfinished keep their earlier bytes), or none (an interrupted run).
enum class Ending : std::uint8_t { keep_all, keep_complete, keep_none };

// Every file a run writes, open or not yet, with where each is staged.
struct RunFiles {
  FileSet reports;
  TableFiles tables;
  OutputFile drawing;
  OutputFile summary;
  OutputFile page;
  std::vector<StagedFile> staged;
  Environment* env = nullptr;

  RunFiles() = default;
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  // A file left neither in place nor removed (an exception no failure
  // handling expects) is removed.
  ~RunFiles() {
    abandon();
    settle(Ending::keep_none);
  }

  void create(Environment& environment, OutputFile& file, const std::string& path,
              std::string shown, LineEnd line_end) {
    env = &environment;
    StagedPath at = environment.create_staged(file, path, shown, line_end);
    staged.push_back({&file, std::move(at), std::move(shown)});
  }
  // Closes a file that has all its bytes.
  void close(OutputFile& file) {
    file.close();
    for (StagedFile& f : staged)
      if (f.file == &file) f.complete = true;
  }
  bool is_report(const OutputFile* file) {
    for (OutputFile* r : reports.all())
      if (r == file) return true;
    return false;
  }
  // Puts the files in place or removes them, as `ending` says. With
  // `strict` (a run that ended normally), a file that cannot be put in place
  // throws; otherwise it is removed and nothing is said (the run has said
  // why it ended).
  void settle(Ending ending, bool strict = false) {
    for (StagedFile& f : staged) {
      if (f.settled) continue;
      // An early end leaves the reports as far as they got; a table, the
      // drawing, the page or the summary it did not finish would only hide
      // the earlier one, and is removed.
      const bool keep = ending == Ending::keep_all ? f.complete || is_report(f.file)
                                                   : ending == Ending::keep_complete && f.complete;
      if (keep && strict) {
        env->replace(f.path, f.shown);
        f.settled = true;
        continue;
      }
      f.settled = true;
      if (keep) {
        try {
          env->replace(f.path, f.shown);
          continue;
        } catch (const RunError&) {
          // Removed below.
        }
      }
      if (!f.path.temp.empty()) env->remove(f.path.temp);
    }
  }

  // Closes every file after an early end, saying nothing more.
  void abandon() noexcept {
    summary.close_quietly();
    drawing.close_quietly();
    page.close_quietly();
    for (OutputFile* f : reports.all()) f->close_quietly();
    for (OutputFile* f : tables.all()) f->close_quietly();
  }
};

// A pedigree file that bears a report's name would be emptied by the
// creation of the reports: refused before any file is touched.
void refuse_input_among_reports(const RunOptions& options, Environment& env,
                                const FileIdentity& input) {
  for (const PlannedFile& planned : planned_files) {
    if (!is_created(planned, options)) continue;
    const std::string target = output_path(options.output_dir, planned.name);
    if (env.identify(target) == input)
      throw RunError(FailureKind::output,
                     "cannot write " + quoted(target) + ": it is the pedigree file being read");
  }
}

// The files a run writes besides its reports, in the order their paths are
// checked: each must be neither the pedigree file, nor a report, nor one
// before it in this order.
struct OtherOutput {
  const std::string* path;
  std::string_view writer;  // as a reason names it: "--graph writes it too"
};

// Refuses, before any file is touched, a path of the drawing, a table, the
// page or the summary that is the pedigree file, a report of this run (by
// any spelling of its path), or the path of another of them.
void refuse_taken_paths(const RunOptions& options, Environment& env, const FileIdentity& input) {
  const OtherOutput outputs[] = {
      {&options.graph, "--graph"},       {&options.breaks, "--breaks"},
      {&options.verdicts, "--verdicts"}, {&options.lineages, "--lineages"},
      {&options.plan, "--plan"},         {&options.html, "--html"},
      {&options.summary, "--summary"}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const std::string& path = *outputs[i].path;
    if (path.empty()) continue;
    const auto refuse = [&](std::string_view reason) {
      const std::string shown = &path == &options.graph ? drawing_shown(path) : quoted(path);
      throw RunError(FailureKind::output, "cannot write " + shown + ": " + std::string(reason));
    };
    if (env.identify(path) == input) refuse("it is the pedigree file being read");
    for (const PlannedFile& planned : planned_files)
      if (is_created(planned, options) &&
          env.same_file(path, output_path(options.output_dir, planned.name)))
        refuse("it is one of the reports of this run");
    for (std::size_t j = 0; j < i; ++j)
      if (!outputs[j].path->empty() && env.same_file(path, *outputs[j].path))
        refuse(std::string(outputs[j].writer) + " writes it too");
  }
}

// Creates the TSV tables asked for, before any report is touched: a table
// that cannot be created stops the run with nothing written.
void create_tables(const RunOptions& options, Environment& env, RunFiles& files) {
  TableFiles& tables = files.tables;
  const std::pair<OutputFile*, const std::string*> asked[] = {{&tables.breaks, &options.breaks},
                                                              {&tables.verdicts, &options.verdicts},
                                                              {&tables.lineages, &options.lineages},
                                                              {&tables.plan, &options.plan}};
  for (const auto& [file, path] : asked)
    if (!path->empty()) files.create(env, *file, *path, quoted(*path), LineEnd::lf);
}

// Creates the reports in their fixed order; the first that cannot be
// created stops the run, the ones before it created (emptied).
void create_reports(const RunOptions& options, Environment& env, RunFiles& files) {
  for (const PlannedFile& planned : planned_files) {
    if (!is_created(planned, options)) continue;
    const std::string target = output_path(options.output_dir, planned.name);
    files.create(env, files.reports.*planned.member, target, quoted(target), LineEnd::crlf);
  }
}

// How diagnostics name the drawing and the page asked for.
std::string drawings_shown(const RunOptions& options) {
  std::string shown = options.graph.empty() ? std::string() : drawing_shown(options.graph);
  if (!options.html.empty()) shown += (shown.empty() ? "" : " and ") + quoted(options.html);
  return shown;
}

// The clans drawn by --graph and --html, planned once for both, with their
// names and the links of the diagnosis' brackets.
ConflictGraph plan_drawing(const Stages& st, const Input& input, const RunOptions& options,
                           Diagnostics& d) {
  ClanChoice choice;
  if (options.graph_clans) choice.most = *options.graph_clans;
  choice.units = st.drawn_units;
  ConflictGraph graph = plan_conflict_graph(
      {st.pedigree, *st.forest, *st.comparison, *st.pruning, *st.misplaced, st.relation}, choice);
  graph.line = options.form.line;
  if (!options.graph_clans && options.graph_clan_ids.empty() && graph.left_out_clans > 0)
    d.say("clans_left_out",
          drawings_shown(options) + ": " + std::to_string(graph.left_out_clans) + " of the " +
              std::to_string(graph.conflicting_clans) +
              " maternal clans with conflicts are left out, and the " +
              std::to_string(graph.clans.size()) +
              " with the most conflicts are drawn; --graph-clans " +
              std::to_string(graph.conflicting_clans) +
              " draws them all, --graph-clans ID,... the clans of the individuals named");
  for (const std::int32_t unit : graph.unsequenced_clans)
    d.say("clan_not_drawn", "--graph-clans: the maternal clan of " + st.pedigree.id_text(unit) +
                                " holds no sequenced individual, so it is not drawn");
  if (!options.breaks.empty() && st.diagnosis)
    for (const BreakEvent& e : st.diagnosis->events) {
      if (e.kind != BreakKind::link) continue;
      std::int32_t daughter = e.below;
      for (std::int64_t i = 0; i < e.transmissions; ++i) {
        graph.break_daughters.insert(daughter);
        daughter = st.pedigree.mother_table[daughter];
      }
    }
  if (!graph.clans.empty())
    graph.names = names_of(st.pedigree, input, st.names, named_units(graph, st.pedigree));
  return graph;
}

// The conflict drawing of a finished run, to options.graph.
void draw(const Stages& st, const Input& input, const ConflictGraph& graph,
          const RunOptions& options, Environment& env, RunFiles& files) {
  const std::string& path = options.graph;
  files.create(env, files.drawing, path, drawing_shown(path), LineEnd::crlf);
  write_conflict_graph(graph, st.pedigree, input.name, files.drawing);
  files.close(files.drawing);
}

// The pair records that "main_output.txt" lists.
std::int64_t listed_pairs(const RunOptions& options, const Pedigree& p, const Comparison& c) {
  switch (options.pairs) {
    case PairListing::all:
      return p.positions() * (p.positions() - 1) / 2;
    case PairListing::conflicts:
      return c.error_count + c.unresolved_count;
    case PairListing::none:
      return 0;
  }
  return 0;
}

// The summary of a finished run, written last, after every other file is
// closed.
void write_run_summary(Stages& st, const RunOptions& options, Environment& env, Diagnostics& d,
                       const std::string& path, const OpenInput& opened, RunFiles& files) {
  const Pedigree& p = st.pedigree;
  const RunResults results{p, *st.comparison, st.tallies, *st.pruning, *st.misplaced};
  const std::vector<VerdictCount> verdicts =
      count_verdicts(p, *st.comparison, *st.pruning, *st.diagnosis, &st.set_aside);
  const SummaryFigures figures{results, verdicts, d.counts_by_kind(),
                               listed_pairs(options, p, *st.comparison)};
  files.create(env, files.summary, options.summary, quoted(options.summary), LineEnd::lf);
  write_summary_file({options, path, opened.size, figures, st.steps}, files.summary);
  files.close(files.summary);
}

// The report page of a finished run, to options.html: the texts of Table2.txt
// and of the two tables, made again in memory, and the drawn clans.
void write_page(const Stages& st, const Input& input, const ConflictGraph& graph,
                const RunOptions& options, Environment& env, RunFiles& files) {
  const Pedigree& p = st.pedigree;
  std::string closing, table2, verdicts, breaks;
  {
    OutputFile main_part, table2_file, verdicts_file, breaks_file;
    main_part.attach(&closing, "", LineEnd::lf);
    table2_file.attach(&table2, "", LineEnd::lf);
    write_summary({p, *st.comparison, st.tallies, *st.pruning, *st.misplaced}, main_part,
                  table2_file);
    verdicts_file.attach(&verdicts, "", LineEnd::lf);
    const TableNames names(sequenced_names(p, st.set_aside, input, st.names));
    write_verdicts_table({p, *st.comparison, *st.pruning, *st.diagnosis, names, &st.set_aside},
                         verdicts_file);
    breaks_file.attach(&breaks, "", LineEnd::lf);
    write_breaks_table(p, *st.diagnosis, options.mutation_rate, breaks_file);
    for (OutputFile* f : {&main_part, &table2_file, &verdicts_file, &breaks_file}) f->close();
  }
  files.create(env, files.page, options.html, quoted(options.html), LineEnd::lf);
  write_report_page({p, input.name, version, table2, verdicts, breaks, graph}, files.page);
  files.close(files.page);
}

// The drawing and the page, after every report and table.
void draw_all(const Stages& st, const Input& input, const RunOptions& options, Environment& env,
              Diagnostics& d, RunFiles& files) {
  const ConflictGraph graph = plan_drawing(st, input, options, d);
  if (!options.graph.empty()) draw(st, input, graph, options, env, files);
  if (!options.html.empty()) write_page(st, input, graph, options, env, files);
}

// The most units an input can name, from its size: each names its own in an
// ID of a byte at least; with nobody, and one to spare.
std::size_t most_units(const OpenInput& input) {
  if (!input.size || *input.size >= any_units - 2) return any_units;
  return static_cast<std::size_t>(*input.size) + 2;
}

// What a run holds while it goes: how far it has got, its input and its
// files, at hand where a failure is caught, to tell what it left unwritten
// and to close every file.
struct RunState {
  Stage stage = Stage::reading;
  OpenInput input;
  RunFiles files;
};

// The run from the opening of its input to the closing of its files; any
// failure throws.
void run_all(const RunOptions& options, Environment& env, Diagnostics& d, const std::string& path,
             RunState& state, Stages& stages) {
  Stage& stage = state.stage;
  RunFiles& files = state.files;
  const OpenInput& opened = state.input = env.open_input(path);
  PreparedInput prepared = prepare_input(options, env, opened, path, d, stages.pool);
  stage = Stage::checking;
  refuse_input_among_reports(options, env, opened.identity);
  // The drawing, the page and the summary are written after every report,
  // so a path one cannot be written to is refused before any report is
  // touched, with the reason its creation would give; so is a path that is
  // already the input's, a report's, or another output's.
  for (const std::string* later : {&options.graph, &options.html, &options.summary}) {
    if (later->empty()) continue;
    // The drawing's and the page's checks say what their creation would.
    if (later != &options.summary) stage = Stage::drawing_check;
    env.check_creatable(*later, later == &options.graph ? drawing_shown(*later) : quoted(*later));
    stage = Stage::checking;
  }
  refuse_taken_paths(options, env, opened.identity);
  create_tables(options, env, files);
  const ReportsRoom room{env.free_space(options.output_dir),
                         options.output_dir.empty() ? std::string("the current directory")
                                                    : quoted(options.output_dir)};
  stage = Stage::reports;
  create_reports(options, env, files);
  StartTables tables = reserve_tables(options.capacities, most_units(opened));
  const HaplotypeModel model(prepared.model);
  bool names_told = false;
  const bool text_form = options.form.form != InputForm::native;
  const Input input{opened.fd,
                    text_form ? std::string_view(prepared.pedigree_bytes) : opened.bytes,
                    path,
                    &options.form,
                    prepared.samples ? &*prepared.samples : nullptr,
                    options.haplotypes,
                    &model,
                    &d,
                    &names_told};
  stages.steps.end_step("start");
  run_steps(stages, tables, files.reports, input, options, room, d);
  // The reports are whole: a table, the drawing, the page or the summary
  // that cannot be written after them leaves them in place. Each table is
  // written through before the drawing, so that one that cannot be written
  // ends the run before it.
  for (OutputFile* f : files.reports.all())
    if (f->is_open()) files.close(*f);
  if (diagnosis_asked(options)) {
    write_tables(stages, input, options, files.tables);
    for (OutputFile* f : files.tables.all())
      if (f->is_open()) files.close(*f);
  }
  if (!options.graph.empty() || !options.html.empty()) {
    draw_all(stages, input, options, env, d, files);
    stages.steps.end_step("drawing");
  }
  if (!options.summary.empty()) {
    stages.steps.end_step("closing");
    write_run_summary(stages, options, env, d, path, opened, files);
  }
  // A signal noted after the last write still leaves every earlier file.
  stop_if_interrupted();
}

}  // namespace

int run(const RunOptions& options, Environment& env, Console& console, Diagnostics& d,
        std::shared_ptr<void>* remains) {
  const std::string path = options.has_path ? options.path : std::string(default_input);
  RunState state;
  auto stages = std::make_shared<Stages>();
  stages->steps = StepLog(!options.summary.empty());
  // The one place where a failure is said, with what it left unwritten,
  // and becomes the exit status.
  const auto end_early = [&](const RunError& e) {
    state.files.abandon();
    // A failure to write leaves the earlier bytes of every file it left
    // unfinished; the other early ends leave the files as far as they got.
    state.files.settle(e.kind() == FailureKind::output ? Ending::keep_complete : Ending::keep_all);
    tell(e, unwritten(e.kind(), state.stage), console, d);
    return exit_status(e.kind());
  };
  int status = exit_ok;
  try {
    run_all(options, env, d, path, state, *stages);
    state.files.settle(Ending::keep_all, true);
  } catch (const RunError& e) {
    status = end_early(e);
  } catch (const Interrupted& e) {
    state.files.abandon();
    state.files.settle(Ending::keep_none);
    d.say("interrupted; the reports of the earlier run are untouched");
    status = exit_interrupted + e.signal();
  } catch (const std::bad_alloc&) {
    // A text form or a table is read whole; the tables of the steps grow
    // with the input: a pedigree larger than memory ends here.
    status = end_early(
        RunError(FailureKind::resources, state.stage == Stage::reading
                                             ? "not enough memory to read " + quoted(path)
                                             : std::string("not enough memory for this pedigree")));
  }
  env.close_input(state.input);
  if (remains != nullptr) *remains = std::move(stages);
  return status;
}

int run(const RunOptions& options, Console& console, Diagnostics& diagnostics,
        std::shared_ptr<void>* remains) {
  FileSystem files;
  // SIGINT and SIGTERM end the run where it next writes or checks, with its
  // temporary files removed.
  const InterruptCatcher catcher;
  return run(options, files, console, diagnostics, remains);
}

MemoryRun run_in_memory(std::string_view pedigree, const RunOptions& options,
                        const std::map<std::string, std::string>& inputs) {
  RunOptions named = options;
  if (!named.has_path) {
    named.has_path = true;
    named.path = "pedigree";
  }
  MemoryFiles files(inputs);
  files.put(named.path, std::string(pedigree));
  MemoryRun result;
  Console console{nullptr, &result.out};
  Diagnostics diagnostics{nullptr, &result.diagnostics};
  result.exit_status = run(named, files, console, diagnostics);
  result.files = files.take_created();
  return result;
}

}  // namespace matriline
