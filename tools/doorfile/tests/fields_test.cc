/*
 * Checks that records turned into text by Dump come back from Make unchanged, and that faulty
 * source is refused with an exact message. The first test goes round with random bytes, the next
 * two pin down the spelling in each direction with values chosen by hand, and the last ones cover
 * bad lines and the lookup of kinds. Record contents are set and read through the kit's record
 * types, so the text is checked against a second view of the same bytes.
 */
#include "tools/doorfile/fields.h"

#include <gtest/gtest.h>

#include <random>

namespace doorfile {
namespace {

// `kind` must be a name that FindKind knows, as the result is dereferenced unchecked. "src" is the
// source name that the error messages begin with, and an empty base stands for zeros.
std::optional<std::vector<uint8_t>> MakeFrom(const char* kind, const std::string& source,
                                             const std::vector<uint8_t>& base = {},
                                             std::string* error = nullptr) {
  return Make(*FindKind(kind), source, "src", base, error);
}

// Any bytes at all, a length byte past its room included: dumped, then made
// again on themselves, they come back the same; made on zero, every named
// field comes back and every reserved byte is zero.
TEST(FieldsTest, DumpThenMakeOnTheBaseGivesTheSameBytes) {
  // A fixed seed: the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Three ConfRecords bring the "[k]" lines into the round trip.
  struct Case {
    const char* kind;
    size_t records;
  } cases[] = {{"DoorInfo", 1}, {"BbsConfig", 1}, {"ConfRecord", 3}, {"BbsStats", 1}};
  for (const Case& c : cases) {
    const RecordKind& kind = *FindKind(c.kind);
    std::vector<uint8_t> bytes(kind.size * c.records);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    std::string text = Dump(kind, bytes);
    std::string error;
    // The text only counts the reserved bytes, so their values can come back from nowhere but the
    // base, here the original bytes.
    auto made = Make(kind, text, "dump", bytes, &error);
    ASSERT_TRUE(made) << c.kind << ": " << error;
    EXPECT_TRUE(*made == bytes) << c.kind;

    // With no base the number of records comes from the text alone: "[3]" makes it 3 * 718 = 2154
    // bytes.
    auto fresh = Make(kind, text, "dump", {}, &error);
    ASSERT_TRUE(fresh) << c.kind << ": " << error;
    ASSERT_EQ(fresh->size(), bytes.size()) << c.kind;
    std::string again = Dump(kind, *fresh);
    // The same values; only the count of reserved bytes differs.
    auto without_counts = [](std::string s) {
      std::string out;
      size_t start = 0;
      // Relies on the text ending in a line end: find would otherwise give npos, and npos + 1 is
      // 0, the start again.
      while (start < s.size()) {
        size_t end = s.find('\n', start);
        std::string line = s.substr(start, end - start);
        if (line.find("reserved") == std::string::npos) out += line + "\n";
        start = end + 1;
      }
      return out;
    };
    EXPECT_EQ(without_counts(again), without_counts(text)) << c.kind;
    EXPECT_NE(again.find("# 0 reserved bytes are not zero"), std::string::npos) << c.kind;
  }
}

TEST(FieldsTest, DumpShowsNamesNumbersAndTextAsUtf8) {
  kit::DoorInfo drop;
  // In CP437 \x89 is e with diaeresis, \xdb the full block and \xb0 the light shade; the quotes
  // and the backslash have to come out escaped.
  drop.SetText(kit::door_info_fields::UserName, "Zo\x89 \"Q\" \\ \xdb\xb0");
  drop.SetNumber(kit::door_info_fields::TimeLeft, -7);
  drop.SetNumber(kit::door_info_fields::BaudRate, 115200);
  // A single byte also checks the singular wording of the count.
  drop.Bytes[1200] = 1;  // reserved
  std::vector<uint8_t> bytes(drop.Bytes.begin(), drop.Bytes.end());
  std::string text = Dump(*FindKind("doorinfo"), bytes);
  EXPECT_NE(text.find("UserName = \"Zo\u00eb \\\"Q\\\" \\\\ \u2588\u2591\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTimeLeft = -7\n"), std::string::npos);
  EXPECT_NE(text.find("\nBaudRate = 115200\n"), std::string::npos);
  EXPECT_NE(text.find("# 1 reserved byte is not zero"), std::string::npos);

  kit::BbsConfig config;
  config.SetUserColor(1, "\x1b[0;37m");
  bytes.assign(config.Bytes.begin(), config.Bytes.end());
  EXPECT_NE(Dump(*FindKind("BbsConfig"), bytes).find("UserColor1 = \"\\e[0;37m\"\n"), std::string::npos);
}

TEST(FieldsTest, MakeReadsEscapesSectionsAndComments) {
  std::string error;
  // Also covers a CRLF end, spaces around a section and a field, and an "=" without spaces.
  auto made = MakeFrom("ConfRecord",
                       "# a comment\n"
                       "[1]\r\n"
                       "ConfName = \"Main \\xB0\\e\"\n"
                       "  [3]  \n"
                       "  ConfHasMsgBase=1  \n"
                       "ConfPath = \"C:\\\\BBS\\\\\"\n",
                       {}, &error);
  ASSERT_TRUE(made) << error;
  // Record 2 is never mentioned, but the highest number used sets the size, so its 718 bytes are
  // there.
  ASSERT_EQ(made->size(), 3 * kit::ConfRecord::kSize);
  kit::ConfRecord first, third;
  std::copy_n(made->begin(), kit::ConfRecord::kSize, first.Bytes.begin());
  // Record k starts at (k - 1) * 718, so the third is at 1436.
  std::copy_n(made->begin() + 2 * kit::ConfRecord::kSize, kit::ConfRecord::kSize, third.Bytes.begin());
  EXPECT_EQ(first.ConfName().str(), "Main \xb0\x1b");
  EXPECT_EQ(third.ConfHasMsgBase(), 1);
  EXPECT_EQ(third.ConfPath().str(), "C:\\BBS\\");
}

TEST(FieldsTest, BadSourceLinesAreNamed) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"\nNoSuchField = 1\n", "src: line 2: 'NoSuchField' is not a field of DoorInfo"},
      {"SecLevel = 65536", "src: line 1: SecLevel is 0 to 65535; 65536 is out of range"},
      {"TimeLeft = -32769", "src: line 1: TimeLeft is -32768 to 32767; -32769 is out of range"},
      {"ComPort = -1", "src: line 1: ComPort is 0 to 255; -1 is out of range"},
      {"Calls = 12x", "src: line 1: Calls takes a number; '12x' is not one"},
      {"PhoneNr = \"0123456789abcdef\"", "src: line 1: PhoneNr holds 15 characters; this is 16"},
      {"UserName = \"\u20ac\"", "src: line 1: UserName: '\u20ac' is not in code page 437"},
      {"UserName = \"\xff\"", "src: line 1: UserName: the text is not UTF-8"},
      {"UserName = \"a\\q\"", "src: line 1: UserName: '\\q' is not an escape (\\e, \\xHH, \\\\ or \\\")"},
      {"UserName = \"a\\x4\"", "src: line 1: UserName: '\\x4' is not an escape (\\e, \\xHH, \\\\ or \\\")"},
      {"UserName = Ann", "src: line 1: UserName takes a string in double quotes"},
      {"UserName", "src: line 1: not a line 'Name = value'"},
      {"[0]", "src: line 1: '[0]' is not a record number such as [2]"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(MakeFrom("DoorInfo", c.source, {}, &error)) << c.source;
    EXPECT_EQ(error, c.error);
  }
  // CP437's 255 and the glyphs of control codes are characters like any.
  std::string error;
  // U+00A0 is CP437's code 255 and U+263A the glyph of code 1.
  EXPECT_TRUE(MakeFrom("DoorInfo", "UserName = \"\u00a0\u263a\"", {}, &error)) << error;
}

TEST(FieldsTest, KindsByNameAndSize) {
  EXPECT_EQ(KindOfSize(1704)->name, "DoorInfo");
  EXPECT_EQ(KindOfSize(15211)->name, "BbsConfig");
  EXPECT_EQ(KindOfSize(131)->name, "BbsStats");
  EXPECT_EQ(KindOfSize(718 * 4)->name, "ConfRecord");
  // Zero is a multiple of 718 too, but an empty file has no kind.
  EXPECT_EQ(KindOfSize(0), nullptr);
  EXPECT_EQ(KindOfSize(1705), nullptr);
  EXPECT_EQ(FindKind("bbsconfig")->size, 15211u);
  // An unknown name gives null, which callers have to check before using the kind.
  EXPECT_EQ(FindKind("drop"), nullptr);
}

}  // namespace
}  // namespace doorfile
