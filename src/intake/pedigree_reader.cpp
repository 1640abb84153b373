// Record splitting, field parsing and the reader's diagnostics.
#include "intake/pedigree_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "intake/crew.hpp"

namespace matriline {

namespace {

inline bool is_space(unsigned char c) {
  return c == 32 || (c >= 9 && c <= 13);
}

void skip_record(RunState& s, std::string_view what) {
  std::string msg = "record " + std::to_string(s.record_count) + ": ";
  msg.append(what).append("; record skipped");
  s.diagnostics.say(msg);
}

// Names an integer field in diagnostics.
const char* field_name(int field) {
  switch (field) {
    case 2:
      return "the ID field";
    case 3:
      return "the father ID field";
    default:
      return "the mother ID field";
  }
}

// Warns about a second haplotype record of one individual before its string
// is registered, while the earlier string is still in the tables.
void note_repeated_haplotype(RunState& s, std::string_view token) {
  auto [it, fresh] = s.haplotype_origin.try_emplace(s.current_unit);
  if (!fresh) {
    const std::int32_t id = s.ID_table[static_cast<std::size_t>(s.current_unit)];
    const std::string record =
        "record " + std::to_string(s.record_count) + ": individual " + std::to_string(id);
    const std::string earlier = std::to_string(it->second.record);
    if (!it->second.warned) {
      s.diagnostics.say(record + " already has a haplotype from record " + earlier +
                        "; its pairs are counted once per record");
      it->second.warned = true;
    }
    const std::string& old = haplotype_of(s, s.current_unit);
    if (old != token)
      s.diagnostics.say(record + ": haplotype " + quoted(token) + " replaces " + quoted(old) +
                        " from record " + earlier);
  }
  it->second.record = s.record_count;
}

}  // namespace

IntField read_int_field(std::string_view text, std::size_t pos, std::int32_t& value,
                        std::size_t* stop) {
  const std::size_t n = text.size();
  while (pos < n && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= n || text[pos] < '0' || text[pos] > '9') {
    if (stop != nullptr) *stop = pos;
    return IntField::no_integer;
  }
  std::int64_t magnitude = 0;
  bool too_large = false;
  for (; pos < n && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    if (!too_large) {
      magnitude = magnitude * 10 + (text[pos] - '0');
      if (magnitude > std::int64_t{2147483648}) too_large = true;
    }
  }
  if (stop != nullptr) *stop = pos;
  if (too_large || (!negative && magnitude > std::int64_t{2147483647}))
    return IntField::out_of_range;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return IntField::ok;
}

namespace {

// One record text split into its fields, before registration.
struct ParsedRecord {
  enum Kind : std::uint8_t {
    empty,
    well_formed,
    few_separators,
    empty_field,
    bad_integer,
    out_of_range
  };
  Kind kind = empty;
  std::uint8_t bad_field = 0;  // 2, 3 or 4 for the two integer faults
  bool has_haplotype = false;
  std::int32_t ids[3] = {0, 0, 0};
  std::string_view token;
};

// The common form of a record in one pass: a first field, then three
// integers of at most nine digits, each right after its separator and ending
// at the next one (the last at the end of the text or at a fourth
// separator), then a haplotype that begins right after that separator.
// False for anything else, which parse_record then reads the long way with
// the same result.
bool parse_plain_record(std::string_view text, char sep, ParsedRecord& r) {
  if (sep >= '0' && sep <= '9') return false;
  const char* p = text.data();
  const std::size_t n = text.size();
  const void* first = std::memchr(p, sep, n);
  if (first == nullptr) return false;
  std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(first) - p) + 1;
  for (int f = 0; f < 3; ++f) {
    const std::size_t start = pos;
    std::uint32_t value = 0;
    while (pos < n && pos - start < 9) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(p[pos]) - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
      ++pos;
    }
    if (pos == start) return false;
    if (pos == n) {
      if (f < 2) return false;
    } else if (p[pos] != sep) {
      return false;  // a tenth digit, or other bytes before the separator
    }
    r.ids[f] = static_cast<std::int32_t>(value);
    ++pos;
  }
  r.kind = ParsedRecord::well_formed;
  if (pos >= n) return true;  // no haplotype field, or an empty one
  if (is_space(static_cast<unsigned char>(p[pos]))) return false;
  std::size_t end = pos + 1;
  while (end < n && !is_space(static_cast<unsigned char>(p[end]))) ++end;
  r.token = text.substr(pos, end - pos);
  r.has_haplotype = true;
  return true;
}

