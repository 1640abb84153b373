// Text encodings: UTF-8 validity, Latin-1 and Windows-1252, UTF-16 in both
// byte orders, ANSEL with its diacritics before the letter, and GEDCOM
// decoded as its CHAR line says.
#include "model/text_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "intake/gedcom_form.hpp"

namespace matriline {
namespace {

using namespace std::string_literals;

TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII text, longer than eight bytes", true},
      {"Bl\xC3\xBCmchen", true},
      {"\xE2\x82\xAC and \xF0\x9F\x90\x84", true},
      {"Bl\xFCmchen", false},            // Latin-1
      {"\xC3", false},                   // cut short
      {"\xC0\xAF", false},               // overlong
      {"\xED\xA0\x80", false},           // a surrogate
      {"\xF4\x90\x80\x80", false},       // beyond U+10FFFF
      {"\x80", false},                   // a stray continuation byte
      {"abcdefgh\xC3\xBCijklmn", true},  // past the ASCII words
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, EachEncodingMapsItsHighBytes) {
  const std::string bytes = "Bl\xFCmchen \x80\x9F\x81";
  EXPECT_EQ(to_utf8(bytes, TextEncoding::latin1), "Bl\xC3\xBCmchen \xC2\x80\xC2\x9F\xC2\x81");
  EXPECT_EQ(to_utf8(bytes, TextEncoding::cp1252),
            "Bl\xC3\xBCmchen \xE2\x82\xAC\xC5\xB8\xC2\x81");  // euro, Y diaeresis, C1 kept
  EXPECT_EQ(to_utf8(bytes, TextEncoding::automatic), to_utf8(bytes, TextEncoding::cp1252));
  EXPECT_EQ(to_utf8(bytes, TextEncoding::utf8), bytes);
  // Valid UTF-8 stays as it is under auto, not under an 8-bit encoding.
  const std::string utf8 = "Bl\xC3\xBCmchen";
  EXPECT_EQ(to_utf8(utf8, TextEncoding::automatic), utf8);
  EXPECT_FALSE(needs_conversion(utf8, TextEncoding::automatic));
  EXPECT_TRUE(needs_conversion(utf8, TextEncoding::latin1));
  EXPECT_EQ(to_utf8(utf8, TextEncoding::latin1), "Bl\xC3\x83\xC2\xBCmchen");
  EXPECT_FALSE(needs_conversion("ascii", TextEncoding::cp1252));
}

TEST(Utf8, EncodingsByName) {
  EXPECT_EQ(encoding_named("auto"), TextEncoding::automatic);
  EXPECT_EQ(encoding_named("utf-8"), TextEncoding::utf8);
  EXPECT_EQ(encoding_named("latin1"), TextEncoding::latin1);
  EXPECT_EQ(encoding_named("cp1252"), TextEncoding::cp1252);
  EXPECT_EQ(encoding_named("UTF-8"), std::nullopt);
  EXPECT_EQ(encoding_named(""), std::nullopt);
}

TEST(Utf16, BothByteOrdersSurrogatesAndFaults) {
  // "Aë€🐄" in both orders, with and without a byte order mark.
  const std::string little = "A\0\xEB\0\xAC\x20\x3D\xD8\x04\xDC"s;
  const std::string big = "\0A\0\xEB\x20\xAC\xD8\x3D\xDC\x04"s;
  const std::string utf8 = "A\xC3\xAB\xE2\x82\xAC\xF0\x9F\x90\x84";
  EXPECT_EQ(utf16_to_utf8(little, false), utf8);
  EXPECT_EQ(utf16_to_utf8("\xFF\xFE" + little, false), utf8);
  EXPECT_EQ(utf16_to_utf8(big, true), utf8);
  EXPECT_EQ(utf16_to_utf8("\xFE\xFF" + big, true), utf8);
  // A lone surrogate and an odd last byte become U+FFFD.
  EXPECT_EQ(utf16_to_utf8("\x3D\xD8x\0y"s, false), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(Ansel, DiacriticsFollowTheirLetterAndCommonOnesCompose) {
  struct Case {
    std::string ansel;
    std::string utf8;
  };
  const Case cases[] = {
      {"Bront\xE8"
       "e",
       "Bront\xC3\xAB"},  // diaeresis: e umlaut
      {"\xE2"
       "E\xE1"
       "a\xF0"
       "c",
       "\xC3\x89\xC3\xA0\xC3\xA7"},  // acute, grave, cedilla
      {"\xA1\xB1\xA5\xB5\xC7\xCF", "\xC5\x81\xC5\x82\xC3\x86\xC3\xA6\xC3\x9F\xC3\x9F"},
      {"\xE9"
       "c",
       "c\xCC\x8C"},  // caron: no Latin-1 letter
      {"\xE2\xE8"
       "a",
       "a\xCC\x81\xCC\x88"},                     // two marks, in order
      {"x\xE2\r\n", "x\xCC\x81\r\n"},            // a mark before a line end
      {"\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // undefined bytes
  };
  for (const Case& c : cases) EXPECT_EQ(ansel_to_utf8(c.ansel), c.utf8) << c.ansel;
}

// A small GEDCOM with one name, under a CHAR line.
std::string gedcom(const std::string& charset, const std::string& name) {
  std::string out = "0 HEAD\r\n";
  if (!charset.empty()) out += "1 CHAR " + charset + "\r\n";
  return out + "0 @I1@ INDI\r\n1 NAME " + name + "\r\n0 TRLR\r\n";
}

std::string utf16(const std::string& ascii_or_latin1, bool big) {
  std::string out;
  for (const char c : ascii_or_latin1) {
    const std::string unit = {big ? '\0' : c, big ? c : '\0'};
    out += unit;
  }
  return out;
}

TEST(GedcomText, IsDecodedAsItsCharLineSays) {
  struct Case {
    std::string bytes;
    TextEncoding fallback;
    std::string text;
    bool guessed;
  };
  const std::string utf8 = gedcom("UTF-8", "Anne /Bront\xC3\xAB/");
  const std::string latin = "Anne /Bront\xEB/";
  const Case cases[] = {
      {utf8, TextEncoding::automatic, utf8, false},
      {"\xEF\xBB\xBF" + utf8, TextEncoding::automatic, "\xEF\xBB\xBF" + utf8, false},
      {gedcom("ANSEL",
              "Anne /Bront\xE8"
              "e/"),
       TextEncoding::automatic, gedcom("ANSEL", "Anne /Bront\xC3\xAB/"), false},
      {gedcom("ansel",
              "Anne /Bront\xE8"
              "e/"),
       TextEncoding::cp1252, gedcom("ansel", "Anne /Bront\xC3\xAB/"), false},
      // UNICODE: UTF-16 in either order, with or without its mark.
      {"\xFF\xFE" + utf16(gedcom("UNICODE", latin), false), TextEncoding::automatic,
       gedcom("UNICODE", "Anne /Bront\xC3\xAB/"), false},
      {utf16(gedcom("UNICODE", latin), true), TextEncoding::automatic,
       gedcom("UNICODE", "Anne /Bront\xC3\xAB/"), false},
      {utf16(gedcom("UNICODE", latin), false), TextEncoding::latin1,
       gedcom("UNICODE", "Anne /Bront\xC3\xAB/"), false},
      // ANSI, ASCII or none: --encoding decides; auto guesses Windows-1252.
      {gedcom("ANSI", latin), TextEncoding::automatic, gedcom("ANSI", "Anne /Bront\xC3\xAB/"),
       true},
      {gedcom("", latin), TextEncoding::latin1, gedcom("", "Anne /Bront\xC3\xAB/"), false},
      {gedcom("ASCII", "Anne /Bronte/"), TextEncoding::automatic, gedcom("ASCII", "Anne /Bronte/"),
       false},
      // UTF-8 that is not valid is read as --encoding says.
      {gedcom("UTF-8", latin), TextEncoding::automatic, gedcom("UTF-8", "Anne /Bront\xC3\xAB/"),
       true},
      // A CHAR line outside the header is not the header's.
      {"0 HEAD\r\n0 @N1@ NOTE\r\n1 CHAR ANSEL\r\n0 @I1@ INDI\r\n1 NAME Bront\xE8"
       "e\r\n",
       TextEncoding::latin1,
       "0 HEAD\r\n0 @N1@ NOTE\r\n1 CHAR ANSEL\r\n0 @I1@ INDI\r\n1 NAME Bront\xC3\xA8"
       "e\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    bool guessed = !c.guessed;
    EXPECT_EQ(gedcom_text(c.bytes, c.fallback, guessed), c.text);
    EXPECT_EQ(guessed, c.guessed);
  }
}

}  // namespace
}  // namespace matriline
