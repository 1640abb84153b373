// The data model of a run: settings, every table and counter, the per-record
// state, and the registration operations through which records enter the tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "intake/output_files.hpp"

namespace matriline {

// Conventions used throughout:
// - an ID is the signed 32-bit number by which the pedigree file names someone;
// - a unit index names a unit in the unit tables; 0 is nobody;
// - a haplotype code names a slot of haplotype_strings; no_haplotype is none;
// - an h_list position indexes h_list; conflicts are kept per position.
// Counters that count records or pairs are 64-bit so that large inputs cannot
// overflow them; every value the reports print fits the documented formats.

struct Settings {
  char separator = ',';
  std::int32_t max_units = 10000;
  std::int32_t max_lineage = 500;
  std::int32_t max_haplotypes = 500;
  std::int32_t detail_output = 0;
};

inline constexpr std::int32_t no_haplotype = 501;  // max_haplotypes + 1

// Lengths at which the tables are reserved at the start of a run. The unit
// tables, h_list and haplotype_strings grow beyond them when an input needs it.
struct Capacities {
  std::size_t ID_table = 30003;
  std::size_t father_table = 30003;
  std::size_t mother_table = 30003;
  std::size_t haplotype_table = 30003;
  std::size_t conflict_count = 30003;
  std::size_t informative_node = 30003;
  std::size_t h_list = 10000;
  std::size_t first_pedigre = 500;
  std::size_t second_pedigre = 500;
  std::size_t misplaced = 10000;
};

// The text in double quotes, as diagnostics name files and strings.
std::string quoted(std::string_view text);

// Every diagnostic goes through here as one "matriline: ..." line on standard
// error, or into `capture` for in-memory runs.
struct Diagnostics {
  std::FILE* stream = stderr;
  std::string* capture = nullptr;
  void say(std::string_view text);
  // Progress of a long step, rewritten in place; only on a terminal, so that
  // logs and pipes stay clean. finish_progress() ends the line.
  bool shows_progress() const;
  void progress(std::string_view text);
  void finish_progress();
};

// Standard output, where the start-up messages go as written, or a capture.
struct Console {
  std::FILE* stream = stdout;
  std::string* capture = nullptr;
  void print(std::string_view text);
};

// Starts loading the cache line of `p`. An explicit instruction on x86-64:
// GCC 12 drops __builtin_prefetch in some of the loops that need it.
inline void prefetch_address(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Zero-filled pages from the system, untouched until used; large blocks ask
// for transparent huge pages. Throws std::bad_alloc.
void* map_zeroed(std::size_t bytes);
void unmap(void* block, std::size_t bytes);
// Writes one byte of every memory page of the block, keeping its value. The
// first write to a fresh page is what costs (on this kind of machine several
// microseconds a page); threads that touch parts of a block at once share it.
void touch_pages(void* block, std::size_t bytes);

// A zero-filled array straight from the system's pages. Large ones ask for
// transparent huge pages before any page is touched: tables read at random
// would otherwise pay a TLB miss per access.
template <typename T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t count)
      : data_(static_cast<T*>(map_zeroed(count * sizeof(T)))), count_(count) {}
  ZeroedArray(ZeroedArray&& other) noexcept { swap(other); }
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    swap(other);
    return *this;
  }
  ~ZeroedArray() { unmap(data_, count_ * sizeof(T)); }
  void swap(ZeroedArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
  }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

// A unit table: entries from the system's zero-filled pages (huge pages for
// a large table). Entries past every length the table has had were never
// written, so growing with 0 writes nothing and those pages stay untouched
// until used; a table that is mostly 0 takes little memory.
class UnitTable {
 public:
  using value_type = std::int32_t;
  UnitTable() = default;
  UnitTable(const UnitTable&) = delete;
  UnitTable& operator=(const UnitTable&) = delete;
  ~UnitTable() { unmap(data_, capacity_ * sizeof(std::int32_t)); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int32_t& operator[](std::size_t i) { return data_[i]; }
  const std::int32_t& operator[](std::size_t i) const { return data_[i]; }
  std::int32_t* begin() { return data_; }
  std::int32_t* end() { return data_ + size_; }
  const std::int32_t* begin() const { return data_; }
  const std::int32_t* end() const { return data_ + size_; }
  std::int32_t& back() { return data_[size_ - 1]; }

  // New entries get `value`. Throws std::bad_alloc.
  void resize(std::size_t length, std::int32_t value = 0);
  // Makes room for `length` entries without changing the size.
  void reserve(std::size_t length);
  // Writes every memory page of the room's entries [from, to) once, keeping
  // their values (see touch_pages).
  void touch(std::size_t from, std::size_t to);
  // Writes `value` into the room's entries [from, to) past the size, for
  // adopt() to take; several threads may fill disjoint ranges at once.
  void fill_room(std::size_t from, std::size_t to, std::int32_t value);
  // Grows to `length` entries, the new ones as fill_room() left them.
  void adopt(std::size_t length);
  std::size_t capacity() const { return capacity_; }
  void assign(std::size_t length, std::int32_t value) {
    size_ = 0;
    resize(length, value);
  }

 private:
  std::int32_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t clean_from_ = 0;  // entries from here on were never written
};

// Map from external ID to unit index (0 = absent): open-addressing tables cut
// into parts, and for the IDs below a bound that may be set while the index
// is empty, an entry per ID in a table indexed by ID (herd books and family
// studies mostly number their individuals from 1 up). Every ID falls in one
// part, by the hash of its sixteenth; threads may look up and insert IDs of
// different parts at the same time.
class IdIndex {
 public:
  static constexpr int part_bits = 4;
  static constexpr std::size_t part_count = std::size_t{1} << part_bits;

