// Libraries loaded while the program runs, with the dynamic loader's reasons
// when they cannot be.
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace matriline {

namespace {

std::string loader_error(const std::string& fallback) {
  const char* reason = ::dlerror();
  return reason != nullptr ? std::string(reason) : fallback;
}

}  // namespace

bool SharedLibrary::open(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = loader_error(path + ": cannot be loaded");
  return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) error_ = loader_error(std::string(name) + ": no such symbol");
  return address;
}

}  // namespace matriline
