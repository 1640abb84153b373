// The output file set and the one writer through which every report byte goes.
// The writer buffers and stores each line break of a format as CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_space.hpp"
#include "report/text_block.hpp"

namespace matriline {

// A buffered output stream onto a file descriptor or, for tests, onto a string.
// Every '\n' handed to it is stored as "\r\n"; no other byte is changed.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates or empties the file at `path`; the name is what diagnostics show.
  // Returns false and keeps the reason in error() when it cannot be created.
  bool create(const std::string& path, std::string name);
  // Writes into `sink` instead of a file (in-memory runs and tests).
  void attach(std::string* sink, std::string name);

  bool is_open() const { return fd_ >= 0 || sink_ != nullptr; }
  const std::string& name() const { return name_; }

  // Text with line breaks as "\n"; they are stored as CR LF.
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
  void write(const TextBlock& block);

  // Hands buffered bytes to the file; false once any write has failed.
  bool flush();
  // Flushes and closes; false when anything written was lost.
  bool close();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  void drain();
  void write_all(const char* p, std::size_t n);

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::string name_;
  std::vector<char> buffer_;
  int error_ = 0;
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
  // The first open file whose writing has failed, or none.
  const OutputFile* first_failure();
};

}  // namespace matriline
