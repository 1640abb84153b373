// Table reservation, the ID index and the four registration operations.
#include "intake/run_state.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

namespace matriline {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

void Diagnostics::say(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 12);
  line.append("matriline: ").append(text).push_back('\n');
  if (capture != nullptr) {
    capture->append(line);
  } else if (stream != nullptr) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  }
}

bool Diagnostics::shows_progress() const {
  return capture == nullptr && stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

void Diagnostics::progress(std::string_view text) {
  std::string line("\rmatriline: ");
  line.append(text).append("\x1b[K");
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void Diagnostics::finish_progress() {
  std::fputc('\n', stream);
  std::fflush(stream);
}

void Console::print(std::string_view text) {
  if (capture != nullptr) {
    capture->append(text);
  } else if (stream != nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
}

// ---------------------------------------------------------------- ID index

void* map_zeroed(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  constexpr std::size_t huge = std::size_t{2} << 20;
  if (bytes < huge) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  // A huge page needs a 2 MiB boundary: map a little more, then give back
  // what lies before the first boundary and after the block.
  void* p =
      ::mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(p);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + huge - 1) &
                                          ~(std::uintptr_t{huge} - 1));
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* tail = aligned + bytes;
  char* end = start + bytes + huge;
  // The tail starts on a page boundary when `bytes` is a whole number of pages.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  char* tail_page = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(tail) + page - 1) &
                                            ~(std::uintptr_t{page} - 1));
  if (end > tail_page) ::munmap(tail_page, static_cast<std::size_t>(end - tail_page));
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
  return aligned;
}

void unmap(void* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, bytes);
}

void touch_pages(void* block, std::size_t bytes) {
  // 4 KiB is the smallest page size: larger pages only get touched again.
  constexpr std::size_t page = 4096;
  // An atomic "or 0" writes without reading first. A read of a fresh page
  // would map the shared zero page, and the write after it would have to
  // replace that mapping on every processor that runs a thread of the
  // process: that took 30 microseconds a page here, instead of under 4.
  char* p = static_cast<char*>(block);
  for (std::size_t at = 0; at < bytes; at += page) __atomic_fetch_or(p + at, 0, __ATOMIC_RELAXED);
}

void UnitTable::reserve(std::size_t length) {
  if (length <= capacity_) return;
  if (length > std::size_t(-1) / 2 / sizeof(std::int32_t)) throw std::bad_alloc();
  auto* bigger = static_cast<std::int32_t*>(map_zeroed(length * sizeof(std::int32_t)));
  // Only the entries in use need copying: growing sets every entry past the
  // size anew, and in the new block they have never been written.
  if (size_ > 0) std::memcpy(bigger, data_, size_ * sizeof(std::int32_t));
  unmap(data_, capacity_ * sizeof(std::int32_t));
  data_ = bigger;
  capacity_ = length;
  clean_from_ = size_;
}

void UnitTable::touch(std::size_t from, std::size_t to) {
  to = std::min(to, capacity_);
  if (from < to) touch_pages(data_ + from, (to - from) * sizeof(std::int32_t));
}

void UnitTable::fill_room(std::size_t from, std::size_t to, std::int32_t value) {
  to = std::min(to, capacity_);
  if (from < to) std::fill(data_ + from, data_ + to, value);
}

void UnitTable::adopt(std::size_t length) {
  size_ = std::min(length, capacity_);
  clean_from_ = std::max(clean_from_, size_);
}

void UnitTable::resize(std::size_t length, std::int32_t value) {
  if (length > capacity_) reserve(std::max(length, 2 * capacity_));
  if (length > size_) {
    const std::size_t stop = value == 0 ? std::min(length, clean_from_) : length;
    if (stop > size_) std::fill(data_ + size_, data_ + stop, value);
    clean_from_ = std::max(clean_from_, length);
  }
  size_ = length;
}

