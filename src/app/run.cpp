// The run: start-up checks, the file set, the start tables, the fixed order
// of the steps, and the one place where a failure becomes a message and the
// exit status.
#include "app/run.hpp"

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
#include "analysis/sequencing_plan.hpp"
#include "analysis/unit_tallies.hpp"
#include "app/run_inputs.hpp"
#include "app/summary_file.hpp"
#include "intake/name_reader.hpp"
#include "intake/pedigree_reader.hpp"
#include "platform/step_usage.hpp"
#include "platform/worker_pool.hpp"
#include "report/breaks_table.hpp"
#include "report/conflict_graph.hpp"
#include "report/detail_lists.hpp"
#include "report/lineages_table.hpp"
#include "report/output_file.hpp"
#include "report/pair_records.hpp"
#include "report/plan_table.hpp"
#include "report/pruning_reports.hpp"
#include "report/run_summary.hpp"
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
};

// The results of a run, step by step, and the pool its steps share. They
// are kept together, so that a process that ends right after the run can
// leave them all to the system.
struct Stages {
  WorkerPool pool;
  Pedigree pedigree;
  HaplotypeRelation relation;
  std::optional<MaternalForest> forest;
  std::optional<ClanCounts> counts;
  std::optional<Comparison> comparison;
  UnitTallies tallies;
  std::optional<Pruning> pruning;
  std::optional<MisplacedCheck> misplaced;
  std::optional<BreakDiagnosis> diagnosis;  // with --breaks, --verdicts or --summary
  StepLog steps;                            // with --summary: the time and memory of each step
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

// The diagnosis gives the verdicts, which the summary counts.
bool diagnosis_asked(const RunOptions& options) {
  return tables_asked(options) || !options.summary.empty();
}

// The names of the wanted units: the text forms keep them with the records,
// the native form's are read again.
std::unordered_map<std::int32_t, std::string> names_of(const Pedigree& p, const Input& input,
                                                       std::vector<bool> wanted) {
  if (input.form == nullptr || input.form->form == InputForm::native)
    return input.fd >= 0 ? read_names(input.fd, p, std::move(wanted), native_separator)
                         : read_names(input.bytes, p, std::move(wanted), native_separator);
  std::unordered_map<std::int32_t, std::string> names;
  if (p.unit_names.empty()) return names;
  for (std::size_t u = 0; u < wanted.size(); ++u)
    if (wanted[u] && !p.unit_names[u].empty())
      names.emplace(static_cast<std::int32_t>(u), std::string(p.unit_names[u]));
  return names;
}

// The names of the sequenced units, for the verdicts.
std::unordered_map<std::int32_t, std::string> sequenced_names(const Pedigree& p,
                                                              const Input& input) {
  std::vector<bool> wanted(static_cast<std::size_t>(p.unit_count), false);
  for (std::int32_t u : p.h_list) wanted[static_cast<std::size_t>(u)] = true;
  return names_of(p, input, std::move(wanted));
}

// The diagnosis and the verdicts, after every report.
void write_tables(Stages& st, const Input& input, const RunOptions& options, TableFiles& tables) {
  const Pedigree& p = st.pedigree;
  // The answers: the lineages and the candidate mothers of --breaks need
  // the line haplotypes of the diagnosis.
  std::optional<LineStates> states;
  if (!options.lineages.empty() || tables.breaks.is_open()) states.emplace();
  st.diagnosis.emplace(diagnose_breaks(p, *st.forest, st.relation, states ? &*states : nullptr));
  st.steps.end_step("diagnosis");
  std::optional<Lineages> lineages;
  if (states) lineages.emplace(infer_lineages(p, *st.forest, std::move(*states)));
  if (tables.breaks.is_open()) {
    // The readers give no sex, birth year, herd or family yet: every rule
    // that needs one passes.
    const std::vector<CandidateList> candidates = find_candidate_mothers(
        p, *st.diagnosis, *lineages, st.relation, UnitFacts{}, {options.parent_age});
    write_breaks_table(p, *st.diagnosis, options.mutation_rate, tables.breaks, &candidates);
  }
  if (tables.verdicts.is_open())
    write_verdicts_table({p, *st.comparison, *st.pruning, *st.diagnosis, sequenced_names(p, input)},
                         tables.verdicts);
  // The answers: the lineage of every individual, and whom to sequence next.
  // The names of everyone, for the lineages, serve the plan too: the
  // native form's are read again once. The text forms keep every name with
  // the records: a view of each.
  std::vector<std::string_view> by_unit;
  std::unordered_map<std::int32_t, std::string> names;
  const bool text_form = input.form != nullptr && input.form->form != InputForm::native;
  if (tables.lineages.is_open()) {
    if (text_form) {
      by_unit.resize(p.unit_names.empty() ? 0 : static_cast<std::size_t>(p.unit_count));
      for (std::size_t u = 0; u < by_unit.size(); ++u) by_unit[u] = p.unit_names[u];
    } else {
      std::vector<bool> everyone(static_cast<std::size_t>(p.unit_count), true);
      everyone[0] = false;
      names = names_of(p, input, std::move(everyone));
      if (!names.empty()) by_unit.resize(static_cast<std::size_t>(p.unit_count));
      for (const auto& [unit, name] : names) by_unit[static_cast<std::size_t>(unit)] = name;
    }
    write_lineages_table(p, *lineages, by_unit, tables.lineages);
  }
  if (tables.plan.is_open()) {
    std::vector<PlanPick> picks = plan_sequencing(p, *st.forest, *st.diagnosis, options.plan_size);
    std::unordered_map<std::int32_t, std::string> picked_names;
    if (tables.lineages.is_open()) {
      for (const PlanPick& pick : picks)
        if (static_cast<std::size_t>(pick.unit) < by_unit.size() &&
            !by_unit[static_cast<std::size_t>(pick.unit)].empty())
          picked_names.emplace(pick.unit, by_unit[static_cast<std::size_t>(pick.unit)]);
    } else {
      std::vector<bool> picked(static_cast<std::size_t>(p.unit_count), false);
      for (const PlanPick& pick : picks) picked[static_cast<std::size_t>(pick.unit)] = true;
      picked_names = names_of(p, input, std::move(picked));
    }
    write_plan_table(p, picks, picked_names, tables.plan);
  }
  // Written through before the drawing, so that a table that cannot be
  // written ends the run before it.
  for (OutputFile* f : tables.all())
    if (f->is_open()) f->flush();
  if (tables_asked(options)) st.steps.end_step("tables");
}

// The steps in their fixed order. A step that cannot go on throws; a write
// that fails throws where it fails.
void run_steps(Stages& st, StartTables& tables, FileSet& files, const Input& input,
               const RunOptions& options, Diagnostics& d, TableFiles& table_files) {
  ReadOptions read{input.name, native_separator};
  read.samples = input.samples;
  if (input.form != nullptr && input.form->form != InputForm::native)
    st.pedigree = read_text_form(input.bytes, std::move(tables.pedigree), input.name, *input.form,
                                 input.samples, d);
  else
    st.pedigree =
        input.fd >= 0
            ? read_pedigree(input.fd, std::move(tables.pedigree), read, d, st.pool)
            : read_pedigree_bytes(input.bytes, std::move(tables.pedigree), read, d, st.pool);
  if (input.samples != nullptr) input.samples->report_unused(d, input.samples_name);
  st.steps.end_step("intake");
  const Pedigree& p = st.pedigree;
  st.relation = HaplotypeRelation(p, *input.model);
  st.steps.end_step("relation");
  // A cycle on a sequenced line ends the run before any byte is written.
  const bool visit_pairs = options.pairs == PairListing::all;
  st.forest.emplace(
      build_maternal_forest(p, d, st.pool, {options.cycle_check_threads, visit_pairs}));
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
  files.main_output.write(pair_records_header);
  OutputFile* error_records = options.detail ? &files.error_records : nullptr;
  if (visit_pairs) {
    PairRecordWriter records(p, forest, files.main_output, error_records);
    compare_all_pairs(p, forest, *st.counts, st.pool, records, d, {options.comparison_threads});
  } else if (options.pairs == PairListing::conflicts) {
    write_conflict_records(p, ConflictPairs(p, forest, *st.counts), st.pool, files.main_output,
                           error_records);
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
  st.pruning.emplace(
      prune_conflicts(p, *st.counts, std::move(tables.misplaced), {!options.verdicts.empty()}));
  write_table1(p, *st.pruning, files.table1);
  st.steps.end_step("pruning");
  st.misplaced.emplace(check_removed_units(p, *st.pruning, st.relation));
  write_misplaced_branches(p, *st.misplaced, files.misplaced_branches);
  st.steps.end_step("misplaced_check");
  write_summary({p, c, st.tallies, *st.pruning, *st.misplaced}, files.main_output, files.table2);
  st.steps.end_step("table2");
  if (diagnosis_asked(options)) write_tables(st, input, options, table_files);
}

// Every file a run writes, open or not yet, with the paths the reports were
// created at.
struct RunFiles {
  FileSet reports;
  std::vector<std::string> report_paths;
  TableFiles tables;
  OutputFile drawing;
  OutputFile summary;

  // Closes every file after an early end, saying nothing more.
  void abandon() noexcept {
    summary.close_quietly();
    drawing.close_quietly();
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

// Creates the TSV tables asked for, before any report is touched: a table
// that cannot be created, or whose path is the pedigree's, a report's, the
// drawing's or the other table's, stops the run with nothing written.
void create_tables(const RunOptions& options, Environment& env, const FileIdentity& input,
                   TableFiles& tables) {
  const auto refuse = [](const std::string& path, std::string_view reason) {
    throw RunError(FailureKind::output,
                   "cannot write " + quoted(path) + ": " + std::string(reason));
  };
  struct Asked {
    OutputFile* file;
    const std::string* path;
    std::string_view option;
  };
  const Asked asked[] = {{&tables.breaks, &options.breaks, "--breaks"},
                         {&tables.verdicts, &options.verdicts, "--verdicts"},
                         {&tables.lineages, &options.lineages, "--lineages"},
                         {&tables.plan, &options.plan, "--plan"}};
  // A table whose path an earlier table takes is refused with its name.
  for (std::size_t i = 0; i < std::size(asked); ++i) {
    if (asked[i].path->empty()) continue;
    const std::optional<FileIdentity> there = env.identify(*asked[i].path);
    for (std::size_t j = 0; j < i; ++j) {
      const std::string& earlier = *asked[j].path;
      if (earlier.empty()) continue;
      if (earlier == *asked[i].path || (there && env.identify(earlier) == there)) {
        refuse(*asked[i].path, std::string(asked[j].option) + " writes it too");
      }
    }
  }
  // Whether an existing file at `path` is a report or the drawing.
  const auto taken = [&](const std::string& path) -> std::string_view {
    const std::optional<FileIdentity> there = env.identify(path);
    if (!there) return {};
    for (const PlannedFile& planned : planned_files) {
      if (planned.detail_only && !options.detail) continue;
      if (env.identify(output_path(options.output_dir, planned.name)) == there)
        return "it is one of the reports of this run";
    }
    if (!options.graph.empty() && env.identify(options.graph) == there)
      return "--graph writes it too";
    return {};
  };
  for (const auto& [file, path, option] : asked) {
    if (path->empty()) continue;
    if (env.identify(*path) == input) refuse(*path, "it is the pedigree file being read");
    // An existing file is checked before it is emptied, a new one once it
    // exists, and removed again.
    if (const std::string_view reason = taken(*path); !reason.empty()) refuse(*path, reason);
    env.create(*file, *path, quoted(*path), LineEnd::lf);
    if (const std::string_view reason = taken(*path); !reason.empty()) {
      file->close_quietly();
      env.remove(*path);
      refuse(*path, reason);
    }
  }
}

// Creates the reports in their fixed order; the first that cannot be
// created stops the run, the ones before it created (emptied).
void create_reports(const RunOptions& options, Environment& env, RunFiles& files) {
  for (const PlannedFile& planned : planned_files) {
    if (!is_created(planned, options)) continue;
    const std::string target = output_path(options.output_dir, planned.name);
    env.create(files.reports.*planned.member, target, quoted(target), LineEnd::crlf);
    files.report_paths.push_back(target);
  }
}

// The conflict drawing of a finished run, to options.graph.
void draw(const Stages& st, const Input& input, const FileIdentity& input_identity,
          const RunOptions& options, Environment& env, RunFiles& files) {
  const std::string& path = options.graph;
  // The drawing must not replace the input or a report of this run.
  if (const std::optional<FileIdentity> target = env.identify(path)) {
    const auto refuse = [&](std::string_view reason) {
      throw RunError(FailureKind::output,
                     "cannot write " + drawing_shown(path) + ": " + std::string(reason));
    };
    if (*target == input_identity) refuse("it is the pedigree file being read");
    for (const std::string& report : files.report_paths)
      if (env.identify(report) == target) refuse("it is one of the reports of this run");
  }
  ConflictGraph graph = plan_conflict_graph(
      {st.pedigree, *st.forest, *st.comparison, *st.pruning, *st.misplaced, st.relation});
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
    graph.names = names_of(st.pedigree, input, named_units(graph, st.pedigree));
  env.create(files.drawing, path, drawing_shown(path), LineEnd::crlf);
  write_conflict_graph(graph, st.pedigree, input.name, files.drawing);
  files.drawing.close();
}

// --summary: why its path cannot be written, when it is the pedigree, a
// report, the drawing or a table; "" when it can. Files that do not exist
// yet are told by their paths as given.
std::string_view summary_taken(const RunOptions& options, Environment& env,
                               const FileIdentity& input) {
  const std::string& path = options.summary;
  const std::optional<FileIdentity> there = env.identify(path);
  const auto same = [&](const std::string& other) {
    return other == path || (there && env.identify(other) == there);
  };
  if (there == input) return "it is the pedigree file being read";
  for (const PlannedFile& planned : planned_files)
    if (is_created(planned, options) && same(output_path(options.output_dir, planned.name)))
      return "it is one of the reports of this run";
  if (!options.graph.empty() && same(options.graph)) return "--graph writes it too";
  if (!options.breaks.empty() && same(options.breaks)) return "--breaks writes it too";
  if (!options.verdicts.empty() && same(options.verdicts)) return "--verdicts writes it too";
  if (!options.lineages.empty() && same(options.lineages)) return "--lineages writes it too";
  if (!options.plan.empty() && same(options.plan)) return "--plan writes it too";
  return {};
}

void refuse_summary_path(const RunOptions& options, Environment& env, const FileIdentity& input) {
  if (const std::string_view reason = summary_taken(options, env, input); !reason.empty())
    throw RunError(FailureKind::output,
                   "cannot write " + quoted(options.summary) + ": " + std::string(reason));
}

// The pair records that "main_output.txt" lists.
std::int64_t listed_pairs(const RunOptions& options, const Pedigree& p, const Comparison& c) {
  switch (options.pairs) {
    case PairListing::all:
      return p.positions() * (p.positions() - 1) / 2;
    case PairListing::conflicts:
      return c.error_count;
    case PairListing::none:
      return 0;
  }
  return 0;
}

// The summary of a finished run, written last, after every other file is
// closed; its path is checked again now that they all exist.
void write_run_summary(Stages& st, const RunOptions& options, Environment& env, Diagnostics& d,
                       const std::string& path, const OpenInput& opened, RunFiles& files) {
  refuse_summary_path(options, env, opened.identity);
  const Pedigree& p = st.pedigree;
  const RunResults results{p, *st.comparison, st.tallies, *st.pruning, *st.misplaced};
  const std::vector<VerdictCount> verdicts =
      count_verdicts(p, *st.comparison, *st.pruning, *st.diagnosis);
  const SummaryFigures figures{results, verdicts, d.counts_by_kind(),
                               listed_pairs(options, p, *st.comparison)};
  env.create(files.summary, options.summary, quoted(options.summary), LineEnd::lf);
  write_summary_file({options, path, opened.size, figures, st.steps}, files.summary);
  files.summary.close();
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
  PreparedInput prepared = prepare_input(options, env, opened, path, d);
  stage = Stage::checking;
  refuse_input_among_reports(options, env, opened.identity);
  // The drawing is written after every report, so a path it cannot be
  // written to is refused before any report is touched, with the reason its
  // creation would give.
  if (!options.graph.empty()) {
    stage = Stage::drawing_check;
    env.check_creatable(options.graph, drawing_shown(options.graph));
    stage = Stage::checking;
  }
  // The summary is written last: a path it cannot be written to is refused
  // before any file is touched.
  if (!options.summary.empty()) {
    refuse_summary_path(options, env, opened.identity);
    env.check_creatable(options.summary, quoted(options.summary));
  }
  create_tables(options, env, opened.identity, files.tables);
  stage = Stage::reports;
  create_reports(options, env, files);
  StartTables tables = reserve_tables(options.capacities, most_units(opened));
  const HaplotypeModel model(prepared.model);
  const bool text_form = options.form.form != InputForm::native;
  const Input input{opened.fd,
                    text_form ? std::string_view(prepared.pedigree_bytes) : opened.bytes,
                    path,
                    &options.form,
                    prepared.samples ? &*prepared.samples : nullptr,
                    options.haplotypes,
                    &model};
  stages.steps.end_step("start");
  run_steps(stages, tables, files.reports, input, options, d, files.tables);
  if (!options.graph.empty()) {
    draw(stages, input, opened.identity, options, env, files);
    stages.steps.end_step("drawing");
  }
  for (OutputFile* f : files.reports.all())
    if (f->is_open()) f->close();
  for (OutputFile* f : files.tables.all())
    if (f->is_open()) f->close();
  if (!options.summary.empty()) {
    stages.steps.end_step("closing");
    write_run_summary(stages, options, env, d, path, opened, files);
  }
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
    tell(e, unwritten(e.kind(), state.stage), console, d);
    return exit_status(e.kind());
  };
  int status = exit_ok;
  try {
    run_all(options, env, d, path, state, *stages);
  } catch (const RunError& e) {
    status = end_early(e);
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
