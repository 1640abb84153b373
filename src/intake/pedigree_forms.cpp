// The text forms' readers joined to registration, and the haplotype table.
#include "intake/pedigree_forms.hpp"

#include "intake/delimited_table.hpp"
#include "intake/fam_form.hpp"
#include "intake/gedcom_form.hpp"
#include "intake/record_format.hpp"
#include "intake/table_form.hpp"
#include "platform/processors.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

// Pedigrees in the table, .fam and GEDCOM forms are turned into a Pedigree here, by passing the
// records their readers yield to one TextRegistrar. Around that reading stand checks that need no
// registration: whether the bytes fit the chosen form, which other form a supposedly native input
// resembles, and whether haplotypes can be had at all. Haplotypes may also come from a separate
// SampleTable, which read_sample_table builds and read_text_form takes by pointer; a null pointer
// means that the pedigree input supplies them itself.
std::optional<InputForm> form_named(std::string_view name) {
  if (name == "native") return InputForm::native;
  if (name == "table") return InputForm::table;
  if (name == "fam") return InputForm::fam;
  if (name == "gedcom") return InputForm::gedcom;
  return std::nullopt;
}

namespace {

// Carries over the settings that concern the pedigree table. The columns of a haplotype table are
// a separate option, which read_sample_table sets for itself.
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
  // Both bytes of a CR LF count, so such input is estimated at about twice its lines, which costs
  // room but no correctness.
  for (const char c : head) lines += c == '\n' || c == '\r';
  // This also catches empty input, which would otherwise divide zero by zero below.
  if (lines == 0) return 0;
  // The count is scaled by size: 20,000 breaks in a sample of 1,000,000 bytes make 200,000 for an
  // input of 10,000,000.
  return static_cast<std::size_t>(static_cast<double>(bytes.size()) /
                                  static_cast<double>(head.size()) * static_cast<double>(lines));
}

// A GEDCOM xref names its record with or without the '@' signs.
std::string_view without_at_signs(std::string_view id) {
  // The length test keeps a lone "@" from being taken for both signs, which would make size() - 2
  // wrap around. "@I1@" becomes "I1", while an ID with a sign at one end stays as it is.
  if (id.size() >= 2 && id.front() == '@' && id.back() == '@') return id.substr(1, id.size() - 2);
  return id;
}

}  // namespace

// Nothing is returned, so a mismatch can reach the caller only as an exception from a reader. The
// native form is not checked, and for a table opening it is enough; its rows are not registered
// here.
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

// Decides whether input taken for native looks like another form. One well-formed native record
// settles it as native; the other forms are tried only when none turned up among the records
// looked at. No value means native or unrecognised.
std::optional<InputForm> other_form_of(std::string_view head, bool whole) {
  // The records as the native reader splits them: CR ends when there is a
  // CR, else LF ends; the other byte is dropped.
  const bool cr = head.find('\r') != std::string_view::npos;
  const char end = cr ? '\r' : '\n';
  const char drop = cr ? '\n' : '\r';
  std::size_t records = 0;
  std::string text;
  // Empty records do not count towards the limit, so leading blank lines do not use up the sample.
  for (std::size_t at = 0; at < head.size() && records < tuning::form_guess_lines;) {
    std::size_t stop = head.find(end, at);
    if (stop == std::string_view::npos) {
      // The last record may be cut short by the end of the head, and judging a fragment would
      // mislead. When the head is the whole input, its end also ends the record.
      if (!whole) break;
      stop = head.size();
    }
    text.clear();
    for (std::size_t i = at; i < stop; ++i)
      if (head[i] != drop) text.push_back(head[i]);
    at = stop + 1;
    const ParsedRecord r = parse_record(text, ',');
    if (r.kind == ParsedRecord::empty) continue;
    if (r.kind == ParsedRecord::well_formed) return std::nullopt;
    ++records;
  }
  if (looks_like_gedcom(head)) return InputForm::gedcom;
  // A header row is judged whole: not a first line cut by the head's end.
  const bool line_ended = whole || head.find_first_of("\r\n") != std::string_view::npos;
  if (line_ended && looks_like_table_header(head)) return InputForm::table;
  if (looks_like_fam(head, whole)) return InputForm::fam;
  return std::nullopt;
}

