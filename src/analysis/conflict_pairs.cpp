// The conflicting pairs of each position with later ones, from the clan
// counts and the forest's preorder stretches.
#include "analysis/conflict_pairs.hpp"

#include "platform/tuning.hpp"

namespace matriline {

ConflictPairs::ConflictPairs(const Pedigree& pedigree, const MaternalForest& forest,
                             const ClanCounts& counts)
    : pedigree_(pedigree), forest_(forest), counts_(counts) {
  const std::size_t h = pedigree.h_list.size();
  first_.resize(h);
  depth_.resize(h);
  for (std::size_t i = 0; i < h; ++i) {
    const std::int32_t unit = pedigree.h_list[counts.members[i]];
    first_[i] = forest.preorder(unit);
    depth_[i] = forest.depth(unit);
  }
}

void ConflictPairs::after(std::int64_t j, std::vector<ConflictPair>& out, Line& line,
                          std::int64_t begin, std::int64_t end) const {
  out.clear();
  if (counts_.partners_after(j) == 0) return;
  const ClanCounts& k = counts_;
  const std::int32_t own = k.group[j];
  const std::int32_t from = static_cast<std::int32_t>(begin >= 0 ? begin : k.place[j] + 1);
  const std::int32_t to = static_cast<std::int32_t>(end >= 0 ? end : k.clan_start[k.clan[j] + 1]);
  // The line of j, from j up: each unit's subtree stretch holds those below.
  line.unit.clear();
  line.first.clear();
  line.end.clear();
  for (std::int32_t x = pedigree_.h_list[j]; x != 0; x = pedigree_.mother_table[x]) {
    line.unit.push_back(x);
    line.first.push_back(forest_.preorder(x));
    line.end.push_back(forest_.subtree_end(x));
  }
  const std::int32_t depth_j = depth_[static_cast<std::size_t>(k.place[j])];
  const std::size_t top = line.unit.size() - 1;
  // Runs of j's own group (and, under a model, of groups it does not
  // conflict with) are skipped whole.
  for (std::int32_t i = from; i < to;) {
    if (!k.conflict(own, k.member_group[i])) {
      i = k.run_end[i];
      continue;
    }
    const std::int32_t place = first_[static_cast<std::size_t>(i)];
    // The nearest unit of the line whose stretch holds the partner's unit:
    // stretches only widen up the line, and the top's holds the whole clan,
    // so it is the number of units whose stretch does not hold it. A short
    // line is counted without branches, a long one searched.
    std::size_t lo = 0;
    if (top < tuning::short_line) {
      for (std::size_t x = 0; x < top; ++x)
        lo += static_cast<std::size_t>(!(line.first[x] <= place && place < line.end[x]));
    } else {
      std::size_t hi = top;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (line.first[mid] <= place && place < line.end[mid])
          hi = mid;
        else
          lo = mid + 1;
      }
    }
    const std::int32_t up = static_cast<std::int32_t>(lo);
    out.push_back({i, k.members[i], up, depth_[static_cast<std::size_t>(i)] - depth_j + 2 * up});
    ++i;
  }
}

}  // namespace matriline
