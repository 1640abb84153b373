// Text encodings of the inputs (--encoding, a GEDCOM file's CHAR line) and
// their conversion to UTF-8, in which the text forms are read and the TSV
// tables and the drawing are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/worker_pool.hpp"

namespace matriline {

// How input text is read: `automatic` takes valid UTF-8 as it is and any
// other text as Windows-1252.
enum class TextEncoding : std::uint8_t { automatic, utf8, latin1, cp1252 };

// The encoding of an --encoding name (auto, utf-8, latin1, cp1252); nothing
// for an unknown one.
std::optional<TextEncoding> encoding_named(std::string_view name);

// Whether `text` is valid UTF-8: no stray continuation byte, no truncated,
// overlong or surrogate sequence, nothing beyond U+10FFFF.
bool is_utf8(std::string_view text);
// The same, checked in `pieces` about equal pieces on `pool`'s threads.
bool is_utf8(std::string_view text, WorkerPool& pool, std::size_t pieces);

// The length of the well-formed UTF-8 sequence that starts at byte `at` of
// `s` (1 for an ASCII byte), or 0 when none does.
std::size_t utf8_length(std::string_view s, std::size_t at);

// `text` as UTF-8, read in `encoding`: UTF-8 stays as it is (automatic: when
// it is valid), Latin-1 maps each byte to the code point of its value,
// Windows-1252 differs from it in 0x80-0x9F (the five bytes it leaves
// undefined keep their C1 code points).
std::string to_utf8(std::string_view text, TextEncoding encoding);

// Whether to_utf8 changes `text`: not UTF-8 already, or Latin-1 or
// Windows-1252 asked for text with bytes above 0x7F. A large text is
// checked on `pool`'s threads, if there is one.
bool needs_conversion(std::string_view text, TextEncoding encoding, WorkerPool* pool = nullptr);

// UTF-16 text (a byte order mark dropped, if any) as UTF-8; unpaired
// surrogates and an odd last byte become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

// ANSEL (ANSI Z39.47, GEDCOM 5.5's default character set) as UTF-8. Its
// combining diacritics stand before the letter they mark, Unicode's after
// it: each is moved behind its letter. Bytes it leaves undefined become
// U+FFFD.
std::string ansel_to_utf8(std::string_view bytes);

}  // namespace matriline
