// The parsimony over each clan's tree of sequenced individuals and the
// mothers where their lines join, with the chosen explanation, the events
// that equally cheap explanations use instead, and what it says of each
// sequenced unit.
#include "analysis/break_diagnosis.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// The relevant units with the links that carry information: a sequenced
// unit, or a mother where two sequenced lines join, is a node; an
// unsequenced mother with one sequenced line below her only lengthens the
// link from the node above to the node below, and a change on any of those
// links explains the records equally well.
struct NodeTree {
  std::vector<std::int32_t> unit;    // in preorder; a clan's nodes are one run
  std::vector<std::int32_t> parent;  // node above, or -1 at a clan's top
  std::vector<std::int32_t> code;    // the unit's haplotype code, or -1
  std::vector<std::int32_t> child_begin;
  std::vector<std::int32_t> children;
  std::vector<std::int64_t> sequenced_below;  // sequenced nodes in the subtree
  std::vector<std::int32_t> clan_end;         // at a top: one past its clan's last node
  // Per relevant place: its node, or the nearest node above it; -1 above a
  // clan's top.
  std::vector<std::int32_t> node_of;
};

// Nodes from which the clans are diagnosed in shares on a pool, and the
// shares per thread: runs of whole clans of about equal sizes, so that a
// thread that drew large clans leaves the rest to the others.
constexpr std::size_t parallel_diagnosis_nodes = std::size_t{1} << 14;
constexpr std::size_t diagnosis_shares_per_thread = 4;

// Runs of whole clans of the relevant places, of about equal lengths:
// share s takes the places bound[s] to bound[s + 1] - 1 (maybe none). One
// share without a pool or below parallel_diagnosis_nodes places.
std::vector<std::size_t> clan_bounds(const MaternalForest& forest, WorkerPool* pool) {
  const std::vector<std::int32_t>& relevant = forest.relevant();
  const std::size_t n = relevant.size();
  const std::size_t shares = pool != nullptr && n >= parallel_diagnosis_nodes
                                 ? WorkerPool::usual_shares() * diagnosis_shares_per_thread
                                 : 1;
  std::vector<std::size_t> bound(shares + 1, n);
  bound[0] = 0;
  for (std::size_t s = 1; s < shares; ++s) {
    std::size_t x = n * s / shares;
    // To the end of the clan that x lies in, unless x is its top.
    const std::int32_t top = forest.root_unit(relevant[x]);
    if (static_cast<std::size_t>(forest.preorder(top)) != x)
      x = static_cast<std::size_t>(forest.subtree_end(top));
    bound[s] = std::max(bound[s - 1], x);
  }
  return bound;
}

// Runs job(s, begin, end) for each share of `bound`, on the pool when
// there are several.
void in_shares(WorkerPool* pool, const std::vector<std::size_t>& bound,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
  const std::size_t shares = bound.size() - 1;
  const auto one = [&](std::size_t s) { job(s, bound[s], bound[s + 1]); };
  if (shares > 1)
    pool->run(shares, one);
  else
    one(0);
}

// The tree of nodes, a share of whole clans at a time: the nodes of a
// share are numbered after those of the shares before it, as one pass in
// preorder would number them.
NodeTree build_node_tree(const Pedigree& pedigree, const MaternalForest& forest,
                         const std::vector<std::size_t>& bound, WorkerPool* pool) {
  const std::vector<std::int32_t>& relevant = forest.relevant();
  const std::size_t n = relevant.size();
  const std::size_t shares = bound.size() - 1;
  std::vector<std::int32_t> up(n, -1);  // relevant place of the mother, or -1
  std::vector<std::int32_t> daughters(n, 0);
  std::vector<char> sampled(n, 0);
  // The records with a haplotype, in shares too: an individual met twice
  // is marked twice, by one store each.
  const auto mark_sampled = [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t k = begin; k < end; ++k) {
      const auto at = static_cast<std::size_t>(forest.preorder(pedigree.h_list[k]));
      std::atomic_ref<char>(sampled[at]).store(1, std::memory_order_relaxed);
    }
  };
  if (shares > 1)
    pool->run_range(pedigree.h_list.size(), shares, mark_sampled);
  else
    mark_sampled(0, pedigree.h_list.size(), 0);
  // A mother is in her daughter's clan, so in her share.
  std::vector<std::size_t> first_node(shares + 1, 0);
  in_shares(pool, bound, [&](std::size_t s, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::int32_t m = pedigree.mother_table[relevant[i]];
      if (m != 0) {
        up[i] = forest.preorder(m);
        ++daughters[static_cast<std::size_t>(up[i])];
      }
    }
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) count += sampled[i] != 0 || daughters[i] >= 2 ? 1 : 0;
    first_node[s + 1] = count;
  });
  for (std::size_t s = 0; s < shares; ++s) first_node[s + 1] += first_node[s];
  const std::size_t nodes = first_node[shares];

  NodeTree t;
  t.unit.resize(nodes);
  t.parent.resize(nodes);
  t.code.resize(nodes);
  t.child_begin.assign(nodes + 1, 0);
  t.sequenced_below.assign(nodes, 0);
  t.clan_end.assign(nodes, 0);
  // The node standing for each relevant unit: itself, or the nearest node
  // above it; -1 above a clan's top.
  t.node_of.assign(n, -1);
  in_shares(pool, bound, [&](std::size_t s, std::size_t begin, std::size_t end) {
    std::size_t next = first_node[s];
    for (std::size_t i = begin; i < end; ++i) {
      const std::int32_t above = up[i] >= 0 ? t.node_of[static_cast<std::size_t>(up[i])] : -1;
      if (sampled[i] == 0 && daughters[i] < 2) {
        t.node_of[i] = above;
        continue;
      }
      t.node_of[i] = static_cast<std::int32_t>(next);
      t.unit[next] = relevant[i];
      t.parent[next] = above;
      t.code[next] = sampled[i] != 0 ? pedigree.haplotype_table[relevant[i]] : -1;
      ++next;
    }
    // The daughters' counts, one past each node, for the sum below.
    for (std::size_t v = first_node[s]; v < first_node[s + 1]; ++v)
      if (t.parent[v] >= 0) ++t.child_begin[static_cast<std::size_t>(t.parent[v]) + 1];
  });
  for (std::size_t v = 0; v < nodes; ++v) t.child_begin[v + 1] += t.child_begin[v];
  t.children.resize(static_cast<std::size_t>(t.child_begin[nodes]));
  in_shares(pool, first_node, [&](std::size_t, std::size_t begin, std::size_t end) {
    // A node's daughters come after it, in its share: filled in node order.
    std::vector<std::int32_t> fill(t.child_begin.begin() + static_cast<std::ptrdiff_t>(begin),
                                   t.child_begin.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t v = begin; v < end; ++v)
      if (t.parent[v] >= 0)
        t.children[static_cast<std::size_t>(
            fill[static_cast<std::size_t>(t.parent[v]) - begin]++)] = static_cast<std::int32_t>(v);
    for (std::size_t v = end; v-- > begin;) {
      t.sequenced_below[v] += t.code[v] >= 0 ? 1 : 0;
      if (t.parent[v] >= 0)
        t.sequenced_below[static_cast<std::size_t>(t.parent[v])] += t.sequenced_below[v];
    }
    for (std::size_t v = begin, top = begin; v <= end; ++v)
      if (v == end || t.parent[v] < 0) {
        if (v > begin) t.clan_end[top] = static_cast<std::int32_t>(v);
        top = v;
      }
  });
  return t;
}

