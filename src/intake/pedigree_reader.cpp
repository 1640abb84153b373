// The pedigree file reader: splits the input into records (CR-ended, or
// LF-ended in a file without CR), parses them on the pool, and registers
// each chunk's records in file order.
#include "intake/pedigree_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "intake/haplotype_codes.hpp"
#include "intake/name_reader.hpp"
#include "intake/record_format.hpp"
#include "intake/registration.hpp"
#include "intake/sex_roles.hpp"
#include "intake/text_registration.hpp"
#include "platform/ordered_pipeline.hpp"
#include "platform/pages.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

using tuning::parallel_records;

// A field's place (3 * record + field, counted from the first record of its
// piece), its ID and, once looked up, its unit or the stand-in
// -(place in the chunk + 1) of the field where its new ID first appears.
struct Field {
  std::uint32_t place;
  std::int32_t id;
  std::int32_t unit;
};

// Room for the parsed records of one chunk and what registration needs of
// them: mapped pages, on huge pages once large, reused from chunk to chunk.
// The threads that parse the pieces of a chunk take their room at once.
class ChunkRoom {
 public:
  // Makes room for `bytes` in all, when the chunk's room is not in use.
  void reserve(std::size_t bytes) {
    used_ = 0;
    if (bytes > room_.size()) room_ = ZeroedArray<std::byte>(bytes + bytes / 4);
  }
  // Room for `count` values of T, from any of the chunk's threads.
  template <typename T>
  T* take(std::size_t count) {
    const std::size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    const std::size_t at = used_.fetch_add(bytes, std::memory_order_relaxed);
    if (at + bytes > room_.size()) throw std::bad_alloc();  // reserve() was not called for this
    return reinterpret_cast<T*>(&room_[at]);
  }
  // What a chunk of `records` records in `pieces` pieces takes at most,
  // with their names or without.
  static std::size_t bytes_for(std::size_t records, std::size_t pieces, bool names);

 private:
  ZeroedArray<std::byte> room_;
  std::atomic<std::size_t> used_{0};
};