ParsedRecord parse_record(std::string_view text, char sep) {
  ParsedRecord r;
  if (text.empty()) return r;
  if (parse_plain_record(text, sep, r)) return r;
  r = ParsedRecord{};
  const char* base = text.data();
  const std::size_t n = text.size();
  auto next_separator = [&](std::size_t from) -> std::size_t {
    if (from >= n) return std::string_view::npos;
    const void* at = std::memchr(base + from, sep, n - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base)
              : std::string_view::npos;
  };
  // Each integer stops at its first non-digit, which is where the search for
  // the next separator resumes.
  std::size_t cut[4];
  IntField status[3] = {IntField::ok, IntField::ok, IntField::ok};
  cut[0] = next_separator(0);
  if (cut[0] == std::string_view::npos) {
    r.kind = ParsedRecord::few_separators;
    return r;
  }
  for (int f = 0; f < 3; ++f) {
    std::size_t stop = cut[f] + 1;
    status[f] = read_int_field(text, stop, r.ids[f], &stop);
    cut[f + 1] = next_separator(stop);
    if (cut[f + 1] == std::string_view::npos && f < 2) {
      r.kind = ParsedRecord::few_separators;
      return r;
    }
  }
  for (int f = 0; f < 3; ++f) {
    if (status[f] == IntField::ok) continue;
    r.bad_field = static_cast<std::uint8_t>(f + 2);
    if (status[f] == IntField::out_of_range) {
      r.kind = ParsedRecord::out_of_range;
      return r;
    }
    // A field of nothing but blanks says more as "empty".
    std::size_t at = cut[f] + 1;
    const std::size_t end = cut[f + 1] == std::string_view::npos ? n : cut[f + 1];
    while (at < end && is_space(static_cast<unsigned char>(text[at]))) ++at;
    r.kind = at == end ? ParsedRecord::empty_field : ParsedRecord::bad_integer;
    return r;
  }
  const int found = cut[3] == std::string_view::npos ? 3 : 4;
  r.kind = ParsedRecord::well_formed;
  if (found == 4 && cut[3] + 1 < n) {
    std::size_t begin = cut[3] + 1;
    while (begin < n && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    std::size_t end = begin;
    while (end < n && !is_space(static_cast<unsigned char>(text[end]))) ++end;
    r.token = text.substr(begin, end - begin);
    r.has_haplotype = true;
  }
  return r;
}

// Counts the record and says why it is skipped, if it is; true when it is
// well-formed and to be registered.
bool count_record(RunState& s, const ParsedRecord& r) {
  ++s.record_count;
  switch (r.kind) {
    case ParsedRecord::empty:
      return false;
    case ParsedRecord::few_separators:
      skip_record(s, "fewer than three separators (',')");
      return false;
    case ParsedRecord::empty_field:
      skip_record(s, std::string(field_name(r.bad_field)) + " is empty");
      return false;
    case ParsedRecord::bad_integer:
      skip_record(s, std::string(field_name(r.bad_field)) + " does not begin with an integer");
      return false;
    case ParsedRecord::out_of_range:
      skip_record(s, std::string(field_name(r.bad_field)) + " is outside the signed 32-bit range");
      return false;
    case ParsedRecord::well_formed:
      break;
  }
  return true;
}

// Counts the record and, when it is well-formed, registers it.
void enter_parsed(RunState& s, const ParsedRecord& r) {
  if (!count_record(s, r)) return;
  s.has_haplotype = r.has_haplotype;
  register_unit(s, r.ids[0]);
  register_father(s, r.ids[1]);
  register_mother(s, r.ids[2]);
  if (s.has_haplotype) {
    note_repeated_haplotype(s, r.token);
    register_haplotype(s, r.token);
  }
  s.has_haplotype = false;
  s.existing_unit = 0;
}

}  // namespace

void enter_record(RunState& s, std::string_view text) {
  enter_parsed(s, parse_record(text, s.settings.separator));
}

namespace {

// Chunks of this many records and more are registered on several threads.
constexpr std::size_t parallel_records = 4096;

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
  // What a chunk of `records` records in `pieces` pieces takes at most.
  static std::size_t bytes_for(std::size_t records, std::size_t pieces);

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
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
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

// Parsed records of one stretch of complete records, and what registration
// needs of them, gathered as they are parsed: the fields that name a unit
// (the individual's ID always, a parent's unless it is 0, nobody) by the
// part of the ID index that their ID falls in, in place order, and the
// records that enter_in_order has more to do with than count (those that are
// skipped and those with a haplotype). Records that hold LF bytes are copied
// without them into `copies`, whose strings do not move. On cache lines of
// its own, as each piece is filled by one thread.
struct alignas(64) Piece {
  RoomList<ParsedRecord> records;
  std::deque<std::string> copies;
  RoomList<Field> by_part[IdIndex::part_count];
  RoomList<std::uint32_t> notable;  // indices into `records`
  std::size_t first = 0;            // the chunk's index of the first record
  std::size_t first_unit = 0;       // the unit of the first new ID first seen in the piece
  std::size_t fresh_in_part[IdIndex::part_count] = {};  // new IDs first seen here, by part

