// A list of short texts kept in one block: the ID texts and names of a
// pedigree read from a form whose IDs are text, millions of them at a few
// bytes each, without a heap string apiece. A text of up to 15 bytes stands
// in its entry itself, so that reading it touches one cache line; longer
// ones stand in a block of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pages.hpp"

namespace matriline {

class TextList {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Appends `text` as the last entry.
  void push_back(std::string_view text) { entries_.push_back(entry_of(text)); }
  // Makes the list `n` entries long; new entries are empty.
  void resize(std::size_t n) { entries_.resize(n, Entry{}); }
  // Replaces entry `i`; a long earlier text stays in the block unused.
  void set(std::size_t i, std::string_view text) { entries_[i] = entry_of(text); }
  // The text of entry i; valid until the list next changes.
  std::string_view operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    if (e.bytes[15] != long_text) return std::string_view(e.bytes, e.bytes[15]);
    std::uint64_t at;
    std::uint32_t length;
    std::memcpy(&at, e.bytes, sizeof at);
    std::memcpy(&length, e.bytes + 8, sizeof length);
    return std::string_view(long_.data() + at, length);
  }
  // Asks for entry i ahead of a lookup.
  void prefetch(std::size_t i) const { prefetch_address(&entries_[i]); }
  void reserve(std::size_t entries, std::size_t bytes) {
    entries_.reserve(entries);
    long_.reserve(bytes);
  }

 private:
  static constexpr char long_text = 16;  // in bytes[15]: the text stands in long_
  struct Entry {
    char bytes[16] = {};  // the text and, in bytes[15], its length
  };
  Entry entry_of(std::string_view text) {
    Entry e;
    if (text.size() < 16) {
      if (!text.empty()) std::memcpy(e.bytes, text.data(), text.size());
      e.bytes[15] = static_cast<char>(text.size());
      return e;
    }
    const std::uint64_t at = long_.size();
    const auto length = static_cast<std::uint32_t>(text.size());
    long_.append(text);
    std::memcpy(e.bytes, &at, sizeof at);
    std::memcpy(e.bytes + 8, &length, sizeof length);
    e.bytes[15] = long_text;
    return e;
  }
  std::vector<Entry> entries_;
  std::string long_;
};

}  // namespace matriline