// A list in a chunk's room, of at most the length it was given room for.
template <typename T>
class RoomList {
 public:
  void assign(T* room) {
    data_ = room;
    size_ = 0;
  }
  void push_back(const T& value) { data_[size_++] = value; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  // The list of `count` values from `at`.
  void view(T* at, std::size_t count) {
    data_ = at;
    size_ = count;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// A record with a haplotype, by the part of the ID index that its
// individual's ID falls in: its index in the piece's records, and its own
// among the piece's records with a haplotype.
struct HaplotypeEntry {
  std::uint32_t record;
  std::uint32_t index;
};

// Parsed records of one stretch of complete records, and what registration
// needs of them, gathered as they are parsed: the fields that name a unit
// (the individual's ID always, a parent's unless it is 0, nobody) by the
// part of the ID index that their ID falls in, in place order; the
// well-formed records with a haplotype, with the local code of its text, in
// record order and by part; and the records that enter_in_order has more
// to do with than count (those that are skipped and those with something
// to warn about).
// Records that hold dropped bytes are copied without them into `copies`,
// whose strings do not move. On cache lines of its own, as each piece is
// filled by one thread.
// A record that names its individual as one of its parents, for the
// sex-role checks.
inline bool own_parent(const ParsedRecord& r) {
  return r.ids[0] != 0 && (r.ids[0] == r.ids[1] || r.ids[0] == r.ids[2]);
}

struct alignas(64) Piece {
  RoomList<ParsedRecord> records;
  std::deque<std::string> copies;
  RoomList<Field> by_part[IdIndex::part_count];
  RoomList<std::uint32_t> notable;  // indices into `records`
  // The local codes of the haplotypes, in record order, and the distinct
  // texts; then, once the chunk is entered, their codes in the pedigree.
  RoomList<std::uint32_t> haplotype_codes;
  RoomList<HaplotypeEntry> haplotypes_by_part[IdIndex::part_count];
  LocalHaplotypes haplotypes;
  std::vector<std::int32_t> codes;  // by local code
  std::size_t first_position = 0;   // the h_list position of the first haplotype
  // When names are kept: per record, the name of a well-formed one.
  RoomList<std::string_view> names;
  bool keep_names = false;
  // The first record with text after an integer, and that field's text.
  std::uint32_t first_with_text = no_record;
  std::string first_text;
  static constexpr std::uint32_t no_record = std::uint32_t(-1);
  std::size_t first = 0;       // the chunk's index of the first record
  std::size_t first_unit = 0;  // the unit of the first new ID first seen in the piece
  std::size_t fresh_in_part[IdIndex::part_count] = {};  // new IDs first seen here, by part

  // Takes room in the chunk's room for `count` records at most.
  void start(ChunkRoom& room, std::size_t count, bool keep) {
    records.assign(room.take<ParsedRecord>(count));
    notable.assign(room.take<std::uint32_t>(count));
    haplotype_codes.assign(room.take<std::uint32_t>(count));
    keep_names = keep;
    if (keep) names.assign(room.take<std::string_view>(count));
    sorted_ = room.take<Field>(3 * count);
    sorted_haplotypes_ = room.take<HaplotypeEntry>(count);
    for (std::size_t& n : in_part_) n = 0;
    for (std::size_t& n : haplotypes_in_part_) n = 0;
    haplotypes.clear();
    copies.clear();
    first_with_text = no_record;
  }

  // `text` is the record's text, for the warnings.
  void add(const ParsedRecord& r, std::string_view text, char sep) {
    const auto i = static_cast<std::uint32_t>(records.size());
    records.push_back(r);
    if (r.kind != ParsedRecord::well_formed || r.notes != 0 || own_parent(r)) notable.push_back(i);
    if (keep_names)
      names.push_back(r.kind == ParsedRecord::well_formed ? text.substr(0, text.find(sep))
                                                          : std::string_view());
    if ((r.notes & ParsedRecord::text_after_integer) && first_with_text == no_record) {
      first_with_text = i;
      first_text = field_text(text, sep, r.first_field_with_text());
    }
    if (r.kind != ParsedRecord::well_formed) return;
    for (std::uint32_t f = 0; f < 3; ++f) {
      const std::int32_t id = r.ids[f];
      if (f > 0 && id == 0) continue;
      ++in_part_[IdIndex::part_of(id)];
    }
    if (r.has_haplotype) {
      haplotype_codes.push_back(haplotypes.intern(r.token));
      ++haplotypes_in_part_[IdIndex::part_of(r.ids[0])];
    }
  }

  // Lays out the fields and the haplotype records by part, in place order
  // within each: the lists by_part and haplotypes_by_part view them. They
  // are made from the records again rather than kept in place order as
  // well, which would take more fresh memory than the records themselves.
  void sort_by_part() {
    Field* at = sorted_;
    Field* next[IdIndex::part_count];
    HaplotypeEntry* entry_at = sorted_haplotypes_;
    HaplotypeEntry* next_entry[IdIndex::part_count];
    for (std::size_t part = 0; part < IdIndex::part_count; ++part) {
      by_part[part].view(at, in_part_[part]);
      next[part] = at;
      at += in_part_[part];
      haplotypes_by_part[part].view(entry_at, haplotypes_in_part_[part]);
      next_entry[part] = entry_at;
      entry_at += haplotypes_in_part_[part];
    }
    const std::size_t count = records.size();
    std::uint32_t haplotype = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const ParsedRecord& r = records[i];
      if (r.kind != ParsedRecord::well_formed) continue;
      for (std::uint32_t f = 0; f < 3; ++f) {
        const std::int32_t id = r.ids[f];
        if (f > 0 && id == 0) continue;
        *next[IdIndex::part_of(id)]++ = {static_cast<std::uint32_t>(3 * i) + f, id, 0};
      }
      if (r.has_haplotype)
        *next_entry[IdIndex::part_of(r.ids[0])]++ = {static_cast<std::uint32_t>(i), haplotype++};
    }
  }

 private:
  Field* sorted_ = nullptr;
  HaplotypeEntry* sorted_haplotypes_ = nullptr;
  std::size_t in_part_[IdIndex::part_count] = {};
  std::size_t haplotypes_in_part_[IdIndex::part_count] = {};
};

std::size_t ChunkRoom::bytes_for(std::size_t records, std::size_t pieces, bool names) {
  // Each piece rounds its six lists up to whole cache lines.
  return records * (sizeof(ParsedRecord) + 2 * sizeof(std::uint32_t) + 3 * sizeof(Field) +
                    sizeof(HaplotypeEntry) + (names ? sizeof(std::string_view) : 0)) +
         pieces * 6 * 64;
}

// The records of one chunk of input, parsed, in file order, piece after
// piece. The pieces are kept from chunk to chunk, with the chunk's room for
// their lists; they stand in a deque because records point into their
// copies, which must not move.
struct ParsedChunk {
  ChunkRoom room;
  std::deque<Piece> pieces;
  std::size_t used = 0;      // pieces that hold this chunk's records
  std::size_t complete = 0;  // bytes of the records that end in the chunk
  std::size_t records = 0;   // records in the used pieces
  // With LF ends: the place in the chunk of its first CR byte, if it has one.
  std::size_t first_cr = no_cr;
  static constexpr std::size_t no_cr = std::size_t(-1);

  // Numbers the pieces' records through the chunk, once all are parsed.
  void count() {
    records = 0;
    for (std::size_t i = 0; i < used; ++i) {
      pieces[i].first = records;
      records += pieces[i].records.size();
    }
  }

  Piece& next_piece() {
    if (used == pieces.size()) pieces.emplace_back();
    return pieces[used++];
  }
};

// Splits a byte stream into records and parses them, in stream order. The
// complete records of a chunk are parsed by several threads when the chunk is
// large; a record cut by the chunk's end is collected in `carry` and parsed
// once its end arrives. Registration is left to the caller, which may run on
// another thread while the next chunk is parsed: the parsed tokens point into
// the chunk or into the pieces' copies, which must stay until then.
class RecordParser {
 public:
  RecordParser(char separator, WorkerPool& pool, LineEnds ends = LineEnds::cr,
               std::span<const std::int32_t> missing_parents = {}, Line line = Line::maternal,
               bool keep_names = false)
      : separator_(separator),
        swap_parents_(line == Line::paternal),
        pool_(pool),
        missing_parents_(missing_parents),
        keep_names_(keep_names) {
    set_line_ends(ends);
  }

  // What ends records from the next chunk on.
  void set_line_ends(LineEnds ends) {
    ends_ = ends;
    end_ = record_end(ends);
    drop_ = dropped_byte(ends);
  }
  LineEnds line_ends() const { return ends_; }
  char end_byte() const { return end_; }

  // Parses the chunk's records and sorts their fields for registration;
  // `ends`, when known, is the number of record ends in the chunk's bytes.
  void parse(const char* p, std::size_t n, ParsedChunk& out, std::size_t ends = unknown) {
    if (ends == unknown) ends = count_record_ends(p, n, end_);
    // A record per end, and the one carried over.
    out.room.reserve(ChunkRoom::bytes_for(ends + 1, WorkerPool::usual_shares() + 1, keep_names_));
    out.first_cr = ParsedChunk::no_cr;
    if (ends_ == LineEnds::lf) {
      const void* cr = std::memchr(p, '\r', n);
      if (cr != nullptr) out.first_cr = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
    }
    parse_records(p, n, out);
    out.count();
  }
  static constexpr std::size_t unknown = std::size_t(-1);

  // The pool that parses large chunks; reading uses it too.
  WorkerPool& pool() { return pool_; }

  // With CR ends, at the end of an input that held no CR but LF bytes: the
  // whole input was carried, and is Unix text.
  bool unix_text() const { return ends_ == LineEnds::cr && !saw_end_ && saw_lf_; }
  // The bytes carried, as they came; the carry is empty after.
  std::string take_carry() { return std::exchange(carry_, std::string()); }

  // The note on the bytes that no record took, once the input has ended.
  std::string finish(const std::string& name) {
    const auto dropped = static_cast<std::size_t>(std::count(carry_.begin(), carry_.end(), drop_));
    const std::string note = unended_note(name, ends_, saw_end_, carry_.size() - dropped);
    carry_.clear();
    carry_.shrink_to_fit();
    return note;
  }

 private:
  void parse_records(const char* p, std::size_t n, ParsedChunk& out) {
    out.used = 0;
    out.complete = 0;
    const char* end = p + n;
    if (!saw_lf_ && std::memchr(p, '\n', n) != nullptr) saw_lf_ = true;
    // Finish the record carried over from the previous chunk.
    if (!carry_.empty()) {
      const char* e = static_cast<const char*>(std::memchr(p, end_, n));
      carry_.append(p, e != nullptr ? e : end);
      if (e == nullptr) return;
      saw_end_ = true;
      Piece& piece = out.next_piece();
      piece.start(out.room, 1, keep_names_);
      add_raw(carry_, separator_, drop_, true, missing_parents_, swap_parents_, piece);
      piece.sort_by_part();
      carry_.clear();
      p = e + 1;
    }
    // Complete records end at the chunk's last record end; the rest is carried.
    const char* last =
        p < end ? static_cast<const char*>(memrchr(p, end_, static_cast<std::size_t>(end - p)))
                : nullptr;
    if (last != nullptr) {
      saw_end_ = true;
      parse_complete(p, last + 1, out);
      p = last + 1;
    }
    carry_.append(p, end);
  }

  // Adds one record from its raw bytes (those before its end): without the
  // dropped bytes, in a copy when it holds any (or, with `keep`, always), and
  // noting an LF inside a CR-ended record.
  // A parent ID of `missing` reads as 0, nobody.
  static void add_raw(std::string_view raw, char sep, char drop, bool keep,
                      std::span<const std::int32_t> missing, bool swap_parents, Piece& out) {
    std::size_t lead = 0;
    while (lead < raw.size() && raw[lead] == drop) ++lead;
    raw.remove_prefix(lead);
    std::string_view text = raw;
    bool inside = false;
    if (std::memchr(raw.data(), drop, raw.size()) != nullptr) {
      inside = drop == '\n' && lf_inside(raw);
      std::string& copy = out.copies.emplace_back();
      for (char c : raw)
        if (c != drop) copy.push_back(c);
      text = copy;
    } else if (keep) {
      text = out.copies.emplace_back(raw);
    }
    ParsedRecord r = parse_record(text, sep);
    if (inside) r.notes |= ParsedRecord::lf_inside;
    if (!missing.empty() && r.kind == ParsedRecord::well_formed)
      for (int f = 1; f < 3; ++f)
        if (std::binary_search(missing.begin(), missing.end(), r.ids[f])) r.ids[f] = 0;
    // The paternal line: the father's ID takes the mother's place, and the
    // units are numbered as in the file with the two fields swapped (the
    // warnings still name the fields as the file has them).
    if (swap_parents) std::swap(r.ids[1], r.ids[2]);
    out.add(r, text, sep);
  }

  static void parse_stretch(const char* p, const char* end, char sep, char end_byte, char drop,
                            std::span<const std::int32_t> missing, bool swap_parents,
                            bool keep_names, ChunkRoom& room, Piece& out) {
    out.start(room, count_record_ends(p, static_cast<std::size_t>(end - p), end_byte), keep_names);
    while (p < end) {
      const char* e =
          static_cast<const char*>(std::memchr(p, end_byte, static_cast<std::size_t>(end - p)));
      add_raw(std::string_view(p, static_cast<std::size_t>(e - p)), sep, drop, false, missing,
              swap_parents, out);
      p = e + 1;
    }
    out.sort_by_part();
  }

  // Parses the records of [p, end), which ends with a record end.
  void parse_complete(const char* p, const char* end, ParsedChunk& out) {
    const std::size_t bytes = static_cast<std::size_t>(end - p);
    out.complete = bytes;
    const unsigned threads = bytes < parallel_bytes ? 1u : WorkerPool::usual_shares();
    const std::size_t first = out.used;
    for (unsigned t = 0; t < threads; ++t) out.next_piece();
    if (threads == 1) {
      parse_stretch(p, end, separator_, end_, drop_, missing_parents_, swap_parents_, keep_names_,
                    out.room, out.pieces[first]);
      return;
    }
    // Cut at record ends near equal shares, so that every piece holds whole
    // records.
    std::vector<const char*> cuts{p};
    for (unsigned t = 1; t < threads; ++t) {
      const char* guess =
          std::max(p + WorkerPool::share_range(bytes, threads, t).begin, cuts.back());
      // A record longer than a share leaves later pieces empty.
      const char* e = guess < end ? static_cast<const char*>(std::memchr(
                                        guess, end_, static_cast<std::size_t>(end - guess)))
                                  : nullptr;
      cuts.push_back(e != nullptr ? e + 1 : end);
    }
    cuts.push_back(end);
    pool_.run(threads, [&](std::size_t t) {
      parse_stretch(cuts[t], cuts[t + 1], separator_, end_, drop_, missing_parents_, swap_parents_,
                    keep_names_, out.room, out.pieces[first + t]);
    });
  }

  static constexpr std::size_t parallel_bytes = tuning::parallel_parse_bytes;

  char separator_;
  bool swap_parents_;  // the paternal line: see add_raw
  WorkerPool& pool_;
  std::span<const std::int32_t> missing_parents_;
  bool keep_names_;
  LineEnds ends_ = LineEnds::cr;
  char end_ = '\r';
  char drop_ = '\n';
  std::string carry_;  // the raw bytes of the record cut by the last chunk's end
  bool saw_end_ = false;
  bool saw_lf_ = false;
};

// Records whose IDs are sampled to judge how the input numbers them.
constexpr std::size_t sampled_records = tuning::sampled_records;

// Adds the IDs of a well-formed record that name a unit to `ids`.
void add_ids(const ParsedRecord& r, std::vector<std::int32_t>& ids) {
  if (r.kind != ParsedRecord::well_formed) return;
  ids.push_back(r.ids[0]);
  for (int f = 1; f < 3; ++f)
    if (r.ids[f] != 0) ids.push_back(r.ids[f]);
}

// The IDs of the first records of a parsed chunk.
std::vector<std::int32_t> sample_ids(const ParsedChunk& chunk) {
  std::vector<std::int32_t> ids;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < chunk.used && seen < sampled_records; ++i)
    for (const ParsedRecord& r : chunk.pieces[i].records) {
      if (seen++ == sampled_records) break;
      add_ids(r, ids);
    }
  return ids;
}

// The IDs of the first records in raw bytes that begin with a record.
std::vector<std::int32_t> sample_ids(const char* p, std::size_t n, char sep, LineEnds ends) {
  std::vector<std::int32_t> ids;
  const char* end = p + n;
  const char stop = record_end(ends);
  const char drop = dropped_byte(ends);
  for (std::size_t seen = 0; seen < sampled_records && p < end; ++seen) {
    const char* e =
        static_cast<const char*>(std::memchr(p, stop, static_cast<std::size_t>(end - p)));
    if (e == nullptr) break;
    while (p < e && *p == drop) ++p;
    add_ids(parse_record(std::string_view(p, static_cast<std::size_t>(e - p)), sep), ids);
    p = e + 1;
  }
  return ids;
}

// Enters the records of each chunk in file order, with the effect that
// registering each in turn (count_record, then the individual, the father,
// the mother and the haplotype) has. On several threads for a large chunk:
// 1. the fields of each share of the records come sorted by the part of the
//    ID index that their ID falls in (the parser's threads sort them);
// 2. the threads take the parts one at a time and look up each part's
//    fields in file order; a new ID goes in with a stand-in unit, which its
//    later fields then find;
// 3. the new IDs are numbered in order of first appearance (the individual,
//    then the father, then the mother of each record), as registration one
//    by one numbers them;
// 4. the threads take the parts again, put each part's new IDs into the
//    index and enter the parents and the haplotypes of the records whose
//    IDs fall there, in file order, so that of two records of one
//    individual the later one has the last word, as one by one (the
//    haplotype texts have their codes by then: each piece's distinct texts
//    got theirs in piece order while the first parts were looked up);
// 5. meanwhile, on one of the threads, the records that are skipped or
//    warned about are counted one by one;
// 6. the warnings of both, held meanwhile, are said in record order.
// Until the input is read, the haplotype table gives each sequenced unit
// the h_list position of its last haplotype record, as -(position + 1): the
// position's code and record are kept by position (the warnings about an
// individual sampled twice name both), which takes memory by sequenced
// record, not by unit.
class Registrar {
 public:
  // `input_size` is the length of the whole input when it is known, else 0.
  Registrar(Intake& intake, std::size_t input_size, WorkerPool& pool, KeptNames* names)
      : intake_(intake),
        input_size_(input_size),
        names_(names),
        next_record_(intake.pedigree.record_count),
        pool_(pool) {}