  // Takes room in the chunk's room for `count` records at most.
  void start(ChunkRoom& room, std::size_t count) {
    records.assign(room.take<ParsedRecord>(count));
    notable.assign(room.take<std::uint32_t>(count));
    sorted_ = room.take<Field>(3 * count);
    for (std::size_t& n : in_part_) n = 0;
    copies.clear();
  }

  void add(const ParsedRecord& r) {
    const auto i = static_cast<std::uint32_t>(records.size());
    records.push_back(r);
    if (r.kind != ParsedRecord::well_formed || r.has_haplotype) notable.push_back(i);
    if (r.kind != ParsedRecord::well_formed) return;
    for (std::uint32_t f = 0; f < 3; ++f) {
      const std::int32_t id = r.ids[f];
      if (f > 0 && id == 0) continue;
      ++in_part_[IdIndex::part_of(id)];
    }
  }

  // Lays out the fields by part, in place order within each: the lists
  // by_part view them. They are made from the records again rather than
  // kept in place order as well, which would take more fresh memory than
  // the records themselves.
  void sort_by_part() {
    Field* at = sorted_;
    Field* next[IdIndex::part_count];
    for (std::size_t part = 0; part < IdIndex::part_count; ++part) {
      by_part[part].view(at, in_part_[part]);
      next[part] = at;
      at += in_part_[part];
    }
    const std::size_t count = records.size();
    for (std::size_t i = 0; i < count; ++i) {
      const ParsedRecord& r = records[i];
      if (r.kind != ParsedRecord::well_formed) continue;
      for (std::uint32_t f = 0; f < 3; ++f) {
        const std::int32_t id = r.ids[f];
        if (f > 0 && id == 0) continue;
        *next[IdIndex::part_of(id)]++ = {static_cast<std::uint32_t>(3 * i) + f, id, 0};
      }
    }
  }

