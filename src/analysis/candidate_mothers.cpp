// The candidate mothers of each wrong-mother row: the carriers listed once
// by haplotype (and with facts by year, generation, herd, family and
// place), a bounded breadth-first search from the recorded mother for the
// distances, and per row the count from the lists' lengths and the best
// from a few stretches of them.
#include "analysis/candidate_mothers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <span>
#include <tuple>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// Runs job(share) for each share: on the pool when there is one.
void in_shares(WorkerPool* pool, std::size_t shares, const std::function<void(std::size_t)>& job) {
  if (pool != nullptr)
    pool->run(shares, job);
  else
    for (std::size_t share = 0; share < shares; ++share) job(share);
}

// Shares of a pass over every unit: several from parallel_preorder_units
// units on, with a pool.
std::size_t unit_shares(const Pedigree& p, WorkerPool* pool) {
  return pool != nullptr &&
                 static_cast<std::size_t>(p.unit_count) >= tuning::parallel_preorder_units
             ? WorkerPool::usual_shares()
             : 1;
}

// Turns each share's count of each bucket into the place where that share's
// entries of the bucket begin: a bucket's entries follow those of the
// buckets before it, and within it each share's follow those of the shares
// before. `begin[b]` holds where bucket b begins (begin[0] given); the end of
// the last bucket goes to begin[buckets].
void counts_to_places(std::vector<std::vector<std::int64_t>>& count,
                      std::vector<std::int64_t>& begin, std::size_t buckets) {
  for (std::size_t b = 0; b < buckets; ++b) {
    std::int64_t at = begin[b];
    for (std::vector<std::int64_t>& share : count) {
      const std::int64_t c = share[b];
      share[b] = at;
      at += c;
    }
    begin[b + 1] = at;
  }
}

// Parents and children of every unit, for the search.
struct Kin {
  std::vector<std::int64_t> begin;
  std::vector<std::int32_t> children;
};

