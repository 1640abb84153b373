// The names that the native reader keeps by unit must be those that reading
// the pedigree again would give, whatever the records hold.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "intake/name_reader.hpp"
#include "intake/pedigree_reader.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {
namespace {

TEST(KeptNames, SameAsASecondReading) {
  const std::string long_name(40, 'x');
  const std::vector<std::string> cases = {
      // A later record of an ID gives its name; an empty name is a name.
      "Ann,1,0,0,H1\r\nBea,2,0,1,H2\r\nAnna,1,0,0\r\n,3,0,2,H1\r\n",
      // Malformed records give no name, a long name stands in its block.
      "A,1,0,0,H1\r\nbad,x,0,0\r\n" + long_name + ",2,0,1,H1\r\nfew,2\r\nB,3,0,2,H3\r\n",
      // LF inside a record is dropped; a record without its end is not read.
      "Li\nsa,1,0,0,H1\r\nMia,2,0,1,H1\r\nEnd,3,0,0,H1",
      // Unix text.
      "Ola,5,0,0,H1\nPer,6,0,5,H2\nOla2,5,0,0\n",
      // Text after an ID, and blanks.
      "Kim,7 a,0,0,H1\r\n Kai ,8,0, 7,H1\r\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WorkerPool pool(0);
    std::string said;
    Diagnostics diagnostics{nullptr, &said};
    KeptNames kept;
    ReadOptions options;
    options.names = &kept;
    const Pedigree p = read_pedigree_bytes(text, {}, options, diagnostics, pool);
    ASSERT_TRUE(kept.kept);
    const std::vector<bool> every(static_cast<std::size_t>(p.unit_count), true);
    EXPECT_EQ(names_of(kept, every), read_names(std::string_view(text), p, every, ','));
  }
}

}  // namespace
}  // namespace matriline
