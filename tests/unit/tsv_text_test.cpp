// The fields of the TSV tables: every byte that would split a row or start
// quoting replaced, wherever it stands in a text of any length, and the
// same bytes whether a row is written at a cursor or field by field.
#include "report/tsv_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace matriline {
namespace {

// Each byte as a field has it, one at a time.
std::string expected_field(std::string_view text) {
  std::string field;
  for (const char c : text)
    field += c == '\t' || c == '\r' || c == '\n' ? ' ' : c == '"' ? '\'' : c;
  return field;
}

TEST(TsvText, EveryChangedByteIsFoundAtEveryPlace) {
  for (const char special : {'\t', '\r', '\n', '"'}) {
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        // Bytes next to the special ones in value, and bytes above 0x7F.
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "\x08\x0b\x0c\x0e!#\xc3\xa9"[i % 8];
        if (at < length) text[at] = special;
        SCOPED_TRACE(testing::Message() << int(special) << " at " << at << " of " << length);
        TextBlock block(LineEnd::lf);
        block.add('[');
        add_tsv_text(block, text);
        block.add(']');
        EXPECT_EQ(block.bytes(), "[" + expected_field(text) + "]");
      }
    }
  }
}

TEST(TsvText, ARowAtACursorIsTheRowFieldByField) {
  Pedigree numbered;
  numbered.ID_table.resize(3);
  numbered.ID_table[1] = 70;
  numbered.ID_table[2] = -123456789;
  Pedigree labelled;
  labelled.ID_table.resize(3);
  labelled.ID_table[1] = 0;
  labelled.ID_table[2] = 1;
  labelled.id_labels.push_back("DE\t09");
  labelled.id_labels.push_back("a \"long\" label of many bytes");
  for (const Pedigree* p : {&numbered, &labelled}) {
    for (const LineEnd end : {LineEnd::lf, LineEnd::crlf}) {
      TextBlock by_field(end);
      add_id(by_field, *p, 1);
      by_field.add('\t');
      add_tsv_text(by_field, "Ann \"the\"\tfirst");
      by_field.add('\t');
      add_id(by_field, *p, 2);
      by_field.add('\t');
      add_number(by_field, -9223372036854775807 - 1);
      by_field.add("\tconsistent");
      by_field.end_line();
      TextBlock at_cursor(end);
      RowCursor row(at_cursor,
                    id_room(*p, 1) + 1 + 15 + 1 + id_room(*p, 2) + 1 + most_digits + 11 + 2);
      row.add_id(*p, 1);
      row.add('\t');
      row.add_text("Ann \"the\"\tfirst");
      row.add('\t');
      row.add_id(*p, 2);
      row.add('\t');
      row.add_number(-9223372036854775807 - 1);
      row.add("\tconsistent");
      row.end_line();
      EXPECT_EQ(at_cursor.bytes(), by_field.bytes());
    }
  }
}

}  // namespace
}  // namespace matriline
