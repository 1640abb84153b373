// The stream of compared pairs, from the comparison to whatever lists them:
// the comparison decides each pair, a consumer (the pair records) turns the
// pairs into text on worker threads and takes them in pair order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace matriline {

// A stretch of consecutive pairs of h_list positions in pair order ((0, 1),
// (0, 2), ..., (1, 2), ...): from (j, k) up to, not including, (end_j, end_k).
struct PairSpan {
  std::int64_t j, k, end_j, end_k;
};

// What the comparison found for one pair.
struct PairOutcome {
  // The query node of the pair's first common maternal ancestor (see
  // MaternalForest), or -1 when their maternal lines do not meet.
  std::int32_t ancestor;
  // The path length from one to the other through that ancestor.
  std::uint32_t weight;
  // Equal haplotypes (under a model other than exact: haplotypes that
  // match under it).
  bool match;
  // Under a model: a common ancestor, and haplotypes neither matching nor
  // in conflict.
  bool unresolved;
};

// Receives the pairs of the comparison span by span. Each span goes through
// one of the consumer's `slots` (prepare() says how many): start() and
// row() on a worker thread, any number of spans at once in different slots;
// then take() on the comparison's calling thread, strictly in span order;
// then finish(span), in span order: right after take() on the same thread,
// or, when behind() is more than 0 and the spans are made on workers, on one
// thread of its own, at most behind() spans after take(). The slot is used
// again once take() returns: take() keeps what finish() needs.
class PairConsumer {
 public:
  virtual ~PairConsumer() = default;
  // Cuts the pairs of `positions` h_list positions into spans.
  virtual std::vector<PairSpan> plan(std::int64_t positions) const = 0;
  virtual void prepare(std::size_t slots) = 0;
  virtual void start(std::size_t slot) = 0;
  // The pairs (j, k_begin) to (j, k_begin + count - 1), in order.
  virtual void row(std::size_t slot, std::int64_t j, std::int64_t k_begin, const PairOutcome* pairs,
                   std::size_t count) = 0;
  // False stops the comparison early (a report that cannot be written).
  virtual bool take(std::size_t slot) = 0;
  virtual std::size_t behind() const { return 0; }
  virtual void finish(std::size_t /*span*/) {}
  // Every span is through: the slots' room can go.
  virtual void release() {}
  // Bytes written so far, for the progress; called where take() is.
  virtual std::uint64_t bytes_written() const { return 0; }
};

}  // namespace matriline
