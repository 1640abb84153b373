// Zero-filled blocks from the heap or the system's pages, and page touching.
#include "platform/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/tuning.hpp"

namespace matriline {

void* map_zeroed(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < tuning::heap_block_limit) {
    void* p = std::calloc(bytes, 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  constexpr std::size_t huge = tuning::huge_page_bytes;
  if (bytes < huge) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  // A huge page needs a 2 MiB boundary: map a little more, then give back
  // what lies before the first boundary and after the block.
  void* p =
      ::mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(p);
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + huge - 1) &
                                          ~(std::uintptr_t{huge} - 1));
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* tail = aligned + bytes;
  char* end = start + bytes + huge;
  // The tail starts on a page boundary when `bytes` is a whole number of pages.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  char* tail_page = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(tail) + page - 1) &
                                            ~(std::uintptr_t{page} - 1));
  if (end > tail_page) ::munmap(tail_page, static_cast<std::size_t>(end - tail_page));
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
  return aligned;
}

void free_zeroed(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < tuning::heap_block_limit)
    std::free(block);
  else
    ::munmap(block, bytes);
}

void advise_huge_pages(void* block, std::size_t bytes) {
  constexpr std::uintptr_t huge = tuning::huge_page_bytes;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (start + bytes) & ~(huge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void touch_pages(void* block, std::size_t bytes) {
  // An atomic "or 0" writes without reading first. A read of a fresh page
  // would map the shared zero page, and the write after it would have to
  // replace that mapping on every processor that runs a thread of the
  // process: that took 30 microseconds a page here, instead of under 4.
  char* p = static_cast<char*>(block);
  for (std::size_t at = 0; at < bytes; at += tuning::small_page_bytes)
    __atomic_fetch_or(p + at, 0, __ATOMIC_RELAXED);
}

}  // namespace matriline
