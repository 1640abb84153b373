// The run: start-up checks, the file set, the start tables, the fixed order
// of the steps, and the one place where a step's early end becomes the exit
// status.
#include "app/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

namespace {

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
bool is_created(const PlannedFile& planned, const Settings& settings, const RunOptions& options) {
  if (planned.detail_only && !settings.detail_output) return false;
  return planned.member != &FileSet::explicit_matrix || options.pairs != PairListing::none;
}

std::string output_path(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// True when `path` names the file described by `other`.
bool is_same_file(const std::string& path, const struct stat& other) {
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && target.st_dev == other.st_dev &&
         target.st_ino == other.st_ino;
}

void report_write_failure(Diagnostics& d, const OutputFile& f) {
  d.say("cannot write " + quoted(f.name()) + ": " + std::strerror(f.error()));
}

// Flushes and closes every open file; false when anything was lost.
bool close_all(FileSet& files, Diagnostics& d, bool report) {
  bool ok = true;
  for (OutputFile* f : files.all()) {
    if (!f->is_open()) continue;
    if (!f->close() && ok) {
      if (report) report_write_failure(d, *f);
      ok = false;
    }
  }
  return ok;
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

// The names of the sequenced units, for the verdicts: the text forms keep
// them with the records, the native form's are read again.
std::unordered_map<std::int32_t, std::string> sequenced_names(const Pedigree& p, const Input& input,
                                                              const Settings& settings) {
  std::vector<bool> wanted(static_cast<std::size_t>(p.unit_count), false);
  for (std::int32_t u : p.h_list) wanted[static_cast<std::size_t>(u)] = true;
  if (input.form == nullptr || input.form->form == InputForm::native)
    return input.fd >= 0 ? read_names(input.fd, p, std::move(wanted), settings.separator)
                         : read_names(input.bytes, p, std::move(wanted), settings.separator);
  std::unordered_map<std::int32_t, std::string> names;
  if (p.unit_names.empty()) return names;
  for (std::size_t u = 0; u < wanted.size(); ++u)
    if (wanted[u] && !p.unit_names[u].empty())
      names.emplace(static_cast<std::int32_t>(u), std::string(p.unit_names[u]));
  return names;
}

// The diagnosis and the verdicts, after every report.
void write_tables(Stages& st, const Input& input, const Settings& settings,
                  const RunOptions& options, TableFiles& tables, Diagnostics& d) {
  const Pedigree& p = st.pedigree;
  st.diagnosis.emplace(diagnose_breaks(p, *st.forest, st.relation));
  if (tables.breaks.is_open())
    write_breaks_table(p, *st.diagnosis, options.mutation_rate, tables.breaks);
  if (tables.verdicts.is_open())
    write_verdicts_table(
        {p, *st.comparison, *st.pruning, *st.diagnosis, sequenced_names(p, input, settings)},
        tables.verdicts);
  for (OutputFile* f : {&tables.breaks, &tables.verdicts})
    if (f->is_open() && !f->flush()) {
      report_write_failure(d, *f);
      throw RunStopped("cannot write " + f->name());
    }
}

// Ends the run early when a report could not be written: says which.
void check_writes(FileSet& files, Diagnostics& d) {
  if (const OutputFile* failed = files.first_failure()) {
    report_write_failure(d, *failed);
    throw RunStopped("cannot write " + failed->name());
  }
}

// The steps in their fixed order. Returns false when one ended the run
// early, once that has been said.
bool run_steps(Stages& st, StartTables& tables, FileSet& files, const Input& input,
               const Settings& settings, const RunOptions& options, Diagnostics& d,
               TableFiles& table_files) {
  try {
    ReadOptions read{input.name, settings.separator};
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
    const Pedigree& p = st.pedigree;
    st.relation = HaplotypeRelation(p, *input.model);
    // A cycle on a sequenced line ends the run before any byte is written.
    const bool visit_pairs = options.pairs == PairListing::all;
    st.forest.emplace(
        build_maternal_forest(p, d, st.pool, {options.cycle_check_threads, visit_pairs}));
    MaternalForest& forest = *st.forest;
    // The rest of the cycle check goes on beside the counts and the pair
    // records, and is finished once they are written.
    forest.go_on_checking();
    // Every verdict comes from the counts per clan and haplotype group;
    // the pair records only list the pairs.
    st.counts.emplace(count_clans(p, forest, st.relation, st.pool));
    st.comparison.emplace(count_conflicts(p, forest, *st.counts, st.pool,
                                          std::move(tables.conflict_count),
                                          std::move(tables.informative_node)));
    files.main_output.write(pair_records_header);
    OutputFile* error_records = settings.detail_output ? &files.error_records : nullptr;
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
    check_writes(files, d);
    const Comparison& c = *st.comparison;
    st.tallies = tally_units(p, c, st.pool);
    if (settings.detail_output) {
      write_unit_lists(p, c, st.pool, files.informative_list, files.conflicting_all);
      check_writes(files, d);
      if (options.pairs == PairListing::none)
        d.say(std::string(explicit_matrix_name) +
              " is not written: it lists every conflicting pair, which --pairs none does not "
              "look for; --pairs conflicts or all writes it");
      else
        write_conflict_partners(p, *st.counts, c, st.pool, files.explicit_matrix);
      check_writes(files, d);
    }
    st.pruning.emplace(
        prune_conflicts(p, *st.counts, std::move(tables.misplaced), {!options.verdicts.empty()}));
    write_table1(p, *st.pruning, files.table1);
    check_writes(files, d);
    st.misplaced.emplace(check_removed_units(p, *st.pruning, st.relation));
    write_misplaced_branches(p, *st.misplaced, files.misplaced_branches);
    check_writes(files, d);
    write_summary({p, c, st.tallies, *st.pruning, *st.misplaced}, files.main_output, files.table2);
    check_writes(files, d);
    if (tables_asked(options)) write_tables(st, input, settings, options, table_files, d);
    return true;
  } catch (const RunStopped&) {
    return false;
  } catch (const std::bad_alloc&) {
    // Tables grow with the input; a pedigree larger than memory ends here.
    d.say("not enough memory for this pedigree; the run stops and its reports are incomplete");
    return false;
  }
}

// The conflict drawing of a finished run, to `path`.
bool draw(const Stages& st, const std::string& path, const Input& input,
          const struct stat& input_info, FileSet& files, const Settings& settings, bool show_breaks,
          Diagnostics& d) {
  // The drawing must not replace the input or a report of this run.
  const auto fail = [&](std::string_view reason) {
    d.say("cannot write \"" + path + "\": " + std::string(reason));
    return false;
  };
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0) {
    if (target.st_dev == input_info.st_dev && target.st_ino == input_info.st_ino)
      return fail("it is the pedigree file being read");
    for (const OutputFile* report : files.all())
      if (report->is_open() && is_same_file(report->name(), target))
        return fail("it is one of the reports of this run");
  }
  ConflictGraph graph = plan_conflict_graph(
      {st.pedigree, *st.forest, *st.comparison, *st.pruning, *st.misplaced, st.relation});
  if (show_breaks && st.diagnosis)
    for (const BreakEvent& e : st.diagnosis->events) {
      if (e.kind != BreakKind::link) continue;
      std::int32_t daughter = e.below;
      for (std::int64_t i = 0; i < e.transmissions; ++i) {
        graph.break_daughters.insert(daughter);
        daughter = st.pedigree.mother_table[daughter];
      }
    }
  if (!graph.clans.empty()) {
    if (input.form == nullptr || input.form->form == InputForm::native) {
      graph.names =
          read_names(input.fd, st.pedigree, named_units(graph, st.pedigree), settings.separator);
    } else if (!st.pedigree.unit_names.empty()) {
      // The text forms keep their names with the records.
      const std::vector<bool> wanted = named_units(graph, st.pedigree);
      for (std::size_t u = 0; u < wanted.size(); ++u)
        if (wanted[u] && !st.pedigree.unit_names[u].empty())
          graph.names.emplace(static_cast<std::int32_t>(u), std::string(st.pedigree.unit_names[u]));
    }
  }
  return write_conflict_graph(graph, st.pedigree, path, input.name, d);
}

// The drawing is written after every report, so a path it cannot be written
// to is refused before any report is touched, with the reason its creation
// would give. Nothing is left behind: an existing file is opened without
// being emptied, a new one is created and removed again.
bool drawing_can_be_written(const std::string& path, Diagnostics& d) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return true;
  }
  int error = errno;
  if (error == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    error = errno;
    // A link to a file not yet there, or a pipe nobody reads yet: the
    // drawing's own creation decides.
    if (error == ENOENT || error == ENXIO) return true;
  }
  d.say("cannot write \"" + path + "\": " + std::strerror(error));
  return false;
}

