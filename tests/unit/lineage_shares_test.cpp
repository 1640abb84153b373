// The lineages of a table large enough for the pool: the same tables on
// one thread and on several, and the same as a plain walk up and down each
// line, with deep lines whose daughters come before their mothers, cycles
// of mother links with lines below them, and clans that nobody sequenced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/lineage_inference.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

struct Record {
  std::int64_t id;
  std::int64_t mother;  // 0: none
  char haplotype;       // 0: not sequenced
};

// A herd of lines: a forest of `tree` individuals from a few hundred
// founders, each carrying her mother's haplotype but for a few changes,
// a share of them sequenced (some samples of another haplotype), written
// in a shuffled order; `chains` single lines of `chain` individuals, each
// daughter written before her mother, some sequenced at the bottom, some
// hanging below the forest; and `cycles` cycles of mother links of 2 to 41
// individuals, each with unsequenced lines below it.
std::string herd(std::uint32_t seed, int tree, int sequenced_percent, int chains, int chain,
                 int cycles) {
  std::mt19937 rng(seed);
  const auto draw = [&](int below) {
    return static_cast<int>(rng() % static_cast<unsigned>(below));
  };
  std::vector<Record> records;
  std::vector<char> carries(static_cast<std::size_t>(tree));
  for (int k = 0; k < tree; ++k) {
    const bool founder = k < 300;
    const int mother = founder ? -1 : std::max(0, k - 1 - draw(std::min(k, 20000)));
    char h = founder ? static_cast<char>('A' + draw(6)) : carries[static_cast<std::size_t>(mother)];
    if (draw(100) < 2) h = static_cast<char>('A' + draw(6));
    carries[static_cast<std::size_t>(k)] = h;
    char sample = 0;
    if (draw(100) < sequenced_percent)
      sample = draw(100) < 3 ? static_cast<char>('A' + draw(6)) : h;
    records.push_back({k + 1, founder ? 0 : mother + 1, sample});
  }
  std::shuffle(records.begin(), records.end(), rng);
  std::int64_t next = tree + 1;
  for (int c = 0; c < chains; ++c) {
    // From the bottom up; the top is a founder or hangs below the forest.
    for (int k = 0; k < chain; ++k) {
      const bool top = k == chain - 1;
      const std::int64_t mother = !top ? next + 1 : c % 2 == 0 ? 0 : 1 + draw(tree);
      const char sample = k == 0 && c % 3 != 2 ? static_cast<char>('A' + draw(6)) : 0;
      records.push_back({next++, mother, sample});
    }
  }
  for (int c = 0; c < cycles; ++c) {
    const int length = 2 + c % 40;
    const std::int64_t first = next;
    for (int k = 0; k < length; ++k) {
      const std::int64_t mother = k + 1 < length ? next + 1 : first;
      records.push_back({next++, mother, 0});
    }
    // Lines below the cycle, some written before it.
    for (int k = 0; k < 20; ++k) {
      const std::int64_t mother = k == 0 || draw(2) == 0 ? first + draw(length) : next - 1;
      Record below{next++, mother, 0};
      if (draw(4) == 0)
        records.insert(records.end() - length - k, below);
      else
        records.push_back(below);
    }
  }
  std::string text;
  for (const Record& r : records) {
    text += "N," + std::to_string(r.id) + ",0," + std::to_string(r.mother);
    if (r.haplotype != 0) text += std::string(",") + r.haplotype;
    text += "\r\n";
  }
  return text;
}

// The lineages by a walk on one thread: up each line to a unit already
// settled, the top or a cycle, then down again, mother before daughter,
// each unit taking its mother's set unless it is relevant, and a new
// lineage where the sets differ; lineages numbered in unit order.
struct Walked {
  std::vector<std::int32_t> clan;
  std::vector<std::vector<std::int32_t>> codes;  // per unit; empty when none
  std::vector<std::int32_t> lineage;
};

