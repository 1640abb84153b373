// The conflict picture: plans the drawn part of each conflicting clan and writes it as DOT.
#include "report/conflict_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "model/text_encoding.hpp"
#include "report/output_file.hpp"

namespace matriline {

namespace {

// Per-node working data of the planner, over the units on the maternal lines
// of the sequenced members of conflicting clans.
struct Work {
  std::vector<std::int32_t> unit;
  std::vector<std::int32_t> parent;  // node of the mother; -1 at the root
  std::vector<std::int32_t> clan;
  std::vector<char> sequenced;
  std::vector<char> removed;
  std::vector<char> equal_ancestor;
  std::vector<std::int64_t> conflicts;
  std::vector<std::int64_t> open_when_removed;
  std::vector<char> unresolved;
  // The daughters of node c are child_list[child_begin[c]] up to, not
  // including, child_list[child_begin[c + 1]].
  std::vector<std::int32_t> child_begin;
  std::vector<std::int32_t> child_list;

  std::int32_t add(std::int32_t u, std::int32_t c) {
    unit.push_back(u);
    parent.push_back(-1);
    clan.push_back(c);
    sequenced.push_back(0);
    removed.push_back(0);
    equal_ancestor.push_back(0);
    conflicts.push_back(0);
    open_when_removed.push_back(0);
    unresolved.push_back(0);
    return static_cast<std::int32_t>(unit.size() - 1);
  }
  std::int32_t children(std::int32_t c) const {
    return child_begin[static_cast<std::size_t>(c) + 1] - child_begin[c];
  }
  std::int32_t first_child(std::int32_t c) const {
    return child_list[child_begin[static_cast<std::size_t>(c)]];
  }
};

}  // namespace

namespace {

// What the planner knows of each clan with a sequenced member before it
// chooses: where its first records stand, its conflicts and its members.
struct ClanTally {
  std::int32_t root = 0;
  std::int64_t first = 0;            // h_list position of its first record
  std::int64_t first_conflict = -1;  // of its first record with a conflict; -1: none
  std::int64_t conflicts = 0;        // ERROR pairs, each counted at both its units
  std::int32_t members = 0;          // distinct sequenced units
};

// The top of every unit's maternal line, by unit (0 for nobody and for the
// units on or above a cycle of mother links, whose lines have no top).
std::vector<std::int32_t> line_tops(const Pedigree& pedigree) {
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  std::vector<std::int32_t> top(n, -1);  // -1: not yet known
  std::vector<char> on_walk(n, 0);
  std::vector<std::int32_t> walk;
  if (n > 0) top[0] = 0;
  for (std::size_t start = 1; start < n; ++start) {
    if (top[start] >= 0) continue;
    walk.clear();
    std::int32_t x = static_cast<std::int32_t>(start);
    std::int32_t found = 0;
    while (true) {
      if (top[x] >= 0) {
        found = top[x];
        break;
      }
      if (on_walk[x]) break;  // a cycle: no top
      on_walk[x] = 1;
      walk.push_back(x);
      const std::int32_t mother = pedigree.mother_table[x];
      if (mother == 0) {
        found = x;
        break;
      }
      x = mother;
    }
    for (const std::int32_t w : walk) {
      top[w] = found;
      on_walk[w] = 0;
    }
  }
  return top;
}

// The clans drawn, as indices into `tallies`, in drawing order.
std::vector<std::size_t> choose_clans(const std::vector<ClanTally>& tallies,
                                      const std::unordered_map<std::int32_t, std::size_t>& of_root,
                                      const ClanChoice& choice, const Pedigree& pedigree,
                                      ConflictGraph& graph) {
  std::vector<std::size_t> chosen;
  for (std::size_t k = 0; k < tallies.size(); ++k)
    if (tallies[k].first_conflict >= 0) ++graph.conflicting_clans;
  if (choice.units.empty()) {
    for (std::size_t k = 0; k < tallies.size(); ++k)
      if (tallies[k].first_conflict >= 0) chosen.push_back(k);
    if (chosen.size() > choice.most) {
      const auto more = [&](std::size_t a, std::size_t b) {
        if (tallies[a].conflicts != tallies[b].conflicts)
          return tallies[a].conflicts > tallies[b].conflicts;
        return tallies[a].first_conflict < tallies[b].first_conflict;
      };
      std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(choice.most),
                       chosen.end(), more);
      chosen.resize(choice.most);
    }
    graph.left_out_clans = graph.conflicting_clans - static_cast<std::int32_t>(chosen.size());
  } else {
    std::vector<char> taken(tallies.size(), 0);
    for (const std::int32_t unit : choice.units) {
      // The top of the unit's maternal line, which need not be a sequenced
      // one: walked up, at most once round a cycle (which no sequenced
      // line reaches, and which has no top).
      std::int32_t top = unit;
      for (std::int32_t steps = 0; pedigree.mother_table[top] != 0 && steps < pedigree.unit_count;
           ++steps)
        top = pedigree.mother_table[top];
      const auto clan = pedigree.mother_table[top] == 0 ? of_root.find(top) : of_root.end();
      if (clan == of_root.end()) {
        std::vector<std::int32_t>& none = graph.unsequenced_clans;
        if (std::find(none.begin(), none.end(), unit) == none.end()) none.push_back(unit);
        continue;
      }
      if (!taken[clan->second]) chosen.push_back(clan->second);
      taken[clan->second] = 1;
    }
  }
  // Conflicting clans by their first conflict, then the others by their first record.
  const auto key = [&](std::size_t k) {
    const ClanTally& t = tallies[k];
    return t.first_conflict >= 0 ? std::pair<int, std::int64_t>(0, t.first_conflict)
                                 : std::pair<int, std::int64_t>(1, t.first);
  };
  std::sort(chosen.begin(), chosen.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return chosen;
}

}  // namespace

ConflictGraph plan_conflict_graph(const DrawingInputs& in, const ClanChoice& choice) {
  const Pedigree& pedigree = in.pedigree;
  const Comparison& comparison = in.comparison;
  const MaternalForest& forest = in.forest;
  ConflictGraph graph;
  graph.modelled = !in.relation.exact();
  const std::size_t h = pedigree.h_list.size();
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  // A unit's conflicts, as counted whether or not its partners were listed:
  // every record of a unit has the same partners.
  auto conflicts_of = [&](std::size_t p) -> std::int64_t {
    return comparison.conflict_count[pedigree.h_list[p]];
  };
  bool any = false;
  for (std::size_t p = 0; p < h && !any; ++p) any = conflicts_of(p) > 0;
  if (!any && choice.units.empty()) return graph;

  const auto root = [&](std::int32_t unit) { return forest.root_unit(unit); };
  std::vector<ClanTally> tallies;
  std::unordered_map<std::int32_t, std::size_t> tally_of_root;
  {
    std::vector<char> counted(n, 0);
    for (std::size_t p = 0; p < h; ++p) {
      const std::int32_t u = pedigree.h_list[p];
      const auto [clan, fresh] = tally_of_root.try_emplace(root(u), tallies.size());
      if (fresh) tallies.push_back({root(u), static_cast<std::int64_t>(p)});
      ClanTally& t = tallies[clan->second];
      if (conflicts_of(p) > 0 && t.first_conflict < 0)
        t.first_conflict = static_cast<std::int64_t>(p);
      if (counted[u]) continue;
      counted[u] = 1;
      ++t.members;
      t.conflicts += conflicts_of(p);
    }
  }
  const std::vector<std::size_t> chosen =
      choose_clans(tallies, tally_of_root, choice, pedigree, graph);
  std::unordered_map<std::int32_t, std::int32_t> clan_of_root;
  std::vector<std::int32_t> clan_root;
  std::vector<char> large;  // drawn around its conflicts only
  for (const std::size_t k : chosen) {
    clan_of_root.emplace(tallies[k].root, static_cast<std::int32_t>(clan_root.size()));
    clan_root.push_back(tallies[k].root);
    large.push_back(0);
  }
  // A clan is large by all its individuals, sequenced or not: the unit of
  // every maternal line's top, found once for each unit.
  {
    const std::vector<std::int32_t> tops = line_tops(pedigree);
    std::vector<std::int64_t> individuals(clan_root.size(), 0);
    for (std::size_t u = 1; u < n; ++u)
      if (const auto clan = clan_of_root.find(tops[u]); clan != clan_of_root.end())
        ++individuals[static_cast<std::size_t>(clan->second)];
    for (std::size_t k = 0; k < clan_root.size(); ++k)
      large[k] = individuals[k] > tuning::most_drawn_members;
  }

  // Every unit on the lines from the clans' sequenced members up to their roots.
  Work w;
  std::vector<std::int32_t> node_of(n, -1);
  for (std::size_t p = 0; p < h; ++p) {
    const std::int32_t u = pedigree.h_list[p];
    auto clan = clan_of_root.find(root(u));
    if (clan == clan_of_root.end()) continue;
    for (std::int32_t x = u; x != 0 && node_of[x] < 0; x = pedigree.mother_table[x]) {
      node_of[x] = w.add(x, clan->second);
      if (x == root(u)) break;
    }
    const std::int32_t c = node_of[u];
    if (!w.sequenced[c]) w.conflicts[c] = conflicts_of(p);
    w.sequenced[c] = 1;
    if (p < comparison.unresolved_at.size() && comparison.unresolved_at[p] != 0)
      w.unresolved[c] = 1;
  }
  const std::size_t nodes = w.unit.size();
  // Removed units and their equal-haplotype ancestors, nearest first, as
  // the misplaced check found them.
  std::unordered_map<std::int32_t, const MisplacedUnit*> equal_of;
  for (const MisplacedUnit& found : in.misplaced.found) equal_of.emplace(found.unit, &found);
  std::vector<std::vector<EqualLink>> links(clan_root.size());
  std::vector<std::int32_t> removed_in(clan_root.size(), 0);
  for (std::size_t k = 0; k < in.pruning.misplaced.size(); ++k) {
    const std::int32_t u = in.pruning.misplaced[k];
    const std::int32_t c = node_of[u];
    if (c < 0) continue;
    w.removed[c] = 1;
    w.open_when_removed[c] = in.pruning.open_at_removal[k];
    const std::int32_t clan = w.clan[c];
    ++removed_in[clan];
    const auto found = equal_of.find(u);
    if (found == equal_of.end()) continue;
    for (const EqualAncestor& a : found->second->ancestors) {
      w.equal_ancestor[node_of[static_cast<std::size_t>(a.unit)]] = 1;
      links[clan].push_back({u, a.unit, static_cast<std::int32_t>(a.distance)});
    }
  }

  // The daughters of every node, counted, and the first of them, from which
  // the top of each clan is found: the top of all its sequenced lines.
  std::vector<std::int32_t> daughters(nodes, 0);
  std::vector<std::int32_t> only_daughter(nodes, -1);
  for (std::size_t c = 0; c < nodes; ++c) {
    const std::int32_t u = w.unit[c];
    if (u == clan_root[w.clan[c]]) continue;
    const std::int32_t m = node_of[pedigree.mother_table[static_cast<std::size_t>(u)]];
    if (m < 0) continue;
    w.parent[c] = m;
    if (daughters[m]++ == 0) only_daughter[m] = static_cast<std::int32_t>(c);
  }
  std::vector<std::int32_t> tops(clan_root.size());
  for (std::size_t k = 0; k < clan_root.size(); ++k) {
    std::int32_t top = node_of[clan_root[k]];
    while (!w.sequenced[top] && daughters[top] == 1) top = only_daughter[top];
    tops[k] = top;
  }
  // The nodes drawn: all of a clan's, or, in a large clan, its top and the
  // lines of the members that pruning removed for their conflicts (a member
  // in conflict with one removed member alone is not drawn).
  std::vector<char> drawn(nodes, 1);
  for (std::size_t c = 0; c < nodes; ++c)
    if (large[w.clan[c]]) drawn[c] = 0;
  for (std::size_t k = 0; k < clan_root.size(); ++k) drawn[tops[k]] = 1;
  for (std::size_t c = 0; c < nodes; ++c) {
    if (!large[w.clan[c]] || !w.removed[c]) continue;
    for (std::int32_t x = static_cast<std::int32_t>(c); x >= 0 && !drawn[x]; x = w.parent[x])
      drawn[x] = 1;
  }
  w.child_begin.assign(nodes + 1, 0);
  for (std::size_t c = 0; c < nodes; ++c)
    if (drawn[c] && w.parent[c] >= 0) ++w.child_begin[static_cast<std::size_t>(w.parent[c]) + 1];
  for (std::size_t c = 0; c < nodes; ++c) w.child_begin[c + 1] += w.child_begin[c];
  w.child_list.assign(static_cast<std::size_t>(w.child_begin[nodes]), 0);
  {
    std::vector<std::int32_t> fill(w.child_begin.begin(), w.child_begin.end() - 1);
    for (std::size_t c = 0; c < nodes; ++c)
      if (drawn[c] && w.parent[c] >= 0)
        w.child_list[fill[static_cast<std::size_t>(w.parent[c])]++] = static_cast<std::int32_t>(c);
  }

  graph.clans.resize(clan_root.size());
  std::vector<std::int32_t> run;
  std::vector<std::int32_t> stack;
  std::vector<std::int32_t> next;
  for (std::size_t k = 0; k < clan_root.size(); ++k) {
    GraphClan& clan = graph.clans[k];
    clan.root = clan_root[k];
    clan.removed = removed_in[k];
    clan.links = std::move(links[k]);
    // The lines of all sequenced members first meet at the top.
    const std::int32_t top = tops[k];
    clan.top = w.unit[top];

    auto kept = [&](std::int32_t c) { return c == top || w.sequenced[c] || w.children(c) >= 2; };
    auto emit = [&](std::int32_t c) {
      const std::size_t i = static_cast<std::size_t>(c);
      clan.nodes.push_back({w.unit[i], w.sequenced[i] != 0, w.removed[i] != 0,
                            w.equal_ancestor[i] != 0, w.conflicts[i], w.open_when_removed[i],
                            w.unresolved[i] != 0});
      if (w.sequenced[i]) ++clan.sequenced;
    };
    stack.assign(1, top);
    while (!stack.empty()) {
      const std::int32_t c = stack.back();
      stack.pop_back();
      emit(c);
      const std::int32_t first = w.child_begin[c];
      const std::int32_t last = w.child_begin[static_cast<std::size_t>(c) + 1];
      next.clear();
      for (std::int32_t i = first; i < last; ++i) {
        run.clear();
        std::int32_t y = w.child_list[i];
        while (!kept(y)) {
          run.push_back(y);
          y = w.first_child(y);
        }
        if (static_cast<std::int32_t>(run.size()) <= longest_drawn_run) {
          std::int32_t mother = c;
          for (std::int32_t r : run) {
            emit(r);
            clan.edges.push_back({w.unit[mother], w.unit[r], 1});
            mother = r;
          }
          clan.edges.push_back({w.unit[mother], w.unit[y], 1});
        } else {
          clan.edges.push_back({w.unit[c], w.unit[y], static_cast<std::int32_t>(run.size()) + 1});
        }
        next.push_back(y);
      }
      // Pushed in reverse, so that daughters come out in registration order.
      stack.insert(stack.end(), next.rbegin(), next.rend());
    }
    // Each ERROR pair counted at both its units, drawn or not.
    clan.conflicts = tallies[chosen[k]].conflicts / 2;
    clan.left_out = tallies[chosen[k]].members - clan.sequenced;
    clan.sequenced = tallies[chosen[k]].members;
  }
  return graph;
}

std::vector<std::int32_t> units_with_ids(const Pedigree& pedigree,
                                         const std::vector<std::string>& ids,
                                         std::vector<std::string>& unknown) {
  std::unordered_map<std::string_view, std::int32_t> unit_of;
  for (const std::string& id : ids) unit_of.emplace(id, 0);
  std::size_t found = 0;
  for (std::int32_t u = 1; u < pedigree.unit_count && found < unit_of.size(); ++u) {
    const auto named = unit_of.find(pedigree.id_text(u));
    if (named == unit_of.end() || named->second != 0) continue;
    named->second = u;
    ++found;
  }
  std::vector<std::int32_t> units;
  for (const std::string& id : ids) {
    const std::int32_t u = unit_of.at(id);
    if (u != 0)
      units.push_back(u);
    else
      unknown.push_back(id);
  }
  return units;
}

std::vector<bool> named_units(const ConflictGraph& graph, const Pedigree& pedigree) {
  std::vector<bool> wanted(static_cast<std::size_t>(pedigree.unit_count), false);
  for (const GraphClan& clan : graph.clans) {
    wanted[clan.root] = true;
    for (const GraphNode& node : clan.nodes) wanted[node.unit] = true;
  }
  return wanted;
}

namespace {

// Appends the escaped text of `bytes` (no quotes) to `out`; true when it was
// cut after `max_chars` characters (0: no limit).
bool append_escaped(std::string& out, std::string_view bytes, std::size_t max_chars) {
  static const char hex[] = "0123456789ABCDEF";
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (max_chars != 0 && chars == max_chars) {
      out.append("\xE2\x80\xA6");  // an ellipsis
      return true;
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = utf8_length(bytes, i);
    // C1 control characters are well-formed UTF-8 but show nothing.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (c == '&') {
      out.append("&amp;");  // Graphviz reads entities such as &amp; in every label
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (len > 1 && !c1) {
      out.append(bytes.substr(i, len));
    } else {
      // Shown as the four characters \xNN: the backslash itself is escaped.
      len = c1 ? 2 : 1;
      for (std::size_t k = 0; k < len; ++k) {
        const unsigned char e = static_cast<unsigned char>(bytes[i + k]);
        out.append("\\\\x").push_back(hex[e >> 4]);
        out.push_back(hex[e & 15]);
      }
    }
    i += len;
    ++chars;
  }
  return false;
}

// Fill colours for haplotypes: a pastel palette, then hues spaced by the
// golden angle. Red, blue and grey are kept for the marks and the
// unsequenced mothers.
std::string colour(std::size_t index) {
  static const char* const palette[] = {"#8dd3c7", "#ffffb3", "#bebada", "#80b1d3",
                                        "#fdb462", "#b3de69", "#fccde5", "#ccebc5",
                                        "#bc80bd", "#ffed6f", "#a6cee3", "#e5d8bd"};
  constexpr std::size_t size = sizeof palette / sizeof palette[0];
  if (index < size) return palette[index];
  const double hue = std::fmod(0.13 + static_cast<double>(index - size) * 0.6180339887498949, 1.0);
  const double saturation = (index % 2 == 0) ? 0.30 : 0.45;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f %.3f 1.000", hue, saturation);
  return text;
}

std::string plural(std::int64_t count, std::string_view word) {
  std::string text = std::to_string(count);
  text.push_back(' ');
  text.append(word);
  if (count != 1) text.push_back('s');
  return text;
}

// Longest texts a label shows, in characters.
constexpr std::size_t name_chars = 30;
constexpr std::size_t small_name_chars = 24;
constexpr std::size_t haplotype_chars = 24;

// The legend's lines, as plain text.
constexpr std::string_view legend[] = {
    "fill colour: haplotype;  thick red outline: removed by pruning (Table1.txt);  double outline: "
    "ancestor with the same haplotype as a removed unit (misplaced_branches.txt), linked to it by "
    "a dotted blue arrow",
    "small grey: not sequenced;  dashed edge \"N generations\": a line of unsequenced mothers "
    "drawn as one edge"};
// The same under the paternal line, whose drawn edges are father links.
constexpr std::string_view paternal_legend[] = {
    legend[0],
    "small grey: not sequenced;  dashed edge \"N generations\": a line of unsequenced fathers "
    "drawn as one edge"};
constexpr std::string_view break_legend =
    "red edge \"break\": the haplotype changes on one of the links of a bracket of the diagnosis "
    "(--breaks)";
constexpr std::string_view unresolved_legend =
    "dashed outline: in a pair whose haplotypes are neither a match nor a conflict";

// One colour per haplotype, given out in reading order.
std::unordered_map<std::int32_t, std::string> colours(const ConflictGraph& graph,
                                                      const Pedigree& pedigree) {
  std::unordered_map<std::int32_t, std::string> colour_of;
  for (const GraphClan& clan : graph.clans)
    for (const GraphNode& node : clan.nodes)
      if (node.sequenced) {
        const std::int32_t code = pedigree.haplotype_table[node.unit];
        if (!colour_of.count(code)) colour_of.emplace(code, colour(colour_of.size()));
      }
  return colour_of;
}

// The graph-wide settings of every drawing, after its label.
constexpr std::string_view node_and_edge_defaults =
    "  node [fontname=\"Helvetica\", fontsize=10, shape=box, style=\"rounded,filled\", "
    "color=gray40, margin=\"0.06,0.02\", height=0.25, width=0.3];\n"
    "  edge [color=gray45, arrowsize=0.5, fontname=\"Helvetica\", fontsize=8, "
    "fontcolor=gray30];\n";

void append_clan(const ConflictGraph& graph, const Pedigree& pedigree, std::size_t k,
                 const std::unordered_map<std::int32_t, std::string>& colour_of, bool titled,
                 std::string& out);

}  // namespace

std::string dot_string(std::string_view bytes, std::size_t max_chars) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  append_escaped(out, bytes, max_chars);
  out.push_back('"');
  return out;
}

