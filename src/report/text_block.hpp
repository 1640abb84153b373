// The line ends of the output files, and blocks of report text composed
// away from their file, for instance on a worker thread, with the line end
// of the file they are for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace matriline {

// How a file ends its lines: the reports and the drawing with CR LF, the TSV
// tables that R and pandas read with LF alone. Each output file has one,
// given when it is created; these are its bytes.
enum class LineEnd : std::uint8_t { crlf, lf };

inline constexpr std::string_view line_end_bytes(LineEnd end) {
  return end == LineEnd::crlf ? std::string_view("\r\n", 2) : std::string_view("\n", 1);
}

// Writes the line end at `p`, which has room for two bytes, and returns the
// byte after it.
inline char* put_line_end(char* p, LineEnd end) {
  if (end == LineEnd::crlf) *p++ = '\r';
  *p++ = '\n';
  return p;
}

// Text composed away from its file, for instance by a worker thread: made
// with the line end of its file (OutputFile::line_end()), which end_line()
// writes. An OutputFile takes the block's bytes as they stand.
class TextBlock {
 public:
  // A block for a file of CR LF lines, as most reports are.
  TextBlock() = default;
  explicit TextBlock(LineEnd line_end) : line_end_(line_end) {}
  ~TextBlock() { free_room(data_, capacity_); }
  // A block moved from is left empty, with no room.
  TextBlock(TextBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        line_end_(other.line_end_) {}
  TextBlock& operator=(TextBlock&& other) noexcept {
    if (this != &other) {
      free_room(data_, capacity_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      line_end_ = other.line_end_;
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
  // Ends the line with the block's line end.
  void end_line() {
    char* p = room(2);
    size_ = static_cast<std::size_t>(put_line_end(p, line_end_) - data_);
  }
  LineEnd line_end() const { return line_end_; }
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
  LineEnd line_end_ = LineEnd::crlf;
};

}  // namespace matriline
