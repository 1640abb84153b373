// Clans and haplotype groups of the sequenced records, and under a
// comparison model the outcomes between the groups of each clan.
#include "analysis/clan_counts.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "analysis/counting_sort.hpp"
#include "platform/pages.hpp"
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

using Core = HaplotypeRelation::Core;

// variants: the close pairs of a clan's plain lists are found by keys for
// up to this many differences; each list then gives one key per choice of
// up to that many of its entries left out.
constexpr std::size_t most_cut_entries = 4;
// Keys and close pairs (or pairs looked at) that a clan may take, per
// class and in all, before its pairs are compared one by one instead: past
// them the keys would take more memory than the pairs take time.
constexpr std::size_t near_cuts_per_class = 64;
constexpr std::size_t near_cuts_extra = std::size_t{1} << 22;
constexpr std::size_t near_pairs_per_class = 64;
constexpr std::size_t near_pairs_extra = std::size_t{1} << 22;
// Lists sharing a key are paired directly up to this many.
constexpr std::size_t near_bucket_all_pairs = 24;

// Prefix sums over places 0 to n - 1 that change one place at a time.
class Fenwick {
 public:
  void reset(std::size_t n) { t_.assign(n + 1, 0); }
  void add(std::size_t place, std::int64_t v) {
    for (std::size_t i = place + 1; i < t_.size(); i += i & (~i + 1)) t_[i] += v;
  }
  // The sum over places 0 to n - 1.
  std::int64_t prefix(std::size_t n) const {
    std::int64_t sum = 0;
    for (std::size_t i = n; i > 0; i &= i - 1) sum += t_[i];
    return sum;
  }

 private:
  std::vector<std::int64_t> t_;
};

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// How a class of a clan finds the classes it does not conflict with:
// through the nesting walk, not at all (a text without a label), through
// its list of near classes, or by asking the relation of every class.
enum class Kind : std::uint8_t { walked, alone, listed, asked };

// One entry of a plain variant list: a position and its base, or an
// unread token (a position of its own, below 0).
struct Entry {
  std::int64_t position;
  std::uint8_t bases;
  std::uint64_t hash;
};

// A plain list with up to `limit` entries left out: the hash of the rest,
// and which entries were left out.
struct Cut {
  std::uint64_t hash;
  std::int32_t klass;
  std::uint8_t count;
  std::uint8_t left_out[most_cut_entries];
};

// Relates the classes of one clan after another.
class ClanRelater {
 public:
  ClanRelater(const Core& core, ClanRelation& r) : core_(core), r_(r) {}

  // The classes of one clan: their codes and records. Fills their totals
  // and the near lists, and returns nothing; sweep() then gives each
  // member's conflicting records after it.
  void relate(std::vector<std::int32_t> code, std::vector<std::int64_t> size) {
    code_ = std::move(code);
    size_ = std::move(size);
    const std::size_t n = code_.size();
    base_ = static_cast<std::int32_t>(r_.near_begin.size());
    match_.assign(n, 0);
    unresolved_.assign(n, 0);
    kind_.assign(n, Kind::asked);
    place_.assign(n, 0);
    last_.assign(n, 0);
    asked_.clear();
    pairs_ = 0;
    r_.near_begin.resize(static_cast<std::size_t>(base_) + n, -1);
    r_.near_end.resize(static_cast<std::size_t>(base_) + n, -2);
    if (n > 1) {
      if (core_.model == CompareModel::haplogroup) walk_nesting();
      // Y-STR steps have no candidate keys: every pair is asked.
      else if (core_.model == CompareModel::steps || !list_near())
        kind_.assign(n, Kind::asked);
      for (std::size_t i = 0; i < n; ++i)
        if (kind_[i] == Kind::asked) asked_.push_back(static_cast<std::int32_t>(i));
      ask_pairs();
    }
  }

  std::int64_t match(std::size_t i) const { return match_[i]; }
  std::int64_t unresolved(std::size_t i) const { return unresolved_[i]; }
  std::int64_t pairs() const { return pairs_; }
  std::int32_t base() const { return base_; }

