// A partitioned hash map from 32-bit keys to 32-bit values, for lookups and
// inserts from several threads at once, one part each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pages.hpp"

namespace matriline {

// A map from signed 32-bit keys to positive 32-bit values (0 = absent):
// open-addressing tables cut into parts, and for the keys below a bound that
// may be set while the map is empty, an entry per key in a table indexed by
// key (herd books and family studies mostly number their individuals from 1
// up). Every key falls in one part, by the hash of its sixteenth; threads may
// look up and insert keys of different parts at the same time.
class PartitionedMap {
 public:
  static constexpr int part_bits = 4;
  static constexpr std::size_t part_count = std::size_t{1} << part_bits;

  PartitionedMap();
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

}  // namespace matriline
