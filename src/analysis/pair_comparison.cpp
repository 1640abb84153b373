// Pair records, conflicts and informative marks. The records are formatted in
// blocks, on worker threads for large runs, and written strictly in pair order.
#include "analysis/pair_comparison.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "analysis/maternal_forest.hpp"

namespace matriline {

namespace {

std::atomic<unsigned> configured_threads{0};

constexpr std::string_view header =
    "ID1,ID2,common ancestor exists (0/1),common ancestor ID,weight (path length),haplotype of "
    "ID1,haplotype of ID2, haplotype match (0/1),conflict in pedigree (ERROR/empty field)\n\n";

// Bytes of report a block aims at, and runs small enough for one thread.
constexpr std::size_t block_bytes = std::size_t{1} << 21;
constexpr std::int64_t pairs_for_threads = 200000;

inline char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char* put_uint(char* p, std::uint32_t v) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

std::string id_text(std::int32_t id) { return std::to_string(id); }

// What the comparison knows of one h_list position.
struct Position {
  std::string id;
  std::string_view haplotype;
  std::int32_t code;
  std::int32_t depth;
  std::int32_t query;
};

// A stretch of consecutive pairs in pair order: from (j, k) up to, not
// including, (end_j, end_k).
struct Span {
  std::int64_t j, k, end_j, end_k;
};

struct Block {
  TextBlock text;
  TextBlock errors;
  std::vector<std::pair<std::int32_t, std::int32_t>> conflicts;
  std::int64_t common = 0;
};

class PairFormatter {
 public:
  PairFormatter(const RunState& s, const MaternalForest& forest) : s_(s), forest_(forest) {
    const std::size_t h = s.h_list.size();
    positions_.reserve(h);
    for (std::int32_t unit : s.h_list) {
      positions_.push_back({id_text(s.ID_table[static_cast<std::size_t>(unit)]), haplotype_of(s, unit),
                            s.haplotype_table[static_cast<std::size_t>(unit)], forest.depth(unit),
                            forest.query_node(unit)});
    }
    detail_ = s.settings.detail_output != 0;
  }

  std::int64_t size() const { return static_cast<std::int64_t>(positions_.size()); }

  // Bytes that the records of position j with every later position take,
  // roughly; used only to cut the work into blocks.
  std::size_t row_estimate(std::int64_t j, std::int64_t k) const {
    const Position& a = positions_[static_cast<std::size_t>(j)];
    const Position& b = positions_[static_cast<std::size_t>(k)];
    return a.id.size() + b.id.size() + a.haplotype.size() + b.haplotype.size() + 40;
  }

  void format(const Span& span, Block& out) const {
    out.text.clear();
    out.errors.clear();
    out.conflicts.clear();
    out.common = 0;
    const std::int64_t h = size();
    std::int64_t j = span.j;
    std::int64_t k = span.k;
    while (j < span.end_j || (j == span.end_j && k < span.end_k)) {
      const std::int64_t stop = j == span.end_j ? span.end_k : h;
      row(j, k, stop, out);
      ++j;
      k = j + 1;
    }
  }

 private:
  void row(std::int64_t j, std::int64_t k_begin, std::int64_t k_end, Block& out) const {
    const Position& a = positions_[static_cast<std::size_t>(j)];
    for (std::int64_t k = k_begin; k < k_end; ++k) {
      const Position& b = positions_[static_cast<std::size_t>(k)];
      const bool match = a.code == b.code;
      const std::int32_t ancestor = forest_.common_ancestor(a.query, b.query);
      const std::size_t longest = a.id.size() + b.id.size() + a.haplotype.size() + b.haplotype.size() + 48;
      char* start = out.text.room(longest);
      char* p = put(start, a.id);
      *p++ = ',';
      p = put(p, b.id);
      if (ancestor == 0) {
        p = put(p, ",0,N/A,N/A,");
        p = put(p, a.haplotype);
        *p++ = ',';
        p = put(p, b.haplotype);
        *p++ = ',';
        *p++ = match ? '1' : '0';
        *p++ = '\r';
        *p++ = '\n';
        out.text.commit(static_cast<std::size_t>(p - start));
        continue;
      }
      const std::int32_t weight = a.depth + b.depth - 2 * forest_.depth(ancestor);
      p = put(p, ",1,");
      const std::int32_t ancestor_id = s_.ID_table[static_cast<std::size_t>(ancestor)];
      if (ancestor_id < 0) *p++ = '-';
      p = put_uint(p, ancestor_id < 0 ? 0u - static_cast<std::uint32_t>(ancestor_id)
                                      : static_cast<std::uint32_t>(ancestor_id));
      *p++ = ',';
      p = put_uint(p, static_cast<std::uint32_t>(weight));
      *p++ = ',';
      p = put(p, a.haplotype);
      *p++ = ',';
      p = put(p, b.haplotype);
      ++out.common;
      if (match) {
        p = put(p, ",1\r\n");
        out.text.commit(static_cast<std::size_t>(p - start));
        continue;
      }
      p = put(p, ",0,ERROR\r\n");
      const std::size_t length = static_cast<std::size_t>(p - start);
      out.text.commit(length);
      if (detail_) out.errors.add(std::string_view(out.text.bytes().data() + out.text.size() - length, length));
      out.conflicts.emplace_back(static_cast<std::int32_t>(j), static_cast<std::int32_t>(k));
    }
  }

