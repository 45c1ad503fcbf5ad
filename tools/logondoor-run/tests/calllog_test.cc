// The call log as a sysop reads it: who called from where, for how long and
// how it ended; and callers turned away, folded into a line a minute
// however many there are and however many processes turn them away at once.
#include "tools/logondoor-run/calllog.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace launcher {
namespace {

struct Scratch {
  std::string dir = [] {
    std::string d = testing::TempDir() + "calllog.XXXXXX";
    EXPECT_NE(mkdtemp(d.data()), nullptr);
    return d;
  }();
  std::string log = dir + "/logondoor.log";
  std::string fold = dir + "/turned-away.state";
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::vector<std::string> Lines() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));  // past the time
    return lines;
  }
};

CallerAddress Address(const std::string& text, int port) { return CallerAddress{text, port, text}; }

// 2027-01-04 12:00:00 local time, whatever the zone.
time_t Noon() {
  tm noon{};
  noon.tm_year = 127;
  noon.tm_mday = 4;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  return mktime(&noon);
}

// Every node by its number, 0 and 255 too, "?" only for none; the name's
// controls, DEL among them, as "?", and its CP437 as UTF-8.
TEST(CallLogTest, ACallsLineNamesItsCallerAndHowLongItTook) {
  Scratch s;
  LogCall(s.log, {3, "Ann \x1b[2J", "error level 0, shown to the end", 42.4, Address("127.0.0.2", 40001), ""});
  LogCall(s.log, {-1, "", "not started: no home", std::nullopt, std::nullopt, ""});
  LogCall(s.log, {0, "Bo\x7f\x1f b\x81", "error level 99, hung up", 0.4, std::nullopt, ""});
  LogCall(s.log, {255, "~\xff\xe1", "error level 0", std::nullopt, std::nullopt, ""});
  EXPECT_EQ(s.Lines(), (std::vector<std::string>{
                           "node 3 user \"Ann ?[2J\": error level 0, shown to the end, after 42 s, from 127.0.0.2 port 40001",
                           "node ? user \"\": not started: no home",
                           "node 0 user \"Bo?? b\u00fc\": error level 99, hung up, after 0 s",
                           "node 255 user \"~\u00a0\u00df\": error level 0"}));
}

// A log that is a link is not followed: the file it names keeps its bytes.
TEST(CallLogTest, ALogThatIsALinkIsNotFollowed) {
  Scratch s;
  std::string target = s.dir + "/elsewhere";
  std::ofstream(target) << "kept\n";
  symlink(target.c_str(), s.log.c_str());
  LogCall(s.log, {1, "Guest", "error level 0", 1.0, std::nullopt, ""});
  LogTurnedAway(s.log, s.fold, std::nullopt, TurnedAway::kAllBusy, "all 4 nodes are busy", Noon());
  std::ifstream in(target);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "kept\n");
}

TEST(CallLogTest, CallersTurnedAwayAreFoldedIntoALineAMinute) {
  Scratch s;
  const time_t t0 = Noon();
  auto busy = [&](const std::string& from, time_t at) {
    LogTurnedAway(s.log, s.fold, Address(from, 5000), TurnedAway::kAllBusy, "all 4 nodes are busy", at);
  };
  auto full = [&](const std::string& from, time_t at) {
    LogTurnedAway(s.log, s.fold, Address(from, 5001), TurnedAway::kAddressFull, "its address holds 1 of the nodes already",
                  at);
  };
  // The first is told at once; the flood after it waits for its minute.
  busy("192.0.2.1", t0);
  for (int i = 1; i < 60; ++i) {
    if (i % 3) busy(i % 2 ? "192.0.2.1" : "192.0.2.2", t0 + i);
    else full(i % 2 ? "192.0.2.1" : "192.0.2.2", t0 + i);
  }
  FlushTurnedAway(s.log, s.fold, t0 + 59);
  EXPECT_EQ(s.Lines(), (std::vector<std::string>{"turned away 192.0.2.1 port 5000: all 4 nodes are busy"}));
  // A minute on: all of them in one line, this one included.
  full("198.51.100.9", t0 + 60);
  FlushTurnedAway(s.log, s.fold, t0 + 61);
  auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "turned away 60 callers from 3 addresses since 2027-01-04 12:00:00: 40 with every node busy, 20 over their "
            "address's share");
  // Those of a minute that nobody followed are written by the next call's
  // flush once their minute is over, and not before.
  busy("192.0.2.1", t0 + 70);
  FlushTurnedAway(s.log, s.fold, t0 + 119);
  EXPECT_EQ(s.Lines().size(), 2u);
  FlushTurnedAway(s.log, s.fold, t0 + 120);
  FlushTurnedAway(s.log, s.fold, t0 + 500);
  lines = s.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "turned away 1 caller from 1 address since 2027-01-04 12:01:00: 1 with every node busy, 0 over their address's "
            "share");
  // After a quiet minute the next one is told at once again.
  full("192.0.2.1", t0 + 700);
  EXPECT_EQ(s.Lines().back(), "turned away 192.0.2.1 port 5001: its address holds 1 of the nodes already");
}

// Each turned-away caller is a process of its own, all at once in a flood:
// none is lost from the count, and the minute gets one line.
TEST(CallLogTest, TurnAwaysAtOnceInManyProcessesAreAllCounted) {
  Scratch s;
  constexpr int kProcesses = 16, kEach = 40;
  const time_t t0 = Noon();
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i)
        LogTurnedAway(s.log, s.fold, Address("10.0.0." + std::to_string(p), 1), TurnedAway::kAllBusy, "busy", t0 + 1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  EXPECT_EQ(s.Lines().size(), 1u);
  FlushTurnedAway(s.log, s.fold, t0 + 61);
  auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("turned away " + std::to_string(kProcesses * kEach - 1) + " callers from " +
                          std::to_string(kProcesses) + " addresses"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace launcher
