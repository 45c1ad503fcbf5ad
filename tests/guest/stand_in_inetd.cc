// A classic inetd's way of serving a connection, for the show's tests: it
// listens on a free loopback port (and says which on standard error, as
// systemd-socket-activate does), and runs PROGRAM ARG... for each
// connection with the connection on descriptors 0, 1 and 2; each program's
// end is a line "Child PID died with code N".
//
//   stand_in_inetd PROGRAM ARG...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stand_in_inetd PROGRAM ARG...\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    std::perror("stand_in_inetd");
    return 1;
  }
  std::fprintf(stderr, "Listening on 127.0.0.1:%d\n", ntohs(at.sin_port));
  for (;;) {
    int status = 0;
    for (pid_t child; (child = waitpid(-1, &status, WNOHANG)) > 0;)
      std::fprintf(stderr, "Child %d died with code %d\n", child, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (call < 0) continue;
    if (fork() == 0) {
      for (int fd = 0; fd < 3; ++fd) dup2(call, fd);
      execv(argv[1], argv + 1);
      _exit(127);
    }
    close(call);
  }
}