// What a solver tells the traceback at a node whose mother's line carries
// `a`: the node's line haplotype, and whether a link event lies between.
struct Decision {
  std::int32_t state = 0;
  bool link = false;
  // Another line haplotype here costs as little: options() lists them.
  bool tie = false;
};

// Every two different codes differ. Scores count, per haplotype, the
// children that can take it at their least cost, plus the node's own
// sample; the node's least cost with haplotype h exceeds its least cost by
// (best score - score of h), and only haplotypes with a score above 0 are
// kept, best first.
class ExactSolver {
 public:
  // `spans` holds each node's entries, for the nodes of every clan; the
  // solvers of clans on other threads write their own nodes' only.
  ExactSolver(const NodeTree& t, std::size_t codes,
              std::vector<std::pair<std::size_t, std::size_t>>& spans)
      : t_(t), tally_(codes + 1, 0), spans_(spans) {}
  // The clan's nodes bottom-up; the entries of one clan at a time are kept.
  void prepare(std::size_t b, std::size_t e) {
    entries_.clear();
    for (std::size_t v = e; v-- > b;) {
      touched_.clear();
      const auto add = [&](std::int32_t code) {
        if (tally_[code]++ == 0) touched_.push_back(code);
      };
      for (std::int32_t k = t_.child_begin[v]; k < t_.child_begin[v + 1]; ++k) {
        const std::size_t c = static_cast<std::size_t>(t_.children[k]);
        const auto [cb, ce] = spans_[c];
        for (std::size_t i = cb; i < ce && entries_[i].score == entries_[cb].score; ++i)
          add(entries_[i].code);
      }
      if (t_.code[v] >= 0) add(t_.code[v]);
      const std::size_t first = entries_.size();
      for (std::int32_t code : touched_) {
        entries_.push_back({code, tally_[code]});
        tally_[code] = 0;
      }
      spans_[v] = {first, entries_.size()};
      std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
                [](const Entry& x, const Entry& y) {
                  return x.score != y.score ? x.score > y.score : x.code < y.code;
                });
    }
  }
  // The haplotypes of least cost at v, chosen first.
  void best(std::size_t v, std::vector<std::int32_t>& out) const {
    out.clear();
    const auto [cb, ce] = spans_[v];
    for (std::size_t i = cb; i < ce && entries_[i].score == entries_[cb].score; ++i)
      out.push_back(entries_[i].code);
  }
  Decision decide(std::size_t v, std::int32_t a, std::vector<std::int32_t>& choices) const {
    const auto [cb, ce] = spans_[v];
    std::int32_t score = 0;
    for (std::size_t i = cb; i < ce; ++i)
      if (entries_[i].code == a) {
        score = entries_[i].score;
        break;
      }
    const std::int32_t gap = entries_[cb].score - score;
    // One more event below costs what a change here costs: the change is
    // put lowest, where the records show it.
    if (gap <= 1) {
      if (gap == 1) best(v, choices);
      return {a, false, gap == 1};
    }
    best(v, choices);
    return {choices[0], true, choices.size() > 1};
  }
  // Every line haplotype of least cost at v under a mother's line `a`: `a`
  // itself where a change costs no less, and the best where it costs no more.
  void options(std::size_t v, std::int32_t a, std::vector<std::int32_t>& out) const {
    const Decision d = decide(v, a, out);
    if (!d.link) {
      if (!d.tie) out.clear();
      out.insert(out.begin(), a);
    }
  }
  bool links(std::int32_t a, std::int32_t b) const { return a != b; }
  bool misses(std::size_t v, std::int32_t state) const {
    return t_.code[v] >= 0 && t_.code[v] != state;
  }

 private:
  struct Entry {
    std::int32_t code;
    std::int32_t score;
  };
  const NodeTree& t_;
  std::vector<std::int32_t> tally_;
  std::vector<std::int32_t> touched_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::size_t, std::size_t>>& spans_;  // per node, into entries_
};

