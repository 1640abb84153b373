// Pair records as text: each position's and each ancestor's texts are made
// once, and every line is copied together from them.
#include "report/pair_records.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "model/diagnostics.hpp"
#include "platform/ordered_pipeline.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

constexpr std::size_t block_bytes = tuning::pair_block_bytes;
constexpr std::size_t first_block_bytes = tuning::first_pair_block_bytes;

// Texts are copied into lines in 16-byte steps: every text stands in one
// arena with at least 16 bytes after it, and every line gets 16 spare bytes.
constexpr std::size_t step = 16;

// A text of a record: `length` bytes at `at`, which are followed by at
// least `step` bytes that may be read.
struct Field {
  const char* at;
  std::uint32_t length;
};

inline char* put(char* p, Field text) {
  if (text.length <= step) {
    std::memcpy(p, text.at, step);
  } else {
    std::memcpy(p, text.at, text.length);
  }
  return p + text.length;
}

// The weight in decimal.
inline char* put_weight(char* p, std::uint32_t weight) {
  if (weight < 10) {
    *p++ = static_cast<char>('0' + weight);
    return p;
  }
  char digits[10];
  int n = 0;
  for (std::uint32_t w = weight; w != 0; w /= 10) digits[n++] = static_cast<char>('0' + w % 10);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// The most bytes that a pair record writes beyond its four texts and the
// ancestor's ID: its commas and fields, a weight of at most 10 digits, and
// the `step` bytes that a copied text may write past its end.
constexpr std::size_t record_frame_bytes = 32 + step;

// The end of a record with a file's line end: `text`, then the line end, in
// room for the longest (CR LF) form, which is stored whole while the line
// goes on after `length`.
struct RecordEnd {
  char bytes[16] = {};
  std::size_t length = 0;
};
RecordEnd record_end(std::string_view text, LineEnd line_end) {
  RecordEnd end;
  const std::string_view eol = line_end_bytes(line_end);
  std::memcpy(end.bytes, text.data(), text.size());
  std::memcpy(end.bytes + text.size(), eol.data(), eol.size());
  end.length = text.size() + eol.size();
  return end;
}

// The four ends a pair record may have, with one file's line end; each is
// copied at the length of its CR LF form (see put_end).
struct RecordEnds {
  RecordEnd bare, match, unresolved, error;
};
RecordEnds record_ends(LineEnd line_end) {
  return {record_end("", line_end), record_end(",1", line_end),
          record_end(",0,UNRESOLVED", line_end), record_end(",0,ERROR", line_end)};
}

// The fewest bytes a pair record has beyond its IDs and haplotypes: with a
// common ancestor, its commas, an ancestor's ID and a weight of a byte each,
// and the shorter end; without one, its fixed fields.
std::uint64_t least_record_frame(const RecordEnds& ends) {
  const std::uint64_t related = 7 + 1 + 1 + std::min(ends.match.length, ends.error.length);
  const std::uint64_t unrelated = 15 + ends.bare.length;
  return std::min(related, unrelated);
}

// Copies a record end, `longest` bytes (its CR LF form's length, a constant
// at every call, so that the copy is a few stores), and goes on after it.
inline char* put_end(char* p, const RecordEnd& end, std::size_t longest) {
  std::memcpy(p, end.bytes, longest);
  return p + end.length;
}

// Writes the pair record of IDs a and b with their haplotypes, ended by
// one of `ends`, at p, and returns its end. Without `ancestor` their
// maternal lines do not meet; otherwise the record has the ancestor's ID
// and the weight, and `match` and `unresolved` say the rest (neither:
// ERROR).
inline char* put_pair_record(char* p, const RecordEnds& ends, Field a_id, Field b_id,
                             const Field* ancestor, std::uint32_t weight, Field a_haplotype,
                             Field b_haplotype, bool match, bool unresolved) {
  p = put(p, a_id);
  *p++ = ',';
  p = put(p, b_id);
  if (ancestor == nullptr) {
    std::memcpy(p, ",0,N/A,N/A,", 11);
    p += 11;
    p = put(p, a_haplotype);
    *p++ = ',';
    p = put(p, b_haplotype);
    *p++ = ',';
    *p++ = match ? '1' : '0';
    return put_end(p, ends.bare, 2);
  }
  std::memcpy(p, ",1,", 3);
  p += 3;
  p = put(p, *ancestor);
  *p++ = ',';
  p = put_weight(p, weight);
  *p++ = ',';
  p = put(p, a_haplotype);
  *p++ = ',';
  p = put(p, b_haplotype);
  if (match) return put_end(p, ends.match, 4);
  if (unresolved) return put_end(p, ends.unresolved, 15);
  return put_end(p, ends.error, 10);
}

// Bytes of a record beyond its IDs and haplotypes, with CR LF line ends:
// without a common ancestor (",0,N/A,N/A," and the match flag), and with
// one, beyond the ancestor's ID, the weight and the record's end.
constexpr std::uint64_t unrelated_record_frame = 17;
constexpr std::uint64_t related_record_frame = 7;
constexpr std::uint64_t match_end = 4;        // ",1" CR LF
constexpr std::uint64_t unresolved_end = 15;  // ",0,UNRESOLVED" CR LF
constexpr std::uint64_t error_end = 10;       // ",0,ERROR" CR LF
// The closing lines of "main_output.txt" at most, besides the ID they name:
// their text and a number of up to 20 digits in each of their fields.
constexpr std::uint64_t closing_bytes = 640;

std::uint64_t digits(std::uint64_t n) {
  std::uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The bytes of a unit's ID as the reports print it.
std::uint64_t id_bytes(const Pedigree& p, std::int32_t unit) {
  const std::int32_t id = p.ID_table[unit];
  if (!p.id_labels.empty()) return p.id_labels[static_cast<std::size_t>(id)].size();
  const std::uint64_t magnitude =
      id < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(id) : static_cast<std::uint64_t>(id);
  return digits(magnitude) + (id < 0 ? 1 : 0);
}

}  // namespace

ListingSize estimate_listing(const Pedigree& pedigree, const MaternalForest& forest,
                             const ClanCounts& counts, bool with_error_records, bool quick) {
  // "-2147483648" is the longest ID that is a number.
  constexpr std::uint64_t longest_number = 11;
  quick = quick && pedigree.id_labels.empty();
  ListingSize size;
  std::uint64_t header = pair_records_header.size();
  for (const char c : pair_records_header) header += c == '\n' ? 1 : 0;
  const std::size_t h = pedigree.h_list.size();
  const std::uint64_t positions = h;
  const std::uint64_t all_pairs = positions < 2 ? 0 : positions * (positions - 1) / 2;
  const std::vector<std::int32_t>& relevant = forest.relevant();
  // Per position: its ID and haplotype, in every pair it is in, and in each
  // of its conflicts for the copies in "error_records.txt".
  std::uint64_t texts = 0, conflict_texts = 0, longest_id = 0;
  std::uint64_t related_pairs = 0, in_records = 0, error_records = 0;
  const std::size_t clans = counts.clan_start.size() - 1;
  for (std::size_t c = 0; c < clans; ++c) {
    const std::int32_t begin = counts.clan_start[c];
    const std::int32_t end = counts.clan_start[c + 1];
    std::uint64_t conflicts = 0, unresolved = 0, deepest = 0;
    for (std::int32_t i = begin; i < end; ++i) {
      const std::int32_t position = counts.members[static_cast<std::size_t>(i)];
      const std::int32_t unit = pedigree.h_list[position];
      const std::uint64_t id = id_bytes(pedigree, unit);
      const std::uint64_t own = id + pedigree.haplotype_of(unit).size();
      longest_id = std::max(longest_id, id);
      texts += own;
      const auto partners = static_cast<std::uint64_t>(counts.partners(position));
      conflicts += partners;
      conflict_texts += own * partners;
      if (counts.modelled())
        unresolved += static_cast<std::uint64_t>(
            counts.relation.unresolved[static_cast<std::size_t>(counts.group[position])]);
      deepest = std::max(deepest, static_cast<std::uint64_t>(forest.depth(unit)));
    }
    const auto n = static_cast<std::uint64_t>(end - begin);
    if (n < 2) continue;
    // Every two members of a clan meet at a unit of the clan's stretch of
    // the forest: the clan's longest ID is the longest an ancestor can have.
    std::uint64_t longest_in_clan = quick ? longest_number : 0;
    if (!quick) {
      const std::int32_t top = forest.root_unit(pedigree.h_list[counts.members[begin]]);
      for (std::int32_t x = forest.preorder(top); x < forest.subtree_end(top); ++x)
        longest_in_clan =
            std::max(longest_in_clan, id_bytes(pedigree, relevant[static_cast<std::size_t>(x)]));
    }
    const std::uint64_t pairs = n * (n - 1) / 2;
    conflicts /= 2;
    unresolved /= 2;
    const std::uint64_t frame = related_record_frame + longest_in_clan + digits(2 * deepest);
    related_pairs += pairs;
    in_records += pairs * frame + (pairs - conflicts - unresolved) * match_end +
                  unresolved * unresolved_end + conflicts * error_end;
    error_records += conflicts * (frame + error_end);
  }
  const std::uint64_t pair_texts = positions < 2 ? 0 : (positions - 1) * texts;
  size.main_output = header + pair_texts + in_records +
                     (all_pairs - related_pairs) * unrelated_record_frame + 2 + closing_bytes +
                     longest_id;
  if (with_error_records) size.error_records = conflict_texts + error_records;
  return size;
}

ListingRoom judge_listing_room(const ListingSize& size, std::optional<std::uint64_t> free,
                               std::uint64_t large, std::string_view where) {
  const std::string files = size.error_records > 0 ? std::string(main_output_name) + " and " +
                                                         std::string(error_records_name)
                                                   : std::string(main_output_name);
  const std::string hint =
      "; --pairs none or --pairs conflicts gives the same verdicts without listing every pair";
  const std::uint64_t total = size.total();
  if (free && total > *free)
    return {true, "the full pair listing (" + files + ") would take about " + shown_bytes(total) +
                      ", more than the " + shown_bytes(*free) + " free in " + std::string(where) +
                      hint + "; no report was written"};
  if (total > large)
    return {false,
            "the full pair listing (" + files + ") will take about " + shown_bytes(total) + hint};
  return {};
}

PairRecordWriter::PairRecordWriter(const Pedigree& pedigree, const MaternalForest& forest,
                                   OutputFile& records, OutputFile* errors)
    : pedigree_(pedigree), records_(records), errors_(errors) {
  const std::size_t h = pedigree.h_list.size();
  // What the records need of each unit is first gathered from the large
  // tables in loops of loads alone, whose cache misses overlap; the texts
  // are made from the gathered values after.
  std::vector<std::int32_t> units(h), codes(h);
  positions_.resize(h);
  for (std::size_t i = 0; i < h; ++i) {
    const std::int32_t unit = pedigree.h_list[i];
    units[i] = unit;
    codes[i] = pedigree.haplotype_table[unit];
  }
  // Each distinct haplotype string is kept once, however many carry it.
  std::unordered_map<std::int32_t, Text> haplotype_text;
  for (std::size_t i = 0; i < h; ++i) {
    Position& p = positions_[i];
    p.id = keep(pedigree.id_text(units[i]));
    auto [known, fresh] = haplotype_text.try_emplace(codes[i]);
    if (fresh) known->second = keep(pedigree.haplotype_of(pedigree.h_list[i]));
    p.haplotype = known->second;
    longest_id_ = std::max(longest_id_, p.id.length);
  }
  const auto nodes = static_cast<std::size_t>(forest.node_count());
  node_text_.resize(nodes);
  std::vector<std::int32_t> node_units(nodes);
  for (std::size_t n = 0; n < nodes; ++n)
    node_units[n] = forest.node_unit(static_cast<std::int32_t>(n));
  for (std::size_t n = 0; n < nodes; ++n) {
    node_text_[n] = keep(pedigree.id_text(node_units[n]));
    // The estimate of a line's bytes counts the commas around the ID too.
    longest_id_ = std::max(longest_id_, node_text_[n].length + 2);
  }
  arena_.append(2 * step, '\0');
  // A listing smaller than a block takes room for itself alone: a small run
  // then formats its records in the heap, without pages of their own.
  std::size_t listing = step;
  for (std::size_t j = 0; j < h; ++j)
    listing += (h - 1 - j) * (line_bytes(static_cast<std::int64_t>(j)) + longest_id_) +
               j * positions_[j].haplotype.length;
  slot_room_ = std::min(block_bytes + block_bytes / 2, listing);
  stretch_ = std::min(tuning::pair_line_room, slot_room_);
  // The records' bytes at least, for their file's space: every pair's IDs
  // and haplotypes, with the shortest frame a record can have.
  std::uint64_t texts = 0;
  for (const Position& p : positions_) texts += p.id.length + p.haplotype.length;
  const auto n = static_cast<std::uint64_t>(h);
  const std::uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
  const std::uint64_t frame = least_record_frame(record_ends(records_.line_end()));
  records_.expect(records_.bytes_written() + (n < 2 ? 0 : (n - 1) * texts) + pairs * frame);
}

PairRecordWriter::Text PairRecordWriter::keep(std::string_view text) {
  Text t{arena_.size(), static_cast<std::uint32_t>(text.size())};
  arena_.append(text);
  return t;
}

std::size_t PairRecordWriter::line_bytes(std::int64_t j) const {
  const Position& a = positions_[j];
  return a.id.length + a.haplotype.length + longest_id_ + 24;
}

// Cuts the pairs into spans of about block_bytes of records each: whole rows
// where they fit, a long row into equal parts.
std::vector<PairSpan> PairRecordWriter::plan(std::int64_t h) const {
  std::vector<PairSpan> spans;
  // Haplotype bytes of the positions after each row's own, for the estimate.
  std::vector<std::size_t> later(static_cast<std::size_t>(h) + 1, 0);
  for (std::int64_t k = h - 1; k >= 0; --k)
    later[k] =
        later[static_cast<std::size_t>(k) + 1] + pedigree_.haplotype_of(pedigree_.h_list[k]).size();
  // The first spans are smaller, doubling up to block_bytes, so that the
  // first bytes reach the file soon while the threads warm up.
  std::size_t aim = first_block_bytes;
  auto add = [&](const PairSpan& span) {
    spans.push_back(span);
    aim = std::min(block_bytes, 2 * aim);
  };
  std::int64_t start_j = 0;
  std::size_t bytes = 0;
  for (std::int64_t j = 0; j + 1 < h; ++j) {
    const std::int64_t pairs = h - 1 - j;
    const std::size_t row =
        static_cast<std::size_t>(pairs) * line_bytes(j) + later[static_cast<std::size_t>(j) + 1];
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

// Room for a span's records. A span holds about block_bytes of pair
// records; its ERROR records are copies of a few of them, and their block
// grows when there are more.
void PairRecordWriter::reserve(Slot& slot) const {
  slot.text.reserve(slot_room_);
  if (errors_ != nullptr) slot.errors.reserve(std::min(block_bytes / 4, slot_room_));
}

void PairRecordWriter::prepare(std::size_t slots) {
  slots_.resize(slots);
  for (Slot& slot : slots_) reserve(slot);
}

void PairRecordWriter::start(std::size_t index) {
  Slot& slot = slots_[index];
  slot.text.clear();
  slot.errors.clear();
  reserve(slot);
}

void PairRecordWriter::row(std::size_t index, std::int64_t j, std::int64_t k_begin,
                           const PairOutcome* pairs, std::size_t count) {
  Slot& out = slots_[index];
  // The tables and the block's write position are kept in locals: the
  // stores through `p` below may alias any object, so members would be
  // loaded and stored again for every line.
  const char* const arena = arena_.data();
  const Position* const row_positions = positions_.data() + k_begin;
  const Text* const node_text = node_text_.data();
  const std::uint32_t longest_id = longest_id_;
  const Position a = positions_[j];
  auto field = [arena](Text t) { return Field{arena + t.offset, t.length}; };
  const Field a_id = field(a.id);
  const Field a_haplotype = field(a.haplotype);
  const bool detail = errors_ != nullptr;
  // The records' ends, with the file's line end: each is stored with a copy
  // of its longest form, and the line goes on after its length.
  const RecordEnds ends = record_ends(records_.line_end());
  // Room is taken a stretch of lines at a time; [p, limit) is what is left.
  const std::size_t stretch = stretch_;
  char* begin = nullptr;
  char* p = nullptr;
  char* limit = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const PairOutcome o = pairs[i];
    const Position b = row_positions[i];
    const std::size_t longest = a.id.length + b.id.length + a.haplotype.length +
                                b.haplotype.length + longest_id + record_frame_bytes;
    if (static_cast<std::size_t>(limit - p) < longest) {
      if (begin != nullptr) out.text.commit(static_cast<std::size_t>(p - begin));
      const std::size_t room = std::max(longest, stretch);
      begin = p = out.text.room(room);
      limit = begin + room;
    }
    char* const start = p;
    const Field ancestor = o.ancestor < 0 ? Field{} : field(node_text[o.ancestor]);
    p = put_pair_record(p, ends, a_id, field(b.id), o.ancestor < 0 ? nullptr : &ancestor, o.weight,
                        a_haplotype, field(b.haplotype), o.match, o.unresolved);
    const bool error = o.ancestor >= 0 && !o.match && !o.unresolved;
    if (detail && error)
      out.errors.add(std::string_view(start, static_cast<std::size_t>(p - start)));
  }
  if (begin != nullptr) out.text.commit(static_cast<std::size_t>(p - begin));
}

bool PairRecordWriter::take(std::size_t index) {
  Slot& slot = slots_[index];
  records_.write(slot.text);
  // The span's ERROR records wait for finish() in a block of their own; the
  // slot gets a block that has been written, if there is one, to fill again.
  if (errors_ != nullptr) {
    TextBlock spare;
    {
      std::lock_guard guard(spare_lock_);
      if (!spare_errors_.empty()) {
        spare = std::move(spare_errors_.back());
        spare_errors_.pop_back();
      }
    }
    errors_waiting_[taken_ % waiting_errors] = std::move(slot.errors);
    slot.errors = std::move(spare);
  }
  ++taken_;
  return true;
}

void PairRecordWriter::finish(std::size_t span) {
  if (errors_ == nullptr) return;
  TextBlock& errors = errors_waiting_[span % waiting_errors];
  if (!errors.empty()) errors_->write(errors);
  std::lock_guard guard(spare_lock_);
  spare_errors_.push_back(std::move(errors));
}

}  // namespace matriline

namespace matriline {

namespace {

// A stretch of the conflicting pairs: those of the positions j_begin to
// j_end - 1 with later positions; for one position with very many, only
// its partners among the clan's member entries `begin` to `end` - 1.
struct ConflictSpan {
  std::int64_t j_begin, j_end;
  std::int64_t begin = -1, end = -1;
};

// What one formatting thread keeps.
struct ConflictSlot {
  TextBlock text;
  TextBlock errors;
  std::vector<ConflictPair> pairs;
  ConflictPairs::Line line;
  std::string ancestor_ids;  // the IDs of the line's units, made when first needed
  std::vector<std::uint32_t> ancestor_at, ancestor_length;
  std::int64_t listed = 0;  // the span's records
};

constexpr std::uint32_t not_made = 0xffffffffU;

}  // namespace

void write_conflict_records(const Pedigree& pedigree, const ConflictPairs& conflicts,
                            WorkerPool& pool, OutputFile& records, OutputFile* errors,
                            Diagnostics& diagnostics) {
  const ClanCounts& counts = conflicts.counts();
  const std::size_t h = pedigree.h_list.size();
  // The ID and haplotype texts of every entry of the clans' member lists
  // that has partners, in member order, so that the partners of a position
  // are read in one stretch; every text is followed by at least 16 bytes
  // (see put()).
  struct Text {
    std::uint32_t length;
    std::size_t at;
  };
  std::string arena;
  std::vector<Text> id_of(h, Text{0, 0}), haplotype_of(h, Text{0, 0});
  std::vector<Text> haplotype_text(pedigree.haplotype_strings.size(), Text{not_made, 0});
  std::int64_t total = 0;
  std::size_t longest_id = 1;
  std::size_t longest_haplotype = 0;
  for (std::size_t i = 0; i < h; ++i) {
    const std::int32_t p = counts.members[i];
    total += conflicts.listed_after(p);
    if (!conflicts.listed(p)) continue;
    const std::int32_t unit = pedigree.h_list[p];
    const std::string id = pedigree.id_text(unit);
    id_of[i] = {static_cast<std::uint32_t>(id.size()), arena.size()};
    arena += id;
    Text& haplotype = haplotype_text[static_cast<std::size_t>(pedigree.haplotype_table[unit])];
    if (haplotype.length == not_made) {
      const std::string& text = pedigree.haplotype_of(unit);
      haplotype = {static_cast<std::uint32_t>(text.size()), arena.size()};
      arena += text;
    }
    haplotype_of[i] = haplotype;
    longest_id = std::max(longest_id, id.size());
    longest_haplotype = std::max<std::size_t>(longest_haplotype, haplotype.length);
  }
  if (total == 0) return;
  arena.append(2 * step, '\0');
  // A line with an ancestor's ID as long as the longest ID (a row makes
  // room for longer ones).
  const std::size_t longest_line = 3 * longest_id + 2 * longest_haplotype + record_frame_bytes;
  const RecordEnds ends = record_ends(records.line_end());

  // Spans of about block_bytes of records; a position with more is cut
  // along its clan's member entries into parts of about that many.
  std::vector<ConflictSpan> spans;
  {
    std::int64_t start = 0;
    std::size_t bytes = 0;
    const std::size_t average = longest_line / 2 + 8;
    for (std::size_t p = 0; p < h; ++p) {
      const std::int64_t j = static_cast<std::int64_t>(p);
      const std::size_t own = static_cast<std::size_t>(conflicts.listed_after(j)) * average;
      if (own > block_bytes) {
        if (start < j) spans.push_back({start, j});
        const std::int64_t first = counts.place[j] + 1;
        const std::int64_t last = counts.clan_start[counts.clan[j] + 1];
        const std::int64_t parts = static_cast<std::int64_t>(own / block_bytes) + 1;
        const std::int64_t per = (last - first + parts - 1) / parts;
        for (std::int64_t b = first; b < last; b += per)
          spans.push_back({j, j + 1, b, std::min(last, b + per)});
        start = j + 1;
        bytes = 0;
        continue;
      }
      bytes += own;
      if (bytes >= block_bytes) {
        spans.push_back({start, j + 1});
        start = j + 1;
        bytes = 0;
      }
    }
    if (start < static_cast<std::int64_t>(h))
      spans.push_back({start, static_cast<std::int64_t>(h)});
  }

  const char* const texts = arena.data();
  auto field = [texts](Text t) { return Field{texts + t.at, t.length}; };
  auto format = [&](const ConflictSpan& span, ConflictSlot& slot) {
    slot.text.clear();
    slot.errors.clear();
    slot.listed = 0;
    for (std::int64_t j = span.j_begin; j < span.j_end; ++j) {
      conflicts.after(j, slot.pairs, slot.line, span.begin, span.end);
      if (slot.pairs.empty()) continue;
      slot.listed += static_cast<std::int64_t>(slot.pairs.size());
      const std::size_t on_line = slot.line.unit.size();
      slot.ancestor_ids.clear();
      slot.ancestor_at.assign(on_line, not_made);
      slot.ancestor_length.resize(on_line);
      const std::size_t a = static_cast<std::size_t>(counts.place[j]);
      const Field a_id = field(id_of[a]);
      const Field a_haplotype = field(haplotype_of[a]);
      // The ancestors' IDs may be longer than any sequenced one's.
      std::size_t longest_ancestor = 0;
      for (const ConflictPair& pair : slot.pairs) {
        const std::size_t up = static_cast<std::size_t>(pair.up);
        if (slot.ancestor_at[up] == not_made) {
          const std::string id = pedigree.id_text(slot.line.unit[up]);
          slot.ancestor_at[up] = static_cast<std::uint32_t>(slot.ancestor_ids.size());
          slot.ancestor_length[up] = static_cast<std::uint32_t>(id.size());
          slot.ancestor_ids += id;
          slot.ancestor_ids.append(step, '\0');
          longest_ancestor = std::max(longest_ancestor, id.size());
        }
      }
      const char* const ancestors = slot.ancestor_ids.data();
      const std::size_t line_room =
          longest_line + (longest_ancestor > longest_id ? longest_ancestor - longest_id : 0);
      char* const begin = slot.text.room(slot.pairs.size() * line_room);
      char* p = begin;
      for (const ConflictPair& pair : slot.pairs) {
        const std::size_t b = static_cast<std::size_t>(pair.entry);
        const std::size_t up = static_cast<std::size_t>(pair.up);
        const Field ancestor{ancestors + slot.ancestor_at[up], slot.ancestor_length[up]};
        char* const line = p;
        p = put_pair_record(p, ends, a_id, field(id_of[b]), &ancestor,
                            static_cast<std::uint32_t>(pair.weight), a_haplotype,
                            field(haplotype_of[b]), false, pair.unresolved);
        if (errors != nullptr && !pair.unresolved)
          slot.errors.add(std::string_view(line, static_cast<std::size_t>(p - line)));
      }
      slot.text.commit(static_cast<std::size_t>(p - begin));
    }
  };

  const unsigned workers =
      total < tuning::pairs_for_threads
          ? 0
          : std::min(tuning::most_pair_formatters, WorkerPool::default_threads());
  PipelineShape shape;
  shape.count = spans.size();
  shape.window = workers == 0 ? 1 : 2 * std::size_t{workers};
  shape.producers = workers;
  std::vector<ConflictSlot> slots(shape.window);
  ProgressMeter progress(diagnostics, "conflicting pair records", total);
  std::int64_t done = 0;
  run_ordered(
      pool, shape,
      [&](std::size_t i) {
        format(spans[i], slots[i % shape.window]);
        return true;
      },
      [&](std::size_t i) {
        ConflictSlot& slot = slots[i % shape.window];
        records.write(slot.text);
        if (errors != nullptr) errors->write(slot.errors);
        done += slot.listed;
        progress.update(done, records.bytes_written());
        return true;
      });
}

}  // namespace matriline
