// A plain reader of delimited text for checking the real one: the rules of
// intake/delimited_table.hpp read byte by byte, with the whole rest of the
// input at hand, slow and literal.
#pragma once

#include <string>
#include <string_view>

namespace matriline::test_support {

// The rows of `bytes` as "LINE[field|field]", or "LINE{fault ...}" for a row
// whose quote fails, separated by blanks: as DelimitedReader reads them.
std::string rows_of(std::string_view bytes, char delimiter = ',');

// The same rows as the plain reader reads them.
std::string plain_rows(std::string_view bytes, char delimiter);

}  // namespace matriline::test_support
