// The man pages as the build makes them: each has the sections a sysop
// looks for, names every option its program's own help names, and its
// examples are the README's, word for word, so that the page, --help and
// the README say one thing.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/e2e.h"

namespace {

// roff as a reader sees it: no font changes, and the escapes the pages use
// for a dash, a backslash and an apostrophe as those characters.
std::string Plain(std::string roff) {
  static const std::regex font(R"(\\f[BIRP]|\\f\(CW|\\&)");
  roff = std::regex_replace(roff, font, "");
  for (auto [escape, character] : {std::pair{"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}})
    for (size_t at; (at = roff.find(escape)) != std::string::npos;) roff.replace(at, std::string(escape).size(), character);
  return roff;
}

// The names of a page's sections, in order, and the roff of one of them.
std::vector<std::string> SectionNames(const std::string& page) {
  std::vector<std::string> names;
  for (const std::string& line : e2e::Lines(page))
    if (line.starts_with(".SH ")) {
      std::string name = line.substr(4);
      if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
      names.push_back(name);
    }
  return names;
}

std::string Section(const std::string& page, const std::string& name) {
  std::string text;
  bool in = false;
  for (const std::string& line : e2e::Lines(page)) {
    if (line.starts_with(".SH ")) in = line == ".SH " + name || line == ".SH \"" + name + "\"";
    else if (in) text += line + "\n";
  }
  return text;
}

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"logondoor", LOGONDOOR_PATH},  {"logondoor-run", LOGONDOOR_RUN_PATH}, {"doorfile", DOORFILE_PATH},
    {"ansiview", ANSIVIEW_PATH},    {"comcat", COMCAT_PATH},
};

std::string Page(const Program& program) { return e2e::ReadText(std::string(MAN_DIR) + "/" + program.name + ".1"); }

// What the program itself says of its options: --help, or for the door,
// whose switches are its own, the switch screen it draws for -?.
std::string OwnHelp(const Program& program) {
  if (std::string(program.name) != "logondoor")
    return e2e::RunProgram(program.path, {"--help"}, {}).stdout_text;
  std::string dir = e2e::MakeWorkDir();
  auto run = e2e::RunProgram(program.path, {"-?"}, {{"VPC_SPEED", "instant"}, {"VPC_SCREEN_DUMP", dir + "/screen"}},
                             std::chrono::seconds(30), dir);
  std::string screen;
  for (const std::string& row : run.screen_txt) screen += row + "\n";
  return screen;
}

TEST(ManPagesTest, EachPageHasTheSectionsOfALinuxManPageInTheirOrder) {
  const std::vector<std::string> wanted = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                           "ENVIRONMENT", "FILES",    "EXAMPLES",    "SEE ALSO"};
  for (const Program& program : kPrograms) {
    std::vector<std::string> names = SectionNames(Page(program));
    std::vector<std::string> known;
    for (const std::string& name : names)
      if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) known.push_back(name);
    EXPECT_EQ(known, wanted) << program.name;
    for (const std::string& name : wanted)
      EXPECT_NE(Plain(Section(Page(program), name)).find_first_not_of(" \n"), std::string::npos)
          << program.name << ": " << name << " is empty";
  }
}

TEST(ManPagesTest, EveryOptionTheProgramNamesIsInThePagesOptions) {
  // --long options anywhere in --help; the door's -X switches at the start
  // of the lines of its switch screen.
  static const std::regex long_option(R"(--[a-z][a-z0-9-]*)");
  static const std::regex door_switch(R"(^ *(-[A-Z?]) )");
  for (const Program& program : kPrograms) {
    std::string help = OwnHelp(program);
    std::set<std::string> options;
    for (std::sregex_iterator it(help.begin(), help.end(), long_option), end; it != end; ++it) options.insert(it->str());
    for (const std::string& line : e2e::Lines(help))
      if (std::smatch m; std::regex_search(line, m, door_switch)) options.insert(m[1]);
    ASSERT_GE(options.size(), 3u) << program.name << " names no options:\n" << help;
    std::string page_options = Plain(Section(Page(program), "OPTIONS"));
    for (const std::string& option : options)
      EXPECT_NE(page_options.find(option), std::string::npos) << program.name << ": " << option;
  }
}

TEST(ManPagesTest, ThePagesExamplesAreTheReadmesWordForWord) {
  std::string readme = e2e::ReadText(README_PATH);
  ASSERT_FALSE(readme.empty()) << README_PATH;
  for (const Program& program : kPrograms) {
    // The lines shown as typed (.nf to .fi), less roff requests.
    int shown = 0;
    bool in_block = false;
    for (const std::string& line : e2e::Lines(Section(Page(program), "EXAMPLES"))) {
      if (line == ".nf" || line == ".fi") in_block = line == ".nf";
      else if (in_block && !line.starts_with(".")) {
        ++shown;
        EXPECT_NE(readme.find(Plain(line)), std::string::npos) << program.name << ": " << Plain(line);
      }
    }
    EXPECT_GT(shown, 0) << program.name << " shows no example as it is typed";
  }
}

}  // namespace
