#include "tools/logondoor-run/door.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/logondoor-run/places.h"
#include "tools/logondoor-run/report.h"

extern char** environ;

namespace launcher {
namespace {

// logondoor lies beside this program.
std::string DoorPath() { return ProgramDir() + "/logondoor"; }

volatile sig_atomic_t child = -1;
volatile sig_atomic_t forward_kernel_signals = 1;
volatile sig_atomic_t session_leader = 0;
volatile sig_atomic_t time_up = 0;
std::atomic<int> hang_up{0};  // the HangUp seen first
std::atomic<bool> door_told{false};  // the door was sent its SIGHUP
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used in signal handlers");

void NoteHangUp(HangUp why) {
  int none = static_cast<int>(HangUp::kNone);
  hang_up.compare_exchange_strong(none, static_cast<int>(why));
}

// The door hears one hang-up from this program, whoever saw it first (the
// BBS's SIGHUP, the terminal's, the time limit): to a door with no line to
// lose a second one would be a second break, which ends it at once without
// its exit chain.
bool HangUpDoor(HangUp why) {
  NoteHangUp(why);
  if (child <= 0 || door_told.exchange(true)) return false;
  kill(child, SIGHUP);
  return true;
}

// The door runs in a process group of its own, so a signal that the BBS
// or a supervisor sends to this program's group reaches this program
// alone, and it is passed on once: a group SIGTERM ends the door exactly as
// a SIGTERM to this program does (a second one would be a break that ends
// it at once). A signal the terminal sends (Ctrl-C) goes to its foreground
// group, which is the door's when this program had the terminal; then it
// has reached the door already. Not so a hang-up: the kernel hangs a
// terminal up by signalling its session's leader alone (and only when that
// leader ends, its foreground group), so when this program leads the
// session (a package's forkpty, sshd) the door has heard nothing, and the
// caller is gone.
void Forward(int signal_number, siginfo_t* info, void*) {
  if (child <= 0) return;
  bool from_kernel = info->si_code == SI_KERNEL;
  bool terminal_hung_up = from_kernel && signal_number == SIGHUP && session_leader;
  if (from_kernel && !forward_kernel_signals && !terminal_hung_up) return;
  if (signal_number == SIGHUP) HangUpDoor(terminal_hung_up ? HangUp::kTerminal : HangUp::kSignal);
  else kill(child, signal_number);
}

// The caller's minutes are up: the door ends as a hang-up ends it.
void TimeUp(int) {
  if (HangUpDoor(HangUp::kTimeLimit)) time_up = 1;
}

// Only there to make ppoll return when the door stops or ends.
void ChildChanged(int) {}

// This program is in the background of its terminal while the door has
// it: taking the foreground back must not stop it.
void TakeTerminalBack(int tty) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetpgrp(tty, getpgrp());
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The door draws its local screen on the terminal unless told not to.
bool DrawsLocalScreen(const std::vector<std::string>& env) {
  for (const std::string& entry : env)
    if (entry.starts_with("VPC_SCREEN=")) return entry != "VPC_SCREEN=none";
  return true;
}

}  // namespace

std::vector<std::string> DoorEnvironment(const DoorCommand& command, const Wiring& wiring) {
  std::vector<std::string> env;
  bool screen_set = false;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("VPC_COM") || entry.starts_with("VPC_DRIVE_C=") || entry.starts_with("CORVANE="))
      continue;
    if (wiring.screen_off && entry.starts_with("VPC_SCREEN=")) {
      if (entry != "VPC_SCREEN=auto" && entry != "VPC_SCREEN=") screen_set = true;
      else continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("VPC_DRIVE_C=" + command.work);
  env.push_back("CORVANE=C:\\");
  if (!wiring.line.empty()) env.push_back("VPC_COM" + std::to_string(wiring.com) + "=" + wiring.line);
  if (wiring.screen_off && !screen_set) env.push_back("VPC_SCREEN=none");
  return env;
}

bool RunDoor(const DoorCommand& command, const std::vector<std::string>& env, DoorEnd& end, std::string& error) {
  std::vector<std::string> strings = env;
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string door = DoorPath();
  std::string node_switch = "-N" + std::to_string(command.digit);
  char* door_argv[] = {door.data(), node_switch.data(), nullptr};

  // The terminal's foreground goes with the door when this program has it
  // and the door plays or draws there, so that the door reads and draws as
  // it would have. A terminal the door has no use for stays with its
  // group: a BBS on its console hands the caller over elsewhere, and its
  // own reads there would fail or stop it while another group had it.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // volatile: it lives on across the vfork below.
  const volatile bool hand_terminal =
      tty >= 0 && tcgetpgrp(tty) == getpgrp() && (command.on_terminal || DrawsLocalScreen(env));
  forward_kernel_signals = !hand_terminal;
  session_leader = getsid(0) == getpid();

  struct sigaction forward {};
  forward.sa_sigaction = Forward;
  forward.sa_flags = SA_SIGINFO;
  sigemptyset(&forward.sa_mask);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaction(s, &forward, nullptr);
  struct sigaction alarm {};
  alarm.sa_handler = TimeUp;
  sigemptyset(&alarm.sa_mask);
  sigaction(SIGALRM, &alarm, nullptr);

  struct sigaction changed {};
  changed.sa_handler = ChildChanged;
  sigemptyset(&changed.sa_mask);
  struct sigaction chld_before {};
  sigaction(SIGCHLD, &changed, &chld_before);
  // SIGCHLD comes only inside ppoll, so that a door that ends between a
  // look and the wait still ends the wait.
  sigset_t chld, mask_before;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &mask_before);
  sigset_t wait_mask = mask_before;
  sigdelset(&wait_mask, SIGCHLD);
  auto put_back = [&] {
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGCHLD, &chld_before, nullptr);
  };

  int go[2];
  int lines[2] = {-1, -1};
  if (pipe2(go, O_CLOEXEC) != 0 || (command.report_door_stderr && pipe2(lines, O_CLOEXEC) != 0)) {
    error = std::string("cannot start the door: ") + std::strerror(errno);
    if (tty >= 0) close(tty);
    put_back();
    return false;
  }
  pid_t parent = getpid();
  // Written before the child exists: a child that shares this program's
  // memory (vfork) must leave stdio alone.
  const std::string cannot_run = "logondoor-run: cannot run " + door + ": ";
  // A door that needs no terminal handed over starts as posix_spawn starts
  // a program, in this program's memory until its exec, which spares
  // copying this program's page tables for a process that execs at once.
  pid_t pid = hand_terminal ? fork() : vfork();
  if (pid == 0) {
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGALRM}) signal(s, SIG_DFL);
    sigaction(SIGCHLD, &chld_before, nullptr);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    if (lines[1] >= 0) dup2(lines[1], STDERR_FILENO);
    setpgid(0, 0);
    // This program killed outright is the BBS letting go of the call: the
    // door hears it as a hang-up and ends through its exit chain.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent) raise(SIGHUP);
    close(go[1]);
    // A door that gets the terminal waits until it has it. Any other starts
    // at once: the wait is a round trip through the scheduler, long on a
    // loaded machine, and the caller waits for it.
    char byte;
    while (hand_terminal && read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (chdir(command.work.c_str()) != 0) _exit(126);
    execve(door.c_str(), door_argv, envp.data());
    const char* why = strerror(errno);
    (void)!write(STDERR_FILENO, cannot_run.data(), cannot_run.size());
    (void)!write(STDERR_FILENO, why, strlen(why));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(127);
  }
  close(go[0]);
  if (lines[1] >= 0) close(lines[1]);
  if (pid < 0) {
    close(go[1]);
    if (lines[0] >= 0) close(lines[0]);
    if (tty >= 0) close(tty);
    error = std::string("cannot start the door: ") + std::strerror(errno);
    put_back();
    return false;
  }
  setpgid(pid, pid);
  child = pid;
  if (hand_terminal) tcsetpgrp(tty, pid);
  close(go[1]);
  if (command.time_limit_s > 0) {
    itimerval limit{};
    double whole = std::floor(command.time_limit_s);
    limit.it_value.tv_sec = static_cast<time_t>(whole);
    limit.it_value.tv_usec = static_cast<suseconds_t>((command.time_limit_s - whole) * 1e6);
    if (limit.it_value.tv_sec == 0 && limit.it_value.tv_usec == 0) limit.it_value.tv_usec = 1;
    setitimer(ITIMER_REAL, &limit, nullptr);
  }
  // The terminal the door plays on hung up while another leads the session
  // (a shell that runs the door line without exec): the kernel tells the
  // door itself when that leader ends, as the foreground group's SIGHUP,
  // and a second one from here would end a door with no line at once. The
  // hang-up is only noted, for the door's level and the log. A hung-up
  // terminal shows POLLHUP on every descriptor of it.
  int watched_tty = command.on_terminal ? tty : -1;
  int status = 0;
  DoorLines door_lines;
  auto read_lines = [&] {
    char buffer[4096];
    ssize_t n = read(lines[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n > 0) {
      door_lines.Take(buffer, static_cast<size_t>(n));
      return;
    }
    close(lines[0]);
    lines[0] = -1;
    door_lines.Finish();
  };
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG | (hand_terminal ? WUNTRACED : 0));
    if (got == 0 || (got < 0 && errno == EINTR)) {
      pollfd p[2] = {{lines[0], POLLIN, 0}, {watched_tty, 0, 0}};
      if (ppoll(p, 2, nullptr, &wait_mask) > 0) {
        if (p[0].revents) read_lines();
        if (p[1].revents) {
          NoteHangUp(HangUp::kTerminal);
          watched_tty = -1;
        }
      }
      continue;
    }
    if (got == pid && WIFSTOPPED(status)) {
      // Stopped from its terminal (Ctrl-Z): this program stops too, with
      // the terminal back, so that the sysop's shell sees the job stop; it
      // goes on as the job goes on.
      TakeTerminalBack(tty);
      raise(SIGSTOP);
      if (tcgetpgrp(tty) == getpgrp()) tcsetpgrp(tty, pid);
      kill(-pid, SIGCONT);
      continue;
    }
    break;
  }
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  child = -1;
  // What the door wrote just before its end.
  while (lines[0] >= 0) read_lines();
  put_back();
  if (hand_terminal) TakeTerminalBack(tty);
  if (tty >= 0) close(tty);
  end.time_up = time_up != 0;
  end.hang_up = static_cast<HangUp>(hang_up.load());
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + end.signal;
  // A door with no line to lose (a local logon) hears the hang-up as a
  // break and ends through its exit chain with 255; the call ended as a
  // hang-up all the same, and the BBS reads that from the level.
  if ((end.time_up || end.hang_up != HangUp::kNone) && WIFEXITED(status) && end.status == kBreakLevel)
    end.status = kHangUpLevel;
  return true;
}

}  // namespace launcher