  // Sizes the tables for the whole input, once, from the records in its
  // first `bytes` bytes: the first large chunk tells how many it holds, and
  // the IDs of its first records how they are numbered.
  void expect(std::size_t records, std::size_t bytes, const std::vector<std::int32_t>& sample) {
    if (sized_ || bytes == 0) return;
    sized_ = true;
    if (input_size_ <= bytes * 2) return;
    const double per_byte = static_cast<double>(records) / static_cast<double>(bytes);
    const std::size_t units = static_cast<std::size_t>(per_byte * static_cast<double>(input_size_) *
                                                       tuning::expected_units_margin) +
                              tuning::expected_units_slack;
    // IDs numbered from 1 up without large gaps, as most are, are indexed by
    // ID up to a bound; the parts keep those beyond (see
    // tuning::direct_ids_per_unit).
    const std::size_t bound =
        std::min(tuning::direct_ids_per_unit * units, tuning::most_direct_ids);
    const auto below = static_cast<std::size_t>(std::count_if(
        sample.begin(), sample.end(),
        [bound](std::int32_t id) { return id >= 0 && static_cast<std::size_t>(id) < bound; }));
    std::size_t index_ids = units;
    constexpr tuning::Fraction share = tuning::direct_id_share;
    if (sample.size() >= min_sample && below * share.den >= sample.size() * share.num &&
        intake_.pedigree.id_index.index_below(static_cast<std::uint32_t>(bound)))
      index_ids = units / sample.size() * (sample.size() - below) + tuning::expected_units_slack;
    // The pages of large tables are first touched on the pool, not one by
    // one in the lookups of the first chunks.
    expect_units(intake_.pedigree, units, index_ids,
                 units >= tuning::parallel_touch_units ? &pool_ : nullptr);
    room_for_links(units + 1);
    if (units >= tuning::parallel_touch_units) {
      const std::size_t threads = WorkerPool::usual_shares();
      const std::size_t bytes = links_.size() * sizeof(Link);
      auto* base = reinterpret_cast<unsigned char*>(links_.data());
      pool_.run(threads, [&](std::size_t t) {
        const WorkerPool::Range r =
            WorkerPool::aligned_share_range(bytes, threads, t, tuning::small_page_bytes);
        if (r.begin < r.end) touch_pages(base + r.begin, r.end - r.begin);
      });
    }
  }