  const RunState& s_;
  const MaternalForest& forest_;
  std::vector<Position> positions_;
  bool detail_ = false;
};

// Cuts the pairs into spans of about block_bytes of report each.
std::vector<Span> plan_spans(const PairFormatter& f) {
  std::vector<Span> spans;
  const std::int64_t h = f.size();
  std::int64_t start_j = 0, start_k = 1;
  std::size_t bytes = 0;
  for (std::int64_t j = 0; j + 1 < h; ++j) {
    for (std::int64_t k = j + 1; k < h; ++k) {
      bytes += f.row_estimate(j, k);
      if (bytes >= block_bytes) {
        // The span ends after (j, k).
        std::int64_t end_j = j, end_k = k + 1;
        if (end_k == h) {
          end_j = j + 1;
          end_k = j + 2;
        }
        spans.push_back({start_j, start_k, end_j, end_k});
        start_j = end_j;
        start_k = end_k;
        bytes = 0;
      }
    }
  }
  if (bytes > 0) spans.push_back({start_j, start_k, h - 1, h});
  return spans;
}

// Applies one block's results in pair order.
void take_block(RunState& s, const Block& b) {
  s.files.main_output.write(b.text);
  if (s.settings.detail_output != 0 && !b.errors.empty()) s.files.error_records.write(b.errors);
  s.common_ancestor_count += b.common;
  s.error_count += static_cast<std::int64_t>(b.conflicts.size());
  for (auto [j, k] : b.conflicts) {
    ++s.conflict_count[static_cast<std::size_t>(s.h_list[static_cast<std::size_t>(j)])];
    ++s.conflict_count[static_cast<std::size_t>(s.h_list[static_cast<std::size_t>(k)])];
    s.conflict_partners[static_cast<std::size_t>(j)].push_back(k);
    s.conflict_partners[static_cast<std::size_t>(k)].push_back(j);
  }
}

void run_serial(RunState& s, const PairFormatter& f, const std::vector<Span>& spans) {
  Block block;
  for (const Span& span : spans) {
    f.format(span, block);
    take_block(s, block);
    if (s.files.main_output.failed()) return;
  }
}

// Workers format spans ahead of the writer, at most `window` spans ahead; the
// calling thread writes them in order.
void run_parallel(RunState& s, const PairFormatter& f, const std::vector<Span>& spans, unsigned workers) {
  const std::size_t window = 4 * static_cast<std::size_t>(workers);
  std::vector<Block> slots(window);
  std::vector<std::int64_t> ready(window, -1);
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;     // next span to hand out
  std::size_t written = 0;  // spans written so far
  bool stop = false;

  auto work = [&] {
    for (;;) {
      std::size_t mine;
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return stop || next >= spans.size() || next < written + window; });
        if (stop || next >= spans.size()) return;
        mine = next++;
      }
      Block& slot = slots[mine % window];
      f.format(spans[mine], slot);
      {
        std::lock_guard guard(lock);
        ready[mine % window] = static_cast<std::int64_t>(mine);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return ready[i % window] == static_cast<std::int64_t>(i); });
    }
    take_block(s, slots[i % window]);
    {
      std::lock_guard guard(lock);
      ready[i % window] = -1;
      written = i + 1;
      if (s.files.main_output.failed()) stop = true;
    }
    changed.notify_all();
    if (stop) break;
  }
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  changed.notify_all();
  for (auto& t : pool) t.join();
}

// A unit is marked when it lies strictly below the first common ancestor of
// some compared pair: its maternal subtree holds a sequenced record and the
// rest of its maternal tree holds another.
void mark_informative_units(RunState& s, const MaternalForest& forest) {
  for (std::int32_t u : forest.relevant()) {
    const std::int32_t below = forest.sequenced_below(u);
    if (below >= 1 && forest.sequenced_in_tree(u) - below >= 1)
      s.informative_node[static_cast<std::size_t>(u)] = 1;
  }
}

}  // namespace

void set_comparison_threads(unsigned threads) { configured_threads = threads; }

void compare_all_pairs(RunState& s) {
  MaternalForest forest;
  if (!forest.build(s)) return;

  s.files.main_output.write(header);
  const std::int64_t h = static_cast<std::int64_t>(s.h_list.size());
  s.conflict_partners.assign(static_cast<std::size_t>(h), {});
  if (h < 2) return;

  mark_informative_units(s, forest);

  PairFormatter formatter(s, forest);
  const std::vector<Span> spans = plan_spans(formatter);
  unsigned workers = configured_threads.load();
  const std::int64_t pairs = h * (h - 1) / 2;
  if (workers == 0) {
    workers = pairs < pairs_for_threads ? 1 : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  }
  if (workers <= 1 || spans.size() < 2)
    run_serial(s, formatter, spans);
  else
    run_parallel(s, formatter, spans, workers);

  for (std::int32_t unit : s.h_list)
    s.max_conflicts = std::max<std::int64_t>(s.max_conflicts, s.conflict_count[static_cast<std::size_t>(unit)]);
}

}  // namespace matriline
