// The run: the input, the file set, the start tables, and the steps in their
// fixed order, from the pedigree to the exit status.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/run_options.hpp"
#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"

namespace matriline {

inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view default_input = "pdg_in.txt";

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// One run from a file, writing the reports as files; returns the exit status.
// With `remains`, the run's tables are handed over there instead of being
// freed: a process that ends right after the run leaves them to the system,
// which is faster than freeing them one by one (about 1.5 ms for a million
// individuals).
int run(const RunOptions& options, Console& console, Diagnostics& diagnostics,
        std::shared_ptr<void>* remains = nullptr);

// One run over bytes in memory: every created file's bytes by name, what went
// to standard output and to standard error, and the exit status.
struct MemoryRun {
  int exit_status = 0;
  std::map<std::string, std::string> files;
  std::string out;
  std::string diagnostics;
};
// `haplotypes` stands for the file of --haplotypes, when options.haplotypes
// names one.
MemoryRun run_in_memory(std::string_view pedigree, bool detail, const Capacities& capacities = {},
                        const RunOptions& options = {}, std::string_view haplotypes = {});

}  // namespace matriline