  IdIndex();
  std::int32_t find(std::int32_t id) const {
    if (direct(id)) return by_id_[static_cast<std::uint32_t>(id)];
    return parts_[part_of(id)].find(id, hash(id));
  }
  // Returns the unit of `id`, inserting `unit` first when the ID is new.
  std::int32_t find_or_insert(std::int32_t id, std::int32_t unit, bool& inserted) {
    if (direct(id)) {
      std::int32_t& entry = by_id_[static_cast<std::uint32_t>(id)];
      inserted = entry == 0;
      if (inserted) entry = unit;
      return entry;
    }
    return parts_[part_of(id)].find_or_insert(id, hash(id), unit, inserted);
  }
  // Sets the unit of an ID that is in the index.
  void set_unit(std::int32_t id, std::int32_t unit) {
    if (direct(id)) {
      by_id_[static_cast<std::uint32_t>(id)] = unit;
      return;
    }
    parts_[part_of(id)].set_unit(id, hash(id), unit);
  }
  // Starts loading the slot of `id` into the cache ahead of a lookup.
  void prefetch(std::int32_t id) const {
    if (direct(id))
      prefetch_address(&by_id_[static_cast<std::uint32_t>(id)]);
    else
      parts_[part_of(id)].prefetch(hash(id));
  }
  // Makes room for `ids` IDs in all in the parts, so that reading a large
  // file does not rehash again and again. The new room's pages are left for
  // touch().
  void reserve(std::size_t ids);
  // Writes every memory page of one part once, keeping its slots.
  void touch(std::size_t part) { parts_[part].touch(); }
  // From now on the IDs 0 to `bound` - 1 have an entry each in a table
  // indexed by ID, whose pages take memory as they are written. Only while
  // the index is empty and has no such table; false otherwise.
  bool index_below(std::uint32_t bound);
  // The bound of index_below, or 0.
  std::uint32_t direct_bound() const { return direct_bound_; }

  static std::uint64_t hash(std::int32_t id) {
    // Fibonacci hashing: the top bits of the product spread any pattern of IDs.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) * 0x9E3779B97F4A7C15ull;
  }
  // Sixteen consecutive IDs share a part, so that in the table indexed by ID
  // each cache line belongs to one part and is written by one thread only.
  static std::size_t part_of(std::int32_t id) {
    const auto group = static_cast<std::int32_t>(static_cast<std::uint32_t>(id) >> 4);
    return static_cast<std::size_t>(hash(group) >> (64 - part_bits));
  }

 private:
  // Parts sit on cache lines of their own: threads that insert into
  // neighbouring parts would otherwise contend for the counters.
  class alignas(64) Part {
   public:
    Part();
    std::int32_t find(std::int32_t id, std::uint64_t hash) const;
    std::int32_t find_or_insert(std::int32_t id, std::uint64_t hash, std::int32_t unit,
                                bool& inserted);
    void set_unit(std::int32_t id, std::uint64_t hash, std::int32_t unit);
    void prefetch(std::uint64_t hash) const { prefetch_address(&slots_[home(hash)]); }
    void reserve(std::size_t ids);
    void touch();
    // Slots for `ids` IDs at most three quarters full.
    static std::size_t slots_for(std::size_t ids) { return ids / 3 * 4 + 64; }
    std::size_t size() const { return size_; }
    std::size_t used() const { return used_; }
    // Moves the slots into the zero-filled `room` of `size` slots, which
    // `owner` holds unless it is someone else's; its pages are touched first
    // unless the caller touches them.
    void move_into(std::int64_t* room, std::size_t size, ZeroedArray<std::int64_t> owner,
                   bool touch);

