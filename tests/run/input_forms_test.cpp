// The other input forms against the native one: a native pedigree written
// as a table, as a .fam with a haplotype table, or as GEDCOM with a
// haplotype table, gives the native run's reports; the options of the forms
// leave a native run untouched; the real GEDCOM file royal92.ged gives the
// maternal lines of royal92.txt without its planted wrong mothers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/sample_reconciliation.hpp"
#include "app/run.hpp"
#include "intake/pedigree_forms.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::with_detail;

// Every data path below is built from this macro, so the build has to define it.
const fs::path source_dir = MATRILINE_SOURCE_DIR;

struct NativeRecord {
  std::string name;
  // A father or mother of 0 means that none is recorded.
  long long id, father, mother;
  // False for a record that ends after the mother and also for one with an empty fifth field; the
  // writers below treat the two alike.
  bool has_haplotype;
  std::string haplotype;
};

// The records of a clean native file (every record well-formed, CR LF).
std::vector<NativeRecord> native_records(const std::string& bytes) {
  std::vector<NativeRecord> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t cr = bytes.find('\r', at);
    // A record ends at its CR, so text after the last CR is dropped, not read as a record.
    if (cr == std::string::npos) break;
    const std::string line = bytes.substr(at, cr - at);
    at = cr + 1;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::size_t from = 0;
    // Splits off the first four fields only; the rest of the line is the haplotype, commas
    // included. At least four fields are needed: after the last one, from lies past the end of the
    // line and a further substr would throw.
    for (int i = 0; i < 4; ++i) {
      const std::size_t comma = line.find(',', from);
      f.push_back(line.substr(from, comma == std::string::npos ? comma : comma - from));
      from = comma == std::string::npos ? line.size() + 1 : comma + 1;
    }
    NativeRecord r{f[0], std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3]), false, ""};
    // For "Anne,1,0,0" the line is 10 long and from is 11; for "Anne,1,0,0," both are 11. Neither
    // has a haplotype. For "Anne,1,0,0,H1" from is 11 of 13, which leaves "H1".
    if (from <= line.size() && from < line.size()) {
      r.has_haplotype = true;
      r.haplotype = line.substr(from);
    }
    out.push_back(r);
  }
  return out;
}

