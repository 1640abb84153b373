// Cycle check, forest numbering and the common-ancestor query structure.
#include "analysis/maternal_forest.hpp"

#include <algorithm>
#include <string>

namespace matriline {

namespace {

// Longest cycle that a diagnostic spells out in full.
constexpr std::size_t cycle_ids_shown = 50;

std::string describe_cycle(const RunState& s, const std::vector<std::int32_t>& cycle) {
  std::string text;
  const std::size_t shown = std::min(cycle.size(), cycle_ids_shown);
  for (std::size_t i = 0; i < shown; ++i) {
    text += std::to_string(s.ID_table[static_cast<std::size_t>(cycle[i])]);
    text += " -> ";
  }
  if (shown < cycle.size()) text += "... -> ";
  text += std::to_string(s.ID_table[static_cast<std::size_t>(cycle[0])]);
  if (shown < cycle.size()) text += " (" + std::to_string(cycle.size()) + " individuals)";
  return text;
}

}  // namespace

void MaternalForest::meeting_row(std::int32_t place, std::vector<std::int32_t>& out) const {
  const std::size_t length = static_cast<std::size_t>(tour_length());
  out.resize(length);
  const std::size_t start = static_cast<std::size_t>(place);
  std::int64_t best = sparse_[start];
  for (std::size_t x = start; x < length; ++x) {
    best = std::min(best, sparse_[x]);
    out[x] = static_cast<std::int32_t>(static_cast<std::uint32_t>(best));
  }
  best = sparse_[start];
  for (std::size_t x = start; x-- > 0;) {
    best = std::min(best, sparse_[x]);
    out[x] = static_cast<std::int32_t>(static_cast<std::uint32_t>(best));
  }
}

bool MaternalForest::build(RunState& s) {
  if (!check_cycles(s)) return false;
  number_units(s);
  build_query_tree(s);
  return true;
}

bool MaternalForest::check_cycles(RunState& s) {
  const std::size_t n = static_cast<std::size_t>(s.unit_count);
  enum : std::uint8_t { unseen, on_path, clean, cyclic };
  std::vector<std::uint8_t> mark(n, unseen);
  std::vector<std::int32_t> path;
  relevant_.clear();

  // Follows mother links from `start` until a known unit, the end of the
  // line, or a unit of the walk itself (a new cycle, which is returned).
  auto walk = [&](std::int32_t start, std::vector<std::int32_t>& cycle) {
    path.clear();
    cycle.clear();
    std::int32_t x = start;
    while (x != 0 && mark[static_cast<std::size_t>(x)] == unseen) {
      mark[static_cast<std::size_t>(x)] = on_path;
      path.push_back(x);
      x = s.mother_table[static_cast<std::size_t>(x)];
    }
    std::uint8_t result = clean;
    if (x != 0 && mark[static_cast<std::size_t>(x)] == on_path) {
      auto at = std::find(path.begin(), path.end(), x);
      cycle.assign(at, path.end());
      result = cyclic;
    } else if (x != 0 && mark[static_cast<std::size_t>(x)] == cyclic) {
      result = cyclic;
    }
    for (std::int32_t p : path) mark[static_cast<std::size_t>(p)] = result;
    return result;
  };

  std::vector<std::int32_t> cycle;
  for (std::int32_t unit : s.h_list) {
    if (mark[static_cast<std::size_t>(unit)] != unseen) {
      if (mark[static_cast<std::size_t>(unit)] == cyclic) s.halted = true;
      continue;
    }
    if (walk(unit, cycle) == clean) {
      relevant_.insert(relevant_.end(), path.begin(), path.end());
      continue;
    }
    s.halted = true;
    if (!cycle.empty())
      s.diagnostics.say("mother links form a cycle: " + describe_cycle(s, cycle) +
                        "; it is on the maternal line of sequenced individual " +
                        std::to_string(s.ID_table[static_cast<std::size_t>(unit)]) +
                        ", so no pair is compared and the run stops");
  }
  if (s.halted) {
    relevant_.clear();
    return false;
  }
  for (std::size_t u = 1; u < n; ++u) {
    if (mark[u] != unseen) continue;
    if (walk(static_cast<std::int32_t>(u), cycle) == cyclic && !cycle.empty())
      s.diagnostics.say("mother links form a cycle: " + describe_cycle(s, cycle) +
                        "; no sequenced individual's maternal line reaches it, so it changes "
                        "no result");
  }
  return true;
}

void MaternalForest::number_units(const RunState& s) {
  const std::size_t n = static_cast<std::size_t>(s.unit_count);
  depth_.assign(n, 0);
  root_.assign(n, 0);
  preorder_.assign(n, -1);
  end_.assign(n, -1);
  below_.assign(n, 0);

  // Daughters of each relevant unit, as one array of consecutive runs.
  std::vector<std::int32_t> first(n + 1, 0);
  for (std::int32_t u : relevant_) ++first[static_cast<std::size_t>(s.mother_table[static_cast<std::size_t>(u)])];
  // Unit 0 collects the roots; turn counts into run starts.
  std::int32_t total = 0;
  for (std::size_t u = 0; u <= n; ++u) {
    std::int32_t c = first[u];
    first[u] = total;
    total += c;
  }
  std::vector<std::int32_t> daughters(static_cast<std::size_t>(total));
  std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
  for (std::int32_t u : relevant_) {
    std::size_t m = static_cast<std::size_t>(s.mother_table[static_cast<std::size_t>(u)]);
    daughters[static_cast<std::size_t>(fill[m]++)] = u;
  }
  fill.clear();
  fill.shrink_to_fit();

  // Depth-first numbering from unit 0, the common parent of all roots.
  std::vector<std::int32_t> ordered;
  ordered.reserve(relevant_.size());
  struct Frame {
    std::int32_t unit;
    std::int32_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({0, first[0]});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t t = static_cast<std::size_t>(top.unit);
    if (top.next < first[t + 1]) {
      const std::int32_t d = daughters[static_cast<std::size_t>(top.next++)];
      const std::size_t du = static_cast<std::size_t>(d);
      depth_[du] = top.unit == 0 ? 0 : depth_[t] + 1;
      root_[du] = top.unit == 0 ? d : root_[t];
      preorder_[du] = static_cast<std::int32_t>(ordered.size());
      ordered.push_back(d);
      stack.push_back({d, first[du]});
    } else {
      if (top.unit != 0) end_[t] = static_cast<std::int32_t>(ordered.size());
      stack.pop_back();
    }
  }
  relevant_.swap(ordered);

  for (std::int32_t u : s.h_list) ++below_[static_cast<std::size_t>(u)];
  for (auto it = relevant_.rbegin(); it != relevant_.rend(); ++it) {
    std::int32_t m = s.mother_table[static_cast<std::size_t>(*it)];
    if (m != 0) below_[static_cast<std::size_t>(m)] += below_[static_cast<std::size_t>(*it)];
  }
}

void MaternalForest::build_query_tree(const RunState& s) {
  const std::size_t n = static_cast<std::size_t>(s.unit_count);
  query_of_.assign(n, -1);
  node_unit_.clear();
  euler_first_.clear();
  sparse_.clear();
  level_start_.clear();
  if (s.h_list.empty()) {
    node_unit_.push_back(0);
    return;
  }

  auto by_preorder = [&](std::int32_t a, std::int32_t b) {
    return preorder_[static_cast<std::size_t>(a)] < preorder_[static_cast<std::size_t>(b)];
  };
  std::vector<std::int32_t> seq(s.h_list.begin(), s.h_list.end());
  std::sort(seq.begin(), seq.end(), by_preorder);
  seq.erase(std::unique(seq.begin(), seq.end()), seq.end());

  // The sequenced units and the meeting points of neighbours in preorder hold
  // every pairwise first common ancestor.
  std::vector<std::int32_t> nodes = seq;
  const auto& mother = s.mother_table;
  for (std::size_t i = 1; i < seq.size(); ++i) {
    std::int32_t a = seq[i - 1];
    std::int32_t b = seq[i];
    if (root_[static_cast<std::size_t>(a)] != root_[static_cast<std::size_t>(b)]) continue;
    while (depth_[static_cast<std::size_t>(a)] > depth_[static_cast<std::size_t>(b)])
      a = mother[static_cast<std::size_t>(a)];
    while (depth_[static_cast<std::size_t>(b)] > depth_[static_cast<std::size_t>(a)])
      b = mother[static_cast<std::size_t>(b)];
    while (a != b) {
      a = mother[static_cast<std::size_t>(a)];
      b = mother[static_cast<std::size_t>(b)];
    }
    nodes.push_back(a);
  }
  std::sort(nodes.begin(), nodes.end(), by_preorder);
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());

