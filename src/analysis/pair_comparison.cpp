// The visit of every pair: each pair's first common ancestor, its path
// length and its outcome, decided span by span, on worker threads for large
// runs, and handed on strictly in pair order.
#include "analysis/pair_comparison.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "analysis/clan_counts.hpp"
#include "platform/ordered_pipeline.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// What the comparison knows of one h_list position.
struct Position {
  std::int32_t code;
  std::int32_t depth;
  std::int32_t place;  // tour place of its query node
};

// The comparison's part of one slot of the pipeline.
struct Slot {
  std::vector<std::int32_t> meetings;  // scratch: meeting nodes of one row
  std::vector<PairOutcome> row;        // scratch: the pairs of one row
};

class PairScan {
 public:
  PairScan(const Pedigree& pedigree, const MaternalForest& forest, const ClanCounts* model)
      : forest_(forest), model_(model) {
    const std::size_t h = pedigree.h_list.size();
    positions_.resize(h);
    // The codes are first gathered from the large table in a loop of loads
    // alone, whose cache misses overlap.
    for (std::size_t i = 0; i < h; ++i)
      positions_[i].code = pedigree.haplotype_table[pedigree.h_list[i]];
    for (std::size_t i = 0; i < h; ++i) {
      const std::int32_t unit = pedigree.h_list[i];
      positions_[i].depth = forest.depth(unit);
      positions_[i].place = forest.tour_place(forest.query_node(unit));
    }
    const auto nodes = static_cast<std::size_t>(forest.node_count());
    node_depth_.resize(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
      const std::int32_t unit = forest.node_unit(static_cast<std::int32_t>(n));
      node_depth_[n] = unit == 0 ? 0 : forest.depth(unit);
    }
    if (model_ != nullptr) group_ = model_->group;
  }

  std::int64_t size() const { return static_cast<std::int64_t>(positions_.size()); }

  void scan(const PairSpan& span, std::size_t index, Slot& out, PairConsumer& consumer) const {
    consumer.start(index);
    const std::int64_t h = size();
    std::int64_t j = span.j;
    std::int64_t k = span.k;
    while (j < span.end_j || (j == span.end_j && k < span.end_k)) {
      const std::int64_t stop = j == span.end_j ? span.end_k : h;
      row(j, k, stop, out, index, consumer);
      ++j;
      k = j + 1;
    }
  }

 private:
  // Decides the pairs (j, k_begin) to (j, k_end - 1) and hands them on in
  // pieces of at most tuning::pairs_per_piece.
  void row(std::int64_t j, std::int64_t k_begin, std::int64_t k_end, Slot& out, std::size_t index,
           PairConsumer& consumer) const {
    // A row with many pairs looks its meeting nodes up in one precomputed
    // line instead of the range-minimum table.
    const bool whole_row = (k_end - k_begin) * tuning::whole_row_share >= forest_.tour_length();
    if (whole_row) forest_.meeting_row(positions_[j].place, out.meetings);
    for (std::int64_t k = k_begin; k < k_end; k += tuning::pairs_per_piece) {
      const std::int64_t stop = std::min(k_end, k + tuning::pairs_per_piece);
      if (model_ != nullptr)
        modelled_piece(j, k, stop, whole_row, out);
      else
        piece(j, k, stop, whole_row, out);
      consumer.row(index, j, k, out.row.data(), out.row.size());
    }
  }

  void piece(std::int64_t j, std::int64_t k_begin, std::int64_t k_end, bool whole_row,
             Slot& out) const {
    const Position& a = positions_[j];
    const std::int32_t nobody = forest_.nobody();
    const std::int32_t* meetings = out.meetings.data();
    out.row.resize(static_cast<std::size_t>(k_end - k_begin));
    PairOutcome* o = out.row.data();
    for (std::int64_t k = k_begin; k < k_end; ++k, ++o) {
      const Position& b = positions_[k];
      const bool match = a.code == b.code;
      const std::int32_t node =
          whole_row ? meetings[b.place] : forest_.meeting_node(a.place, b.place);
      o->match = match;
      o->unresolved = false;
      if (node == nobody) {
        o->ancestor = -1;
        o->weight = 0;
        continue;
      }
      o->ancestor = node;
      o->weight = static_cast<std::uint32_t>(a.depth + b.depth - 2 * node_depth_[node]);
    }
  }

