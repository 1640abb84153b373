// The output file set and the one writer through which every report byte goes.
// The writer buffers and stores each line break of a format as CR LF.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace matriline {

// Text composed away from its file, for instance by a worker thread, under the
// same rule: end_line() stores a line break as CR LF. An OutputFile takes the
// block's bytes as they stand.
class TextBlock {
 public:
  TextBlock() = default;
  ~TextBlock() { free_room(data_, capacity_); }
  // A block moved from is left empty, with no room.
  TextBlock(TextBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TextBlock& operator=(TextBlock&& other) noexcept {
    if (this != &other) {
      free_room(data_, capacity_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // A fragment that holds no line break.
  void add(std::string_view fragment) {
    char* p = room(fragment.size());
    std::memcpy(p, fragment.data(), fragment.size());
    size_ += fragment.size();
  }
  void add(char c) {
    *room(1) = c;
    ++size_;
  }
  void end_line() {
    char* p = room(2);
    p[0] = '\r';
    p[1] = '\n';
    size_ += 2;
  }
  // Space for `n` more bytes; commit(k) then keeps the first k of them.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(std::size_t n) { size_ += n; }
  // Room for `n` bytes in all, so that a block filled again and again does
  // not grow step by step; the room takes memory only as it is written.
  void reserve(std::size_t n) {
    if (capacity_ < n) grow(n - size_);
  }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  void grow(std::size_t n);
  // Large rooms are mapped pages of their own, on huge pages where the
  // system has them: fewer first touches and a cheaper release.
  static char* take_room(std::size_t bytes);
  static void free_room(char* room, std::size_t bytes);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
  void reserve_ahead(std::uint64_t end);
  void release();

  int fd_ = -1;
  std::string* sink_ = nullptr;
  std::string name_;
  std::vector<char> buffer_;
  int error_ = 0;
  // Bytes in the file so far, and the end of the disk space set aside for
  // it. A large file gets its space a step ahead of its writes, which makes
  // the writes cheaper; what is left over is given back on closing.
  std::uint64_t written_ = 0;
  std::uint64_t reserved_ = 0;
  bool reserving_ = true;
};

// Writes blocks to a file on a thread of its own, in the order they are
// handed over, while the caller goes on composing the next ones (or writes
// another file). Without a thread to be had, hand_over() writes at once.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(OutputFile& file);
  // Writes what is still waiting, then ends the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Takes the block's bytes and leaves it an empty block to fill again.
  void hand_over(TextBlock& block);

 private:
  void serve();

  static constexpr std::size_t max_waiting = 8;
  // How often the idle writing thread looks for blocks. The caller does not
  // wake it for each block it hands over: waking a thread on an idle
  // processor is slow on virtual machines, and the caller is the one that
  // sets the pace.
  static constexpr std::chrono::microseconds idle_poll{500};
  OutputFile& file_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TextBlock> queue_;
  std::vector<TextBlock> free_;
  bool done_ = false;
  std::thread thread_;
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