Walked walk(const Pedigree& p, const MaternalForest& forest, const LineStates& states) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  constexpr std::int32_t unvisited = -1;
  constexpr std::int32_t walking = -2;
  constexpr std::int32_t cyclic = -3;
  Walked w;
  w.clan.assign(n, 0);
  w.codes.assign(n, {});
  std::vector<std::int32_t> start(n, unvisited);
  std::vector<char> relevant(n, 0);
  for (std::size_t i = 0; i < forest.relevant().size(); ++i) {
    const auto u = static_cast<std::size_t>(forest.relevant()[i]);
    relevant[u] = 1;
    const std::int32_t set = states.set_of[i];
    w.codes[u].assign(states.set_codes(set), states.set_codes(set) + states.set_size(set));
  }
  std::vector<std::int32_t> path;
  for (std::size_t s = 1; s < n; ++s) {
    if (start[s] != unvisited) continue;
    path.clear();
    for (auto u = static_cast<std::int32_t>(s);;) {
      start[static_cast<std::size_t>(u)] = walking;
      path.push_back(u);
      const std::int32_t m = p.mother_table[u];
      if (m == 0) break;
      const std::int32_t seen = start[static_cast<std::size_t>(m)];
      if (seen == walking || seen == cyclic) {
        for (std::int32_t x : path) start[static_cast<std::size_t>(x)] = cyclic;
        path.clear();
        break;
      }
      if (seen != unvisited) break;
      u = m;
    }
    for (std::size_t k = path.size(); k-- > 0;) {
      const auto u = static_cast<std::size_t>(path[k]);
      const auto m = static_cast<std::size_t>(p.mother_table[u]);
      if (m == 0) {
        w.clan[u] = static_cast<std::int32_t>(u);
        start[u] = static_cast<std::int32_t>(u);
        continue;
      }
      w.clan[u] = w.clan[m];
      if (relevant[u] == 0) w.codes[u] = w.codes[m];
      start[u] = w.codes[u] == w.codes[m] ? start[m] : static_cast<std::int32_t>(u);
    }
  }
  w.lineage.assign(n, 0);
  std::vector<std::int32_t> number(n, 0);
  std::int32_t next = 0;
  for (std::size_t u = 1; u < n; ++u) {
    if (start[u] == cyclic) continue;
    std::int32_t& given = number[static_cast<std::size_t>(start[u])];
    if (given == 0) given = ++next;
    w.lineage[u] = given;
  }
  return w;
}

std::vector<std::int32_t> codes_of(const Lineages& l, std::size_t u) {
  const std::int32_t set = l.set_of[u];
  if (set < 0) return {};
  return {l.states.set_codes(set), l.states.set_codes(set) + l.states.set_size(set)};
}

// Shapes of the table: enough relevant units that whole clans go to the
// shares, or few relevant units among many others.
struct Shape {
  const char* what;
  int tree;
  int sequenced_percent;
  bool shared_clans;  // enough relevant units for the shares
};

TEST(LineageShares, OneThreadAndThePoolGiveTheTablesOfAPlainWalk) {
  for (const Shape shape :
       {Shape{"many relevant", 340000, 45, true}, Shape{"few relevant", 260000, 2, false}}) {
    SteppedRun run(herd(11, shape.tree, shape.sequenced_percent, 20, 2000, 300));
    const Pedigree& p = run.pedigree;
    const MaternalForest& forest = run.forest();
    ASSERT_GE(static_cast<std::size_t>(p.unit_count), tuning::parallel_cycle_units) << shape.what;
    EXPECT_EQ(forest.relevant().size() >= tuning::parallel_cycle_units, shape.shared_clans)
        << shape.what;
    LineStates states;
    diagnose_breaks(p, forest, HaplotypeRelation(), &states);
    const Walked walked = walk(p, forest, states);
    WorkerPool pool(4);
    const Lineages alone = infer_lineages(p, forest, states);
    const Lineages shared = infer_lineages(p, forest, states, &pool);
    EXPECT_EQ(alone.states.codes, shared.states.codes) << shape.what;
    EXPECT_EQ(alone.states.set_begin, shared.states.set_begin) << shape.what;
    std::size_t in_cycles = 0;
    std::size_t mismatches = 0;
    for (std::size_t u = 1; u < static_cast<std::size_t>(p.unit_count) && mismatches < 10; ++u) {
      for (const Lineages* l : {&alone, &shared}) {
        const bool same = l->clan[u] == walked.clan[u] && l->lineage[u] == walked.lineage[u] &&
                          codes_of(*l, u) == walked.codes[u] &&
                          l->set_of[u] == (l == &alone ? shared : alone).set_of[u];
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << shape.what << ": unit " << u << (l == &alone ? " alone" : " shared");
        }
      }
      in_cycles += walked.clan[u] == 0 ? 1 : 0;
    }
    std::size_t cycle_lines = 0;  // the cycles' units and the lines below them
    for (int c = 0; c < 300; ++c) cycle_lines += static_cast<std::size_t>(2 + c % 40 + 20);
    EXPECT_EQ(in_cycles, cycle_lines) << shape.what;
  }
}

}  // namespace
}  // namespace matriline
