// A block of report text composed away from its file, for instance on a
// worker thread, under the writer's rule: end_line() stores a line break as CR LF.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace matriline {

// Text composed away from its file, for instance by a worker thread, under the
// same rule: end_line() stores a line break as CR LF. An OutputFile takes the
// block's bytes as they stand.
class TextBlock {
 public:
  TextBlock() = default;
  ~TextBlock() { free_room(data_, capacity_); }
  // A block moved from is left empty, with no room.
  TextBlock(TextBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TextBlock& operator=(TextBlock&& other) noexcept {
    if (this != &other) {
      free_room(data_, capacity_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // A fragment that holds no line break.
  void add(std::string_view fragment) {
    char* p = room(fragment.size());
    std::memcpy(p, fragment.data(), fragment.size());
    size_ += fragment.size();
  }
  void add(char c) {
    *room(1) = c;
    ++size_;
  }
  void end_line() {
    char* p = room(2);
    p[0] = '\r';
    p[1] = '\n';
    size_ += 2;
  }
  // The line end of the TSV tables that R and pandas read: LF alone.
  void end_lf_line() { add('\n'); }
  // Space for `n` more bytes; commit(k) then keeps the first k of them.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(std::size_t n) { size_ += n; }
  // Room for `n` bytes in all, so that a block filled again and again does
  // not grow step by step; the room takes memory only as it is written.
  void reserve(std::size_t n) {
    if (capacity_ < n) grow(n - size_);
  }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  void grow(std::size_t n);
  // Large rooms are mapped pages of their own, on huge pages where the
  // system has them: fewer first touches and a cheaper release.
  static char* take_room(std::size_t bytes);
  static void free_room(char* room, std::size_t bytes);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace matriline
