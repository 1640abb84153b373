// The lineages of every unit: the relevant units' sets from the diagnosis,
// clan by clan in preorder; every other unit takes those of the nearest
// relevant unit up her line (or of her line's top), found by climbing the
// lines in stretches of the table; the lineages numbered in unit order.
#include "analysis/lineage_inference.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"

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

// Units looked up this many ahead in the passes in unit order, so that the
// cache misses of the lookups at random overlap.
constexpr std::size_t ahead = tuning::walk_prefetch;

// Stretches of a table for the pool's threads, or the whole on the calling
// thread.
class Stretches {
 public:
  Stretches(WorkerPool* pool, std::size_t units)
      : pool_(pool),
        shares_(pool != nullptr && units >= tuning::parallel_cycle_units
                    ? WorkerPool::usual_shares()
                    : 1) {}
  std::size_t shares() const { return shares_; }
  void run(WorkerPool::Range whole, const WorkerPool::RangeJob& job) const {
    if (shares_ == 1) {
      if (whole.end > whole.begin) job(whole.begin, whole.end, 0);
      return;
    }
    pool_->run_range(whole, shares_, job);
  }

 private:
  WorkerPool* pool_;
  std::size_t shares_;
};

// The same sets under one number each: the nodes' sets repeat (most hold
// one haplotype), and a set per distinct content keeps every unit's row to
// a few sets that stay in cache. Set c holds code c alone; the sets of
// several codes follow, in the order of the given sets.
LineStates distinct_sets(const LineStates& states, std::size_t codes, const Stretches& stretches) {
  LineStates out;
  out.codes.resize(codes + 1);
  std::iota(out.codes.begin(), out.codes.end(), 0);
  out.set_begin.resize(codes + 2);
  std::iota(out.set_begin.begin(), out.set_begin.end(), 0);
  const std::size_t given = states.set_begin.size() - 1;
  std::vector<std::int32_t> renumbered(given);
  stretches.run({0, given}, [&](std::size_t from, std::size_t to, std::size_t) {
    for (std::size_t set = from; set < to; ++set) {
      const auto s = static_cast<std::int32_t>(set);
      renumbered[set] = states.set_size(s) == 1 ? states.set_codes(s)[0] : -1;
    }
  });
  std::map<std::vector<std::int32_t>, std::int32_t> several;
  for (std::size_t set = 0; set < given; ++set) {
    if (renumbered[set] >= 0) continue;
    const auto s = static_cast<std::int32_t>(set);
    const std::int32_t* c = states.set_codes(s);
    const std::size_t size = states.set_size(s);
    auto [it, added] = several.try_emplace(std::vector<std::int32_t>(c, c + size), 0);
    if (added) {
      it->second = static_cast<std::int32_t>(out.set_begin.size()) - 1;
      out.codes.insert(out.codes.end(), c, c + size);
      out.set_begin.push_back(static_cast<std::int64_t>(out.codes.size()));
    }
    renumbered[set] = it->second;
  }
  out.set_of.resize(states.set_of.size());
  stretches.run({0, out.set_of.size()}, [&](std::size_t from, std::size_t to, std::size_t) {
    for (std::size_t i = from; i < to; ++i)
      out.set_of[i] = renumbered[static_cast<std::size_t>(states.set_of[i])];
  });
  return out;
}

// A unit's anchor while the lineages are worked out: the unit whose clan,
// line haplotypes and lineage it takes. A relevant unit is its own anchor,
// and so is a clan's top off every sequenced line; any other unit takes
// her mother's. It is held as the place + 1 of a relevant anchor in
// forest.relevant(), as -top for a top off the sequenced lines, as
// `in_cycle` for a unit whose line runs into a cycle of mother links, or as
// `unknown`. Units are below 2^31 - 1, so -top is never `in_cycle`.
constexpr std::int32_t unknown = 0;
constexpr std::int32_t in_cycle = std::numeric_limits<std::int32_t>::min();

// What a relevant place gives the units that take it as their anchor.
struct PlaceLineage {
  std::int32_t clan;
  std::int32_t set;
  std::int32_t start;  // the unit where its lineage starts
  // The first unit in unit order that takes it as anchor (0: none yet):
  // kept beside what that unit reads, in the same cache line.
  std::int32_t first;
};

