// The PLINK .fam reader: lines of FID IID PAT MAT SEX PHENO in, one TextRecord
// per line out, for registration.
#pragma once

#include <string>
#include <string_view>

#include "intake/text_record.hpp"
#include "model/diagnostics.hpp"

namespace matriline {

// Reads `bytes` as a .fam and hands `sink` one record per non-blank line, in
// file order: fields separated by blanks (spaces or tabs), lines ended by LF,
// CR LF or CR, a UTF-8 byte order mark skipped, no header. The first four
// fields are the record's family, id, father and mother as given ("0" is
// left to registration); further fields (SEX, PHENO, and the columns some
// tools add) are not read, and a .fam has no haplotype and no name. A line
// with fewer than four fields is warned about by its line number and handed
// over as an unreadable record.
//
// The bytes are not a .fam when they hold a NUL byte (a binary file, or text
// in UTF-16) or when their first non-blank line has fewer than four fields
// (a comma- or semicolon-separated file, say, reads as one field per line).
// Then nothing goes to the sink and nothing is said: the reader throws the
// input RunError `"FILE" is not a PLINK .fam file: WHY` (WHY alone without a
// file), WHY naming the line or byte. An input read as a .fam (an empty one
// too) throws nothing. Record warnings are left open for the caller to close.
// Warnings that name a line begin with `file` in quotes, when given.
void read_fam(std::string_view bytes, Diagnostics& diagnostics, const RecordSink& sink,
              std::string_view file = {});

// Whether `head`, the start of a file, looks like a .fam: each of its
// first non-blank lines (up to tuning::form_guess_lines, the last one only
// when it is ended or `head` is the whole file) has six fields separated by
// blanks.
bool looks_like_fam(std::string_view head, bool whole);

}  // namespace matriline