// Any relation: every node keeps its least cost for each of the clan's
// haplotypes.
class RelationSolver {
 public:
  RelationSolver(const NodeTree& t, std::size_t codes, const HaplotypeRelation& r)
      : t_(t), r_(r), local_of_(codes + 1, -1) {}
  void prepare(std::size_t b, std::size_t e) {
    for (std::int32_t code : clan_codes_) local_of_[code] = -1;
    clan_codes_.clear();
    for (std::size_t v = b; v < e; ++v)
      if (t_.code[v] >= 0 && local_of_[t_.code[v]] < 0) {
        local_of_[t_.code[v]] = static_cast<std::int32_t>(clan_codes_.size());
        clan_codes_.push_back(t_.code[v]);
      }
    std::sort(clan_codes_.begin(), clan_codes_.end());
    for (std::size_t i = 0; i < clan_codes_.size(); ++i)
      local_of_[clan_codes_[i]] = static_cast<std::int32_t>(i);
    const std::size_t k = clan_codes_.size();
    base_ = b;
    cost_.assign((e - b) * k, 0);
    least_.assign(e - b, 0);
    differ_.assign(k * k, 0);
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = 0; j < k; ++j)
        differ_[i * k + j] = i != j && r_.conflict(clan_codes_[i], clan_codes_[j]) ? 1 : 0;
    for (std::size_t v = e; v-- > b;) {
      std::int64_t* row = &cost_[(v - b) * k];
      if (t_.code[v] >= 0) {
        const std::size_t x = static_cast<std::size_t>(local_of_[t_.code[v]]);
        for (std::size_t h = 0; h < k; ++h) row[h] = differ_[h * k + x];
      }
      for (std::int32_t c = t_.child_begin[v]; c < t_.child_begin[v + 1]; ++c) {
        const std::size_t child = static_cast<std::size_t>(t_.children[c]);
        const std::int64_t* below = &cost_[(child - b) * k];
        const std::int64_t change = least_[child - b] + 1;
        for (std::size_t h = 0; h < k; ++h) {
          std::int64_t keep = change;
          for (std::size_t g = 0; g < k; ++g)
            if (differ_[h * k + g] == 0) keep = std::min(keep, below[g]);
          row[h] += keep;
        }
      }
      least_[v - b] = *std::min_element(row, row + k);
    }
  }
  void best(std::size_t v, std::vector<std::int32_t>& out) const {
    out.clear();
    const std::size_t k = clan_codes_.size();
    const std::int64_t* row = &cost_[(v - base_) * k];
    for (std::size_t h = 0; h < k; ++h)
      if (row[h] == least_[v - base_]) out.push_back(clan_codes_[h]);
  }
  Decision decide(std::size_t v, std::int32_t a, std::vector<std::int32_t>& choices) const {
    const std::size_t k = clan_codes_.size();
    const std::int64_t* row = &cost_[(v - base_) * k];
    const std::size_t x = static_cast<std::size_t>(local_of_[a]);
    // The cheapest haplotype that does not conflict with the mother's line,
    // the same one where it is among the cheapest.
    std::size_t keep = x;
    for (std::size_t g = 0; g < k; ++g)
      if (differ_[x * k + g] == 0 && row[g] < row[keep]) keep = g;
    const std::int64_t gap = row[keep] - least_[v - base_];
    if (gap <= 1) {
      if (gap == 1) best(v, choices);
      return {clan_codes_[keep], false, gap == 1 || cheapest_kept(row, x, row[keep]) > 1};
    }
    best(v, choices);
    return {choices[0], true, choices.size() > 1};
  }
  // Every line haplotype of least cost at v under a mother's line `a`, in
  // code order: those that do not conflict with it at their least, and
  // those that do at one less.
  void options(std::size_t v, std::int32_t a, std::vector<std::int32_t>& out) const {
    out.clear();
    const std::size_t k = clan_codes_.size();
    const std::int64_t* row = &cost_[(v - base_) * k];
    const std::size_t x = static_cast<std::size_t>(local_of_[a]);
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (std::size_t g = 0; g < k; ++g) least = std::min(least, row[g] + differ_[x * k + g]);
    for (std::size_t g = 0; g < k; ++g)
      if (row[g] + differ_[x * k + g] == least) out.push_back(clan_codes_[g]);
  }
  bool links(std::int32_t a, std::int32_t b) const { return a != b && r_.conflict(a, b); }
  bool misses(std::size_t v, std::int32_t state) const {
    return t_.code[v] >= 0 && t_.code[v] != state && r_.conflict(state, t_.code[v]);
  }

 private:
  // The haplotypes that do not conflict with the mother's line `x` and cost
  // `cost`.
  std::size_t cheapest_kept(const std::int64_t* row, std::size_t x, std::int64_t cost) const {
    const std::size_t k = clan_codes_.size();
    std::size_t n = 0;
    for (std::size_t g = 0; g < k; ++g) n += differ_[x * k + g] == 0 && row[g] == cost ? 1 : 0;
    return n;
  }

  const NodeTree& t_;
  const HaplotypeRelation& r_;
  std::vector<std::int32_t> local_of_;
  std::vector<std::int32_t> clan_codes_;
  std::vector<std::int64_t> cost_;
  std::vector<std::int64_t> least_;
  std::vector<char> differ_;
  std::size_t base_ = 0;
};

// What the traceback keeps per node, for the nodes of every clan, sized
// once: the clans are independent, and the traceback of a clan on any
// thread writes its own nodes' entries only.
struct NodeTables {
  explicit NodeTables(std::size_t nodes)
      : state(nodes, 0), link_event(nodes, -1), sample_event(nodes, -1), line_tie(nodes, 0) {}
  std::vector<std::int32_t> state;
  std::vector<std::int32_t> link_event;
  std::vector<std::int32_t> sample_event;
  std::vector<char> line_tie;
};

// Line haplotypes tried as another choice at one node.
constexpr std::size_t tries_per_tie = tuning::tries_per_tie;

