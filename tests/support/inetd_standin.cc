// A classic inetd's "nowait" service, for tests: each connection is the
// program's descriptors 0, 1 and 2 (standard error too, as such an inetd
// hands it over). Takes systemd-socket-activate's arguments and says what
// it says, so that a test starts either the same way:
//
//   inetd_standin [--accept] [--inetd] -l HOST:PORT [--setenv=NAME=VALUE]... PROGRAM [ARG]...
//
// The program gets only the environment that --setenv gives, as under the
// activator. On standard error: "Listening on HOST:PORT as 3." once, and "Child PID
// died with code N" as each program ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t children_ended = 0;
void ChildEnded(int) { children_ended = 1; }

void ReapChildren() {
  int status = 0;
  for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
    std::fprintf(stderr, "Child %d died with code %d\n", pid,
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen_on;
  std::vector<std::string> env;
  int at = 1;
  for (; at < argc; ++at) {
    std::string arg = argv[at];
    if (arg == "--accept" || arg == "--inetd") continue;
    if (arg == "-l" && at + 1 < argc) {
      listen_on = argv[++at];
    } else if (arg.starts_with("--setenv=")) {
      env.push_back(arg.substr(9));
    } else {
      break;
    }
  }
  size_t colon = listen_on.rfind(':');
  if (at >= argc || colon == std::string::npos) {
    std::fprintf(stderr, "usage: inetd_standin -l HOST:PORT [--setenv=NAME=VALUE]... PROGRAM [ARG]...\n");
    return 2;
  }
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(listen_on.c_str() + colon + 1)));
  if (inet_pton(AF_INET, listen_on.substr(0, colon).c_str(), &address.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
    std::fprintf(stderr, "inetd_standin: cannot listen on %s: %s\n", listen_on.c_str(), std::strerror(errno));
    return 1;
  }
  struct sigaction ended {};
  ended.sa_handler = ChildEnded;
  sigemptyset(&ended.sa_mask);
  sigaction(SIGCHLD, &ended, nullptr);
  std::fprintf(stderr, "Listening on %s as 3.\n", listen_on.c_str());
  for (;;) {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (children_ended) {
      children_ended = 0;
      ReapChildren();
    }
    if (connection < 0) continue;
    pid_t pid = fork();
    if (pid == 0) {
      for (int fd = 0; fd < 3; ++fd) dup2(connection, fd);
      // As the activator, only what --setenv gives.
      std::vector<char*> envp;
      for (std::string& entry : env) envp.push_back(entry.data());
      envp.push_back(nullptr);
      signal(SIGCHLD, SIG_DFL);
      execve(argv[at], argv + at, envp.data());
      _exit(127);
    }
    close(connection);
  }
}
