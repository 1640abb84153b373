// The run driver: command line, input, file set, tables, and the steps of a
// run in their fixed order.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "intake/run_state.hpp"

namespace matriline {

inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view default_input = "pdg_in.txt";

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

struct RunOptions {
  bool has_path = false;
  std::string path;        // the input path as given
  bool detail = false;     // switches detail_output on for this run
  std::string output_dir;  // empty: the current directory
  std::string graph;       // --graph FILE: the conflict drawing; empty: none
  Capacities capacities;
  // The process ends right after the run: its tables are left for the
  // system to take back at once, which is faster than freeing them one by
  // one (about 1.5 ms for a million individuals).
  bool ending = false;
};

// Parses the command line and runs; returns the exit status.
int run_command_line(int argc, char** argv);

// One run from a file, writing the reports as files.
int run(const RunOptions& options, Console& console, Diagnostics& diagnostics);

// One run over bytes in memory: every created file's bytes by name, what went
// to standard output and to standard error, and the exit status.
struct MemoryRun {
  int exit_status = 0;
  std::map<std::string, std::string> files;
  std::string out;
  std::string diagnostics;
};
MemoryRun run_in_memory(std::string_view pedigree, bool detail, const Capacities& capacities = {});

// The steps of a run after the input is open, the files created and the
// tables reserved. Returns false when a step ended the run early.
bool run_steps(RunState& state, int input_fd, std::string_view input_bytes,
               const std::string& input_name);

std::string usage_text();

}  // namespace matriline