std::vector<std::string> legend_lines(const ConflictGraph& graph) {
  std::vector<std::string> lines;
  if (graph.clans.empty()) {
  } else if (graph.line == Line::paternal) {
    lines.assign(std::begin(paternal_legend), std::end(paternal_legend));
  } else {
    lines.assign(std::begin(legend), std::end(legend));
  }
  if (!graph.break_daughters.empty()) lines.emplace_back(break_legend);
  if (!graph.clans.empty() && graph.modelled) lines.emplace_back(unresolved_legend);
  return lines;
}

void write_dot(const ConflictGraph& graph, const Pedigree& pedigree, std::string_view title,
               std::string& out) {
  // Generations run from left to right, so that a clan of a few hundred
  // sequenced members grows downwards, one member per row. Graphviz turns
  // its top-down layout to draw that, which puts the first-stated clan and
  // daughter at the bottom: clans, nodes and edges are therefore stated in
  // reverse, and the drawing reads top-down in the order of the pedigree file.
  out.append("digraph matriline {\n");
  out.append(
      "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11, nodesep=0.08, ranksep=0.3, "
      "labelloc=t, labeljust=l, label=\"");
  // --line paternal: the clans are along father links.
  const bool paternal = graph.line == Line::paternal;
  if (paternal)
    out.append(graph.clans.empty() ? "No paternal clan holds a conflict in "
                                   : "Paternal clans (father links) with conflicts in ");
  else
    out.append(graph.clans.empty() ? "No maternal clan holds a conflict in "
                                   : "Maternal clans with conflicts in ");
  append_escaped(out, title, 0);
  out.append("\\l");
  for (const std::string& line : legend_lines(graph)) {
    append_escaped(out, line, 0);
    out.append("\\l");
  }
  out.append("\"];\n");
  out.append(node_and_edge_defaults);
  const std::unordered_map<std::int32_t, std::string> colour_of = colours(graph, pedigree);
  for (std::size_t k = graph.clans.size(); k-- > 0;)
    append_clan(graph, pedigree, k, colour_of, true, out);
  out.append("}\n");
}

