// Candidate mothers with facts (sex, birth year, herd, family) on random
// pedigrees against a plain pass over every unit with the rules and the
// ranking as the header states them: the same count and the same list,
// under the exact relation and a model, with and without an age rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/candidate_mothers.hpp"
#include "analysis/haplotype_models.hpp"
#include "platform/worker_pool.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

// Facts drawn for every unit: few years, herds and families, so that ties
// are common; each kind left out now and then.
UnitFacts random_facts(std::size_t n, std::uint32_t seed) {
  std::mt19937 draw(seed);
  // Gives 0 to k - 1, so k must be positive. Every pick moves the one generator on, so adding,
  // dropping or reordering a pick changes all later facts of the same seed.
  const auto pick = [&](int k) { return static_cast<int>(draw() % static_cast<unsigned>(k)); };
  UnitFacts f;
  // A kind left out keeps its vector empty, while a kind drawn gets n entries, unit 0 included, so
  // that the vectors are indexed by unit.
  const bool sexes = pick(5) != 0, years = pick(5) != 0, herds = pick(3) != 0,
             families = pick(3) != 0;
  for (std::size_t u = 0; u < n; ++u) {
    if (sexes) f.sex.push_back(static_cast<std::uint8_t>(pick(3)));
    if (years) f.birth_year.push_back(pick(4) == 0 ? unknown_year : 1990 + pick(12));
    // From -1 to 2, the middle values being twice as likely as the ends. A negative herd or family
    // counts as unknown.
    if (herds) f.herd.push_back(pick(3) - 1 + pick(2));
    if (families) f.family.push_back(pick(4) - 1);
  }
  return f;
}

// Generations by their definition, a founder 0, with -1 on or below a
// cycle.
std::vector<std::int32_t> plain_generations(const Pedigree& p) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  std::vector<std::int32_t> gen(n, 0);
  // Longest chain of parents, relaxed n times; a unit still changing after
  // that is on or below a cycle.
  for (std::size_t round = 0; round <= n; ++round) {
    // After round k every unit on a cycle holds at least k, so it takes all n + 1 rounds to be
    // sure that such a unit passes n.
    bool changed = false;
    for (std::size_t u = 1; u < n; ++u) {
      std::int32_t g = 0;
      for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]})
        if (parent > 0) g = std::max(g, gen[static_cast<std::size_t>(parent)] + 1);
      // A chain without a cycle has fewer than n steps, so only a cycle gets past n. The cap at n
      // + 1 stops the growth and lets a cyclic pedigree settle too.
      if (g > static_cast<std::int32_t>(n)) g = static_cast<std::int32_t>(n) + 1;
      if (g != gen[u]) {
        gen[u] = g;
        changed = true;
      }
    }
    if (!changed) break;
  }
  for (std::size_t u = 1; u < n; ++u)
    if (gen[u] > static_cast<std::int32_t>(n)) gen[u] = -1;
  // Below a unit of -1, -1 too.
  for (std::size_t round = 0; round <= n; ++round)
    for (std::size_t u = 1; u < n; ++u)
      for (const std::int32_t parent : {p.mother_table[u], p.father_table[u]})
        if (parent > 0 && gen[static_cast<std::size_t>(parent)] < 0) gen[u] = -1;
  // Unit 0 stands for an absent parent and has no generation.
  if (n > 0) gen[0] = -1;
  return gen;
}

