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
#include "analysis/clan_counts.hpp"
#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pairs.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/haplotype_relation.hpp"
#include "analysis/maternal_forest.hpp"
#include "analysis/misplaced_check.hpp"
#include "analysis/pair_comparison.hpp"
#include "analysis/unit_tallies.hpp"
#include "app/run_inputs.hpp"
#include "intake/name_reader.hpp"
#include "intake/pedigree_reader.hpp"
#include "platform/worker_pool.hpp"
#include "report/breaks_table.hpp"
#include "report/conflict_graph.hpp"
#include "report/detail_lists.hpp"
#include "report/output_file.hpp"
#include "report/pair_records.hpp"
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

// Says a failure once, where its kind of message goes.
void tell(const RunError& e, std::string_view suffix, Console& console, Diagnostics& d) {
  switch (e.channel()) {
    case RunError::Channel::standard_output:
      console.print(e.message());
      return;
    case RunError::Channel::diagnostics:
      d.say(e.message() + std::string(suffix));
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
  std::optional<BreakDiagnosis> diagnosis;  // with --breaks or --verdicts
  KeptNames names;                          // the native form's, with --verdicts or --graph
};

// The TSV tables asked for, open from before the reports on; none is open
// when it was not asked for.
struct TableFiles {
  OutputFile breaks;
  OutputFile verdicts;
};

bool tables_asked(const RunOptions& options) {
  return !options.breaks.empty() || !options.verdicts.empty();
}

// The names of the wanted units: the text forms keep them with the records,
// the native form's reader keeps them too, or else they are read again.
std::unordered_map<std::int32_t, std::string> names_of(const Pedigree& p, const Input& input,
                                                       const KeptNames& kept,
                                                       std::vector<bool> wanted) {
  if (input.form == nullptr || input.form->form == InputForm::native) {
    if (kept.kept) return names_of(kept, wanted);
    return input.fd >= 0 ? read_names(input.fd, p, std::move(wanted), native_separator)
                         : read_names(input.bytes, p, std::move(wanted), native_separator);
  }
  std::unordered_map<std::int32_t, std::string> names;
  if (p.unit_names.empty()) return names;
  for (std::size_t u = 0; u < wanted.size(); ++u)
    if (wanted[u] && !p.unit_names[u].empty())
      names.emplace(static_cast<std::int32_t>(u), std::string(p.unit_names[u]));
  return names;
}

// The names of the sequenced units, for the verdicts.
std::unordered_map<std::int32_t, std::string> sequenced_names(const Pedigree& p, const Input& input,
                                                              const KeptNames& kept) {
  std::vector<bool> wanted(static_cast<std::size_t>(p.unit_count), false);
  for (std::int32_t u : p.h_list) wanted[static_cast<std::size_t>(u)] = true;
  return names_of(p, input, kept, std::move(wanted));
}

// The diagnosis and the verdicts, after every report.
void write_tables(Stages& st, const Input& input, const RunOptions& options, TableFiles& tables) {
  const Pedigree& p = st.pedigree;
  st.diagnosis.emplace(diagnose_breaks(p, *st.forest, st.relation));
  if (tables.breaks.is_open())
    write_breaks_table(p, *st.diagnosis, options.mutation_rate, st.pool, tables.breaks);
  if (tables.verdicts.is_open())
    write_verdicts_table(
        {p, *st.comparison, *st.pruning, *st.diagnosis, sequenced_names(p, input, st.names)},
        st.pool, tables.verdicts);
  // Written through before the drawing, so that a table that cannot be
  // written ends the run before it.
  for (OutputFile* f : {&tables.breaks, &tables.verdicts})
    if (f->is_open()) f->flush();
}

// The steps in their fixed order. A step that cannot go on throws; a write
// that fails throws where it fails.
void run_steps(Stages& st, StartTables& tables, FileSet& files, const Input& input,
               const RunOptions& options, Diagnostics& d, TableFiles& table_files) {
  ReadOptions read{input.name, native_separator};
  read.samples = input.samples;
  if (!options.verdicts.empty() || !options.graph.empty()) read.names = &st.names;
  if (input.form != nullptr && input.form->form != InputForm::native)
    st.pedigree = read_text_form(input.bytes, std::move(tables.pedigree), input.name, *input.form,
                                 input.samples, d);
  else
    st.pedigree =
        input.fd >= 0
            ? read_pedigree(input.fd, std::move(tables.pedigree), read, d, st.pool)
            : read_pedigree_bytes(input.bytes, std::move(tables.pedigree), read, d, st.pool);
  if (input.samples != nullptr) input.samples->report_unused(d, input.samples_name);
  const Pedigree& p = st.pedigree;
  st.relation = HaplotypeRelation(p, *input.model);
  // A cycle on a sequenced line ends the run before any byte is written.
  const bool visit_pairs = options.pairs == PairListing::all;
  st.forest.emplace(
      build_maternal_forest(p, d, st.pool, {options.cycle_check_threads, visit_pairs}));
  MaternalForest& forest = *st.forest;
  // Every verdict comes from the counts per clan and haplotype group; the
  // pair records only list the pairs.
  st.counts.emplace(count_clans(p, forest, st.relation, st.pool));
  st.comparison.emplace(count_conflicts(p, forest, *st.counts, st.pool,
                                        std::move(tables.conflict_count),
                                        std::move(tables.informative_node)));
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
  // The forest is kept for the drawing, when there is one.
  if (options.graph.empty() && !tables_asked(options)) st.forest.reset();
  const Comparison& c = *st.comparison;
  st.tallies = tally_units(p, c, st.pool);
  if (options.detail) {
    write_unit_lists(p, c, st.pool, files.informative_list, files.conflicting_all);
    if (options.pairs == PairListing::none)
      d.say(std::string(explicit_matrix_name) +
            " is not written: it lists every conflicting pair, which --pairs none does not "
            "look for; --pairs conflicts or all writes it");
    else
      write_conflict_partners(p, *st.counts, c, st.pool, files.explicit_matrix);
  }
  st.pruning.emplace(
      prune_conflicts(p, *st.counts, std::move(tables.misplaced), {!options.verdicts.empty()}));
  write_table1(p, *st.pruning, files.table1);
  st.misplaced.emplace(check_removed_units(p, *st.pruning, st.relation, st.pool));
  write_misplaced_branches(p, *st.misplaced, files.misplaced_branches);
  write_summary({p, c, st.tallies, *st.pruning, *st.misplaced}, files.main_output, files.table2);
  if (tables_asked(options)) write_tables(st, input, options, table_files);
}

// Every file a run writes, open or not yet, with the paths the reports were
// created at.
struct RunFiles {
  FileSet reports;
  std::vector<std::string> report_paths;
  TableFiles tables;
  OutputFile drawing;

  // Closes every file after an early end, saying nothing more.
  void abandon() noexcept {
    drawing.close_quietly();
    for (OutputFile* f : reports.all()) f->close_quietly();
    tables.breaks.close_quietly();
    tables.verdicts.close_quietly();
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
  const std::pair<OutputFile*, const std::string*> asked[] = {
      {&tables.breaks, &options.breaks}, {&tables.verdicts, &options.verdicts}};
  if (!options.breaks.empty() && !options.verdicts.empty()) {
    const std::optional<FileIdentity> first = env.identify(options.breaks);
    if (options.breaks == options.verdicts || (first && env.identify(options.verdicts) == first))
      refuse(options.verdicts, "--breaks writes it too");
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
  for (const auto& [file, path] : asked) {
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
    graph.names = names_of(st.pedigree, input, st.names, named_units(graph, st.pedigree));
  env.create(files.drawing, path, drawing_shown(path), LineEnd::crlf);
  write_conflict_graph(graph, st.pedigree, input.name, files.drawing);
  files.drawing.close();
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
  run_steps(stages, tables, files.reports, input, options, d, files.tables);
  if (!options.graph.empty()) draw(stages, input, opened.identity, options, env, files);
  for (OutputFile* f : files.reports.all())
    if (f->is_open()) f->close();
  for (OutputFile* f : {&files.tables.breaks, &files.tables.verdicts})
    if (f->is_open()) f->close();
}

}  // namespace

int run(const RunOptions& options, Environment& env, Console& console, Diagnostics& d,
        std::shared_ptr<void>* remains) {
  const std::string path = options.has_path ? options.path : std::string(default_input);
  RunState state;
  auto stages = std::make_shared<Stages>();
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
