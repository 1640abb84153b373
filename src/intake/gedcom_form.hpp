// The GEDCOM reader (5.x and 7): INDI records in, one TextRecord per INDI
// out, with the mother and father taken from the family the individual was
// born into.
#pragma once

#include <string>
#include <string_view>

#include "intake/text_record.hpp"
#include "model/diagnostics.hpp"
#include "model/text_encoding.hpp"

namespace matriline {

// Reads `bytes` as GEDCOM and hands `sink` one record per INDI record, in
// file order, once the whole file is read (FAM records may come before or
// after the individuals they hold).
//
// Lines are LEVEL [@XREF@] TAG [VALUE] (a level from 0 to 99 without
// leading zeros, the parts apart by blanks), ended by LF, CR LF or CR; a UTF-8
// byte order mark, blank lines and blanks before the level are skipped, and
// the bytes are kept as given (gedcom_text below decodes a file as its CHAR
// line says, before it is read). Only these are read:
// - INDI: `id` is its xref without the @ signs; `line` the line of its
//   level-0 line. `name` is its first NAME with CONC lines joined (a CONT, a
//   line break, ends what is read), every slash taken out and the outer blanks
//   trimmed; `has_name` says whether it has a NAME. Its family is the first
//   FAMC whose PEDI is "birth" (any case), else the first FAMC without PEDI,
//   else the first FAMC; without any FAMC, the first family that lists it
//   as CHIL. Its SEX M or F gives `sex`; the first DATE of a BIRT that
//   holds a group of exactly four digits gives `birth_year`, that group
//   ("2 DATE 15 SEP 1990", "ABT 1990"), unless the date is before the
//   common era (B.C., BCE).
// - FAM: the first HUSB is the father and the first WIFE the mother of the
//   individuals whose family it is (a family without WIFE: mother unknown,
//   as in many trees); a family defined twice is read from its first
//   definition, with a warning.
// An xref or pointer is taken without its @ signs and the blanks just inside
// them, and as given when it has none ("0 I1 INDI" is the INDI I1);
// @VOID@ (GEDCOM 7) points to nobody: a FAMC @VOID@ with PEDI "birth" says
// the birth family is unknown, one without is passed over. Everything after
// the TRLR record, and every other record, structure and tag, is ignored.
//
// Warnings: an INDI without an xref (named by its line; handed over as an
// unreadable record), a FAMC naming a family that is not in the file (named
// by the record, which then has no mother), lines that are not GEDCOM lines (named
// by their line and ignored), text after TRLR. Record warnings are left open
// for the caller to close.
//
// The bytes are not GEDCOM when their first line (after a byte order mark
// and blank lines) is not "0 HEAD", or when more than a quarter of their
// non-blank lines are not GEDCOM lines. Then nothing is said, nothing goes
// to the sink, and the reader throws the input RunError `"FILE" is not a
// GEDCOM file: WHY` (WHY alone without a file), WHY naming lines; bytes read
// as GEDCOM throw nothing.
// Warnings that name a line begin with `file` in quotes, when given.
void read_gedcom(std::string_view bytes, Diagnostics& diagnostics, const RecordSink& sink,
                 std::string_view file = {});

// The text of a GEDCOM file in UTF-8, for read_gedcom. UTF-16 (told by a
// byte order mark, or by the NUL bytes of a first line "0 HEAD" without
// one, in either byte order) is decoded first; then the CHAR line of the
// header decides: UTF-8 is kept, ANSEL decoded, and any other (ANSI, ASCII,
// none) read in `fallback`, as is UTF-8 text that is not valid. When the
// text was read as Windows-1252 because it was not valid UTF-8, `guessed`
// is set.
std::string gedcom_text(std::string_view bytes, TextEncoding fallback, bool& guessed);

// Whether `head`, the start of a file, looks like GEDCOM: its first line
// (after a byte order mark and blank lines, in UTF-8 or UTF-16) is "0 HEAD".
bool looks_like_gedcom(std::string_view head);

}  // namespace matriline
