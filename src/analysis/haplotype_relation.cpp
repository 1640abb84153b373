// Reading every haplotype string of a pedigree once under the chosen model,
// and the nesting of the haplogroup labels met.
#include "analysis/haplotype_relation.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/cpu_features.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {

// The labels met and the labels above them, each a node with at most two
// edges up: to its longest shorter form and to its tree parent.
struct LabelGraph {
  std::unordered_map<std::string, std::int32_t> id;
  std::vector<std::string> names;
  std::vector<std::int32_t> shorter, parent;  // per node, -1: none

  std::int32_t intern(std::string_view label) {
    const auto [it, fresh] =
        id.try_emplace(std::string(label), static_cast<std::int32_t>(names.size()));
    if (fresh) names.emplace_back(label);
    return it->second;
  }
  // Adds every label above those met, node by node.
  void close(const HaplotypeModel& model) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string label = names[i];
      const std::string_view s = shorter_label(label);
      const std::int32_t a = s.empty() ? -1 : intern(s);
      const std::string_view t = model.tree_parent(label);
      std::int32_t b = t.empty() ? -1 : intern(t);
      if (b == a || b == static_cast<std::int32_t>(i)) b = -1;
      shorter.push_back(a);
      parent.push_back(b);
    }
  }
  std::size_t size() const { return names.size(); }
};

// A forest grown from its roots down, with a jump pointer per node, so that
// the ancestor of a node at a given depth is found in logarithmic steps.
struct GrowingForest {
  std::vector<std::int32_t> up, jump, depth;

  explicit GrowingForest(std::size_t n) : up(n, -1), jump(n, -1), depth(n, 0) {}
  void add(std::int32_t x, std::int32_t p) {
    const auto u = static_cast<std::size_t>(x);
    if (p < 0) {
      jump[u] = x;
      return;
    }
    const auto q = static_cast<std::size_t>(p);
    up[u] = p;
    depth[u] = depth[q] + 1;
    const auto j = static_cast<std::size_t>(jump[q]);
    const auto jj = static_cast<std::size_t>(jump[j]);
    jump[u] = depth[q] - depth[j] == depth[j] - depth[jj] ? jump[j] : p;
  }
  // Whether `a` is `b` or lies above it.
  bool on_line(std::int32_t a, std::int32_t b) const {
    const std::int32_t d = depth[static_cast<std::size_t>(a)];
    while (depth[static_cast<std::size_t>(b)] > d) {
      const std::int32_t j = jump[static_cast<std::size_t>(b)];
      b = depth[static_cast<std::size_t>(j)] >= d ? j : up[static_cast<std::size_t>(b)];
    }
    return a == b;
  }
};

// Each node's parent in the forest that the nesting is when every node's
// labels above lie on one line; false when it is not (a label with two
// lines above it, or a cycle).
bool as_forest(const LabelGraph& g, GrowingForest& forest) {
  const std::size_t n = g.size();
  // Nodes are taken once every node above them is: children by edge.
  std::vector<std::int32_t> start(n + 1, 0), pending(n, 0);
  for (std::size_t x = 0; x < n; ++x)
    for (const std::int32_t y : {g.shorter[x], g.parent[x]})
      if (y >= 0) {
        ++start[static_cast<std::size_t>(y) + 1];
        ++pending[x];
      }
  for (std::size_t x = 0; x < n; ++x) start[x + 1] += start[x];
  std::vector<std::int32_t> below(static_cast<std::size_t>(start[n]));
  {
    std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t x = 0; x < n; ++x)
      for (const std::int32_t y : {g.shorter[x], g.parent[x]})
        if (y >= 0)
          below[static_cast<std::size_t>(fill[static_cast<std::size_t>(y)]++)] =
              static_cast<std::int32_t>(x);
  }
  std::vector<std::int32_t> order;
  order.reserve(n);
  for (std::size_t x = 0; x < n; ++x)
    if (pending[x] == 0) order.push_back(static_cast<std::int32_t>(x));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int32_t x = order[i];
    const auto u = static_cast<std::size_t>(x);
    const std::int32_t a = g.shorter[u], b = g.parent[u];
    std::int32_t p = a >= 0 ? a : b;
    if (a >= 0 && b >= 0) {
      if (forest.on_line(b, a))
        p = a;
      else if (forest.on_line(a, b))
        p = b;
      else
        return false;
    }
    forest.add(x, p);
    for (std::int32_t k = start[u]; k < start[u + 1]; ++k) {
      const std::int32_t y = below[static_cast<std::size_t>(k)];
      if (--pending[static_cast<std::size_t>(y)] == 0) order.push_back(y);
    }
  }
  return order.size() == n;
}

