// Unit tallies, in ranges of units.
#include "analysis/unit_tallies.hpp"

#include <vector>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

UnitTallies tally_units(const Pedigree& pedigree, const Comparison& c, WorkerPool& pool) {
  const auto n = static_cast<std::size_t>(pedigree.unit_count);
  const std::size_t ranges = n >= tuning::parallel_tally_units ? WorkerPool::usual_shares() : 1;
  std::vector<UnitTallies> tallies(ranges);
  pool.run_range(n, ranges, [&](std::size_t begin, std::size_t end, std::size_t r) {
    UnitTallies& out = tallies[r];
    for (std::size_t u = begin; u < end; ++u) {
      out.informative_count += c.informative_node[u] == 1;
      out.participating_count += c.conflict_count[u] != 0;
    }
  });
  UnitTallies total;
  for (const UnitTallies& t : tallies) {
    total.informative_count += t.informative_count;
    total.participating_count += t.participating_count;
  }
  return total;
}

}  // namespace matriline
