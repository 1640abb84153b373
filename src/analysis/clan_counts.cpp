// Clans and haplotype groups of the sequenced records, and under a
// comparison model the outcomes between the groups of each clan.
#include "analysis/clan_counts.hpp"

#include <algorithm>
#include <utility>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

std::int64_t ClanCounts::partners_after(std::int64_t p) const {
  if (modelled()) return relation.conflicting_after[static_cast<std::size_t>(p)];
  const std::int32_t c = clan[p];
  const std::int64_t later_in_clan = clan_start[c + 1] - 1 - place[p];
  const std::int64_t later_in_group = group_size[group[p]] - 1 - place_in_group[p];
  return later_in_clan - later_in_group;
}

void ClanCounts::list_partners(std::int64_t p, std::vector<std::int32_t>& out, std::int64_t begin,
                               std::int64_t end_entry) const {
  out.clear();
  const std::int32_t c = clan[p];
  const std::int32_t own = group[p];
  std::int32_t i = begin >= 0 ? static_cast<std::int32_t>(begin) : clan_start[c];
  const std::int32_t end =
      end_entry >= 0 ? static_cast<std::int32_t>(end_entry) : clan_start[c + 1];
  // Runs of the position's own group are skipped whole, so the walk costs
  // about one step per partner.
  while (i < end) {
    if (!conflict(own, member_group[i])) {
      i = run_end[i];
      continue;
    }
    out.push_back(members[i]);
    ++i;
  }
}

namespace {

// Decides the outcomes between the groups of each clan and what follows
// from them per group and per position.
void relate_groups(const Pedigree& pedigree, ClanCounts& k, const HaplotypeRelation& relation) {
  ClanRelation& r = k.relation;
  r.decided = true;
  const std::size_t groups = k.group_size.size();
  const std::size_t clans = k.clan_start.size() - 1;
  r.row.resize(groups);
  r.local.resize(groups);
  r.key.resize(groups);
  r.conflicting.assign(groups, 0);
  r.unresolved.assign(groups, 0);
  r.conflicting_after.assign(pedigree.h_list.size(), 0);
  // The code of each group, from its first member.
  std::vector<std::int32_t> group_code(groups, -1);
  for (std::size_t i = 0; i < k.members.size(); ++i) {
    std::int32_t& code = group_code[static_cast<std::size_t>(k.member_group[i])];
    if (code < 0) code = pedigree.haplotype_table[pedigree.h_list[k.members[i]]];
  }
  for (std::size_t g = 0; g < groups; ++g) r.key[g] = relation.key(group_code[g]);
  // Groups are numbered clan by clan.
  std::size_t g = 0;
  for (std::size_t c = 0; c < clans; ++c) {
    const std::size_t first = g;
    while (g < groups && static_cast<std::size_t>(k.group_clan[g]) == c) ++g;
    const std::size_t n = g - first;
    const std::size_t base = r.outcome.size();
    r.outcome.resize(base + n * n, Outcome::match);
    for (std::size_t a = 0; a < n; ++a) {
      r.row[first + a] = static_cast<std::int64_t>(base + a * n);
      r.local[first + a] = static_cast<std::int32_t>(a);
    }
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) {
        const Outcome o = relation.between(group_code[first + a], group_code[first + b]);
        r.outcome[base + a * n + b] = r.outcome[base + b * n + a] = o;
        const std::int64_t size_a = k.group_size[first + a];
        const std::int64_t size_b = k.group_size[first + b];
        if (o == Outcome::conflict) {
          r.conflicting[first + a] += size_b;
          r.conflicting[first + b] += size_a;
        } else if (o == Outcome::unresolved) {
          r.unresolved[first + a] += size_b;
          r.unresolved[first + b] += size_a;
          r.unresolved_pairs += size_a * size_b;
        }
      }
    // Conflicting records after each member: a sweep from the clan's last
    // member, with the records met so far per group.
    std::vector<std::int64_t> later(n, 0);
    for (std::int32_t i = k.clan_start[c + 1]; i-- > k.clan_start[c];) {
      const std::size_t own = static_cast<std::size_t>(k.member_group[i]) - first;
      std::int64_t sum = 0;
      const Outcome* line = r.outcome.data() + base + own * n;
      for (std::size_t b = 0; b < n; ++b)
        if (line[b] == Outcome::conflict) sum += later[b];
      r.conflicting_after[static_cast<std::size_t>(k.members[i])] = sum;
      ++later[own];
    }
  }
}

}  // namespace