  // Conflicting records after each member of the clan, from its last
  // member: `klass` gives each member's class (local), in member order.
  template <typename Out>
  void sweep(const std::vector<std::int32_t>& klass, Out&& out) {
    const std::size_t n = code_.size();
    later_.assign(n, 0);
    if (walked_ > 0) {
      below_.reset(static_cast<std::size_t>(walked_));
      above_.reset(static_cast<std::size_t>(walked_) + 1);
    }
    for (std::size_t i = klass.size(); i-- > 0;) {
      const auto k = static_cast<std::size_t>(klass[i]);
      std::int64_t near = later_[k];
      switch (kind_[k]) {
        case Kind::walked: {
          const auto p = static_cast<std::size_t>(place_[k]);
          const auto l = static_cast<std::size_t>(last_[k]);
          near = below_.prefix(l + 1) - below_.prefix(p) + above_.prefix(p + 1) - later_[k];
          for (const std::int32_t a : asked_)
            if (later_[static_cast<std::size_t>(a)] > 0 && !conflict(k, a))
              near += later_[static_cast<std::size_t>(a)];
          break;
        }
        case Kind::alone:
          break;
        case Kind::listed:
          for (std::int64_t x = r_.near_begin[base_ + k]; x < r_.near_end[base_ + k]; ++x)
            near += later_[static_cast<std::size_t>(r_.near[static_cast<std::size_t>(x)].klass -
                                                    base_)];
          break;
        case Kind::asked:
          for (std::size_t j = 0; j < n; ++j)
            if (j != k && later_[j] > 0 && !conflict(k, j)) near += later_[j];
          break;
      }
      out(i, static_cast<std::int64_t>(klass.size() - 1 - i) - near);
      ++later_[k];
      if (kind_[k] == Kind::walked) {
        below_.add(static_cast<std::size_t>(place_[k]), 1);
        above_.add(static_cast<std::size_t>(place_[k]), 1);
        above_.add(static_cast<std::size_t>(last_[k]) + 1, -1);
      }
    }
  }

 private:
  bool conflict(std::size_t a, std::size_t b) const {
    return core_.between(code_[a], code_[b]) == Outcome::conflict;
  }

