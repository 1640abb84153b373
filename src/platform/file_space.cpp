// File-space reservation with fallocate, within the free space of the file
// system, and the free space of a directory.
#include "platform/file_space.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/tuning.hpp"

namespace matriline {

void FileSpace::before_write(int fd, std::uint64_t written, std::uint64_t end) {
  using tuning::reserve_step;
  if (!reserving_ || end <= reserved_) return;
  // Up to the expected size, the space is set aside as far as it goes (a
  // step at most at a time); past it, as for a file of unknown size, from
  // reserve_from beyond it on.
  const bool within = expected_ >= tuning::reserve_expected_from && reserved_ < expected_;
  if (!within && end < expected_ + tuning::reserve_from) return;
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0 || static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize <
                                      tuning::reserve_margin * reserve_step) {
    reserving_ = false;
    return;
  }
  const std::uint64_t ahead = (end / reserve_step + 1) * reserve_step;
  const std::uint64_t to = within ? std::max(end, std::min(expected_, ahead)) : ahead;
  const std::uint64_t from = std::max(reserved_, written);
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from)) != 0) {
    reserving_ = false;
    // A failed call may still have set part of the range aside.
    reserved_ = to;
    return;
  }
  reserved_ = to;
}

void FileSpace::release(int fd, std::uint64_t written) {
  if (fd < 0 || reserved_ <= written) return;
  // Cutting the file to its own size frees the blocks past its end. Should
  // that fail, the file's bytes are whole all the same; only the space stays.
  if (::ftruncate(fd, static_cast<off_t>(written)) != 0) return;
  reserved_ = 0;
}

std::optional<std::uint64_t> free_bytes(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace matriline