// The links from m, breadth first through mother, father and children in
// unit order, until `reach` units are seen.
std::vector<std::int32_t> plain_links(const Pedigree& p, std::int32_t m, std::size_t reach) {
  const std::size_t n = static_cast<std::size_t>(p.unit_count);
  std::vector<std::int32_t> links(n, -1);
  // Both the record of units reached and the queue: k walks it while visit appends to it.
  std::vector<std::int32_t> seen{m};
  links[static_cast<std::size_t>(m)] = 0;
  // The limit is tested only before a unit is expanded, so the last one expanded still adds all
  // its relatives. With a reach of 2 only m is expanded, and its parents and children all get 1
  // however many they are.
  for (std::size_t k = 0; k < seen.size() && seen.size() < reach; ++k) {
    // A copy, not a reference, since visit may grow the vector and move its elements.
    const std::int32_t u = seen[k];
    const auto visit = [&](std::int32_t v) {
      if (v > 0 && links[static_cast<std::size_t>(v)] < 0) {
        links[static_cast<std::size_t>(v)] = links[static_cast<std::size_t>(u)] + 1;
        seen.push_back(v);
      }
    };
    // The order of the visits matters: it decides which units are expanded before the limit is
    // met.
    visit(p.mother_table[u]);
    visit(p.father_table[u]);
    for (std::int32_t c = 1; c < p.unit_count; ++c) {
      if (p.mother_table[c] == u) visit(c);
      if (p.father_table[c] == u) visit(c);
    }
  }
  return links;
}

// Whether `top` is on u's maternal line, u included.
bool on_line(const Pedigree& p, std::int32_t u, std::int32_t top) {
  // The step count ends the walk if the mothers form a cycle; otherwise it ends at unit 0, above
  // the founder.
  for (std::int32_t step = 0; u != 0 && step <= p.unit_count; ++step, u = p.mother_table[u])
    if (u == top) return true;
  return false;
}

// The units are cut to the listed length, but the count is of all candidates before the cut.
struct Plain {
  std::vector<std::int32_t> units;
  std::int64_t count = 0;
};

Plain plain_candidates(const Pedigree& p, const Lineages& l, const HaplotypeRelation& relation,
                       const UnitFacts& f, const CandidateOptions& o,
                       const std::vector<std::int32_t>& gen, std::int32_t child,
                       std::int32_t lower) {
  const std::int32_t m = p.mother_table[child];
  const std::vector<std::int32_t> links = plain_links(p, m, o.reach);
  // A kind of fact left out has an empty vector, and this test makes it read as unknown for every
  // unit.
  const auto has = [](const auto& v, std::int32_t u) {
    return static_cast<std::size_t>(u) < v.size();
  };
  const auto year = [&](std::int32_t u) {
    return has(f.birth_year, u) ? f.birth_year[static_cast<std::size_t>(u)] : unknown_year;
  };
  // Testing a's value for being known is enough, as b's must equal it. Two unknowns never match.
  const auto same = [&](const std::vector<std::int32_t>& v, std::int32_t a, std::int32_t b) {
    return has(v, a) && has(v, b) && v[static_cast<std::size_t>(a)] >= 0 &&
           v[static_cast<std::size_t>(a)] == v[static_cast<std::size_t>(b)];
  };
  // Compared from left to right, smaller first. The unit comes last and breaks every tie, so the
  // order is fully determined.
  std::vector<std::tuple<int, int, std::int64_t, std::int32_t, std::int32_t>> all;
  for (std::int32_t u = 1; u < p.unit_count; ++u) {
    std::int32_t code = p.haplotype_table[u];
    if (code == no_haplotype) {
      const std::int32_t set = l.set_of[static_cast<std::size_t>(u)];
      // An unsequenced unit counts only if its line leaves exactly one possible code; with several
      // it is no candidate.
      if (set < 0 || l.states.set_size(set) != 1) continue;
      code = l.states.set_codes(set)[0];
    }
    if (code != lower && relation.conflict(code, lower)) continue;
    // A unit whose maternal line passes through the child would become its own ancestor as her
    // mother.
    if (u == m || on_line(p, u, child)) continue;
    if (has(f.sex, u) && f.sex[static_cast<std::size_t>(u)] == 1) continue;
    const std::int32_t born = year(u);
    // The rule needs both years; a unit that lacks one can't be ruled out by age.
    if (o.parent_age && born != unknown_year && year(child) != unknown_year) {
      const std::int32_t age = year(child) - born;
      // Both ends are allowed: with ages 1 to 6 and a child born in 2000, births from 1994 to 1999
      // pass.
      if (age < o.parent_age->first || age > o.parent_age->second) continue;
    }
    const int group = same(f.herd, u, m) || same(f.family, u, m) ? 0 : 1;
    int tier = 1;
    std::int64_t gap = 0;
    // Within a group, units with a year to compare come before the rest: if m was born in 1995,
    // one born in 1991 has tier 0 and gap 4, and still precedes an undated unit of m's own
    // generation, with tier 1 and gap 0.
    if (born != unknown_year && year(m) != unknown_year) {
      tier = 0;
      gap = std::abs(born - year(m));
    } else {
      const std::int32_t a = gen[static_cast<std::size_t>(u)];
      const std::int32_t b = gen[static_cast<std::size_t>(m)];
      // Two generations apart or more is all one, and so is an unknown generation.
      gap = a < 0 || b < 0 ? 2 : std::min(std::abs(a - b), 2);
    }
    const std::int32_t d = links[static_cast<std::size_t>(u)];
    // A unit the links didn't reach sorts behind every reached one that ties with it so far.
    all.emplace_back(group, tier, gap, d >= 0 ? d : std::numeric_limits<std::int32_t>::max(), u);
  }
  std::sort(all.begin(), all.end());
  Plain out;
  out.count = static_cast<std::int64_t>(all.size());
  for (std::size_t k = 0; k < all.size() && k < o.listed; ++k)
    out.units.push_back(std::get<4>(all[k]));
  return out;
}

