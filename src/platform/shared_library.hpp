// Libraries loaded while the program runs, for what only some runs use: a
// library linked into the program is loaded and relocated at every start.
#pragma once

#include <string>

namespace matriline {

// One loaded library. It stays loaded until the process ends (what it made
// may outlive any use of it), so it is never closed.
class SharedLibrary {
 public:
  // Loads the library at `path` (a path, or a file name looked for as the
  // dynamic loader looks for one) with the libraries it needs, its symbols
  // bound at once; false, with error() saying why, when it cannot be had.
  bool open(const std::string& path);
  // The address of the symbol `name` of the library; none (and error()
  // says why) when it has no such symbol or is not open.
  void* symbol(const char* name);
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace matriline
