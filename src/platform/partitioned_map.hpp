// A partitioned hash map from 32-bit keys to 32-bit values, for lookups and
// inserts from several threads at once, one part each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/open_table.hpp"
#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace matriline {

// A map from signed 32-bit keys to positive 32-bit values (0 = absent):
// open-addressing tables cut into parts, and for the keys below a bound that
// may be set while the map is empty, an entry per key in a table indexed by
// key (herd books and family studies mostly number their individuals from 1
// up). Every key falls in one part, by the hash of its sixteenth; threads may
// look up and insert keys of different parts at the same time.
class PartitionedMap {
 public:
  static constexpr int part_bits = tuning::id_index_part_bits;
  static constexpr std::size_t part_count = std::size_t{1} << part_bits;

  PartitionedMap();
  std::int32_t find(std::int32_t id) const {
    if (direct(id)) return by_id_[static_cast<std::uint32_t>(id)];
    return find_in_part(id);
  }
  // Returns the unit of `id`, inserting `unit` first when the ID is new.
  std::int32_t find_or_insert(std::int32_t id, std::int32_t unit, bool& inserted) {
    if (direct(id)) {
      std::int32_t& entry = by_id_[static_cast<std::uint32_t>(id)];
      inserted = entry == 0;
      if (inserted) entry = unit;
      return entry;
    }
    return find_or_insert_in_part(id, unit, inserted);
  }
  // Sets the unit of an ID that is in the index.
  void set_unit(std::int32_t id, std::int32_t unit) {
    if (direct(id)) {
      by_id_[static_cast<std::uint32_t>(id)] = unit;
      return;
    }
    set_unit_in_part(id, unit);
  }
  // Starts loading the slot of `id` into the cache ahead of a lookup.
  void prefetch(std::int32_t id) const {
    if (direct(id))
      prefetch_address(&by_id_[static_cast<std::uint32_t>(id)]);
    else
      part_table(id).prefetch(within(id));
  }
  // Makes room for `ids` IDs in all in the parts, so that reading a large
  // file does not rehash again and again. The new room's pages are left for
  // touch().
  void reserve(std::size_t ids);
  // Writes every memory page of one part once, keeping its slots.
  void touch(std::size_t part) { parts_[part].table.touch(); }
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
  // An ID and its unit, (id << 32) | unit; unit 0 marks an empty slot.
  struct Slot {
    std::int64_t packed;
    static Slot of(std::int32_t id, std::int32_t unit) {
      return {static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
          static_cast<std::uint32_t>(unit))};
    }
    std::int32_t id() const {
      return static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(packed) >> 32));
    }
    std::int32_t unit() const {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(packed));
    }
    bool empty() const { return unit() == 0; }
  };
  // A part's slots (see tuning::id_part_load). Their number need not be a
  // power of 2: a probe starts at the hash's bits below those that chose
  // the part, scaled to it.
  using Table = OpenTable<Slot, tuning::id_part_load, Probing::scaled>;
  // Parts sit on cache lines of their own: threads that insert into
  // neighbouring parts would otherwise contend for the counters.
  struct alignas(64) Part {
    Table table{tuning::least_part_slots};
  };
  // Slots for `ids` IDs within the load limit.
  static std::size_t slots_for(std::size_t ids) {
    return ids / tuning::id_part_load.num * tuning::id_part_load.den + tuning::least_part_slots;
  }
  static std::uint64_t within(std::int32_t id) { return hash(id) << part_bits; }
  // Whether a slot holds the ID.
  struct SameId {
    std::int32_t id;
    bool operator()(const Slot& s) const { return s.id() == id; }
  };
  Table& part_table(std::int32_t id) { return parts_[part_of(id)].table; }
  const Table& part_table(std::int32_t id) const { return parts_[part_of(id)].table; }
  // The same for the IDs that the parts keep: out of line, so that the
  // loops of registration keep the path of the table indexed by ID short.
  std::int32_t find_in_part(std::int32_t id) const;
  std::int32_t find_or_insert_in_part(std::int32_t id, std::int32_t unit, bool& inserted);
  void set_unit_in_part(std::int32_t id, std::int32_t unit);
  // Moves a part's slots into a table of `size` of its own.
  static void grow(Table& table, std::size_t size, bool touch);

  // One block for all parts when the index is first sized for many IDs: a
  // part alone is too small for huge pages, whose first touch costs a
  // fraction of that of the small pages they stand for.
  ZeroedArray<Slot> block_;
  Part parts_[part_count];
  bool direct(std::int32_t id) const { return static_cast<std::uint32_t>(id) < direct_bound_; }
  ZeroedArray<std::int32_t> by_id_;  // per ID below direct_bound_: its unit, or 0
  std::uint32_t direct_bound_ = 0;
};

}  // namespace matriline