// Numbers the forest in one walk from its roots: a node's subtree takes
// the places from its own to `leave`.
void number_forest(const GrowingForest& forest, std::vector<std::int32_t>& enter,
                   std::vector<std::int32_t>& leave) {
  const std::size_t n = forest.up.size();
  std::vector<std::int32_t> start(n + 1, 0);
  for (std::size_t x = 0; x < n; ++x)
    if (forest.up[x] >= 0) ++start[static_cast<std::size_t>(forest.up[x]) + 1];
  for (std::size_t x = 0; x < n; ++x) start[x + 1] += start[x];
  std::vector<std::int32_t> child(static_cast<std::size_t>(start[n]));
  {
    std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t x = 0; x < n; ++x)
      if (forest.up[x] >= 0)
        child[static_cast<std::size_t>(fill[static_cast<std::size_t>(forest.up[x])]++)] =
            static_cast<std::int32_t>(x);
  }
  enter.assign(n, 0);
  leave.assign(n, 0);
  std::int32_t place = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> stack;  // node, next child
  for (std::size_t r = 0; r < n; ++r) {
    if (forest.up[r] >= 0) continue;
    stack.emplace_back(static_cast<std::int32_t>(r), start[r]);
    enter[r] = place++;
    while (!stack.empty()) {
      auto& [x, next] = stack.back();
      const auto u = static_cast<std::size_t>(x);
      if (next < start[u + 1]) {
        const std::int32_t y = child[static_cast<std::size_t>(next++)];
        enter[static_cast<std::size_t>(y)] = place++;
        stack.emplace_back(y, start[static_cast<std::size_t>(y)]);
      } else {
        leave[u] = place - 1;
        stack.pop_back();
      }
    }
  }
}

void read_labels(HaplotypeRelation::Core& c, const Pedigree& pedigree,
                 const HaplotypeModel& model) {
  const std::size_t codes = pedigree.haplotype_strings.size();
  LabelGraph g;
  c.node.assign(codes, -1);
  c.text.assign(codes, std::string());
  for (std::size_t x = 0; x < codes; ++x) {
    const std::string& text = pedigree.haplotype_strings[x];
    const std::string_view label = model.label(text);
    if (label.empty())
      c.text[x] = text;
    else
      c.node[x] = g.intern(label);
  }
  g.close(model);
  const std::size_t n = g.size();
  GrowingForest forest(n);
  const bool is_forest = as_forest(g, forest);
  c.listed.assign(n, -1);
  if (is_forest) number_forest(forest, c.enter, c.leave);
  // The labels of codes that the walk cannot answer for get their lists,
  // gathered as the model gathers them.
  for (const std::int32_t x : c.node) {
    if (x < 0) continue;
    const auto u = static_cast<std::size_t>(x);
    if (c.listed[u] >= 0) continue;
    if (is_forest && static_cast<std::size_t>(forest.depth[u]) <= tuning::most_label_ancestors)
      continue;
    std::vector<std::int32_t> list;
    for (const std::string& a : model.read(g.names[u]).ancestors) list.push_back(g.id.at(a));
    std::sort(list.begin(), list.end());
    c.listed[u] = static_cast<std::int32_t>(c.lists.size());
    c.lists.push_back(std::move(list));
  }
}

