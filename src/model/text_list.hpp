// A list of short texts kept in one block: the ID texts and names of a
// pedigree read from a form whose IDs are text, millions of them at a few
// bytes each, without a heap string apiece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace matriline {

class TextList {
 public:
  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // Appends `text` as the last entry.
  void push_back(std::string_view text) {
    spans_.push_back({bytes_.size(), static_cast<std::uint32_t>(text.size())});
    bytes_.append(text);
  }
  // Makes the list `n` entries long; new entries are empty.
  void resize(std::size_t n) { spans_.resize(n, Span{0, 0}); }
  // Replaces entry `i`; the earlier text stays in the block unused.
  void set(std::size_t i, std::string_view text) {
    spans_[i] = {bytes_.size(), static_cast<std::uint32_t>(text.size())};
    bytes_.append(text);
  }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(static_cast<std::size_t>(spans_[i].at),
                                           spans_[i].length);
  }
  void reserve(std::size_t entries, std::size_t bytes) {
    spans_.reserve(entries);
    bytes_.reserve(bytes);
  }

 private:
  struct Span {
    std::uint64_t at;
    std::uint32_t length;
  };
  std::string bytes_;
  std::vector<Span> spans_;
};

}  // namespace matriline