  // Gives mother_table the links and the haplotype table its codes, once
  // every chunk is entered, and makes the sex-role checks.
  void finish() {
    settle_pending();
    Pedigree& p = intake_.pedigree;
    const auto units = static_cast<std::size_t>(p.unit_count);
    const std::size_t threads =
        units >= tuning::parallel_touch_units ? WorkerPool::usual_shares() : 1;
    const bool linked = units > 1 && links_.size() > 0;
    // One share runs on this thread alone.
    pool_.run_range({1, units}, threads, [&](std::size_t from, std::size_t to, std::size_t) {
      for (std::size_t u = from; u < to; ++u) {
        const std::int32_t held = p.haplotype_table[u];
        if (held < 0) p.haplotype_table[u] = position_code_[static_cast<std::size_t>(-(held + 1))];
        if (linked) p.mother_table[u] = links_[u].mother;
      }
    });
    position_code_ = std::vector<std::int32_t>();
    position_record_ = std::vector<std::int32_t>();
    if (!linked) return;
    // The last records of the units whose last record kept the mother link
    // of an earlier one: later entries are later records.
    std::unordered_map<std::int32_t, std::int32_t> later;
    for (std::vector<std::pair<std::int32_t, std::int32_t>>& part : later_records_) {
      for (const auto& [unit, record] : part) later[unit] = record;
      part = {};
    }
    RoleSources sources;
    sources.line_link_record = [&](std::int32_t c) { return links_[c].set_by(); };
    sources.other_link_record = [&](std::int32_t c) {
      const std::int32_t record = links_[c].record;
      return record >= 0 ? record : later[c];
    };
    sources.own_parent = &own_parent_;
    check_sex_roles(intake_, sources, &pool_);
    links_ = ZeroedArray<Link>();
  }

  // With `may_defer`, the chunk must stay as it is until the next enter()
  // or finish(): a large chunk's parts are then settled while the next
  // chunk's fields are looked up, each thread settling a part and then
  // looking it up, which spares the threads one meeting a chunk.
  void enter(ParsedChunk& chunk, bool may_defer = false) {
    if (!sized_) expect(chunk.records, chunk.complete, sample_ids(chunk));
    const std::size_t n = chunk.records;
    if (n == 0) {
      if (!may_defer) settle_pending();
      return;
    }
    Entered& e = entered_[next_];
    next_ = 1 - next_;
    e.chunk = &chunk;
    e.first_record = next_record_;
    next_record_ += static_cast<std::int64_t>(n);
    e.units.resize(3 * n);
    e.threads = n >= parallel_records ? WorkerPool::usual_shares() : 1;
    // With a haplotype table the records' own haplotypes are not entered.
    haplotypes_ = intake_.samples == nullptr;
    if (pending_ != nullptr && pending_->threads > 1 && e.threads > 1) {
      Entered& before = *pending_;
      holding(before, [&] {
        by_part(
            e.threads,
            [&](std::size_t part) {
              settle(before, part);
              look_up(e, part);
            },
            [&] {
              enter_in_order(before);
              if (haplotypes_) code_haplotypes(e);
            });
      });
    } else {
      settle_pending();
      by_part(
          e.threads, [&](std::size_t part) { look_up(e, part); },
          [&] {
            if (haplotypes_) code_haplotypes(e);
          });
    }
    number(e);
    const std::size_t pieces = chunk.used;
    if (e.threads == 1) {
      for (std::size_t i = 0; i < pieces; ++i) gather_and_number(e, chunk.pieces[i]);
    } else {
      // Jobs by piece (as the parser cut them) go to the threads in turn.
      const unsigned threads = e.threads;
      pool_.run(threads, [&](std::size_t t) {
        for (std::size_t i = t; i < pieces; i += threads) gather_and_number(e, chunk.pieces[i]);
      });
    }
    pending_ = &e;
    if (!may_defer || e.threads == 1 || !haplotypes_) settle_pending();
  }

  // Settles the parts of the chunk taken last, if they wait, and says its
  // warnings: before anything else is said.
  void say_entered() { settle_pending(); }

 private:
  // What a chunk being entered keeps besides its records.
  struct Entered {
    ParsedChunk* chunk = nullptr;
    // Per field place of the chunk: its unit, or a stand-in.
    std::vector<std::int32_t> units;
    std::int64_t first_record = 0;  // records before the chunk
    unsigned threads = 1;           // that enter it
  };

  // Runs job(part) for every part of the index, on `threads` threads that
  // each take the next part as they are free; first() runs on one of them
  // before it takes parts.
  template <typename Job, typename First>
  void by_part(unsigned threads, const Job& job, const First& first) {
    if (threads == 1) {
      first();
      for (std::size_t part = 0; part < IdIndex::part_count; ++part) job(part);
      return;
    }
    std::atomic<std::size_t> next{0};
    pool_.run(threads, [&](std::size_t t) {
      if (t == 0) first();
      for (std::size_t part = next++; part < IdIndex::part_count; part = next++) job(part);
    });
  }

  // Gives the new IDs of a looked-up chunk their units, piece by piece in
  // place order, and makes room for them and for its haplotype records.
  void number(Entered& e) {
    Pedigree& p = intake_.pedigree;
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < e.chunk->used; ++i) {
      Piece& piece = e.chunk->pieces[i];
      std::size_t count = 0;
      for (const std::size_t n : piece.fresh_in_part) count += n;
      piece.first_unit = static_cast<std::size_t>(p.unit_count) + fresh;
      fresh += count;
    }
    make_room_for_units(p, static_cast<std::size_t>(p.unit_count) + fresh);
    room_for_links(p.ID_table.size());
    if (names_ != nullptr) names_->make_room(p.ID_table.size());
    p.unit_count += static_cast<std::int32_t>(fresh);
    if (haplotypes_) room_for_positions(e);
  }

  // Settles the parts of the chunk that waits for it, if one does, while
  // its records are counted, and says its warnings.
  void settle_pending() {
    if (pending_ == nullptr) return;
    Entered& e = *pending_;
    // Counting the records touches nothing that settling the parts does: it
    // goes on meanwhile, and its warnings wait for those of the parts.
    holding(e, [&] {
      by_part(
          e.threads, [&](std::size_t part) { settle(e, part); }, [&] { enter_in_order(e); });
    });
  }

  // Runs settle(), with record warnings held, for the chunk `e`, which is
  // then settled; then says its warnings in record order.
  template <typename Run>
  void holding(const Entered& e, const Run& run) {
    held_.clear();
    intake_.held = &held_;
    pending_ = nullptr;
    try {
      run();
    } catch (...) {
      intake_.held = nullptr;
      throw;
    }
    say_held(e);
    intake_.held = nullptr;
  }

  static std::int32_t stand_in(std::size_t q) { return -static_cast<std::int32_t>(q) - 1; }

  // Gives the distinct haplotype texts of each piece their codes, piece
  // after piece: in order of first appearance.
  void code_haplotypes(Entered& e) {
    Pedigree& p = intake_.pedigree;
    for (std::size_t i = 0; i < e.chunk->used; ++i) {
      Piece& piece = e.chunk->pieces[i];
      const LocalHaplotypes& texts = piece.haplotypes;
      piece.codes.resize(texts.size());
      for (std::size_t local = 0; local < texts.size(); ++local)
        piece.codes[local] = codes_.code_of(texts.hash(local), texts.text(local), p);
    }
  }