// The texts carry their own article where they need one, so that they fit into the middle of a
// sentence.
std::string_view form_description(InputForm form) {
  switch (form) {
    case InputForm::gedcom:
      return "GEDCOM";
    case InputForm::fam:
      return "a PLINK .fam file";
    case InputForm::table:
      return "a table with a header row";
    case InputForm::native:
      break;
  }
  return "the native form";
}

void check_haplotype_source(std::string_view bytes, const std::string& name,
                            const FormOptions& options, bool haplotype_table) {
  // With a haplotype table given, the pedigree input need not hold haplotypes, whatever its form.
  if (haplotype_table) return;
  const std::string file = quoted(name);
  const std::string table_way = "--haplotypes FILE, a table of ID and haplotype";
  switch (options.form) {
    case InputForm::native:
      return;
    case InputForm::fam:
      throw RunError(FailureKind::input,
                     file +
                         ": a PLINK .fam file has no haplotype column (FID IID PAT MAT SEX "
                         "PHENO), so there is nothing to compare; give the haplotypes with " +
                         table_way);
    case InputForm::gedcom:
      throw RunError(FailureKind::input,
                     file +
                         ": GEDCOM has no haplotype field, so there is nothing to compare; give "
                         "the haplotypes with " +
                         table_way);
    case InputForm::table:
      break;
  }
  const TableHeader header = open_table(bytes, TableKind::pedigree, table_options(name, options));
  // A negative index means that the header has no such column. Either a haplotype column or marker
  // columns will do as a source.
  if (header.column[role_haplotype] >= 0 || header.markers_from >= 0) return;
  // The first row is read again, with the delimiter already found, because the message quotes the
  // column names as they stand in the input.
  DelimitedReader reader(bytes, header.delimiter);
  TableRow row;
  reader.next(row);
  constexpr std::size_t most = 8;
  std::string names;
  for (std::size_t i = 0; i < row.fields.size() && i < most; ++i) {
    // Three names are joined as A, B and C. With ten, the first eight are joined by commas and ",
    // ..." follows, as the index never reaches the last field.
    if (i > 0) names += i + 1 == row.fields.size() ? " and " : ", ";
    names += quoted(row.fields[i]);
  }
  if (row.fields.size() > most) names += ", ...";
  std::string aliases;
  const auto words = role_aliases(role_haplotype);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) aliases += i + 1 == words.size() ? " or " : ", ";
    aliases += words[i];
  }
  throw RunError(FailureKind::input,
                 file + ": the header (line " + std::to_string(header.line) +
                     ") has no haplotype column, so there is nothing to compare: it names " +
                     names + "; give the haplotypes in a column named " + aliases +
                     " (in any case) or chosen with --columns haplotype=COLUMN, or with " +
                     table_way);
}