 private:
  Field* sorted_ = nullptr;
  std::size_t in_part_[IdIndex::part_count] = {};
};

std::size_t ChunkRoom::bytes_for(std::size_t records, std::size_t pieces) {
  // Each piece rounds its three lists up to whole cache lines.
  return records * (sizeof(ParsedRecord) + sizeof(std::uint32_t) + 3 * sizeof(Field)) +
         pieces * 3 * 64;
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
// once its CR arrives. Registration is left to the caller, which may run on
// another thread while the next chunk is parsed: the parsed tokens point into
// the chunk or into the pieces' copies, which must stay until then.
class RecordParser {
 public:
  RecordParser(char separator, std::string& carry) : separator_(separator), carry_(carry) {
    carry_.clear();
  }

  // Parses the chunk's records and sorts their fields for registration;
  // `crs`, when known, is the number of CRs in the chunk's bytes.
  void parse(const char* p, std::size_t n, ParsedChunk& out, std::size_t crs = unknown) {
    if (crs == unknown) crs = static_cast<std::size_t>(std::count(p, p + n, '\r'));
    // A record per CR, and the one carried over.
    out.room.reserve(ChunkRoom::bytes_for(crs + 1, Crew::usual_size() + 1));
    parse_records(p, n, out);
    out.count();
  }
  static constexpr std::size_t unknown = std::size_t(-1);

  // The parsing threads, started when first needed; reading uses them too.
  Crew& crew() {
    if (!crew_) crew_ = std::make_unique<Crew>(Crew::usual_size());
    return *crew_;
  }

  // The warnings about bytes that no record took, once the input has ended.
  void finish(Diagnostics& diagnostics, const std::string& name) {
    const std::size_t left = carry_.size();
    if (!saw_cr_ && saw_lf_) {
      diagnostics.say(quoted(name) +
                      ": no record ends with CR; the file seems to use LF line ends, which "
                      "yield no record (" +
                      std::to_string(left) + " bytes dropped); records must end with CR or CR LF");
    } else if (left > 0 && !saw_cr_) {
      diagnostics.say(quoted(name) + ": no record ends with CR, so the file yields no record (" +
                      std::to_string(left) + " bytes dropped); records must end with CR or CR LF");
    } else if (left > 0) {
      diagnostics.say(quoted(name) + ": " + std::to_string(left) +
                      " bytes after the last CR dropped: the last record does not end with CR");
    }
    carry_.clear();
    carry_.shrink_to_fit();
  }

 private:
  void parse_records(const char* p, std::size_t n, ParsedChunk& out) {
    out.used = 0;
    out.complete = 0;
    const char* end = p + n;
    if (!saw_lf_ && std::memchr(p, '\n', n) != nullptr) saw_lf_ = true;
    // Finish the record carried over from the previous chunk.
    if (!carry_.empty() || carrying_) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
      const char* stop = cr ? cr : end;
      for (const char* q = p; q < stop; ++q)
        if (*q != '\n') carry_.push_back(*q);
      carrying_ = cr == nullptr;
      if (cr == nullptr) return;
      saw_cr_ = true;
      Piece& piece = out.next_piece();
      piece.start(out.room, 1);
      piece.copies.push_back(carry_);
      piece.add(parse_record(piece.copies.back(), separator_));
      piece.sort_by_part();
      carry_.clear();
      p = cr + 1;
    }
    // Complete records end at the chunk's last CR; the rest is carried.
    const char* last_cr =
        p < end ? static_cast<const char*>(memrchr(p, '\r', static_cast<std::size_t>(end - p)))
                : nullptr;
    if (last_cr != nullptr) {
      saw_cr_ = true;
      parse_complete(p, last_cr + 1, out);
      p = last_cr + 1;
    }
    for (const char* q = p; q < end; ++q)
      if (*q != '\n') carry_.push_back(*q);
    carrying_ = p < end;
  }

  static void parse_stretch(const char* p, const char* end, char sep, ChunkRoom& room, Piece& out) {
    out.start(room, static_cast<std::size_t>(std::count(p, end, '\r')));
    while (p < end) {
      const char* cr =
          static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
      while (p < cr && *p == '\n') ++p;
      std::string_view text(p, static_cast<std::size_t>(cr - p));
      if (std::memchr(text.data(), '\n', text.size()) != nullptr) {
        std::string& copy = out.copies.emplace_back();
        for (char c : text)
          if (c != '\n') copy.push_back(c);
        text = copy;
      }
      out.add(parse_record(text, sep));
      p = cr + 1;
    }
    out.sort_by_part();
  }

  // Parses the records of [p, end), which ends with a CR.
  void parse_complete(const char* p, const char* end, ParsedChunk& out) {
    const std::size_t bytes = static_cast<std::size_t>(end - p);
    out.complete = bytes;
    const unsigned threads = bytes < parallel_bytes ? 1u : crew().size();
    const std::size_t first = out.used;
    for (unsigned t = 0; t < threads; ++t) out.next_piece();
    if (threads == 1) {
      parse_stretch(p, end, separator_, out.room, out.pieces[first]);
      return;
    }
    // Cut at CRs near equal shares, so that every piece holds whole records.
    std::vector<const char*> cuts{p};
    for (unsigned t = 1; t < threads; ++t) {
      const char* guess = std::max(p + bytes * t / threads, cuts.back());
      // A record longer than a share leaves later pieces empty.
      const char* cr = guess < end ? static_cast<const char*>(std::memchr(
                                         guess, '\r', static_cast<std::size_t>(end - guess)))
                                   : nullptr;
      cuts.push_back(cr != nullptr ? cr + 1 : end);
    }
    cuts.push_back(end);
    crew_->run([&](unsigned t) {
      parse_stretch(cuts[t], cuts[t + 1], separator_, out.room, out.pieces[first + t]);
    });
  }

  static constexpr std::size_t parallel_bytes = std::size_t{1} << 18;

  char separator_;
  std::string& carry_;
  std::unique_ptr<Crew> crew_;  // the parsing threads, once a chunk is large
  bool carrying_ = false;
  bool saw_cr_ = false;
  bool saw_lf_ = false;
};

// Records whose IDs are sampled to judge how the input numbers them.
constexpr std::size_t sampled_records = 1024;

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
std::vector<std::int32_t> sample_ids(const char* p, std::size_t n, char sep) {
  std::vector<std::int32_t> ids;
  const char* end = p + n;
  for (std::size_t seen = 0; seen < sampled_records && p < end; ++seen) {
    const char* cr =
        static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    if (cr == nullptr) break;
    while (p < cr && *p == '\n') ++p;
    add_ids(parse_record(std::string_view(p, static_cast<std::size_t>(cr - p)), sep), ids);
    p = cr + 1;
  }
  return ids;
}

// Enters the records of each chunk in file order, with the effect that
// enter_parsed has on each in turn. On several threads for a large chunk:
// 1. the fields of each share of the records come sorted by the part of the
//    ID index that their ID falls in (the parser's threads sort them);
// 2. the threads take the parts one at a time and look up each part's
//    fields in file order; a new ID goes in with a stand-in unit, which its
//    later fields then find;
// 3. the new IDs are numbered in order of first appearance (the individual,
//    then the father, then the mother of each record), as registration one
//    by one numbers them;
// 4. the threads take the parts again, put each part's new IDs into the
//    index and enter the parents of the records whose IDs fall there, in
//    file order, so that of two records of one individual the later one has
//    the last word, as one by one;
// 5. meanwhile, on this thread, the records are counted and their
//    haplotypes entered one by one.
class Registrar {
 public:
  // `input_size` is the length of the whole input when it is known, else 0.
  Registrar(RunState& s, std::size_t input_size) : s_(s), input_size_(input_size) {}

