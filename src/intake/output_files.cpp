// The CR LF writer: buffered output onto a file descriptor or a string.
#include "intake/output_files.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "intake/run_state.hpp"

namespace matriline {

namespace {
constexpr std::size_t buffer_size = std::size_t{1} << 20;
// Blocks at least this large skip the buffer and go to the file at once.
constexpr std::size_t direct_bytes = std::size_t{64} << 10;
// Text blocks of this much room and more are mapped pages of their own.
constexpr std::size_t mapped_room = std::size_t{2} << 20;
// A file that grows past reserve_from gets its disk space reserve_step at a
// time ahead of its writes, as long as the file system has at least
// reserve_margin steps free: reserving never takes the last of the space
// that other files need.
constexpr std::uint64_t reserve_from = std::uint64_t{8} << 20;
constexpr std::uint64_t reserve_step = std::uint64_t{64} << 20;
constexpr std::uint64_t reserve_margin = 8;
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
    unmap(room, bytes);
  else
    delete[] room;
}

OutputFile::~OutputFile() {
  release();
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
  if (reserving_ && written_ + left > reserved_ && written_ + left >= reserve_from)
    reserve_ahead(written_ + left);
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

// Sets disk space aside up to a step past `end`, without changing the file's
// size. Buffered writes into space set aside cost much less than writes that
// leave the allocation to the file system. Where it cannot be had (a file
// system or file that does not support it, little free space), writing goes
// on as before.
void OutputFile::reserve_ahead(std::uint64_t end) {
  struct statvfs fs {};
  if (::fstatvfs(fd_, &fs) != 0 ||
      static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < reserve_margin * reserve_step) {
    reserving_ = false;
    return;
  }
  const std::uint64_t to = (end / reserve_step + 1) * reserve_step;
  const std::uint64_t from = std::max(reserved_, written_);
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from)) != 0) {
    reserving_ = false;
    // A failed call may still have set part of the range aside.
    reserved_ = to;
    return;
  }
  reserved_ = to;
}

// Gives back the space set aside past the file's end.
void OutputFile::release() {
  if (fd_ < 0 || reserved_ <= written_) return;
  // Cutting the file to its own size frees the blocks past its end. Should
  // that fail, the file's bytes are whole all the same; only the space stays.
  if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) return;
  reserved_ = 0;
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
  release();
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  sink_ = nullptr;
  return error_ == 0;
}

BackgroundWriter::BackgroundWriter(OutputFile& file) : file_(file) {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    // No thread to be had: hand_over() writes the blocks itself.
  }
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard guard(lock_);
    done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::hand_over(TextBlock& block) {
  if (!thread_.joinable()) {
    file_.write(block);
    block.clear();
    return;
  }
  std::unique_lock guard(lock_);
  // At most a few blocks wait, so that a slow file holds back the rest.
  changed_.wait(guard, [&] { return queue_.size() < max_waiting; });
  TextBlock spare;
  if (!free_.empty()) {
    spare = std::move(free_.back());
    free_.pop_back();
  }
  spare.clear();
  queue_.push_back(std::move(block));
  block = std::move(spare);
  // The writing thread is not woken: it looks for blocks every idle_poll.
}

void BackgroundWriter::serve() {
  for (;;) {
    TextBlock block;
    {
      std::unique_lock guard(lock_);
      while (!done_ && queue_.empty()) changed_.wait_for(guard, idle_poll);
      if (queue_.empty()) return;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    file_.write(block);
    {
      std::lock_guard guard(lock_);
      free_.push_back(std::move(block));
    }
    changed_.notify_all();
  }
}

std::vector<OutputFile*> FileSet::all() {
  return {&main_output,     &informative_list,   &conflicting_all, &error_records,
          &explicit_matrix, &misplaced_branches, &table1,          &table2};
}

}  // namespace matriline
