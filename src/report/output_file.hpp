// The output file set and the one writer through which every byte of a
// report, a table or the drawing goes. The writer buffers, ends each line
// with its file's line end, and throws the output RunError on the write that
// fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_space.hpp"
#include "report/text_block.hpp"

namespace matriline {

// A buffered output stream onto a file descriptor or, for runs in memory
// and tests, onto a string. Every '\n' handed to it as text is stored as the
// file's line end; no other byte is changed. A write, flush or close that
// fails throws RunError(output, "cannot write NAME: REASON"), NAME as the
// file was shown when it was created; the file is then closed, and what was
// buffered is dropped. Each write to the file first looks for a noted
// interrupt (platform/interrupts.hpp) and throws Interrupted on one.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates or empties the file at `path`. `shown` is how diagnostics name
  // it, quotes included (quoted(path) for most). Throws when it cannot be
  // created, with the reason as `errno` tells it.
  void create(const std::string& path, std::string shown, LineEnd line_end);
  // Creates a file at `path` where there is none, with the permission bits
  // `mode` (before the umask, which a given mode is not subject to); false,
  // with nothing changed, when a file is there already. Throws as create()
  // does for any other reason.
  bool create_new(const std::string& path, std::string shown, LineEnd line_end,
                  std::optional<unsigned> mode = std::nullopt);
  // Writes into `sink` instead of a file.
  void attach(std::string* sink, std::string shown, LineEnd line_end);

  bool is_open() const { return fd_ >= 0 || sink_ != nullptr; }
  // How diagnostics name the file, quotes included.
  const std::string& shown() const { return shown_; }
  // Bytes handed to the file or the string so far.
  std::uint64_t bytes_written() const { return written_ + buffer_.size(); }
  LineEnd line_end() const { return line_end_; }

  // Text with line breaks as "\n"; each is stored as the file's line end.
  void write(std::string_view text);
  void put(char c) {
    if (c == '\n') {
      write(std::string_view("\n", 1));
      return;
    }
    if (buffer_.size() == buffer_.capacity()) drain();
    buffer_.push_back(c);
  }
  void write_int(std::int64_t value);
  // A block made with this file's line end, as it stands.
  void write(const TextBlock& block);
  // The file will hold at least `bytes` in all (see FileSpace::expect).
  void expect(std::uint64_t bytes) { space_.expect(bytes); }

  // Hands buffered bytes to the file.
  void flush();
  // Flushes and closes.
  void close();
  // Closes after the run has ended early: what is buffered is handed to the
  // file as far as it goes, and a failure is not said (the run has said why
  // it ended). Never throws.
  void close_quietly() noexcept;

 private:
  void drain();
  void write_all(const char* p, std::size_t n);
  [[noreturn]] void fail(int error);

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::string shown_;
  LineEnd line_end_ = LineEnd::crlf;
  std::vector<char> buffer_;
  // Bytes in the file so far. A large file gets its disk space a step ahead
  // of its writes, which makes the writes cheaper; what is left over is
  // given back on closing.
  std::uint64_t written_ = 0;
  FileSpace space_;
};

// The fixed names of the files a run writes, in the order they are created.
inline constexpr std::string_view main_output_name = "main_output.txt";
inline constexpr std::string_view informative_list_name = "informative_list.txt";
inline constexpr std::string_view conflicting_all_name = "conflicting_all.txt";
inline constexpr std::string_view error_records_name = "error_records.txt";
inline constexpr std::string_view explicit_matrix_name = "explicit_matrix_of_conflicts.txt";
inline constexpr std::string_view misplaced_branches_name = "misplaced_branches.txt";
inline constexpr std::string_view table1_name = "Table1.txt";
inline constexpr std::string_view table2_name = "Table2.txt";
inline constexpr std::string_view report_names[] = {
    main_output_name,     informative_list_name,   conflicting_all_name, error_records_name,
    explicit_matrix_name, misplaced_branches_name, table1_name,          table2_name};

// The open output streams of a run. The four detail files are open only when
// the detail switch is on.
struct FileSet {
  OutputFile main_output;
  OutputFile informative_list;
  OutputFile conflicting_all;
  OutputFile error_records;
  OutputFile explicit_matrix;
  OutputFile misplaced_branches;
  OutputFile table1;
  OutputFile table2;

  // All eight, in creation order; closed ones included.
  std::vector<OutputFile*> all();
};

}  // namespace matriline