  // The same under a model: pairs of one clan look their outcome up in the
  // clan's relation; the others only show whether they read alike.
  void modelled_piece(std::int64_t j, std::int64_t k_begin, std::int64_t k_end, bool whole_row,
                      Slot& out) const {
    const Position& a = positions_[j];
    const ClanRelation& relation = model_->relation;
    const std::int32_t group_a = group_[j];
    const std::int32_t nobody = forest_.nobody();
    const std::int32_t* meetings = out.meetings.data();
    out.row.resize(static_cast<std::size_t>(k_end - k_begin));
    PairOutcome* o = out.row.data();
    for (std::int64_t k = k_begin; k < k_end; ++k, ++o) {
      const Position& b = positions_[k];
      const std::int32_t group_b = group_[k];
      const std::int32_t node =
          whole_row ? meetings[b.place] : forest_.meeting_node(a.place, b.place);
      if (node == nobody) {
        o->match = relation.key[static_cast<std::size_t>(group_a)] ==
                   relation.key[static_cast<std::size_t>(group_b)];
        o->unresolved = false;
        o->ancestor = -1;
        o->weight = 0;
        continue;
      }
      const Outcome outcome = relation.between(group_a, group_b);
      o->match = outcome == Outcome::match;
      o->unresolved = outcome == Outcome::unresolved;
      o->ancestor = node;
      o->weight = static_cast<std::uint32_t>(a.depth + b.depth - 2 * node_depth_[node]);
    }
  }

  const MaternalForest& forest_;
  const ClanCounts* model_;
  std::vector<std::int32_t> group_;  // per position, under a model: its group
  std::vector<Position> positions_;
  std::vector<std::int32_t> node_depth_;
};

std::int64_t pairs_in(const PairSpan& span, std::int64_t h) {
  // Pairs before (j, k) in pair order: rows above j, then k - j - 1 in row j.
  auto before = [h](std::int64_t j, std::int64_t k) {
    return j * (2 * h - j - 1) / 2 + (k - j - 1);
  };
  return before(span.end_j, span.end_k) - before(span.j, span.k);
}

}  // namespace

void compare_all_pairs(const Pedigree& pedigree, const MaternalForest& forest,
                       const ClanCounts& counts, WorkerPool& pool, PairConsumer& consumer,
                       Diagnostics& diagnostics, const ComparisonOptions& options) {
  const std::int64_t h = static_cast<std::int64_t>(pedigree.h_list.size());
  if (h < 2) return;
  const PairScan scan(pedigree, forest, counts.modelled() ? &counts : nullptr);
  const std::vector<PairSpan> spans = consumer.plan(h);
  // Threads that decide and format the spans while the calling thread
  // writes them: none (the calling thread does it all) for a listing of a
  // few spans or on one processor; otherwise as many as the processors it
  // may run on (not all those online: under taskset -c 0,1 six formatters
  // kept the writer from its processor), up to most_pair_formatters. On two
  // processors the writer
  // shares one with a formatter: the 1M/5k case's short records take
  // longer to format than to write.
  unsigned workers = options.threads > 1 ? options.threads : 0;
  const unsigned processors = std::min(WorkerPool::default_threads(), WorkerPool::processors());
  if (options.threads == 0 && spans.size() >= tuning::spans_for_threads && processors > 1)
    workers = std::min(tuning::most_pair_formatters, processors);
  const std::int64_t pairs = h * (h - 1) / 2;
  const bool parallel = workers > 0 && spans.size() >= 2;
  // What the consumer finishes behind the spans it takes (the ERROR
  // records) goes on a thread of its own only when the pairs do.
  const bool behind = parallel && consumer.behind() > 0;
  PipelineShape shape;
  shape.count = spans.size();
  shape.window = parallel ? 2 * static_cast<std::size_t>(workers) : 1;
  shape.producers = parallel ? workers : 0;
  shape.first_here = true;
  shape.behind_window = behind ? consumer.behind() : 0;
  std::vector<Slot> slots(shape.window);
  // The slots' room is made here, before the workers start: making it from
  // several threads at once, while they fault in pages, took up to 8 ms.
  consumer.prepare(shape.window);
  // How far the pairs are: on a terminal, or in a log for a long step.
  std::optional<ProgressMeter> progress(std::in_place, diagnostics, "pair records", pairs);
  std::int64_t done = 0;
  run_ordered(
      pool, shape,
      [&](std::size_t i) {
        scan.scan(spans[i], i % shape.window, slots[i % shape.window], consumer);
        return true;
      },
      [&](std::size_t i) {
        const bool go_on = consumer.take(i % shape.window);
        if (!behind) consumer.finish(i);
        done += pairs_in(spans[i], h);
        progress->update(done, consumer.bytes_written());
        return go_on;
      },
      behind ? std::function<void(std::size_t)>([&](std::size_t i) { consumer.finish(i); })
             : nullptr);
  progress.reset();
  consumer.release();
}

}  // namespace matriline
