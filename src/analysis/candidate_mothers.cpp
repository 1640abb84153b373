// The candidate mothers of each wrong-mother row: one pass over the units
// per row for the filter and the count, a bounded breadth-first search from
// the recorded mother for the distances, and a partial sort for the best.
#include "analysis/candidate_mothers.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// Generations of every unit, no recursion: a founder is 0, anyone else one
// more than the later of the parents; -1 for a unit whose ancestry runs into
// a cycle.
std::vector<std::int32_t> generations(const Pedigree& p) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  constexpr std::int32_t unknown = -2;
  constexpr std::int32_t open = -3;
  std::vector<std::int32_t> gen(n, unknown);
  if (n > 0) gen[0] = -1;
  std::vector<std::pair<std::int32_t, int>> stack;  // unit, parents looked at
  for (std::size_t start = 1; start < n; ++start) {
    if (gen[start] != unknown) continue;
    stack.push_back({static_cast<std::int32_t>(start), 0});
    gen[start] = open;
    while (!stack.empty()) {
      auto& [u, step] = stack.back();
      if (step < 2) {
        const std::int32_t parent = step == 0 ? p.mother_table[u] : p.father_table[u];
        ++step;
        if (parent > 0 && gen[static_cast<std::size_t>(parent)] == unknown) {
          gen[static_cast<std::size_t>(parent)] = open;
          stack.push_back({parent, 0});
        }
        continue;
      }
      std::int32_t g = 0;
      for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]}) {
        if (parent <= 0) continue;
        const std::int32_t pg = gen[static_cast<std::size_t>(parent)];
        if (pg < 0) {
          g = -1;
          break;
        }
        g = std::max(g, pg + 1);
      }
      gen[static_cast<std::size_t>(u)] = g;
      stack.pop_back();
    }
  }
  return gen;
}

// Parents and children of every unit, for the search.
struct Kin {
  std::vector<std::int64_t> begin;
  std::vector<std::int32_t> children;
};

Kin children_of(const Pedigree& p) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  Kin k;
  k.begin.assign(n + 1, 0);
  for (std::int32_t u = 1; u < p.unit_count; ++u)
    for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]})
      if (parent > 0 && parent < p.unit_count) ++k.begin[static_cast<std::size_t>(parent) + 1];
  for (std::size_t i = 0; i < n; ++i) k.begin[i + 1] += k.begin[i];
  k.children.resize(static_cast<std::size_t>(k.begin[n]));
  std::vector<std::int64_t> fill(k.begin.begin(), k.begin.end() - 1);
  for (std::int32_t u = 1; u < p.unit_count; ++u)
    for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]})
      if (parent > 0 && parent < p.unit_count)
        k.children[static_cast<std::size_t>(fill[static_cast<std::size_t>(parent)]++)] = u;
  return k;
}

// The maternal forest of every unit in preorder: unit u's maternal subtree
// is the units whose place lies from place[u] to end[u] - 1. A unit whose
// line runs into a cycle has no place (-1).
struct Preorder {
  std::vector<std::int32_t> place;
  std::vector<std::int32_t> end;
  bool inside(std::size_t u, std::size_t top) const {
    return place[u] >= 0 && place[top] <= place[u] && place[u] < end[top];
  }
};

