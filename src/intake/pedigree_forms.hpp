// The input forms besides the native one (a table with a header, a PLINK
// .fam, GEDCOM) and the haplotype table: what each checks before any report
// is touched, and how each becomes a pedigree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "intake/text_registration.hpp"
#include "model/diagnostics.hpp"
#include "model/line.hpp"
#include "model/pedigree.hpp"
#include "model/text_encoding.hpp"
#include "platform/processors.hpp"
#include "platform/tuning.hpp"

namespace matriline {

class WorkerPool;

enum class InputForm : std::uint8_t { native, table, fam, gedcom };

// The form of a --format name; nothing for an unknown one.
std::optional<InputForm> form_named(std::string_view name);

struct FormOptions {
  InputForm form = InputForm::native;
  bool form_given = false;        // --format was given: a native run reads what it is given
  char delimiter = 0;             // a table's delimiter; 0: found from its header
  std::string columns;            // a table's --columns choice, as given
  std::string haplotype_columns;  // the haplotype table's --haplotype-columns, as given
  MissingValues missing;
  // --encoding: how the text forms, the haplotype table and the native
  // form's names are read (a GEDCOM file's CHAR line decides first).
  TextEncoding encoding = TextEncoding::automatic;
  Line line = Line::maternal;  // --line: the parent whose links are followed
};

// What can be told of a file before the run touches any report: that it is
// not of the chosen form, or (a table) that its header cannot be used. Such
// a file throws the input RunError that says so.
void check_form(std::string_view bytes, const std::string& name, const FormOptions& options);

// The form that `head`, the start of a pedigree file read as native (the
// whole file when `whole`), looks like: nothing when one of its first
// records (up to tuning::form_guess_lines non-blank ones) is a well-formed
// native record, or when it looks like no other form. GEDCOM is told by
// its "0 HEAD" line, a table by a header row of names split by tab,
// semicolon or comma, a .fam by lines of six blank-separated fields.
std::optional<InputForm> other_form_of(std::string_view head, bool whole);

// How the refusal of other_form_of names a form: "GEDCOM", "a PLINK .fam
// file", "a table with a header row".
std::string_view form_description(InputForm form);

// When the pedigree of a text form gives no haplotypes and no haplotype
// table is given (`haplotype_table` false), throws the input RunError that
// says so, naming what the file has (a table's columns) and how to give
// them: a haplotype column, or --haplotypes FILE.
void check_haplotype_source(std::string_view bytes, const std::string& name,
                            const FormOptions& options, bool haplotype_table);

// Reads a pedigree of a text form (not the native one) from its bytes into
// the tables of `start`, with each individual's samples kept apart for
// their reconciliation (see SampleList). With `samples`, the samples are
// the table's.
// A file that check_form refuses throws as check_form does.
// With a pool, a table of at least `reading.parallel_from` bytes is read in
// chunks of `chunk_bytes` on its threads, when the process may run on
// enough processors (see tuning::parallel_text_processors); the pedigree,
// the warnings and their order are the same.
struct TextReading {
  std::size_t parallel_from = tuning::parallel_text_bytes;
  std::size_t chunk_bytes = tuning::text_chunk_bytes;
  unsigned processors = usable_processors();
};
Pedigree read_text_form(std::string_view bytes, Pedigree start, const std::string& name,
                        const FormOptions& options, SampleTable* samples, Diagnostics& diagnostics,
                        WorkerPool* pool = nullptr, const TextReading& reading = {});

// Warns when the pedigree `name`, read with haplotypes (a text form's own,
// or the samples of a haplotype table), has individuals but none of them
// sequenced, saying why.
void warn_if_none_sequenced(const Pedigree& pedigree, const std::string& name,
                            const SampleTable* samples, Diagnostics& diagnostics);

// Reads a haplotype table: the samples by family and ID, or by ID as the
// reports print IDs when the table has no family column (a GEDCOM xref may
// keep its '@' signs). Values that mean "not sequenced" are no sample. A
// table whose header cannot be used throws the input RunError that says
// why.
SampleTable read_sample_table(std::string_view bytes, const std::string& name,
                              const FormOptions& options, Diagnostics& diagnostics);

}  // namespace matriline