// The links from children to parents in shares of the children, sorted
// out into one bucket per stretch of parents (each share's links after
// those of the shares before it, so in unit order of the child), then each
// bucket's parents' lists made from it: the children of a parent in unit
// order, as one pass would give them.
Kin children_of(const Pedigree& p, WorkerPool* pool) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  const std::size_t shares = unit_shares(p, pool);
  const WorkerPool::Range units{n > 0 ? std::size_t{1} : 0, n};
  Kin k;
  k.begin.assign(n + 1, 0);
  const auto parents_of = [&](std::size_t u, auto&& take) {
    for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]})
      if (parent > 0 && parent < p.unit_count) take(static_cast<std::size_t>(parent));
  };
  if (shares == 1) {
    for (std::size_t u = units.begin; u < units.end; ++u)
      parents_of(u, [&](std::size_t parent) { ++k.begin[parent + 1]; });
    for (std::size_t i = 0; i < n; ++i) k.begin[i + 1] += k.begin[i];
    k.children.resize(static_cast<std::size_t>(k.begin[n]));
    std::vector<std::int64_t> fill(k.begin.begin(), k.begin.end() - 1);
    for (std::size_t u = units.begin; u < units.end; ++u)
      parents_of(u, [&](std::size_t parent) {
        k.children[static_cast<std::size_t>(fill[parent]++)] = static_cast<std::int32_t>(u);
      });
    return k;
  }
  // Bucket b holds the parents from b * width to (b + 1) * width - 1.
  const std::size_t width = (n + shares - 1) / shares;
  const auto bucket_of = [&](std::size_t parent) { return parent / width; };
  std::vector<std::vector<std::int64_t>> count(shares, std::vector<std::int64_t>(shares, 0));
  pool->run(shares, [&](std::size_t share) {
    const WorkerPool::Range r = WorkerPool::share_range(units, shares, share);
    std::vector<std::int64_t>& c = count[share];
    for (std::size_t u = r.begin; u < r.end; ++u)
      parents_of(u, [&](std::size_t parent) { ++c[bucket_of(parent)]; });
  });
  // Where each share's links of each bucket go.
  std::vector<std::int64_t> bucket_begin(shares + 1, 0);
  counts_to_places(count, bucket_begin, shares);
  std::vector<std::pair<std::int32_t, std::int32_t>> links(
      static_cast<std::size_t>(bucket_begin[shares]));  // parent, child
  pool->run(shares, [&](std::size_t share) {
    const WorkerPool::Range r = WorkerPool::share_range(units, shares, share);
    std::vector<std::int64_t>& at = count[share];
    for (std::size_t u = r.begin; u < r.end; ++u)
      parents_of(u, [&](std::size_t parent) {
        links[static_cast<std::size_t>(at[bucket_of(parent)]++)] = {
            static_cast<std::int32_t>(parent), static_cast<std::int32_t>(u)};
      });
  });
  // A bucket's parents' counts, then, after the sum over all units, their
  // lists.
  pool->run(shares, [&](std::size_t b) {
    for (std::int64_t j = bucket_begin[b]; j < bucket_begin[b + 1]; ++j)
      ++k.begin[static_cast<std::size_t>(links[static_cast<std::size_t>(j)].first) + 1];
  });
  for (std::size_t i = 0; i < n; ++i) k.begin[i + 1] += k.begin[i];
  k.children.resize(static_cast<std::size_t>(k.begin[n]));
  pool->run(shares, [&](std::size_t b) {
    const WorkerPool::Range r{std::min(n, b * width), std::min(n, (b + 1) * width)};
    std::vector<std::int64_t> fill(k.begin.begin() + static_cast<std::ptrdiff_t>(r.begin),
                                   k.begin.begin() + static_cast<std::ptrdiff_t>(r.end));
    for (std::int64_t j = bucket_begin[b]; j < bucket_begin[b + 1]; ++j) {
      const auto [parent, child] = links[static_cast<std::size_t>(j)];
      k.children[static_cast<std::size_t>(fill[static_cast<std::size_t>(parent) - r.begin]++)] =
          child;
    }
  });
  return k;
}

// A mark per unit, a bit each.
class UnitMarks {
 public:
  explicit UnitMarks(std::size_t units) : bits_((units + 63) / 64, 0) {}
  bool has(std::size_t u) const { return (bits_[u / 64] >> (u % 64) & 1) != 0; }
  void set(std::size_t u) { bits_[u / 64] |= std::uint64_t{1} << (u % 64); }
  void clear(std::size_t u) { bits_[u / 64] &= ~(std::uint64_t{1} << (u % 64)); }

 private:
  std::vector<std::uint64_t> bits_;
};

