#include "tests/support/own_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace e2e {
namespace {

// The parent of `pid` as the kernel lists it, or 0.
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  int parent = 0;
  char state = 0;
  if (std::sscanf(text.c_str() + paren + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

bool IsDescendant(pid_t pid) {
  const pid_t self = getpid();
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid_t parent = ParentOf(pid);
    if (parent == self) return true;
    pid = parent;
  }
  return false;
}

bool Exited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

}  // namespace

std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) {
    found.push_back(child);
    for (pid_t more : Descendants(child)) found.push_back(more);
  }
  return found;
}

bool SignalOwn(pid_t pid, int signal_number) {
  if (pid <= 0 || pid == getpid()) return false;
  // The pidfd names one process for good: if the number is reused after
  // the check, the signal goes to the ended process, which is no one.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  bool sent = IsDescendant(pid) && !Exited(pidfd) &&
              syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) == 0;
  close(pidfd);
  return sent;
}

bool SignalOwnGroup(pid_t leader, int signal_number) {
  if (leader <= 0 || leader == getpid()) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (getpgid(leader) != leader) return false;
  return killpg(leader, signal_number) == 0;
}

void RunInPidNamespaceOfItsOwn(char** argv) {
  if (std::getenv("VPC_E2E_ISOLATED")) {
    unsetenv("VPC_E2E_ISOLATED");
    return;
  }
  // The namespaces are made in a child, so that where any step fails this
  // process is as it was and simply runs the tests itself. The namespace's
  // first process says on `started` that the tests run inside.
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);
  const pid_t outer = getpid();
  pid_t maker = fork();
  if (maker < 0) {
    close(started[0]);
    close(started[1]);
    return;
  }
  if (maker > 0) {
    close(started[1]);
    char byte = 0;
    ssize_t got;
    while ((got = read(started[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(started[0]);
    int status = 0;
    while (waitpid(maker, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != 1) return;
    if (WIFSIGNALED(status)) {
      signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  close(started[0]);
  // Each process of the chain ends when the one before it does, so that
  // a test program killed from outside (a time-out) takes all of it along.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != outer) _exit(1);
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(1);
    // The same user inside as outside: files keep their owner, and the
    // tests run without privileges they did not have.
    auto write_map = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      out.close();
      return !out.fail();
    };
    write_map("/proc/self/setgroups", "deny");
    if (!write_map("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_map("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      _exit(1);
  }
  pid_t reaper = fork();
  if (reaper < 0) _exit(1);
  if (reaper > 0) {
    int status = 0;
    while (waitpid(reaper, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  // The namespace's first process: its own /proc shows the namespace's
  // processes by their numbers there, and it reaps the orphans. (Its
  // parent is outside the namespace, so getppid() says 0 here.)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    _exit(1);
  pid_t tests = fork();
  if (tests < 0) _exit(1);
  if (tests == 0) {
    setenv("VPC_E2E_ISOLATED", "1", 1);
    // By its own name, so that the tests' process is known by it.
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) _exit(127);
    path[length] = '\0';
    execve(path, argv, environ);
    _exit(127);
  }
  (void)!write(started[1], "r", 1);
  close(started[1]);
  for (;;) {
    int status = 0;
    pid_t ended = wait(&status);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) _exit(1);
    if (ended != tests) continue;
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
}

}  // namespace e2e
