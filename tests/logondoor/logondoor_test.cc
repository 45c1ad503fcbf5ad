// logondoor run as a BBS runs it, in a temporary BBS home: the local show,
// remote calls through the FOSSIL driver over tcp-listen, the door files
// written back, the run-time error report, lost carrier, and the switches.
#include <gtest/gtest.h>

#include "pc/line/tests/peer.h"
#include "tests/logondoor/bbs_home.h"

namespace logondoor_test {
namespace {

using pc::test::FreePort;

// What the show leaves on the screen, rows 9 to 24, for the home's values.
void ExpectShowRows(const std::vector<std::string>& rows, const std::string& date) {
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(Trimmed(rows[0]), "The Quiet Harbour - node 1 for JOHN DOE");
  EXPECT_EQ(Trimmed(rows[2]), " Welcome back");
  EXPECT_EQ(Trimmed(rows[8]), "  Date and time ........ " + date);
  EXPECT_EQ(Trimmed(rows[9]), "  Board ................ The Quiet Harbour");
  EXPECT_EQ(Trimmed(rows[11]), "  Speed ................ 28800");
  EXPECT_EQ(Trimmed(rows[12]), "  Secure ............... TRUE");
  EXPECT_EQ(Trimmed(rows[13]), "  Status ............... TRUE");
  EXPECT_EQ(Trimmed(rows[14]), "  Calls waiting ........ 0");
  EXPECT_EQ(Trimmed(rows[16]), "  Ready to go ............... GO!");
  EXPECT_EQ(Trimmed(rows[19]), "  Last on: 03-06-95 at 21:14");
  EXPECT_EQ(Trimmed(rows[23]), "-pReSs AnY kEy-");
}

TEST(LogondoorTest, LocalShow) {
  Home home;
  home.Write();
  Door door(home.dir, {"-N1"}, home.Env({{"VPC_KEYS", "30:Enter"}}));
  ASSERT_EQ(door.Wait(20000), 0) << door.Stderr();
  const auto screen = door.Screen();
  ExpectShowRows(screen, "07-03-1995 / 09:05.33");
  const auto attr = door.ScreenAttr();
  ASSERT_GE(attr.size(), 24u);
  // Every blinked value ends in white; the labels keep the screen's colours.
  EXPECT_EQ(attr[8].substr(25 * 2, 2), "0f");
  EXPECT_EQ(attr[16].substr(30 * 2, 6), "0f0f0f");
  EXPECT_EQ(attr[23].substr(0, 2), "0f");
  EXPECT_EQ(attr[0].substr(0, 2), "0f");      // |15
  EXPECT_EQ(attr[2].substr(0, 2), "1e");      // @X1E
  EXPECT_EQ(attr[19].substr(2 * 2, 2), "0c");  // |12
  // About 30 s of PC time went by: one minute less, the rest as it was.
  EXPECT_EQ(FirstDifference(home.Read(home.DropName()), home.DropWithTimeLeft(59)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

// The COM1 settings of a remote call: the caller dials a TCP port.
std::map<std::string, std::string> CallOn(uint16_t port, std::map<std::string, std::string> more = {}) {
  more["VPC_COM1"] = "tcp-listen:" + std::to_string(port) + ",wait=20";
  return more;
}

TEST(LogondoorTest, RemoteCallThroughTheFossilDriverShowsTheCallerTheLocalScreen) {
  Home home;
  home.Remote();
  home.Write();
  const uint16_t port = FreePort();
  Door door(home.dir, {"-N1"}, home.Env(CallOn(port)));
  Caller caller(port);
  ASSERT_TRUE(caller.Connected());
  caller.Send("x");  // a key before the prompt ends it at its first test
  caller.ReadToEnd();
  ASSERT_EQ(door.Wait(10000), 0) << door.Stderr();
  CallerScreen seen;
  seen.Feed(caller.Data());
  const auto local = door.Screen();
  ASSERT_EQ(local.size(), 25u);
  std::vector<std::string> remote;
  for (int y = 1; y <= 25; ++y) {
    remote.push_back(seen.Row(y));
    EXPECT_EQ(seen.Row(y), Trimmed(local[y - 1])) << "row " << y;
  }
  ExpectShowRows(remote, "07-03-1995 / 09:05.33");
  EXPECT_TRUE(seen.Bold(26, 10));  // the blinked values end in bright white
  // What only the caller gets before the logon screen, bell included.
  EXPECT_NE(caller.Data().find("07-03-1995 (09:05.33)\r\nConnecting Speed: 28800\r\n\r\n"
                               "Connecting to The Quiet Harbour, please Wait\r\n\r\n\r\n\a"
                               "The Quiet Harbour\r\nCorvane (R) 7 - Node 1\x1b[2J"),
            std::string::npos);
  // The prompt may blink a few times before the caller's key is seen.
  EXPECT_EQ(DifferenceButTimeLeft(home.Read(home.DropName()), Bytes(home.drop)), "none");
  EXPECT_EQ(FirstDifference(home.Read(home.ConfigName()), Bytes(home.config)), "none");
}

}  // namespace
}  // namespace logondoor_test
