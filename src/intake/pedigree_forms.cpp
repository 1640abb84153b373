// The text forms' readers joined to registration, and the haplotype table.
#include "intake/pedigree_forms.hpp"

#include "intake/fam_form.hpp"
#include "intake/gedcom_form.hpp"
#include "intake/table_form.hpp"
#include "platform/tuning.hpp"

namespace matriline {

std::optional<InputForm> form_named(std::string_view name) {
  if (name == "native") return InputForm::native;
  if (name == "table") return InputForm::table;
  if (name == "fam") return InputForm::fam;
  if (name == "gedcom") return InputForm::gedcom;
  return std::nullopt;
}

namespace {

TableOptions table_options(const std::string& name, const FormOptions& options) {
  TableOptions t;
  t.name = name;
  t.delimiter = options.delimiter;
  t.columns = options.columns;
  t.line = options.line;
  return t;
}

// About how many records `bytes` hold, from the lines of their first
// megabyte: an estimate for sizing, never a limit.
std::size_t estimated_records(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, tuning::estimate_sample_bytes);
  std::size_t lines = 0;
  for (const char c : head) lines += c == '\n' || c == '\r';
  if (lines == 0) return 0;
  return static_cast<std::size_t>(static_cast<double>(bytes.size()) /
                                  static_cast<double>(head.size()) * static_cast<double>(lines));
}

// A GEDCOM xref names its record with or without the '@' signs.
std::string_view without_at_signs(std::string_view id) {
  if (id.size() >= 2 && id.front() == '@' && id.back() == '@') return id.substr(1, id.size() - 2);
  return id;
}

}  // namespace

void check_form(std::string_view bytes, const std::string& name, const FormOptions& options) {
  // A reader that tells its form only once it has read the file reads it
  // into nothing here, its warnings dropped.
  std::string dropped;
  Diagnostics quiet{nullptr, &dropped};
  const RecordSink nowhere = [](const TextRecord&) {};
  switch (options.form) {
    case InputForm::native:
      return;
    case InputForm::table:
      open_table(bytes, TableKind::pedigree, table_options(name, options));
      return;
    case InputForm::fam:
      read_fam(bytes, quiet, nowhere, name);
      return;
    case InputForm::gedcom:
      read_gedcom(bytes, quiet, nowhere, name);
      return;
  }
}

Pedigree read_text_form(std::string_view bytes, Pedigree start, const std::string& name,
                        const FormOptions& options, SampleTable* samples,
                        Diagnostics& diagnostics) {
  Pedigree pedigree = std::move(start);
  TextRegistrar registrar(pedigree, diagnostics, options.missing, samples, options.line);
  registrar.expect_records(estimated_records(bytes));
  registrar.stable_input(bytes);
  const RecordSink sink = [&](const TextRecord& r) { registrar.enter(r); };
  switch (options.form) {
    case InputForm::native:
      break;
    case InputForm::table:
      read_table(bytes, TableKind::pedigree, table_options(name, options), diagnostics, sink);
      break;
    case InputForm::fam:
      read_fam(bytes, diagnostics, sink, name);
      break;
    case InputForm::gedcom:
      read_gedcom(bytes, diagnostics, sink, name);
      break;
  }
  registrar.finish();
  diagnostics.close_record_warnings();
  warn_if_nothing_read(pedigree, diagnostics, name, !bytes.empty());
  return pedigree;
}

SampleTable read_sample_table(std::string_view bytes, const std::string& name,
                              const FormOptions& options, Diagnostics& diagnostics) {
  SampleTable table;
  table.name = name;
  const bool gedcom = options.form == InputForm::gedcom;
  TableOptions t;
  t.name = name;
  read_table(bytes, TableKind::haplotypes, t, diagnostics, [&](const TextRecord& row) {
    if (row.unreadable || options.missing.is_missing_haplotype(row.haplotype)) return;
    if (row.haplotype.find_first_of("\r\n") != std::string_view::npos) {
      diagnostics.say_record("breaking haplotype",
                             quoted(name) + ": line " + std::to_string(row.line) + ": haplotype " +
                                 quoted(row.haplotype) +
                                 " holds a line end, which would break the lines of the "
                                 "reports; the row is not used");
      return;
    }
    const std::string_view id = gedcom ? without_at_signs(row.id) : row.id;
    table.add({std::string(id), std::string(row.haplotype), row.line});
  });
  diagnostics.close_record_warnings();
  return table;
}

}  // namespace matriline