// Doubles each inner quote, so a"b becomes "a""b". The quotes let names and haplotypes hold the
// separator of the table.
std::string quoted_csv(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Every report, with the IDs "i-N" of the string forms read back as N.
std::map<std::string, std::string> numbered(std::map<std::string, std::string> files,
                                            const std::string& prefix) {
  // The prefix goes into the pattern as it is, so it must hold no regex operators. It is replaced
  // wherever a number follows, "i-12" becoming "12", so it must not stand before a number in names
  // or haplotypes either.
  const std::regex id(prefix + "(-?[0-9]+)");
  for (auto& [name, bytes] : files) bytes = std::regex_replace(bytes, id, "$1");
  return files;
}

// One pedigree in all its spellings. The .fam and GEDCOM texts cannot hold haplotypes, so each has
// a table beside it whose IDs are spelled to match.
struct Forms {
  std::string table_same_ids;  // comma-separated, LF, the native IDs
  std::string table_text_ids;  // semicolons, quotes, CR LF, IDs "i-N", columns reordered
  std::string fam;             // one family, IIDs "i-N"
  std::string fam_haplotypes;  // tab-separated
  std::string gedcom;          // xrefs @indN@
  std::string gedcom_haplotypes;
  std::string native_haplotypes;  // the native IDs
};

// Writes the records in their given order in every form, because the reports are compared byte for
// byte and the order of pairs follows that of the records.
Forms write_forms(const std::vector<NativeRecord>& records) {
  Forms f;
  f.table_same_ids = "Name,ID,Father,Mother,Haplotype\n";
  // Starts with a UTF-8 byte order mark and uses other names and another order for the columns, so
  // the reader has to go by the header and not by position.
  f.table_text_ids = "\xEF\xBB\xBFhaplotype;dam;animal_id;sire;name\r\n";
  f.fam_haplotypes = "iid\thaplogroup\n";
  f.gedcom_haplotypes = "id,haplotype\n";
  f.native_haplotypes = "ID;Haplogroup\r\n";
  // Record 5 becomes "i-5", while 0 becomes an empty string; the .fam writer below has to put "0"
  // there itself, since an empty field would vanish between blanks.
  const auto text_id = [](long long n) {
    return n == 0 ? std::string() : "i-" + std::to_string(n);
  };
  // Two streams, because each family is made while its child is written but must stand after all
  // the individuals.
  std::ostringstream ged, fams;
  ged << "0 HEAD\n1 GEDC\n2 VERS 5.5.1\n1 CHAR UTF-8\n";
  int family = 0;
  for (const NativeRecord& r : records) {
    f.table_same_ids += quoted_csv(r.name) + "," + std::to_string(r.id) + "," +
                        std::to_string(r.father) + "," + std::to_string(r.mother) + "," +
                        (r.has_haplotype ? quoted_csv(r.haplotype) : std::string()) + "\n";
    // Mixes what the reader has to cope with: NA for no haplotype, quoted and bare fields, an
    // absent mother as a pair of quotes, an absent father as nothing, and blanks around the ID.
    f.table_text_ids += (r.has_haplotype ? quoted_csv(r.haplotype) : std::string("NA")) + ";" +
                        quoted_csv(text_id(r.mother)) + "; " + text_id(r.id) + " ;" +
                        text_id(r.father) + ";" + quoted_csv(r.name) + "\r\n";
    f.fam += "FAM1 " + text_id(r.id) + " " + (r.father ? text_id(r.father) : "0") + " " +
             (r.mother ? text_id(r.mother) : "0") + " 0 -9\n";
    // Individuals without a haplotype get no row at all, so absence from the table has to count as
    // not sequenced.
    if (r.has_haplotype) {
      f.fam_haplotypes += text_id(r.id) + "\t" + quoted_csv(r.haplotype) + "\n";
      f.native_haplotypes += std::to_string(r.id) + ";" + quoted_csv(r.haplotype) + "\r\n";
      // The xref is written with its @ signs, as in the GEDCOM file, although the reports show it
      // without them.
      f.gedcom_haplotypes += "@ind" + std::to_string(r.id) + "@," + quoted_csv(r.haplotype) + "\n";
    }
    ged << "0 @ind" << r.id << "@ INDI\n1 NAME " << r.name << "\n";
    // Each child with a known parent gets a family of its own, so full siblings stand in separate
    // families with the same parents. The link is written from both sides, as FAMC here and as
    // CHIL in the family.
    if (r.mother != 0 || r.father != 0) {
      ++family;
      ged << "1 FAMC @F" << family << "@\n";
      fams << "0 @F" << family << "@ FAM\n";
      // An absent parent has no line in the family; writing it would point to @ind0@, which no
      // record defines.
      if (r.father != 0) fams << "1 HUSB @ind" << r.father << "@\n";
      if (r.mother != 0) fams << "1 WIFE @ind" << r.mother << "@\n";
      fams << "1 CHIL @ind" << r.id << "@\n";
    }
  }
  f.gedcom = ged.str() + fams.str() + "0 TRLR\n";
  return f;
}

RunOptions with_form(InputForm form, const std::string& haplotypes = "") {
  RunOptions options;
  options.form.form = form;
  options.haplotypes = haplotypes;
  return options;
}

// The pedigrees these tests convert: the worked example and royal92.txt,
// and the shared genealogies when they are there.
std::vector<fs::path> pedigrees() {
  std::vector<fs::path> out{source_dir / "examples" / "royal92.txt"};
  const fs::path shared = source_dir / ".." / "shared" / "data";
  // Iterating over a directory that is not there would throw, so the shared data are used only
  // when present.
  if (fs::is_directory(shared))
    for (const auto& entry : fs::directory_iterator(shared))
      if (entry.path().extension() == ".txt") out.push_back(entry.path());
  return out;
}

void expect_same_files(const std::map<std::string, std::string>& actual,
                       const std::map<std::string, std::string>& expected) {
  // Equal sizes together with every expected name being found mean that the two sets of names are
  // the same. A failed ASSERT leaves only this function; the caller goes on with its next form.
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(actual.count(name), 1u);
    // Compares with == inside EXPECT_TRUE so that a failure prints an offset and not two whole
    // reports: "abc" against "abd" gives byte 2. If one text is the start of the other, the offset
    // is the shorter length.
    EXPECT_TRUE(actual.at(name) == bytes)
        << "first difference at byte "
        << std::mismatch(bytes.begin(), bytes.end(), actual.at(name).begin(), actual.at(name).end())
                   .first -
               bytes.begin();
  }
}