namespace {
constexpr std::int64_t pack(std::int32_t id, std::int32_t unit) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
      static_cast<std::uint32_t>(unit));
}
constexpr std::int32_t slot_unit(std::int64_t slot) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(slot)));
}
constexpr std::int32_t slot_id(std::int64_t slot) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(slot) >> 32));
}
}  // namespace

IdIndex::IdIndex() = default;

void IdIndex::reserve(std::size_t ids) {
  // Fibonacci hashing spreads IDs evenly over the parts; a part that gets
  // more grows by itself.
  const std::size_t each = ids / part_count + 1;
  const std::size_t size = Part::slots_for(each);
  bool all_grow = block_.size() == 0;
  for (const Part& part : parts_) all_grow = all_grow && part.size() < size;
  if (all_grow && size * part_count * sizeof(std::int64_t) >= (std::size_t{2} << 20)) {
    block_ = ZeroedArray<std::int64_t>(size * part_count);
    for (std::size_t p = 0; p < part_count; ++p)
      parts_[p].move_into(&block_[p * size], size, ZeroedArray<std::int64_t>(), false);
    return;
  }
  for (Part& part : parts_) part.reserve(each);
}

bool IdIndex::index_below(std::uint32_t bound) {
  if (direct_bound_ != 0) return false;
  for (const Part& part : parts_)
    if (part.used() != 0) return false;
  by_id_ = ZeroedArray<std::int32_t>(bound);
  direct_bound_ = bound;
  return true;
}

// Parts are kept at most three quarters full: linear probing stays short,
// and a large index takes a third less memory than at half full.
IdIndex::Part::Part() : own_(64), slots_(&own_[0]), size_(64) {}

std::int32_t IdIndex::Part::find(std::int32_t id, std::uint64_t hash) const {
  for (std::size_t i = home(hash);; i = next(i)) {
    std::int64_t s = slots_[i];
    if (slot_unit(s) == 0) return 0;
    if (slot_id(s) == id) return slot_unit(s);
  }
}

std::int32_t IdIndex::Part::find_or_insert(std::int32_t id, std::uint64_t hash, std::int32_t unit,
                                           bool& inserted) {
  for (std::size_t i = home(hash);; i = next(i)) {
    std::int64_t s = slots_[i];
    if (slot_unit(s) == 0) {
      slots_[i] = pack(id, unit);
      inserted = true;
      if (++used_ * 4 > size_ * 3) rehash(size_ * 2);
      return unit;
    }
    if (slot_id(s) == id) {
      inserted = false;
      return slot_unit(s);
    }
  }
}

void IdIndex::Part::set_unit(std::int32_t id, std::uint64_t hash, std::int32_t unit) {
  for (std::size_t i = home(hash);; i = next(i)) {
    if (slot_id(slots_[i]) == id && slot_unit(slots_[i]) != 0) {
      slots_[i] = pack(id, unit);
      return;
    }
  }
}

void IdIndex::Part::reserve(std::size_t ids) {
  const std::size_t size = slots_for(ids);
  if (size > size_) rehash(size, false);
}

void IdIndex::Part::touch() {
  touch_pages(&slots_[0], size_ * sizeof(std::int64_t));
}

void IdIndex::Part::rehash(std::size_t size, bool touch) {
  ZeroedArray<std::int64_t> room(size);
  std::int64_t* at = &room[0];
  move_into(at, size, std::move(room), touch);
}

void IdIndex::Part::move_into(std::int64_t* room, std::size_t size, ZeroedArray<std::int64_t> owner,
                              bool touch) {
  // The old slots stay until they are moved: in a room of their own, or in
  // the index's block, which lasts as long as the index.
  const ZeroedArray<std::int64_t> old_owner = std::move(own_);
  const std::int64_t* old = slots_;
  const std::size_t old_size = size_;
  own_ = std::move(owner);
  slots_ = room;
  size_ = size;
  // Lookups read a slot before they write it; on a fresh page that costs
  // two faults instead of one (see touch_pages).
  if (touch) this->touch();
  for (std::size_t at = 0; at < old_size; ++at) {
    const std::int64_t s = old[at];
    if (slot_unit(s) == 0) continue;
    std::size_t i = home(hash(slot_id(s)));
    while (slot_unit(slots_[i]) != 0) i = next(i);
    slots_[i] = s;
  }
}

