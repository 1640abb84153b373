// Disk space set aside ahead of a growing file's writes, and given back;
// the free space of a directory's file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace matriline {

// Sets disk space aside for an open file a step at a time ahead of its
// writes, without changing its size: buffered writes into space set aside
// cost much less than writes that leave the allocation to the file system.
// Where it cannot be had (a file system or file that does not support it,
// little free space), it stops trying and writing goes on as before.
class FileSpace {
 public:
  // The file will hold at least `bytes`: its space up to there is set aside
  // from its first writes on (when there are enough of them), and it is
  // never set aside past that before the file has grown well past it, so
  // that a file of about that size has nothing to give back on closing.
  void expect(std::uint64_t bytes) { expected_ = bytes; }
  // Called before the file's bytes grow from `written` to `end`.
  void before_write(int fd, std::uint64_t written, std::uint64_t end);
  // Gives back the space set aside past the file's `written` bytes.
  void release(int fd, std::uint64_t written);

 private:
  std::uint64_t reserved_ = 0;  // the end of the space set aside
  std::uint64_t expected_ = 0;  // bytes the file will hold at least
  bool reserving_ = true;
};

// Bytes that an unprivileged process may still write to the file system of
// directory `dir` ("": the current one); none when it cannot be told.
std::optional<std::uint64_t> free_bytes(const std::string& dir);

}  // namespace matriline
