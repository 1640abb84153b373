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

namespace matriline {

enum class InputForm : std::uint8_t { native, table, fam, gedcom };

// The form of a --format name; nothing for an unknown one.
std::optional<InputForm> form_named(std::string_view name);

struct FormOptions {
  InputForm form = InputForm::native;
  char delimiter = 0;   // a table's delimiter; 0: found from its header
  std::string columns;  // a table's --columns choice, as given
  MissingValues missing;
  Line line = Line::maternal;  // --line: the parent whose links are followed
};

// What can be told of a file before the run touches any report: that it is
// not of the chosen form, or (a table) that its header cannot be used. Such
// a file throws the input RunError that says so.
void check_form(std::string_view bytes, const std::string& name, const FormOptions& options);

// Reads a pedigree of a text form (not the native one) from its bytes into
// the tables of `start`. With `samples`, the haplotypes are the samples'.
// A file that check_form refuses throws as check_form does.
Pedigree read_text_form(std::string_view bytes, Pedigree start, const std::string& name,
                        const FormOptions& options, SampleTable* samples, Diagnostics& diagnostics);

// Reads a haplotype table: the samples by ID, as the reports print IDs
// (a GEDCOM xref may keep its '@' signs). Values that mean "not sequenced"
// are no sample. A table whose header cannot be used throws the input
// RunError that says why.
SampleTable read_sample_table(std::string_view bytes, const std::string& name,
                              const FormOptions& options, Diagnostics& diagnostics);

}  // namespace matriline
