// Growth of the unit tables.
#include "model/unit_table.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/pages.hpp"

namespace matriline {

// Entries from clean_from_ up to capacity_ still hold the zeros they were mapped with, so resize()
// can skip writing them; the mark has to follow the block and the size.
UnitTable::~UnitTable() {
  free_zeroed(data_, capacity_ * sizeof(std::int32_t));
}

void UnitTable::swap(UnitTable& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(clean_from_, other.clean_from_);
}

void UnitTable::reserve(std::size_t length) {
  if (length <= capacity_) return;
  // The limit, an eighth of the size_t range, keeps both the byte count and resize()'s doubled
  // capacity from wrapping.
  if (length > std::size_t(-1) / 2 / sizeof(std::int32_t)) throw std::bad_alloc();
  auto* bigger = static_cast<std::int32_t*>(map_zeroed(length * sizeof(std::int32_t)));
  // Only the entries in use need copying: growing sets every entry past the
  // size anew, and in the new block they have never been written.
  if (size_ > 0) std::memcpy(bigger, data_, size_ * sizeof(std::int32_t));
  free_zeroed(data_, capacity_ * sizeof(std::int32_t));
  data_ = bigger;
  capacity_ = length;
  clean_from_ = size_;
}

void UnitTable::touch(std::size_t from, std::size_t to) {
  to = std::min(to, capacity_);
  if (from < to) touch_pages(data_ + from, (to - from) * sizeof(std::int32_t));
}

// Moves neither size_ nor clean_from_; adopt() then takes the filled entries in.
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
    // Growing from 10 to 50 with clean_from_ at 30 writes zeros to 10-29 only; another value fills
    // 10-49.
    const std::size_t stop = value == 0 ? std::min(length, clean_from_) : length;
    if (stop > size_) std::fill(data_ + size_, data_ + stop, value);
    clean_from_ = std::max(clean_from_, length);
  }
  // Shrinking leaves clean_from_ alone, so dropped entries are overwritten on regrowth.
  size_ = length;
}

}  // namespace matriline