  // haplogroup: classes whose labels the walk answers for are related by
  // their places in it: the records below a class and above it are
  // unresolved with it, all others conflict.
  void walk_nesting() {
    const std::size_t n = code_.size();
    std::vector<std::int32_t> walk;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t node = core_.node[static_cast<std::size_t>(code_[i])];
      if (node < 0) {
        kind_[i] = Kind::alone;
      } else if (core_.in_forest(node)) {
        kind_[i] = Kind::walked;
        walk.push_back(static_cast<std::int32_t>(i));
      }
    }
    auto enter = [&](std::int32_t i) {
      return core_.enter[static_cast<std::size_t>(core_.node[static_cast<std::size_t>(code_[i])])];
    };
    auto leave = [&](std::int32_t i) {
      return core_.leave[static_cast<std::size_t>(core_.node[static_cast<std::size_t>(code_[i])])];
    };
    std::sort(walk.begin(), walk.end(),
              [&](std::int32_t a, std::int32_t b) { return enter(a) < enter(b); });
    walked_ = static_cast<std::int32_t>(walk.size());
    std::vector<std::int32_t> entered(walk.size());
    std::vector<std::int64_t> sum(walk.size() + 1, 0);
    for (std::size_t x = 0; x < walk.size(); ++x) {
      entered[x] = enter(walk[x]);
      sum[x + 1] = sum[x] + size_[static_cast<std::size_t>(walk[x])];
    }
    struct Open {
      std::int32_t leave;
      std::int64_t records;  // in it and above it
    };
    std::vector<Open> line;
    for (std::size_t x = 0; x < walk.size(); ++x) {
      const auto i = static_cast<std::size_t>(walk[x]);
      place_[i] = static_cast<std::int32_t>(x);
      last_[i] =
          static_cast<std::int32_t>(
              std::upper_bound(entered.begin(), entered.end(), leave(walk[x])) - entered.begin()) -
          1;
      const std::int64_t below = sum[static_cast<std::size_t>(last_[i]) + 1] - sum[x + 1];
      while (!line.empty() && line.back().leave < entered[x]) line.pop_back();
      const std::int64_t above = line.empty() ? 0 : line.back().records;
      line.push_back({leave(walk[x]), above + size_[i]});
      unresolved_[i] += below + above;
      pairs_ += size_[i] * below;
    }
  }

  // Pairs with an asked class, each asked once.
  void ask_pairs() {
    const std::size_t n = code_.size();
    for (const std::int32_t a : asked_) {
      const auto x = static_cast<std::size_t>(a);
      for (std::size_t y = 0; y < n; ++y) {
        if (y == x || (kind_[y] == Kind::asked && y < x)) continue;
        note(x, y, core_.between(code_[x], code_[y]));
      }
    }
  }

  void note(std::size_t x, std::size_t y, Outcome o) {
    if (o == Outcome::match) {
      match_[x] += size_[y];
      match_[y] += size_[x];
    } else if (o == Outcome::unresolved) {
      unresolved_[x] += size_[y];
      unresolved_[y] += size_[x];
      pairs_ += size_[x] * size_[y];
    }
  }

  // variants: the near classes of every class, or false when they would be
  // too many to find by keys (then every pair is asked).
  bool list_near() {
    const std::size_t n = code_.size();
    const std::int32_t limit = core_.limit;
    if (limit > static_cast<std::int32_t>(most_cut_entries)) return false;
    found_.clear();
    plain_.clear();
    std::vector<std::int32_t> other;
    for (std::size_t i = 0; i < n; ++i)
      (core_.plain[static_cast<std::size_t>(code_[i])] != 0 ? plain_ : other)
          .push_back(static_cast<std::int32_t>(i));
    if (limit > 0 && plain_.size() > 1 && !pair_plain_lists(limit)) return false;
    // Lists with ambiguity codes are compared with every other class.
    for (const std::int32_t a : other) {
      const auto x = static_cast<std::size_t>(a);
      for (std::size_t y = 0; y < n; ++y) {
        if (y == x || (core_.plain[static_cast<std::size_t>(code_[y])] == 0 && y < x)) continue;
        const Outcome o = core_.between(code_[x], code_[y]);
        if (o != Outcome::conflict) found_.push_back({a, static_cast<std::int32_t>(y), o});
      }
      if (found_.size() > pair_budget(n)) return false;
    }
    // The near lists, both ways, each ascending.
    std::vector<std::int64_t> count(n + 1, 0);
    for (const Found& f : found_) {
      ++count[static_cast<std::size_t>(f.a) + 1];
      ++count[static_cast<std::size_t>(f.b) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) count[i + 1] += count[i];
    const auto start = static_cast<std::int64_t>(r_.near.size());
    r_.near.resize(r_.near.size() + static_cast<std::size_t>(count[n]));
    std::vector<std::int64_t> fill(count.begin(), count.end() - 1);
    for (const Found& f : found_) {
      r_.near[static_cast<std::size_t>(start + fill[static_cast<std::size_t>(f.a)]++)] = {
          base_ + f.b, f.outcome};
      r_.near[static_cast<std::size_t>(start + fill[static_cast<std::size_t>(f.b)]++)] = {
          base_ + f.a, f.outcome};
      note(static_cast<std::size_t>(f.a), static_cast<std::size_t>(f.b), f.outcome);
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto* first = r_.near.data() + start + count[i];
      auto* last = r_.near.data() + start + count[i + 1];
      std::sort(first, last, [](const auto& p, const auto& q) { return p.klass < q.klass; });
      r_.near_begin[base_ + i] = start + count[i];
      r_.near_end[base_ + i] = start + count[i + 1];
      kind_[i] = Kind::listed;
    }
    return true;
  }

  static std::size_t pair_budget(std::size_t classes) {
    return near_pairs_per_class * classes + near_pairs_extra;
  }

  // The entries of plain class i, ascending by position, with their hash.
  void read_entries(std::size_t i) {
    const VariantList& list = core_.variants[static_cast<std::size_t>(code_[i])];
    for (const auto& u : list.unread) {
      const auto [it, fresh] = token_.try_emplace(u, -1 - static_cast<std::int64_t>(token_.size()));
      entries_.push_back({it->second, 0, 0});
    }
    for (const auto& v : list.variants) entries_.push_back({v.position, v.bases, 0});
    const auto from = static_cast<std::ptrdiff_t>(entry_start_.back());
    std::sort(entries_.begin() + from, entries_.end(),
              [](const Entry& a, const Entry& b) { return a.position < b.position; });
    for (auto e = entries_.begin() + from; e != entries_.end(); ++e)
      e->hash = mix(static_cast<std::uint64_t>(e->position) * 32 + e->bases);
    entry_start_.push_back(entries_.size());
  }

  // Plain lists within `limit` differences: two such lists agree once the
  // entries where they differ are left out of each, so they share a cut of
  // at most `limit` entries left out of each; a pair is taken in the cut
  // that leaves exactly their common entries, once.
  bool pair_plain_lists(std::int32_t limit) {
    entries_.clear();
    entry_start_.assign(1, 0);
    std::size_t cuts = 0;
    for (const std::int32_t i : plain_) {
      read_entries(static_cast<std::size_t>(i));
      const std::size_t m = entry_start_.back() - entry_start_[entry_start_.size() - 2];
      if (m > UINT8_MAX) return false;
      std::size_t ways = 1, c = 1;
      for (std::size_t k = 1; k <= static_cast<std::size_t>(limit) && k <= m; ++k) {
        c = c * (m - k + 1) / k;
        ways += c;
      }
      cuts += ways;
    }
    if (cuts > near_cuts_per_class * plain_.size() + near_cuts_extra) return false;
    cuts_.clear();
    cuts_.reserve(cuts);
    for (std::size_t x = 0; x < plain_.size(); ++x) {
      const std::size_t from = entry_start_[x], m = entry_start_[x + 1] - from;
      std::uint64_t all = 0;
      for (std::size_t e = from; e < from + m; ++e) all += entries_[e].hash;
      Cut cut{};
      cut.klass = static_cast<std::int32_t>(x);  // the place in plain_
      // Every choice of up to `limit` of the m entries, in ascending order.
      const std::size_t most =
          std::min<std::size_t>({static_cast<std::size_t>(limit), m, most_cut_entries});
      for (std::size_t k = 0; k <= most; ++k) {
        std::uint8_t pick[most_cut_entries + 1] = {};
        for (std::size_t t = 0; t < k; ++t) pick[t] = static_cast<std::uint8_t>(t);
        for (;;) {
          std::uint64_t h = all;
          for (std::size_t t = 0; t < k; ++t) h -= entries_[from + pick[t]].hash;
          cut.hash = mix(h ^ mix(m - k));
          cut.count = static_cast<std::uint8_t>(k);
          std::copy(pick, pick + k, cut.left_out);
          cuts_.push_back(cut);
          // The next choice.
          std::size_t t = k;
          while (t > 0 && pick[t - 1] == m - k + t - 1) --t;
          if (t == 0) break;
          ++pick[t - 1];
          for (std::size_t u = t; u < k; ++u) pick[u] = static_cast<std::uint8_t>(pick[u - 1] + 1);
        }
      }
    }
    std::sort(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.klass < b.klass;
    });
    examined_ = 0;
    budget_ = pair_budget(code_.size());
    for (std::size_t s = 0; s < cuts_.size();) {
      std::size_t e = s + 1;
      while (e < cuts_.size() && cuts_[e].hash == cuts_[s].hash) ++e;
      if (e - s > 1 && !pair_in_bucket(s, e, limit)) return false;
      s = e;
    }
    return true;
  }

  // The positions left out of cut c, ascending.
  std::int64_t left_position(const Cut& c, std::size_t t) const {
    return entries_[entry_start_[static_cast<std::size_t>(c.klass)] + c.left_out[t]].position;
  }

  // Two cuts of one hash: the pair of their classes when the rest of the
  // two lists is the same, the left-out entries share none, and their
  // positions are at most `limit`: then these are the lists' differences.
  void try_pair(const Cut& a, const Cut& b, std::int32_t limit) {
    ++examined_;
    if (a.klass == b.klass) return;
    const std::size_t fa = entry_start_[static_cast<std::size_t>(a.klass)];
    const std::size_t fb = entry_start_[static_cast<std::size_t>(b.klass)];
    std::int32_t positions = 0;
    std::size_t i = 0, j = 0;
    while (i < a.count || j < b.count) {
      const std::int64_t pa = i < a.count ? left_position(a, i) : INT64_MAX;
      const std::int64_t pb = j < b.count ? left_position(b, j) : INT64_MAX;
      if (pa == pb) {
        if (entries_[fa + a.left_out[i]].bases == entries_[fb + b.left_out[j]].bases) return;
        ++i;
        ++j;
      } else if (pa < pb) {
        ++i;
      } else {
        ++j;
      }
      if (++positions > limit) return;
    }
    // The rest, entry by entry.
    const std::size_t ea = entry_start_[static_cast<std::size_t>(a.klass) + 1];
    const std::size_t eb = entry_start_[static_cast<std::size_t>(b.klass) + 1];
    std::size_t x = fa, y = fb, ka = 0, kb = 0;
    for (;;) {
      while (x < ea && ka < a.count && x == fa + a.left_out[ka]) ++x, ++ka;
      while (y < eb && kb < b.count && y == fb + b.left_out[kb]) ++y, ++kb;
      if (x == ea || y == eb) {
        if (x != ea || y != eb) return;
        break;
      }
      if (entries_[x].position != entries_[y].position || entries_[x].bases != entries_[y].bases)
        return;
      ++x;
      ++y;
    }
    const std::int32_t ca = plain_[static_cast<std::size_t>(a.klass)];
    const std::int32_t cb = plain_[static_cast<std::size_t>(b.klass)];
    found_.push_back({std::min(ca, cb), std::max(ca, cb), Outcome::unresolved});
  }

  // The pairs among the cuts s to e - 1, which share one hash. In a large
  // bucket each cut b looks only for the cuts a whose left-out positions
  // meet its own in a chosen part T and have few enough others: it looks
  // them up by T and their number of left-out positions, from the cut with
  // more of them (or the later one among equals).
  bool pair_in_bucket(std::size_t s, std::size_t e, std::int32_t limit) {
    if (e - s <= near_bucket_all_pairs) {
      for (std::size_t a = s; a < e; ++a)
        for (std::size_t b = a + 1; b < e; ++b) try_pair(cuts_[a], cuts_[b], limit);
      return examined_ <= budget_ && found_.size() <= budget_;
    }
    auto part_hash = [&](const Cut& c, unsigned mask, std::size_t count) {
      std::uint64_t h = mix(count + 0x51ull);
      for (std::size_t t = 0; t < c.count; ++t)
        if (mask & (1u << t)) h = mix(h ^ static_cast<std::uint64_t>(left_position(c, t)));
      return h;
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> parts;
    for (std::size_t a = s; a < e; ++a)
      for (unsigned mask = 0; mask < (1u << cuts_[a].count); ++mask)
        parts.emplace_back(part_hash(cuts_[a], mask, cuts_[a].count),
                           static_cast<std::uint32_t>(a));
    std::sort(parts.begin(), parts.end());
    for (std::size_t b = s; b < e; ++b) {
      const Cut& cb = cuts_[b];
      const std::size_t kb = cb.count;
      for (unsigned mask = 0; mask < (1u << kb); ++mask) {
        const auto t = static_cast<std::size_t>(std::popcount(mask));
        const std::size_t top = std::min(kb, t + static_cast<std::size_t>(limit) - kb);
        for (std::size_t count = t; count <= top; ++count) {
          const std::uint64_t h = part_hash(cb, mask, count);
          auto it = std::lower_bound(parts.begin(), parts.end(), std::make_pair(h, 0u));
          for (; it != parts.end() && it->first == h; ++it) {
            const std::size_t a = it->second;
            const Cut& ca = cuts_[a];
            if (ca.count != count || (count == kb && a >= b)) continue;
            if (!meets_in(ca, cb, mask)) continue;
            try_pair(ca, cb, limit);
          }
          if (examined_ > budget_ || found_.size() > budget_) return false;
        }
      }
    }
    return true;
  }

  // Whether the left-out positions of a and b meet in exactly b's chosen
  // ones (`mask`).
  bool meets_in(const Cut& a, const Cut& b, unsigned mask) const {
    unsigned met = 0;
    for (std::size_t t = 0; t < b.count; ++t) {
      const std::int64_t p = left_position(b, t);
      for (std::size_t u = 0; u < a.count; ++u)
        if (left_position(a, u) == p) met |= 1u << t;
    }
    return met == mask;
  }

  struct Found {
    std::int32_t a, b;
    Outcome outcome;
  };

  const Core& core_;
  ClanRelation& r_;
  std::int32_t base_ = 0;  // the clan's first class
  std::vector<std::int32_t> code_;
  std::vector<std::int64_t> size_, match_, unresolved_, later_;
  std::vector<Kind> kind_;
  std::vector<std::int32_t> place_, last_;  // walked: place in the walk, last place below
  std::int32_t walked_ = 0;
  std::vector<std::int32_t> asked_;
  std::int64_t pairs_ = 0;
  Fenwick below_, above_;
  // variants
  std::vector<std::int32_t> plain_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> entry_start_;
  std::unordered_map<std::string, std::int64_t> token_;
  std::vector<Cut> cuts_;
  std::vector<Found> found_;
  std::size_t examined_ = 0, budget_ = 0;
};

