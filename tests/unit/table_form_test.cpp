// The table form: columns by header name and by --columns, header faults
// as whole messages, data rows as records with their lines and warnings.
#include "intake/table_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/delimited_table.hpp"
#include "support/refusal.hpp"

using namespace std::string_literals;

namespace matriline {
namespace {

using test_support::refusal;

// Indexed by the same number as TableHeader::column, so the order here must be the order of the
// roles there. columns_of reads table_role_count entries: a new role without its word would make
// it read past the end, and two swapped words would make right columns look wrong.
const char* const role_words[] = {"id",     "father", "mother", "haplotype", "name",
                                  "family", "sex",    "birth",  "herd"};

// Each role's column from 1, "-" for none: "id=1 father=- mother=2 ...".
std::string columns_of(const TableHeader& h) {
  // Builds one string over the whole set of roles, so a single comparison also catches a column
  // that went to a role that should have stayed empty.
  std::string out;
  for (std::size_t r = 0; r < table_role_count; ++r) {
    if (r > 0) out += ' ';
    out += role_words[r];
    out += '=';
    // Columns are held from 0, with a negative number for none. Adding 1 gives the number a user
    // would write in --columns: a held 0 prints as "id=1".
    out += h.column[r] < 0 ? "-" : std::to_string(h.column[r] + 1);
  }
  return out;
}

// Options as the command line would give them. The name "herd.csv" is quoted in the expected
// messages below, so changing it here breaks them. A delimiter of 0 leaves the choice to the
// reader, which then finds it in the header.
TableOptions with(std::string columns, char delimiter = 0) {
  TableOptions o;
  o.name = "herd.csv";
  o.columns = std::move(columns);
  o.delimiter = delimiter;
  return o;
}

// ---------------------------------------------------------------- columns

struct HeaderCase {
  // The header row without its line end, which the test adds.
  std::string header;
  std::string columns;  // the --columns text
  // The expected columns, in the form columns_of writes.
  std::string found;
  // Last and with a default, so that the pedigree cases can leave it out and just the haplotype
  // cases name it.
  TableKind kind = TableKind::pedigree;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. Without it a failing case would be shown as raw bytes of the struct. PrintToString
// writes tabs and quotes as escapes, which keeps the header readable on one line.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.header) << " --columns " << c.columns;
}

// Adds nothing of its own; it ties the test body to the type of its parameter.
class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, FindsEachRolesColumn) {
  const HeaderCase& c = GetParam();
  // The table is a header and nothing else: a header with no data rows below it is accepted.
  const TableHeader t = open_table(c.header + "\n", c.kind, with(c.columns));
  EXPECT_EQ(columns_of(t), c.found);
}

// A short name for the last field of the cases, also used by the record tests further down.
const TableKind haplotypes = TableKind::haplotypes;

// The choices of --columns are settled first, and names then fill the roles still open from the
// columns still free. For "id,mother,dam,x" with "id=4,father=mother", ID takes column 4 and
// father column 2. That leaves "dam" as the one column named for the mother, so mother=3 and there
// is no clash. Column 1, though named "id", stays unread because the ID is already chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTest,
    ::testing::Values(
        HeaderCase{"id,father,mother,haplotype,name", "",
                   "id=1 father=2 mother=3 haplotype=4 name=5 family=- sex=- birth=- herd=-"},
        HeaderCase{"individual;dam", "",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"id,dam,Geschlecht", "",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=3 birth=- herd=-"},
        HeaderCase{"individual_id\tsire\tmother_id\thaplogroup", "",
                   "id=1 father=2 mother=3 haplotype=4 name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"IID,PAT,MAT,mtDNA", "",
                   "id=1 father=2 mother=3 haplotype=4 name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"Animal,Sire_ID,Dam_ID,MT_Haplotype", "",
                   "id=1 father=2 mother=3 haplotype=4 name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"animal_id,father_id,maternal_id,hap", "",
                   "id=1 father=2 mother=3 haplotype=4 name=- family=- sex=- birth=- herd=-"},
        // Outer blanks, quotes and unknown columns.
        HeaderCase{"  Name , \" ID \",place,\"Mother\",born_in", "",
                   "id=2 father=- mother=4 haplotype=- name=1 family=- sex=- birth=- herd=-"},
        // Birth and herd columns by each of their names, in any case, or
        // chosen; a herd column is not a family column.
        HeaderCase{"id,dam,Birth,HERD", "",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=3 herd=4"},
        HeaderCase{"id,dam,birth_year,herd_id", "",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=3 herd=4"},
        HeaderCase{"Betrieb;Tier;Mutter;Born", "id=2,mother=3",
                   "id=2 father=- mother=3 haplotype=- name=- family=- sex=- birth=4 herd=1"},
        HeaderCase{"id;dam;Geburtsdatum", "",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=3 herd=-"},
        HeaderCase{"id;dam;GEBURTSJAHR;stall", "herd=Stall",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=3 herd=4"},
        HeaderCase{"id,dam,geb,farm,herd", "birth=3,herd=4",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=3 herd=4"},
        HeaderCase{"id,dam,birth,herd", "herd=3,birth=4",
                   "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=4 herd=3"},
        // A name shared by two columns that no role reads.
        HeaderCase{"notes,id,notes,dam", "",
                   "id=2 father=- mother=4 haplotype=- name=- family=- sex=- birth=- herd=-"},
        // --columns by name and by number; other roles still by name.
        HeaderCase{"tag,mum,hap", "id=tag,mother=2",
                   "id=1 father=- mother=2 haplotype=3 name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"tag,mum,hap", " ID = TAG , Mother=MUM ",
                   "id=1 father=- mother=2 haplotype=3 name=- family=- sex=- birth=- herd=-"},
        // A choice settles two columns of one role, and takes its column away
        // from the roles found by name.
        HeaderCase{"id,haplotype,haplogroup,mother", "haplotype=haplogroup",
                   "id=1 father=- mother=4 haplotype=3 name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"id,mother,dam", "mother=3",
                   "id=1 father=- mother=3 haplotype=- name=- family=- sex=- birth=- herd=-"},
        HeaderCase{"id,mother,dam,x", "id=4,father=mother",
                   "id=4 father=2 mother=3 haplotype=- name=- family=- sex=- birth=- herd=-"},
        // A family column, by its names or chosen.
        HeaderCase{"FID,IID,MAT", "",
                   "id=2 father=- mother=3 haplotype=- name=- family=1 sex=- birth=- herd=-"},
        HeaderCase{"Familie;Tier;Mutter;pedigree", "family=4,id=2,mother=3",
                   "id=2 father=- mother=3 haplotype=- name=- family=4 sex=- birth=- herd=-"},
        HeaderCase{"family_id,id,mother", "",
                   "id=2 father=- mother=3 haplotype=- name=- family=1 sex=- birth=- herd=-"},
        // A haplotype table reads only its ID, haplotype and family columns.
        HeaderCase{"sample;IID;mother;dam;mtDNA", "",
                   "id=2 father=- mother=- haplotype=5 name=- family=- sex=- birth=- herd=-",
                   haplotypes},
        HeaderCase{"family;IID;mtDNA;dam", "",
                   "id=2 father=- mother=- haplotype=3 name=- family=1 sex=- birth=- herd=-",
                   haplotypes},
        HeaderCase{"a,b,c", "family=3,haplotype=1,id=2",
                   "id=2 father=- mother=- haplotype=1 name=- family=3 sex=- birth=- herd=-",
                   haplotypes},
        HeaderCase{"x,y", "id=2,haplotype=1",
                   "id=2 father=- mother=- haplotype=1 name=- family=- sex=- birth=- herd=-",
                   haplotypes}));

TEST(TableHeader, KnowsWhereTheRowsStartAndHowManyFieldsTheyNeed) {
  const std::string bytes = "\xEF\xBB\xBF\r\n \r\n\"i\nd\";x;mother;dam_x\r\n1;2;3\r\n";
  const TableHeader t = open_table(bytes, TableKind::pedigree, with("id=1"));
  EXPECT_EQ(t.delimiter, ';');
  EXPECT_EQ(t.line, 3);
  EXPECT_EQ(t.data_line, 5);
  // The offset counts from the first byte of the input, byte order mark included, so it can be
  // used on the same bytes that open_table was given.
  EXPECT_EQ(bytes.substr(t.data_start), "1;2;3\r\n");
  // The mother in column 3 is the last column a row must reach. "dam_x" is no role's name, so the
  // fourth column adds nothing and the row "1;2;3" is long enough.
  EXPECT_EQ(t.fields_needed, 3u);
}

TEST(TableHeader, TakesTheDelimiterGivenOverTheOneFound) {
  // Two commas against three semicolons, so finding the delimiter by itself gives the semicolon.
  const std::string header = "id,mother,x;y;z;w\n";
  // Checks the premise: if the comma were found here anyway, the rest would pass without showing
  // that the given delimiter wins.
  ASSERT_EQ(find_delimiter(header), ';');
  const TableHeader t = open_table(header, TableKind::pedigree, with("", ','));
  EXPECT_EQ(t.delimiter, ',');
  EXPECT_EQ(columns_of(t),
            "id=1 father=- mother=2 haplotype=- name=- family=- sex=- birth=- herd=-");
}

// ---------------------------------------------------------------- header faults

struct FaultCase {
  // The whole file, not just its header. It is a std::string because the UTF-16 case holds NUL
  // bytes, which its "s" literal keeps and a plain C string would cut at.
  std::string bytes;
  std::string columns;
  // The complete message, compared to the last character, so a change of wording in the reader has
  // to be made here too.
  std::string error;
  TableKind kind = TableKind::pedigree;
};

// The escapes matter more here than for HeaderCase: byte order marks, NULs and line breaks would
// otherwise be invisible or break up the test's output.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.bytes) << " --columns " << c.columns;
}

class HeaderFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HeaderFaultTest, IsOneWholeMessage) {
  const FaultCase& c = GetParam();
  std::string said;
  Diagnostics diagnostics{nullptr, &said};
  std::int64_t records = 0;
  // Calls read_table, not open_table, so that the checks below can also show that a refused header
  // hands over no record and leaves no warning beside its message.
  const std::string error = refusal([&] {
    read_table(c.bytes, c.kind, with(c.columns), diagnostics,
               [&](const TextRecord&) { ++records; });
  });
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(said, "");
}

// Long headers are cut in the messages. Of ten columns "a" to "id" the first eight are named, then
// "...". A name of 61 characters, \x01 and 60 digits, is shown by its first 60, the control
// character counting as one. Its literal is split after \x01 because a hex escape would otherwise
// take in the digits that follow. Line breaks within a name are written as \r\n, which keeps the
// message on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderFaultTest,
    ::testing::Values(
        FaultCase{"", "",
                  "\"herd.csv\" is empty: a table starts with a header row that names its columns"},
        FaultCase{"\xEF\xBB\xBF", "",
                  "\"herd.csv\" is empty: a table starts with a header row that names its columns"},
        FaultCase{
            "\r\n  \n", "",
            "\"herd.csv\" holds only blank lines: a table starts with a header row that names "
            "its columns"},
        FaultCase{"\xFF\xFEi\0d\0"s, "",
                  "\"herd.csv\" is UTF-16 text; save it as UTF-8 to read it as a table"},
        FaultCase{
            "\nid mother hap\n1 0 2 H\n", "",
            "\"herd.csv\": the header (line 2) holds no tab, comma or semicolon, so the file is "
            "not a table with a header row; give its delimiter with --delimiter if it has "
            "another"},
        FaultCase{
            "id,\"mother\n1,2\n", "",
            "\"herd.csv\": the quote that opens column 2 of the header (line 1) is not closed "
            "before the end of the file"},
        FaultCase{"id,\"mother\"x,hap\n", "",
                  "\"herd.csv\": column 2 of the header (line 1) has text after its closing quote"},
        // Missing and doubled roles.
        FaultCase{
            "Daughter,11,0,5,H1\r\n", "",
            "\"herd.csv\": the header (line 1) has no ID column: it names \"Daughter\", \"11\", "
            "\"0\", \"5\" and \"H1\"; an ID column is named id, individual, individual_id, iid, "
            "animal or animal_id (in any case), or chosen with --columns id=COLUMN"},
        FaultCase{
            "\"tag\r\nno.\"\t\"\x01"
            "123456789012345678901234567890123456789012345678901234567890\"\tdam\n",
            "",
            "\"herd.csv\": the header (line 1) has no ID column: it names \"tag\\r\\nno.\", "
            "\"\\x01"
            "12345678901234567890123456789012345678901234567890123456789...\" and \"dam\"; an "
            "ID column is named id, individual, individual_id, iid, animal or animal_id (in "
            "any case), or chosen with --columns id=COLUMN"},
        FaultCase{"a,b,c,d,e,f,g,h,i,id\n", "",
                  "\"herd.csv\": the header (line 1) has no mother column: it names \"a\", \"b\", "
                  "\"c\", \"d\", \"e\", \"f\", \"g\", \"h\", ...; a mother column is named mother, "
                  "mother_id, dam, dam_id, mat or maternal_id (in any case), or chosen with "
                  "--columns mother=COLUMN"},
        FaultCase{"id;mother\n", "",
                  "\"herd.csv\": the header (line 1) has no haplotype column: it names \"id\" and "
                  "\"mother\"; a haplotype column is named haplotype, haplogroup, mtdna, "
                  "mt_haplotype or hap (in any case), or chosen with --haplotype-columns "
                  "haplotype=COLUMN",
                  haplotypes},
        FaultCase{
            "id,haplotype,mother,haplogroup\n", "",
            "\"herd.csv\": columns 2 (\"haplotype\") and 4 (\"haplogroup\") of the header (line "
            "1) both give the haplotype; choose one with --columns haplotype=COLUMN"},
        FaultCase{
            "ID,dam,id,animal\n", "",
            "\"herd.csv\": columns 1 (\"ID\"), 3 (\"id\") and 4 (\"animal\") of the header (line "
            "1) all give the ID; choose one with --columns id=COLUMN"},
        FaultCase{"iid,hap,mtDNA\n", "",
                  "\"herd.csv\": columns 2 (\"hap\") and 3 (\"mtDNA\") of the header (line 1) both "
                  "give the haplotype; choose one with --haplotype-columns haplotype=COLUMN",
                  haplotypes},
        // Bad choices.
        FaultCase{"id,mother\n", "id:1",
                  "--columns \"id:1\": \"id:1\" is not ROLE=COLUMN (as in id=2 or mother=dam)"},
        FaultCase{
            "id,mother\n", "id=,mother=2",
            "--columns \"id=,mother=2\": \"id=\" is not ROLE=COLUMN (as in id=2 or mother=dam)"},
        FaultCase{"id,mother\n", "id=1,,mother=2",
                  "--columns \"id=1,,mother=2\": an empty choice; the list is "
                  "ROLE=COLUMN,ROLE=COLUMN,..."},
        FaultCase{"id,mother\n", "Dad=1",
                  "--columns \"Dad=1\": unknown role \"Dad\"; the roles are id, father, mother, "
                  "haplotype, name, family, sex, birth and herd"},
        FaultCase{"id,mother,Born,birth,Herd,Betrieb\n", "birth=4",
                  "\"herd.csv\": columns 5 (\"Herd\") and 6 (\"Betrieb\") of the header (line 1) "
                  "both give the herd; choose one with --columns herd=COLUMN"},
        FaultCase{"id,mother,Born,birth\n", "",
                  "\"herd.csv\": columns 3 (\"Born\") and 4 (\"birth\") of the header (line 1) "
                  "both give the birth year; choose one with --columns birth=COLUMN"},
        FaultCase{"id,mother,x\n", "birth=3,herd=3",
                  "--columns \"birth=3,herd=3\": column 3 is chosen for both the birth year and "
                  "the herd"},
        FaultCase{"FID,FID,id,mother\n", "",
                  "\"herd.csv\": columns 1 (\"FID\") and 2 (\"FID\") of the header (line 1) both "
                  "give the family; choose one with --columns family=COLUMN"},
        FaultCase{"id,mother\n", "mother=2",
                  "--haplotype-columns \"mother=2\": unknown role \"mother\"; the roles are id, "
                  "haplotype and family",
                  haplotypes},
        FaultCase{"id,mother\n", "id=1,ID=2",
                  "--columns \"id=1,ID=2\": the ID column is chosen twice"},
        // A choice that takes the one column named for a required role.
        FaultCase{"name,mother,father\n", "id=mother",
                  "--columns \"id=mother\": column 2 (\"mother\") of \"herd.csv\" is named as "
                  "the mother column, but is chosen for the ID; choose the mother column too, as "
                  "mother=COLUMN"},
        FaultCase{"id,mother\n", "id=3",
                  "--columns \"id=3\": \"herd.csv\" has no column 3: the header (line 1) has 2 "
                  "columns"},
        FaultCase{"id,mother\n", "id=0",
                  "--columns \"id=0\": \"herd.csv\" has no column 0: the header (line 1) has 2 "
                  "columns"},
        FaultCase{"id,mother\n", "id=99999999999999999999999",
                  "--columns \"id=99999999999999999999999\": \"herd.csv\" has no column "
                  "99999999999999999999999: the header (line 1) has 2 columns"},
        FaultCase{"id,mother\n", "mother=dam",
                  "--columns \"mother=dam\": the header (line 1) of \"herd.csv\" names no column "
                  "\"dam\""},
        FaultCase{
            "id,Dam,x,DAM\n", "mother=dam",
            "--columns \"mother=dam\": columns 2 and 4 of \"herd.csv\" are both named \"dam\"; "
            "choose one by its number"},
        FaultCase{
            "id,mother\n", "id=1,father=ID",
            "--columns \"id=1,father=ID\": column 1 is chosen for both the ID and the father"}));

TEST(TableHeader, RefusesADelimiterThatCannotBeOne) {
  // These three already have a meaning in the table's syntax, as quote and line ends, so they
  // could not also part the fields. The header itself is good, which leaves the delimiter as the
  // one reason to refuse.
  for (char c : {'"', '\r', '\n'}) {
    EXPECT_EQ(refusal([&] { open_table("id,mother\n", TableKind::pedigree, with("", c)); }),
              "a double quote, CR or LF cannot be the delimiter of a table");
  }
}

// ---------------------------------------------------------------- records

// The records as lines "LINE: id|father|mother|haplotype|name", "-" for a
// field the table does not have, "LINE: unreadable" for a row not read; a
// record with a family starts "LINE: FAMILY/".
struct Read {
  // Empty when the header was accepted; otherwise the other members keep their empty state.
  std::string error;
  std::string said;
  std::string records;
  // What read_table_rows returns: the data rows, unreadable ones included and blank lines not.
  std::int64_t rows = 0;
};

// Does in two calls what read_table does in one, to get at the row count and to keep a header's
// refusal apart from the warnings on rows. The default options are a temporary that lives until
// the call ends, which is long enough since the result holds its own strings.
Read read(std::string_view bytes, TableKind kind = TableKind::pedigree,
          const TableOptions& options = with("")) {
  Read out;
  Diagnostics diagnostics{nullptr, &out.said};
  TableHeader t;
  out.error = refusal([&] { t = open_table(bytes, kind, options); });
  // Without an accepted header t has no columns to read rows by.
  if (!out.error.empty()) return out;
  out.rows = read_table_rows(bytes, t, options, diagnostics, [&](const TextRecord& r) {
    out.records += std::to_string(r.line) + ": ";
    if (r.unreadable) {
      out.records += "unreadable\n";
      return;
    }
    // An empty family and a table without a family column look the same here: neither writes the
    // prefix.
    if (!r.family.empty()) out.records += std::string(r.family) + "/";
    const auto field = [](std::string_view f) { return std::string(f) + "|"; };
    // The flags tell a column that is absent from a field that is empty: "-" against nothing.
    // Father has no such mark, so a table without a father column prints an empty field, as in "2:
    // 1||0|-|-".
    out.records += field(r.id) + field(r.father) + field(r.mother) +
                   (r.has_haplotype ? field(r.haplotype) : "-|") +
                   (r.has_name ? std::string(r.name) : "-") + "\n";
  });
  return out;
}

TEST(TableRecords, OneRecordPerDataRowInFileOrder) {
  // A herd book as a database exports it: a byte order mark, semicolons,
  // quotes, "" for an unknown parent, a name with a line break.
  const Read r = read(
      "\xEF\xBB\xBF"
      "Name;ID;Sire;Dam;mtDNA;born\n"
      "\"Anna \"\"the first\"\"\";\"DE0912345678\";\"\";\"DE0900000001\";\"H1\";2001\n"
      "Bert;DE0912345679;DE0900000002;DE0912345678;;2003\n"
      "\n"
      "\"Cora\nvon Berg\";DE0912345680; NA ;DE0912345678; H 2 \n"
      "Dora;DE0912345681;;DE0912345680;U5b;2008;extra;fields\n");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.said, "");
  EXPECT_EQ(r.records,
            "2: DE0912345678||DE0900000001|H1|Anna \"the first\"\n"
            "3: DE0912345679|DE0900000002|DE0912345678||Bert\n"
            "5: DE0912345680|NA|DE0912345678|H 2|Cora\nvon Berg\n"
            "7: DE0912345681||DE0912345680|U5b|Dora\n");
  EXPECT_EQ(r.rows, 4);
}

TEST(TableRecords, AFamilyColumnGivesEachRecordItsFamily) {
  const Read r = read(
      "FID\tindividual_id\tmother_id\ttissue\thaplogroup\n"
      "F1\tM\t0\tbl\tH1\n"
      "\tA\tM\tbl\tH2\n");
  // The second row's family is empty, so its prefix is gone but its other fields stay in place.
  // The column "tissue" belongs to no role and is passed over.
  EXPECT_EQ(r.records, "2: F1/M||0|H1|-\n3: A||M|H2|-\n");
  const Read haps = read("IID,FID,hap\n1,FAM2,U5\n", TableKind::haplotypes);
  EXPECT_EQ(haps.records, "2: FAM2/1|||U5|-\n");
}

// A birth value is a year or a date with one four-digit year; anything
// else is not known (0).
TEST(TableRecords, TheYearOfEachBirthValue) {
  // The accepted values have up to three parts of digits, exactly one of them four digits long.
  // "1990.0" passes as the parts 1990 and 0. "1990-1991" has two candidates, "1.2.3.1990" four
  // parts, "1990--09" an empty part, and "19900915" one run of eight digits. "0000" gives 0, which
  // is the same as not known.
  const std::pair<const char*, std::int32_t> cases[] = {{"1990", 1990},
                                                        {"1990-09-15", 1990},
                                                        {"15.09.1990", 1990},
                                                        {"9/15/1990", 1990},
                                                        {" 2001 ", 2001},
                                                        {"1990-09", 1990},
                                                        {"09.1990", 1990},
                                                        {"1990.0", 1990},
                                                        {"", 0},
                                                        {"NA", 0},
                                                        {"90", 0},
                                                        {"15.09.90", 0},
                                                        {"1990-1991", 0},
                                                        {"c. 1990", 0},
                                                        {"19900915", 0},
                                                        {"1990-09-15T10:00", 0},
                                                        {"1990-", 0},
                                                        {"-1990", 0},
                                                        {"1.2.3.1990", 0},
                                                        {"1990--09", 0},
                                                        {"15 Sep 1990", 0},
                                                        {"0000", 0},
                                                        {"123", 0},
                                                        {"12345", 0}};
  // The value goes with the failure, since one line checks the whole list.
  for (const auto& [value, year] : cases) EXPECT_EQ(birth_year_of(value), year) << value;
}

// The birth and herd fields reach each record: the herd as given, the
// birth as its year; a short row has neither.
TEST(TableRecords, BirthAndHerdFieldsGoWithTheRecords) {
  Diagnostics diagnostics{nullptr, nullptr};
  std::string records;
  read_table("id;dam;herd;born\na;;H 7;1990-09-15\nb;a;0;x\nc;a\n", TableKind::pedigree, with(""),
             diagnostics, [&](const TextRecord& r) {
               records += std::string(r.id) + ":" + std::string(r.herd) + ":" +
                          std::to_string(r.birth_year) + "\n";
             });
  // The last column a row must reach is dam, the second, so "c;a" is a record with an empty herd
  // and year 0 instead of an unreadable row. The herd "0" stays text as given, while the birth "x"
  // turns into 0.
  EXPECT_EQ(records, "a:H 7:1990\nb:0:0\nc::0\n");
}

TEST(TableRecords, WithoutHaplotypeOrNameColumnsTheRecordsSaySo) {
  // The line ends are CR LF: a CR left on the last field would show up after the mother's "0".
  const Read r = read("id,mother\r\n1,0\r\n");
  EXPECT_EQ(r.records, "2: 1||0|-|-\n");
}

TEST(TableRecords, UnreadableRowsAreRecordsWithAWarningByLine) {
  const Read r = read(
      "id,mother,father,hap\n"
      "1,0,0,H1\n"
      "2,1\n"  // no haplotype field: read as empty
      "5,\"1\"x,0,H2\n"
      "\n"
      "6\n"
      "7,1,0,H1,more\n"
      "8,1,\"0\n"  // a quote that is never closed: on at the next line
      "9,1,0,H1");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.records,
            "2: 1|0|0|H1|-\n"
            "3: 2||1||-\n"
            "4: unreadable\n"
            "6: unreadable\n"
            "7: 7|0|1|H1|-\n"
            "8: unreadable\n"
            "9: 9|0|1|H1|-\n");
  EXPECT_EQ(r.rows, 7);
  EXPECT_EQ(r.said,
            "matriline: \"herd.csv\" line 4: field 2 has text after its closing quote; row "
            "skipped, reading goes on at line 5\n"
            "matriline: \"herd.csv\" line 6: 1 field, too few for column 2 (mother); row "
            "skipped\n"
            "matriline: \"herd.csv\" line 8: the quote that opens field 3 is not closed before the "
            "end of the file; row skipped, reading goes on at line 9\n");
}

TEST(TableRecords, AQuoteThatFailsOnALaterLineOfItsRowNamesThatLine) {
  Read r = read("id,name,mother\n1,\"two\nlines\",\"0\n2,x,1\n");
  EXPECT_EQ(r.records, "2: unreadable\n4: 2||1|-|x\n");
  EXPECT_EQ(r.said,
            "matriline: \"herd.csv\" line 2: the quote that opens field 3 on line 3 is not closed "
            "before the end of the file; row skipped, reading goes on at line 4\n");
  r = read("id,name,mother\n1,\"two\nlines\",\"0\"x\n2,x,1\n");
  EXPECT_EQ(r.records, "2: unreadable\n4: 2||1|-|x\n");
  EXPECT_EQ(r.said,
            "matriline: \"herd.csv\" line 2: field 3, quoted from line 3, has text after its "
            "closing quote; row skipped, reading goes on at line 4\n");
}

TEST(TableRecords, ManyUnreadableRowsAreCountedPastTheCap) {
  std::string bytes = "id,mother\n";
  // One field where two are needed, so the thirty rows fail for the same reason and their warnings
  // count against one cap.
  for (int i = 0; i < 30; ++i) bytes += "x\n";
  std::string said;
  Diagnostics diagnostics{nullptr, &said};
  std::int64_t unreadable = 0;
  const std::string error = refusal([&] {
    // Adds the flag as 0 or 1. The cap holds back warnings, not records: the callback still gets
    // all thirty.
    read_table(bytes, TableKind::pedigree, with(""), diagnostics,
               [&](const TextRecord& r) { unreadable += r.unreadable; });
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(unreadable, 30);
  // The count goes on past the cap, so it gives 30 although fewer warnings are written out.
  EXPECT_EQ(diagnostics.record_warnings(table_short_row_warnings), 30);
  // The closing line is written by this call, so it has to come before the text is looked at.
  diagnostics.close_record_warnings();
  // rfind finds where the last message starts, and the rest of the text must be exactly that
  // message. Ten left over from thirty means twenty were written in full.
  EXPECT_EQ(said.substr(said.rfind("matriline: ")), "matriline: ... and 10 more records like it\n");
}

TEST(TableRecords, AHaplotypeTableGivesIdAndHaplotype) {
  const Read r = read(
      "IID\tmother\tname\thaplogroup\r\nFAM1_ind3\t7\tAnna\tH1a\r\n@I12@\t\t\tNA\r\n", haplotypes);
  EXPECT_EQ(r.error, "");
  // The mother "7" and the name "Anna" are left out although their columns have known names: the
  // name prints as "-", as if the table had no such column. IDs such as "@I12@" are kept whole,
  // and "NA" is again passed on as it stands.
  EXPECT_EQ(r.records, "2: FAM1_ind3|||H1a|-\n3: @I12@|||NA|-\n");
}

TEST(TableRecords, ChosenColumnsAreRead) {
  // Neither "tag" nor "mum" is a name the reader knows, so without the choices this header would
  // be refused for lack of an ID column. The haplotype is not chosen and is still found by its
  // name, "hap".
  const Read r = read("tag;x;mum;hap\n7;;5;H1\n", TableKind::pedigree, with("id=1,mother=mum"));
  EXPECT_EQ(r.records, "2: 7||5|H1|-\n");
}

}  // namespace
}  // namespace matriline
