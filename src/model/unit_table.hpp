// A unit table: one signed 32-bit entry per unit index, grown without
// touching the pages it does not write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matriline {

// Entries come from zero-filled blocks (mapped pages, huge pages for a large
// table). Entries past every length the table has had were never written,
// so growing with 0 writes nothing and those pages stay untouched until
// used; a table that is mostly 0 takes little memory. Indexed by a unit
// index as it is (any integer type).
class UnitTable {
 public:
  using value_type = std::int32_t;
  UnitTable() = default;
  UnitTable(UnitTable&& other) noexcept { swap(other); }
  UnitTable& operator=(UnitTable&& other) noexcept {
    swap(other);
    return *this;
  }
  UnitTable(const UnitTable&) = delete;
  UnitTable& operator=(const UnitTable&) = delete;
  ~UnitTable();
  void swap(UnitTable& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  template <typename I>
  std::int32_t& operator[](I i) {
    return data_[i];
  }
  template <typename I>
  const std::int32_t& operator[](I i) const {
    return data_[i];
  }
  std::int32_t* begin() { return data_; }
  std::int32_t* end() { return data_ + size_; }
  const std::int32_t* begin() const { return data_; }
  const std::int32_t* end() const { return data_ + size_; }
  std::int32_t& back() { return data_[size_ - 1]; }
  const std::int32_t& back() const { return data_[size_ - 1]; }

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

}  // namespace matriline