// Decides how the groups of each clan compare and what follows from it per
// group and per position.
void relate_groups(const Pedigree& pedigree, ClanCounts& k, const HaplotypeRelation& relation) {
  ClanRelation& r = k.relation;
  r.decided = true;
  r.core = relation.core();
  const Core& core = *r.core;
  const std::size_t groups = k.group_size.size();
  const std::size_t clans = k.clan_start.size() - 1;
  r.key.resize(groups);
  r.code.assign(groups, -1);
  r.klass.resize(groups);
  r.conflicting.assign(groups, 0);
  r.unresolved.assign(groups, 0);
  r.conflicting_after.assign(pedigree.h_list.size(), 0);
  for (std::size_t i = 0; i < k.members.size(); ++i) {
    std::int32_t& code = r.code[static_cast<std::size_t>(k.member_group[i])];
    if (code < 0) code = pedigree.haplotype_table[pedigree.h_list[k.members[i]]];
  }
  for (std::size_t g = 0; g < groups; ++g) r.key[g] = relation.key(r.code[g]);
  ClanRelater relater(core, r);
  std::vector<std::int32_t> class_of_key(static_cast<std::size_t>(core.keys), -1);
  std::vector<std::int32_t> member_class;
  // Groups are numbered clan by clan.
  std::size_t g = 0;
  for (std::size_t c = 0; c < clans; ++c) {
    const std::size_t first = g;
    while (g < groups && static_cast<std::size_t>(k.group_clan[g]) == c) ++g;
    std::vector<std::int32_t> codes;
    std::vector<std::int64_t> sizes;
    for (std::size_t x = first; x < g; ++x) {
      std::int32_t& local = class_of_key[static_cast<std::size_t>(r.key[x])];
      if (local < 0) {
        local = static_cast<std::int32_t>(codes.size());
        codes.push_back(r.code[x]);
        sizes.push_back(0);
      }
      sizes[static_cast<std::size_t>(local)] += k.group_size[x];
    }
    std::vector<std::int32_t> local_class(g - first);
    for (std::size_t x = first; x < g; ++x) {
      std::int32_t& local = class_of_key[static_cast<std::size_t>(r.key[x])];
      local_class[x - first] = local;
    }
    for (std::size_t x = first; x < g; ++x) class_of_key[static_cast<std::size_t>(r.key[x])] = -1;
    const std::vector<std::int64_t> class_size = sizes;
    relater.relate(std::move(codes), std::move(sizes));
    const std::int64_t records = k.clan_size(static_cast<std::int32_t>(c));
    for (std::size_t x = first; x < g; ++x) {
      const auto local = static_cast<std::size_t>(local_class[x - first]);
      r.klass[x] = relater.base() + static_cast<std::int32_t>(local);
      r.unresolved[x] = relater.unresolved(local);
      r.conflicting[x] = records - class_size[local] - relater.match(local) - r.unresolved[x];
    }
    r.unresolved_pairs += relater.pairs();
    const std::int32_t begin = k.clan_start[c], end = k.clan_start[c + 1];
    member_class.resize(static_cast<std::size_t>(end - begin));
    for (std::int32_t i = begin; i < end; ++i)
      member_class[static_cast<std::size_t>(i - begin)] =
          local_class[static_cast<std::size_t>(k.member_group[i]) - first];
    relater.sweep(member_class, [&](std::size_t i, std::int64_t after) {
      r.conflicting_after[static_cast<std::size_t>(
          k.members[begin + static_cast<std::int32_t>(i)])] = after;
    });
  }
}

}  // namespace