  // Gives the chunk's haplotype records their h_list positions, in record
  // order, and makes room for them; the first chunk sizes the lists for the
  // whole input, when its size is known.
  void room_for_positions(Entered& e) {
    ParsedChunk& chunk = *e.chunk;
    Pedigree& p = intake_.pedigree;
    std::size_t positions = static_cast<std::size_t>(p.h_count);
    for (std::size_t i = 0; i < chunk.used; ++i) {
      chunk.pieces[i].first_position = positions;
      positions += chunk.pieces[i].haplotype_codes.size();
    }
    if (!positions_sized_ && positions > 0) {
      positions_sized_ = true;
      if (chunk.complete > 0 && input_size_ > 2 * chunk.complete) {
        const double per_byte =
            static_cast<double>(positions) / static_cast<double>(chunk.complete);
        const auto expected = static_cast<std::size_t>(per_byte * static_cast<double>(input_size_) *
                                                       tuning::expected_units_margin);
        p.h_list.reserve(expected);
        position_code_.reserve(expected);
        position_record_.reserve(expected);
      }
    }
    // The haplotype table holds positions as negative 32-bit numbers while
    // the input is read: more records with a haplotype would take more
    // memory than any table of this program may.
    if (positions >= static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    p.h_list.resize(positions);
    position_code_.resize(positions);
    position_record_.resize(positions);
    p.h_count = static_cast<std::int64_t>(positions);
  }

  // Looks up the fields of one part, piece after piece: that is place order.
  // Counts the new IDs of the part first seen in each piece.
  void look_up(Entered& e, std::size_t part) {
    for (std::size_t i = 0; i < e.chunk->used; ++i) {
      Piece& piece = e.chunk->pieces[i];
      const std::size_t base = 3 * piece.first;
      RoomList<Field>& fields = piece.by_part[part];
      const std::size_t count = fields.size();
      std::size_t fresh = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (k + prefetch_distance < count)
          intake_.pedigree.id_index.prefetch(fields[k + prefetch_distance].id);
        Field& field = fields[k];
        bool inserted = false;
        field.unit = intake_.pedigree.id_index.find_or_insert(
            field.id, stand_in(base + field.place), inserted);
        fresh += inserted;
      }
      piece.fresh_in_part[part] = fresh;
    }
  }

  // Fills the places of a piece: a unit, a stand-in, or 0 for a field that
  // names nobody. Then gives each new ID first seen in the piece the next
  // unit index from the piece's first one, and enters it in the ID table;
  // and keeps the code and record of each of its haplotype records by
  // position.
  void gather_and_number(Entered& e, Piece& piece) {
    const std::size_t base = 3 * piece.first;
    const std::size_t places = 3 * piece.records.size();
    std::fill(e.units.begin() + static_cast<std::ptrdiff_t>(base),
              e.units.begin() + static_cast<std::ptrdiff_t>(base + places), 0);
    for (const RoomList<Field>& fields : piece.by_part)
      for (const Field& field : fields) e.units[base + field.place] = field.unit;
    std::int32_t unit = static_cast<std::int32_t>(piece.first_unit);
    for (std::size_t p = 0; p < places; ++p) {
      const std::size_t q = base + p;
      if (e.units[q] >= 0 || e.units[q] != stand_in(q)) continue;
      e.units[q] = unit;
      intake_.pedigree.ID_table[unit] = piece.records[p / 3].ids[p % 3];
      ++unit;
    }
    if (!haplotypes_ || piece.haplotype_codes.size() == 0) return;
    std::size_t position = piece.first_position;
    for (std::size_t k = 0; k < piece.records.size(); ++k) {
      if (!piece.records[k].has_haplotype) continue;
      const std::size_t h = position - piece.first_position;
      position_code_[position] = piece.codes[piece.haplotype_codes[h]];
      position_record_[position] =
          kept_record(e.first_record + static_cast<std::int64_t>(piece.first + k) + 1);
      ++position;
    }
  }

  // The unit of a looked-up field, once the new IDs are numbered: a
  // stand-in names the place where its ID first appears.
  static std::int32_t unit_of(const Entered& e, const Field& field) {
    return field.unit >= 0 ? field.unit : e.units[-(field.unit + 1)];
  }

  // The unit of the field at place q, once the new IDs are numbered.
  static std::int32_t unit_at(const Entered& e, std::size_t q) {
    const std::int32_t u = e.units[q];
    return u < 0 ? e.units[static_cast<std::size_t>(-(u + 1))] : u;
  }

  // A unit's mother link while the input is read, beside a record (as
  // mother_record keeps it), so that one cache line serves both;
  // mother_table gets the links at the end. The sex-role checks want the
  // record that set the link and the unit's last record, which set its
  // father link: mostly one record. `record` is the last record when it
  // set the link or the link is none; else the record that set the link,
  // negated, and the last one is in later_records_.
  struct Link {
    std::int32_t mother;
    std::int32_t record;
    std::int32_t set_by() const { return record < 0 ? -record : record; }
  };

  void room_for_links(std::size_t units) {
    if (units <= links_.size()) return;
    ZeroedArray<Link> bigger(std::max(units, 2 * links_.size()));
    if (links_.size() > 0) std::memcpy(bigger.data(), links_.data(), links_.size() * sizeof(Link));
    // settle() reads a link before it writes it: the pages of a small block
    // are written once first (see PartitionedMap::index_below); a large one
    // is touched on the pool by expect().
    const std::size_t bytes = bigger.size() * sizeof(Link);
    if (bytes < tuning::huge_page_bytes) touch_pages(bigger.data(), bytes);
    links_ = std::move(bigger);
  }

  // A record that replaced a mother its individual had, found by settle().
  struct MotherChange {
    std::size_t record;  // in the chunk
    std::int32_t unit;
    std::int32_t old_mother;
    std::int32_t new_mother;
    std::int32_t set_by;  // the record that set the old mother
  };

  // A haplotype record of a unit that had one, found by settle().
  struct HaplotypeRepeat {
    std::size_t record;  // in the chunk
    std::int32_t unit;
    std::int32_t earlier;  // the record of the unit's haplotype before
    std::int32_t old_code;
    std::int32_t new_code;
  };

  // Says the held warnings of a chunk's records, its replaced mothers and
  // its individuals sampled again, in record order, as registration one by
  // one says them.
  void say_held(const Entered& e) {
    std::vector<MotherChange> changes;
    for (std::vector<MotherChange>& part : changes_) {
      changes.insert(changes.end(), part.begin(), part.end());
      part.clear();
    }
    std::vector<HaplotypeRepeat> repeats;
    for (std::vector<HaplotypeRepeat>& part : repeats_) {
      repeats.insert(repeats.end(), part.begin(), part.end());
      part.clear();
    }
    if (changes.empty() && repeats.empty() && held_.empty()) return;
    std::sort(changes.begin(), changes.end(),
              [](const MotherChange& a, const MotherChange& b) { return a.record < b.record; });
    for (const MotherChange& c : changes) {
      const std::int64_t record = e.first_record + static_cast<std::int64_t>(c.record) + 1;
      warn_mother_replaced(intake_, c.unit, c.old_mother, c.new_mother, record, c.set_by);
    }
    std::sort(
        repeats.begin(), repeats.end(),
        [](const HaplotypeRepeat& a, const HaplotypeRepeat& b) { return a.record < b.record; });
    const Pedigree& p = intake_.pedigree;
    for (const HaplotypeRepeat& r : repeats)
      warn_haplotype_repeated(intake_, r.unit,
                              e.first_record + static_cast<std::int64_t>(r.record) + 1, r.earlier,
                              p.haplotype_strings[static_cast<std::size_t>(r.old_code)],
                              p.haplotype_strings[static_cast<std::size_t>(r.new_code)]);
    std::stable_sort(held_.begin(), held_.end(),
                     [](const Intake::HeldWarning& a, const Intake::HeldWarning& b) {
                       return a.record != b.record ? a.record < b.record : a.stage < b.stage;
                     });
    for (const Intake::HeldWarning& w : held_) intake_.diagnostics.say_record(w.kind, w.text);
    held_.clear();
  }