// The chosen explanation, top-down, and the events that explanations of
// equal cost use instead. Every explanation of least cost gives each node a
// line haplotype of least cost under its mother's; where it differs from
// the chosen one, the nodes that differ form subtrees, each an explanation
// of least cost on its own. Each such subtree starts at a node with another
// choice, and its events are found from there: the options of its nodes
// form a tree in which the daughters of one node choose independently, so
// an event that one daughter's choice drops is paired with every event that
// another daughter's choice, the node's own sample or the link above uses.
template <typename Solver>
class Traceback {
 public:
  Traceback(const MaternalForest& f, const NodeTree& t, Solver& solver, NodeTables& tables)
      : f_(f),
        t_(t),
        solver_(solver),
        state_(tables.state),
        link_event_(tables.link_event),
        sample_event_(tables.sample_event),
        line_tie_(tables.line_tie) {}

  // The events of the clan of nodes b to e - 1, in row order, appended to
  // `out`; the nodes' events are then indices into `out`.
  void clan(std::size_t b, std::size_t e, std::vector<BreakEvent>& out) {
    solver_.prepare(b, e);
    local_.clear();
    event_node_.clear();
    starts_.clear();
    const std::int32_t root = f_.root_unit(t_.unit[b]);
    for (std::size_t v = b; v < e; ++v) {
      if (t_.parent[v] < 0) {
        solver_.best(v, choices_);
        state_[v] = choices_[0];
        if (choices_.size() > 1) keep_start(v);
      } else {
        const std::size_t p = static_cast<std::size_t>(t_.parent[v]);
        const Decision d = solver_.decide(v, state_[p], choices_);
        state_[v] = d.state;
        if (d.link) {
          link_event_[v] = static_cast<std::int32_t>(local_.size());
          local_.push_back(link_row(root, p, v, state_[p], d.state, b));
          event_node_.push_back(v);
        }
        if (d.tie) {
          solver_.options(v, state_[p], choices_);
          keep_start(v);
        }
      }
      if (solver_.misses(v, state_[v])) {
        sample_event_[v] = static_cast<std::int32_t>(local_.size());
        BreakEvent row;
        row.kind = BreakKind::sample;
        row.clan = root;
        row.below = t_.unit[v];
        row.upper_code = state_[v];
        row.lower_code = t_.code[v];
        row.sequenced_below = t_.sequenced_below[v];
        row.sequenced_above = t_.sequenced_below[b] - t_.sequenced_below[v];
        local_.push_back(std::move(row));
        event_node_.push_back(v);
      }
    }
    std::size_t budget = tuning::follow_steps_per_node * (e - b) + tuning::follow_steps;
    if (!starts_.empty()) {
      drop_stamp_.assign(local_.size(), 0);
      use_offset_ = 2 * b;
      use_stamp_.assign(2 * (e - b), 0);
    }
    // The lowest starts first: their trees are the smallest, and a lone
    // record's tie with the link above it is never left to the budget that
    // a choice at the clan's top uses up.
    for (auto start = starts_.rbegin(); start != starts_.rend() && budget > 0; ++start)
      explore(start->first, start->second, budget);
    for (BreakEvent& row : local_)
      std::sort(row.alternatives.begin(), row.alternatives.end(),
                [](const BreakAlternative& x, const BreakAlternative& y) {
                  return x.unit != y.unit
                             ? x.unit < y.unit
                             : x.kind == BreakKind::link && y.kind == BreakKind::sample;
                });
    // Rows by the lower end's unit, a link before a sample.
    std::vector<std::int32_t> order(local_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t x, std::int32_t y) {
      const BreakEvent& a = local_[x];
      const BreakEvent& c = local_[y];
      if (a.below != c.below) return a.below < c.below;
      return a.kind == BreakKind::link && c.kind == BreakKind::sample;
    });
    std::vector<std::int32_t> index_of(local_.size());
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < order.size(); ++i) {
      index_of[order[i]] = static_cast<std::int32_t>(start + i);
      out.push_back(std::move(local_[order[i]]));
    }
    for (std::size_t v = b; v < e; ++v) {
      if (link_event_[v] >= 0) link_event_[v] = index_of[link_event_[v]];
      if (sample_event_[v] >= 0) sample_event_[v] = index_of[sample_event_[v]];
    }
  }
  std::int32_t link_event(std::size_t v) const { return link_event_[v]; }
  std::int32_t sample_event(std::size_t v) const { return sample_event_[v]; }
  // An explanation of equal cost trades the node's sample event for a link
  // event on its line, or the other way round.
  bool line_tie(std::size_t v) const { return line_tie_[v] != 0; }

 private:
  // One node of the options tree: a node of the clan with a line haplotype
  // other than the chosen one, or, as a leaf, a daughter that keeps hers
  // under a mother that changed.
  struct Option {
    std::size_t node;
    std::int32_t state;
    std::int32_t parent;                       // option above, or -1 at the start
    std::int32_t first = 0, last = 0;          // its daughters' options
    std::size_t drop_begin = 0, drop_end = 0;  // chosen events it does without
    std::size_t use_begin = 0, use_end = 0;    // events it uses instead
  };

  // The choices_ other than the chosen haplotype, as starts.
  void keep_start(std::size_t v) {
    std::size_t tried = 0;
    for (std::int32_t h : choices_) {
      if (h == state_[v]) continue;
      if (++tried > tries_per_tie) break;
      starts_.push_back({v, h});
    }
  }

  BreakEvent link_row(std::int32_t root, std::size_t p, std::size_t v, std::int32_t upper,
                      std::int32_t lower, std::size_t b) const {
    BreakEvent row;
    row.kind = BreakKind::link;
    row.clan = root;
    row.above = t_.unit[p];
    row.below = t_.unit[v];
    row.transmissions = f_.depth(row.below) - f_.depth(row.above);
    row.upper_code = upper;
    row.lower_code = lower;
    row.sequenced_below = t_.sequenced_below[v];
    row.sequenced_above = t_.sequenced_below[b] - t_.sequenced_below[v];
    return row;
  }

  // The explanations that take haplotype h at node v, with the chosen line
  // above it: their options tree, built top-down, then its events gathered
  // bottom-up, each option pairing the events of its parts. Out of budget,
  // the pairs listed so far stand and the rest is not known.
  void explore(std::size_t v, std::int32_t h, std::size_t& budget) {
    options_.clear();
    options_.push_back({v, h, -1});
    for (std::size_t i = 0; i < options_.size(); ++i) {
      const std::size_t u = options_[i].node;
      const std::int32_t s = options_[i].state;
      options_[i].first = static_cast<std::int32_t>(options_.size());
      if (s != state_[u])
        for (std::int32_t k = t_.child_begin[u]; k < t_.child_begin[u + 1]; ++k) {
          const std::size_t c = static_cast<std::size_t>(t_.children[k]);
          solver_.options(c, s, scratch_);
          for (std::int32_t o : scratch_) {
            if (budget == 0) return;
            --budget;
            options_.push_back({c, o, static_cast<std::int32_t>(i)});
          }
        }
      options_[i].last = static_cast<std::int32_t>(options_.size());
    }
    drops_.clear();
    uses_.clear();
    for (std::size_t i = options_.size(); i-- > 0;)
      if (!gather(i, budget)) return;
  }

  // The events of option i and of the options below it, and the pairs
  // across its parts: the link above it, its sample, and each daughter's
  // choice. False when out of budget.
  bool gather(std::size_t i, std::size_t& budget) {
    Option& o = options_[i];
    const std::size_t u = o.node;
    parts_.clear();  // where each part's drops and uses end
    const std::size_t drop_base = drops_.size();
    const std::size_t use_base = uses_.size();
    // The link above; a start has the chosen mother's line above it.
    if (t_.parent[u] >= 0) {
      const std::int32_t above = o.parent >= 0 ? options_[static_cast<std::size_t>(o.parent)].state
                                               : state_[static_cast<std::size_t>(t_.parent[u])];
      const bool link = solver_.links(above, o.state);
      if (link_event_[u] >= 0 && !link) drops_.push_back(link_event_[u]);
      if (link_event_[u] < 0 && link) uses_.push_back(use_key(u, BreakKind::link));
    }
    parts_.push_back({drops_.size(), uses_.size()});
    if (o.state != state_[u]) {
      const bool miss = solver_.misses(u, o.state);
      if (sample_event_[u] >= 0 && !miss) drops_.push_back(sample_event_[u]);
      if (sample_event_[u] < 0 && miss) uses_.push_back(use_key(u, BreakKind::sample));
      parts_.push_back({drops_.size(), uses_.size()});
      // A daughter's part: the events of any of her options, once each.
      for (std::int32_t j = o.first; j < o.last;) {
        const std::size_t c = options_[static_cast<std::size_t>(j)].node;
        ++stamp_;
        for (; j < o.last && options_[static_cast<std::size_t>(j)].node == c; ++j) {
          const Option& d = options_[static_cast<std::size_t>(j)];
          const std::size_t work = d.drop_end - d.drop_begin + d.use_end - d.use_begin + 1;
          if (budget < work) return false;
          budget -= work;
          for (std::size_t x = d.drop_begin; x < d.drop_end; ++x) {
            const std::int32_t event = drops_[x];
            if (drop_stamp_[static_cast<std::size_t>(event)] == stamp_) continue;
            drop_stamp_[static_cast<std::size_t>(event)] = stamp_;
            drops_.push_back(event);
          }
          for (std::size_t x = d.use_begin; x < d.use_end; ++x) {
            const std::size_t key = uses_[x];
            if (use_stamp_[key - use_offset_] == stamp_) continue;
            use_stamp_[key - use_offset_] = stamp_;
            uses_.push_back(key);
          }
        }
        parts_.push_back({drops_.size(), uses_.size()});
      }
    }
    // The link above (the first part) lies on the line of every event of the other
    // parts: a sample traded for it, or it for a sample, reads either way.
    const auto [edge_drops, edge_uses] = parts_[0];
    if (edge_drops > drop_base) {
      if (budget < uses_.size() - edge_uses) return false;
      budget -= uses_.size() - edge_uses;
      for (std::size_t y = edge_uses; y < uses_.size(); ++y)
        if (uses_[y] % 2 == 1) line_tie_[uses_[y] / 2] = 1;
    }
    if (edge_uses > use_base) {
      if (budget < drops_.size() - edge_drops) return false;
      budget -= drops_.size() - edge_drops;
      for (std::size_t x = edge_drops; x < drops_.size(); ++x) {
        const std::size_t event = static_cast<std::size_t>(drops_[x]);
        if (local_[event].kind == BreakKind::sample) line_tie_[event_node_[event]] = 1;
      }
    }
    // Each dropped event with each event that another part uses.
    for (std::size_t a = 0; a < parts_.size(); ++a) {
      const std::size_t drop_from = a == 0 ? drop_base : parts_[a - 1].first;
      const std::size_t use_from = a == 0 ? use_base : parts_[a - 1].second;
      for (std::size_t x = drop_from; x < parts_[a].first; ++x) {
        BreakEvent& row = local_[static_cast<std::size_t>(drops_[x])];
        for (std::size_t y = use_base; y < uses_.size() && !row.more_alternatives; ++y) {
          if (y == use_from) y = parts_[a].second;
          if (y >= uses_.size()) break;
          if (budget == 0) return false;
          --budget;
          list(row, uses_[y]);
        }
      }
    }
    o.drop_begin = drop_base;
    o.drop_end = drops_.size();
    o.use_begin = use_base;
    o.use_end = uses_.size();
    return true;
  }

  // An event that another explanation uses: its node and kind in one key.
  std::size_t use_key(std::size_t node, BreakKind kind) const {
    return 2 * node + (kind == BreakKind::sample ? 1 : 0);
  }

  void list(BreakEvent& row, std::size_t used) {
    const BreakAlternative alternative{used % 2 == 1 ? BreakKind::sample : BreakKind::link,
                                       t_.unit[used / 2]};
    if (std::find(row.alternatives.begin(), row.alternatives.end(), alternative) !=
        row.alternatives.end())
      return;
    if (row.alternatives.size() == alternatives_kept) {
      row.more_alternatives = true;
      return;
    }
    row.alternatives.push_back(alternative);
  }

  const MaternalForest& f_;
  const NodeTree& t_;
  Solver& solver_;
  std::vector<std::int32_t>& state_;
  std::vector<std::int32_t>& link_event_;    // event of the link into the node, or -1
  std::vector<std::int32_t>& sample_event_;  // event of the node's sample, or -1
  std::vector<char>& line_tie_;
  std::vector<BreakEvent> local_;
  std::vector<std::pair<std::size_t, std::int32_t>> starts_;  // (node, another haplotype)
  std::vector<std::int32_t> choices_;
  std::vector<std::int32_t> scratch_;
  std::vector<Option> options_;
  std::vector<std::int32_t> drops_;  // chosen events, by index into local_
  std::vector<std::size_t> uses_;    // use_key()s
  std::vector<std::pair<std::size_t, std::size_t>> parts_;
  std::vector<std::size_t> event_node_;  // node of each chosen event
  // Which events a daughter's part holds already: stamp_ marks one part.
  std::vector<std::size_t> drop_stamp_;
  std::vector<std::size_t> use_stamp_;  // by use_key() - use_offset_
  std::size_t use_offset_ = 0;
  std::size_t stamp_ = 0;
};

