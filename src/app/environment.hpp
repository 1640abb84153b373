// Where a run reads its inputs and writes its files: the file system, or
// named files in memory, for the tests and the fuzz targets. The run's plan
// of files and every check of a path are the same over both.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/output_file.hpp"

namespace matriline {

// Which file a path names: two paths that name one file have the same
// identity (the same device and inode on disk).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The pedigree, open for the whole run: a descriptor to read from, or bytes
// in memory, and its size when it is known before it is read.
struct OpenInput {
  int fd = -1;
  std::string_view bytes;
  FileIdentity identity;
  std::optional<std::uint64_t> size;
};

// A file written under a temporary name beside the file it is to replace:
// `temp` is put in place of `target` when the run ends. An empty `temp`: the
// file is written at `target` itself (a device or a pipe, which cannot be
// replaced).
struct StagedPath {
  std::string temp;
  std::string target;
};

class Environment {
 public:
  virtual ~Environment() = default;

  // Opens the pedigree at `path`. When there is no file to read there (none
  // at all, or a directory), throws the start-up RunError "PATH doesn't
  // exist" (input).
  virtual OpenInput open_input(const std::string& path) = 0;
  // Ends the reading of an input that open_input() gave.
  virtual void close_input(OpenInput& input) noexcept = 0;
  // The whole of the open input, which diagnostics call `name`; a read that
  // fails throws the input RunError `cannot read "NAME": REASON`.
  virtual std::string read_all(const OpenInput& input, const std::string& name) = 0;
  // The whole of the file at `path`; one that cannot be read throws the
  // input RunError `cannot read "PATH": REASON`.
  virtual std::string read_file(const std::string& path) = 0;
  // The identity of the file at `path`, when there is one.
  virtual std::optional<FileIdentity> identify(const std::string& path) = 0;
  // Creates or empties the file at `path` and opens `file` onto it, with
  // `shown` and `line_end` as OutputFile::create takes them; one that
  // cannot be created throws the output RunError `cannot write SHOWN: REASON`.
  virtual void create(OutputFile& file, const std::string& path, std::string shown,
                      LineEnd line_end) = 0;
  // Throws as create() would when no file can be created at `path`, and
  // leaves nothing behind: an existing file is not emptied, a new one is not
  // left there.
  virtual void check_creatable(const std::string& path, const std::string& shown) = 0;
  // Removes the file at `path`, which this run created.
  virtual void remove(const std::string& path) = 0;

  // Creates a new file under a name of its own beside the file at `path`
  // (beside the file a link there names), which is to replace it, and opens
  // `file` onto it, with `shown` and `line_end` as create() takes them: no
  // byte of the file at `path` changes until replace(). Where that file
  // cannot be replaced (a device, a pipe), `file` writes to it as create()
  // would. Throws as create() does, naming `shown`.
  virtual StagedPath create_staged(OutputFile& file, const std::string& path, std::string shown,
                                   LineEnd line_end) = 0;
  // Puts the staged file in place of its target; throws the output RunError
  // `cannot write SHOWN: REASON`.
  virtual void replace(const StagedPath& staged, const std::string& shown) = 0;
  // Whether two paths name one file, also when neither exists yet (the same
  // name in the same directory).
  virtual bool same_file(const std::string& a, const std::string& b) = 0;
  // Bytes free for new files in the directory `dir` ("": the current one);
  // none when it cannot be told.
  virtual std::optional<std::uint64_t> free_space(const std::string& dir) = 0;
};

// The file system, as the program sees it.
class FileSystem : public Environment {
 public:
  OpenInput open_input(const std::string& path) override;
  void close_input(OpenInput& input) noexcept override;
  std::string read_all(const OpenInput& input, const std::string& name) override;
  std::string read_file(const std::string& path) override;
  std::optional<FileIdentity> identify(const std::string& path) override;
  void create(OutputFile& file, const std::string& path, std::string shown,
              LineEnd line_end) override;
  void check_creatable(const std::string& path, const std::string& shown) override;
  void remove(const std::string& path) override;
  StagedPath create_staged(OutputFile& file, const std::string& path, std::string shown,
                           LineEnd line_end) override;
  void replace(const StagedPath& staged, const std::string& shown) override;
  bool same_file(const std::string& a, const std::string& b) override;
  std::optional<std::uint64_t> free_space(const std::string& dir) override;
};

// Files in memory by path: the inputs a test gives, and every file the run
// creates. A path is the file's name as given, without directories: two
// paths name one file when they are equal once "./" steps and repeated
// slashes are taken out.
class MemoryFiles : public Environment {
 public:
  MemoryFiles() = default;
  explicit MemoryFiles(const std::map<std::string, std::string>& inputs);
  // Adds or replaces a file.
  void put(const std::string& path, std::string bytes);

  // Every file the run created, by path as the run named it, with its
  // bytes, which it hands over: they are empty here after.
  std::map<std::string, std::string> take_created();

  OpenInput open_input(const std::string& path) override;
  void close_input(OpenInput& input) noexcept override;
  std::string read_all(const OpenInput& input, const std::string& name) override;
  std::string read_file(const std::string& path) override;
  std::optional<FileIdentity> identify(const std::string& path) override;
  void create(OutputFile& file, const std::string& path, std::string shown,
              LineEnd line_end) override;
  void check_creatable(const std::string& path, const std::string& shown) override;
  void remove(const std::string& path) override;
  StagedPath create_staged(OutputFile& file, const std::string& path, std::string shown,
                           LineEnd line_end) override;
  void replace(const StagedPath& staged, const std::string& shown) override;
  bool same_file(const std::string& a, const std::string& b) override;
  // The free space that free_space() tells for every directory: none, until
  // a test sets it.
  void set_free_space(std::optional<std::uint64_t> bytes) { free_space_ = bytes; }
  std::optional<std::uint64_t> free_space(const std::string& dir) override;
  // The paths of the files there now, for the tests.
  std::vector<std::string> paths() const;

 private:
  struct File {
    std::string bytes;
    std::uint64_t node = 0;
    std::string created_as;  // the path the run created it by; empty: an input
  };
  static std::string normal(std::string_view path);
  File* find(const std::string& path);
  // Files stay where they are in the map, so that open writers keep them.
  std::map<std::string, File> files_;
  std::uint64_t next_node_ = 1;
  std::uint64_t next_staged_ = 1;
  std::optional<std::uint64_t> free_space_;
};

}  // namespace matriline
