// A guest call's drop file is a DOOR32.SYS as a BBS of today writes it for
// a telnet caller on standard input and output (at 38400, as they write
// it for one): read back by the same
// reader as every other, it gives the call's values and wires nothing but
// standard I/O.
#include <gtest/gtest.h>

#include "tools/doorfile/callfiles.h"
#include "tools/logondoor-run/guest.h"

namespace launcher {
namespace {

const doorfile::Assignment* Find(const doorfile::CallFile& call, std::string_view field) {
  for (const doorfile::Assignment& a : call.assignments)
    if (a.field == field) return &a;
  return nullptr;
}

TEST(GuestDropFileTest, TheDropFileReadsBackAsTheGuestsCall) {
  std::string error;
  auto text = GuestDoor32(Guest{"Visitor", 7, 12, "Harbour Lights"}, error);
  ASSERT_TRUE(text) << error;
  auto call = doorfile::ParseDoor32(*text, &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->connection, doorfile::Connection::kTelnet);
  EXPECT_EQ(call->handle, -1);
  EXPECT_EQ(call->node, 12);
  struct Expected {
    const char* field;
    std::variant<int64_t, std::string> value;
  } expected[] = {{"UserName", std::string("Visitor")}, {"TimeLeft", int64_t{7}}, {"AnsiCaller", int64_t{1}},
                  {"SecLevel", int64_t{10}},           {"NodeNr", int64_t{12}},  {"BoardName", std::string("Harbour Lights")},
                  {"BaudRate", int64_t{38400}}};
  for (const Expected& e : expected) {
    const doorfile::Assignment* a = Find(*call, e.field);
    ASSERT_NE(a, nullptr) << e.field;
    EXPECT_EQ(a->value, e.value) << e.field;
  }
}

// A name or a board is one line of the file: a control character would end it early
// and shift every line after it.
TEST(GuestDropFileTest, ANameWithAControlCharacterIsRefused) {
  for (const char* name : {"Ann\r\n2", "Ann\nBob", "Ann\x1b[2J"}) {
    std::string error;
    EXPECT_FALSE(GuestDoor32(Guest{name, 10, 1, ""}, error)) << name;
    EXPECT_EQ(error, "a guest's name holds no control characters");
    EXPECT_FALSE(GuestDoor32(Guest{"Ann", 10, 1, name}, error)) << name;
    EXPECT_EQ(error, "a board's name holds no control characters");
  }
}

}  // namespace
}  // namespace launcher
