// Wall times by steady clock, and resident memory from /proc/self/status.
#include "platform/step_usage.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace matriline {

namespace {

// The value in kB of the line "NAME:   123 kB" of `status`, in bytes; -1
// when there is none.
std::int64_t status_bytes(std::string_view status, std::string_view name) {
  for (std::size_t at = 0; at < status.size();) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::int64_t kib = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (ec != std::errc() || ptr == line.data()) return -1;
    return kib * 1024;
  }
  return -1;
}

}  // namespace

MemoryUse memory_use() {
  MemoryUse use;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[8192];
    std::size_t filled = 0;
    while (filled < sizeof text) {
      const ssize_t got = ::read(fd, text + filled, sizeof text - filled);
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    const std::string_view status(text, filled);
    use.resident = status_bytes(status, "VmRSS");
    use.peak = status_bytes(status, "VmHWM");
  }
  if (use.peak < 0) {
    struct rusage usage {};
    // Linux gives ru_maxrss in KiB.
    if (::getrusage(RUSAGE_SELF, &usage) == 0) use.peak = std::int64_t{usage.ru_maxrss} * 1024;
  }
  return use;
}

void StepLog::start() {
  if (!on_) return;
  start_ = last_ = Clock::now();
  steps_.clear();
}

void StepLog::end_step(std::string_view name) {
  if (!on_) return;
  const Clock::time_point now = Clock::now();
  steps_.push_back({name, std::chrono::duration<double>(now - last_).count(), memory_use()});
  // The reading of the memory counts towards the next step.
  last_ = now;
}

double StepLog::seconds_so_far() const {
  if (!on_) return 0;
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace matriline