using PackedList = HaplotypeRelation::Core::PackedList;

// The number of a plain entry's base: A 1, C 2, G 4, T 8, deleted 16 give 1
// to 5; an unread token is 7.
constexpr std::uint32_t token_base = 7;
std::uint32_t base_number(std::uint8_t bases) {
  return static_cast<std::uint32_t>(std::countr_zero(bases)) + 1;
}

// Packs every plain list of c.variants (see Core::PackedList). The common
// positions are those held by the most plain lists, at least two each; a
// position held by one list only is never compared with another's.
void pack_lists(HaplotypeRelation::Core& c) {
  static_assert(tuning::common_list_positions <= 64, "the common positions are bits of a word");
  const std::size_t codes = c.variants.size();
  c.packed.assign(codes, PackedList{});
  c.rare.clear();
  // Per position: first how many plain lists hold it, then its place: a
  // common position's bit as -1 - bit, a rare one's number.
  std::unordered_map<std::int64_t, std::int64_t> place;
  std::unordered_map<std::string, std::int64_t> token;
  for (std::size_t x = 0; x < codes; ++x) {
    if (c.plain[x] == 0) continue;
    for (const auto& v : c.variants[x].variants) ++place[v.position];
    for (const std::string& u : c.variants[x].unread) token.try_emplace(u, 0);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> held;  // (-lists, position)
  for (const auto& [position, lists] : place)
    if (lists >= 2) held.emplace_back(-lists, position);
  const std::size_t common = std::min<std::size_t>(held.size(), tuning::common_list_positions);
  std::partial_sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(common), held.end());
  std::vector<std::int64_t> rare_positions;
  for (auto& [position, lists] : place) {
    lists = 0;
    rare_positions.push_back(position);
  }
  for (std::size_t b = 0; b < common; ++b)
    place[held[b].second] = -1 - static_cast<std::int64_t>(b);
  std::sort(rare_positions.begin(), rare_positions.end());
  std::int64_t number = 0;
  for (const std::int64_t position : rare_positions) {
    std::int64_t& p = place[position];
    if (p == 0) p = number++;
  }
  std::vector<std::string> tokens;
  for (const auto& [text, n] : token) tokens.push_back(text);
  std::sort(tokens.begin(), tokens.end());
  for (const std::string& text : tokens) token[text] = number++;
  // Rare entries are numbered below 2^29, so that an entry fits 32 bits.
  if (number >= (std::int64_t{1} << 29)) return;
  constexpr std::size_t most_rare = 255;  // the count's 8 bits
  for (std::size_t x = 0; x < codes; ++x) {
    if (c.plain[x] == 0) continue;
    const VariantList& list = c.variants[x];
    PackedList& out = c.packed[x];
    const std::size_t begin = c.rare.size();
    auto add_rare = [&](std::int64_t n, std::uint32_t base) {
      c.rare.push_back(static_cast<std::uint32_t>(n) * 8 + base);
      const std::uint64_t h = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull >> 57;
      out.filter[h >> 6] |= std::uint64_t{1} << (h & 63);
    };
    // Positions ascending, then the unread tokens ascending: the rare
    // entries come out sorted.
    for (const auto& v : list.variants) {
      const std::int64_t p = place[v.position];
      const std::uint32_t base = base_number(v.bases);
      if (p < 0) {
        const std::uint64_t bit = std::uint64_t{1} << (-1 - p);
        for (std::size_t k = 0; k < 3; ++k)
          if ((base >> k) & 1) out.plane[k] |= bit;
      } else {
        add_rare(p, base);
      }
    }
    for (const std::string& u : list.unread) add_rare(token[u], token_base);
    const std::size_t count = c.rare.size() - begin;
    if (count > most_rare || c.rare.size() >= HaplotypeRelation::Core::unpacked) {
      c.rare.resize(begin);
      out = PackedList{};
      continue;
    }
    out.rare_begin = static_cast<std::uint32_t>(begin);
    out.tail = static_cast<std::uint32_t>(count);
  }
}

