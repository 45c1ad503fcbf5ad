/*
 * Runs a program as a child process and gathers what it leaves behind: its output, exit status or
 * signal, and screen dump. The three public runners differ only in the arguments they pass to one
 * shared routine, which builds the environment, forks, wires up pipes or a pty, drains the pipes
 * until both end or the time is up, reaps the child and then reads the dump. Relative file names
 * resolve against the run's working directory throughout. Directories made here go into one
 * mutex-guarded list, which an exit handler empties.
 */
#include "tests/support/e2e.h"

#include "tests/support/own_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

// An absolute name stands as it is and a relative one goes under `dir`: with dir "/tmp/w",
// "run.log" becomes "/tmp/w/run.log" and "/etc/x" stays "/etc/x".
std::string PathIn(const std::string& dir, const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : dir + "/" + name;
}

// Later writes to the map win, so the order is the precedence: inherited values, then the two
// defaults, then `env`. An `env` with VPC_SCREEN set therefore replaces "none", and each name
// reaches the child once.
std::vector<std::string> ChildEnvironment(const std::string& dir, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> values;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The first '=' splits the entry, so a value may hold more of them: "A=b=c" gives A the value
    // "b=c".
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || entry.compare(0, 4, "VPC_") == 0) continue;
    values[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  values["VPC_SCREEN"] = "none";
  values["VPC_SCREEN_DUMP"] = dir + "/screen";
  for (const auto& [name, value] : env) values[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

// The directories MakeWorkDir made, removed when the test process ends
// (tests read a run's files after RunProgram returns, so not before), unless
// VPC_E2E_KEEP is set to look at them afterwards.
struct MadeDirs {
  // Guards both fields below; tests may make directories from several threads.
  std::mutex mutex;
  std::vector<std::string> dirs;
  bool removal_registered = false;
};
MadeDirs& Made() {
  static MadeDirs* made = new MadeDirs;  // outlives every static destructor
  return *made;
}

void RemoveMadeDirs() {
  if (const char* keep = std::getenv("VPC_E2E_KEEP"); keep && *keep) return;
  std::lock_guard lock(Made().mutex);
  for (const std::string& dir : Made().dirs) {
    // With the error_code overload a failed removal does not throw, which in an exit handler would
    // terminate the process; the remaining directories still get their turn.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  Made().dirs.clear();
}

}  // namespace

// Empty lines in the middle are kept: "a\n\nb\n" gives "a", "", "b", and an empty text gives no
// lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string RunResult::ReadFile(const std::string& name) const { return ReadText(PathIn(dir, name)); }

bool RunResult::HasFile(const std::string& name) const { return access(PathIn(dir, name).c_str(), F_OK) == 0; }

// Row 1 is screen_txt[0]. Row 0 is tested for first, as y - 1 would wrap around to a huge index.
std::string RunResult::ScreenRow(std::size_t y) const {
  return y >= 1 && y <= screen_txt.size() ? screen_txt[y - 1] : std::string();
}

std::string MakeWorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vpc-e2e-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy. When
  // it fails the caller gets "" and nothing is listed for removal.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  std::lock_guard lock(Made().mutex);
  if (!Made().removal_registered) {
    Made().removal_registered = true;
    std::atexit(RemoveMadeDirs);
  }
  Made().dirs.push_back(buf.data());
  return buf.data();
}

// An existing file of that name is replaced, not appended to.
void WriteFile(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(PathIn(dir, name), std::ios::binary);
  out << bytes;
}

namespace {

// Runs the program; with `drive`, on a new pty as its controlling terminal.
RunResult Run(const std::string& path, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout,
              const std::string& work_dir, const std::string& stdin_text,
              const std::function<void(int& master)>* drive, bool stderr_on_terminal = false) {
  RunResult result;
  result.dir = work_dir.empty() ? MakeWorkDir() : work_dir;
  std::vector<std::string> env_strings = ChildEnvironment(result.dir, env);
  // These point into env_strings, program and arg_copies, which must stay unchanged until the
  // fork.
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = path;
  argv.push_back(program.data());
  std::vector<std::string> arg_copies = args;
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec keeps the pipe ends themselves out of the program; the dup2 copies on 0, 1 and 2
  // do not carry the flag. Otherwise the program would hold the write end of its own input and
  // never see it end.
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
    result.stderr_text = "e2e: pipe failed";
    return result;
  }
  int master = -1;
  std::string slave_name;
  if (drive) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
      result.stderr_text = "e2e: no pty";
      return result;
    }
    slave_name = ptsname(master);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pid_t pid = fork();
  if (pid == 0) {
    if (drive) {
      // A session of its own, whose first terminal opened becomes its
      // controlling terminal: the master's close hangs it up.
      setsid();
      int slave = open(slave_name.c_str(), O_RDWR);
      // Exit codes for a failed set-up: 125 for the terminal, 126 for the working directory, 127
      // for the exec. They arrive in exit_code like the program's own.
      if (slave < 0) _exit(125);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      setpgid(0, 0);
      int in_fd = in_pipe[0];
      if (stdin_text.empty()) in_fd = open("/dev/null", O_RDONLY);
      dup2(in_fd, 0);
      dup2(out_pipe[1], 1);
    }
    if (chdir(result.dir.c_str()) != 0) _exit(126);
    // Descriptor 0 is already the pty's slave at this point, so copying it puts standard error on
    // the terminal.
    dup2(drive && stderr_on_terminal ? 0 : err_pipe[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // A session leader's group is its own already; any other child's is made
  // here too, so that it is there before the time-out may need it.
  if (pid > 0 && !drive) setpgid(pid, pid);
  // The parent must drop its write ends, or the reads below would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (!stdin_text.empty()) {
    // Small inputs fit the pipe; the write end closes so the program sees
    // the end of its input.
    ssize_t ignored = write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  if (drive) {
    (*drive)(master);
    if (master >= 0) close(master);
  }

  // Both pipes are drained together, so a program that fills one while the other is quiet does not
  // block.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      if (!SignalOwnGroup(pid, SIGKILL)) SignalOwn(pid, SIGKILL);
      break;
    }
    // Waits 100 ms at most before the deadline is looked at again: with 5000 ms left it waits 100,
    // with 40 left, 40.
    int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so a finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // Follows the dump path the child was given; a relative one resolves in the working directory,
  // where the child ran. Without a dump both vectors stay empty.
  auto own_dump = env.find("VPC_SCREEN_DUMP");
  std::string dump = own_dump != env.end() ? own_dump->second : result.dir + "/screen";
  result.screen_txt = Lines(result.ReadFile(dump + ".txt"));
  result.screen_attr = Lines(result.ReadFile(dump + ".attr"));
  return result;
}

}  // namespace

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout,
                     const std::string& work_dir, const std::string& stdin_text) {
  return Run(path, args, env, timeout, work_dir, stdin_text, nullptr);
}

RunResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::function<void(int& master)>& drive, std::chrono::milliseconds timeout,
                        const std::string& work_dir) {
  return Run(path, args, env, timeout, work_dir, {}, &drive);
}

RunResult RunTypedAtTheTerminal(const std::string& path, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::function<void(int& master)>& drive, std::chrono::milliseconds timeout,
                                const std::string& work_dir) {
  return Run(path, args, env, timeout, work_dir, {}, &drive, true);
}

// `drawn` is added to, not cleared: a text already in it from an earlier call ends the wait at
// once. The 10 s are counted apart from the run's own timeout.
void ReadUntil(int master, const std::string& text, std::string& drawn) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((text.empty() || drawn.find(text) == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char bytes[4096];
    ssize_t n = read(master, bytes, sizeof bytes);
    if (n <= 0) break;
    drawn.append(bytes, static_cast<std::size_t>(n));
  }
}

}  // namespace e2e