// Creates the TSV tables asked for, before any report is touched: a table
// that cannot be created, or whose path is the pedigree's, a report's, the
// drawing's or the other table's, stops the run with nothing written.
bool create_tables(const RunOptions& options, const struct stat& input_info,
                   const Settings& settings, TableFiles& tables, Diagnostics& d) {
  const auto refuse = [&](const std::string& path, std::string_view reason) {
    d.say("cannot write " + quoted(path) + ": " + std::string(reason) + "; no report was written");
    tables.breaks.close();
    tables.verdicts.close();
    return false;
  };
  const std::pair<OutputFile*, const std::string*> asked[] = {
      {&tables.breaks, &options.breaks}, {&tables.verdicts, &options.verdicts}};
  if (!options.breaks.empty() && !options.verdicts.empty()) {
    struct stat first {};
    if (options.breaks == options.verdicts ||
        (::stat(options.breaks.c_str(), &first) == 0 && is_same_file(options.verdicts, first)))
      return refuse(options.verdicts, "--breaks writes it too");
  }
  // Whether an existing file at `path` is a report or the drawing.
  const auto taken = [&](const std::string& path) -> std::string_view {
    struct stat there {};
    if (::stat(path.c_str(), &there) != 0) return {};
    for (const PlannedFile& planned : planned_files) {
      if (planned.detail_only && !settings.detail_output) continue;
      if (is_same_file(output_path(options.output_dir, planned.name), there))
        return "it is one of the reports of this run";
    }
    if (!options.graph.empty() && is_same_file(options.graph, there))
      return "--graph writes it too";
    return {};
  };
  for (const auto& [file, path] : asked) {
    if (path->empty()) continue;
    if (is_same_file(*path, input_info)) return refuse(*path, "it is the pedigree file being read");
    // An existing file is checked before it is emptied, a new one once it
    // exists, and removed again.
    if (const std::string_view reason = taken(*path); !reason.empty()) return refuse(*path, reason);
    if (!file->create(*path, *path)) return refuse(*path, std::strerror(file->error()));
    if (const std::string_view reason = taken(*path); !reason.empty()) {
      ::unlink(path->c_str());
      return refuse(*path, reason);
    }
  }
  return true;
}

}  // namespace

