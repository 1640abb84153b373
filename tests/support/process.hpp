// Test helpers: run the built program in a scratch directory and read back what it left.
#pragma once

#include <filesystem>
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

// Every regular file directly inside `dir`, name -> bytes; subdirectories are
// listed with the value "<dir>".
std::map<std::string, std::string> directory_contents(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& file);

struct ProcessResult {
  bool exited = false;  // false when a signal ended the process
  int exit_status = -1;
  int signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (argv[1] onwards) in the working directory
// `cwd`, with standard input closed, and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd);

// The matriline program of this build.
ProcessResult run_matriline(const std::vector<std::string>& args, const std::filesystem::path& cwd);

}  // namespace matriline::test_support
