// Pair records, conflicts and informative marks. The records are formatted in
// blocks, on worker threads for large runs, and written strictly in pair order.
#include "analysis/pair_comparison.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "analysis/maternal_forest.hpp"
#include "intake/crew.hpp"

namespace matriline {

namespace {

std::atomic<unsigned> configured_threads{0};

constexpr std::string_view header =
    "ID1,ID2,common ancestor exists (0/1),common ancestor ID,weight (path length),haplotype of "
    "ID1,haplotype of ID2, haplotype match (0/1),conflict in pedigree (ERROR/empty field)\n\n";

// Bytes of report a block aims at, and runs small enough for one thread.
constexpr std::size_t block_bytes = std::size_t{1} << 21;
constexpr std::size_t first_block_bytes = std::size_t{1} << 18;
constexpr std::int64_t pairs_for_threads = 200000;
// Formatting threads for the pair records. One thread writes them all, and
// that write is the pace: six keep it busy, and more only take memory
// bandwidth and cache from it (8 were 5-10 % slower than 6 on a 15-core
// machine).
constexpr unsigned most_formatters = 6;

// Texts are copied into lines in 16-byte steps: every text stands in one
// arena with at least 16 bytes after it, and every line gets 16 spare bytes.
constexpr std::size_t step = 16;

inline char* put(char* p, const char* text, std::uint32_t length) {
  if (length <= step) {
    std::memcpy(p, text, step);
  } else {
    std::memcpy(p, text, length);
  }
  return p + length;
}

struct Text {
  std::size_t offset;
  std::uint32_t length;
};

// What the comparison knows of one h_list position.
struct Position {
  Text id;
  Text haplotype;
  std::int32_t code;
  std::int32_t depth;
  std::int32_t place;  // tour place of its query node
};

// A stretch of consecutive pairs in pair order: from (j, k) up to, not
// including, (end_j, end_k).
struct Span {
  std::int64_t j, k, end_j, end_k;
};

struct Block {
  std::vector<std::int32_t> meetings;  // scratch: meeting nodes of one row
  TextBlock text;
  TextBlock errors;
  std::vector<std::pair<std::int32_t, std::int32_t>> conflicts;
  std::int64_t common = 0;
};

class PairFormatter {
 public:
  PairFormatter(const RunState& s, const MaternalForest& forest) : forest_(forest) {
    const std::size_t h = s.h_list.size();
    // What the records need of each unit is first gathered from the large
    // tables in loops of loads alone, whose cache misses overlap; the texts
    // are made from the gathered values after.
    std::vector<std::int32_t> ids(h), codes(h);
    positions_.resize(h);
    for (std::size_t i = 0; i < h; ++i) {
      const auto unit = static_cast<std::size_t>(s.h_list[i]);
      ids[i] = s.ID_table[unit];
      codes[i] = s.haplotype_table[unit];
    }
    for (std::size_t i = 0; i < h; ++i) {
      const std::int32_t unit = s.h_list[i];
      positions_[i].depth = forest.depth(unit);
      positions_[i].place = forest.tour_place(forest.query_node(unit));
    }
    // Each distinct haplotype string is kept once, however many carry it.
    std::unordered_map<std::int32_t, Text> haplotype_text;
    for (std::size_t i = 0; i < h; ++i) {
      Position& p = positions_[i];
      p.id = keep(std::to_string(ids[i]));
      p.code = codes[i];
      auto [known, fresh] = haplotype_text.try_emplace(p.code);
      if (fresh) known->second = keep(haplotype_of(s, s.h_list[i]));
      p.haplotype = known->second;
      longest_id_ = std::max(longest_id_, p.id.length);
    }
    // Per query node: ",ID," of the ancestor, and its depth.
    const auto nodes = static_cast<std::size_t>(forest.node_count());
    node_text_.resize(nodes);
    node_depth_.resize(nodes);
    std::vector<std::int32_t> node_ids(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
      const std::int32_t unit = forest.node_unit(static_cast<std::int32_t>(n));
      node_ids[n] = s.ID_table[static_cast<std::size_t>(unit)];
      node_depth_[n] = unit == 0 ? 0 : forest.depth(unit);
    }
    for (std::size_t n = 0; n < nodes; ++n) {
      std::string text(1, ',');
      text.append(std::to_string(node_ids[n])).push_back(',');
      node_text_[n] = keep(text);
      longest_id_ = std::max(longest_id_, node_text_[n].length);
    }
    arena_.append(2 * step, '\0');
    detail_ = s.settings.detail_output != 0;
  }