// Every line haplotype of least cost at each node of the clan of nodes b to
// e - 1, top-down: the best at the top, and below it, under each haplotype
// its mother can take, the ones of least cost under that; a node set per
// node, in code order, appended to `states`, whose set i is node base + i's.
template <typename Solver>
void node_states(const NodeTree& t, const Solver& solver, std::size_t b, std::size_t e,
                 std::size_t base, std::vector<std::int32_t>& mark, LineStates& states) {
  std::vector<std::int32_t> options;
  std::vector<std::int32_t> set;
  for (std::size_t v = b; v < e; ++v) {
    set.clear();
    if (t.parent[v] < 0) {
      solver.best(v, set);
    } else {
      const std::size_t up = static_cast<std::size_t>(t.parent[v]) - base;
      const std::int64_t ub = states.set_begin[up];
      const std::int64_t ue = states.set_begin[up + 1];
      for (std::int64_t i = ub; i < ue; ++i) {
        solver.options(v, states.codes[static_cast<std::size_t>(i)], options);
        for (std::int32_t code : options)
          if (mark[static_cast<std::size_t>(code)] == 0) {
            mark[static_cast<std::size_t>(code)] = 1;
            set.push_back(code);
          }
      }
      for (std::int32_t code : set) mark[static_cast<std::size_t>(code)] = 0;
    }
    std::sort(set.begin(), set.end());
    states.codes.insert(states.codes.end(), set.begin(), set.end());
    states.set_begin.push_back(static_cast<std::int64_t>(states.codes.size()));
  }
}