  // For the fields of one part, in file order: puts the real units of the
  // new IDs into the index, and enters the parents of each record whose
  // individual's ID falls there (only well-formed records have fields). A
  // mother link that changes keeps the record that changed it, and one
  // that replaces a mother is noted for its warning.
  void settle(Entered& e, std::size_t part) {
    Intake& intake = intake_;
    std::vector<MotherChange>& changes = changes_[part];
    for (std::size_t i = 0; i < e.chunk->used; ++i) {
      const Piece& piece = e.chunk->pieces[i];
      const std::size_t base = 3 * piece.first;
      const RoomList<Field>& fields = piece.by_part[part];
      const std::size_t count = fields.size();
      for (std::size_t k = 0; k < count; ++k) {
        // The places of the records further ahead, then the index slots
        // and table entries of those nearer.
        if (k + 2 * prefetch_distance < count) {
          const std::uint32_t far = fields[k + 2 * prefetch_distance].place;
          if (far % 3 == 0) prefetch_address(&e.units[base + far]);
        }
        if (k + prefetch_distance < count) {
          const Field& ahead = fields[k + prefetch_distance];
          if (ahead.unit == stand_in(base + ahead.place))
            intake.pedigree.id_index.prefetch(ahead.id);
          if (ahead.place % 3 == 0) {
            const std::size_t at = static_cast<std::size_t>(unit_of(e, ahead));
            prefetch_address(&intake.pedigree.father_table[at]);
            prefetch_address(&links_[at]);
          }
        }
        const Field& field = fields[k];
        const std::size_t q = base + field.place;
        if (field.unit == stand_in(q)) intake.pedigree.id_index.set_unit(field.id, e.units[q]);
        if (field.place % 3 != 0) continue;
        const std::size_t at = static_cast<std::size_t>(unit_of(e, field));
        if (names_ != nullptr)
          names_->set(part, static_cast<std::int32_t>(at), piece.names[field.place / 3]);
        intake.pedigree.father_table[at] = unit_at(e, q + 1);
        const std::int32_t mother = unit_at(e, q + 2);
        Link& link = links_[at];
        const std::size_t record = piece.first + field.place / 3;
        const std::int32_t kept =
            kept_record(e.first_record + static_cast<std::int64_t>(record) + 1);
        if (link.mother != mother) {
          if (link.mother != 0)
            changes.push_back(
                {record, static_cast<std::int32_t>(at), link.mother, mother, link.set_by()});
          link.record = kept;
          link.mother = mother;
        } else if (mother == 0) {
          link.record = kept;
        } else {
          if (link.record > 0) link.record = -link.record;
          later_records_[part].emplace_back(static_cast<std::int32_t>(at), kept);
        }
      }
    }
    if (haplotypes_) settle_haplotypes(e, part);
  }

  // Enters the haplotype records of one part in file order: each gives its
  // unit its position, and one of a unit that has a haplotype already is
  // noted for the warnings.
  void settle_haplotypes(Entered& e, std::size_t part) {
    Pedigree& p = intake_.pedigree;
    std::vector<HaplotypeRepeat>& repeats = repeats_[part];
    for (std::size_t i = 0; i < e.chunk->used; ++i) {
      const Piece& piece = e.chunk->pieces[i];
      const std::size_t base = 3 * piece.first;
      const RoomList<HaplotypeEntry>& entries = piece.haplotypes_by_part[part];
      const std::size_t count = entries.size();
      for (std::size_t k = 0; k < count; ++k) {
        if (k + prefetch_distance < count)
          prefetch_address(
              &p.haplotype_table[unit_at(e, base + 3 * entries[k + prefetch_distance].record)]);
        const HaplotypeEntry& entry = entries[k];
        const std::int32_t unit = unit_at(e, base + 3 * entry.record);
        const std::size_t position = piece.first_position + entry.index;
        std::int32_t& held = p.haplotype_table[unit];
        if (held < 0) {
          const auto earlier = static_cast<std::size_t>(-(held + 1));
          repeats.push_back({piece.first + entry.record, unit, position_record_[earlier],
                             position_code_[earlier], position_code_[position]});
        }
        held = -static_cast<std::int32_t>(position) - 1;
        p.h_list[position] = unit;
      }
    }
  }

  // Counts the records in file order, skipping those that are malformed.
  // Only the notable records need a look of their own: the count stands at
  // each one's number meanwhile.
  void enter_in_order(Entered& e) {
    Intake& intake = intake_;
    const std::int64_t before = e.first_record;
    // With a haplotype table every well-formed record is visited, for the
    // samples of each ID at its first record; else only the notable ones.
    const bool every = intake.samples != nullptr;
    for (std::size_t p = 0; p < e.chunk->used; ++p) {
      const Piece& piece = e.chunk->pieces[p];
      std::size_t next_notable = 0;
      const std::size_t count = every ? piece.records.size() : piece.notable.size();
      for (std::size_t at = 0; at < count; ++at) {
        const auto k = every ? static_cast<std::uint32_t>(at) : piece.notable[at];
        const bool notable =
            !every || (next_notable < piece.notable.size() && piece.notable[next_notable] == k);
        if (every && notable) ++next_notable;
        const ParsedRecord& r = piece.records[k];
        const std::size_t i = piece.first + k;
        intake.pedigree.record_count = before + static_cast<std::int64_t>(i);
        if (notable) {
          if (!count_record(intake, r,
                            k == piece.first_with_text ? piece.first_text : std::string_view()))
            continue;
          if (own_parent(r))
            own_parent_.emplace_back(kept_record(intake.pedigree.record_count), unit_at(e, 3 * i));
        } else {
          ++intake.pedigree.record_count;
        }
        if (every) place_samples(unit_at(e, 3 * i), r.ids[0]);
      }
    }
    intake.pedigree.record_count = before + static_cast<std::int64_t>(e.chunk->records);
    // The last well-formed record is the current unit, as after entering
    // the records one by one.
    for (std::size_t p = e.chunk->used; p-- > 0;) {
      const Piece& piece = e.chunk->pieces[p];
      const std::size_t k = last_well_formed(piece);
      if (k < piece.records.size()) {
        intake.current_unit = unit_at(e, 3 * (piece.first + k));
        break;
      }
    }
  }

  // The samples of the haplotype table for the unit of an ID's first
  // record.
  void place_samples(std::int32_t unit, std::int32_t id) {
    const auto u = static_cast<std::size_t>(unit);
    if (placed_.size() <= u) placed_.resize(std::bit_ceil(u + 1), false);
    if (placed_[u]) return;
    placed_[u] = true;
    const std::string text = std::to_string(id);
    if (const std::vector<Sample>* samples = intake_.samples->take(text))
      enter_samples(intake_, unit, *samples, text);
  }

  // The index of the piece's last well-formed record, or its size if none.
  static std::size_t last_well_formed(const Piece& piece) {
    for (std::size_t k = piece.records.size(); k-- > 0;)
      if (piece.records[k].kind == ParsedRecord::well_formed) return k;
    return piece.records.size();
  }

  static constexpr std::size_t prefetch_distance = tuning::registration_prefetch;
  static constexpr std::size_t min_sample = tuning::min_id_sample;

