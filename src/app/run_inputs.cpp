// Reading a text form, a haplotype table and a haplogroup tree whole, and
// checking them, before any report is touched.
#include "app/run_inputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "intake/haplogroup_tree.hpp"
#include "intake/pedigree_forms.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {

// The whole of an open file; false when a read fails, with errno set.
bool read_whole(int fd, std::string& out) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[tuning::small_read_bytes];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// The whole of the file at `path` (a haplotype table, a tree); false once it
// has said why it cannot be read.
bool read_file_named(const std::string& path, std::string& bytes, Diagnostics& d) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  const bool directory = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (fd < 0 || directory || !read_whole(fd, bytes)) {
    const std::string why = directory ? "it is a directory" : std::string(std::strerror(errno));
    d.say("cannot read " + quoted(path) + ": " + why + "; no report was written");
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

// The rows of --haplogroup-tree into `model`.
bool read_tree_file(const std::string& path, ModelOptions& model, Diagnostics& d) {
  std::string bytes;
  if (!read_file_named(path, bytes, d)) return false;
  std::string error;
  auto rows = read_haplogroup_tree(bytes, path, d, error);
  if (!error.empty()) {
    d.say(error + "; no report was written");
    return false;
  }
  model.tree.insert(model.tree.end(), rows.begin(), rows.end());
  return true;
}

bool read_and_check(const RunOptions& options, int fd, const std::string& name,
                    std::string_view* in_memory, std::string_view haplotypes_in_memory,
                    PreparedInput& out, Diagnostics& d) {
  const FormOptions& form = options.form;
  out.model = options.model;
  if (!options.haplogroup_tree.empty() && in_memory == nullptr &&
      !read_tree_file(options.haplogroup_tree, out.model, d))
    return false;
  if (form.form != InputForm::native) {
    if (in_memory == nullptr && !read_whole(fd, out.pedigree_bytes)) {
      d.say("cannot read " + quoted(name) + ": " + std::strerror(errno) +
            "; no report was written");
      return false;
    }
    const std::string_view bytes = in_memory != nullptr ? *in_memory : out.pedigree_bytes;
    const std::string error = check_form(bytes, name, form);
    if (!error.empty()) {
      d.say(error + "; no report was written");
      return false;
    }
  }
  if (options.haplotypes.empty()) return true;
  std::string table_bytes;
  std::string_view table = haplotypes_in_memory;
  if (in_memory == nullptr) {
    if (!read_file_named(options.haplotypes, table_bytes, d)) return false;
    table = table_bytes;
  }
  std::string error;
  out.samples = read_sample_table(table, options.haplotypes, form, d, error);
  if (!out.samples) {
    d.say(error + "; no report was written");
    return false;
  }
  return true;
}

}  // namespace

bool prepare_input(const RunOptions& options, int fd, const std::string& name,
                   std::string_view* in_memory, std::string_view haplotypes_in_memory,
                   PreparedInput& out, Diagnostics& d) {
  try {
    return read_and_check(options, fd, name, in_memory, haplotypes_in_memory, out, d);
  } catch (const std::bad_alloc&) {
    // A text form and a haplotype table are held whole in memory.
    out = PreparedInput{};
    d.say("not enough memory to read " + quoted(name) + "; no report was written");
    return false;
  }
}

}  // namespace matriline