// The registrar works on the local pedigree by reference, so it must finish before the pedigree is
// examined for warnings and returned. For the native form no reader runs here; what start holds
// just passes through the same closing steps.
Pedigree read_text_form(std::string_view bytes, Pedigree start, const std::string& name,
                        const FormOptions& options, SampleTable* samples, Diagnostics& diagnostics,
                        WorkerPool* pool, const TextReading& reading) {
  Pedigree pedigree = std::move(start);
  TextRegistrar registrar(pedigree, diagnostics, options.missing, samples, options.line);
  // Batches need a pool, the table form, enough bytes and enough processors. If one is lacking,
  // records go one by one through the sink into the same registrar.
  const bool in_batches = pool != nullptr && options.form == InputForm::table &&
                          bytes.size() >= reading.parallel_from &&
                          reading.processors >= tuning::parallel_text_processors;
  if (in_batches) registrar.use_pool(*pool);
  // Without a separate table, the pedigree input is itself recorded as the source of the
  // haplotypes.
  if (samples == nullptr) pedigree.samples.file = name;
  registrar.expect_records(estimated_records(bytes));
  registrar.stable_input(bytes);
  const RecordSink sink = [&](const TextRecord& r) { registrar.enter(r); };
  switch (options.form) {
    case InputForm::native:
      break;
    case InputForm::table:
      if (in_batches) {
        const TableOptions table = table_options(name, options);
        const TableHeader header = open_table(bytes, TableKind::pedigree, table);
        // The thread count is the smaller of two limits: when most_threads() is 3, at most 4 are
        // used, and fewer if tuning::text_threads is lower.
        const TableChunks chunks{
            reading.chunk_bytes,
            std::min<std::size_t>(tuning::text_threads, pool->most_threads() + 1)};
        read_table_batches(bytes, header, table, *pool, chunks,
                           [&](TextBatch& batch) { registrar.enter_batch(batch); });
      } else {
        read_table(bytes, TableKind::pedigree, table_options(name, options), diagnostics, sink);
      }
      break;
    case InputForm::fam:
      read_fam(bytes, diagnostics, sink, name);
      break;
    case InputForm::gedcom:
      read_gedcom(bytes, diagnostics, sink, name);
      break;
  }
  registrar.finish();
  // Warnings about single records are closed before those about the pedigree as a whole are given.
  diagnostics.close_record_warnings();
  warn_crowded_mothers(pedigree, diagnostics);
  warn_if_nothing_read(pedigree, diagnostics, name, !bytes.empty());
  return pedigree;
}

void warn_if_none_sequenced(const Pedigree& pedigree, const std::string& name,
                            const SampleTable* samples, Diagnostics& diagnostics) {
  // Individuals and no haplotype: every pair count is 0, which should not
  // pass for a clean result.
  if (pedigree.unit_count <= 1 || pedigree.h_count != 0) return;
  // The cause named depends on where haplotypes were sought: a separate table whose samples
  // matched nobody, or the pedigree's own fields.
  diagnostics.say(
      "none_sequenced",
      "no individual of " + quoted(name) + " is sequenced: " +
          (samples != nullptr
               ? "no sample of " + quoted(samples->name) +
                     " with a haplotype names one of its individuals"
               : std::string(
                     "every haplotype field is empty or means not sequenced (see --missing)")) +
          "; no pair is compared");
}

SampleTable read_sample_table(std::string_view bytes, const std::string& name,
                              const FormOptions& options, Diagnostics& diagnostics) {
  SampleTable table;
  table.name = name;
  const bool gedcom = options.form == InputForm::gedcom;
  TableOptions t;
  t.name = name;
  t.columns = options.haplotype_columns;
  read_table(bytes, TableKind::haplotypes, t, diagnostics, [&](const TextRecord& row) {
    // Rows without a usable haplotype are left out silently here, so the table holds only samples
    // that have one.
    if (row.unreadable || options.missing.is_missing_haplotype(row.haplotype)) return;
    if (row.haplotype.find_first_of("\r\n") != std::string_view::npos) {
      diagnostics.say_record("breaking haplotype",
                             quoted(name) + ": line " + std::to_string(row.line) + ": haplotype " +
                                 quoted(row.haplotype) +
                                 " holds a line end, which would break the lines of the "
                                 "reports; the row is not used");
      return;
    }
    // For a GEDCOM pedigree, "@I1@" and "I1" in the table thus name the same individual. In other
    // forms the signs are part of the ID and stay.
    const std::string_view id = gedcom ? without_at_signs(row.id) : row.id;
    // The fields are copied into strings of the table's own, so it does not depend on how long the
    // row lasts. Repeated IDs are all added; nothing is merged here.
    table.add({std::string(row.family), std::string(id), std::string(row.haplotype), row.line});
  });
  diagnostics.close_record_warnings();
  return table;
}

}  // namespace matriline
