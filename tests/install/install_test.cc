// The install as a sysop makes it: `cmake --install --prefix DIR` puts the
// programs, their man pages, a sample home and the units in place, and the
// installed logondoor-run plays a call from there without being told where
// its door and home are, even after the whole tree has been moved.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/install/show_call.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace {

namespace fs = std::filesystem;

// Every file of a tree, as paths relative to it, sorted.
std::vector<std::string> FilesIn(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Door32(const std::string& handle) {
  return "2\r\n" + handle + "\r\n38400\r\nHarbour Lights BBS\r\n7\r\nAnn Smith\r\nAnnie\r\n100\r\n45\r\n1\r\n2\r\n";
}

TEST(InstallTest, AStagedInstallPlaysWhereverItIsMoved) {
  std::string dir = e2e::MakeWorkDir();
  auto install = e2e::RunProgram(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", dir + "/staged"}, {},
                                 std::chrono::seconds(60));
  ASSERT_EQ(install.exit_code, 0) << install.stderr_text;
  std::vector<std::string> expected = {
      "bin/ansiview",
      "bin/comcat",
      "bin/doorfile",
      "bin/logondoor",
      "bin/logondoor-run",
      "lib/systemd/system/logondoor-web.service",
      "lib/systemd/system/logondoor.socket",
      "lib/systemd/system/logondoor@.service",
      "lib/tmpfiles.d/logondoor.conf",
      "share/logondoor/home/BBS.DAT",
      "share/logondoor/home/CONFER.CFG",
      "share/logondoor/home/CORVANE.CF",
      "share/logondoor/home/Logon.Ans",
      "share/logondoor/inetd.conf",
      "share/logondoor/sshd/logondoor.conf",
      "share/logondoor/web/index.html",
      "share/logondoor/web/page.js",
      "share/logondoor/web/terminal.js",
      "share/man/man1/ansiview.1.gz",
      "share/man/man1/comcat.1.gz",
      "share/man/man1/doorfile.1.gz",
      "share/man/man1/logondoor-run.1.gz",
      "share/man/man1/logondoor.1.gz",
  };
  EXPECT_EQ(FilesIn(dir + "/staged"), expected);

  // Each man page is its program's, and the units and the sshd snippet name
  // the installed door.
  for (const char* program : {"logondoor", "logondoor-run", "doorfile", "ansiview", "comcat"}) {
    auto page = e2e::RunProgram("/bin/sh", {"-c", std::string("zcat ") + dir + "/staged/share/man/man1/" + program + ".1.gz"}, {});
    std::string upper = program;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(page.stdout_text.find(".TH " + upper + " "), std::string::npos) << program;
    EXPECT_NE(page.stdout_text.find(".SH NAME"), std::string::npos) << program;
  }
  e2e::RunResult files;
  files.dir = dir + "/staged";
  EXPECT_NE(files.ReadFile("lib/systemd/system/logondoor@.service")
                .find("ExecStart=" + dir + "/staged/bin/logondoor-run --guest --node auto"),
            std::string::npos);
  EXPECT_NE(files.ReadFile("share/logondoor/sshd/logondoor.conf")
                .find("ForceCommand exec " + dir + "/staged/bin/logondoor-run --guest --node auto"),
            std::string::npos);

  // The units are as systemd reads them (a key it does not know would be
  // passed over with a warning, and the show left without that bound), and
  // the run directory's entry makes what the inetd line needs: a directory
  // of nobody's alone.
  auto verify = e2e::RunProgram("/usr/bin/systemd-analyze",
                                {"verify", "--man=no", dir + "/staged/lib/systemd/system/logondoor.socket",
                                 dir + "/staged/lib/systemd/system/logondoor@.service",
                                 dir + "/staged/lib/systemd/system/logondoor-web.service"},
                                {});
  EXPECT_EQ(verify.exit_code, 0) << verify.stderr_text;
  EXPECT_EQ(verify.stderr_text, "");
  std::string root = dir + "/root";
  fs::create_directories(root + "/etc");
  for (const char* file : {"/etc/passwd", "/etc/group"}) fs::copy_file(file, root + file);
  auto tmpfiles = e2e::RunProgram("/usr/bin/systemd-tmpfiles",
                                  {"--root=" + root, "--create", dir + "/staged/lib/tmpfiles.d/logondoor.conf"}, {});
  EXPECT_EQ(tmpfiles.exit_code, 0) << tmpfiles.stderr_text;
  struct stat run {};
  ASSERT_EQ(lstat((root + "/run/logondoor").c_str(), &run), 0);
  EXPECT_TRUE(S_ISDIR(run.st_mode));
  EXPECT_EQ(run.st_mode & 0777, 0700u);
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(run.st_uid, nobody->pw_uid);
  EXPECT_NE(files.ReadFile("share/logondoor/inetd.conf").find(" --run-dir /run/logondoor "), std::string::npos);
  EXPECT_NE(files.ReadFile("lib/systemd/system/logondoor-web.service")
                .find("ExecStart=/usr/bin/websockify --web " + dir + "/staged/share/logondoor/web 8023 127.0.0.1:2323\n"),
            std::string::npos);

  // The home's configuration names no board and no sysop, so a BBS's drop
  // file names them.
  auto dump = e2e::RunProgram(dir + "/staged/bin/doorfile", {"dump", dir + "/staged/share/logondoor/home/CORVANE.CF"}, {});
  EXPECT_NE(dump.stdout_text.find("BoardName = \"\"\n"), std::string::npos) << dump.stdout_text;
  EXPECT_NE(dump.stdout_text.find("SysopName = \"\"\n"), std::string::npos);

  fs::rename(dir + "/staged", dir + "/moved");
  std::string home = dir + "/moved/share/logondoor/home";
  auto before = FilesIn(home);
  show_call::Options options;
  options.before_start = [&](int fd) { e2e::WriteFile(dir, "DOOR32.SYS", Door32(std::to_string(fd))); };
  // A BBS that counts its calls itself, and a log of its own: the home is
  // only read.
  auto call = show_call::Play({dir + "/moved/bin/logondoor-run", "--door32", dir + "/DOOR32.SYS", "--no-count", "--log",
                               dir + "/calls.log"},
                              {{"VPC_SCREEN", "none"}, {"VPC_SPEED", "instant"}, {"TMPDIR", dir}},
                              show_call::Wiring::kInherited, dir + "/stderr.txt", options);
  EXPECT_EQ(call.exit_code, 0) << call.stderr_text;
  EXPECT_NE(call.received.find("Connecting to Harbour Lights BBS, please Wait"), std::string::npos) << call.received;
  EXPECT_NE(call.received.find(show_call::kPrompt), std::string::npos);
  EXPECT_EQ(FilesIn(home), before);
}

// `systemctl stop` of a caller's service, as systemd stops it: SIGTERM to
// the main process, and with the default KillMode (control-group) to every
// other process of the unit at the same moment. Either way the call ends
// as a SIGTERM to logondoor-run ends it: 255 through the door's exit chain
// (a second SIGTERM to the door would end it at once with 143).
TEST(InstallTest, StoppingTheCallersServiceEndsTheCallThroughTheExitChain) {
  std::ifstream unit_file(UNIT_TEMPLATE);
  std::ostringstream unit;
  unit << unit_file.rdbuf();
  ASSERT_FALSE(unit.str().empty()) << UNIT_TEMPLATE;
  std::string kill_mode = "control-group";
  for (const std::string& line : e2e::Lines(unit.str()))
    if (line.starts_with("KillMode=")) kill_mode = line.substr(9);

  std::string dir = e2e::MakeWorkDir();
  show_call::Options options;
  options.press_key = false;
  bool stopped = false;
  options.at_prompt = [&](pid_t main) {
    std::vector<pid_t> unit_processes = {main};
    if (kill_mode == "control-group")
      for (pid_t other : e2e::Descendants(main)) unit_processes.push_back(other);
    for (pid_t process : unit_processes) e2e::SignalOwn(process, SIGTERM);
    stopped = true;
  };
  auto call = show_call::Play({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--run-dir", dir + "/run"},
                              {{"VPC_SCREEN", "none"}, {"VPC_SPEED", "instant"}, {"TMPDIR", dir}},
                              show_call::Wiring::kStdio, dir + "/stderr.txt", options);
  ASSERT_TRUE(stopped) << call.received << call.stderr_text;
  EXPECT_EQ(call.exit_code, 255) << "KillMode=" << kill_mode << ": " << call.stderr_text;
}

}  // namespace
