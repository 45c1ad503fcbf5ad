// The logon show over SSH as sshd serves it: a private sshd on a loopback
// port with the shipped snippet's Match block, for this test's own user
// (a key in place of the guest's empty password, which a test cannot give
// its user) and its forced command pointed at the build tree; the real ssh
// client on a pty, with libvterm as the caller's terminal on the master.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "pc/line/tests/caller_terminal.h"
#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kPrompt = "-pReSs AnY kEy-";
constexpr const char* kSshd = "/usr/sbin/sshd";

template <typename Predicate>
bool WaitUntil(Predicate done, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

// The shipped snippet, naming the programs in `bindir`.
std::string Snippet(const std::string& bindir) {
  std::string text = e2e::ReadText(SNIPPET_PATH);
  for (size_t at; (at = text.find("@BINDIR@")) != std::string::npos;) text.replace(at, 8, bindir);
  return text;
}

// Puts `to` in place of the one `from`; false when it is not there.
bool Replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// A process by its pid and start time, so that a pid given again to
// another process is not taken for it.
struct Process {
  pid_t pid = -1;
  std::string start;
  pid_t session = -1;
  int tty = 0;
};

// /proc/PID/stat: after the name in parentheses, the state (field 3), the
// session (6), the terminal (7) and the start time (22).
std::optional<Process> Look(pid_t pid, char* state = nullptr) {
  std::string stat = e2e::ReadText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 20) return std::nullopt;
  if (state) *state = f[0][0];
  return Process{pid, f[19], std::stoi(f[3]), std::stoi(f[4])};
}

bool Running(const Process& p) {
  char state = 0;
  auto now = Look(p.pid, &state);
  return now && now->start == p.start && state != 'Z';
}

// sshd as root separates its privileges into this directory, even to
// check a configuration; the system's own sshd service makes it at its
// start.
void MakePrivilegeSeparationDir() {
  if (geteuid() == 0) mkdir("/run/sshd", 0755);
}

class PrivateSshd {
 public:
  std::string dir = e2e::MakeWorkDir();
  uint16_t port = 0;
  pid_t pid = -1;

  ~PrivateSshd() { Stop(); }

