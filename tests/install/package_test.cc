// The Debian package as CPack makes it from the build tree: what it holds,
// what it depends on, and a call played from its files once unpacked into a
// scratch root, as they lie on a machine that installed it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pc/record/ffmpeg_library.h"
#include "tests/install/show_call.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

TEST(PackageTest, HoldsTheInstallAndPlaysFromIt) {
  std::string dir = e2e::MakeWorkDir();
  auto cpack = e2e::RunProgram(CPACK_COMMAND, {"--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", dir},
                               {}, std::chrono::seconds(120), BUILD_DIR);
  ASSERT_EQ(cpack.exit_code, 0) << cpack.stdout_text << cpack.stderr_text;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << cpack.stdout_text;

  auto contents = e2e::RunProgram("/usr/bin/dpkg-deb", {"--contents", deb}, {});
  ASSERT_EQ(contents.exit_code, 0) << contents.stderr_text;
  for (const char* path : {"./usr/bin/logondoor", "./usr/bin/logondoor-run", "./usr/bin/doorfile", "./usr/bin/ansiview",
                           "./usr/bin/comcat", "./usr/share/man/man1/logondoor.1.gz",
                           "./usr/share/man/man1/logondoor-run.1.gz", "./usr/share/man/man1/doorfile.1.gz",
                           "./usr/share/man/man1/ansiview.1.gz", "./usr/share/man/man1/comcat.1.gz",
                           "./usr/share/logondoor/home/Logon.Ans", "./usr/share/logondoor/home/CONFER.CFG",
                           "./usr/share/logondoor/home/BBS.DAT", "./usr/share/logondoor/home/CORVANE.CF",
                           "./usr/lib/systemd/system/logondoor.socket", "./usr/lib/systemd/system/logondoor@.service",
                           "./usr/share/logondoor/inetd.conf", "./usr/lib/systemd/system/logondoor-web.service",
                           "./usr/share/logondoor/web/index.html", "./usr/share/logondoor/web/page.js",
                           "./usr/share/logondoor/web/terminal.js"})
    EXPECT_NE(contents.stdout_text.find(std::string(" ") + path + "\n"), std::string::npos) << path;
  // Nothing of the build machine: every file under /usr, none under
  // /usr/local.
  for (const std::string& line : e2e::Lines(contents.stdout_text)) {
    EXPECT_NE(line.find(" ./usr/"), std::string::npos) << line;
    EXPECT_EQ(line.find("/usr/local"), std::string::npos) << line;
  }

  // The libraries it links, named by dpkg-shlibdeps; the units name the
  // door where the package puts it.
  auto depends = e2e::RunProgram("/usr/bin/dpkg-deb", {"--field", deb, "Depends"}, {});
  for (const char* package : {"libc6", "libstdc++6", "libtelnet2", "libpng16-16", "zlib1g"})
    EXPECT_NE(depends.stdout_text.find(package), std::string::npos) << depends.stdout_text;
  // What the recorder opens at run time is not linked, so not depended on:
  // it is suggested, by the packages that hold the very files the loader
  // is asked for.
  auto suggests = e2e::RunProgram("/usr/bin/dpkg-deb", {"--field", deb, "Suggests"}, {});
  std::set<std::string> suggested;
  for (std::string rest = e2e::Lines(suggests.stdout_text).empty() ? "" : e2e::Lines(suggests.stdout_text)[0];
       !rest.empty();) {
    size_t comma = rest.find(", ");
    suggested.insert(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
  }
  pc::FfmpegFiles ffmpeg = pc::InstalledFfmpegFiles();
  for (const std::string& file : {ffmpeg.util, ffmpeg.codec, ffmpeg.format, ffmpeg.scale}) {
    auto owner = e2e::RunProgram("/usr/bin/dpkg-query", {"-S", "*/" + file}, {});
    ASSERT_EQ(owner.exit_code, 0) << file << " is in no package of this machine";
    std::string package = owner.stdout_text.substr(0, owner.stdout_text.find_first_of(":,"));
    EXPECT_TRUE(suggested.contains(package)) << file << " is " << package << "'s; Suggests: " << suggests.stdout_text;
  }

  std::string root = dir + "/root";
  auto unpack = e2e::RunProgram("/usr/bin/dpkg-deb", {"-x", deb, root}, {});
  ASSERT_EQ(unpack.exit_code, 0) << unpack.stderr_text;
  e2e::RunResult files;
  files.dir = root;
  std::string service = files.ReadFile("usr/lib/systemd/system/logondoor@.service");
  EXPECT_NE(service.find("\nExecStart=/usr/bin/logondoor-run --guest --node auto"), std::string::npos) << service;
  EXPECT_NE(service.find("\nStandardInput=socket\n"), std::string::npos);
  EXPECT_NE(service.find("\nRuntimeMaxSec="), std::string::npos);
  std::string socket = files.ReadFile("usr/lib/systemd/system/logondoor.socket");
  EXPECT_NE(socket.find("\nListenStream=2323\n"), std::string::npos);
  EXPECT_NE(socket.find("\nAccept=yes\n"), std::string::npos);
  EXPECT_NE(files.ReadFile("usr/lib/systemd/system/logondoor-web.service")
                .find("\nExecStart=/usr/bin/websockify --web /usr/share/logondoor/web 8023 127.0.0.1:2323\n"),
            std::string::npos);

  // A guest call on the unpacked files, as the socket's service makes it:
  // the door and the home found from usr/bin, the caller on standard input
  // and output.
  auto call = show_call::Play({root + "/usr/bin/logondoor-run", "--guest", "Visitor", "--node", "auto", "--run-dir",
                               dir + "/run"},
                              {{"VPC_SCREEN", "none"}, {"VPC_SPEED", "instant"}, {"TMPDIR", dir}},
                              show_call::Wiring::kStdio, dir + "/stderr.txt");
  EXPECT_EQ(call.exit_code, 0) << call.stderr_text;
  EXPECT_NE(call.received.find("Corvane (R) 3 - Node 1"), std::string::npos) << call.received;
  EXPECT_NE(call.received.find("Visitor"), std::string::npos);
  // The installed home names no board: the show greets its caller with the
  // machine's name, not a blank.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_NE(call.received.find("Connecting to " + std::string(host).substr(0, 30) + ", please Wait"), std::string::npos)
      << call.received;
  EXPECT_NE(call.received.find(show_call::kPrompt), std::string::npos);
}

}  // namespace
