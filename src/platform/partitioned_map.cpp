// The partitioned map's parts: probing, growth and first touches.
#include "platform/partitioned_map.hpp"

#include <utility>

#include "platform/tuning.hpp"

namespace matriline {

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

PartitionedMap::PartitionedMap() = default;

void PartitionedMap::reserve(std::size_t ids) {
  // Fibonacci hashing spreads IDs evenly over the parts; a part that gets
  // more grows by itself.
  const std::size_t each = ids / part_count + 1;
  const std::size_t size = Part::slots_for(each);
  bool all_grow = block_.size() == 0;
  for (const Part& part : parts_) all_grow = all_grow && part.size() < size;
  if (all_grow && size * part_count * sizeof(std::int64_t) >= tuning::huge_page_bytes) {
    block_ = ZeroedArray<std::int64_t>(size * part_count);
    for (std::size_t p = 0; p < part_count; ++p)
      parts_[p].move_into(&block_[p * size], size, ZeroedArray<std::int64_t>(), false);
    return;
  }
  for (Part& part : parts_) part.reserve(each);
}

bool PartitionedMap::index_below(std::uint32_t bound) {
  if (direct_bound_ != 0) return false;
  for (const Part& part : parts_)
    if (part.used() != 0) return false;
  by_id_ = ZeroedArray<std::int32_t>(bound);
  direct_bound_ = bound;
  return true;
}

// Parts are kept at most three quarters full: linear probing stays short,
// and a large index takes a third less memory than at half full.
PartitionedMap::Part::Part() : own_(64), slots_(&own_[0]), size_(64) {}

std::int32_t PartitionedMap::Part::find(std::int32_t id, std::uint64_t hash) const {
  for (std::size_t i = home(hash);; i = next(i)) {
    std::int64_t s = slots_[i];
    if (slot_unit(s) == 0) return 0;
    if (slot_id(s) == id) return slot_unit(s);
  }
}

std::int32_t PartitionedMap::Part::find_or_insert(std::int32_t id, std::uint64_t hash,
                                                  std::int32_t unit, bool& inserted) {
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

void PartitionedMap::Part::set_unit(std::int32_t id, std::uint64_t hash, std::int32_t unit) {
  for (std::size_t i = home(hash);; i = next(i)) {
    if (slot_id(slots_[i]) == id && slot_unit(slots_[i]) != 0) {
      slots_[i] = pack(id, unit);
      return;
    }
  }
}

void PartitionedMap::Part::reserve(std::size_t ids) {
  const std::size_t size = slots_for(ids);
  if (size > size_) rehash(size, false);
}

void PartitionedMap::Part::touch() {
  touch_pages(&slots_[0], size_ * sizeof(std::int64_t));
}

void PartitionedMap::Part::rehash(std::size_t size, bool touch) {
  ZeroedArray<std::int64_t> room(size);
  std::int64_t* at = &room[0];
  move_into(at, size, std::move(room), touch);
}

void PartitionedMap::Part::move_into(std::int64_t* room, std::size_t size,
                                     ZeroedArray<std::int64_t> owner, bool touch) {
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

}  // namespace matriline