   private:
    // Moves the slots into a table of its own of `size`, its pages touched
    // first unless the caller touches them.
    void rehash(std::size_t size, bool touch = true);
    std::size_t home(std::uint64_t hash) const {
      // The bits below those that chose the part, scaled to the number of
      // slots, which need not be a power of 2.
      __extension__ using wide = unsigned __int128;
      return static_cast<std::size_t>((static_cast<wide>(hash << part_bits) * size_) >> 64);
    }
    std::size_t next(std::size_t i) const { return i + 1 == size_ ? 0 : i + 1; }
    ZeroedArray<std::int64_t> own_;  // the slots' room, unless it lies in the index's block
    std::int64_t* slots_ = nullptr;  // (id << 32) | unit; unit 0 marks an empty slot
    std::size_t size_ = 0;
    std::size_t used_ = 0;
  };
  // One block for all parts when the index is first sized for many IDs: a
  // part alone is too small for huge pages, whose first touch costs a
  // fraction of that of the small pages they stand for.
  ZeroedArray<std::int64_t> block_;
  Part parts_[part_count];
  bool direct(std::int32_t id) const { return static_cast<std::uint32_t>(id) < direct_bound_; }
  ZeroedArray<std::int32_t> by_id_;  // per ID below direct_bound_: its unit, or 0
  std::uint32_t direct_bound_ = 0;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct RunState {
  Settings settings;
  FileSet files;
  Diagnostics diagnostics;

  // Unit tables, indexed by unit index.
  UnitTable ID_table;
  UnitTable father_table;
  UnitTable mother_table;
  UnitTable haplotype_table;
  UnitTable conflict_count;
  UnitTable informative_node;

  std::vector<std::int32_t> h_list;         // units of the records with a haplotype
  std::vector<std::int32_t> first_pedigre;  // lineage scratch lists
  std::vector<std::int32_t> second_pedigre;
  std::vector<std::int32_t> misplaced;  // removed units, in removal order
  std::vector<std::string> haplotype_strings;
  // Conflict partners of each h_list position, ascending: the set flags of
  // that position's row of the conflict matrix.
  std::vector<std::vector<std::int32_t>> conflict_partners;

  IdIndex id_index;
  std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> haplotype_index;

  // Intake counters.
  std::int32_t unit_count = 1;
  std::int64_t h_count = 0;
  std::int32_t haplotype_count = 0;
  std::int64_t record_count = 0;

  // Run counters.
  std::int64_t error_count = 0;
  std::int64_t common_ancestor_count = 0;
  std::int64_t max_conflicts = 0;
  std::int64_t informative_count = 0;
  std::int64_t participating_count = 0;
  std::int64_t removed_count = 0;
  bool first_removed_set = false;
  std::int32_t first_removed_id = 0;
  std::int64_t pruned_count = 0;
  std::int64_t branch_count = 0;

  // Per-record state.
  std::string line_buffer;
  std::string haplotype_token;
  bool has_haplotype = false;
  std::int32_t existing_unit = 0;
  std::int32_t current_unit = 0;

  // Record number and warning state of each unit that carries a haplotype,
  // for the warnings about individuals sampled in several records.
  struct HaplotypeOrigin {
    std::int64_t record = 0;
    bool warned = false;
  };
  std::unordered_map<std::int32_t, HaplotypeOrigin> haplotype_origin;

  // Set by a step that ends the run early; the driver stops after that step.
  bool halted = false;
};

// Reserves and initialises every table at its start length, in the fixed
// order. On failure prints that table's message, tries no later table and
// returns false.
bool reserve_tables(RunState& state, const Capacities& capacities, Console& console);

// Runs share(t, threads) for every t below `threads` at once and waits.
using ThreadShare = std::function<void(unsigned t, unsigned threads)>;
using OnThreads = std::function<void(const ThreadShare& share)>;

// Grows the unit tables ahead for about `units` units, and the parts of the
// ID index for `index_ids` IDs, when the size of the input tells that many
// are coming. With `on_threads`, the first touches of the pages that
// registration fills anyway (the ID, parent and haplotype tables and the
// index) are made on several threads first.
void expect_units(RunState& state, std::size_t units, std::size_t index_ids,
                  const OnThreads& on_threads = nullptr);

// Makes every unit index below `units` valid in the unit tables.
void make_room_for_units(RunState& state, std::size_t units);

void register_unit(RunState& state, std::int32_t id);
void register_father(RunState& state, std::int32_t id);
void register_mother(RunState& state, std::int32_t id);
void register_haplotype(RunState& state, std::string_view token);

// The haplotype string of a unit that carries one.
inline const std::string& haplotype_of(const RunState& state, std::int32_t unit) {
  return state.haplotype_strings[static_cast<std::size_t>(
      state.haplotype_table[static_cast<std::size_t>(unit)])];
}

}  // namespace matriline
