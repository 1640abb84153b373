// The conflict picture: a Graphviz DOT drawing of every maternal clan that holds a conflict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/maternal_forest.hpp"
#include "analysis/misplaced_check.hpp"
#include "model/diagnostics.hpp"
#include "model/line.hpp"
#include "model/pedigree.hpp"
#include "platform/tuning.hpp"

namespace matriline {

class OutputFile;

// One drawn individual. Sequenced units carry a haplotype; the others are the
// unsequenced mothers where lines join or that stand alone between two drawn
// individuals.
struct GraphNode {
  std::int32_t unit = 0;
  bool sequenced = false;
  bool removed = false;         // listed in Table1.txt
  bool equal_ancestor = false;  // an equal-haplotype ancestor of a removed unit
  std::int64_t conflicts = 0;   // ERROR pairs the unit belongs to, as the comparison counted them
  // Of those, the ones still open when pruning removed the unit: the count
  // that Table1.txt gives. 0 for a unit that stays.
  std::int64_t open_when_removed = 0;
  // Under a model other than exact: in a pair with a common ancestor whose
  // haplotypes are neither a match nor a conflict.
  bool unresolved = false;
};

// A mother-to-daughter edge. More than one generation means a run of
// unsequenced mothers that the drawing leaves out.
struct GraphEdge {
  std::int32_t mother = 0;  // unit indices
  std::int32_t daughter = 0;
  std::int32_t generations = 1;
};

// From a removed unit up to one of its equal-haplotype ancestors.
struct EqualLink {
  std::int32_t removed = 0;
  std::int32_t ancestor = 0;
  std::int32_t distance = 0;
};

// The individuals that share one maternal root, drawn from the common
// ancestor of all its sequenced members (top) downwards. A clan of more than
// tuning::most_drawn_members individuals (sequenced or not) is drawn around
// its conflicts only: the members that pruning removed for their conflicts,
// and their lines up to the top (which hold their equal-haplotype ancestors).
struct GraphClan {
  std::int32_t root = 0;
  std::int32_t top = 0;
  std::int32_t sequenced = 0;  // distinct sequenced units
  std::int32_t left_out = 0;   // of those, the ones not drawn
  std::int64_t conflicts = 0;  // ERROR pairs inside the clan
  std::int32_t removed = 0;
  std::vector<GraphNode> nodes;  // in depth-first order from top
  std::vector<GraphEdge> edges;  // in the same order, by daughter
  std::vector<EqualLink> links;  // in removal order, nearest ancestor first
};

struct ConflictGraph {
  // In order of their first conflicting h_list position; clans without a
  // conflict, drawn because an individual of theirs was named, follow in
  // order of their first sequenced position.
  std::vector<GraphClan> clans;
  std::int32_t conflicting_clans = 0;  // clans with a conflict, drawn or not
  std::int32_t left_out_clans = 0;     // of those, the ones not drawn
  // Units named to have their clans drawn whose clan holds no sequenced
  // individual, and so is not drawn.
  std::vector<std::int32_t> unsequenced_clans;
  std::unordered_map<std::int32_t, std::string> names;  // leading fields, by unit
  // With the diagnosis: the daughters of the links in its brackets, whose
  // edges are labelled "break"; empty otherwise.
  std::unordered_set<std::int32_t> break_daughters;
  bool modelled = false;       // compared under a model other than exact
  Line line = Line::maternal;  // --line: the drawing's title names the line
};

// A run of more unsequenced mothers than this, between two drawn individuals,
// becomes one edge labelled with its number of generations.
inline constexpr std::int32_t longest_drawn_run = 1;

// What the drawing is made from: the results of a finished run.
struct DrawingInputs {
  const Pedigree& pedigree;
  const MaternalForest& forest;
  const Comparison& comparison;
  const Pruning& pruning;
  const MisplacedCheck& misplaced;
  const HaplotypeRelation& relation;
};

// Which clans are drawn: the `most` clans with the most conflicts (ties go
// to the clan whose first conflict comes first), or, when `units` is not
// empty, the clans of those units, with or without conflicts.
struct ClanChoice {
  std::size_t most = tuning::drawn_clans;
  std::vector<std::int32_t> units;
};

// Plans the drawing: the chosen clans from the conflict partners, the
// removed units and their equal-haplotype ancestors, over the forest.
ConflictGraph plan_conflict_graph(const DrawingInputs& inputs, const ClanChoice& choice = {});

// The units of `ids`, IDs as the reports print them, in the order of `ids`;
// the IDs that no unit has go to `unknown`.
std::vector<std::int32_t> units_with_ids(const Pedigree& pedigree,
                                         const std::vector<std::string>& ids,
                                         std::vector<std::string>& unknown);

// The units whose names the drawing shows (indexed by unit): every drawn
// individual and each clan's root.
std::vector<bool> named_units(const ConflictGraph& graph, const Pedigree& pedigree);

// A DOT string literal that shows `bytes` as text: quotes, backslashes and
// '&' are escaped, well-formed UTF-8 passes, every other byte that is not
// printable ASCII shows as \xNN. Longer texts are cut after `max_chars`
// characters and end with an ellipsis and their length in bytes.
std::string dot_string(std::string_view bytes, std::size_t max_chars = 0);

// The whole DOT text; `title` names the input in the legend.
void write_dot(const ConflictGraph& graph, const Pedigree& pedigree, std::string_view title,
               std::string& out);

// One DOT text per clan, in the order of graph.clans: each clan drawn alone,
// without the legend and its title (which the page gives), with the colours
// of the whole drawing.
std::vector<std::string> clan_dots(const ConflictGraph& graph, const Pedigree& pedigree);

// The legend of the drawing as lines of plain text, for a page that shows
// the clans one by one.
std::vector<std::string> legend_lines(const ConflictGraph& graph);

// Writes the DOT text of the planned drawing (its names filled in) to
// `out`, the drawing's file, whose writes throw when they fail.
void write_conflict_graph(const ConflictGraph& graph, const Pedigree& pedigree,
                          const std::string& title, OutputFile& out);

}  // namespace matriline
