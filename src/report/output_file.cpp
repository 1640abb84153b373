// The CR LF writer: buffered output onto a file descriptor or a string.
#include "report/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/tuning.hpp"

namespace matriline {

namespace {
constexpr std::size_t buffer_size = tuning::write_buffer_bytes;
// Blocks at least this large skip the buffer and go to the file at once.
constexpr std::size_t direct_bytes = tuning::direct_write_bytes;
}  // namespace

OutputFile::~OutputFile() {
  space_.release(fd_, written_);
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::create(const std::string& path, std::string name) {
  name_ = std::move(name);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  buffer_.reserve(buffer_size);
  return true;
}

void OutputFile::attach(std::string* sink, std::string name) {
  name_ = std::move(name);
  sink_ = sink;
  buffer_.reserve(buffer_size);
}

void OutputFile::write(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = found ? static_cast<const char*>(found) : end;
    std::size_t run = static_cast<std::size_t>(stop - p);
    while (run > 0) {
      if (buffer_.size() == buffer_.capacity()) drain();
      std::size_t room = buffer_.capacity() - buffer_.size();
      std::size_t take = run < room ? run : room;
      buffer_.insert(buffer_.end(), p, p + take);
      p += take;
      run -= take;
    }
    if (stop < end) {
      if (buffer_.capacity() - buffer_.size() < 2) drain();
      buffer_.push_back('\r');
      buffer_.push_back('\n');
      ++p;
    }
  }
}

void OutputFile::write_int(std::int64_t value) {
  char digits[24];
  char* q = digits + sizeof digits;
  std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  do {
    *--q = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--q = '-';
  // Digits hold no line break, so they bypass the line-end scan.
  const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - q);
  if (buffer_.capacity() - buffer_.size() < n) drain();
  buffer_.insert(buffer_.end(), q, q + n);
}

void OutputFile::write(const TextBlock& block) {
  std::string_view bytes = block.bytes();
  if (bytes.size() >= direct_bytes && fd_ >= 0) {
    // Large blocks go straight to the file, without a copy.
    drain();
    write_all(bytes.data(), bytes.size());
    return;
  }
  while (!bytes.empty()) {
    if (buffer_.size() == buffer_.capacity()) drain();
    std::size_t take = std::min(bytes.size(), buffer_.capacity() - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.data(), bytes.data() + take);
    bytes.remove_prefix(take);
  }
}

void OutputFile::write_all(const char* p, std::size_t left) {
  if (error_ != 0) return;
  if (sink_ != nullptr) {
    sink_->append(p, left);
    return;
  }
  space_.before_write(fd_, written_, written_ + left);
  while (left > 0 && fd_ >= 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
    if (n == 0) {
      error_ = EIO;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
}

void OutputFile::drain() {
  if (buffer_.capacity() == 0) buffer_.reserve(buffer_size);
  if (buffer_.empty()) return;
  write_all(buffer_.data(), buffer_.size());
  // After a failure the bytes are dropped: the run reports the file and stops.
  buffer_.clear();
}

bool OutputFile::flush() {
  drain();
  return error_ == 0;
}

bool OutputFile::close() {
  drain();
  space_.release(fd_, written_);
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  sink_ = nullptr;
  return error_ == 0;
}

std::vector<OutputFile*> FileSet::all() {
  return {&main_output,     &informative_list,   &conflicting_all, &error_records,
          &explicit_matrix, &misplaced_branches, &table1,          &table2};
}

const OutputFile* FileSet::first_failure() {
  for (const OutputFile* f : all())
    if (f->is_open() && f->failed()) return f;
  return nullptr;
}

}  // namespace matriline
