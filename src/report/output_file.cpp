// The writer: buffered output onto a file descriptor or a string, each line
// ended as its file ends lines.
#include "report/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "model/run_error.hpp"
#include "platform/interrupts.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {
constexpr std::size_t buffer_size = tuning::write_buffer_bytes;
constexpr std::size_t first_buffer_size = tuning::first_write_buffer_bytes;
// A string takes its bytes without a system call: its buffer only gathers
// small writes, and a small run in memory allocates little for it.
constexpr std::size_t sink_buffer_size = 512;
// Blocks at least this large skip the buffer and go to the file at once.
constexpr std::size_t direct_bytes = tuning::direct_write_bytes;
}  // namespace

OutputFile::~OutputFile() {
  space_.release(fd_, written_);
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::create(const std::string& path, std::string shown, LineEnd line_end) {
  shown_ = std::move(shown);
  line_end_ = line_end;
  // A pipe or a device may keep the opening waiting; a signal that ends the
  // wait ends the run, any other opens again.
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR && interrupt_signal() == 0);
  if (fd_ < 0) fail(errno);
  buffer_.reserve(first_buffer_size);
}

bool OutputFile::create_new(const std::string& path, std::string shown, LineEnd line_end,
                            std::optional<unsigned> mode) {
  shown_ = std::move(shown);
  line_end_ = line_end;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0 && errno == EEXIST) return false;
  if (fd_ < 0) fail(errno);
  // The file it replaces keeps its permissions; should that fail, the new
  // one keeps those of a new file.
  if (mode) (void)::fchmod(fd_, static_cast<mode_t>(*mode));
  buffer_.reserve(first_buffer_size);
  return true;
}

void OutputFile::attach(std::string* sink, std::string shown, LineEnd line_end) {
  shown_ = std::move(shown);
  line_end_ = line_end;
  sink_ = sink;
  buffer_.reserve(sink_buffer_size);
}

void OutputFile::write(std::string_view text) {
  if (line_end_ == LineEnd::lf) {
    // Line breaks stay as they are.
    while (!text.empty()) {
      if (buffer_.size() == buffer_.capacity()) drain();
      const std::size_t take = std::min(text.size(), buffer_.capacity() - buffer_.size());
      buffer_.insert(buffer_.end(), text.data(), text.data() + take);
      text.remove_prefix(take);
    }
    return;
  }
  const std::string_view end = line_end_bytes(line_end_);
  const char* p = text.data();
  const char* stop_at = p + text.size();
  while (p < stop_at) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(stop_at - p));
    const char* stop = found ? static_cast<const char*>(found) : stop_at;
    std::size_t run = static_cast<std::size_t>(stop - p);
    while (run > 0) {
      if (buffer_.size() == buffer_.capacity()) drain();
      std::size_t room = buffer_.capacity() - buffer_.size();
      std::size_t take = run < room ? run : room;
      buffer_.insert(buffer_.end(), p, p + take);
      p += take;
      run -= take;
    }
    if (stop < stop_at) {
      if (buffer_.capacity() - buffer_.size() < end.size()) drain();
      buffer_.insert(buffer_.end(), end.begin(), end.end());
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
  // A block made for a file of other line ends would mix them in this one.
  if (block.line_end() != line_end_ && !block.empty())
    throw std::logic_error("a text block of other line ends for " + shown_);
  std::string_view bytes = block.bytes();
  if (bytes.size() >= direct_bytes) {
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
  if (sink_ != nullptr) {
    sink_->append(p, left);
    written_ += left;
    return;
  }
  if (fd_ < 0) return;
  stop_if_interrupted();
  space_.before_write(fd_, written_, written_ + left);
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        stop_if_interrupted();
        continue;
      }
      fail(errno);
    }
    if (n == 0) fail(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
}

void OutputFile::fail(int error) {
  // Nothing more reaches the file: the run ends with this failure.
  buffer_.clear();
  space_.release(fd_, written_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  sink_ = nullptr;
  if (error == EINTR) stop_if_interrupted();
  throw RunError(FailureKind::output, "cannot write " + shown_ + ": " + std::strerror(error));
}

void OutputFile::drain() {
  if (buffer_.capacity() == 0)
    buffer_.reserve(sink_ != nullptr ? sink_buffer_size : first_buffer_size);
  if (buffer_.empty()) return;
  const bool full = buffer_.size() == buffer_.capacity();
  write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  // A buffer that fills up grows, up to buffer_size.
  if (full && sink_ == nullptr && buffer_.capacity() < buffer_size)
    buffer_.reserve(std::min(buffer_size, 2 * buffer_.capacity()));
}

void OutputFile::flush() {
  drain();
}

void OutputFile::close() {
  drain();
  space_.release(fd_, written_);
  if (fd_ >= 0) {
    const int closed = ::close(fd_);
    const int error = errno;
    fd_ = -1;
    if (closed != 0) fail(error);
  }
  sink_ = nullptr;
}

void OutputFile::close_quietly() noexcept {
  try {
    close();
  } catch (...) {
    // The run has said why it ended; this file's failure adds nothing.
  }
}

std::vector<OutputFile*> FileSet::all() {
  return {&main_output,     &informative_list,   &conflicting_all, &error_records,
          &explicit_matrix, &misplaced_branches, &table1,          &table2};
}

}  // namespace matriline