  // Query tree: the nodes above, linked to their nearest node ancestor; the
  // last node stands for nobody and is the parent of every tree's top node.
  const std::int32_t count = static_cast<std::int32_t>(nodes.size());
  const std::int32_t nobody = count;
  node_unit_ = nodes;
  node_unit_.push_back(0);
  for (std::int32_t i = 0; i < count; ++i) query_of_[static_cast<std::size_t>(nodes[static_cast<std::size_t>(i)])] = i;
  std::vector<std::int32_t> parent(static_cast<std::size_t>(count) + 1, -1);
  std::vector<std::int32_t> stack;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t v = nodes[static_cast<std::size_t>(i)];
    const std::int32_t pv = preorder_[static_cast<std::size_t>(v)];
    while (!stack.empty()) {
      const std::int32_t a = nodes[static_cast<std::size_t>(stack.back())];
      if (preorder_[static_cast<std::size_t>(a)] <= pv && pv < end_[static_cast<std::size_t>(a)]) break;
      stack.pop_back();
    }
    parent[static_cast<std::size_t>(i)] = stack.empty() ? nobody : stack.back();
    stack.push_back(i);
  }

  // Children in preorder, then an Euler tour of the query tree.
  std::vector<std::int32_t> first(static_cast<std::size_t>(count) + 2, 0);
  for (std::int32_t i = 0; i < count; ++i) ++first[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)]) + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<std::int32_t> children(static_cast<std::size_t>(count));
  {
    std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
    for (std::int32_t i = 0; i < count; ++i)
      children[static_cast<std::size_t>(fill[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])]++)] = i;
  }
  auto key = [&](std::int32_t node) {
    const std::int64_t level = node == nobody ? 0 : depth_[static_cast<std::size_t>(node_unit_[static_cast<std::size_t>(node)])] + 1;
    return (level << 32) | node;
  };
  std::vector<std::int64_t> tour;
  tour.reserve(2 * static_cast<std::size_t>(count) + 1);
  euler_first_.assign(static_cast<std::size_t>(count) + 1, -1);
  struct Frame {
    std::int32_t node;
    std::int32_t next;
  };
  std::vector<Frame> frames;
  frames.push_back({nobody, first[static_cast<std::size_t>(nobody)]});
  euler_first_[static_cast<std::size_t>(nobody)] = 0;
  tour.push_back(key(nobody));
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < first[static_cast<std::size_t>(top.node) + 1]) {
      const std::int32_t c = children[static_cast<std::size_t>(top.next++)];
      euler_first_[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(tour.size());
      tour.push_back(key(c));
      frames.push_back({c, first[static_cast<std::size_t>(c)]});
    } else {
      frames.pop_back();
      if (!frames.empty()) tour.push_back(key(frames.back().node));
    }
  }

  // Sparse table of range minima over the tour: level L holds the minimum of
  // the 2^L entries from each place on.
  const std::size_t length = tour.size();
  level_start_.assign(1, 0);
  sparse_ = std::move(tour);
  for (std::size_t width = 1; 2 * width <= length; width *= 2) {
    const std::size_t prev = level_start_.back();
    const std::size_t prev_len = length - width + 1;
    const std::size_t next_len = length - 2 * width + 1;
    level_start_.push_back(prev + prev_len);
    sparse_.resize(sparse_.size() + next_len);
    for (std::size_t i = 0; i < next_len; ++i)
      sparse_[prev + prev_len + i] = std::min(sparse_[prev + i], sparse_[prev + i + width]);
  }
}

}  // namespace matriline