// The native run of each pedigree is the yardstick; each block below feeds the same records in
// another form and expects no diagnostics and the same files.
TEST(InputForms, EachFormOfANativePedigreeGivesItsReports) {
  const std::string worked(test_support::worked_example_input);
  std::vector<std::pair<std::string, std::string>> inputs{{"worked example", worked}};
  for (const fs::path& p : pedigrees()) inputs.emplace_back(p.filename().string(), read_file(p));
  for (const auto& [label, bytes] : inputs) {
    SCOPED_TRACE(label);
    const Forms f = write_forms(native_records(bytes));
    const MemoryRun native = run_in_memory(bytes, test_support::with_detail(true));
    // Without a good native run there is nothing to compare with, so this ends the whole test and
    // not just one form.
    ASSERT_EQ(native.exit_status, 0);
    {
      SCOPED_TRACE("table with the native IDs");
      const MemoryRun t = run_in_memory(
          f.table_same_ids, test_support::with_detail(true, with_form(InputForm::table)));
      EXPECT_EQ(t.exit_status, 0);
      EXPECT_EQ(t.diagnostics, "");
      // The IDs are the native ones here, so the files are compared without passing through
      // numbered.
      expect_same_files(t.files, native.files);
    }
    {
      SCOPED_TRACE("table with text IDs");
      const MemoryRun t = run_in_memory(
          f.table_text_ids, test_support::with_detail(true, with_form(InputForm::table)));
      EXPECT_EQ(t.diagnostics, "");
      expect_same_files(numbered(t.files, "i-"), native.files);
    }
    // Pairs follow record order in every form, so the samples of a table
    // placed at each ID's record give the same pairs as the native file.
    {
      SCOPED_TRACE(".fam with a haplotype table");
      const MemoryRun t =
          run_in_memory(f.fam, with_detail(true, with_form(InputForm::fam, "haps.tsv")),
                        {{"haps.tsv", f.fam_haplotypes}});
      EXPECT_EQ(t.diagnostics, "");
      expect_same_files(numbered(t.files, "i-"), native.files);
    }
    {
      // The table replaces the file's own haplotypes.
      SCOPED_TRACE("native with a haplotype table");
      // Renames the haplotypes in the file itself, ",H1" becoming ",X1", so a run that still used
      // them would print X names and differ from the native reports.
      std::string other_haplotypes = bytes;
      for (std::size_t at = other_haplotypes.find(",H"); at != std::string::npos;
           at = other_haplotypes.find(",H", at + 2))
        other_haplotypes[at + 1] = 'X';
      RunOptions options;
      options.haplotypes = "haps.csv";
      const MemoryRun t = run_in_memory(other_haplotypes, with_detail(true, options),
                                        {{"haps.csv", f.native_haplotypes}});
      EXPECT_EQ(t.diagnostics, "");
      expect_same_files(t.files, native.files);
    }
    {
      SCOPED_TRACE("GEDCOM with a haplotype table");
      const MemoryRun t =
          run_in_memory(f.gedcom, with_detail(true, with_form(InputForm::gedcom, "haps.csv")),
                        {{"haps.csv", f.gedcom_haplotypes}});
      EXPECT_EQ(t.diagnostics, "");
      // The prefix is "ind" and not "@ind", as the IDs reach the reports without their @ signs.
      expect_same_files(numbered(t.files, "ind"), native.files);
    }
  }
}

// The xrefs of the INDI records of a GEDCOM file, in file order.
std::vector<std::string> indi_xrefs(const std::string& ged) {
  std::vector<std::string> out;
  std::istringstream in(ged);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // For "0 @I5@ INDI" the xref starts at 3 and the closing "@ " is found at 5, which gives "I5"
    // and leaves "INDI" from position 7 to compare. Family records fail that last comparison.
    if (line.rfind("0 @", 0) != 0) continue;
    const std::size_t end = line.find("@ ", 3);
    if (end != std::string::npos && line.substr(end + 2) == "INDI")
      out.push_back(line.substr(3, end - 3));
  }
  return out;
}

