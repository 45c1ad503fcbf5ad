// The Debian package as dpkg-buildpackage makes it from this source tree:
// what lintian says of it, what it holds and depends on, and the package
// installed into a scratch root by dpkg itself, maintainer scripts and all:
// the call the socket's service makes, played from there, and the home's
// copy kept or removed as the sysop left it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "pc/record/ffmpeg_library.h"
#include "tests/install/show_call.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

// The package that the package_build test made (ctest runs it first).
struct Package {
  std::string deb;
  std::string changes;
};

Package Built() {
  Package p;
  if (fs::is_directory(PACKAGE_DIR))
    for (const auto& entry : fs::directory_iterator(PACKAGE_DIR)) {
      std::string name = entry.path().filename();
      if (name.starts_with("logondoor_") && name.ends_with(".deb")) p.deb = entry.path();
      if (name.ends_with(".changes")) p.changes = entry.path();
    }
  return p;
}

constexpr const char* kNotBuilt = "no package in " PACKAGE_DIR ": ctest builds it with the test package_build";

// dpkg working on a root of its own: its database there, the maintainer
// scripts run here with DPKG_ROOT naming the root, the libraries the
// package depends on taken as the host's.
struct Root {
  std::string path;

  explicit Root(const std::string& dir) : path(dir + "/root") {
    fs::create_directories(path + "/var/lib/dpkg/updates");
    fs::create_directories(path + "/var/lib/dpkg/info");
    e2e::WriteFile(path + "/var/lib/dpkg", "status", "");
    // The accounts every Debian system has (base-passwd's), which the
    // tmpfiles.d entry names.
    fs::create_directories(path + "/etc");
    e2e::WriteFile(path + "/etc", "passwd", "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    e2e::WriteFile(path + "/etc", "group", "nogroup:x:65534:\n");
  }
  e2e::RunResult Dpkg(const std::vector<std::string>& action) const {
    std::vector<std::string> args = {"--root=" + path, "--log=" + path + "/dpkg.log", "--force-script-chrootless",
                                     "--force-depends", "--force-not-root"};
    args.insert(args.end(), action.begin(), action.end());
    return e2e::RunProgram("/usr/bin/dpkg", args, {}, std::chrono::seconds(60));
  }
  bool Has(const std::string& name) const { return fs::exists(fs::symlink_status(path + name)); }
  std::string Read(const std::string& name) const {
    e2e::RunResult files;
    files.dir = path;
    return files.ReadFile(name.substr(1));
  }
};

TEST(PackageTest, LintianFindsNoErrorAndNoWarning) {
  Package p = Built();
  ASSERT_FALSE(p.changes.empty()) << kNotBuilt;
  auto lintian = e2e::RunProgram("/usr/bin/lintian", {"--pedantic", "--display-info", p.changes}, {},
                                 std::chrono::seconds(300));
  // The first upload to an archive closes the bug asking for the package;
  // a package outside the archive has none to close.
  int reported = 0;
  for (const std::string& line : e2e::Lines(lintian.stdout_text))
    if (line.starts_with("E: ") || line.starts_with("W: ")) {
      ++reported;
      EXPECT_NE(line.find(" initial-upload-closes-no-bugs"), std::string::npos) << line;
    }
  // A lintian that could not check the package says so only in its status.
  if (reported == 0) {
    EXPECT_EQ(lintian.exit_code, 0) << lintian.stdout_text << lintian.stderr_text;
  }
}

TEST(PackageTest, HoldsTheProgramsUnitsAndDocumentation) {
  Package p = Built();
  ASSERT_FALSE(p.deb.empty()) << kNotBuilt;
  auto contents = e2e::RunProgram("/usr/bin/dpkg-deb", {"--contents", p.deb}, {});
  ASSERT_EQ(contents.exit_code, 0) << contents.stderr_text;
  for (const char* path :
       {"./usr/bin/logondoor", "./usr/bin/logondoor-run", "./usr/bin/doorfile", "./usr/bin/ansiview",
        "./usr/bin/comcat", "./usr/share/man/man1/logondoor.1.gz", "./usr/share/man/man1/logondoor-run.1.gz",
        "./usr/share/man/man1/doorfile.1.gz", "./usr/share/man/man1/ansiview.1.gz", "./usr/share/man/man1/comcat.1.gz",
        "./usr/share/logondoor/home/Logon.Ans", "./usr/share/logondoor/home/CONFER.CFG",
        "./usr/share/logondoor/home/BBS.DAT", "./usr/share/logondoor/home/CORVANE.CF",
        "./lib/systemd/system/logondoor.socket", "./lib/systemd/system/logondoor@.service",
        "./usr/share/logondoor/inetd.conf", "./usr/share/logondoor/sshd/logondoor.conf",
        "./usr/share/doc/logondoor/copyright",
        "./usr/share/doc/logondoor/changelog.gz", "./usr/share/doc/logondoor/README.md.gz",
        "./usr/share/doc/logondoor/README.Debian", "./etc/logrotate.d/logondoor",
        "./usr/lib/tmpfiles.d/logondoor.conf", "./lib/systemd/system/logondoor-web.service",
        "./usr/share/logondoor/web/index.html", "./usr/share/logondoor/web/page.js",
        "./usr/share/logondoor/web/terminal.js"})
    EXPECT_NE(contents.stdout_text.find(std::string(" ") + path + "\n"), std::string::npos) << path;
  // Nothing of the build machine's: no /usr/local, no build directory.
  for (const std::string& line : e2e::Lines(contents.stdout_text)) {
    EXPECT_EQ(line.find("/usr/local"), std::string::npos) << line;
    EXPECT_EQ(line.find("obj-"), std::string::npos) << line;
  }

  // The libraries it links, named by dpkg-shlibdeps.
  auto depends = e2e::RunProgram("/usr/bin/dpkg-deb", {"--field", p.deb, "Depends"}, {});
  for (const char* package : {"libc6", "libstdc++6", "libtelnet2", "libpng16-16", "zlib1g"})
    EXPECT_NE(depends.stdout_text.find(package), std::string::npos) << depends.stdout_text;
  // What the recorder opens at run time is not linked, so not depended on:
  // it is suggested, by the packages that hold the very files the loader
  // is asked for.
  auto suggests = e2e::RunProgram("/usr/bin/dpkg-deb", {"--field", p.deb, "Suggests"}, {});
  std::set<std::string> suggested;
  std::istringstream fields(suggests.stdout_text);
  for (std::string name; std::getline(fields >> std::ws, name, ',');) suggested.insert(name.substr(0, name.find_first_of(" \n")));
  EXPECT_TRUE(suggested.contains("console-data")) << suggests.stdout_text;
  pc::FfmpegFiles ffmpeg = pc::InstalledFfmpegFiles();
  for (const std::string& file : {ffmpeg.util, ffmpeg.codec, ffmpeg.format, ffmpeg.scale}) {
    auto owner = e2e::RunProgram("/usr/bin/dpkg-query", {"-S", "*/" + file}, {});
    ASSERT_EQ(owner.exit_code, 0) << file << " is in no package of this machine";
    std::string package = owner.stdout_text.substr(0, owner.stdout_text.find_first_of(":,"));
    EXPECT_TRUE(suggested.contains(package)) << file << " is " << package << "'s; Suggests: " << suggests.stdout_text;
  }
}

// The words of a unit's ExecStart=, each absolute path moved into `root`.
std::vector<std::string> ExecStartIn(const std::string& unit, const std::string& root) {
  std::vector<std::string> argv;
  for (const std::string& line : e2e::Lines(unit)) {
    if (!line.starts_with("ExecStart=")) continue;
    std::istringstream words(line.substr(10));
    for (std::string word; words >> word;) argv.push_back(word.starts_with("/") ? root + word : word);
  }
  return argv;
}

TEST(PackageTest, InstalledItPlaysTheSocketsCallAndLeavesTheHomeAsTheSysopDid) {
  Package p = Built();
  ASSERT_FALSE(p.deb.empty()) << kNotBuilt;
  std::string dir = e2e::MakeWorkDir();
  Root root(dir);
  auto install = root.Dpkg({"--install", p.deb});
  ASSERT_EQ(install.exit_code, 0) << install.stdout_text << install.stderr_text;

  // The home's copy is where the units look; the show is not turned on.
  EXPECT_EQ(root.Read("/var/lib/logondoor/home/Logon.Ans"), root.Read("/usr/share/logondoor/home/Logon.Ans"));
  EXPECT_FALSE(root.Has("/etc/systemd/system/sockets.target.wants/logondoor.socket"));
  // The inetd line's run directory, made by the tmpfiles.d entry for the
  // user the line names and no one else.
  struct stat run {};
  ASSERT_EQ(stat((root.path + "/run/logondoor").c_str(), &run), 0);
  EXPECT_EQ(run.st_mode & 07777, 0700u);
  EXPECT_EQ(run.st_uid, 65534u);
  std::string socket = root.Read("/lib/systemd/system/logondoor.socket");
  EXPECT_NE(socket.find("\nListenStream=2323\n"), std::string::npos) << socket;
  EXPECT_NE(socket.find("\nAccept=yes\n"), std::string::npos);
  // The web page's bridge is not turned on either; it serves the installed
  // page in front of the socket.
  EXPECT_FALSE(root.Has("/etc/systemd/system/multi-user.target.wants/logondoor-web.service"));
  EXPECT_NE(root.Read("/lib/systemd/system/logondoor-web.service")
                .find("\nExecStart=/usr/bin/websockify --web /usr/share/logondoor/web 8023 127.0.0.1:2323\n"),
            std::string::npos);

  // The call that the socket's service makes for a connection, on the
  // installed files: its command as the unit says it, the connection as
  // standard input and output, the runtime and logs directories systemd
  // made for it.
  std::string service = root.Read("/lib/systemd/system/logondoor@.service");
  EXPECT_NE(service.find("\nStandardInput=socket\n"), std::string::npos) << service;
  std::vector<std::string> argv = ExecStartIn(service, root.path);
  ASSERT_FALSE(argv.empty()) << service;
  EXPECT_EQ(argv[0], root.path + "/usr/bin/logondoor-run");
  ASSERT_EQ(mkdir((dir + "/run").c_str(), 0700), 0);
  std::string logs = root.path + "/var/log/logondoor";
  fs::create_directories(logs);
  auto call = show_call::Play(argv,
                              {{"VPC_SCREEN", "none"}, {"VPC_SPEED", "instant"}, {"TMPDIR", dir},
                               {"RUNTIME_DIRECTORY", dir + "/run"}, {"LOGS_DIRECTORY", logs}},
                              show_call::Wiring::kStdio, dir + "/stderr.txt");
  EXPECT_EQ(call.exit_code, 0) << call.stderr_text;
  EXPECT_NE(call.received.find("Corvane (R) 3 - Node 1"), std::string::npos) << call.received;
  // The installed home names no board: the show greets its caller with the
  // machine's name, not a blank.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_NE(call.received.find("Connecting to " + std::string(host).substr(0, 30) + ", please Wait"), std::string::npos)
      << call.received;
  EXPECT_NE(call.received.find(show_call::kPrompt), std::string::npos);
  // Its line is in the log that the logrotate file rotates.
  std::string rotated = root.Read("/etc/logrotate.d/logondoor");
  EXPECT_NE(rotated.find("\n/var/log/logondoor/*.log {\n"), std::string::npos) << rotated;
  EXPECT_NE(root.Read("/var/log/logondoor/logondoor.log").find("user \"Guest\": error level 0"), std::string::npos)
      << root.Read("/var/log/logondoor/logondoor.log");

  // Removed, the package takes the home's copy with it while the sysop has
  // not changed it; a changed one stays until the package is purged.
  ASSERT_EQ(root.Dpkg({"--remove", "logondoor"}).exit_code, 0);
  EXPECT_FALSE(root.Has("/var/lib/logondoor"));
  ASSERT_EQ(root.Dpkg({"--install", p.deb}).exit_code, 0);
  e2e::WriteFile(root.path + "/var/lib/logondoor/home", "Logon.Ans", "|09Our own board\r\n");
  ASSERT_EQ(root.Dpkg({"--remove", "logondoor"}).exit_code, 0);
  EXPECT_EQ(root.Read("/var/lib/logondoor/home/Logon.Ans"), "|09Our own board\r\n");
  // Installed again, the sysop's home is left as it is.
  ASSERT_EQ(root.Dpkg({"--install", p.deb}).exit_code, 0);
  EXPECT_EQ(root.Read("/var/lib/logondoor/home/Logon.Ans"), "|09Our own board\r\n");
  ASSERT_EQ(root.Dpkg({"--purge", "logondoor"}).exit_code, 0);
  EXPECT_FALSE(root.Has("/var/lib/logondoor"));
  EXPECT_FALSE(root.Has("/etc/logrotate.d/logondoor"));
}

}  // namespace