// ---------------------------------------------------------------- reservation

namespace {

template <typename Table>
bool reserve_one(Table& table, std::size_t length, typename Table::value_type value,
                 const char* name, Console& out) {
  try {
    table.assign(length, value);
    return true;
  } catch (const std::exception&) {
    out.print(std::string("error, not enough memory for ") + name + "\n");
    return false;
  }
}

bool reserve_room(std::vector<std::int32_t>& list, std::size_t length, const char* name,
                  Console& out) {
  try {
    list.clear();
    list.reserve(length);
    return true;
  } catch (const std::exception&) {
    out.print(std::string("error, not enough memory for ") + name + "\n");
    return false;
  }
}

// Grows the six unit tables so that `unit` is a valid index.
void grow_units(RunState& s, std::size_t size);
inline void ensure_unit(RunState& s, std::int32_t unit) {
  std::size_t need = static_cast<std::size_t>(unit) + 1;
  if (need > s.ID_table.size()) grow_units(s, std::bit_ceil(need));
}

void grow_units(RunState& s, std::size_t size) {
  s.ID_table.resize(size, 0);
  s.father_table.resize(size, 0);
  s.mother_table.resize(size, 0);
  s.haplotype_table.resize(size, no_haplotype);
  s.conflict_count.resize(size, 0);
  s.informative_node.resize(size, 0);
}

}  // namespace

void make_room_for_units(RunState& s, std::size_t units) {
  if (units > s.ID_table.size()) grow_units(s, std::bit_ceil(units));
}

void expect_units(RunState& s, std::size_t units, std::size_t index_ids,
                  const OnThreads& on_threads) {
  const std::size_t length = units + 1;
  if (on_threads && length > s.ID_table.size()) {
    UnitTable* filled[] = {&s.ID_table, &s.father_table, &s.mother_table, &s.haplotype_table};
    // A table moves into its new block on a thread of its own: copying its
    // first entries is the first touch of a huge page.
    on_threads([&](unsigned t, unsigned threads) {
      for (std::size_t i = t; i < std::size(filled); i += threads) filled[i]->reserve(length);
    });
    s.id_index.reserve(index_ids);
    // The haplotype table's new entries are written anyway, with "none yet".
    UnitTable& codes = s.haplotype_table;
    const std::size_t from = codes.size();
    on_threads([&](unsigned t, unsigned threads) {
      for (UnitTable* table : {&s.ID_table, &s.father_table, &s.mother_table})
        table->touch(length * t / threads, length * (t + 1) / threads);
      for (std::size_t part = t; part < IdIndex::part_count; part += threads)
        s.id_index.touch(part);
      codes.fill_room(from + (length - from) * t / threads,
                      from + (length - from) * (t + 1) / threads, no_haplotype);
    });
    codes.adopt(length);
    grow_units(s, length);
    return;
  }
  if (length > s.ID_table.size()) grow_units(s, length);
  s.id_index.reserve(index_ids);
  for (std::size_t part = 0; part < IdIndex::part_count; ++part) s.id_index.touch(part);
}