  // Sizes the tables for the whole input, once, from the records in its
  // first `bytes` bytes: the first large chunk tells how many it holds, and
  // the IDs of its first records how they are numbered.
  void expect(std::size_t records, std::size_t bytes, const std::vector<std::int32_t>& sample) {
    if (sized_ || bytes == 0) return;
    sized_ = true;
    if (input_size_ <= bytes * 2) return;
    const double per_byte = static_cast<double>(records) / static_cast<double>(bytes);
    const std::size_t units =
        static_cast<std::size_t>(per_byte * static_cast<double>(input_size_) * 1.25) + 1024;
    // IDs numbered from 1 up without large gaps, as most are, are indexed by
    // ID up to four per unit expected; the parts keep those beyond.
    const std::size_t bound = std::min(4 * units, std::size_t{1} << 28);
    const auto below = static_cast<std::size_t>(std::count_if(
        sample.begin(), sample.end(),
        [bound](std::int32_t id) { return id >= 0 && static_cast<std::size_t>(id) < bound; }));
    std::size_t index_ids = units;
    if (sample.size() >= min_sample && below * 8 >= sample.size() * 7 &&
        s_.id_index.index_below(static_cast<std::uint32_t>(bound)))
      index_ids = units / sample.size() * (sample.size() - below) + 1024;
    // The pages of large tables are first touched on the crew, not one by
    // one in the lookups of the first chunks.
    OnThreads on_crew;
    if (units >= parallel_units) {
      if (!crew_) crew_ = std::make_unique<Crew>(Crew::usual_size());
      on_crew = [this](const ThreadShare& share) {
        const unsigned threads = crew_->size();
        crew_->run([&](unsigned t) { share(t, threads); });
      };
    }
    expect_units(s_, units, index_ids, on_crew);
  }

  void enter(ParsedChunk& chunk) {
    if (!sized_) expect(chunk.records, chunk.complete, sample_ids(chunk));
    chunk_ = &chunk;
    const std::size_t n = chunk.records;
    if (n == 0) return;
    units_.resize(3 * n);
    if (n >= parallel_records && !crew_) crew_ = std::make_unique<Crew>(Crew::usual_size());
    // Jobs by part of the index go to the crew's threads as each is free,
    // jobs by piece (as the parser cut them) to the threads in turn.
    const unsigned threads = n >= parallel_records ? crew_->size() : 1;
    // `first`, if given, runs on this thread before it takes parts too.
    auto by_part = [&](void (Registrar::*job)(std::size_t), void (Registrar::*first)()) {
      if (threads == 1) {
        if (first != nullptr) (this->*first)();
        for (std::size_t part = 0; part < IdIndex::part_count; ++part) (this->*job)(part);
        return;
      }
      std::atomic<std::size_t> next{0};
      crew_->run([&](unsigned t) {
        if (t == 0 && first != nullptr) (this->*first)();
        for (std::size_t part = next++; part < IdIndex::part_count; part = next++)
          (this->*job)(part);
      });
    };
    const std::size_t pieces = chunk.used;
    auto by_piece = [&](void (Registrar::*job)(Piece&)) {
      if (threads == 1) {
        for (std::size_t i = 0; i < pieces; ++i) (this->*job)(chunk.pieces[i]);
      } else {
        crew_->run([&](unsigned t) {
          for (std::size_t i = t; i < pieces; i += threads) (this->*job)(chunk.pieces[i]);
        });
      }
    };
    by_part(&Registrar::look_up, nullptr);
    // Units for the new IDs, piece by piece in place order.
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
      Piece& piece = chunk.pieces[i];
      std::size_t count = 0;
      for (const std::size_t n : piece.fresh_in_part) count += n;
      piece.first_unit = static_cast<std::size_t>(s_.unit_count) + fresh;
      fresh += count;
    }
    make_room_for_units(s_, static_cast<std::size_t>(s_.unit_count) + fresh);
    s_.unit_count += static_cast<std::int32_t>(fresh);
    by_piece(&Registrar::gather_and_number);
    // Counting the records and entering the haplotypes touch nothing that
    // settling the parts does: they go on meanwhile.
    by_part(&Registrar::settle, &Registrar::enter_in_order);
  }

 private:
  static std::int32_t stand_in(std::size_t q) { return -static_cast<std::int32_t>(q) - 1; }

