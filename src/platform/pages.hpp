// Memory pages: zero-filled blocks (from the heap when small, mapped pages on
// huge pages when large), first touches, and cache prefetches.
#pragma once

#include <cstddef>
#include <utility>

namespace matriline {

// Starts loading the cache line of `p`. An explicit instruction on x86-64:
// GCC 12 drops __builtin_prefetch in some of the loops that need it.
inline void prefetch_address(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// A zero-filled block of `bytes`. Small blocks come from the heap; larger
// ones are pages from the system, untouched until used, and large ones ask
// for transparent huge pages. Throws std::bad_alloc. Give it back with
// free_zeroed() and the same size.
void* map_zeroed(std::size_t bytes);
void free_zeroed(void* block, std::size_t bytes);
// Writes one byte of every memory page of the block, keeping its value. The
// first write to a fresh page is what costs (on this kind of machine several
// microseconds a page); threads that touch parts of a block at once share it.
void touch_pages(void* block, std::size_t bytes);
// Asks for transparent huge pages for the whole 2 MiB stretches of a block
// (say, a large string about to be filled) before its pages are touched:
// one fault and one clearing a huge page instead of 512.
void advise_huge_pages(void* block, std::size_t bytes);

// A zero-filled array from map_zeroed(). Large ones ask for transparent huge
// pages before any page is touched: tables read at random would otherwise
// pay a TLB miss per access.
template <typename T>
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t count)
      : data_(static_cast<T*>(map_zeroed(count * sizeof(T)))), count_(count) {}
  ZeroedArray(ZeroedArray&& other) noexcept { swap(other); }
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    swap(other);
    return *this;
  }
  ~ZeroedArray() { free_zeroed(data_, count_ * sizeof(T)); }
  void swap(ZeroedArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
  }
  std::size_t size() const { return count_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  template <typename I>
  T& operator[](I i) {
    return data_[i];
  }
  template <typename I>
  const T& operator[](I i) const {
    return data_[i];
  }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace matriline