// Maternal ancestors whose haplotype does not differ from each sequenced
// unit's, by node: one walk down the forest in preorder with, per
// haplotype, the sequenced units on the line above.
std::vector<std::int64_t> count_equal_ancestors(const Pedigree& pedigree, const NodeTree& t,
                                                const HaplotypeRelation* relation) {
  std::vector<std::int64_t> equal_of(t.unit.size(), 0);
  std::vector<std::int64_t> on_line(pedigree.haplotype_strings.size() + 1, 0);
  std::vector<std::int32_t> line;        // nodes from the clan's top down
  std::vector<std::int32_t> line_codes;  // distinct codes on the line, for a relation
  for (std::size_t v = 0; v < t.unit.size(); ++v) {
    while (!line.empty() && line.back() != t.parent[v]) {
      const std::int32_t code = t.code[line.back()];
      if (code >= 0 && --on_line[code] == 0 && relation != nullptr)
        line_codes.erase(std::find(line_codes.begin(), line_codes.end(), code));
      line.pop_back();
    }
    const std::int32_t code = t.code[v];
    if (code >= 0) {
      std::int64_t equal = on_line[code];
      if (relation != nullptr)
        for (std::int32_t other : line_codes)
          if (other != code && !relation->conflict(code, other)) equal += on_line[other];
      equal_of[v] = equal;
      if (on_line[code]++ == 0 && relation != nullptr) line_codes.push_back(code);
    }
    line.push_back(static_cast<std::int32_t>(v));
  }
  return equal_of;
}

