// The conflicting and unresolved pairs of each position with later ones,
// from the clan counts and the forest's preorder stretches.
#include "analysis/conflict_pairs.hpp"

#include <algorithm>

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
  const ClanRelation& r = counts.relation;
  if (!counts.modelled() || r.unresolved_pairs == 0) return;
  // The listed records after each member: a sweep from each clan's last
  // member, with the records met so far per group of the clan.
  listed_after_.assign(h, 0);
  std::vector<std::int64_t> later;
  const std::size_t clans = counts.clan_start.size() - 1;
  for (std::size_t c = 0; c < clans; ++c) {
    const std::int32_t begin = counts.clan_start[c];
    const std::int32_t end = counts.clan_start[c + 1];
    if (end - begin < 2) continue;
    // Groups are numbered clan by clan: the clan's first member has its first.
    const std::int32_t first = counts.member_group[static_cast<std::size_t>(begin)];
    std::int32_t groups = 0;
    for (std::int32_t i = begin; i < end; ++i)
      groups = std::max(groups, counts.member_group[static_cast<std::size_t>(i)] - first + 1);
    later.assign(static_cast<std::size_t>(groups), 0);
    for (std::int32_t i = end; i-- > begin;) {
      const std::int32_t own = counts.member_group[static_cast<std::size_t>(i)];
      std::int64_t sum = 0;
      for (std::int32_t g = 0; g < groups; ++g)
        if (r.between(own, first + g) != Outcome::match) sum += later[static_cast<std::size_t>(g)];
      listed_after_[static_cast<std::size_t>(counts.members[static_cast<std::size_t>(i)])] = sum;
      ++later[static_cast<std::size_t>(own - first)];
    }
  }
}

void ConflictPairs::after(std::int64_t j, std::vector<ConflictPair>& out, Line& line,
                          std::int64_t begin, std::int64_t end) const {
  out.clear();
  if (listed_after(j) == 0) return;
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
  // Runs of j's own group (and, under a model, of groups it matches) are
  // skipped whole.
  const bool modelled = k.modelled();
  for (std::int32_t i = from; i < to;) {
    const Outcome outcome = modelled                   ? k.relation.between(own, k.member_group[i])
                            : own == k.member_group[i] ? Outcome::match
                                                       : Outcome::conflict;
    if (outcome == Outcome::match) {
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
    out.push_back({i, k.members[i], up, depth_[static_cast<std::size_t>(i)] - depth_j + 2 * up,
                   outcome == Outcome::unresolved});
    ++i;
  }
}

}  // namespace matriline
