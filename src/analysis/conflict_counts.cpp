// The comparison's results from the clan counts.
#include "analysis/conflict_counts.hpp"

#include <algorithm>
#include <atomic>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// The unresolved pairs of a comparison under a model.
void note_unresolved(Comparison& c, const ClanCounts& counts) {
  if (!counts.modelled()) return;
  const ClanRelation& r = counts.relation;
  c.modelled = true;
  c.unresolved_count = r.unresolved_pairs;
  c.unresolved_at.assign(counts.group.size(), 0);
  for (std::size_t p = 0; p < counts.group.size(); ++p)
    c.unresolved_at[p] = r.unresolved[static_cast<std::size_t>(counts.group[p])] > 0 ? 1 : 0;
}

}  // namespace

Comparison count_conflicts(const Pedigree& pedigree, const MaternalForest& forest,
                           const ClanCounts& counts, WorkerPool& pool, UnitTable conflict_count,
                           UnitTable informative_node) {
  Comparison c;
  c.conflict_count = std::move(conflict_count);
  c.informative_node = std::move(informative_node);
  const std::size_t length = std::max<std::size_t>(pedigree.ID_table.size(), 1);
  c.conflict_count.resize(length, 0);
  c.informative_node.resize(length, 0);
  const std::size_t h = pedigree.h_list.size();
  note_unresolved(c, counts);
  if (h < 2) return c;

  // Marked: a unit whose maternal subtree holds a sequenced record while the
  // rest of its maternal tree holds another, so that some pair meets above
  // it. The relevant units are taken in slot order, in which the forest
  // keeps them; each is written once, so shares need no lock.
  const std::size_t r = static_cast<std::size_t>(forest.slot_count());
  const std::size_t shares = h >= tuning::parallel_clan_positions ? WorkerPool::usual_shares() : 1;
  pool.run_range(r, shares, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t s = begin; s < end; ++s) {
      const auto slot = static_cast<std::int32_t>(s);
      if (forest.splits_tree(slot)) c.informative_node[forest.slot_unit(slot)] = 1;
    }
  });
  constexpr std::size_t ahead = tuning::walk_prefetch;
  // A unit sampled in several records may have them in different shares.
  std::vector<std::int64_t> partner_sums(shares, 0);
  pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
    std::int64_t sum = 0;
    const std::int32_t* units = pedigree.h_list.data();
    for (std::size_t p = begin; p < end; ++p) {
      // The locked additions wait for their lines: loaded a few ahead.
      if (p + ahead < end) prefetch_address(&c.conflict_count[units[p + ahead]]);
      const std::int64_t partners = counts.partners(static_cast<std::int64_t>(p));
      if (partners != 0)
        std::atomic_ref<std::int32_t>(c.conflict_count[pedigree.h_list[p]])
            .fetch_add(static_cast<std::int32_t>(partners), std::memory_order_relaxed);
      sum += partners;
    }
    partner_sums[t] = sum;
  });
  std::vector<std::int64_t> maxima(shares, 0);
  pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
    std::int64_t most = 0;
    const std::int32_t* units = pedigree.h_list.data();
    for (std::size_t p = begin; p < end; ++p) {
      if (p + ahead < end) prefetch_address(&c.conflict_count[units[p + ahead]]);
      most = std::max<std::int64_t>(most, c.conflict_count[units[p]]);
    }
    maxima[t] = most;
  });
  std::int64_t partner_sum = 0;
  for (std::size_t t = 0; t < shares; ++t) {
    partner_sum += partner_sums[t];
    c.max_conflicts = std::max(c.max_conflicts, maxima[t]);
  }
  c.error_count = partner_sum / 2;
  for (std::size_t k = 0; k + 1 < counts.clan_start.size(); ++k) {
    const std::int64_t n = counts.clan_size(static_cast<std::int32_t>(k));
    c.common_ancestor_count += n * (n - 1) / 2;
  }
  return c;
}

}  // namespace matriline
