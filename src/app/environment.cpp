// The file system and the files in memory that a run reads and writes.
#include "app/environment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "model/diagnostics.hpp"
#include "model/run_error.hpp"
#include "platform/file_space.hpp"
#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {

[[noreturn]] void cannot_read(const std::string& name, std::string_view why) {
  throw RunError(FailureKind::input, "cannot read " + quoted(name) + ": " + std::string(why));
}

// The whole of an open file, which diagnostics call `name`. A regular file
// is read straight into a string of its size (on huge pages when large: its
// zero-filling cost 0.4 s in 4 KiB pages for 500 MB), and on until its end,
// in case it has grown; other inputs (pipes) through a small buffer.
std::string read_whole(int fd, const std::string& name) {
  std::string out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    out.reserve(static_cast<std::size_t>(info.st_size) + 1);
    if (out.capacity() >= tuning::huge_page_bytes) advise_huge_pages(out.data(), out.capacity());
    out.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    while (true) {
      if (got == out.size()) out.resize(out.size() + tuning::small_read_bytes);
      const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        cannot_read(name, std::strerror(errno));
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  char buffer[tuning::small_read_bytes];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      cannot_read(name, std::strerror(errno));
    }
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

[[noreturn]] void no_input(const std::string& path) {
  throw RunError::start_up(FailureKind::input, path + " doesn't exist\n");
}

}  // namespace

// ------------------------------------------------------------ the file system

OpenInput FileSystem::open_input(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) no_input(path);
  OpenInput input{
      fd,
      {},
      {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
      {}};
  if (S_ISREG(info.st_mode)) input.size = static_cast<std::uint64_t>(info.st_size);
  return input;
}

void FileSystem::close_input(OpenInput& input) noexcept {
  if (input.fd >= 0) ::close(input.fd);
  input.fd = -1;
}

std::string FileSystem::read_all(const OpenInput& input, const std::string& name) {
  return read_whole(input.fd, name);
}

std::string FileSystem::read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_read(path, std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) cannot_read(path, "it is a directory");
  return read_whole(fd, path);
}

std::optional<FileIdentity> FileSystem::identify(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

void FileSystem::create(OutputFile& file, const std::string& path, std::string shown,
                        LineEnd line_end) {
  file.create(path, std::move(shown), line_end);
}

void FileSystem::check_creatable(const std::string& path, const std::string& shown) {
  // An existing file is opened without being emptied; a new one is created
  // and removed again.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return;
  }
  int error = errno;
  if (error == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    error = errno;
    // A link to a file not yet there, or a pipe nobody reads yet: the
    // file's own creation decides.
    if (error == ENOENT || error == ENXIO) return;
  }
  throw RunError(FailureKind::output, "cannot write " + shown + ": " + std::strerror(error));
}

void FileSystem::remove(const std::string& path) {
  ::unlink(path.c_str());
}

namespace {

// The directory part of a path, its last slash included ("" for none), and
// the name after it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

StagedPath FileSystem::create_staged(OutputFile& file, const std::string& path, std::string shown,
                                     LineEnd line_end) {
  const auto in_place = [&]() -> StagedPath {
    file.create(path, std::move(shown), line_end);
    return {std::string(), path};
  };
  // A path among the system's devices and streams (/dev/stdout, a
  // descriptor under /proc) names a stream, which is written as it is.
  const auto stream = [](std::string_view p) {
    return p.starts_with("/dev/") || p.starts_with("/proc/");
  };
  if (stream(path)) return in_place();
  std::string target = path;
  std::optional<unsigned> mode;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      // The link stays; the file it names is replaced.
      char* real = ::realpath(path.c_str(), nullptr);
      const bool named = real != nullptr && ::stat(real, &info) == 0;
      if (named) target = real;
      std::free(real);
      if (!named || stream(target)) return in_place();
    }
    // A directory is refused as its creation refuses it.
    if (!S_ISREG(info.st_mode)) return in_place();
    mode = static_cast<unsigned>(info.st_mode & 07777);
  }
  const auto [dir, name] = split_path(target);
  // A file that may be written in a directory that takes no new one is
  // written in place, and one that may not be written is refused as its
  // creation refuses it.
  if (mode && (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0 ||
               ::access(target.c_str(), W_OK) != 0))
    return in_place();
  // The process number keeps two runs in one directory apart; a name left
  // by a run that was killed is passed over.
  const std::string stem = dir + "." + name + ".matriline-" + std::to_string(::getpid()) + "-";
  for (std::uint64_t n = 0;; ++n) {
    std::string temp = stem + std::to_string(n);
    if (file.create_new(temp, shown, line_end, mode)) return {std::move(temp), target};
  }
}

