// The logon show on a telnet port as the system serves it: each
// connection starts `logondoor-run --guest --node auto`, here under
// systemd-socket-activate on a loopback port, with the built programs and
// the sample home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/guest/show_callers.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;
using show_callers::Caller;
using show_callers::Server;

// Every file of a tree and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    if (!entry.is_directory()) bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

struct Show {
  std::string dir = e2e::MakeWorkDir();
  Server server;
  bool Start(int nodes, std::vector<std::string> more = {}) {
    fs::create_directory(dir + "/tmp");
    std::vector<std::string> argv = {LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes",
                                     std::to_string(nodes), "--run-dir", dir + "/run"};
    argv.insert(argv.end(), more.begin(), more.end());
    return server.Start(argv, {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/server.txt");
  }
  std::string Log() const {
    e2e::RunResult files;
    files.dir = dir;
    return files.ReadFile("server.txt");
  }
};

TEST(GuestTest, TwentyCallersOnSixteenNodes) {
  constexpr int kNodes = 16, kCallers = 20;
  const auto home_before = Snapshot(HOME_DIR);
  Show show;
  ASSERT_TRUE(show.Start(kNodes));
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kCallers; ++i) callers.push_back(std::make_unique<Caller>(show.server.port()));

  // 16 see the show on nodes of their own; 4 hear that the nodes are busy
  // and are let go.
  std::vector<Caller*> showing;
  std::set<int> nodes;
  int busy = 0;
  for (auto& caller : callers) {
    ASSERT_TRUE(caller->WaitFor([](const Caller& c) { return c.SawPrompt() || (c.Busy() && c.Closed()) || c.Closed(); }))
        << caller->Data() << show.Log();
    if (caller->SawPrompt()) {
      showing.push_back(caller.get());
      nodes.insert(caller->Node());
      // The caller's terminal was asked, and shows UTF-8: the frame's glyphs
      // arrive so.
      EXPECT_NE(caller->Data().find("\u2550\u2550"), std::string::npos);
    } else {
      EXPECT_TRUE(caller->Busy()) << caller->Data();
      EXPECT_EQ(caller->Data(), "All " + std::to_string(kNodes) + " nodes are busy; call again soon.\r\n");
      ++busy;
    }
  }
  ASSERT_EQ(showing.size(), size_t(kNodes)) << show.Log();
  EXPECT_EQ(busy, kCallers - kNodes);
  EXPECT_EQ(nodes.size(), size_t(kNodes));
  EXPECT_EQ(*nodes.begin(), 1);
  EXPECT_EQ(*nodes.rbegin(), kNodes);

  // A caller killed mid-show frees the node for the next caller, who may
  // have to call again while the killed call ends.
  Caller* killed = showing[5];
  int freed = killed->Node();
  killed->Kill();
  std::unique_ptr<Caller> next;
  for (int attempt = 0; attempt < 100; ++attempt) {
    next = std::make_unique<Caller>(show.server.port());
    ASSERT_TRUE(next->WaitFor([](const Caller& c) { return c.SawPrompt() || c.Closed(); })) << next->Data();
    if (next->SawPrompt()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(next->SawPrompt()) << show.Log();
  EXPECT_EQ(next->Node(), freed);
  showing[5] = next.get();

  // Everyone else presses a key; each show ends and lets its caller go.
  for (Caller* caller : showing) caller->PressKeyAtPrompt();
  for (Caller* caller : showing) EXPECT_TRUE(caller->WaitFor([](const Caller& c) { return c.Closed(); })) << caller->Node();
  // Every call has ended with 0, but the killed one (a hang-up, 99).
  std::vector<int> codes;
  for (int waited = 0; waited < 500; ++waited) {
    codes = show.server.EndedCodes();
    if (codes.size() >= callers.size() + 1 && std::count(codes.begin(), codes.end(), 99) == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 99), 1) << show.Log();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), static_cast<long>(codes.size()) - 1) << show.Log();
  EXPECT_EQ(Snapshot(HOME_DIR), home_before);
  EXPECT_TRUE(fs::is_empty(show.dir + "/tmp"));
}

// What the unit's command line may get wrong: one line, status 2, and no
// call (the caller reads nothing).
TEST(GuestTest, BadGuestOptionsRunNothing) {
  std::string dir = e2e::MakeWorkDir();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--guest", "--node", "auto", "--nodes", "0"}, "--nodes takes a number 1 to 255"},
      {{"--guest", "--node", "auto", "--nodes", "4x"}, "--nodes takes a number 1 to 255"},
      {{"--guest", "--node", "auto", "--nodes"}, "--nodes takes a value"},
      {{"--guest", "Ann\r\nBob"}, "a guest's name holds no control characters"},
      {{"--guest", "--door32", "DOOR32.SYS"}, "give one of --door32 PATH, --doorsys PATH and --guest"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--run-dir", dir + "/run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = e2e::RunProgram(LOGONDOOR_RUN_PATH, args, {{"TMPDIR", dir}});
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.stderr_text.find(c.message), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "") << c.message;
  }
}

}  // namespace