  Intake& intake_;
  std::size_t input_size_;
  KeptNames* names_;  // where names are kept, if they are
  bool sized_ = false;
  // Two chunks' states, used in turn: one chunk's parts may wait to be
  // settled while the next one's fields are looked up (see enter()).
  Entered entered_[2];
  std::size_t next_ = 0;          // the state the next chunk takes
  Entered* pending_ = nullptr;    // a chunk numbered and not yet settled
  std::int64_t next_record_ = 0;  // records before the next chunk
  // Whether the records' own haplotypes are entered (not with a haplotype
  // table), their codes, and by h_list position the code and the record
  // (as kept) of each.
  bool haplotypes_ = true;
  HaplotypeCodes codes_;
  bool positions_sized_ = false;
  std::vector<std::int32_t> position_code_;
  std::vector<std::int32_t> position_record_;
  std::vector<HaplotypeRepeat> repeats_[IdIndex::part_count];
  // By part, the units whose last record kept the mother link an earlier
  // one set, with that last record, in file order (see Link).
  std::vector<std::pair<std::int32_t, std::int32_t>> later_records_[IdIndex::part_count];
  std::vector<bool> placed_;  // by unit: its samples placed, with a haplotype table
  std::vector<Intake::HeldWarning> held_;
  std::vector<MotherChange> changes_[IdIndex::part_count];
  // Records that name their individual as its own parent, with its unit.
  std::vector<std::pair<std::int32_t, std::int32_t>> own_parent_;
  ZeroedArray<Link> links_;
  WorkerPool& pool_;
};

constexpr std::size_t chunk_size = tuning::chunk_bytes;
constexpr std::size_t first_chunk_size = tuning::first_chunk_bytes;

std::size_t size_of_chunk(std::size_t index) {
  return index == 0 ? first_chunk_size : chunk_size;
}

// One chunk of the input file and its parsed records.
struct FileChunk {
  // Mapped pages, on huge pages for the large chunks: fewer first touches.
  ZeroedArray<char> bytes;
  std::size_t filled = 0;
  off_t start = 0;                          // the input's offset of the first byte
  std::size_t crs = RecordParser::unknown;  // record ends in the bytes, when counted as they came
  bool ended = false;                       // the input ends after these bytes
  int error = 0;                            // errno of a read that failed; the bytes are not used
  ParsedChunk parsed;
};

// Where the input's bytes come from. A regular file is read at explicit
// offsets, so that several threads can read parts of one chunk at once.
struct Source {
  int fd = -1;
  bool positioned = false;  // read with pread() from `offset`
  off_t offset = 0;
  std::size_t known_size = 0;  // the size of a regular file, else 0

  Source(int file, std::size_t size) : fd(file), known_size(size) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    positioned = at >= 0;
    if (positioned) offset = at;
  }

  // Reads into [p, p + n) until it is full or the input ends; returns the
  // bytes read, or -1 with `error` set.
  std::ptrdiff_t fill(char* p, std::size_t n, off_t at, int& error) const {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = positioned ? ::pread(fd, p + got, n - got, at + static_cast<off_t>(got))
                                   : ::read(fd, p + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return -1;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<std::ptrdiff_t>(got);
  }
};

// Chunks at least this large are read in parts on the pool.
constexpr std::size_t parallel_read_bytes = tuning::parallel_read_bytes;

// Fills the chunk as far as the input allows, so that records are cut only
// at chunk ends.
void fill_chunk(Source& in, RecordParser& parser, FileChunk& c, std::size_t size) {
  // Near the end of a file of known size, only what is left (and a byte
  // more, which tells that it has ended) is asked for: a small file takes
  // no large buffer and no reading threads.
  if (in.positioned && in.known_size != 0) {
    const auto at = static_cast<std::size_t>(in.offset);
    const std::size_t left = in.known_size > at ? in.known_size - at : 0;
    size = std::min(size, left + 1);
  }
  if (c.bytes.size() < size) c.bytes = ZeroedArray<char>(size);
  c.filled = 0;
  c.start = in.offset;
  c.crs = RecordParser::unknown;
  c.ended = false;
  c.error = 0;
  if (!in.positioned || size < parallel_read_bytes) {
    const std::ptrdiff_t got = in.fill(&c.bytes[0], size, in.offset, c.error);
    if (got < 0) return;
    c.filled = static_cast<std::size_t>(got);
  } else {
    // Equal parts, one per thread; the chunk holds the parts up to the first
    // one that the file's end cut short.
    struct Part {
      std::ptrdiff_t got = 0;
      int error = 0;
      std::size_t crs = 0;  // counted while the part is in this thread's cache
    };
    const std::size_t count = WorkerPool::usual_shares();
    std::vector<Part> parts(count);
    parser.pool().run_range(size, count, [&](std::size_t from, std::size_t to, std::size_t t) {
      char* at = &c.bytes[0] + from;
      parts[t].got = in.fill(at, to - from, in.offset + static_cast<off_t>(from), parts[t].error);
      if (parts[t].got > 0)
        parts[t].crs =
            count_record_ends(at, static_cast<std::size_t>(parts[t].got), parser.end_byte());
    });
    std::size_t crs = 0;
    for (std::size_t t = 0; t < count; ++t) {
      if (parts[t].got < 0) {
        c.error = parts[t].error;
        return;
      }
      c.filled += static_cast<std::size_t>(parts[t].got);
      crs += parts[t].crs;
      if (c.filled < WorkerPool::share_range(size, count, t).end) break;
    }
    c.crs = crs;
  }
  in.offset += static_cast<off_t>(c.filled);
  c.ended = c.filled < size;
}

// Registers one chunk that was read and parsed; false when the input is done
// with, at its end. A read that failed ends the run. With `defer`, the
// chunk must stay until the next one is taken (see Registrar::enter).
bool take_chunk(Registrar& registrar, FileChunk& c, const std::string& name, bool defer) {
  if (c.error != 0)
    throw RunError(FailureKind::input,
                   "cannot read " + quoted(name) + ": " + std::strerror(c.error));
  registrar.enter(c.parsed, defer);
  return !c.ended;
}

// Makes sure that entry 0, nobody, exists in all four unit tables.
Pedigree start_tables(Pedigree start) {
  make_room_for_units(start, 1);
  return start;
}

// What is said when a file is read with LF line ends.
std::string unix_text_note(const std::string& name) {
  return quoted(name) +
         ": holds no CR byte, so it is read with LF line ends: each LF ends a record";
}

// Says again, through `to`, the lines that a capturing Diagnostics took.
void say_again(const std::string& lines, Diagnostics& to) {
  constexpr std::string_view lead = "matriline: ";
  std::size_t from = 0;
  while (from < lines.size()) {
    const std::size_t end = lines.find('\n', from);
    std::string_view line(lines.data() + from, end - from);
    if (line.substr(0, lead.size()) == lead) line.remove_prefix(lead.size());
    to.repeat(line);
    from = end + 1;
  }
}

// One reading of the input, from where `in` stands, into `start`.
struct Pass {
  Pedigree pedigree;
  // With LF ends, a CR turned up in a seekable input: it must be read again
  // from its start with CR ends.
  bool again = false;
};