bool reserve_tables(RunState& s, const Capacities& c, Console& out) {
  // Entry 0 of the unit tables stands for nobody, so they have at least one.
  auto unit_len = [](std::size_t n) { return n == 0 ? std::size_t{1} : n; };
  if (!reserve_one(s.ID_table, unit_len(c.ID_table), 0, "ID_table", out)) return false;
  if (!reserve_one(s.father_table, unit_len(c.father_table), 0, "father_table", out)) return false;
  if (!reserve_one(s.mother_table, unit_len(c.mother_table), 0, "mother_table", out)) return false;
  if (!reserve_one(s.haplotype_table, unit_len(c.haplotype_table), no_haplotype, "haplotype_table",
                   out))
    return false;
  if (!reserve_one(s.conflict_count, unit_len(c.conflict_count), 0, "conflict_count", out))
    return false;
  if (!reserve_one(s.informative_node, unit_len(c.informative_node), 0, "informative_node", out))
    return false;
  // h_list and misplaced are lists that grow by appending: reserve their room.
  if (!reserve_room(s.h_list, c.h_list, "h_list", out)) return false;
  if (!reserve_one(s.first_pedigre, c.first_pedigre, 0, "first_pedigre", out)) return false;
  if (!reserve_one(s.second_pedigre, c.second_pedigre, 0, "second_pedigre", out)) return false;
  if (!reserve_room(s.misplaced, c.misplaced, "misplaced", out)) return false;
  // The unit tables may differ in length when a test shrinks one of them;
  // registration grows them together from the shortest.
  std::size_t shortest = s.ID_table.size();
  for (auto* t : {&s.father_table, &s.mother_table, &s.haplotype_table, &s.conflict_count,
                  &s.informative_node})
    shortest = std::min(shortest, t->size());
  s.ID_table.resize(shortest);
  s.father_table.resize(shortest);
  s.mother_table.resize(shortest);
  s.haplotype_table.resize(shortest);
  s.conflict_count.resize(shortest);
  s.informative_node.resize(shortest);
  s.unit_count = 1;
  return true;
}

// ---------------------------------------------------------------- registration

namespace {
// The unit of `id`; a new ID gets the next unit index.
std::int32_t unit_of(RunState& s, std::int32_t id, bool& inserted) {
  const std::int32_t unit = s.id_index.find_or_insert(id, s.unit_count, inserted);
  if (inserted) {
    ensure_unit(s, unit);
    s.ID_table[static_cast<std::size_t>(unit)] = id;
    ++s.unit_count;
  }
  return unit;
}
}  // namespace

void register_unit(RunState& s, std::int32_t id) {
  bool inserted = false;
  const std::int32_t unit = unit_of(s, id, inserted);
  if (!inserted) s.existing_unit = unit;
  if (s.has_haplotype) {
    s.h_list.push_back(unit);
    ++s.h_count;
  }
  s.current_unit = unit;
}

namespace {
// The unit of a parent ID, registered when new; 0 for the ID 0.
std::int32_t parent_unit(RunState& s, std::int32_t id) {
  if (id == 0) return 0;
  bool inserted = false;
  return unit_of(s, id, inserted);
}
}  // namespace

void register_father(RunState& s, std::int32_t id) {
  std::int32_t father = parent_unit(s, id);  // may grow the tables
  s.father_table[static_cast<std::size_t>(s.current_unit)] = father;
}

void register_mother(RunState& s, std::int32_t id) {
  std::int32_t mother = parent_unit(s, id);  // may grow the tables
  s.mother_table[static_cast<std::size_t>(s.current_unit)] = mother;
}

void register_haplotype(RunState& s, std::string_view token) {
  std::int32_t code;
  auto found = s.haplotype_index.find(token);
  if (found != s.haplotype_index.end()) {
    code = found->second;
  } else {
    // More distinct strings than the usual limit: the code no_haplotype stays
    // reserved for "none", so its slot is left unused.
    if (s.haplotype_count == no_haplotype) {
      s.haplotype_strings.emplace_back();
      ++s.haplotype_count;
    }
    code = s.haplotype_count++;
    s.haplotype_strings.emplace_back(token);
    s.haplotype_index.emplace(std::string(token), code);
  }
  s.haplotype_table[static_cast<std::size_t>(s.current_unit)] = code;
}

}  // namespace matriline