// What two packed lists' shared rare positions take off the sum of their
// rare entries: 2 for a position with the same base in both (no
// difference), 1 for one with different bases (one difference). Kept out
// of the count below, which it seldom joins.
[[gnu::noinline]] std::int32_t shared_rare(const PackedList& a, const PackedList& b,
                                           const std::uint32_t* rare) {
  const std::uint32_t* x = rare + a.rare_begin;
  const std::uint32_t* y = rare + b.rare_begin;
  const std::uint32_t* x_end = x + (a.tail & 255);
  const std::uint32_t* y_end = y + (b.tail & 255);
  // Without branches on the entries, which come in no order a branch could
  // learn.
  std::int32_t off = 0;
  while (x != x_end && y != y_end) {
    const std::uint32_t px = *x >> 3, py = *y >> 3;
    off += px == py ? 1 + (*x == *y ? 1 : 0) : 0;
    x += px <= py ? 1 : 0;
    y += py <= px ? 1 : 0;
  }
  return off;
}

// Packs the marker lists of c.markers (see Core::slots): a slot per copy
// of each marker name, as many as the most copies a list gives it, when
// they are few and the packed lists take little memory.
void pack_markers(HaplotypeRelation::Core& c) {
  const std::size_t codes = c.markers.size();
  c.markers_packed.assign(codes, 0);
  auto packable = [](const MarkerList& list) {
    if (!list.unread.empty()) return false;
    for (const auto& m : list.markers) {
      if (m.values.size() > tuning::most_packed_copies) return false;
      for (const std::int32_t v : m.values)
        if (v > INT16_MAX) return false;
    }
    return true;
  };
  std::unordered_map<std::string, std::size_t> copies;  // per marker name, the most
  for (const MarkerList& list : c.markers)
    if (packable(list))
      for (const auto& m : list.markers) {
        std::size_t& most = copies[m.name];
        most = std::max(most, m.values.size());
      }
  std::size_t width = 0;
  for (const auto& [name, most] : copies) width += most;
  if (width == 0 || width > tuning::most_marker_slots ||
      codes * width * 2 * sizeof(std::int32_t) > tuning::most_packed_marker_bytes)
    return;
  std::unordered_map<std::string, std::size_t> first;
  c.first_slot.assign(width, 0);
  {
    std::size_t at = 0;
    for (const auto& [name, most] : copies) {
      first[name] = at;
      c.first_slot[at] = 1;
      at += most;
    }
  }
  c.marker_slots = width;
  c.slots.assign(codes * width * 2, 0);
  for (std::size_t x = 0; x < codes; ++x) {
    if (!packable(c.markers[x])) continue;
    std::int32_t* held = c.slots.data() + x * width * 2;
    std::int32_t* values = held + width;
    for (const auto& m : c.markers[x].markers) {
      const std::size_t f = first[m.name];
      for (std::size_t k = 0; k < copies[m.name]; ++k) {
        held[f + k] = static_cast<std::int32_t>(m.values.size());
        if (k < m.values.size()) values[f + k] = m.values[k];
      }
    }
    c.markers_packed[x] = 1;
  }
}

MATRILINE_INLINE_BODY std::int32_t packed_differences(const PackedList& a, const PackedList& b,
                                                      const std::uint32_t* rare) {
  const std::uint64_t differ =
      (a.plane[0] ^ b.plane[0]) | (a.plane[1] ^ b.plane[1]) | (a.plane[2] ^ b.plane[2]);
  std::int32_t d =
      std::popcount(differ) + static_cast<std::int32_t>((a.tail & 255) + (b.tail & 255));
  if (((a.filter[0] & b.filter[0]) | (a.filter[1] & b.filter[1])) != 0)
    d -= shared_rare(a, b, rare);
  return d;
}

}  // namespace

MATRILINE_POPCNT_TARGET std::int32_t HaplotypeRelation::Core::packed_differences_popcnt(
    const PackedList& a, const PackedList& b, const std::uint32_t* rare) {
  return packed_differences(a, b, rare);
}

