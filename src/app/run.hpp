// The run: the input, the file set, the start tables, and the steps in their
// fixed order, from the pedigree to the exit status.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/haplotype_models.hpp"
#include "intake/pedigree_forms.hpp"
#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"

namespace matriline {

inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view default_input = "pdg_in.txt";

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// The pair records that "main_output.txt" lists (--pairs): every pair, the
// conflicting ones, or none. Under the last two the pairs are not visited:
// their verdicts come from counts per clan and haplotype, and every other
// report is the same as under all.
enum class PairListing { all, conflicts, none };

struct RunOptions {
  bool has_path = false;
  std::string path;        // the input path as given
  bool detail = false;     // switches detail_output on for this run
  std::string output_dir;  // empty: the current directory
  std::string graph;       // --graph FILE: the conflict drawing; empty: none
  Capacities capacities;
  // Threads of the comparison and of the cycle check; 0 picks by the
  // machine and the work. The reports are the same whatever they are.
  unsigned comparison_threads = 0;
  unsigned cycle_check_threads = 0;
  FormOptions form;        // --format and the table's options
  std::string haplotypes;  // --haplotypes FILE; empty: the pedigree's own
  PairListing pairs = PairListing::all;
  // --breaks FILE and --verdicts FILE: the diagnosis' and the verdicts' TSV
  // tables; empty: none. --mutation-rate R adds the mutations expected in
  // each bracket to the diagnosis.
  std::string breaks;
  std::string verdicts;
  std::optional<double> mutation_rate;
  // --compare and its settings; the tree's rows come from --haplogroup-tree
  // FILE when it names one.
  ModelOptions model;
  std::string haplogroup_tree;
};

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
