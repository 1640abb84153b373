// The run: the input, the file set, the start tables, and the steps in their
// fixed order, from the pedigree to the exit status, over the file system or
// files in memory.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/environment.hpp"
#include "app/run_options.hpp"
#include "model/diagnostics.hpp"
#include "model/run_error.hpp"

namespace matriline {

inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view default_input = "pdg_in.txt";

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
// A run that SIGINT or SIGTERM ended: this plus the signal's number (130,
// 143), as a shell reports a process that such a signal ended.
inline constexpr int exit_interrupted = 128;

// The exit status of a run that a failure of `kind` ended.
int exit_status(FailureKind kind);

// One run: reads its input from `environment` and writes its files there;
// returns the exit status. A failure is said once, through `console` (the
// start-up messages) or `diagnostics`. With `remains`, the run's tables are
// handed over there instead of being freed: a process that ends right after
// the run leaves them to the system, which is faster than freeing them one
// by one (about 1.5 ms for a million individuals).
int run(const RunOptions& options, Environment& environment, Console& console,
        Diagnostics& diagnostics, std::shared_ptr<void>* remains = nullptr);

// The same on the file system.
int run(const RunOptions& options, Console& console, Diagnostics& diagnostics,
        std::shared_ptr<void>* remains = nullptr);

// One run over files in memory: every file it created by name, what went to
// standard output and to standard error, and the exit status.
struct MemoryRun {
  int exit_status = 0;
  std::map<std::string, std::string> files;
  std::string out;
  std::string diagnostics;
};
// `pedigree` is the file that options.path names, or "pedigree" when it
// names none; `inputs` are the other files the run may read (a haplotype
// table, a haplogroup tree), by name.
MemoryRun run_in_memory(std::string_view pedigree, const RunOptions& options = {},
                        const std::map<std::string, std::string>& inputs = {});

}  // namespace matriline