// Generations of every unit, no recursion: a founder is 0, anyone else one
// more than the later of the parents; -1 for a unit whose ancestry runs into
// a cycle. The units in shares, each walking up from its own with the
// generations found so far in common: a share that meets a unit of another
// share's walk finds its generation again, the same, and a unit on its own
// walk is a cycle.
std::vector<std::int32_t> generations(const Pedigree& p, WorkerPool* pool) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  constexpr std::int32_t unknown = -2;
  std::vector<std::int32_t> gen(n, unknown);
  if (n > 0) gen[0] = -1;
  const auto load = [&](std::size_t u) {
    return std::atomic_ref<std::int32_t>(gen[u]).load(std::memory_order_relaxed);
  };
  const std::size_t shares = unit_shares(p, pool);
  in_shares(pool, shares, [&](std::size_t share) {
    const WorkerPool::Range r =
        WorkerPool::share_range({n > 0 ? std::size_t{1} : 0, n}, shares, share);
    UnitMarks open(n);
    std::vector<std::pair<std::int32_t, int>> stack;  // unit, parents looked at
    for (std::size_t start = r.begin; start < r.end; ++start) {
      if (load(start) != unknown) continue;
      stack.push_back({static_cast<std::int32_t>(start), 0});
      open.set(start);
      while (!stack.empty()) {
        auto& [u, step] = stack.back();
        if (step < 2) {
          const std::int32_t parent = step == 0 ? p.mother_table[u] : p.father_table[u];
          ++step;
          const std::size_t at = static_cast<std::size_t>(parent);
          if (parent > 0 && !open.has(at) && load(at) == unknown) {
            open.set(at);
            stack.push_back({parent, 0});
          }
          continue;
        }
        std::int32_t g = 0;
        for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]}) {
          if (parent <= 0) continue;
          const std::size_t at = static_cast<std::size_t>(parent);
          const std::int32_t pg = open.has(at) ? -1 : load(at);
          if (pg < 0) {
            g = -1;
            break;
          }
          g = std::max(g, pg + 1);
        }
        const std::size_t at = static_cast<std::size_t>(u);
        std::atomic_ref<std::int32_t>(gen[at]).store(g, std::memory_order_relaxed);
        open.clear(at);
        stack.pop_back();
      }
    }
  });
  return gen;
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
    const Pedigree& p, const MaternalForest& forest, const BreakDiagnosis& diagnosis,
    const Lineages& lineages, const HaplotypeRelation& relation, const UnitFacts& facts,
    const CandidateOptions& options, WorkerPool* pool) {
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
  // The haplotype each unit carries for certain: observed, or inferred
  // with one state; -1 otherwise. The carriers by haplotype, in unit order.
  const std::size_t codes = p.haplotype_strings.size();
  std::vector<std::int32_t> carries(n, -1);
  std::vector<std::int64_t> by_code(codes + 1, 0);
  std::vector<std::int32_t> carriers;
  // Per carrier: the relevant place (forest.preorder) of the first relevant
  // unit on its maternal line, itself included, or no_place when its line
  // meets none. A carrier lies in a relevant unit's maternal subtree when
  // that place does: the units below it down to the carrier are not
  // relevant, so none of them is the top of such a subtree.
  constexpr std::int32_t unknown_place = -1;
  constexpr std::int32_t no_place = -2;
  std::vector<std::int32_t> place(n, unknown_place);
  const auto find_carriers = [&] {
    const std::size_t shares = unit_shares(p, pool);
    const auto range = [&](std::size_t share) {
      return WorkerPool::share_range({n > 0 ? std::size_t{1} : 0, n}, shares, share);
    };
    in_shares(pool, shares, [&](std::size_t share) {
      const WorkerPool::Range r = range(share);
      for (std::size_t u = r.begin; u < r.end; ++u) {
        if (p.haplotype_table[u] != no_haplotype) {
          carries[u] = p.haplotype_table[u];
          continue;
        }
        const std::int32_t set = lineages.set_of[u];
        if (set >= 0 && lineages.states.set_size(set) == 1)
          carries[u] = lineages.states.set_codes(set)[0];
      }
    });
    UnitMarks relevant(n);
    for (const std::int32_t u : forest.relevant()) relevant.set(static_cast<std::size_t>(u));
    // Up each carrier's line to a relevant unit or to a unit whose place is
    // known, then the place down the walk. The places found so far are in
    // common: a share that meets a unit of another share's walk finds its
    // place again, the same, and a walk that meets itself is a cycle of
    // mother links, which meets no relevant unit.
    const auto load = [&](std::size_t u) {
      return std::atomic_ref<std::int32_t>(place[u]).load(std::memory_order_relaxed);
    };
    in_shares(pool, shares, [&](std::size_t share) {
      const WorkerPool::Range r = range(share);
      UnitMarks on_walk(n);
      std::vector<std::int32_t> walk;
      for (std::size_t u = r.begin; u < r.end; ++u) {
        if (carries[u] < 0 || load(u) != unknown_place) continue;
        walk.clear();
        std::int32_t x = static_cast<std::int32_t>(u);
        std::int32_t found = no_place;
        while (x != 0) {
          const std::size_t at = static_cast<std::size_t>(x);
          if (on_walk.has(at)) break;
          if (relevant.has(at)) {
            found = forest.preorder(x);
            break;
          }
          const std::int32_t known = load(at);
          if (known != unknown_place) {
            found = known;
            break;
          }
          on_walk.set(at);
          walk.push_back(x);
          x = p.mother_table[x];
        }
        if (walk.empty()) walk.push_back(static_cast<std::int32_t>(u));
        for (const std::int32_t w : walk) {
          const std::size_t at = static_cast<std::size_t>(w);
          on_walk.clear(at);
          std::atomic_ref<std::int32_t>(place[at]).store(found, std::memory_order_relaxed);
        }
      }
    });
    // The carriers by haplotype, each share's in unit order after those of
    // the shares before it.
    std::vector<std::vector<std::int64_t>> count(shares, std::vector<std::int64_t>(codes, 0));
    in_shares(pool, shares, [&](std::size_t share) {
      const WorkerPool::Range r = range(share);
      for (std::size_t u = r.begin; u < r.end; ++u)
        if (carries[u] >= 0) ++count[share][static_cast<std::size_t>(carries[u])];
    });
    counts_to_places(count, by_code, codes);
    carriers.resize(static_cast<std::size_t>(by_code[codes]));
    in_shares(pool, shares, [&](std::size_t share) {
      const WorkerPool::Range r = range(share);
      std::vector<std::int64_t>& fill = count[share];
      for (std::size_t u = r.begin; u < r.end; ++u)
        if (carries[u] >= 0)
          carriers[static_cast<std::size_t>(fill[static_cast<std::size_t>(carries[u])]++)] =
              static_cast<std::int32_t>(u);
    });
  };
  // Three passes over the whole pedigree, independent of each other: at
  // once on the pool, each in shares on it too.
  const auto prepare = [&](std::size_t pass) {
    if (pass == 0)
      gen = generations(p, pool);
    else if (pass == 1)
      kin = children_of(p, pool);
    else
      find_carriers();
  };
  in_shares(pool, 3, prepare);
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
  // Whether carrier u lies in the maternal subtree of relevant unit top.
  const auto inside = [&](std::size_t u, std::size_t top) {
    const std::int32_t at = place[u];
    const std::int32_t t = static_cast<std::int32_t>(top);
    return at >= forest.preorder(t) && at < forest.subtree_end(t);
  };
  using Key = std::tuple<int, int, std::int64_t, std::int32_t, std::int32_t>;
  // Nothing known but the parents: every candidate passes the rules, and
  // the ranking is the generation class, the links, the ID. The carriers by
  // haplotype and generation, in unit order, then give the best without a
  // pass over every carrier, and the count comes from the carriers'
  // numbers less those on the child's line.
  const bool facts_known = !facts.sex.empty() || !facts.birth_year.empty() || !facts.herd.empty() ||
                           !facts.family.empty();
  // Per haplotype, in its stretch of carriers: the carriers' places in
  // order, to count those in a child's maternal subtree, and without facts
  // the carriers by generation and unit.
  std::vector<std::int32_t> places_by_code(carriers.size());
  std::vector<std::int32_t> gen_by_code(facts_known ? 0 : carriers.size());
  std::vector<std::int32_t> units_by_gen(facts_known ? 0 : carriers.size());
  const std::size_t code_shares =
      pool != nullptr && carriers.size() >= tuning::parallel_preorder_units ? codes : 1;
  in_shares(pool, code_shares, [&](std::size_t share) {
    const WorkerPool::Range r = WorkerPool::share_range(codes, code_shares, share);
    std::vector<std::pair<std::int32_t, std::int32_t>> by_gen;
    for (std::size_t h = r.begin; h < r.end; ++h) {
      const std::size_t b = static_cast<std::size_t>(by_code[h]);
      const std::size_t e = static_cast<std::size_t>(by_code[h + 1]);
      for (std::size_t j = b; j < e; ++j)
        places_by_code[j] = place[static_cast<std::size_t>(carriers[j])];
      std::sort(places_by_code.begin() + static_cast<std::ptrdiff_t>(b),
                places_by_code.begin() + static_cast<std::ptrdiff_t>(e));
      if (facts_known) continue;
      by_gen.clear();
      for (std::size_t j = b; j < e; ++j)
        by_gen.emplace_back(gen[static_cast<std::size_t>(carriers[j])], carriers[j]);
      std::sort(by_gen.begin(), by_gen.end());
      for (std::size_t j = b; j < e; ++j) {
        gen_by_code[j] = by_gen[j - b].first;
        units_by_gen[j] = by_gen[j - b].second;
      }
    }
  });
  const auto fast_row = [&](CandidateList& list, std::size_t m, std::size_t child,
                            const std::vector<std::int32_t>& reached, const Distances& links,
                            const std::vector<char>& compatible) {
    const auto out = [&](std::size_t u) { return inside(u, child); };
    const auto carrier = [&](std::size_t u) {
      return carries[u] >= 0 && compatible[static_cast<std::size_t>(carries[u])] != 0;
    };
    std::int64_t count = 0;
    for (std::size_t h = 0; h < codes; ++h) {
      if (compatible[h] == 0) continue;
      const auto from = places_by_code.begin() + by_code[h];
      const auto to = places_by_code.begin() + by_code[h + 1];
      const std::int32_t top = static_cast<std::int32_t>(child);
      count += (to - from) - (std::lower_bound(from, to, forest.subtree_end(top)) -
                              std::lower_bound(from, to, forest.preorder(top)));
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
      if (carrier(at) && at != m && !out(at)) near.emplace_back(class_of(at), links[at], u);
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
          const auto from = gen_by_code.begin() + by_code[h];
          const auto to = gen_by_code.begin() + by_code[h + 1];
          const auto [first, last] = std::equal_range(from, to, g);
          if (first != last)
            take_from(units_by_gen.data() + (first - gen_by_code.begin()),
                      units_by_gen.data() + (last - gen_by_code.begin()), need, -1);
          if (cls == 0) break;
        }
      }
      std::sort(far.begin(), far.end());
      for (std::size_t k = 0; k < far.size() && list.units.size() < listed; ++k)
        list.units.push_back(far[k]);
    }
  };
  // With facts: the carriers that no rule rules out for every row (those
  // not recorded as male), by haplotype, each haplotype's in lists of its
  // own order, so that a row finds its count and its best in a few
  // stretches of them instead of a pass over every carrier.
  struct Lists {
    std::vector<std::int64_t> begin;  // per haplotype, into unit
    std::vector<std::int32_t> unit;
    std::span<const std::int32_t> of(std::size_t h) const {
      return {unit.data() + begin[h], static_cast<std::size_t>(begin[h + 1] - begin[h])};
    }
  };
  const auto male = [&](std::size_t u) { return known(facts.sex, u) && facts.sex[u] == 1; };
  const auto herd_of = [&](std::size_t u) { return known(facts.herd, u) ? facts.herd[u] : -1; };
  const auto family_of = [&](std::size_t u) {
    return known(facts.family, u) ? facts.family[u] : -1;
  };
  const auto year_of = [&](std::int32_t u) { return year(static_cast<std::size_t>(u)); };
  const auto gen_of = [&](std::int32_t u) { return gen[static_cast<std::size_t>(u)]; };
  const auto place_of = [&](std::int32_t u) { return place[static_cast<std::size_t>(u)]; };
  Lists eligible;               // in unit order
  Lists yearless;               // those without a birth year, in unit order
  Lists by_year;                // with a birth year, by year and unit
  Lists by_gen;                 // by generation and unit
  Lists yearless_by_gen;        // without a birth year, by generation and unit
  Lists by_herd;                // with a herd, by herd and unit
  Lists by_family;              // with a family, by family and unit
  Lists by_place;               // by place and unit
  std::int32_t first_year = 0;  // the eligible carriers' birth years, when any
  std::int32_t last_year = -1;
  // A list of the eligible carriers that `keep` keeps, in unit order, then
  // by `key` and unit when a key is given.
  const auto make_list = [&](Lists& out, const auto& keep, const auto& key, bool by_key) {
    out.begin.assign(codes + 1, 0);
    for (std::size_t h = 0; h < codes; ++h) {
      std::int64_t kept = 0;
      for (const std::int32_t u : eligible.of(h)) kept += keep(static_cast<std::size_t>(u)) ? 1 : 0;
      out.begin[h + 1] = out.begin[h] + kept;
    }
    out.unit.resize(static_cast<std::size_t>(out.begin[codes]));
    in_shares(pool, code_shares, [&](std::size_t share) {
      const WorkerPool::Range r = WorkerPool::share_range(codes, code_shares, share);
      for (std::size_t h = r.begin; h < r.end; ++h) {
        std::int32_t* at = out.unit.data() + out.begin[h];
        for (const std::int32_t u : eligible.of(h))
          if (keep(static_cast<std::size_t>(u))) *at++ = u;
        if (by_key)
          std::stable_sort(out.unit.data() + out.begin[h], at,
                           [&](std::int32_t a, std::int32_t b) { return key(a) < key(b); });
      }
    });
  };
  if (facts_known) {
    const auto all = [](std::size_t) { return true; };
    const auto none = [](std::int32_t) { return 0; };
    eligible.begin.assign(codes + 1, 0);
    for (std::size_t h = 0; h < codes; ++h) {
      eligible.begin[h + 1] = eligible.begin[h];
      for (std::int64_t j = by_code[h]; j < by_code[h + 1]; ++j)
        if (!male(static_cast<std::size_t>(carriers[static_cast<std::size_t>(j)]))) {
          eligible.unit.push_back(carriers[static_cast<std::size_t>(j)]);
          ++eligible.begin[h + 1];
        }
    }
    const auto no_year = [&](std::size_t u) { return year(u) == unknown_year; };
    const auto has_year = [&](std::size_t u) { return year(u) != unknown_year; };
    make_list(yearless, no_year, none, false);
    make_list(by_year, has_year, year_of, true);
    make_list(by_gen, all, gen_of, true);
    make_list(yearless_by_gen, no_year, gen_of, true);
    if (!facts.herd.empty())
      make_list(
          by_herd, [&](std::size_t u) { return herd_of(u) >= 0; }, herd_of, true);
    if (!facts.family.empty())
      make_list(
          by_family, [&](std::size_t u) { return family_of(u) >= 0; }, family_of, true);
    make_list(by_place, all, place_of, true);
    for (const std::int32_t u : by_year.unit) {
      const std::int32_t y = year_of(u);
      if (first_year > last_year) first_year = last_year = y;
      first_year = std::min(first_year, y);
      last_year = std::max(last_year, y);
    }
  }
  // The stretch of a list of haplotype h whose key is `value`, or from
  // `low` to `high`.
  const auto stretch = [](std::span<const std::int32_t> list, const auto& key, std::int64_t low,
                          std::int64_t high) {
    const auto first = std::partition_point(list.begin(), list.end(),
                                            [&](std::int32_t u) { return key(u) < low; });
    const auto last =
        std::partition_point(first, list.end(), [&](std::int32_t u) { return key(u) <= high; });
    return list.subspan(static_cast<std::size_t>(first - list.begin()),
                        static_cast<std::size_t>(last - first));
  };
  // A row with facts: its count from the lists' lengths less the carriers
  // in the child's subtree; its best from the reached carriers and those of
  // the recorded mother's herd or family, all of them, then the others class
  // by class of (tier, gap), each class's best by unit, until the list is
  // full. The same count and list as a pass over every carrier with the
  // rules and the ranking of the header.
  const auto facts_row = [&](CandidateList& list, std::size_t m, std::size_t c,
                             const std::vector<std::int32_t>& reached, const Distances& links,
                             const std::vector<char>& compatible, std::vector<Key>& found,
                             std::vector<std::size_t>& here, std::vector<std::int32_t>& far) {
    const std::int32_t child_year = year(c);
    const std::int32_t mother_year = year(m);
    const bool rule = options.parent_age.has_value() && child_year != unknown_year;
    const std::int64_t born_from = rule ? std::int64_t{child_year} - options.parent_age->second : 0;
    const std::int64_t born_to = rule ? std::int64_t{child_year} - options.parent_age->first : 0;
    const auto age_ok = [&](std::size_t u) {
      const std::int32_t born = year(u);
      return !rule || born == unknown_year || (born >= born_from && born <= born_to);
    };
    const auto passes = [&](std::size_t u) { return u != m && !inside(u, c) && age_ok(u); };
    const std::int32_t gm = gen[m];
    const auto key_of = [&](std::size_t u) -> Key {
      const int group = same_group(u, m) ? 0 : 1;
      const std::int32_t born = year(u);
      int tier;
      std::int64_t gap;
      if (born != unknown_year && mother_year != unknown_year) {
        tier = 0;
        gap = std::llabs(static_cast<long long>(born) - mother_year);
      } else {
        const std::int32_t a = gen[u];
        const std::int64_t off = a < 0 || gm < 0 ? 2 : std::llabs(static_cast<long long>(a) - gm);
        tier = 1;
        gap = std::min<std::int64_t>(off, 2);
      }
      const std::int32_t l = links[u] >= 0 ? links[u] : std::numeric_limits<std::int32_t>::max();
      return {group, tier, gap, l, static_cast<std::int32_t>(u)};
    };
    here.clear();
    for (std::size_t h = 0; h < codes; ++h)
      if (compatible[h] != 0 && eligible.begin[h + 1] > eligible.begin[h]) here.push_back(h);
    // The count.
    std::int64_t count = 0;
    const std::int32_t top = static_cast<std::int32_t>(c);
    for (const std::size_t h : here) {
      if (rule)
        count += static_cast<std::int64_t>(
            yearless.of(h).size() + stretch(by_year.of(h), year_of, born_from, born_to).size());
      else
        count += static_cast<std::int64_t>(eligible.of(h).size());
      for (const std::int32_t u :
           stretch(by_place.of(h), place_of, forest.preorder(top), forest.subtree_end(top) - 1))
        if (age_ok(static_cast<std::size_t>(u))) --count;
    }
    if (carries[m] >= 0 && compatible[static_cast<std::size_t>(carries[m])] != 0 && !male(m) &&
        age_ok(m) && !inside(m, c))
      --count;
    list.count = count;
    // The reached carriers and those of the mother's herd or family.
    found.clear();
    const auto candidate = [&](std::size_t u) {
      return carries[u] >= 0 && compatible[static_cast<std::size_t>(carries[u])] != 0 && !male(u);
    };
    for (const std::int32_t u : reached) {
      const std::size_t at = static_cast<std::size_t>(u);
      if (candidate(at) && passes(at)) found.push_back(key_of(at));
    }
    const std::int32_t mh = herd_of(m);
    const std::int32_t mf = family_of(m);
    for (const std::size_t h : here) {
      if (mh >= 0 && !by_herd.begin.empty())
        for (const std::int32_t u : stretch(by_herd.of(h), herd_of, mh, mh)) {
          const std::size_t at = static_cast<std::size_t>(u);
          if (links[at] < 0 && passes(at)) found.push_back(key_of(at));
        }
      if (mf >= 0 && !by_family.begin.empty())
        for (const std::int32_t u : stretch(by_family.of(h), family_of, mf, mf)) {
          const std::size_t at = static_cast<std::size_t>(u);
          if (links[at] < 0 && passes(at) && !(mh >= 0 && herd_of(at) == mh))
            found.push_back(key_of(at));
        }
    }
    std::sort(found.begin(), found.end());
    const std::size_t listed = options.listed;
    std::size_t next = 0;
    const auto full = [&] { return list.units.size() >= listed; };
    for (; next < found.size() && std::get<0>(found[next]) == 0 && !full(); ++next)
      list.units.push_back(std::get<4>(found[next]));
    if (full()) return;
    // The others, class by class: the reached ones of a class first, by
    // links, then the rest of it by unit.
    const auto reached_up_to = [&](int tier, std::int64_t gap) {
      for (; next < found.size() && !full(); ++next) {
        const auto [g, t, d, l, u] = found[next];
        if (t > tier || (t == tier && d > gap)) break;
        list.units.push_back(u);
      }
    };
    const auto other = [&](std::size_t u) {
      return links[u] < 0 && !same_group(u, m) && passes(u);
    };
    // Of a class's stretches, the first `need` others of each, then the
    // first `need` of them all.
    const auto take = [&](std::span<const std::int32_t> from, std::size_t need,
                          const auto& in_class) {
      std::size_t got = 0;
      for (auto it = from.begin(); it != from.end() && got < need; ++it) {
        const std::size_t at = static_cast<std::size_t>(*it);
        if (!in_class(at) || !other(at)) continue;
        far.push_back(*it);
        ++got;
      }
    };
    const auto add_far = [&] {
      std::sort(far.begin(), far.end());
      for (std::size_t k = 0; k < far.size() && !full(); ++k) list.units.push_back(far[k]);
    };
    const auto any = [](std::size_t) { return true; };
    if (mother_year != unknown_year && first_year <= last_year) {
      // Tier 0, by the gap between the birth years: the years below the
      // mother's and from hers up, each haplotype's in turn.
      const std::int64_t lowest = rule ? std::max<std::int64_t>(first_year, born_from) : first_year;
      const std::int64_t highest = rule ? std::min<std::int64_t>(last_year, born_to) : last_year;
      const std::int64_t widest =
          std::max<std::int64_t>(mother_year - lowest, highest - mother_year);
      for (std::int64_t gap = 0; gap <= widest && !full(); ++gap) {
        reached_up_to(0, gap);
        if (full()) return;
        const std::size_t need = listed - list.units.size();
        far.clear();
        for (const std::int64_t y :
             {std::int64_t{mother_year} - gap, std::int64_t{mother_year} + gap}) {
          if (y >= lowest && y <= highest)
            for (const std::size_t h : here) take(stretch(by_year.of(h), year_of, y, y), need, any);
          if (gap == 0) break;
        }
        add_far();
      }
    }
    // Tier 1, by the generations: the same, one off, the rest.
    const Lists& by_generation = mother_year != unknown_year ? yearless_by_gen : by_gen;
    const Lists& rest = mother_year != unknown_year ? yearless : eligible;
    for (int gap = 0; gap < 3 && !full(); ++gap) {
      reached_up_to(1, gap);
      if (full()) return;
      const std::size_t need = listed - list.units.size();
      far.clear();
      if (gap < 2) {
        if (gm >= 0)
          for (const std::int32_t g : {gm - gap, gm + gap}) {
            if (g >= 0)
              for (const std::size_t h : here)
                take(stretch(by_generation.of(h), gen_of, g, g), need, any);
            if (gap == 0) break;
          }
      } else {
        const auto off = [&](std::size_t u) {
          const std::int32_t a = gen[u];
          return a < 0 || gm < 0 || std::abs(a - gm) >= 2;
        };
        for (const std::size_t h : here) take(rest.of(h), need, off);
      }
      add_far();
    }
    reached_up_to(2, std::numeric_limits<std::int64_t>::max());
  };
  // One row's search and ranking, with its own scratch: the rows are
  // independent, so that shares of them run at once.
  struct Scratch {
    Distances distance;
    std::vector<std::int32_t> seen;  // units whose distance is set
    std::vector<char> compatible;
    std::vector<Key> found;
    std::vector<std::size_t> here;
    std::vector<std::int32_t> far;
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
    facts_row(list, m, c, seen, distance, compatible, found, scratch.here, scratch.far);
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