// `value` into `at` unless `at` holds a smaller unit already (0: none).
void keep_first(std::int32_t& at, std::int32_t value) {
  std::atomic_ref<std::int32_t> shown(at);
  std::int32_t seen = shown.load(std::memory_order_relaxed);
  while ((seen == 0 || value < seen) &&
         !shown.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The relevant places from..to - 1, whole clans in preorder: each takes its
// clan's top, its set, and the start of its lineage from her mother's,
// which is on the line of the places above it.
void relevant_lineages(const Pedigree& pedigree, const std::vector<std::int32_t>& relevant,
                       const LineStates& states, std::size_t from, std::size_t to,
                       PlaceLineage* out, std::int32_t* anchor) {
  struct Above {
    std::int32_t unit;
    std::int32_t set;
    std::int32_t start;
  };
  std::vector<Above> line;
  for (std::size_t i = from; i < to; ++i) {
    if (i + ahead < to) {
      prefetch_address(&pedigree.mother_table[relevant[i + ahead]]);
      prefetch_address(&anchor[relevant[i + ahead]]);
    }
    const std::int32_t u = relevant[i];
    const std::int32_t m = pedigree.mother_table[u];
    const std::int32_t set = states.set_of[i];
    std::int32_t start = u;
    if (m == 0) {
      line.clear();
    } else {
      while (line.size() > 1 && line.back().unit != m) line.pop_back();
      if (!line.empty() && same_states(states, set, line.back().set)) start = line.back().start;
    }
    line.push_back({u, set, start});
    out[i] = {line.front().unit, set, start, 0};
    anchor[u] = static_cast<std::int32_t>(i) + 1;
  }
}

// The anchors of the units from..to - 1 that have none yet: up each line to
// a unit whose anchor is known, or to the top, then the anchor for every
// unit passed. A line that comes back to a unit passed runs into a cycle
// (found as Brent's method finds one: a unit kept at each power of two
// steps). Climbs of several threads may pass the same units; they note the
// same anchors.
void climb(const Pedigree& pedigree, std::int32_t* anchor, std::size_t from, std::size_t to,
           std::vector<std::int32_t>& path) {
  const auto at = [&](std::int32_t unit) {
    return std::atomic_ref<std::int32_t>(anchor[static_cast<std::size_t>(unit)]);
  };
  for (std::size_t u = from; u < to; ++u) {
    if (u + ahead < to) {
      const std::int32_t m = pedigree.mother_table[u + ahead];
      prefetch_address(&anchor[static_cast<std::size_t>(m)]);
    }
    if (at(static_cast<std::int32_t>(u)).load(std::memory_order_relaxed) != unknown) continue;
    path.clear();
    std::int32_t x = static_cast<std::int32_t>(u);
    std::int32_t kept = x;
    std::size_t steps = 0;
    std::size_t power = 1;
    std::int32_t found = unknown;
    while (true) {
      path.push_back(x);
      const std::int32_t m = pedigree.mother_table[x];
      if (m == 0) {
        found = -x;
        break;
      }
      found = at(m).load(std::memory_order_relaxed);
      if (found != unknown) break;
      if (m == kept) {
        found = in_cycle;
        break;
      }
      if (++steps == power) {
        kept = m;
        power *= 2;
        steps = 0;
      }
      x = m;
    }
    for (std::int32_t w : path) at(w).store(found, std::memory_order_relaxed);
  }
}

}  // namespace

Lineages infer_lineages(const Pedigree& pedigree, const MaternalForest& forest, LineStates given,
                        WorkerPool* pool) {
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  const Stretches stretches(pool, n);
  LineStates states = distinct_sets(given, pedigree.haplotype_strings.size(), stretches);
  given = LineStates{};
  const WorkerPool::Range units{1, std::max<std::size_t>(n, 1)};
  const std::vector<std::int32_t>& relevant = forest.relevant();
  const std::size_t r = relevant.size();
  ZeroedArray<std::int32_t> anchor(n);

  // The relevant places, whole clans to a share: a share begins at the
  // first clan top at or after its even part's beginning.
  ZeroedArray<PlaceLineage> places(r);
  {
    const std::size_t shares = r >= tuning::parallel_cycle_units ? stretches.shares() : 1;
    std::vector<std::size_t> begin(shares + 1, r);
    for (std::size_t t = 0; t < shares; ++t) {
      std::size_t i = WorkerPool::share_range(r, shares, t).begin;
      while (i < r && pedigree.mother_table[relevant[i]] != 0) ++i;
      begin[t] = t == 0 ? 0 : std::max(i, begin[t - 1]);
    }
    const auto clans = [&](std::size_t t) {
      relevant_lineages(pedigree, relevant, states, begin[t], begin[t + 1], places.data(),
                        anchor.data());
    };
    if (shares > 1)
      pool->run(shares, clans);
    else
      clans(0);
  }
  // Every other unit's anchor.
  stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t) {
    std::vector<std::int32_t> path;
    climb(pedigree, anchor.data(), from, to, path);
  });

  // Each unit's clan, set and the unit where its lineage starts; the first
  // unit in unit order of each relevant anchor, and of each start at a top
  // off the sequenced lines.
  Lineages result;
  result.clan = ZeroedArray<std::int32_t>(n);
  result.set_of = ZeroedArray<std::int32_t>(n);
  result.lineage = ZeroedArray<std::int32_t>(n);
  if (n > 0) {
    result.set_of[0] = -1;
    result.lineage[0] = -1;
  }
  ZeroedArray<std::int32_t> first(n);  // by start
  stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t) {
    for (std::size_t u = from; u < to; ++u) {
      if (u + ahead < to && anchor[u + ahead] > 0)
        prefetch_address(&places[static_cast<std::size_t>(anchor[u + ahead]) - 1]);
      const std::int32_t a = anchor[u];
      const auto unit = static_cast<std::int32_t>(u);
      if (a == in_cycle) {
        result.set_of[u] = -1;
      } else if (a > 0) {
        PlaceLineage& place = places[static_cast<std::size_t>(a) - 1];
        result.clan[u] = place.clan;
        result.set_of[u] = place.set;
        result.lineage[u] = place.start;
        keep_first(place.first, unit);
      } else {
        result.clan[u] = -a;
        result.set_of[u] = -1;
        result.lineage[u] = -a;
        keep_first(first[static_cast<std::size_t>(-a)], unit);
      }
    }
  });
  // The first unit of each start on the sequenced lines: the first of the
  // first units of the places that share it.
  stretches.run({0, r}, [&](std::size_t from, std::size_t to, std::size_t) {
    for (std::size_t i = from; i < to; ++i)
      keep_first(first[static_cast<std::size_t>(places[i].start)], places[i].first);
  });
  places = ZeroedArray<PlaceLineage>();

  // Lineages are numbered from 1 in the order of the units that first show
  // them: the first units are marked, counted by stretch, then numbered
  // (into `anchor`, which is done with).
  {
    ZeroedArray<std::uint8_t> marks(n);
    stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t) {
      for (std::size_t u = from; u < to; ++u)
        if (result.lineage[u] == static_cast<std::int32_t>(u)) marks[first[u]] = 1;
    });
    std::vector<std::int32_t> counted(stretches.shares() + 1, 0);
    stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t t) {
      std::int32_t c = 0;
      for (std::size_t u = from; u < to; ++u) c += marks[u];
      counted[t + 1] = c;
    });
    for (std::size_t t = 0; t < stretches.shares(); ++t) counted[t + 1] += counted[t];
    stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t t) {
      std::int32_t number = counted[t];
      for (std::size_t u = from; u < to; ++u)
        if (marks[u] != 0) anchor[u] = ++number;
    });
  }
  // The number of each start's lineage, then of every unit's.
  stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t) {
    for (std::size_t u = from; u < to; ++u)
      if (result.lineage[u] == static_cast<std::int32_t>(u))
        first[u] = anchor[static_cast<std::size_t>(first[u])];
  });
  stretches.run(units, [&](std::size_t from, std::size_t to, std::size_t) {
    for (std::size_t u = from; u < to; ++u) {
      if (u + ahead < to)
        prefetch_address(&first[static_cast<std::size_t>(result.lineage[u + ahead])]);
      const std::int32_t start = result.lineage[u];
      if (start != 0) result.lineage[u] = first[static_cast<std::size_t>(start)];
    }
  });
  result.states = std::move(states);
  return result;
}

}  // namespace matriline
