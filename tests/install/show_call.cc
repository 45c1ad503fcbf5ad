/*
 * Starts a program in a child process, wired to a socket pair or to two pipes, and plays the
 * caller at the other end. The descriptor's number is put into the arguments and environment
 * before the fork, because the child only execs what was prepared. The parent then reads, answers
 * the prompt and collects the child, all against one deadline, and last reads back the stderr
 * file.
 */
#include "tests/install/show_call.h"
#include "tests/support/own_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace show_call {
namespace {

void Substitute(std::string& text, int fd) {
  for (size_t at; (at = text.find("@FD@")) != std::string::npos;) text.replace(at, 4, std::to_string(fd));
}

}  // namespace

Call Play(std::vector<std::string> argv, std::map<std::string, std::string> env, Wiring wiring,
          const std::string& stderr_path, const Options& options) {
  Call call;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return call;
  // Only the caller's end closes on exec: a copy left in the program would keep it from seeing the
  // caller hang up. The other end stays inheritable for kInherited.
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  // The caller reads `heard` and writes `said`: its end of the pair, or of
  // the two pipes.
  int heard = pair[0], said = pair[0];
  int to_program[2] = {-1, -1}, from_program[2] = {-1, -1};
  if (wiring == Wiring::kPipes) {
    if (pipe2(to_program, O_CLOEXEC) != 0 || pipe2(from_program, O_CLOEXEC) != 0) return call;
    heard = from_program[0];
    said = to_program[1];
  }
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (!entry.starts_with("VPC_") && !entry.starts_with("TMPDIR=")) strings.emplace_back(entry);
  }
  for (auto& [name, value] : env) strings.push_back(name + "=" + value);
  for (auto& s : strings) Substitute(s, pair[1]);
  for (auto& a : argv) Substitute(a, pair[1]);
  // These point into the strings' own storage, so no string may be changed or added after this.
  std::vector<char*> envp, args;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (options.before_start) options.before_start(pair[1]);

  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets the kill at the timeout reach the program's children too.
    setpgid(0, 0);
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int stdio = wiring == Wiring::kStdio ? pair[1] : open("/dev/null", O_RDWR);
    dup2(wiring == Wiring::kPipes ? to_program[0] : stdio, 0);
    dup2(wiring == Wiring::kPipes ? from_program[1] : stdio, 1);
    dup2(err, 2);
    execve(args[0], args.data(), envp.data());
    // A failed exec shows as exit code 127; _exit skips the exit handlers and buffers copied from
    // the test.
    _exit(127);
  }
  // While the parent held a copy of the program's end, read would never report end of file.
  close(pair[1]);
  for (int end : {to_program[0], from_program[1]})
    if (end >= 0) close(end);
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool pressed = !options.press_key;
  bool prompted = false;
  int status = 0;
  bool ended = false;
  // Reads until the program's end of the pair is closed (the program and
  // the door both gone) or the timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{heard, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[65536];
      ssize_t n = read(heard, buffer, sizeof buffer);
      if (n <= 0) break;
      call.received.append(buffer, static_cast<size_t>(n));
    }
    // The search covers everything received, so a prompt split between two reads is still found.
    if (!prompted && call.received.find(kPrompt) != std::string::npos) {
      prompted = true;
      if (options.at_prompt) options.at_prompt(pid);
    }
    if (!pressed && prompted) {
      if (write(said, "x", 1) == 1) pressed = true;
    }
  }
  // End of file can come before the exit, so the wait polls for what is left of the timeout.
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    usleep(5000);
  }
  if (!ended) {
    if (!e2e::SignalOwnGroup(pid, SIGKILL)) e2e::SignalOwn(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(pair[0]);
  for (int end : {to_program[1], from_program[0]})
    if (end >= 0) close(end);
  call.exit_code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(stderr_path);
  std::ostringstream text;
  text << in.rdbuf();
  call.stderr_text = text.str();
  return call;
}

}  // namespace show_call
