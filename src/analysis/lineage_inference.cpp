// The lineages of every unit: the relevant units' sets from the diagnosis,
// carried down every other line, mother before daughter, in one walk.
#include "analysis/lineage_inference.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace matriline {

Certainty Lineages::certainty(const Pedigree& pedigree, std::int32_t unit) const {
  if (pedigree.haplotype_table[unit] != no_haplotype) return Certainty::observed;
  const std::int32_t set = set_of[static_cast<std::size_t>(unit)];
  if (set < 0) return Certainty::none;
  return states.set_size(set) == 1 ? Certainty::certain : Certainty::ambiguous;
}

bool same_states(const LineStates& states, std::int32_t a, std::int32_t b) {
  if (a == b) return true;
  if (a < 0 || b < 0) return false;
  const std::size_t n = states.set_size(a);
  return n == states.set_size(b) &&
         std::equal(states.set_codes(a), states.set_codes(a) + n, states.set_codes(b));
}

namespace {

// The same sets under one number each: the nodes' sets repeat (most hold
// one haplotype), and a set per distinct content keeps every unit's row to
// a few sets that stay in cache.
LineStates distinct_sets(const LineStates& states, std::size_t codes) {
  LineStates out;
  out.set_of.resize(states.set_of.size());
  std::vector<std::int32_t> single(codes + 1, -1);
  std::map<std::vector<std::int32_t>, std::int32_t> several;
  std::vector<std::int32_t> renumbered(states.set_begin.size() - 1, -1);
  const auto add = [&](const std::int32_t* codes_of, std::size_t size) {
    const std::int32_t id = static_cast<std::int32_t>(out.set_begin.size()) - 1;
    out.codes.insert(out.codes.end(), codes_of, codes_of + size);
    out.set_begin.push_back(static_cast<std::int64_t>(out.codes.size()));
    return id;
  };
  for (std::size_t i = 0; i < states.set_of.size(); ++i) {
    const std::int32_t set = states.set_of[i];
    std::int32_t& id = renumbered[static_cast<std::size_t>(set)];
    if (id < 0) {
      const std::int32_t* c = states.set_codes(set);
      const std::size_t size = states.set_size(set);
      if (size == 1) {
        std::int32_t& known = single[static_cast<std::size_t>(c[0])];
        if (known < 0) known = add(c, 1);
        id = known;
      } else {
        auto [it, added] = several.try_emplace(std::vector<std::int32_t>(c, c + size), 0);
        if (added) it->second = add(c, size);
        id = it->second;
      }
    }
    out.set_of[i] = id;
  }
  return out;
}

}  // namespace

Lineages infer_lineages(const Pedigree& pedigree, const MaternalForest& forest, LineStates given) {
  LineStates states = distinct_sets(given, pedigree.haplotype_strings.size());
  given = LineStates{};
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  Lineages result;
  // Walk states in `lineage` until the numbering: unvisited, on the walk,
  // in a cycle; then the unit that starts the unit's segment.
  constexpr std::int32_t unvisited = -1;
  constexpr std::int32_t walking = -2;
  constexpr std::int32_t cyclic = -3;
  result.clan.assign(n, 0);
  result.set_of.assign(n, -1);
  result.lineage.assign(n, unvisited);
  std::vector<char> relevant(n, 0);
  const std::vector<std::int32_t>& units = forest.relevant();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::size_t u = static_cast<std::size_t>(units[i]);
    relevant[u] = 1;
    result.set_of[u] = states.set_of[i];
  }
  std::vector<std::int32_t> walk;
  for (std::size_t start = 1; start < n; ++start) {
    if (result.lineage[start] != unvisited) continue;
    // Up the line to a unit already settled, the top, or a cycle.
    std::int32_t u = static_cast<std::int32_t>(start);
    walk.clear();
    while (true) {
      result.lineage[static_cast<std::size_t>(u)] = walking;
      walk.push_back(u);
      const std::int32_t m = pedigree.mother_table[u];
      if (m == 0) break;
      const std::int32_t seen = result.lineage[static_cast<std::size_t>(m)];
      if (seen == walking || seen == cyclic) {
        for (std::int32_t w : walk) result.lineage[static_cast<std::size_t>(w)] = cyclic;
        walk.clear();
        break;
      }
      if (seen != unvisited) break;
      u = m;
    }
    // Down again, mother before daughter.
    for (std::size_t k = walk.size(); k-- > 0;) {
      const std::size_t w = static_cast<std::size_t>(walk[k]);
      const std::int32_t m = pedigree.mother_table[w];
      if (m == 0) {
        result.clan[w] = static_cast<std::int32_t>(w);
        result.lineage[w] = static_cast<std::int32_t>(w);
        continue;
      }
      const std::size_t mu = static_cast<std::size_t>(m);
      result.clan[w] = result.clan[mu];
      if (relevant[w] == 0) result.set_of[w] = result.set_of[mu];
      result.lineage[w] = same_states(states, result.set_of[w], result.set_of[mu])
                              ? result.lineage[mu]
                              : static_cast<std::int32_t>(w);
    }
  }
  // Segments numbered in unit order.
  std::vector<std::int32_t> number(n, 0);
  std::int32_t next = 0;
  for (std::size_t u = 1; u < n; ++u) {
    std::int32_t& lineage = result.lineage[u];
    if (lineage == cyclic) {
      lineage = 0;
      continue;
    }
    std::int32_t& given = number[static_cast<std::size_t>(lineage)];
    if (given == 0) given = ++next;
    lineage = given;
  }
  result.states = std::move(states);
  return result;
}

}  // namespace matriline