Preorder maternal_preorder(const Pedigree& p, WorkerPool* pool) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  std::vector<std::int64_t> begin(n + 1, 0);
  for (std::size_t u = 1; u < n; ++u)
    if (p.mother_table[u] > 0) ++begin[static_cast<std::size_t>(p.mother_table[u]) + 1];
  for (std::size_t i = 0; i < n; ++i) begin[i + 1] += begin[i];
  std::vector<std::int32_t> daughters(static_cast<std::size_t>(begin[n]));
  std::vector<std::int64_t> fill(begin.begin(), begin.end() - 1);
  for (std::size_t u = 1; u < n; ++u)
    if (p.mother_table[u] > 0)
      daughters[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.mother_table[u])]++)] =
          static_cast<std::int32_t>(u);
  Preorder t;
  t.place.assign(n, -1);
  t.end.assign(n, -1);
  // The tops in shares, each numbered from 0 with the units it placed kept
  // in order; then each share's numbers moved past the shares before it.
  // Any preorder tells the same subtrees.
  const std::size_t shares =
      pool != nullptr && n >= tuning::parallel_preorder_units ? WorkerPool::usual_shares() : 1;
  std::vector<std::vector<std::int32_t>> placed(shares);
  const auto walk = [&](std::size_t first, std::size_t last, std::size_t share) {
    std::int32_t next = 0;
    std::vector<std::int32_t>& order = placed[share];
    std::vector<std::pair<std::int32_t, std::int64_t>> stack;  // unit, next daughter
    for (std::size_t top = first; top < last; ++top) {
      if (p.mother_table[top] != 0) continue;
      t.place[top] = next++;
      order.push_back(static_cast<std::int32_t>(top));
      stack.push_back({static_cast<std::int32_t>(top), begin[top]});
      while (!stack.empty()) {
        auto& [u, k] = stack.back();
        const std::size_t at = static_cast<std::size_t>(u);
        if (k < begin[at + 1]) {
          const std::int32_t d = daughters[static_cast<std::size_t>(k++)];
          t.place[static_cast<std::size_t>(d)] = next++;
          order.push_back(d);
          stack.push_back({d, begin[static_cast<std::size_t>(d)]});
          continue;
        }
        t.end[at] = next;
        stack.pop_back();
      }
    }
  };
  const WorkerPool::Range units{n > 0 ? std::size_t{1} : 0, n};
  if (shares > 1)
    pool->run_range(units, shares, walk);
  else
    walk(units.begin, units.end, 0);
  std::vector<std::int32_t> offset(shares, 0);
  for (std::size_t s = 1; s < shares; ++s)
    offset[s] = offset[s - 1] + static_cast<std::int32_t>(placed[s - 1].size());
  if (shares > 1)
    pool->run(shares, [&](std::size_t share) {
      for (const std::int32_t u : placed[share]) {
        t.place[static_cast<std::size_t>(u)] += offset[share];
        t.end[static_cast<std::size_t>(u)] += offset[share];
      }
    });
  return t;
}

// The links from one row's recorded mother to the units its bounded search
// reached, by unit: a small open table, so that rows searched at once need
// no table of every unit each. Units are above 0; 0 marks a free slot.
class Distances {
 public:
  Distances() { slots_.assign(first_size, {0, 0}); }
  // The links to u, or -1 when the search did not reach it.
  std::int32_t operator[](std::size_t u) const {
    const std::int32_t key = static_cast<std::int32_t>(u);
    for (std::size_t at = slot(key);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].first == key) return slots_[at].second;
      if (slots_[at].first == 0) return -1;
    }
  }
  // Sets the links to u unless it has some already; true when set.
  bool reach(std::int32_t u, std::int32_t links) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t at = slot(u);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].first == u) return false;
      if (slots_[at].first == 0) {
        slots_[at] = {u, links};
        ++size_;
        return true;
      }
    }
  }
  void clear() {
    if (slots_.size() > 4 * first_size)
      slots_.assign(first_size, {0, 0});
    else
      std::fill(slots_.begin(), slots_.end(), std::pair<std::int32_t, std::int32_t>{0, 0});
    size_ = 0;
  }

 private:
  static constexpr std::size_t first_size = 1024;
  std::size_t slot(std::int32_t u) const {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(u) * 0x9E3779B1u) &
           (slots_.size() - 1);
  }
  void grow() {
    std::vector<std::pair<std::int32_t, std::int32_t>> old(slots_.size() * 2, {0, 0});
    old.swap(slots_);
    size_ = 0;
    for (const auto& [u, links] : old)
      if (u != 0) reach(u, links);
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> slots_;
  std::size_t size_ = 0;
};

// The lowest alternative link on the sampled individual's own line.
std::int32_t tied_link(const Pedigree& p, const BreakEvent& e) {
  std::int32_t best = 0;
  std::int64_t best_depth = -1;
  for (const BreakAlternative& a : e.alternatives) {
    if (a.kind != BreakKind::link) continue;
    std::int64_t up = 0;
    std::int32_t u = e.below;
    while (u != 0 && u != a.unit && up <= p.unit_count) {
      u = p.mother_table[u];
      ++up;
    }
    if (u != a.unit) continue;
    if (best_depth < 0 || up < best_depth) {
      best = a.unit;
      best_depth = up;
    }
  }
  return best;
}

}  // namespace