  std::int64_t size() const { return static_cast<std::int64_t>(positions_.size()); }

  // Bytes of one pair record at most, apart from the haplotypes.
  std::size_t line_bytes(std::int64_t j) const {
    const Position& a = positions_[static_cast<std::size_t>(j)];
    return a.id.length + a.haplotype.length + longest_id_ + 24;
  }

  // Room for a span's records. A span holds about block_bytes of pair
  // records; its ERROR records are copies of a few of them, and their block
  // grows when there are more.
  void prepare(Block& out) const {
    out.text.reserve(block_bytes + block_bytes / 2);
    if (detail_) out.errors.reserve(block_bytes / 4);
  }

  void format(const Span& span, Block& out) const {
    out.text.clear();
    out.errors.clear();
    prepare(out);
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
  Text keep(std::string_view text) {
    Text t{arena_.size(), static_cast<std::uint32_t>(text.size())};
    arena_.append(text);
    return t;
  }
  const char* at(Text t) const { return arena_.data() + t.offset; }

  void row(std::int64_t j, std::int64_t k_begin, std::int64_t k_end, Block& out) const {
    const Position& a = positions_[static_cast<std::size_t>(j)];
    const std::int32_t nobody = forest_.nobody();
    const char* a_id = at(a.id);
    const char* a_hap = at(a.haplotype);
    // A row with many pairs looks its meeting nodes up in one precomputed
    // line instead of the range-minimum table.
    const bool whole_row = (k_end - k_begin) * 16 >= forest_.tour_length();
    if (whole_row) forest_.meeting_row(a.place, out.meetings);
    const std::int32_t* meetings = out.meetings.data();
    std::int64_t common = 0;
    for (std::int64_t k = k_begin; k < k_end; ++k) {
      const Position& b = positions_[static_cast<std::size_t>(k)];
      const bool match = a.code == b.code;
      const std::int32_t node =
          whole_row ? meetings[b.place] : forest_.meeting_node(a.place, b.place);
      const std::size_t longest = a.id.length + b.id.length + a.haplotype.length +
                                  b.haplotype.length + longest_id_ + 48 + step;
      char* start = out.text.room(longest);
      char* p = put(start, a_id, a.id.length);
      *p++ = ',';
      p = put(p, at(b.id), b.id.length);
      if (node == nobody) {
        std::memcpy(p, ",0,N/A,N/A,", 11);
        p += 11;
        p = put(p, a_hap, a.haplotype.length);
        *p++ = ',';
        p = put(p, at(b.haplotype), b.haplotype.length);
        *p++ = ',';
        *p++ = match ? '1' : '0';
        *p++ = '\r';
        *p++ = '\n';
        out.text.commit(static_cast<std::size_t>(p - start));
        continue;
      }
      const Text ancestor = node_text_[static_cast<std::size_t>(node)];
      const std::uint32_t weight = static_cast<std::uint32_t>(
          a.depth + b.depth - 2 * node_depth_[static_cast<std::size_t>(node)]);
      *p++ = ',';
      *p++ = '1';
      p = put(p, at(ancestor), ancestor.length);
      if (weight < 10) {
        *p++ = static_cast<char>('0' + weight);
      } else {
        char digits[10];
        int n = 0;
        for (std::uint32_t w = weight; w != 0; w /= 10)
          digits[n++] = static_cast<char>('0' + w % 10);
        while (n > 0) *p++ = digits[--n];
      }
      *p++ = ',';
      p = put(p, a_hap, a.haplotype.length);
      *p++ = ',';
      p = put(p, at(b.haplotype), b.haplotype.length);
      ++common;
      if (match) {
        std::memcpy(p, ",1\r\n", 4);
        p += 4;
        out.text.commit(static_cast<std::size_t>(p - start));
        continue;
      }
      std::memcpy(p, ",0,ERROR\r\n", 10);
      p += 10;
      const std::size_t length = static_cast<std::size_t>(p - start);
      out.text.commit(length);
      if (detail_)
        out.errors.add(
            std::string_view(out.text.bytes().data() + out.text.size() - length, length));
      out.conflicts.emplace_back(static_cast<std::int32_t>(j), static_cast<std::int32_t>(k));
    }
    out.common += common;
  }

  const MaternalForest& forest_;
  std::string arena_;
  std::vector<Position> positions_;
  std::vector<Text> node_text_;
  std::vector<std::int32_t> node_depth_;
  std::uint32_t longest_id_ = 0;
  bool detail_ = false;
};

// Cuts the pairs into spans of about block_bytes of report each: whole rows
// where they fit, a long row into equal parts.
std::vector<Span> plan_spans(const PairFormatter& f, const RunState& s) {
  std::vector<Span> spans;
  const std::int64_t h = f.size();
  // Haplotype bytes of the positions after each row's own, for the estimate.
  std::vector<std::size_t> later(static_cast<std::size_t>(h) + 1, 0);
  for (std::int64_t k = h - 1; k >= 0; --k)
    later[static_cast<std::size_t>(k)] =
        later[static_cast<std::size_t>(k) + 1] +
        haplotype_of(s, s.h_list[static_cast<std::size_t>(k)]).size();
  // The first spans are smaller, doubling up to block_bytes, so that the
  // first bytes reach the file soon while the threads warm up.
  std::size_t aim = first_block_bytes;
  auto add = [&](const Span& span) {
    spans.push_back(span);
    aim = std::min(block_bytes, 2 * aim);
  };
  std::int64_t start_j = 0;
  std::size_t bytes = 0;
  for (std::int64_t j = 0; j + 1 < h; ++j) {
    const std::int64_t pairs = h - 1 - j;
    const std::size_t row =
        static_cast<std::size_t>(pairs) * f.line_bytes(j) + later[static_cast<std::size_t>(j) + 1];
    if (row > aim) {
      if (start_j < j) add({start_j, start_j + 1, j, j + 1});
      const std::int64_t parts = static_cast<std::int64_t>(row / block_bytes) + 1;
      const std::int64_t per = (pairs + parts - 1) / parts;
      for (std::int64_t k = j + 1; k < h; k += per) {
        const std::int64_t stop = std::min(h, k + per);
        if (stop == h)
          add({j, k, j + 1, j + 2});
        else
          add({j, k, j, stop});
      }
      start_j = j + 1;
      bytes = 0;
      continue;
    }
    bytes += row;
    if (bytes >= aim) {
      add({start_j, start_j + 1, j + 1, j + 2});
      start_j = j + 1;
      bytes = 0;
    }
  }
  if (start_j + 1 < h) spans.push_back({start_j, start_j + 1, h - 1, h});
  return spans;
}

// The conflicting pairs of every block, in pair order.
using FoundConflicts = std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>;

// Writes one block and keeps its results, in pair order.
void take_block(RunState& s, Block& b, FoundConflicts& found, BackgroundWriter* errors = nullptr) {
  s.files.main_output.write(b.text);
  if (s.settings.detail_output != 0 && !b.errors.empty()) {
    if (errors != nullptr)
      errors->hand_over(b.errors);
    else
      s.files.error_records.write(b.errors);
  }
  s.common_ancestor_count += b.common;
  s.error_count += static_cast<std::int64_t>(b.conflicts.size());
  if (!b.conflicts.empty()) {
    found.emplace_back();
    found.back().swap(b.conflicts);
  }
}

// Fills the partner lists and conflict counts from the conflicting pairs.
// The blocks of pairs are cut into ranges, one per thread, in pair order.
// Each thread counts the partners of every position in its range; from the
// counts each list is sized and each thread given its own stretch of every
// list, after the stretches of the ranges before it. Filling the stretches
// in pair order then makes every list ascending: the partners before a
// position are met (as first members of pairs) before those after it.
void collect_conflicts(RunState& s, const FoundConflicts& found, unsigned threads) {
  const std::size_t h = s.h_list.size();
  std::size_t total = 0;
  for (const auto& pairs : found) total += pairs.size();
  if (total < 100000) threads = 1;
  threads =
      static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, found.size())));
  // Ranges of blocks with about equal numbers of pairs.
  std::vector<std::size_t> cut{0};
  {
    std::size_t seen = 0;
    for (std::size_t b = 0; b < found.size() && cut.size() < threads; ++b) {
      seen += found[b].size();
      if (seen * threads >= total * cut.size()) cut.push_back(b + 1);
    }
    while (cut.size() <= threads) cut.push_back(found.size());
    cut.back() = found.size();
  }
  std::vector<std::vector<std::int32_t>> at(threads, std::vector<std::int32_t>(h, 0));
  // One crew for the three passes; shares it could not start a thread for
  // are done by the thread of share 0.
  std::optional<Crew> crew;
  if (threads > 1) crew.emplace(threads);
  auto on_threads = [&](auto&& job) {
    if (!crew) {
      job(0);
      return;
    }
    const unsigned size = crew->size();
    crew->run([&](unsigned t) {
      for (unsigned share = t; share < threads; share += size) job(share);
    });
  };
  on_threads([&](unsigned t) {
    std::vector<std::int32_t>& count = at[t];
    for (std::size_t b = cut[t]; b < cut[t + 1]; ++b)
      for (auto [j, k] : found[b]) {
        ++count[static_cast<std::size_t>(j)];
        ++count[static_cast<std::size_t>(k)];
      }
  });
  // Counts become each thread's first index in each list; the lists are
  // sized on the threads too, each its share of the positions, so that the
  // first touches of their memory are shared.
  on_threads([&](unsigned t) {
    for (std::size_t p = h * t / threads; p < h * (t + 1) / threads; ++p) {
      std::int32_t sum = 0;
      for (unsigned u = 0; u < threads; ++u) sum += std::exchange(at[u][p], sum);
      s.conflict_partners[p].resize(static_cast<std::size_t>(sum));
    }
  });
  on_threads([&](unsigned t) {
    std::vector<std::int32_t>& next = at[t];
    for (std::size_t b = cut[t]; b < cut[t + 1]; ++b)
      for (auto [j, k] : found[b]) {
        const std::size_t a = static_cast<std::size_t>(j);
        const std::size_t c = static_cast<std::size_t>(k);
        s.conflict_partners[a][static_cast<std::size_t>(next[a]++)] = k;
        s.conflict_partners[c][static_cast<std::size_t>(next[c]++)] = j;
      }
  });
  for (std::size_t p = 0; p < h; ++p)
    s.conflict_count[static_cast<std::size_t>(s.h_list[p])] +=
        static_cast<std::int32_t>(s.conflict_partners[p].size());
}

