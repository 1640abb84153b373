// The room of text blocks: from the heap, or mapped pages for large ones.
#include "report/text_block.hpp"

#include <algorithm>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {
// Text blocks of this much room and more are mapped pages of their own.
constexpr std::size_t mapped_room = tuning::huge_page_bytes;
}  // namespace

void TextBlock::grow(std::size_t n) {
  std::size_t cap = std::max<std::size_t>(capacity_ * 2, 4096);
  while (cap - size_ < n) cap *= 2;
  char* bigger = take_room(cap);
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  free_room(data_, capacity_);
  data_ = bigger;
  capacity_ = cap;
}

char* TextBlock::take_room(std::size_t bytes) {
  if (bytes >= mapped_room) return static_cast<char*>(map_zeroed(bytes));
  return new char[bytes];
}

void TextBlock::free_room(char* room, std::size_t bytes) {
  if (room == nullptr) return;
  if (bytes >= mapped_room)
    free_zeroed(room, bytes);
  else
    delete[] room;
}

}  // namespace matriline