Pass read_pass(Source& in, std::size_t size, Pedigree start, std::optional<LineEnds> ends,
               const ReadOptions& options, Diagnostics& diagnostics, WorkerPool& pool) {
  Pass pass{start_tables(std::move(start))};
  // Warnings of a reading with LF ends that may have to start again wait
  // until it is known that it does not.
  std::string waiting;
  Diagnostics says = diagnostics;
  Intake intake(pass.pedigree, says, options.separator);
  intake.samples = options.samples;
  intake.line = options.line;
  // A second reading of the names would start at the input's first byte,
  // and could not read an input that cannot be rewound: the names are kept
  // only where they would be the same.
  KeptNames* names =
      options.names != nullptr && in.positioned && in.offset == 0 ? options.names : nullptr;
  if (options.names != nullptr) options.names->clear();
  RecordParser parser(options.separator, pool, ends.value_or(LineEnds::cr), options.missing_parents,
                      options.line, names != nullptr);
  Registrar registrar(intake, size, pool, names);
  const off_t origin = in.offset;
  bool cr_told = false;
  // Chunks are read and parsed on a thread of the pool, a few ahead, while
  // this thread registers them in order. Item 0 is the first chunk's bytes,
  // whose records size the tables while the chunk is parsed, and which tell
  // its line ends; item k > 0 is chunk k - 1 parsed, in slot
  // (k - 1) % slots. A file of one chunk gains nothing from a second
  // thread; other inputs, whose size is not known, may be long.
  constexpr std::size_t ahead_count = tuning::chunks_ahead;
  std::array<FileChunk, ahead_count + 1> chunks;
  const bool ahead = size == 0 || size > chunk_size;
  // In a large input the parts of the chunk taken last are settled while
  // the next one is taken (see Registrar::enter), which takes one slot more
  // than the chunks under way.
  const bool defer = size == 0 || size >= tuning::deferred_entry_bytes;
  const std::size_t slots = defer ? ahead_count + 1 : ahead_count;
  std::size_t first_records = 0;  // record ends in the first chunk's bytes
  std::vector<std::int32_t> first_ids;
  PipelineShape shape;
  shape.window = ahead_count;
  shape.producers = ahead ? 1 : 0;
  shape.wake_producers = true;  // reading, not registering, is what may hold the run back
  auto chunk_of = [&](std::size_t item) -> FileChunk& {
    return chunks[item == 0 ? 0 : (item - 1) % slots];
  };
  auto produce = [&](std::size_t item) {
    FileChunk& c = chunk_of(item);
    if (item == 0) {
      // A file of one chunk is read whole: one buffer and one room for its
      // records, fresh pages being what a small run pays for most.
      fill_chunk(in, parser, c, ahead ? size_of_chunk(0) : chunk_size);
      if (c.error != 0) return true;
      const char* p = &c.bytes[0];
      first_records = c.crs != RecordParser::unknown ? c.crs : count_record_ends(p, c.filled);
      // No CR and some LF: Unix text, unless a CR turns up later.
      if (!ends && first_records == 0 && std::memchr(p, '\n', c.filled) != nullptr) {
        parser.set_line_ends(LineEnds::lf);
        first_records = count_record_ends(p, c.filled, '\n');
        c.crs = first_records;
      }
      // Without a record end the first chunk tells nothing: the first chunk
      // that holds records sizes the tables instead.
      if (first_records > 0)
        first_ids = sample_ids(p, c.filled, options.separator, parser.line_ends());
      return true;
    }
    if (item > 1) fill_chunk(in, parser, c, size_of_chunk(item - 1));
    if (c.error == 0) parser.parse(&c.bytes[0], c.filled, c.parsed, c.crs);
    return !c.ended && c.error == 0;
  };
  auto consume = [&](std::size_t item) {
    FileChunk& c = chunk_of(item);
    if (item == 0) {
      if (parser.line_ends() == LineEnds::lf) {
        if (in.positioned) {
          says.stream = nullptr;
          says.capture = &waiting;
        }
        says.say("unix_text", unix_text_note(options.name));
      }
      if (c.error == 0 && first_records > 0) registrar.expect(first_records, c.filled, first_ids);
      return true;
    }
    if (c.error == 0 && c.parsed.first_cr != ParsedChunk::no_cr && !cr_told) {
      if (in.positioned) {
        pass.again = true;
        return false;
      }
      registrar.say_entered();
      says.say(
          "late_cr",
          quoted(options.name) + ": byte " +
              std::to_string(c.start - origin + static_cast<off_t>(c.parsed.first_cr) + 1) +
              " is a CR, but the bytes before it held LF line ends only and the input cannot "
              "be read again from its start; it is read on with LF line ends, and its CR bytes "
              "are dropped");
      cr_told = true;
    }
    return take_chunk(registrar, c, options.name, defer);
  };
  try {
    run_ordered(pool, shape, produce, consume);
    if (!pass.again) {
      // An input without CR whose first chunk held no LF either: all of it
      // was carried, and is Unix text after all.
      if (parser.unix_text()) {
        registrar.say_entered();
        says.say("unix_text", unix_text_note(options.name));
        const std::string all = parser.take_carry();
        parser.set_line_ends(LineEnds::lf);
        ParsedChunk parsed;
        parser.parse(all.data(), all.size(), parsed);
        registrar.enter(parsed);
      }
      registrar.finish();
      finish_intake(intake, parser.finish(options.name), options.name, in.offset != origin);
      warn_crowded_mothers(pass.pedigree, says, &pool);
      if (names != nullptr) names->kept = true;
    }
  } catch (...) {
    if (!waiting.empty()) say_again(waiting, diagnostics);
    throw;
  }
  if (!pass.again) {
    // The warnings of the pass, said or waiting, are counted in its copy.
    diagnostics.keep_counts_of(says);
    if (!waiting.empty()) say_again(waiting, diagnostics);
  }
  return pass;
}

}  // namespace

std::vector<std::int32_t> native_parent_ids(const std::vector<std::string>& values) {
  std::vector<std::int32_t> ids;
  for (const std::string& value : values) {
    std::int32_t id = 0;
    std::size_t stop = 0;
    const bool whole = !value.empty() && !is_space(static_cast<unsigned char>(value[0])) &&
                       read_int_field(value, 0, id, &stop) == IntField::ok && stop == value.size();
    if (!whole)
      throw RunError(FailureKind::usage, "--missing-parents: " + quoted(value) +
                                             " is no ID of the native form, whose IDs are "
                                             "integers in the signed 32-bit range");
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Pedigree read_pedigree(int fd, Pedigree start, const ReadOptions& options, Diagnostics& diagnostics,
                       WorkerPool& pool) {
  struct stat info {};
  const std::size_t size =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  Source in(fd, size);
  const off_t origin = in.offset;
  Pass pass = read_pass(in, size, std::move(start), std::nullopt, options, diagnostics, pool);
  if (!pass.again) return std::move(pass.pedigree);
  // The file holds a CR after all: it is read again, natively, into fresh
  // tables (the start tables go with the first reading).
  pass.pedigree = Pedigree{};
  in.offset = origin;
  if (options.samples != nullptr) options.samples->give_back();
  return std::move(
      read_pass(in, size, Pedigree{}, LineEnds::cr, options, diagnostics, pool).pedigree);
}

Pedigree read_pedigree_bytes(std::string_view bytes, Pedigree start, const ReadOptions& options,
                             Diagnostics& diagnostics, WorkerPool& pool) {
  Pedigree pedigree = start_tables(std::move(start));
  Intake intake(pedigree, diagnostics, options.separator);
  intake.samples = options.samples;
  intake.line = options.line;
  // Bytes in memory are looked through at once for their line ends.
  const bool unix_text =
      bytes.find('\r') == std::string_view::npos && bytes.find('\n') != std::string_view::npos;
  if (unix_text) diagnostics.say("unix_text", unix_text_note(options.name));
  if (options.names != nullptr) options.names->clear();
  RecordParser parser(options.separator, pool, unix_text ? LineEnds::lf : LineEnds::cr,
                      options.missing_parents, options.line, options.names != nullptr);
  Registrar registrar(intake, bytes.size(), pool, options.names);
  ParsedChunk parsed;
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
    parser.parse(bytes.data() + at, std::min(chunk_size, bytes.size() - at), parsed);
    registrar.enter(parsed);
  }
  registrar.finish();
  finish_intake(intake, parser.finish(options.name), options.name, !bytes.empty());
  warn_crowded_mothers(pedigree, diagnostics, &pool);
  if (options.names != nullptr) options.names->kept = true;
  return pedigree;
}

}  // namespace matriline