  // Looks up the fields of one part, piece after piece: that is place order.
  // Counts the new IDs of the part first seen in each piece.
  void look_up(std::size_t part) {
    for (std::size_t i = 0; i < chunk_->used; ++i) {
      Piece& piece = chunk_->pieces[i];
      const std::size_t base = 3 * piece.first;
      RoomList<Field>& fields = piece.by_part[part];
      const std::size_t count = fields.size();
      std::size_t fresh = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (k + prefetch_distance < count) s_.id_index.prefetch(fields[k + prefetch_distance].id);
        Field& field = fields[k];
        bool inserted = false;
        field.unit = s_.id_index.find_or_insert(field.id, stand_in(base + field.place), inserted);
        fresh += inserted;
      }
      piece.fresh_in_part[part] = fresh;
    }
  }

  // Fills the places of a piece: a unit, a stand-in, or 0 for a field that
  // names nobody. Then gives each new ID first seen in the piece the next
  // unit index from the piece's first one, and enters it in the ID table.
  void gather_and_number(Piece& piece) {
    const std::size_t base = 3 * piece.first;
    const std::size_t places = 3 * piece.records.size();
    std::fill(units_.begin() + static_cast<std::ptrdiff_t>(base),
              units_.begin() + static_cast<std::ptrdiff_t>(base + places), 0);
    for (const RoomList<Field>& fields : piece.by_part)
      for (const Field& field : fields) units_[base + field.place] = field.unit;
    std::int32_t unit = static_cast<std::int32_t>(piece.first_unit);
    for (std::size_t p = 0; p < places; ++p) {
      const std::size_t q = base + p;
      if (units_[q] >= 0 || units_[q] != stand_in(q)) continue;
      units_[q] = unit;
      s_.ID_table[static_cast<std::size_t>(unit)] = piece.records[p / 3].ids[p % 3];
      ++unit;
    }
  }

  // The unit of a looked-up field, once the new IDs are numbered: a
  // stand-in names the place where its ID first appears.
  std::int32_t unit_of(const Field& field) const {
    return field.unit >= 0 ? field.unit : units_[static_cast<std::size_t>(-(field.unit + 1))];
  }

  // The unit of the field at place q, once the new IDs are numbered.
  std::int32_t unit_at(std::size_t q) const {
    const std::int32_t u = units_[q];
    return u < 0 ? units_[static_cast<std::size_t>(-(u + 1))] : u;
  }

  // For the fields of one part, in file order: puts the real units of the
  // new IDs into the index, and enters the parents of each record whose
  // individual's ID falls there (only well-formed records have fields).
  void settle(std::size_t part) {
    RunState& s = s_;
    for (std::size_t i = 0; i < chunk_->used; ++i) {
      const Piece& piece = chunk_->pieces[i];
      const std::size_t base = 3 * piece.first;
      const RoomList<Field>& fields = piece.by_part[part];
      const std::size_t count = fields.size();
      for (std::size_t k = 0; k < count; ++k) {
        // The places of the records further ahead, then the index slots
        // and table entries of those nearer.
        if (k + 2 * prefetch_distance < count) {
          const std::uint32_t far = fields[k + 2 * prefetch_distance].place;
          if (far % 3 == 0) prefetch_address(&units_[base + far]);
        }
        if (k + prefetch_distance < count) {
          const Field& ahead = fields[k + prefetch_distance];
          if (ahead.unit == stand_in(base + ahead.place)) s.id_index.prefetch(ahead.id);
          if (ahead.place % 3 == 0) {
            const std::size_t at = static_cast<std::size_t>(unit_of(ahead));
            prefetch_address(&s.father_table[at]);
            prefetch_address(&s.mother_table[at]);
          }
        }
        const Field& field = fields[k];
        const std::size_t q = base + field.place;
        if (field.unit == stand_in(q)) s.id_index.set_unit(field.id, units_[q]);
        if (field.place % 3 != 0) continue;
        const std::size_t at = static_cast<std::size_t>(unit_of(field));
        s.father_table[at] = unit_at(q + 1);
        s.mother_table[at] = unit_at(q + 2);
      }
    }
  }

  // Counts the records in file order, skipping those that are malformed,
  // and enters the haplotypes of the others. Only the notable records need
  // a look of their own: the count stands at each one's number meanwhile.
  void enter_in_order() {
    RunState& s = s_;
    const std::int64_t before = s.record_count;
    for (std::size_t p = 0; p < chunk_->used; ++p) {
      const Piece& piece = chunk_->pieces[p];
      for (const std::uint32_t k : piece.notable) {
        const ParsedRecord& r = piece.records[k];
        const std::size_t i = piece.first + k;
        s.record_count = before + static_cast<std::int64_t>(i);
        if (!count_record(s, r)) continue;
        const std::int32_t unit = unit_at(3 * i);
        s.current_unit = unit;
        s.has_haplotype = true;
        s.h_list.push_back(unit);
        ++s.h_count;
        note_repeated_haplotype(s, r.token);
        register_haplotype(s, r.token);
        s.has_haplotype = false;
      }
    }
    s.record_count = before + static_cast<std::int64_t>(chunk_->records);
    // The last well-formed record is the current unit, as after entering
    // the records one by one.
    for (std::size_t p = chunk_->used; p-- > 0;) {
      const Piece& piece = chunk_->pieces[p];
      const std::size_t k = last_well_formed(piece);
      if (k < piece.records.size()) {
        s.current_unit = unit_at(3 * (piece.first + k));
        break;
      }
    }
    s.existing_unit = 0;
  }

  // The index of the piece's last well-formed record, or its size if none.
  static std::size_t last_well_formed(const Piece& piece) {
    for (std::size_t k = piece.records.size(); k-- > 0;)
      if (piece.records[k].kind == ParsedRecord::well_formed) return k;
    return piece.records.size();
  }

  static constexpr std::size_t prefetch_distance = 16;
  static constexpr std::size_t parallel_units = std::size_t{1} << 16;
  // Sampled IDs too few to judge their numbering by.
  static constexpr std::size_t min_sample = 64;

  RunState& s_;
  std::size_t input_size_;
  bool sized_ = false;
  ParsedChunk* chunk_ = nullptr;     // the chunk being entered
  std::vector<std::int32_t> units_;  // per field place: its unit, or a stand-in
  std::unique_ptr<Crew> crew_;
};