// Shows how far the pair records are, on a terminal, once the step has run
// for a second.
class Progress {
 public:
  Progress(Diagnostics& d, std::int64_t total) : d_(d), total_(total), on_(d.shows_progress()) {
    start_ = last_ = std::chrono::steady_clock::now();
  }
  ~Progress() {
    if (shown_) d_.finish_progress();
  }
  void advance(std::int64_t pairs) {
    done_ += pairs;
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) ||
        (now - last_ < std::chrono::milliseconds(250) && done_ < total_))
      return;
    last_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char text[160];
    std::snprintf(text, sizeof text, "pair records %lld of %lld (%.1f%%), %.1f M/s",
                  static_cast<long long>(done_), static_cast<long long>(total_),
                  100.0 * static_cast<double>(done_) / static_cast<double>(total_),
                  static_cast<double>(done_) / seconds / 1e6);
    d_.progress(text);
  }

 private:
  Diagnostics& d_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

std::int64_t pairs_in(const Span& span, std::int64_t h) {
  // Pairs before (j, k) in pair order: rows above j, then k - j - 1 in row j.
  auto before = [h](std::int64_t j, std::int64_t k) {
    return j * (2 * h - j - 1) / 2 + (k - j - 1);
  };
  return before(span.end_j, span.end_k) - before(span.j, span.k);
}

