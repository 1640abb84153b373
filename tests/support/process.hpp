// Test helpers: run the built program in a child process, with optional limits, in a
// scratch directory, and read back what it left there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace matriline::test_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `name` (relative to the directory), creating parent
  // directories as needed.
  void write(const std::string& name, std::string_view bytes) const;
  // Creates a subdirectory and returns its path.
  std::filesystem::path make_dir(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Every entry directly inside `dir`, name -> bytes for regular files.
// Directories are listed as "<dir>"; anything else (a link, a device) as
// "<not a file>", unread, so that a link to /dev/full or /dev/zero is safe.
std::map<std::string, std::string> directory_contents(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& file);
// Creates or empties `file` and writes `bytes` to it; its directory must exist.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// Limits set in the child before the program starts; 0 leaves one unset.
struct ProcessLimits {
  // Bytes any one file may grow to; with it, a write beyond fails with EFBIG
  // instead of ending the program by SIGXFSZ.
  std::uint64_t file_size = 0;
  std::uint64_t address_space = 0;  // bytes of virtual memory
};

struct ProcessResult {
  bool exited = false;  // false when a signal ended the process
  int exit_status = -1;
  int signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (argv[1] onwards) in the working directory
// `cwd`, with standard input on /dev/null, and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const ProcessLimits& limits = {});

// The matriline program of this build.
ProcessResult run_matriline(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const ProcessLimits& limits = {});

// Runs the program like run_matriline and sends it `signal` once `ready()`
// holds (looked at every 10 ms from another thread), then again every
// 100 ms until it ends, so that a signal that comes just before a blocking
// call is not lost.
ProcessResult run_matriline_signalled(const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, int signal,
                                      const std::function<bool()>& ready);

}  // namespace matriline::test_support
