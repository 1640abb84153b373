// The user guide (README.md and docs/*.md) and the man page name every option
// of the command line's table, so that an option is not added undocumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/option_table.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

namespace fs = std::filesystem;

// Whether `text` holds `name` as a whole option name: not inside a longer
// one ("-h" in "--haplotypes", "--" in "--detail").
bool names_option(std::string_view text, std::string_view name) {
  const auto part_of_name = [](char c) {
    return c == '-' || std::isalnum(static_cast<unsigned char>(c)) != 0;
  };
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !part_of_name(text[at - 1])) &&
        (end == text.size() || !part_of_name(text[end])))
      return true;
  }
  return false;
}

TEST(OptionDocs, WholeNamesAreFoundAndPartsAreNot) {
  EXPECT_TRUE(names_option("`-h`, `--help`", "-h"));
  EXPECT_TRUE(names_option("use --pairs=none", "--pairs"));
  EXPECT_TRUE(names_option("the `--` ends", "--"));
  EXPECT_FALSE(names_option("--haplotypes FILE", "-h"));
  EXPECT_FALSE(names_option("--detail", "--"));
  EXPECT_FALSE(names_option("--graphs", "--graph"));
}

TEST(OptionDocs, GuideAndManPageNameEveryOption) {
  const fs::path source(MATRILINE_SOURCE_DIR);
  std::string guide = test_support::read_file(source / "README.md");
  std::vector<fs::path> pages;
  if (fs::is_directory(source / "docs"))
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "docs"))
      if (entry.path().extension() == ".md") pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  for (const fs::path& page : pages) guide += "\n" + test_support::read_file(page);
  // roff writes a dash that must stay one as "\-".
  std::string man = test_support::read_file(source / "matriline.1");
  for (std::size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);

  for (const Option& option : option_table()) {
    for (const std::string_view name : {option.name, option.short_name}) {
      if (name.empty()) continue;
      EXPECT_TRUE(names_option(guide, name)) << name << " is not in README.md or docs/*.md";
      EXPECT_TRUE(names_option(man, name)) << name << " is not in matriline.1";
    }
  }
}

}  // namespace
}  // namespace matriline
