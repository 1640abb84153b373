// Reading a text form, a haplotype table and a haplogroup tree whole, and
// checking them, before any report is touched.
#include "app/run_inputs.hpp"

#include <unistd.h>

#include <cerrno>

#include "intake/gedcom_form.hpp"
#include "intake/haplogroup_tree.hpp"
#include "intake/pedigree_forms.hpp"
#include "intake/pedigree_reader.hpp"
#include "model/text_encoding.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {

// The first bytes of a native input, for the guess at its form, and
// whether they are all of it. An input that cannot be read at an offset (a
// pipe) is not looked at before it is read: nothing.
std::optional<std::pair<std::string, bool>> head_of(const OpenInput& input) {
  constexpr std::size_t want = tuning::form_guess_bytes;
  if (input.fd < 0)
    return std::pair{std::string(input.bytes.substr(0, want)), input.bytes.size() <= want};
  std::string head(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r = ::pread(input.fd, head.data() + got, want - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  head.resize(got);
  return std::pair{std::move(head), got < want};
}

// Text that is not valid UTF-8, read as Windows-1252 under --encoding auto,
// is said once for its file.
void say_guessed(const std::string& name, Diagnostics& d) {
  d.say("read_as_cp1252",
        quoted(name) + " is not valid UTF-8: read as Windows-1252 (--encoding sets another)");
}

// A text form's or a table's bytes in UTF-8; a large text is checked on
// `pool`'s threads.
std::string in_utf8(std::string bytes, InputForm form, const std::string& name,
                    TextEncoding encoding, Diagnostics& d, WorkerPool& pool) {
  if (form == InputForm::gedcom) {
    bool guessed = false;
    std::string text = gedcom_text(bytes, encoding, guessed);
    if (guessed) say_guessed(name, d);
    return text;
  }
  // UTF-16 is left to the reader, which refuses it with its reason.
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (utf16 || !needs_conversion(bytes, encoding, &pool)) return bytes;
  if (encoding == TextEncoding::automatic) say_guessed(name, d);
  return to_utf8(bytes, encoding);
}

}  // namespace

void names_in_utf8(std::unordered_map<std::int32_t, std::string>& names, TextEncoding encoding,
                   const std::string& file, Diagnostics& d, bool& told) {
  for (auto& [unit, name] : names) {
    if (!needs_conversion(name, encoding)) continue;
    if (encoding == TextEncoding::automatic && !told) {
      d.say(
          "names_read_as_cp1252",
          quoted(file) +
              ": names that are not valid UTF-8 are read as Windows-1252 in the TSV tables and the "
              "drawing (--encoding sets another)");
      told = true;
    }
    name = to_utf8(name, encoding);
  }
}

PreparedInput prepare_input(const RunOptions& options, Environment& environment,
                            const OpenInput& input, const std::string& name, Diagnostics& d,
                            WorkerPool& pool) {
  PreparedInput out;
  const FormOptions& form = options.form;
  out.model = options.model;
  if (!options.haplogroup_tree.empty()) {
    const std::string bytes = environment.read_file(options.haplogroup_tree);
    const auto rows = read_haplogroup_tree(bytes, options.haplogroup_tree, d);
    out.model.tree.insert(out.model.tree.end(), rows.begin(), rows.end());
  }
  if (form.form == InputForm::native) {
    // The native form's placeholder parents are IDs: a value that is none
    // is refused here, before any report.
    native_parent_ids(form.missing.more_parents);
    // A file of another form read without --format: said, not read as
    // records that all fail.
    if (!form.form_given)
      if (const auto head = head_of(input))
        if (const std::optional<InputForm> other = other_form_of(head->first, head->second))
          throw RunError(FailureKind::input, quoted(name) + " looks like " +
                                                 std::string(form_description(*other)) +
                                                 ": read it with --format " +
                                                 (*other == InputForm::gedcom ? "gedcom"
                                                  : *other == InputForm::fam  ? "fam"
                                                                              : "table"));
  } else {
    out.pedigree_bytes =
        in_utf8(environment.read_all(input, name), form.form, name, form.encoding, d, pool);
    check_form(out.pedigree_bytes, name, form);
    check_haplotype_source(out.pedigree_bytes, name, form, !options.haplotypes.empty());
  }
  if (!options.haplotypes.empty()) {
    const std::string table = in_utf8(environment.read_file(options.haplotypes), InputForm::table,
                                      options.haplotypes, form.encoding, d, pool);
    out.samples = read_sample_table(table, options.haplotypes, form, d);
  }
  return out;
}

}  // namespace matriline