ClanCounts count_clans(const Pedigree& pedigree, const MaternalForest& forest,
                       const HaplotypeRelation& relation, WorkerPool& pool) {
  ClanCounts k;
  const std::size_t h = pedigree.h_list.size();
  k.clan.resize(h);
  k.group.resize(h);
  k.place.resize(h);
  k.place_in_group.resize(h);
  k.members.resize(h);
  k.member_group.resize(h);
  k.run_end.resize(h);
  k.clan_start.assign(1, 0);
  if (h == 0) {
    if (!relation.exact()) k.relation.decided = true;
    return k;
  }

  // The top unit of each position's line, then its code, gathered in
  // shares: lookups in large tables at random.
  std::vector<std::int32_t> root(h), code(h);
  const std::size_t shares = h >= tuning::parallel_clan_positions ? WorkerPool::usual_shares() : 1;
  pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t p = begin; p < end; ++p) {
      const std::int32_t unit = pedigree.h_list[p];
      root[p] = forest.root_unit(unit);
      code[p] = pedigree.haplotype_table[unit];
    }
  });

  // Clans by first position, through a table by top unit (1 + clan), which
  // takes memory only where a top unit stands.
  UnitTable clan_of_root;
  clan_of_root.resize(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)), 0);
  std::int32_t clans = 0;
  for (std::size_t p = 0; p < h; ++p) {
    std::int32_t& c = clan_of_root[root[p]];
    if (c == 0) c = ++clans;
    k.clan[p] = c - 1;
  }
  std::vector<std::int32_t>().swap(root);

  // Members clan by clan, each clan's ascending: a counting sort.
  k.clan_start.assign(static_cast<std::size_t>(clans) + 1, 0);
  for (std::size_t p = 0; p < h; ++p) ++k.clan_start[static_cast<std::size_t>(k.clan[p]) + 1];
  for (std::size_t c = 0; c < static_cast<std::size_t>(clans); ++c)
    k.clan_start[c + 1] += k.clan_start[c];
  {
    std::vector<std::int32_t> fill(k.clan_start.begin(), k.clan_start.end() - 1);
    for (std::size_t p = 0; p < h; ++p) {
      const std::int32_t at = fill[static_cast<std::size_t>(k.clan[p])]++;
      k.members[at] = static_cast<std::int32_t>(p);
      k.place[p] = at;
    }
  }

  // Groups clan by clan, numbered as first met, the clans in shares: each
  // share numbers the groups of its clans from 0, keeping a code's group in
  // the clan at hand by code (cleared after the clan); the numbers are then
  // moved past those of the shares before.
  const std::size_t clan_shares = std::min<std::size_t>(shares, static_cast<std::size_t>(clans));
  std::vector<std::vector<std::int32_t>> share_group_size(clan_shares);
  std::vector<std::vector<std::int32_t>> share_group_clan(clan_shares);
  const std::size_t code_slots = pedigree.haplotype_strings.size() + 1;
  auto clan_range = [&](std::size_t t) {
    const WorkerPool::Range r =
        WorkerPool::share_range(static_cast<std::size_t>(clans), clan_shares, t);
    return std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(r.begin),
                                                 static_cast<std::int32_t>(r.end));
  };
  pool.run(clan_shares, [&](std::size_t t) {
    std::vector<std::int32_t>& sizes = share_group_size[t];
    std::vector<std::int32_t>& group_clan = share_group_clan[t];
    std::vector<std::int32_t> group_of_code(code_slots, -1);
    std::vector<std::int32_t> seen_codes;
    const auto [first_clan, last_clan] = clan_range(t);
    for (std::int32_t c = first_clan; c < last_clan; ++c) {
      const std::int32_t begin = k.clan_start[c];
      const std::int32_t end = k.clan_start[c + 1];
      for (std::int32_t i = begin; i < end; ++i) {
        const std::int32_t p = k.members[i];
        const std::size_t x = static_cast<std::size_t>(code[p]);
        if (group_of_code[x] < 0) {
          group_of_code[x] = static_cast<std::int32_t>(sizes.size());
          sizes.push_back(0);
          group_clan.push_back(c);
          seen_codes.push_back(code[p]);
        }
        const std::int32_t g = group_of_code[x];
        k.member_group[i] = g;
        k.place_in_group[p] = sizes[g]++;
      }
      for (std::int32_t i = end; i-- > begin;)
        k.run_end[i] =
            i + 1 < end && k.member_group[i + 1] == k.member_group[i] ? k.run_end[i + 1] : i + 1;
      for (const std::int32_t x : seen_codes) group_of_code[static_cast<std::size_t>(x)] = -1;
      seen_codes.clear();
    }
  });
  std::vector<std::int32_t> offset(clan_shares + 1, 0);
  for (std::size_t t = 0; t < clan_shares; ++t) {
    offset[t + 1] = offset[t] + static_cast<std::int32_t>(share_group_size[t].size());
    k.group_size.insert(k.group_size.end(), share_group_size[t].begin(), share_group_size[t].end());
    k.group_clan.insert(k.group_clan.end(), share_group_clan[t].begin(), share_group_clan[t].end());
  }
  pool.run(clan_shares, [&](std::size_t t) {
    const auto [first_clan, last_clan] = clan_range(t);
    for (std::int32_t i = k.clan_start[first_clan]; i < k.clan_start[last_clan]; ++i) {
      k.member_group[i] += offset[t];
      k.group[k.members[i]] = k.member_group[i];
    }
  });
  if (!relation.exact()) relate_groups(pedigree, k, relation);
  return k;
}

}  // namespace matriline
