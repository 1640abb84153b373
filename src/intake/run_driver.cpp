// Command line, start-up checks, file set and the fixed sequence of steps.
#include "intake/run_driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "analysis/conflict_pruning.hpp"
#include "analysis/misplaced_check.hpp"
#include "analysis/pair_comparison.hpp"
#include "intake/pedigree_reader.hpp"
#include "report/conflict_graph.hpp"
#include "report/run_summary.hpp"
#include "report/unit_tallies.hpp"

namespace matriline {

// Returned as text because it has two destinations: --help prints it through the console, while a
// usage error writes it to stderr after the reason.
std::string usage_text() {
  return "Usage: matriline [OPTIONS] [PEDIGREE_FILE]\n"
         "\n"
         "Checks a pedigree against haplotypes inherited along the maternal line\n"
         "(such as mitochondrial DNA). Reads PEDIGREE_FILE [pdg_in.txt] and writes\n"
         "main_output.txt, misplaced_branches.txt, Table1.txt and Table2.txt.\n"
         "\n"
         "Options:\n"
         "  --detail          also write informative_list.txt, conflicting_all.txt,\n"
         "                    error_records.txt and explicit_matrix_of_conflicts.txt [off]\n"
         "  --output-dir DIR  write the reports into DIR, which must exist [.]\n"
         "  --graph FILE      also write FILE, a Graphviz DOT drawing of every maternal\n"
         "                    clan that holds a conflict [none]\n"
         "  -h, --help        show this help and exit\n"
         "  --version         show the version and exit\n"
         "  --                end of options: the next argument is the pedigree file\n"
         "\n"
         "Exit status: 0 normal end, 1 the run ended early, 2 usage error.\n";
}

namespace {

// The files of a run, in creation order, with whether each one is created.
struct PlannedFile {
  // A pointer to member lets the same list serve run and run_in_memory, each of which applies it
  // to the FileSet of its own RunState.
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

std::string output_path(const std::string& dir, std::string_view name) {
  // Without a directory the name stays relative to the working directory. The return also keeps
  // back() below from being called on an empty string.
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  // Both "out" and "out/" give "out/Table1.txt".
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

void report_write_failure(Diagnostics& d, const OutputFile& f) {
  d.say("cannot write " + quoted(f.name()) + ": " + std::strerror(f.error()));
}

// The state of a run that the process ends after (RunOptions::ending):
// still reachable, so that leak checkers do not count it. Volatile, so that
// the store is not dropped as one that nothing reads.
RunState* volatile left_for_exit = nullptr;

// Reports the first output file whose writing has failed; true if one has.
bool write_failed(RunState& s) {
  // Only the first failure is reported, since run_steps stops at it. Files that were not opened,
  // such as the detail reports of a plain run, are passed over.
  for (OutputFile* f : s.files.all()) {
    if (f->is_open() && f->failed()) {
      report_write_failure(s.diagnostics, *f);
      return true;
    }
  }
  return false;
}

// Flushes and closes every open file; false when anything was lost.
bool close_all(RunState& s, bool report) {
  bool ok = true;
  for (OutputFile* f : s.files.all()) {
    if (!f->is_open()) continue;
    // close() stands first in the condition so that it is called for every open file, even after
    // one has failed. `ok` then limits the message to the first failure.
    if (!f->close() && ok) {
      if (report) report_write_failure(s.diagnostics, *f);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

// A descriptor of 0 or more selects the file and a negative one selects `input_bytes`. False means
// that the reading or a step halted the run, or that a report could not be written.
bool run_steps(RunState& s, int input_fd, std::string_view input_bytes,
               const std::string& input_name) {
  if (input_fd >= 0)
    read_pedigree(s, input_fd, input_name);
  else
    read_pedigree_bytes(s, input_bytes, input_name);
  if (s.halted) return false;
  using Step = void (*)(RunState&);
  // The steps take nothing but the RunState, so what one hands to the next travels through it, and
  // their order is part of the result.
  static constexpr Step steps[] = {compare_all_pairs, tally_units,         write_conflict_partners,
                                   prune_conflicts,   check_removed_units, write_summary};
  for (Step step : steps) {
    step(s);
    // Checked after each step, so that a failed write ends the run before the next step starts
    // computing.
    if (s.halted || write_failed(s)) return false;
  }
  return true;
}

// Whatever can refuse the run comes in order of consequence: the input is opened, compared with
// the report paths, and only then are reports created and tables reserved. Each return after the
// open closes the descriptor.
int run(const RunOptions& options, Console& console, Diagnostics& diagnostics) {
  const std::string path = options.has_path ? options.path : std::string(default_input);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // A directory can be opened for reading, so fstat is what turns it away. `info` also supplies
  // the identity of the input for the comparison below.
  if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    // Sends a directory or a failed fstat to the same message and exit status as a missing file.
    fd = -1;
  }
  if (fd < 0) {
    console.print(path + " doesn't exist\n");
    return exit_failure;
  }

  auto state = std::make_unique<RunState>();
  RunState& s = *state;
  s.diagnostics = diagnostics;
  if (options.detail) s.settings.detail_output = 1;
  // A pedigree file that bears a report's name would be emptied by the
  // creation of the reports: refuse before any file is touched.
  for (const PlannedFile& planned : planned_files) {
    // Reports that this run will not create cannot overwrite the input, so they are left out of
    // the check.
    if (planned.detail_only && s.settings.detail_output == 0) continue;
    const std::string target = output_path(options.output_dir, planned.name);
    struct stat report {};
    // Device and inode are compared instead of names, so another spelling of the path or a link to
    // the pedigree file is recognised too. A report that does not exist yet makes stat fail and
    // cannot clash.
    if (::stat(target.c_str(), &report) == 0 && report.st_dev == info.st_dev &&
        report.st_ino == info.st_ino) {
      s.diagnostics.say("cannot write " + quoted(target) +
                        ": it is the pedigree file being read; no report was written");
      ::close(fd);
      return exit_failure;
    }
  }
  // A separate pass, because creating files within the first loop could empty earlier reports
  // before a later name turned out to be the input.
  for (const PlannedFile& planned : planned_files) {
    if (planned.detail_only && s.settings.detail_output == 0) continue;
    OutputFile& f = s.files.*planned.member;
    const std::string target = output_path(options.output_dir, planned.name);
    if (!f.create(target, target)) {
      report_write_failure(s.diagnostics, f);
      // Closes the reports already created without a message, as the cause has just been reported.
      close_all(s, false);
      ::close(fd);
      return exit_failure;
    }
  }
  if (!reserve_tables(s, options.capacities, console)) {
    close_all(s, false);
    ::close(fd);
    return exit_failure;
  }
  // The descriptor stays open past the steps because the drawing needs the input once more. An
  // unfinished run skips the drawing and counts as drawn, yet still fails through `finished`.
  const bool finished = run_steps(s, fd, {}, path);
  // The drawing reads the tables of the finished run and the input again.
  const bool drawn = !finished || options.graph.empty() ||
                     write_conflict_graph(s, options.graph, fd, {}, path, s.diagnostics);
  ::close(fd);
  // Failures are reported here only for a finished run; after an early stop the reason may have
  // been given already, for instance by write_failed.
  const bool closed = close_all(s, finished);
  // Giving up ownership skips the destruction of the tables when the process is about to end. The
  // reports are closed by then, so nothing waits for a destructor to be written.
  if (options.ending) left_for_exit = state.release();
  return finished && drawn && closed ? exit_ok : exit_failure;
}

// Runs the same steps as run, with strings in `result` in place of the console, the diagnostics
// and the reports. No file is created, so the comparison with the input has no counterpart here.
MemoryRun run_in_memory(std::string_view pedigree, bool detail, const Capacities& capacities) {
  MemoryRun result;
  Console console{nullptr, &result.out};
  auto state = std::make_unique<RunState>();
  RunState& s = *state;
  s.diagnostics = Diagnostics{nullptr, &result.diagnostics};
  if (detail) s.settings.detail_output = 1;
  for (const PlannedFile& planned : planned_files) {
    if (planned.detail_only && s.settings.detail_output == 0) continue;
    (s.files.*planned.member)
        .attach(&result.files[std::string(planned.name)], std::string(planned.name));
  }
  if (!reserve_tables(s, capacities, console)) {
    close_all(s, false);
    result.exit_status = exit_failure;
    return result;
  }
  try {
    // The -1 makes run_steps read the bytes; "pedigree" serves only as the input's name.
    const bool finished = run_steps(s, -1, pedigree, "pedigree");
    const bool closed = close_all(s, finished);
    result.exit_status = finished && closed ? exit_ok : exit_failure;
  } catch (const std::bad_alloc&) {
    // Running out of memory in the steps becomes a message and an exit status, so the caller still
    // receives whatever had been written to `result`.
    s.diagnostics.say(
        "not enough memory for this pedigree; the run stops and its reports are incomplete");
    result.exit_status = exit_failure;
  }
  return result;
}

int run_command_line(int argc, char** argv) {
  RunOptions options;
  Console console;
  Diagnostics diagnostics;
  // Returns the exit status, so that each bad option can report and leave the function in one
  // statement.
  auto usage_error = [&](const std::string& why) {
    diagnostics.say(why);
    std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return exit_usage;
  };
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The test for an empty argument protects arg[0]; such an argument is taken as a file name. A
    // lone "-" counts as an option and ends as an unknown one, while after "--" a name may begin
    // with a dash.
    if (!options_done && !arg.empty() && arg[0] == '-') {
      if (arg == "--") {
        options_done = true;
      } else if (arg == "-h" || arg == "--help") {
        // Acts at once: arguments after it are not examined, but an error before it has already
        // ended the parsing.
        console.print(usage_text());
        return exit_ok;
      } else if (arg == "--version") {
        console.print("matriline " + std::string(version) + "\n");
        return exit_ok;
      } else if (arg == "--detail") {
        options.detail = true;
      } else if (arg == "--output-dir") {
        if (i + 1 >= argc) return usage_error("--output-dir needs a directory");
        // The next argument is taken as the directory whatever it looks like, even if it begins
        // with a dash, and the loop then moves past it. If the option is repeated, the last value
        // holds.
        options.output_dir = argv[++i];
        if (options.output_dir.empty()) return usage_error("--output-dir needs a directory");
      } else if (arg == "--graph") {
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
          return usage_error("--graph needs a file name");
        options.graph = argv[++i];
      } else if (arg.rfind("--graph=", 0) == 0) {
        // 8 is the length of "--graph=", as 13 below is that of "--output-dir="; what follows is
        // the value.
        options.graph = std::string(arg.substr(8));
        if (options.graph.empty()) return usage_error("--graph needs a file name");
      } else if (arg.rfind("--output-dir=", 0) == 0) {
        options.output_dir = std::string(arg.substr(13));
        if (options.output_dir.empty()) return usage_error("--output-dir needs a directory");
      } else {
        return usage_error("unknown option " + quoted(arg));
      }
      continue;
    }
    // The first argument that is not an option names the input; further
    // ones are ignored.
    if (!options.has_path) {
      options.has_path = true;
      options.path = std::string(arg);
    }
  }
  try {
    // Nothing needs the run's state after this call, so run may leave it undestroyed.
    options.ending = true;
    return run(options, console, diagnostics);
  } catch (const std::bad_alloc&) {
    // Tables grow with the input; a pedigree larger than memory ends here.
    diagnostics.say(
        "not enough memory for this pedigree; the run stops and its reports are incomplete");
    return exit_failure;
  }
}

}  // namespace matriline