  // Keys for the server and for the caller, then sshd with `config` after
  // the server's own lines, on a free loopback port (another, should a
  // port taken meanwhile stop it).
  bool Start(const std::string& config) {
    for (const char* key : {"host_key", "client_key"}) {
      auto made = e2e::RunProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key}, {});
      if (made.exit_code != 0) {
        why_ = made.stderr_text;
        return false;
      }
    }
    fs::copy_file(dir + "/client_key.pub", dir + "/authorized_keys");
    fs::create_directory(dir + "/tmp");
    e2e::WriteFile(dir, "snippet.conf", config);
    MakePrivilegeSeparationDir();
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = pc::test::FreePort();
      e2e::WriteFile(dir, "sshd_config",
                     "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " + dir +
                         "/host_key\nPidFile none\nUsePAM no\n"
                         // The keys lie in a temporary directory, not a home:
                         // the checks of a home's owners and modes do not fit.
                         "StrictModes no\nAuthorizedKeysFile " + dir +
                         "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                         "SetEnv TMPDIR=" + dir + "/tmp\nInclude " + dir + "/snippet.conf\n");
      pid = fork();
      if (pid == 0) {
        int log = open((dir + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // sshd runs itself again for each connection, so it is named by
        // its absolute path.
        execl(kSshd, kSshd, "-D", "-e", "-f", (dir + "/sshd_config").c_str(), nullptr);
        _exit(127);
      }
      int status = 0;
      bool listening = WaitUntil(
          [&] { return Log().find("Server listening on") != std::string::npos || waitpid(pid, &status, WNOHANG) == pid; },
          milliseconds(10000));
      if (listening && Log().find("Server listening on") != std::string::npos) return true;
      why_ = Log();
      if (waitpid(pid, &status, WNOHANG) == 0) {
        e2e::SignalOwn(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      pid = -1;
    }
    return false;
  }

  void Stop() {
    if (pid <= 0) return;
    // A session left over is a failure the test reports; it is ended here
    // all the same, so that nothing of the test outlives it.
    for (pid_t left : e2e::Descendants(pid)) e2e::SignalOwn(left, SIGKILL);
    e2e::SignalOwn(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string Log() const { return e2e::ReadText(dir + "/sshd.log") + why_; }
  std::string CallLog() const { return e2e::ReadText(dir + "/run/logondoor.log"); }
  std::string Key() const { return dir + "/client_key"; }

 private:
  std::string why_;
};

// Why sshd cannot serve this test's user a pty here, or "" when it can.
// As root it can. Another user's sshd gives a session's pty to the user
// and the group tty, which it cannot do itself: a new pty must be in that
// group already (devpts mounted with gid=5, as on Debian).
std::string NoSessionsHere() {
  passwd* me = getpwuid(geteuid());
  if (!me) return "this test's user has no name";
  std::string shell = me->pw_shell ? me->pw_shell : "";
  // sshd runs the forced command through the user's shell.
  if (shell.ends_with("nologin") || shell.ends_with("false")) return "this test's user has no shell";
  if (geteuid() == 0) return "";
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  struct stat st {};
  bool in_tty_group = master >= 0 && stat(ptsname(master), &st) == 0 && getgrnam("tty") &&
                      st.st_gid == getgrnam("tty")->gr_gid;
  if (master >= 0) close(master);
  return in_tty_group ? "" : "new ptys are not in the group tty, so sshd as this user cannot give one out";
}

// The snippet as the sysop installs it, for this test's user, the build
// tree and the test's own directories; every change must find its place,
// so that a snippet changed under the test does not go unnoticed.
bool TestSnippet(const std::string& dir, std::string& config) {
  config = Snippet(fs::path(LOGONDOOR_RUN_PATH).parent_path().string());
  passwd* me = getpwuid(geteuid());
  bool ok = me && Replace(config, "Match User guest\n", std::string("Match User ") + me->pw_name + "\n") &&
            Replace(config, "--home /var/lib/logondoor/home", std::string("--home ") + HOME_DIR) &&
            Replace(config, "--run-dir /var/lib/logondoor-guest/run", "--run-dir " + dir + "/run");
  // A key, in place of the empty password.
  for (const char* line : {"\tAuthenticationMethods none\n", "\tPubkeyAuthentication no\n"})
    ok = ok && Replace(config, line, "");
  return ok;
}

// `ssh -tt` on a new pty of 80 x 25, the caller's terminal on its master.
class SshCaller {
 public:
  SshCaller(uint16_t port, const std::string& key, bool utf8) : terminal_(utf8) {
    passwd* me = getpwuid(geteuid());
    std::vector<std::string> args = {"ssh", "-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes",
                                     "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-i", key,
                                     "-p", std::to_string(port), std::string(me->pw_name) + "@127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TERM=xterm"};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TERM=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize size{25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve("/usr/bin/ssh", argv.data(), envp.data());
      _exit(127);
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] { Read(); });
  }
  ~SshCaller() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      e2e::SignalOwn(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    reader_.join();
    close(master_);
  }

  std::string Data() const {
    std::lock_guard lock(mu_);
    return data_;
  }
  std::string Screen() const {
    std::lock_guard lock(mu_);
    return terminal_.Screen();
  }
  bool SawPrompt() const { return Screen().find(kPrompt) != std::string::npos; }
  void Type(const std::string& keys) { pc::test::WriteAll(master_, keys); }
  void Kill() { e2e::SignalOwn(pid_, SIGKILL); }
  // The client's exit status, or -1 when it did not end by itself in time.
  int Wait(milliseconds timeout) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char bytes[4096];
      ssize_t n = read(master_, bytes, sizeof bytes);
      if (n <= 0) break;  // the client is gone: its pty is hung up
      std::string answer;
      {
        std::lock_guard lock(mu_);
        data_.append(bytes, static_cast<size_t>(n));
        answer = terminal_.Feed(std::string_view(bytes, static_cast<size_t>(n)));
      }
      if (!answer.empty()) pc::test::WriteAll(master_, answer);
    }
  }

  pc::test::CallerTerminal terminal_;
  pid_t pid_ = -1;
  int master_ = -1;
  mutable std::mutex mu_;
  std::string data_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Telnet's commands begin with IAC, 0xFF: a terminal shows them as stray
// bytes.
bool HasTelnet(const std::string& data) {
  for (char command : {'\xfb', '\xfc', '\xfd', '\xfe', '\xfa'})
    if (data.find(std::string("\xff") + command) != std::string::npos) return true;
  return false;
}

// A session of the show: the caller receives the show alone, in the
// charset its terminal answered the probe with; a key ends it with 0,
// which the client exits with.
TEST(SshTest, TheShowPlaysOnTheSessionsTerminalAndAKeyEndsIt) {
  if (std::string why = NoSessionsHere(); !why.empty()) GTEST_SKIP() << why;
  PrivateSshd sshd;
  std::string config;
  ASSERT_TRUE(TestSnippet(sshd.dir, config)) << config;
  ASSERT_TRUE(sshd.Start(config)) << sshd.Log();
  struct Case {
    bool utf8;
    const char* frame;  // two of the frame's '═' as the terminal gets them
  };
  for (Case c : {Case{true, "\u2550\u2550"}, Case{false, "\xcd\xcd"}}) {
    SCOPED_TRACE(c.utf8 ? "a UTF-8 terminal" : "a code-page terminal");
    SshCaller caller(sshd.port, sshd.Key(), c.utf8);
    ASSERT_TRUE(WaitUntil([&] { return caller.SawPrompt(); }, milliseconds(30000)))
        << caller.Screen() << sshd.Log() << sshd.CallLog();
    std::string data = caller.Data();
    EXPECT_FALSE(HasTelnet(data));
    EXPECT_NE(data.find(c.frame), std::string::npos);
    EXPECT_NE(caller.Screen().find("Caller ............. Guest"), std::string::npos) << caller.Screen();
    caller.Type("x");
    EXPECT_EQ(caller.Wait(milliseconds(30000)), 0) << caller.Screen() << sshd.Log();
    ASSERT_TRUE(WaitUntil([&] { return e2e::Lines(sshd.CallLog()).size() == (c.utf8 ? 1u : 2u); }, milliseconds(10000)))
        << sshd.CallLog();
    EXPECT_NE(e2e::Lines(sshd.CallLog()).back().find(": error level 0"), std::string::npos) << sshd.CallLog();
    // The client's address, as sshd names it: the pty has no far end.
    EXPECT_NE(e2e::Lines(sshd.CallLog()).back().find(", from 127.0.0.1 port "), std::string::npos) << sshd.CallLog();
  }
  EXPECT_TRUE(fs::is_empty(sshd.dir + "/tmp"));
}

// A caller whose client is killed mid-show: sshd closes the session's pty,
// whose session leader is the launcher, and the call ends as a hang-up
// through the door's exit chain; nothing of it runs on.
TEST(SshTest, AClientKilledMidShowEndsTheCallAsAHangUp) {
  if (std::string why = NoSessionsHere(); !why.empty()) GTEST_SKIP() << why;
  // sshd lets go of a session whose connection is gone, so a call that
  // outlives it would be nobody's: it comes to this process, which can see
  // it and end it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  PrivateSshd sshd;
  std::string config;
  ASSERT_TRUE(TestSnippet(sshd.dir, config)) << config;
  ASSERT_TRUE(sshd.Start(config)) << sshd.Log();
  SshCaller caller(sshd.port, sshd.Key(), true);
  ASSERT_TRUE(WaitUntil([&] { return caller.SawPrompt(); }, milliseconds(30000)))
      << caller.Screen() << sshd.Log() << sshd.CallLog();

  // The node's lock names the launcher; the door is its child.
  auto launcher = Look(std::atoi(e2e::ReadText(sshd.dir + "/run/node1.lock").c_str()));
  ASSERT_TRUE(launcher) << e2e::ReadText(sshd.dir + "/run/node1.lock");
  EXPECT_EQ(launcher->session, launcher->pid);
  EXPECT_NE(launcher->tty, 0);
  std::vector<Process> call = {*launcher};
  for (pid_t pid : e2e::Descendants(launcher->pid))
    if (auto p = Look(pid)) call.push_back(*p);
  ASSERT_EQ(call.size(), 2u);
  // Whatever the test found, nothing of the call outlives it.
  struct EndLeftOvers {
    const std::vector<Process>& call;
    ~EndLeftOvers() {
      for (const Process& p : call)
        if (Running(p)) e2e::SignalOwn(p.pid, SIGKILL);
    }
  } end_left_overs{call};

  auto killed = Clock::now();
  caller.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !sshd.CallLog().empty(); }, milliseconds(20000))) << sshd.Log();
  auto logged = Clock::now();
  EXPECT_EQ(e2e::Lines(sshd.CallLog()).size(), 1u);
  EXPECT_NE(sshd.CallLog().find(": error level 99, the terminal hung up"), std::string::npos) << sshd.CallLog();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::none_of(call.begin(), call.end(), Running) && e2e::Descendants(sshd.pid).empty();
      },
      milliseconds(10000)));
  auto gone = Clock::now();
  EXPECT_TRUE(fs::is_empty(sshd.dir + "/tmp"));
  std::printf("client killed: the call logged its end after %lld ms, every process of it gone after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(logged - killed).count()),
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(gone - killed).count()));
}