std::vector<std::string> clan_dots(const ConflictGraph& graph, const Pedigree& pedigree) {
  const std::unordered_map<std::int32_t, std::string> colour_of = colours(graph, pedigree);
  std::vector<std::string> dots(graph.clans.size());
  for (std::size_t k = 0; k < graph.clans.size(); ++k) {
    std::string& out = dots[k];
    out.append("digraph clan {\n");
    out.append(
        "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11, nodesep=0.08, "
        "ranksep=0.3];\n");
    out.append(node_and_edge_defaults);
    append_clan(graph, pedigree, k, colour_of, false, out);
    out.append("}\n");
  }
  return dots;
}

namespace {

void append_clan(const ConflictGraph& graph, const Pedigree& pedigree, std::size_t k,
                 const std::unordered_map<std::int32_t, std::string>& colour_of, bool titled,
                 std::string& out) {
  const auto append_id = [&](std::int32_t unit) { append_escaped(out, pedigree.id_text(unit), 0); };
  const auto name_of = [&](std::int32_t unit) -> std::string_view {
    auto it = graph.names.find(unit);
    return it == graph.names.end() ? std::string_view() : std::string_view(it->second);
  };
  const auto node_name = [](std::int32_t unit) {
    std::string name(1, 'u');
    name.append(std::to_string(unit));
    return name;
  };
  const GraphClan& clan = graph.clans[k];
  out.append("  subgraph cluster_").append(std::to_string(k + 1)).append(" {\n");
  if (!titled) {
    out.append("    graph [style=rounded, color=gray70];\n");
  } else {
    out.append(graph.line == Line::paternal
                   ? "    graph [style=rounded, color=gray70, label=\"paternal clan of "
                   : "    graph [style=rounded, color=gray70, label=\"maternal clan of ");
    append_id(clan.root);
    if (!name_of(clan.root).empty()) {
      out.append(" (");
      append_escaped(out, name_of(clan.root), name_chars);
      out.append(")");
    }
    out.append(": ").append(plural(clan.sequenced, "sequenced member"));
    out.append(", ").append(plural(clan.conflicts, "conflict"));
    out.append(", ").append(std::to_string(clan.removed)).append(" removed");
    if (clan.top != clan.root) {
      out.append("; their lines meet at ");
      append_id(clan.top);
    }
    if (clan.left_out > 0)
      out.append("; drawn around its conflicts: ")
          .append(plural(clan.left_out, "sequenced member"))
          .append(" left out");
    out.append("\"];\n");
  }

  for (auto node = clan.nodes.rbegin(); node != clan.nodes.rend(); ++node) {
    out.append("    ").append(node_name(node->unit)).append(" [label=\"");
    append_id(node->unit);
    const std::string_view name = name_of(node->unit);
    if (!node->sequenced) {
      if (!name.empty()) {
        out.append("\\n");
        append_escaped(out, name, small_name_chars);
      }
      out.append(
          "\", shape=ellipse, style=filled, fillcolor=gray92, color=gray65, fontcolor=gray35, "
          "fontsize=7, height=0.15, width=0.15, margin=\"0.02,0.01\"];\n");
      continue;
    }
    if (!name.empty()) {
      out.append("\\n");
      append_escaped(out, name, name_chars);
    }
    const std::string& haplotype = pedigree.haplotype_of(node->unit);
    out.append("\\n");
    if (haplotype.empty())
      out.append("\\\"\\\"");  // the empty string, shown as ""
    else if (append_escaped(out, haplotype, haplotype_chars))
      out.append(" (").append(std::to_string(haplotype.size())).append(" bytes)");
    // A removed unit shows both counts, which differ once a partner was
    // removed before it: all its conflicts, and those still open when it
    // was removed, the count in Table1.txt.
    if (node->conflicts > 0) {
      out.append("\\n").append(plural(node->conflicts, "conflict"));
      if (node->removed)
        out.append(", ")
            .append(std::to_string(node->open_when_removed))
            .append(" open when removed");
    }
    out.append("\", fillcolor=\"")
        .append(colour_of.at(pedigree.haplotype_table[node->unit]))
        .append("\"");
    if (node->unresolved) out.append(", style=\"rounded,filled,dashed\"");
    if (node->removed) out.append(", color=\"#d62728\", penwidth=3");
    if (node->equal_ancestor) {
      out.append(", peripheries=2");
      if (!node->removed) out.append(", color=\"#1f4e9c\", penwidth=1.5");
    }
    out.append("];\n");
  }
  for (auto edge = clan.edges.rbegin(); edge != clan.edges.rend(); ++edge) {
    out.append("    ")
        .append(node_name(edge->mother))
        .append(" -> ")
        .append(node_name(edge->daughter));
    const bool broken = graph.break_daughters.count(edge->daughter) != 0;
    if (edge->generations > 1)
      out.append(" [style=dashed, label=\"")
          .append(broken ? "break\\n" : "")
          .append(plural(edge->generations, "generation"))
          .append(broken ? "\", color=\"#d62728\", fontcolor=\"#d62728\"]" : "\"]");
    else if (broken)
      out.append(" [label=\"break\", color=\"#d62728\", fontcolor=\"#d62728\"]");
    out.append(";\n");
  }
  for (const EqualLink& link : clan.links) {
    out.append("    ")
        .append(node_name(link.removed))
        .append(" -> ")
        .append(node_name(link.ancestor));
    out.append(
           " [constraint=false, style=dotted, penwidth=1.5, color=\"#1f4e9c\", "
           "fontcolor=\"#1f4e9c\", "
           "arrowhead=empty, label=\"same haplotype,\\n")
        .append(plural(link.distance, "generation"))
        .append(" up\"];\n");
  }
  out.append("  }\n");
}

}  // namespace

void write_conflict_graph(const ConflictGraph& graph, const Pedigree& pedigree,
                          const std::string& title, OutputFile& out) {
  std::string text;
  write_dot(graph, pedigree, title, text);
  out.write(text);
}

}  // namespace matriline