constexpr std::size_t chunk_size = std::size_t{4} << 20;
// The first chunk is smaller: its records size the tables, which takes a
// few milliseconds, and the next chunk is read meanwhile. Smaller chunks
// after it would only add rounds of registration (chunks that doubled up to
// chunk_size read the 1M/5k pedigree about 3 ms slower).
constexpr std::size_t first_chunk_size = std::size_t{256} << 10;

std::size_t size_of_chunk(std::size_t index) {
  return index == 0 ? first_chunk_size : chunk_size;
}

// One chunk of the input file and its parsed records.
struct FileChunk {
  // Mapped pages, on huge pages for the large chunks: fewer first touches.
  ZeroedArray<char> bytes;
  std::size_t filled = 0;
  std::size_t crs = RecordParser::unknown;  // CRs in the bytes, when counted as they came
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

  explicit Source(int file) : fd(file) {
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

// Chunks at least this large are read in parts on the parser's crew.
constexpr std::size_t parallel_read_bytes = std::size_t{1} << 18;

// Fills the chunk as far as the input allows, so that records are cut only
// at chunk ends.
void fill_chunk(Source& in, RecordParser& parser, FileChunk& c, std::size_t size) {
  if (c.bytes.size() < size) c.bytes = ZeroedArray<char>(size);
  c.filled = 0;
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
    Crew& crew = parser.crew();
    const std::size_t count = crew.size();
    std::vector<Part> parts(count);
    crew.run([&](unsigned t) {
      const std::size_t from = size * t / count;
      const std::size_t to = size * (t + 1) / count;
      char* at = &c.bytes[0] + from;
      parts[t].got = in.fill(at, to - from, in.offset + static_cast<off_t>(from), parts[t].error);
      if (parts[t].got > 0)
        parts[t].crs = static_cast<std::size_t>(std::count(at, at + parts[t].got, '\r'));
    });
    std::size_t crs = 0;
    for (std::size_t t = 0; t < count; ++t) {
      if (parts[t].got < 0) {
        c.error = parts[t].error;
        return;
      }
      c.filled += static_cast<std::size_t>(parts[t].got);
      crs += parts[t].crs;
      if (c.filled < size * (t + 1) / count) break;
    }
    c.crs = crs;
  }
  in.offset += static_cast<off_t>(c.filled);
  c.ended = c.filled < size;
}

// Fills the chunk and parses it.
void read_chunk(Source& in, RecordParser& parser, FileChunk& c, std::size_t size) {
  fill_chunk(in, parser, c, size);
  if (c.error == 0) parser.parse(&c.bytes[0], c.filled, c.parsed, c.crs);
}

// Registers one chunk read by read_chunk; false when the input is done with,
// at its end or at a read that failed (which halts the run).
bool take_chunk(RunState& s, Registrar& registrar, FileChunk& c, const std::string& name) {
  if (c.error != 0) {
    s.diagnostics.say("cannot read " + quoted(name) + ": " + std::strerror(c.error) +
                      "; the run stops");
    s.halted = true;
    return false;
  }
  registrar.enter(c.parsed);
  return !c.ended;
}

// Reads and parses chunks on a second thread, a few chunks ahead, while this
// thread registers them in order. Returns false when no thread could start.
bool read_ahead(RunState& s, Source& in, RecordParser& parser, Registrar& registrar,
                const std::string& name) {
  constexpr std::size_t slots = 3;
  std::array<FileChunk, slots> chunks;
  std::mutex lock;
  std::condition_variable to_read;  // a slot is free, or the reading stops
  std::condition_variable to_take;  // a chunk is ready, or the reader failed
  std::size_t produced = 0;         // chunks read and parsed
  std::size_t consumed = 0;         // chunks registered
  // The records (CRs) in the first chunk's bytes, counted before it is
  // parsed, so that the tables are sized while it is.
  std::size_t first_records = 0;
  std::size_t first_bytes = 0;
  std::vector<std::int32_t> first_ids;  // the IDs of its first records
  bool stop = false;
  std::exception_ptr failure;

  auto reader = [&] {
    try {
      for (std::size_t i = 0;; ++i) {
        {
          std::unique_lock guard(lock);
          to_read.wait(guard, [&] { return stop || i < consumed + slots; });
          if (stop) return;
        }
        FileChunk& c = chunks[i % slots];
        fill_chunk(in, parser, c, size_of_chunk(i));
        if (i == 0 && c.error == 0) {
          const char* p = &c.bytes[0];
          const auto crs = c.crs != RecordParser::unknown
                               ? c.crs
                               : static_cast<std::size_t>(std::count(p, p + c.filled, '\r'));
          // Without a CR the first chunk tells nothing: the first chunk
          // that holds records sizes the tables instead.
          if (crs > 0) {
            std::vector<std::int32_t> ids = sample_ids(p, c.filled, s.settings.separator);
            {
              std::lock_guard guard(lock);
              first_records = crs;
              first_bytes = c.filled;
              first_ids.swap(ids);
            }
            to_take.notify_one();
          }
        }
        if (c.error == 0) parser.parse(&c.bytes[0], c.filled, c.parsed, c.crs);
        const bool last = c.ended || c.error != 0;
        {
          std::lock_guard guard(lock);
          produced = i + 1;
        }
        to_take.notify_one();
        if (last) return;
      }
    } catch (...) {
      std::lock_guard guard(lock);
      failure = std::current_exception();
      to_take.notify_one();
    }
  };
  std::thread worker;
  try {
    worker = std::thread(reader);
  } catch (const std::system_error&) {
    return false;
  }
  // Stops and joins the reader however this function is left.
  struct Joiner {
    std::thread& worker;
    std::mutex& lock;
    std::condition_variable& to_read;
    bool& stop;
    ~Joiner() {
      {
        std::lock_guard guard(lock);
        stop = true;
      }
      to_read.notify_one();
      worker.join();
    }
  } joiner{worker, lock, to_read, stop};
  for (std::size_t i = 0;; ++i) {
    {
      std::unique_lock guard(lock);
      if (i == 0) {
        to_take.wait(guard, [&] { return failure || produced > 0 || first_bytes > 0; });
        if (produced == 0 && !failure) {
          // The first chunk's bytes are in: size the tables while it is parsed.
          const std::size_t records = first_records;
          const std::size_t bytes = first_bytes;
          const std::vector<std::int32_t> ids = std::move(first_ids);
          guard.unlock();
          registrar.expect(records, bytes, ids);
          guard.lock();
        }
      }
      to_take.wait(guard, [&] { return failure || produced > i; });
      if (produced <= i) std::rethrow_exception(failure);
    }
    if (!take_chunk(s, registrar, chunks[i % slots], name)) break;
    {
      std::lock_guard guard(lock);
      consumed = i + 1;
    }
    to_read.notify_one();
  }
  return true;
}

}  // namespace

void read_pedigree(RunState& s, int fd, const std::string& name) {
  struct stat info {};
  const std::size_t size =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  RecordParser parser(s.settings.separator, s.line_buffer);
  Registrar registrar(s, size);
  // A file of one chunk gains nothing from a second thread; other inputs,
  // whose size is not known, may be long.
  const bool ahead = size == 0 || size > chunk_size;
  Source in(fd);
  if (!ahead || !read_ahead(s, in, parser, registrar, name)) {
    FileChunk c;
    std::size_t i = 0;
    do {
      read_chunk(in, parser, c, size_of_chunk(i++));
    } while (take_chunk(s, registrar, c, name));
  }
  if (s.halted) return;
  parser.finish(s.diagnostics, name);
}

void read_pedigree_bytes(RunState& s, std::string_view bytes, const std::string& name) {
  RecordParser parser(s.settings.separator, s.line_buffer);
  Registrar registrar(s, bytes.size());
  ParsedChunk parsed;
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
    parser.parse(bytes.data() + at, std::min(chunk_size, bytes.size() - at), parsed);
    registrar.enter(parsed);
  }
  parser.finish(s.diagnostics, name);
}

}  // namespace matriline