int run(const RunOptions& options, Console& console, Diagnostics& diagnostics,
        std::shared_ptr<void>* remains) {
  const std::string path = options.has_path ? options.path : std::string(default_input);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    console.print(path + " doesn't exist\n");
    return exit_failure;
  }
  PreparedInput prepared;
  if (!prepare_input(options, fd, path, nullptr, {}, prepared, diagnostics)) {
    ::close(fd);
    return exit_failure;
  }
  Settings settings;
  settings.detail_output = options.detail;
  // A pedigree file that bears a report's name would be emptied by the
  // creation of the reports: refuse before any file is touched.
  for (const PlannedFile& planned : planned_files) {
    if (!is_created(planned, settings, options)) continue;
    const std::string target = output_path(options.output_dir, planned.name);
    if (is_same_file(target, info)) {
      diagnostics.say("cannot write " + quoted(target) +
                      ": it is the pedigree file being read; no report was written");
      ::close(fd);
      return exit_failure;
    }
  }
  if (!options.graph.empty() && !drawing_can_be_written(options.graph, diagnostics)) {
    ::close(fd);
    return exit_failure;
  }
  TableFiles table_files;
  if (!create_tables(options, info, settings, table_files, diagnostics)) {
    ::close(fd);
    return exit_failure;
  }
  FileSet files;
  for (const PlannedFile& planned : planned_files) {
    if (!is_created(planned, settings, options)) continue;
    OutputFile& f = files.*planned.member;
    const std::string target = output_path(options.output_dir, planned.name);
    if (!f.create(target, target)) {
      report_write_failure(diagnostics, f);
      close_all(files, diagnostics, false);
      ::close(fd);
      return exit_failure;
    }
  }
  std::optional<StartTables> tables = reserve_tables(options.capacities, console);
  if (!tables) {
    close_all(files, diagnostics, false);
    ::close(fd);
    return exit_failure;
  }
  auto stages = std::make_shared<Stages>();
  const HaplotypeModel model(prepared.model);
  const Input input{fd,
                    prepared.pedigree_bytes,
                    path,
                    &options.form,
                    prepared.samples ? &*prepared.samples : nullptr,
                    options.haplotypes,
                    &model};
  const bool finished =
      run_steps(*stages, *tables, files, input, settings, options, diagnostics, table_files);
  const bool drawn = !finished || options.graph.empty() ||
                     draw(*stages, options.graph, input, info, files, settings,
                          !options.breaks.empty(), diagnostics);
  ::close(fd);
  bool closed = close_all(files, diagnostics, finished);
  for (OutputFile* f : {&table_files.breaks, &table_files.verdicts})
    if (f->is_open() && !f->close() && finished && closed) {
      report_write_failure(diagnostics, *f);
      closed = false;
    }
  if (remains != nullptr) *remains = std::move(stages);
  return finished && drawn && closed ? exit_ok : exit_failure;
}

