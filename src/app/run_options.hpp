// What one run is asked to do: the input, the reports and every option of
// the command line, in one struct that the command line fills and the run
// reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "intake/pedigree_forms.hpp"
#include "model/pedigree.hpp"

namespace matriline {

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
  // --graph-clans N|ID,...: the clans drawn (by --graph and --html), the N
  // with the most conflicts or those of the IDs; neither: the default number.
  std::optional<std::size_t> graph_clans;
  std::vector<std::string> graph_clan_ids;
  std::string html;  // --html FILE: the report page; empty: none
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
  // The answers: --lineages FILE and --plan FILE (empty: none), the plan's
  // length (--plan-size), and --parent-age MIN,MAX for the candidate
  // mothers of --breaks (none: no age rule).
  std::string lineages;
  std::string plan;
  std::int32_t plan_size = 20;
  std::optional<std::pair<std::int32_t, std::int32_t>> parent_age;
  // --compare and its settings; the tree's rows come from --haplogroup-tree
  // FILE when it names one.
  ModelOptions model;
  std::string haplogroup_tree;
  // --summary FILE: the run's figures, warnings and steps as one JSON
  // object; empty: none. `arguments` are the command line's, as given, for
  // the summary to show.
  std::string summary;
  std::vector<std::string> arguments;
};

}  // namespace matriline