// The rank of each sequenced unit among them, by unit: where its finding
// goes.
class UnitRanks {
 public:
  UnitRanks(const NodeTree& t, std::size_t units) : words_((units + 63) / 64, 0) {
    for (std::size_t v = 0; v < t.unit.size(); ++v)
      if (t.code[v] >= 0) {
        const std::size_t u = static_cast<std::size_t>(t.unit[v]);
        words_[u / 64] |= std::uint64_t{1} << (u % 64);
      }
    before_.assign(words_.size() + 1, 0);
    for (std::size_t w = 0; w < words_.size(); ++w)
      before_[w + 1] = before_[w] + static_cast<std::size_t>(__builtin_popcountll(words_[w]));
  }
  std::size_t count() const { return before_.back(); }
  std::size_t operator()(std::int32_t unit) const {
    const std::size_t u = static_cast<std::size_t>(unit);
    const std::uint64_t below = words_[u / 64] & ((std::uint64_t{1} << (u % 64)) - 1);
    return before_[u / 64] + static_cast<std::size_t>(__builtin_popcountll(below));
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::size_t> before_;
};

// Every clan, in shares of whole clans in node order, each share with a
// solver of its own (make_solver()) and the per-node tables in common;
// then the rows in order of the clans' tops, the findings by unit, and the
// node sets (set v is node v's) in node order. The shares change the work,
// never the result.
template <typename Solver, typename MakeSolver>
BreakDiagnosis diagnose(const Pedigree& pedigree, const MaternalForest& f, const NodeTree& t,
                        const MakeSolver& make_solver, LineStates* states, std::size_t codes,
                        const std::vector<std::int64_t>& equal_of, WorkerPool* pool) {
  BreakDiagnosis result;
  const std::size_t nodes = t.unit.size();
  std::vector<std::size_t> tops;  // in node order
  for (std::size_t v = 0; v < nodes; ++v)
    if (t.parent[v] < 0) tops.push_back(v);
  std::size_t shares = 1;
  if (pool != nullptr && nodes >= parallel_diagnosis_nodes)
    shares = std::max<std::size_t>(
        1, std::min(tops.size(), WorkerPool::usual_shares() * diagnosis_shares_per_thread));
  // Share s takes the clans tops[share_top[s]] to tops[share_top[s + 1] - 1].
  std::vector<std::size_t> share_top(shares + 1, tops.size());
  share_top[0] = 0;
  for (std::size_t s = 1; s < shares; ++s)
    share_top[s] = static_cast<std::size_t>(
        std::lower_bound(tops.begin(), tops.end(), nodes * s / shares) - tops.begin());
  const auto run = [&](const std::function<void(std::size_t)>& job) {
    if (shares > 1)
      pool->run(shares, job);
    else
      job(0);
  };

  NodeTables tables(nodes);
  struct Share {
    std::vector<BreakEvent> events;  // its clans' rows, each clan's a run
    LineStates sets;                 // its nodes' sets, in node order
  };
  std::vector<Share> done(shares);
  std::vector<std::size_t> clan_first(tops.size(), 0);  // the clan's first row in its share
  std::vector<std::size_t> clan_rows(tops.size(), 0);
  run([&](std::size_t s) {
    Solver solver = make_solver();
    Traceback<Solver> traceback(f, t, solver, tables);
    Share& out = done[s];
    std::vector<std::int32_t> mark(states != nullptr ? codes + 1 : 0, 0);
    const std::size_t base = share_top[s] < tops.size() ? tops[share_top[s]] : nodes;
    for (std::size_t k = share_top[s]; k < share_top[s + 1]; ++k) {
      const std::size_t b = tops[k];
      const std::size_t e = static_cast<std::size_t>(t.clan_end[b]);
      clan_first[k] = out.events.size();
      traceback.clan(b, e, out.events);
      clan_rows[k] = out.events.size() - clan_first[k];
      if (states != nullptr) node_states(t, solver, b, e, base, mark, out.sets);
    }
  });

  // The clans' rows in order of their tops' units.
  std::vector<std::size_t> by_root(tops.size());
  for (std::size_t k = 0; k < by_root.size(); ++k) by_root[k] = k;
  std::sort(by_root.begin(), by_root.end(), [&](std::size_t a, std::size_t b) {
    return f.root_unit(t.unit[tops[a]]) < f.root_unit(t.unit[tops[b]]);
  });
  std::vector<std::size_t> clan_start(tops.size(), 0);
  std::size_t rows = 0;
  for (const std::size_t k : by_root) {
    clan_start[k] = rows;
    rows += clan_rows[k];
  }
  result.events.resize(rows);
  const UnitRanks rank(t, static_cast<std::size_t>(pedigree.unit_count));
  result.findings.resize(rank.count());
  std::vector<std::int32_t> nearest_link(nodes, -1);
  run([&](std::size_t s) {
    for (std::size_t k = share_top[s]; k < share_top[s + 1]; ++k) {
      const std::size_t b = tops[k];
      const std::size_t e = static_cast<std::size_t>(t.clan_end[b]);
      std::vector<BreakEvent>& from = done[s].events;
      for (std::size_t j = 0; j < clan_rows[k]; ++j)
        result.events[clan_start[k] + j] = std::move(from[clan_first[k] + j]);
      const auto moved =
          static_cast<std::int32_t>(clan_start[k]) - static_cast<std::int32_t>(clan_first[k]);
      const std::int32_t root = f.root_unit(t.unit[b]);
      for (std::size_t v = b; v < e; ++v) {
        if (tables.link_event[v] >= 0) tables.link_event[v] += moved;
        if (tables.sample_event[v] >= 0) tables.sample_event[v] += moved;
        nearest_link[v] = tables.link_event[v] >= 0 ? tables.link_event[v]
                          : t.parent[v] >= 0        ? nearest_link[t.parent[v]]
                                                    : -1;
        if (t.code[v] < 0) continue;
        result.findings[rank(t.unit[v])] = {t.unit[v],       root,
                                            nearest_link[v], tables.sample_event[v],
                                            equal_of[v],     tables.line_tie[v] != 0};
      }
    }
    done[s].events = {};
  });

  if (states != nullptr) {
    std::size_t total = 0;
    for (const Share& share : done) total += share.sets.codes.size();
    states->codes.reserve(total);
    states->set_begin.reserve(nodes + 1);
    for (const Share& share : done) {
      const auto offset = static_cast<std::int64_t>(states->codes.size());
      states->codes.insert(states->codes.end(), share.sets.codes.begin(), share.sets.codes.end());
      for (std::size_t i = 1; i < share.sets.set_begin.size(); ++i)
        states->set_begin.push_back(offset + share.sets.set_begin[i]);
    }
    states->set_of.resize(nodes);
    for (std::size_t v = 0; v < nodes; ++v) states->set_of[v] = static_cast<std::int32_t>(v);
  }
  return result;
}

// From the node sets (LineStates::set_of by node, as diagnose() leaves it)
// to a set per relevant place: a node's own; an unsequenced mother on one
// line, the union of the sets of the nodes above and below her bracket, one
// union per bracket; above a clan's topmost node, that node's. A share of
// whole clans at a time: the unions of a share are numbered after those of
// the shares before it, as one pass in preorder would number them.
void place_states(const Pedigree& pedigree, const MaternalForest& forest, const NodeTree& t,
                  std::size_t codes, const std::vector<std::size_t>& bound, WorkerPool* pool,
                  LineStates& states) {
  const std::vector<std::int32_t>& relevant = forest.relevant();
  const std::size_t n = relevant.size();
  const std::size_t shares = bound.size() - 1;
  const std::vector<std::int32_t> node_set = std::move(states.set_of);
  const auto is_node = [&](std::size_t i) {
    return t.node_of[i] >= 0 && t.unit[static_cast<std::size_t>(t.node_of[i])] == relevant[i];
  };
  // The node below each relevant place: itself, or the one its only
  // relevant daughter leads to. Bottom-up, in reverse preorder.
  std::vector<std::int32_t> below(n, -1);
  std::vector<std::int32_t> bracket_set(t.unit.size(), -1);  // by the node below
  states.set_of.assign(n, -1);
  // A share's unions, numbered from 0 in it; in set_of as -2 - number
  // until the shares before it are counted.
  std::vector<LineStates> unions(shares);
  in_shares(pool, bound, [&](std::size_t s, std::size_t begin, std::size_t end) {
    for (std::size_t i = end; i-- > begin;) {
      if (is_node(i)) below[i] = t.node_of[i];
      const std::int32_t m = pedigree.mother_table[relevant[i]];
      if (m != 0) {
        const std::size_t up = static_cast<std::size_t>(forest.preorder(m));
        if (!is_node(up)) below[up] = below[i];
      }
    }
    LineStates& own = unions[s];
    std::vector<char> mark(codes + 1, 0);
    std::vector<std::int32_t> joined;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int32_t v = below[i];
      if (is_node(i)) {
        states.set_of[i] = node_set[static_cast<std::size_t>(v)];
        continue;
      }
      const std::int32_t a = t.node_of[i];
      if (a < 0) {
        states.set_of[i] = node_set[static_cast<std::size_t>(v)];
        continue;
      }
      std::int32_t& set = bracket_set[static_cast<std::size_t>(v)];
      if (set == -1) {
        const std::int32_t sa = node_set[static_cast<std::size_t>(a)];
        const std::int32_t sv = node_set[static_cast<std::size_t>(v)];
        joined.assign(states.set_codes(sa), states.set_codes(sa) + states.set_size(sa));
        for (std::int32_t code : joined) mark[static_cast<std::size_t>(code)] = 1;
        for (std::size_t k = 0; k < states.set_size(sv); ++k)
          if (mark[static_cast<std::size_t>(states.set_codes(sv)[k])] == 0)
            joined.push_back(states.set_codes(sv)[k]);
        for (std::size_t k = 0; k < states.set_size(sa); ++k)
          mark[static_cast<std::size_t>(states.set_codes(sa)[k])] = 0;
        if (joined.size() == states.set_size(sa)) {
          set = sa;
        } else {
          std::sort(joined.begin(), joined.end());
          set = -2 - (static_cast<std::int32_t>(own.set_begin.size()) - 1);
          own.codes.insert(own.codes.end(), joined.begin(), joined.end());
          own.set_begin.push_back(static_cast<std::int64_t>(own.codes.size()));
        }
      }
      states.set_of[i] = set;
    }
  });
  // The unions after the node sets, share by share.
  std::vector<std::int32_t> first_union(shares, 0);
  for (std::size_t s = 0; s < shares; ++s) {
    first_union[s] = static_cast<std::int32_t>(states.set_begin.size()) - 1;
    const auto offset = static_cast<std::int64_t>(states.codes.size());
    states.codes.insert(states.codes.end(), unions[s].codes.begin(), unions[s].codes.end());
    for (std::size_t k = 1; k < unions[s].set_begin.size(); ++k)
      states.set_begin.push_back(offset + unions[s].set_begin[k]);
  }
  in_shares(pool, bound, [&](std::size_t s, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (states.set_of[i] <= -2) states.set_of[i] = first_union[s] + (-2 - states.set_of[i]);
  });
}

}  // namespace