// Calls the readers directly, without a full run, so that the mother of each individual can be
// looked up in the pedigree itself.
TEST(InputForms, Royal92GedcomGivesTheMaternalLinesOfRoyal92WithoutItsPlantedWrongMothers) {
  const std::string ged = read_file(source_dir / "tests" / "data" / "gedcom" / "royal92.ged");
  const std::vector<NativeRecord> records =
      native_records(read_file(source_dir / "examples" / "royal92.txt"));
  const std::vector<std::string> xref = indi_xrefs(ged);
  // Everything below takes xref[id - 1], so the counts must agree first; the IDs are taken to run
  // from 1 to the number of records.
  ASSERT_EQ(xref.size(), records.size());
  // ID N of royal92.txt is the Nth INDI record; the planted wrong mothers
  // are listed as "wrong-mother ID TRUE->RECORDED".
  std::map<long long, long long> true_mother;
  // Reads three words at a time and keeps the part before the arrow: "wrong-mother 7 12->34" would
  // store 12 for ID 7.
  std::istringstream truth(read_file(source_dir / "examples" / "royal92.truth"));
  std::string kind, arrow;
  long long id = 0;
  while (truth >> kind >> id >> arrow)
    if (kind == "wrong-mother") true_mother[id] = std::stoll(arrow.substr(0, arrow.find("->")));
  // With no entry read, the test would go on without checking a single correction, so an empty map
  // is a failure.
  ASSERT_FALSE(true_mother.empty());
  std::string haplotypes = "id;haplotype\n";
  for (const NativeRecord& r : records)
    if (r.has_haplotype) haplotypes += "@" + xref[r.id - 1] + "@;" + r.haplotype + "\n";

  Diagnostics d{nullptr, nullptr};
  std::string said;
  // Messages are collected in said, which must outlive d; their text is not compared.
  d.capture = &said;
  FormOptions options;
  options.form = InputForm::gedcom;
  // The samples have to be read before the pedigree, because read_text_form is handed a pointer to
  // them.
  SampleTable samples = read_sample_table(haplotypes, "haps", options, d);
  const Pedigree p =
      reconcile_samples(read_text_form(ged, Pedigree{}, "royal92.ged", options, &samples, d),
                        HaplotypeModel(), d)
          .pedigree;
  EXPECT_EQ(p.record_count, static_cast<std::int64_t>(records.size()));
  // Maps the text of an ID to its unit. Unit 0 stands for no individual, so the loop starts at 1.
  std::map<std::string, std::int32_t> unit_of;
  for (std::int32_t u = 1; u < p.unit_count; ++u) unit_of[p.id_text(u)] = u;
  std::size_t mended = 0;
  std::int64_t sequenced = 0;
  for (const NativeRecord& r : records) {
    SCOPED_TRACE("ID " + std::to_string(r.id));
    ASSERT_EQ(unit_of.count(xref[r.id - 1]), 1u);
    const std::int32_t unit = unit_of[xref[r.id - 1]];
    auto mended_mother = true_mother.find(r.id);
    // For a planted error the true mother is expected, for all others the one recorded in
    // royal92.txt.
    const long long mother = mended_mother != true_mother.end() ? mended_mother->second : r.mother;
    if (mended_mother != true_mother.end()) ++mended;
    const std::int32_t m = p.mother_table[unit];
    // Mothers are compared by ID text, since unit numbers need not equal the IDs of royal92.txt;
    // no mother is an empty string on both sides.
    EXPECT_EQ(m == 0 ? std::string() : p.id_text(m),
              mother == 0 ? std::string() : xref[mother - 1]);
    if (r.has_haplotype) {
      ++sequenced;
      EXPECT_EQ(p.haplotype_of(unit), r.haplotype);
    }
  }
  // Each entry of the truth file must have met a record; an ID that matches none would otherwise
  // go unnoticed.
  EXPECT_EQ(mended, true_mother.size());
  // The loop shows that no expected haplotype is missing or wrong; the equal total shows that
  // there are none beyond them.
  EXPECT_EQ(p.h_count, sequenced);
}

}  // namespace
}  // namespace matriline