void run_serial(RunState& s, const PairFormatter& f, const std::vector<Span>& spans,
                FoundConflicts& found, Progress& progress) {
  Block block;
  for (const Span& span : spans) {
    f.format(span, block);
    take_block(s, block, found);
    progress.advance(pairs_in(span, f.size()));
    if (s.files.main_output.failed()) return;
  }
}

// How often a worker ahead of the writer looks for a free slot. Waking a
// worker for each written block cost the writer 2-14 ms in all in the 1M/5k
// run (waking a thread on an idle processor is slow on virtual machines),
// and the writer sets the pace; the workers stay a window ahead anyway.
// Polling every 500 us took 10-14 ms off that run.
constexpr std::chrono::microseconds free_slot_poll{500};

// Workers format spans ahead of the writer, at most `window` spans ahead; the
// calling thread writes them in order.
void run_parallel(RunState& s, const PairFormatter& f, const std::vector<Span>& spans,
                  FoundConflicts& found, unsigned workers, Progress& progress) {
  const std::size_t window = 2 * static_cast<std::size_t>(workers);
  std::vector<Block> slots(window);
  // The slots' room is mapped here, before the workers start: mapping it
  // from several threads at once, while they fault in pages, took up to
  // 8 ms.
  for (Block& slot : slots) f.prepare(slot);
  std::vector<std::int64_t> ready(window, -1);
  std::mutex lock;
  std::condition_variable to_work;   // the work stops (free slots are looked for)
  std::condition_variable to_write;  // a block is ready, or a worker failed
  std::size_t next = 0;              // next span to hand out
  std::size_t written = 0;           // spans written so far
  bool stop = false;
  std::exception_ptr failure;  // what ended a worker, to be raised here

  auto work = [&] {
    try {
      for (;;) {
        std::size_t mine;
        {
          std::unique_lock guard(lock);
          // The writer does not wake a worker for each slot it frees: a
          // worker waiting for one looks again every free_slot_poll.
          while (!(stop || next >= spans.size() || next < written + window))
            to_work.wait_for(guard, free_slot_poll);
          if (stop || next >= spans.size()) return;
          mine = next++;
        }
        Block& slot = slots[mine % window];
        f.format(spans[mine], slot);
        {
          std::lock_guard guard(lock);
          ready[mine % window] = static_cast<std::int64_t>(mine);
        }
        to_write.notify_one();
      }
    } catch (...) {
      std::lock_guard guard(lock);
      if (!failure) failure = std::current_exception();
      stop = true;
      to_write.notify_one();
      to_work.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  // Joins the workers however this function is left.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& lock;
    std::condition_variable& to_work;
    bool& stop;
    ~Joiner() {
      {
        std::lock_guard guard(lock);
        stop = true;
      }
      to_work.notify_all();
      for (auto& t : pool) t.join();
    }
  } joiner{pool, lock, to_work, stop};
  for (unsigned i = 0; i < workers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: go on with those there are
    }
  }
  if (pool.empty()) {
    run_serial(s, f, spans, found, progress);
    return;
  }
  std::optional<BackgroundWriter> errors;
  if (s.settings.detail_output != 0) errors.emplace(s.files.error_records);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    {
      std::unique_lock guard(lock);
      to_write.wait(guard,
                    [&] { return failure || ready[i % window] == static_cast<std::int64_t>(i); });
      if (failure) std::rethrow_exception(failure);
    }
    take_block(s, slots[i % window], found, errors ? &*errors : nullptr);
    progress.advance(pairs_in(spans[i], f.size()));
    {
      std::lock_guard guard(lock);
      ready[i % window] = -1;
      written = i + 1;
      if (s.files.main_output.failed()) stop = true;
    }
    if (stop) break;
  }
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