const UnitFinding* BreakDiagnosis::finding(std::int32_t unit) const {
  auto it = std::lower_bound(findings.begin(), findings.end(), unit,
                             [](const UnitFinding& f, std::int32_t u) { return f.unit < u; });
  return it != findings.end() && it->unit == unit ? &*it : nullptr;
}

BreakDiagnosis diagnose_breaks(const Pedigree& pedigree, const MaternalForest& forest,
                               const HaplotypeRelation& code_relation) {
  return diagnose_breaks(pedigree, forest, code_relation, nullptr);
}

BreakDiagnosis diagnose_breaks(const Pedigree& pedigree, const MaternalForest& forest,
                               const HaplotypeRelation& code_relation, LineStates* states,
                               WorkerPool* pool) {
  const std::vector<std::size_t> bound = clan_bounds(forest, pool);
  const NodeTree t = build_node_tree(pedigree, forest, bound, pool);
  BreakDiagnosis result;
  const HaplotypeRelation* relation = code_relation.exact() ? nullptr : &code_relation;
  const std::size_t codes = pedigree.haplotype_strings.size();
  if (states != nullptr) *states = LineStates{};
  const std::vector<std::int64_t> equal_of = count_equal_ancestors(pedigree, t, relation);
  if (relation == nullptr) {
    std::vector<std::pair<std::size_t, std::size_t>> spans(t.unit.size());
    result = diagnose<ExactSolver>(
        pedigree, forest, t, [&] { return ExactSolver(t, codes, spans); }, states, codes, equal_of,
        pool);
  } else {
    result = diagnose<RelationSolver>(
        pedigree, forest, t, [&] { return RelationSolver(t, codes, *relation); }, states, codes,
        equal_of, pool);
  }
  if (states != nullptr) place_states(pedigree, forest, t, codes, bound, pool, *states);
  return result;
}

}  // namespace matriline