TEST(CandidateMothersFacts, TheListsAgreeWithAPassOverEveryUnit) {
  fixtures::PedigreeShape shape;
  shape.max_records = 150;
  shape.error_percent = 30;
  shape.syntax_noise = false;
  WorkerPool pool(3);
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    const MaternalForest* forest = run.forest_unless_cycle();
    if (forest == nullptr) continue;
    const std::size_t n = static_cast<std::size_t>(p.unit_count);
    const std::vector<std::int32_t> gen = plain_generations(p);
    for (const CompareModel model : {CompareModel::exact, CompareModel::haplogroup}) {
      ModelOptions mo;
      mo.model = model;
      const HaplotypeRelation relation(p, HaplotypeModel(mo));
      // Filled by the diagnosis and then moved into the lineages, so the two calls must stay in
      // this order.
      LineStates states;
      const BreakDiagnosis d = diagnose_breaks(p, *forest, relation, &states);
      const Lineages l = infer_lineages(p, *forest, std::move(states));
      const UnitFacts facts = random_facts(n, seed * 7 + static_cast<std::uint32_t>(model));
      using Age = std::optional<std::pair<std::int32_t, std::int32_t>>;
      for (const Age& age : {Age{}, Age{std::pair{1, 6}}, Age{std::pair{3, 3}}}) {
        for (const std::size_t reach : {std::size_t{2}, std::size_t{6}, std::size_t{256}}) {
          // The list length goes by seed parity and the pool by every third seed, so both lengths
          // run with and without the pool.
          const CandidateOptions o{age, seed % 2 == 0 ? std::size_t{3} : std::size_t{10}, reach};
          const auto lists = find_candidate_mothers(p, *forest, d, l, relation, facts, o,
                                                    seed % 3 == 0 ? &pool : nullptr);
          for (std::size_t i = 0; i < lists.size(); ++i) {
            if (!lists[i].asked) continue;
            const Plain plain = plain_candidates(p, l, relation, facts, o, gen, lists[i].child,
                                                 d.events[i].lower_code);
            const std::string where = "seed " + std::to_string(seed) + " model " +
                                      std::to_string(static_cast<int>(model)) + " row " +
                                      std::to_string(i) + " reach " + std::to_string(reach);
            ASSERT_EQ(lists[i].count, plain.count) << where;
            ASSERT_EQ(lists[i].units, plain.units) << where;
            // Only rows with candidates count, so that the final check fails if the lists agree
            // merely by being empty.
            compared += plain.count > 0 ? 1 : 0;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace matriline