// The snippet as shipped, in a configuration laid out as Debian's (the
// snippets included first, the machine's own settings after): the guest
// gets the show alone and only through an empty password, and every other
// account keeps the machine's settings.
TEST(SshTest, TheSnippetGivesTheGuestTheShowAloneAndLeavesOtherAccountsAlone) {
  std::string dir = e2e::MakeWorkDir();
  MakePrivilegeSeparationDir();
  e2e::WriteFile(dir, "logondoor.conf", Snippet("/usr/bin"));
  auto key = e2e::RunProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}, {});
  ASSERT_EQ(key.exit_code, 0) << key.stderr_text;
  e2e::WriteFile(dir, "sshd_config",
                 "Include " + dir + "/logondoor.conf\nHostKey " + dir +
                     "/host_key\nPidFile none\nX11Forwarding yes\nAllowTcpForwarding yes\n");
  auto settings = [&](const std::string& user) {
    auto run = e2e::RunProgram(kSshd, {"-T", "-f", dir + "/sshd_config", "-C",
                                       "user=" + user + ",host=caller.example,addr=192.0.2.1,laddr=127.0.0.1,lport=22"},
                               {});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    std::map<std::string, std::string> values;
    for (const std::string& line : e2e::Lines(run.stdout_text)) {
      size_t space = line.find(' ');
      if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
  };
  auto guest = settings("guest");
  auto other = settings("sysop");
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      // setting: {the guest's, another account's}
      {"authenticationmethods", {"none", "any"}},
      {"permitemptypasswords", {"yes", "no"}},
      {"pubkeyauthentication", {"no", "yes"}},
      {"forcecommand",
       {"exec /usr/bin/logondoor-run --guest --node auto --nodes 16 --home /var/lib/logondoor/home "
        "--run-dir /var/lib/logondoor-guest/run",
        "none"}},
      {"permittty", {"yes", "yes"}},
      {"permituserrc", {"no", "yes"}},
      {"disableforwarding", {"yes", "no"}},
      {"allowtcpforwarding", {"no", "yes"}},
      {"allowstreamlocalforwarding", {"no", "yes"}},
      {"allowagentforwarding", {"no", "yes"}},
      {"x11forwarding", {"no", "yes"}},
      {"permittunnel", {"no", "no"}},
      {"permitopen", {"none", "any"}},
      {"permitlisten", {"none", "any"}},
      {"maxsessions", {"1", "10"}},
  };
  for (const auto& [name, values] : expected) {
    EXPECT_EQ(guest[name], values.first) << name;
    EXPECT_EQ(other[name], values.second) << name;
  }
}

}  // namespace
