// The partitioned map's parts: their room, its growth and first touches.
#include "platform/partitioned_map.hpp"

#include <utility>

#include "platform/tuning.hpp"

namespace matriline {

PartitionedMap::PartitionedMap() = default;

std::int32_t PartitionedMap::find_in_part(std::int32_t id) const {
  return part_table(id).probe(within(id), SameId{id}).unit();
}

std::int32_t PartitionedMap::find_or_insert_in_part(std::int32_t id, std::int32_t unit,
                                                    bool& inserted) {
  Table& table = part_table(id);
  Slot& slot = table.probe(within(id), SameId{id});
  inserted = slot.empty();
  if (!inserted) return slot.unit();
  if (table.fill(slot, Slot::of(id, unit))) grow(table, 2 * table.size(), true);
  return unit;
}

void PartitionedMap::set_unit_in_part(std::int32_t id, std::int32_t unit) {
  part_table(id).probe(within(id), SameId{id}) = Slot::of(id, unit);
}

void PartitionedMap::grow(Table& table, std::size_t size, bool touch) {
  table.resize(
      size, [](const Slot& s) { return within(s.id()); }, touch);
}

void PartitionedMap::reserve(std::size_t ids) {
  // Fibonacci hashing spreads IDs evenly over the parts; a part that gets
  // more grows by itself.
  const std::size_t each = ids / part_count + 1;
  const std::size_t size = slots_for(each);
  bool all_grow = block_.size() == 0;
  for (const Part& part : parts_) all_grow = all_grow && part.table.size() < size;
  if (all_grow && size * part_count * sizeof(Slot) >= tuning::huge_page_bytes) {
    block_ = ZeroedArray<Slot>(size * part_count);
    for (std::size_t p = 0; p < part_count; ++p)
      parts_[p].table.move_into(
          &block_[p * size], size, ZeroedArray<Slot>(),
          [](const Slot& s) { return within(s.id()); }, false);
    return;
  }
  for (Part& part : parts_)
    if (size > part.table.size()) grow(part.table, size, false);
}

bool PartitionedMap::index_below(std::uint32_t bound) {
  if (direct_bound_ != 0) return false;
  for (const Part& part : parts_)
    if (part.table.used() != 0) return false;
  by_id_ = ZeroedArray<std::int32_t>(bound);
  // Each lookup reads its entry before it writes it: a fresh small page
  // would be mapped to the shared zero page by the read, and replaced on
  // every processor that runs a thread of the process at the write (30
  // microseconds a page here, 4.5 ms of the 30 000-unit cases' reading).
  // A table of small pages is written once first instead; a larger one,
  // on huge pages, keeps its untouched pages free.
  const std::size_t bytes = std::size_t{bound} * sizeof(std::int32_t);
  if (bytes < tuning::huge_page_bytes) touch_pages(by_id_.data(), bytes);
  direct_bound_ = bound;
  return true;
}

}  // namespace matriline