std::vector<CandidateList> find_candidate_mothers(
    const Pedigree& p, const BreakDiagnosis& diagnosis, const Lineages& lineages,
    const HaplotypeRelation& relation, const UnitFacts& facts, const CandidateOptions& options,
    WorkerPool* pool) {
  std::vector<CandidateList> lists(diagnosis.events.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const BreakEvent& e = diagnosis.events[i];
    const std::int32_t child = e.kind == BreakKind::link ? e.below : tied_link(p, e);
    if (child == 0 || p.mother_table[child] == 0) continue;
    lists[i].asked = true;
    lists[i].child = child;
  }
  if (std::none_of(lists.begin(), lists.end(), [](const CandidateList& l) { return l.asked; }))
    return lists;

  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  std::vector<std::int32_t> gen;
  Kin kin;
  Preorder tree;
  // The haplotype each unit carries for certain: observed, or inferred
  // with one state; -1 otherwise. The carriers by haplotype, in unit order.
  const std::size_t codes = p.haplotype_strings.size();
  std::vector<std::int32_t> carries(n, -1);
  std::vector<std::int64_t> by_code(codes + 1, 0);
  std::vector<std::int32_t> carriers;
  const auto find_carriers = [&] {
    for (std::size_t u = 1; u < n; ++u) {
      if (p.haplotype_table[u] != no_haplotype) {
        carries[u] = p.haplotype_table[u];
        continue;
      }
      const std::int32_t set = lineages.set_of[u];
      if (set >= 0 && lineages.states.set_size(set) == 1)
        carries[u] = lineages.states.set_codes(set)[0];
    }
    for (std::size_t u = 1; u < n; ++u)
      if (carries[u] >= 0) ++by_code[static_cast<std::size_t>(carries[u]) + 1];
    for (std::size_t h = 0; h < codes; ++h) by_code[h + 1] += by_code[h];
    carriers.resize(static_cast<std::size_t>(by_code[codes]));
    std::vector<std::int64_t> fill(by_code.begin(), by_code.end() - 1);
    for (std::size_t u = 1; u < n; ++u)
      if (carries[u] >= 0)
        carriers[static_cast<std::size_t>(fill[static_cast<std::size_t>(carries[u])]++)] =
            static_cast<std::int32_t>(u);
  };
  // Four passes over the whole pedigree, independent of each other: at
  // once on the pool.
  const auto prepare = [&](std::size_t pass) {
    if (pass == 0)
      gen = generations(p);
    else if (pass == 1)
      kin = children_of(p);
    else if (pass == 2)
      tree = maternal_preorder(p, pool);
    else
      find_carriers();
  };
  if (pool != nullptr)
    pool->run(4, prepare);
  else
    for (std::size_t pass = 0; pass < 4; ++pass) prepare(pass);
  const auto known = [](const auto& v, std::size_t u) { return !v.empty() && u < v.size(); };
  const auto year = [&](std::size_t u) {
    return known(facts.birth_year, u) ? facts.birth_year[u] : unknown_year;
  };
  const auto same_group = [&](std::size_t a, std::size_t b) {
    if (known(facts.herd, a) && known(facts.herd, b) && facts.herd[a] >= 0 &&
        facts.herd[a] == facts.herd[b])
      return true;
    return known(facts.family, a) && known(facts.family, b) && facts.family[a] >= 0 &&
           facts.family[a] == facts.family[b];
  };
  // The carriers' places by haplotype, in order, to count those in a
  // child's maternal subtree.
  std::vector<std::int32_t> places_by_code(carriers.size());
  for (std::size_t h = 0; h < codes; ++h) {
    for (std::int64_t j = by_code[h]; j < by_code[h + 1]; ++j)
      places_by_code[static_cast<std::size_t>(j)] =
          tree.place[static_cast<std::size_t>(carriers[static_cast<std::size_t>(j)])];
    std::sort(places_by_code.begin() + by_code[h], places_by_code.begin() + by_code[h + 1]);
  }
  using Key = std::tuple<int, int, std::int64_t, std::int32_t, std::int32_t>;
  // Nothing known but the parents: every candidate passes the rules, and
  // the ranking is the generation class, the links, the ID. The carriers by
  // haplotype and generation, in unit order, then give the best without a
  // pass over every carrier, and the count comes from the carriers'
  // numbers less those on the child's line.
  const bool facts_known = !facts.sex.empty() || !facts.birth_year.empty() || !facts.herd.empty() ||
                           !facts.family.empty();
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> by_code_gen;
  const auto code_gen = [](std::int32_t code, std::int32_t g) {
    return (static_cast<std::int64_t>(code) << 32) | static_cast<std::uint32_t>(g);
  };
  if (!facts_known)
    for (std::int32_t u : carriers)
      by_code_gen[code_gen(carries[static_cast<std::size_t>(u)], gen[static_cast<std::size_t>(u)])]
          .push_back(u);
  const auto fast_row = [&](CandidateList& list, std::size_t m, std::size_t child,
                            const std::vector<std::int32_t>& reached, const Distances& links,
                            const std::vector<char>& compatible) {
    const auto out = [&](std::size_t u) { return tree.inside(u, child); };
    const auto carrier = [&](std::size_t u) {
      return carries[u] >= 0 && compatible[static_cast<std::size_t>(carries[u])] != 0;
    };
    std::int64_t count = 0;
    for (std::size_t h = 0; h < codes; ++h) {
      if (compatible[h] == 0) continue;
      const auto from = places_by_code.begin() + by_code[h];
      const auto to = places_by_code.begin() + by_code[h + 1];
      count += (to - from) - (std::lower_bound(from, to, tree.end[child]) -
                              std::lower_bound(from, to, tree.place[child]));
    }
    if (carrier(m) && !out(m)) --count;
    list.count = count;
    const std::int32_t gm = gen[m];
    const auto class_of = [&](std::size_t u) -> int {
      const std::int32_t g = gen[u];
      if (g < 0 || gm < 0) return 2;
      const std::int32_t off = g > gm ? g - gm : gm - g;
      return off < 2 ? off : 2;
    };
    // The reached candidates by class, links and ID.
    std::vector<std::tuple<int, std::int32_t, std::int32_t>> near;
    for (std::int32_t u : reached) {
      const std::size_t at = static_cast<std::size_t>(u);
      if (at != m && !out(at) && carrier(at)) near.emplace_back(class_of(at), links[at], u);
    }
    std::sort(near.begin(), near.end());
    const std::size_t listed = options.listed;
    std::size_t next = 0;
    // The first unreached candidates of a list in unit order.
    std::vector<std::int32_t> far;
    const auto take_from = [&](const std::int32_t* from, const std::int32_t* to, std::size_t need,
                               int only) {
      std::size_t got = 0;
      for (const std::int32_t* at_unit = from; at_unit != to && got < need; ++at_unit) {
        const std::int32_t u = *at_unit;
        const std::size_t at = static_cast<std::size_t>(u);
        if (links[at] >= 0 || out(at) || at == m) continue;
        if (only >= 0 && class_of(at) != only) continue;
        far.push_back(u);
        ++got;
      }
    };
    for (int cls = 0; cls < 3 && list.units.size() < listed; ++cls) {
      for (; next < near.size() && std::get<0>(near[next]) == cls && list.units.size() < listed;
           ++next)
        list.units.push_back(std::get<2>(near[next]));
      const std::size_t need = listed - list.units.size();
      if (need == 0) break;
      far.clear();
      for (std::size_t h = 0; h < codes; ++h) {
        if (compatible[h] == 0) continue;
        if (cls == 2) {
          take_from(carriers.data() + by_code[h], carriers.data() + by_code[h + 1], need, 2);
          continue;
        }
        if (gm < 0) continue;
        for (const std::int32_t g : {gm - cls, gm + cls}) {
          if (g < 0 || (cls == 0 && g != gm)) continue;
          if (cls == 1 && g == gm) continue;
          const auto it = by_code_gen.find(code_gen(static_cast<std::int32_t>(h), g));
          if (it != by_code_gen.end())
            take_from(it->second.data(), it->second.data() + it->second.size(), need, -1);
          if (cls == 0) break;
        }
      }
      std::sort(far.begin(), far.end());
      for (std::size_t k = 0; k < far.size() && list.units.size() < listed; ++k)
        list.units.push_back(far[k]);
    }
  };
  // One row's search and ranking, with its own scratch: the rows are
  // independent, so that shares of them run at once.
  struct Scratch {
    Distances distance;
    std::vector<std::int32_t> seen;  // units whose distance is set
    std::vector<char> compatible;
    std::vector<Key> found;
  };
  const auto row = [&](std::size_t i, Scratch& scratch) {
    CandidateList& list = lists[i];
    if (!list.asked) return;
    Distances& distance = scratch.distance;
    std::vector<std::int32_t>& seen = scratch.seen;
    std::vector<char>& compatible = scratch.compatible;
    std::vector<Key>& found = scratch.found;
    compatible.resize(codes);
    const std::int32_t lower = diagnosis.events[i].lower_code;
    const std::size_t c = static_cast<std::size_t>(list.child);
    const std::size_t m = static_cast<std::size_t>(p.mother_table[list.child]);
    // Links to the recorded mother, breadth first, bounded.
    seen.clear();
    distance.clear();
    distance.reach(static_cast<std::int32_t>(m), 0);
    seen.push_back(static_cast<std::int32_t>(m));
    for (std::size_t k = 0; k < seen.size() && seen.size() < options.reach; ++k) {
      const std::size_t u = static_cast<std::size_t>(seen[k]);
      const std::int32_t next_links = distance[u] + 1;
      const auto visit = [&](std::int32_t v) {
        if (v > 0 && distance.reach(v, next_links)) seen.push_back(v);
      };
      visit(p.mother_table[u]);
      visit(p.father_table[u]);
      for (std::int64_t j = kin.begin[u]; j < kin.begin[u + 1]; ++j)
        visit(kin.children[static_cast<std::size_t>(j)]);
    }
    for (std::size_t h = 0; h < codes; ++h)
      compatible[h] = static_cast<std::int32_t>(h) == lower ||
                              !relation.conflict(static_cast<std::int32_t>(h), lower)
                          ? 1
                          : 0;
    if (!facts_known) {
      fast_row(list, m, c, seen, distance, compatible);
      return;
    }
    found.clear();
    const std::int32_t child_year = year(c);
    const std::int32_t mother_year = year(m);
    for (std::size_t code = 0; code + 1 < by_code.size(); ++code) {
      if (compatible[code] == 0) continue;
      for (std::int64_t j = by_code[code]; j < by_code[code + 1]; ++j) {
        const std::size_t u = static_cast<std::size_t>(carriers[static_cast<std::size_t>(j)]);
        if (tree.inside(u, c) || u == m) continue;
        if (known(facts.sex, u) && facts.sex[u] == 1) continue;
        const std::int32_t born = year(u);
        if (options.parent_age && born != unknown_year && child_year != unknown_year) {
          const std::int64_t age = static_cast<std::int64_t>(child_year) - born;
          if (age < options.parent_age->first || age > options.parent_age->second) continue;
        }
        const int group = same_group(u, m) ? 0 : 1;
        int tier;
        std::int64_t gap;
        if (born != unknown_year && mother_year != unknown_year) {
          tier = 0;
          gap = std::llabs(static_cast<long long>(born) - mother_year);
        } else {
          const std::int32_t a = gen[u];
          const std::int32_t b = gen[m];
          const std::int64_t off = a < 0 || b < 0 ? 2 : std::llabs(static_cast<long long>(a) - b);
          tier = 1;
          gap = std::min<std::int64_t>(off, 2);
        }
        const std::int32_t links =
            distance[u] >= 0 ? distance[u] : std::numeric_limits<std::int32_t>::max();
        found.emplace_back(group, tier, gap, links, static_cast<std::int32_t>(u));
      }
    }
    list.count = static_cast<std::int64_t>(found.size());
    const std::size_t keep = std::min(options.listed, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep),
                      found.end());
    for (std::size_t k = 0; k < keep; ++k) list.units.push_back(std::get<4>(found[k]));
  };
  const std::size_t shares = pool != nullptr && lists.size() >= tuning::parallel_candidate_rows
                                 ? WorkerPool::usual_shares()
                                 : 1;
  const auto rows = [&](std::size_t begin, std::size_t end, std::size_t) {
    Scratch scratch;
    for (std::size_t i = begin; i < end; ++i) row(i, scratch);
  };
  if (shares > 1)
    pool->run_range(lists.size(), shares, rows);
  else
    rows(0, lists.size(), 0);
  return lists;
}

}  // namespace matriline
