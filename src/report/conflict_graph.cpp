// The conflict picture: plans the drawn part of each conflicting clan and writes it as DOT.
#include "report/conflict_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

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

ConflictGraph plan_conflict_graph(const DrawingInputs& in) {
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
  if (!any) return graph;

  const auto root = [&](std::int32_t unit) { return forest.root_unit(unit); };
  std::unordered_map<std::int32_t, std::int32_t> clan_of_root;
  std::vector<std::int32_t> clan_root;
  for (std::size_t p = 0; p < h; ++p) {
    if (conflicts_of(p) == 0) continue;
    const std::int32_t r = root(pedigree.h_list[p]);
    if (clan_of_root.try_emplace(r, static_cast<std::int32_t>(clan_root.size())).second)
      clan_root.push_back(r);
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
  w.child_begin.assign(nodes + 1, 0);
  for (std::size_t c = 0; c < nodes; ++c) {
    const std::int32_t u = w.unit[c];
    if (u == clan_root[w.clan[c]]) continue;
    const std::int32_t m = node_of[pedigree.mother_table[static_cast<std::size_t>(u)]];
    if (m < 0) continue;
    w.parent[c] = m;
    ++w.child_begin[static_cast<std::size_t>(m) + 1];
  }
  for (std::size_t c = 0; c < nodes; ++c) w.child_begin[c + 1] += w.child_begin[c];
  w.child_list.assign(static_cast<std::size_t>(w.child_begin[nodes]), 0);
  {
    std::vector<std::int32_t> fill(w.child_begin.begin(), w.child_begin.end() - 1);
    for (std::size_t c = 0; c < nodes; ++c)
      if (w.parent[c] >= 0)
        w.child_list[fill[static_cast<std::size_t>(w.parent[c])]++] = static_cast<std::int32_t>(c);
  }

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
    std::int32_t top = node_of[clan.root];
    while (!w.sequenced[top] && w.children(top) == 1) top = w.first_child(top);
    clan.top = w.unit[top];

    auto kept = [&](std::int32_t c) { return c == top || w.sequenced[c] || w.children(c) >= 2; };
    auto emit = [&](std::int32_t c) {
      const std::size_t i = static_cast<std::size_t>(c);
      clan.nodes.push_back({w.unit[i], w.sequenced[i] != 0, w.removed[i] != 0,
                            w.equal_ancestor[i] != 0, w.conflicts[i], w.open_when_removed[i],
                            w.unresolved[i] != 0});
      if (w.sequenced[i]) {
        ++clan.sequenced;
        clan.conflicts += w.conflicts[i];
      }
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
    clan.conflicts /= 2;  // each ERROR pair counted at both its positions
  }
  return graph;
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

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
std::size_t utf8_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto tail = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return tail(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return tail(1, lo, hi) && tail(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return tail(1, lo, hi) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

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
    std::size_t len = c >= 0x80 ? utf8_length(bytes.substr(i)) : 1;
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

constexpr std::string_view legend =
    "fill colour: haplotype;  thick red outline: removed by pruning (Table1.txt);  double outline: "
    "ancestor "
    "with the same haplotype as a removed unit (misplaced_branches.txt), linked to it by a dotted "
    "blue "
    "arrow\\lsmall grey: not sequenced;  dashed edge \\\"N generations\\\": a line of unsequenced "
    "mothers drawn as one edge\\l";
constexpr std::string_view paternal_legend =
    "fill colour: haplotype;  thick red outline: removed by pruning (Table1.txt);  double outline: "
    "ancestor with the same haplotype as a removed unit (misplaced_branches.txt), linked to it by "
    "a "
    "dotted blue arrow\\lsmall grey: not sequenced;  dashed edge \\\"N generations\\\": a line of "
    "unsequenced fathers drawn as one edge\\l";
constexpr std::string_view break_legend =
    "red edge \\\"break\\\": the haplotype changes on one of the links of a bracket of the "
    "diagnosis (--breaks)\\l";

}  // namespace

std::string dot_string(std::string_view bytes, std::size_t max_chars) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  append_escaped(out, bytes, max_chars);
  out.push_back('"');
  return out;
}

void write_dot(const ConflictGraph& graph, const Pedigree& pedigree, std::string_view title,
               std::string& out) {
  const auto id_of = [&](std::int32_t unit) { return pedigree.id_text(unit); };
  const auto name_of = [&](std::int32_t unit) -> std::string_view {
    auto it = graph.names.find(unit);
    return it == graph.names.end() ? std::string_view() : std::string_view(it->second);
  };
  const auto node_name = [](std::int32_t unit) {
    std::string name(1, 'u');
    name.append(std::to_string(unit));
    return name;
  };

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
  if (!graph.clans.empty()) out.append(paternal ? paternal_legend : legend);
  if (!graph.break_daughters.empty()) out.append(break_legend);
  if (!graph.clans.empty() && graph.modelled)
    out.append("dashed outline: in a pair whose haplotypes are neither a match nor a conflict\\l");
  out.append("\"];\n");
  out.append(
      "  node [fontname=\"Helvetica\", fontsize=10, shape=box, style=\"rounded,filled\", "
      "color=gray40, margin=\"0.06,0.02\", height=0.25, width=0.3];\n");
  out.append(
      "  edge [color=gray45, arrowsize=0.5, fontname=\"Helvetica\", fontsize=8, "
      "fontcolor=gray30];\n");

  // One colour per haplotype, given out in reading order.
  std::unordered_map<std::int32_t, std::string> colour_of;
  for (const GraphClan& clan : graph.clans)
    for (const GraphNode& node : clan.nodes)
      if (node.sequenced) {
        const std::int32_t code = pedigree.haplotype_table[node.unit];
        if (!colour_of.count(code)) colour_of.emplace(code, colour(colour_of.size()));
      }

  for (std::size_t k = graph.clans.size(); k-- > 0;) {
    const GraphClan& clan = graph.clans[k];
    out.append("  subgraph cluster_").append(std::to_string(k + 1)).append(" {\n");
    out.append(paternal ? "    graph [style=rounded, color=gray70, label=\"paternal clan of "
                        : "    graph [style=rounded, color=gray70, label=\"maternal clan of ")
        .append(id_of(clan.root));
    if (!name_of(clan.root).empty()) {
      out.append(" (");
      append_escaped(out, name_of(clan.root), name_chars);
      out.append(")");
    }
    out.append(": ").append(plural(clan.sequenced, "sequenced member"));
    out.append(", ").append(plural(clan.conflicts, "conflict"));
    out.append(", ").append(std::to_string(clan.removed)).append(" removed");
    if (clan.top != clan.root) out.append("; their lines meet at ").append(id_of(clan.top));
    out.append("\"];\n");

    for (auto node = clan.nodes.rbegin(); node != clan.nodes.rend(); ++node) {
      out.append("    ")
          .append(node_name(node->unit))
          .append(" [label=\"")
          .append(id_of(node->unit));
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
          .append(colour_of[pedigree.haplotype_table[node->unit]])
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
  out.append("}\n");
}

void write_conflict_graph(const ConflictGraph& graph, const Pedigree& pedigree,
                          const std::string& title, OutputFile& out) {
  std::string text;
  write_dot(graph, pedigree, title, text);
  out.write(text);
}

}  // namespace matriline
