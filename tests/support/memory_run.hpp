// The options of the runs in memory that tests make, with the detail switch
// set as a test asks for it.
#pragma once

#include "app/run_options.hpp"

namespace matriline::test_support {

inline RunOptions with_detail(bool detail, RunOptions options = {}) {
  options.detail = detail;
  return options;
}

}  // namespace matriline::test_support