void FileSystem::replace(const StagedPath& staged, const std::string& shown) {
  if (staged.temp.empty()) return;
  if (::rename(staged.temp.c_str(), staged.target.c_str()) != 0)
    throw RunError(FailureKind::output, "cannot write " + shown + ": " + std::strerror(errno));
}

bool FileSystem::same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::optional<FileIdentity> at_a = identify(a);
  const std::optional<FileIdentity> at_b = identify(b);
  if (at_a || at_b) return at_a && at_b && *at_a == *at_b;
  const auto [dir_a, name_a] = split_path(a);
  const auto [dir_b, name_b] = split_path(b);
  if (name_a != name_b) return false;
  const std::optional<FileIdentity> in_a = identify(dir_a.empty() ? "." : dir_a);
  const std::optional<FileIdentity> in_b = identify(dir_b.empty() ? "." : dir_b);
  return in_a && in_b && *in_a == *in_b;
}

std::optional<std::uint64_t> FileSystem::free_space(const std::string& dir) {
  return free_bytes(dir);
}

// ------------------------------------------------------------ files in memory

MemoryFiles::MemoryFiles(const std::map<std::string, std::string>& inputs) {
  for (const auto& [path, bytes] : inputs) put(path, bytes);
}

std::string MemoryFiles::normal(std::string_view path) {
  // The path's parts but for empty ones and ".", joined by single slashes.
  std::string out;
  if (path.starts_with('/')) out.push_back('/');
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(std::min(slash + 1, path.size()));
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

MemoryFiles::File* MemoryFiles::find(const std::string& path) {
  const auto at = files_.find(normal(path));
  return at == files_.end() ? nullptr : &at->second;
}

void MemoryFiles::put(const std::string& path, std::string bytes) {
  File& file = files_[normal(path)];
  if (file.node == 0) file.node = next_node_++;
  file.bytes = std::move(bytes);
}

std::map<std::string, std::string> MemoryFiles::take_created() {
  std::map<std::string, std::string> out;
  for (auto& [path, file] : files_)
    if (!file.created_as.empty()) out.emplace(file.created_as, std::move(file.bytes));
  return out;
}

OpenInput MemoryFiles::open_input(const std::string& path) {
  const File* file = find(path);
  if (file == nullptr) no_input(path);
  return {-1, file->bytes, {0, file->node}, file->bytes.size()};
}

void MemoryFiles::close_input(OpenInput& input) noexcept {
  input.bytes = {};
}

std::string MemoryFiles::read_all(const OpenInput& input, const std::string&) {
  return std::string(input.bytes);
}

std::string MemoryFiles::read_file(const std::string& path) {
  const File* file = find(path);
  if (file == nullptr) cannot_read(path, std::strerror(ENOENT));
  return file->bytes;
}

std::optional<FileIdentity> MemoryFiles::identify(const std::string& path) {
  const File* file = find(path);
  if (file == nullptr) return std::nullopt;
  return FileIdentity{0, file->node};
}

void MemoryFiles::create(OutputFile& out, const std::string& path, std::string shown,
                         LineEnd line_end) {
  File& file = files_[normal(path)];
  if (file.node == 0) file.node = next_node_++;
  file.bytes.clear();
  file.created_as = path;
  out.attach(&file.bytes, std::move(shown), line_end);
}

void MemoryFiles::check_creatable(const std::string&, const std::string&) {
  // Any name can be created in memory.
}

void MemoryFiles::remove(const std::string& path) {
  files_.erase(normal(path));
}

StagedPath MemoryFiles::create_staged(OutputFile& out, const std::string& path, std::string shown,
                                      LineEnd line_end) {
  const auto [dir, name] = split_path(path);
  std::string temp;
  do {
    temp = dir + "." + name + ".matriline-" + std::to_string(next_staged_++);
  } while (find(temp) != nullptr);
  create(out, temp, std::move(shown), line_end);
  return {std::move(temp), path};
}

void MemoryFiles::replace(const StagedPath& staged, const std::string& shown) {
  if (staged.temp.empty()) return;
  auto node = files_.extract(normal(staged.temp));
  if (node.empty())
    throw RunError(FailureKind::output, "cannot write " + shown + ": " + std::strerror(ENOENT));
  // The node keeps its place in memory, and so its bytes.
  files_.erase(normal(staged.target));
  node.key() = normal(staged.target);
  node.mapped().created_as = staged.target;
  files_.insert(std::move(node));
}

bool MemoryFiles::same_file(const std::string& a, const std::string& b) {
  return normal(a) == normal(b);
}

std::optional<std::uint64_t> MemoryFiles::free_space(const std::string&) {
  return free_space_;
}

std::vector<std::string> MemoryFiles::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, file] : files_) out.push_back(path);
  return out;
}

}  // namespace matriline