// The pair records and what they leave, over the forest of the sequenced
// units' lines.
void compare_pairs(RunState& s, MaternalForest& forest) {
  s.files.main_output.write(header);
  const std::int64_t h = static_cast<std::int64_t>(s.h_list.size());
  s.conflict_partners.assign(static_cast<std::size_t>(h), {});
  if (h < 2) return;

  mark_informative_units(s, forest);

  PairFormatter formatter(s, forest);
  const std::vector<Span> spans = plan_spans(formatter, s);
  unsigned workers = configured_threads.load();
  const std::int64_t pairs = h * (h - 1) / 2;
  if (workers == 0) {
    workers = pairs < pairs_for_threads
                  ? 1
                  : std::min(most_formatters, std::max(1u, std::thread::hardware_concurrency()));
  }
  FoundConflicts found;
  // The rest of the cycle check goes on beside the pair records, not beside
  // the set-up, whose lookups it would slow.
  forest.go_on_checking(s);
  {
    Progress progress(s.diagnostics, pairs);
    if (workers <= 1 || spans.size() < 2)
      run_serial(s, formatter, spans, found, progress);
    else
      run_parallel(s, formatter, spans, found, workers, progress);
  }
  collect_conflicts(s, found, workers);

  for (std::int32_t unit : s.h_list)
    s.max_conflicts =
        std::max<std::int64_t>(s.max_conflicts, s.conflict_count[static_cast<std::size_t>(unit)]);
}

}  // namespace

void set_comparison_threads(unsigned threads) {
  configured_threads = threads;
}

void compare_all_pairs(RunState& s) {
  MaternalForest forest;
  if (!forest.build(s)) return;
  compare_pairs(s, forest);
  forest.finish_check(s);
}

}  // namespace matriline