MemoryRun run_in_memory(std::string_view pedigree, bool detail, const Capacities& capacities,
                        const RunOptions& options, std::string_view haplotypes) {
  MemoryRun result;
  Console console{nullptr, &result.out};
  Diagnostics diagnostics{nullptr, &result.diagnostics};
  PreparedInput prepared;
  if (!prepare_input(options, -1, "pedigree", &pedigree, haplotypes, prepared, diagnostics)) {
    result.exit_status = exit_failure;
    return result;
  }
  Settings settings;
  settings.detail_output = detail;
  FileSet files;
  for (const PlannedFile& planned : planned_files) {
    if (!is_created(planned, settings, options)) continue;
    (files.*planned.member)
        .attach(&result.files[std::string(planned.name)], std::string(planned.name));
  }
  std::optional<StartTables> tables = reserve_tables(capacities, console);
  if (!tables) {
    close_all(files, diagnostics, false);
    result.exit_status = exit_failure;
    return result;
  }
  TableFiles table_files;
  if (!options.breaks.empty())
    table_files.breaks.attach(&result.files[options.breaks], options.breaks);
  if (!options.verdicts.empty())
    table_files.verdicts.attach(&result.files[options.verdicts], options.verdicts);
  Stages stages;
  const HaplotypeModel model(prepared.model);
  const Input input{-1,
                    pedigree,
                    "pedigree",
                    &options.form,
                    prepared.samples ? &*prepared.samples : nullptr,
                    options.haplotypes,
                    &model};
  const bool finished =
      run_steps(stages, *tables, files, input, settings, options, diagnostics, table_files);
  const bool closed = close_all(files, diagnostics, finished);
  table_files.breaks.close();
  table_files.verdicts.close();
  result.exit_status = finished && closed ? exit_ok : exit_failure;
  return result;
}

}  // namespace matriline