ClanCounts count_clans(const Pedigree& pedigree, const MaternalForest& forest,
                       const HaplotypeRelation& relation, WorkerPool& pool) {
  ClanCounts k;
  const std::size_t h = pedigree.h_list.size();
  // The seven tables by position are made each on a thread of its own
  // when large: their first writes (fresh pages) take most of their time.
  {
    std::vector<std::int32_t>* tables[] = {
        &k.clan, &k.group, &k.place, &k.place_in_group, &k.members, &k.member_group, &k.run_end};
    constexpr std::size_t count = sizeof tables / sizeof tables[0];
    pool.run(h >= tuning::parallel_clan_positions ? count : 1, [&](std::size_t t) {
      for (std::size_t i = t; i < count; i += h >= tuning::parallel_clan_positions ? count : 1)
        tables[i]->resize(h);
    });
  }
  k.clan_start.assign(1, 0);
  if (h == 0) {
    if (!relation.exact()) k.relation.decided = true;
    return k;
  }

  // Each position's code, gathered in shares and loaded a few positions
  // ahead: lookups at random in a table of the pedigree's size.
  // Every core helps: the lookups wait on memory, not on its bandwidth.
  std::vector<std::int32_t> code(h);
  const std::size_t shares =
      h >= tuning::parallel_clan_positions ? WorkerPool::default_threads() : 1;
  pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t) {
    constexpr std::size_t ahead = tuning::walk_prefetch;
    const std::int32_t* units = pedigree.h_list.data();
    for (std::size_t p = begin; p < end; ++p) {
      if (p + ahead < end) prefetch_address(&pedigree.haplotype_table[units[p + ahead]]);
      code[p] = pedigree.haplotype_table[units[p]];
    }
  });

  // Clans by first position, through a table by the forest's slot of the
  // top of each line (1 + clan), which takes memory only where a top
  // stands.
  ZeroedArray<std::int32_t> clan_of_tree(
      static_cast<std::size_t>(std::max(forest.slot_count(), 1)));
  std::int32_t clans = 0;
  for (std::size_t p = 0; p < h; ++p) {
    std::int32_t& c = clan_of_tree[static_cast<std::size_t>(forest.tree_at(p))];
    if (c == 0) c = ++clans;
    k.clan[p] = c - 1;
  }
  clan_of_tree = ZeroedArray<std::int32_t>();

  // Members clan by clan, each clan's ascending, with their codes: a
  // counting sort.
  std::vector<std::int32_t> member_code(h);
  counting_sort(
      h, static_cast<std::size_t>(clans), pool, k.clan_start,
      [&](std::size_t p) { return k.clan[p]; },
      [&](std::size_t p, std::int32_t at) {
        k.members[at] = static_cast<std::int32_t>(p);
        member_code[static_cast<std::size_t>(at)] = code[p];
        k.place[p] = at;
      });
  std::vector<std::int32_t>().swap(code);

  // Groups clan by clan, numbered as first met, the clans in shares: each
  // share numbers the groups of its clans from 0, keeping a code's group in
  // the clan at hand by code (cleared after the clan); the numbers are then
  // moved past those of the shares before. The shares take about equal
  // numbers of members, whole clans each.
  const std::size_t clan_shares = std::min<std::size_t>(shares, static_cast<std::size_t>(clans));
  std::vector<std::vector<std::int32_t>> share_group_size(clan_shares);
  std::vector<std::vector<std::int32_t>> share_group_clan(clan_shares);
  const std::size_t code_slots = pedigree.haplotype_strings.size() + 1;
  std::vector<std::int32_t> share_clan(clan_shares + 1, clans);
  for (std::size_t t = 0; t < clan_shares; ++t) {
    const auto from = static_cast<std::int32_t>(WorkerPool::share_range(h, clan_shares, t).begin);
    share_clan[t] = static_cast<std::int32_t>(
        std::lower_bound(k.clan_start.begin(), k.clan_start.end() - 1, from) -
        k.clan_start.begin());
  }
  auto clan_range = [&](std::size_t t) {
    return std::pair<std::int32_t, std::int32_t>(share_clan[t], share_clan[t + 1]);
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
        const std::int32_t own = member_code[static_cast<std::size_t>(i)];
        const std::size_t x = static_cast<std::size_t>(own);
        if (group_of_code[x] < 0) {
          group_of_code[x] = static_cast<std::int32_t>(sizes.size());
          sizes.push_back(0);
          group_clan.push_back(c);
          seen_codes.push_back(own);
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