std::int32_t HaplotypeRelation::Core::packed_differences_portable(const PackedList& a,
                                                                  const PackedList& b,
                                                                  const std::uint32_t* rare) {
  return packed_differences(a, b, rare);
}

std::int32_t HaplotypeRelation::Core::packed_steps(std::int32_t a, std::int32_t b) const {
  const std::size_t w = marker_slots;
  const std::int32_t* ha = slots.data() + static_cast<std::size_t>(a) * w * 2;
  const std::int32_t* hb = slots.data() + static_cast<std::size_t>(b) * w * 2;
  const std::int32_t* va = ha + w;
  const std::int32_t* vb = hb + w;
  const std::int32_t* f = first_slot.data();
  // Without branches, so that the compiler takes several slots at a time:
  // a marker both hold with as many copies adds the steps of its values, one
  // with different copies adds 1 at its first slot.
  std::int32_t d = 0;
  for (std::size_t s = 0; s < w; ++s) {
    const std::int32_t x = ha[s], y = hb[s];
    const std::int32_t diff = va[s] - vb[s];
    const std::int32_t steps = diff < 0 ? -diff : diff;
    const std::int32_t same = (x == y) & (x > 0);
    const std::int32_t other = f[s] & (x > 0) & (y > 0) & (x != y);
    d += (-same & steps) + other;
  }
  return d;
}

Outcome HaplotypeRelation::Core::compare(std::int32_t a, std::int32_t b) const {
  const auto x = static_cast<std::size_t>(a);
  const auto y = static_cast<std::size_t>(b);
  if (model == CompareModel::haplogroup) {
    const std::int32_t na = node[x], nb = node[y];
    if (na < 0 || nb < 0)
      return na < 0 && nb < 0 && text[x] == text[y] ? Outcome::match : Outcome::conflict;
    if (na == nb) return Outcome::match;
    return node_above(na, nb) || node_above(nb, na) ? Outcome::unresolved : Outcome::conflict;
  }
  const std::int32_t d = model == CompareModel::steps
                             ? count_steps(markers[x], markers[y], limit)
                             : count_differences(variants[x], variants[y], limit);
  if (d == 0) return Outcome::match;
  return d <= limit ? Outcome::unresolved : Outcome::conflict;
}

HaplotypeRelation::HaplotypeRelation(const Pedigree& pedigree, HaplotypeModel model)
    : model_(std::move(model)) {
  if (exact()) return;
  auto c = std::make_shared<Core>();
  c->model = model_.model();
  c->limit = std::max<std::int32_t>(model_.options().max_differences, 0);
  const std::size_t codes = pedigree.haplotype_strings.size();
  c->key.reserve(codes);
  std::unordered_map<std::string, std::int32_t> key_number;
  for (const std::string& text : pedigree.haplotype_strings) {
    const auto [it, fresh] =
        key_number.try_emplace(model_.key(text), static_cast<std::int32_t>(key_number.size()));
    c->key.push_back(it->second);
  }
  c->keys = static_cast<std::int32_t>(key_number.size());
  if (c->model == CompareModel::haplogroup) {
    read_labels(*c, pedigree, model_);
  } else if (c->model == CompareModel::steps) {
    c->markers.reserve(codes);
    for (const std::string& text : pedigree.haplotype_strings)
      c->markers.push_back(read_markers(text));
    pack_markers(*c);
  } else {
    c->variants.reserve(codes);
    c->plain.reserve(codes);
    for (const std::string& text : pedigree.haplotype_strings) {
      c->variants.push_back(read_variants(text, model_.options().ignore_positions));
      bool plain = true;
      for (const auto& v : c->variants.back().variants)
        plain = plain && std::has_single_bit(v.bases);
      c->plain.push_back(plain ? 1 : 0);
    }
    pack_lists(*c);
    c->popcount_instruction = has_popcount_instruction();
  }
  core_ = std::move(c);
}

}  // namespace matriline
