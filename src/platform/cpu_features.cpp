// Asking the processor what it offers (see cpu_features.hpp).
#include "platform/cpu_features.hpp"

namespace matriline {

bool has_popcount_instruction() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") != 0;
#else
  return false;
#endif
}

}  // namespace matriline
