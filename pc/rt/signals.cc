#include "pc/rt/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/rt/rt.h"

namespace pc {

namespace {

struct SignalState {
  std::mutex mutex;  // guards the lists against the watcher thread
  std::vector<SignalListener> hang_up_listeners;
  std::vector<void (*)()> emergency_work;
  pid_t watcher_process = 0;  // a forked child has no watcher of its own
  pid_t program_thread = 0;   // the thread that runs the programs' code
};

SignalState signals;
std::atomic<int> break_signal{0};
// A break the PC itself asked for; it never counts as a person's first.
std::atomic<bool> break_requested{false};
// Counts start-ups, so that a grace a hang-up began before one (a test's
// earlier run in this process) does not end what runs after it.
std::atomic<uint64_t> startups{0};

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void EmergencyEnd(int signal_number) {
  std::lock_guard lock(signals.mutex);
  for (auto it = signals.emergency_work.rbegin(); it != signals.emergency_work.rend(); ++it) (*it)();
  _exit(128 + signal_number);
}

void Watch() {
  sigset_t set = WatchedSignals();
  // After a hang-up that ended a call, when the program's time is up.
  using Clock = std::chrono::steady_clock;
  constexpr Clock::time_point kNoGrace = Clock::time_point::max();
  Clock::time_point grace_ends = kNoGrace;
  uint64_t grace_startup = 0;
  for (;;) {
    int signal_number = 0;
    if (grace_ends != kNoGrace) {
      auto left = grace_ends - Clock::now();
      auto left_ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
      timespec timeout{static_cast<time_t>(left_ns / 1'000'000'000), static_cast<long>(left_ns % 1'000'000'000)};
      signal_number = sigtimedwait(&set, nullptr, &timeout);
      if (signal_number < 0) {
        if (errno == EAGAIN) {
          grace_ends = kNoGrace;
          if (grace_startup == startups.load()) RequestBreak();
        }
        continue;
      }
    } else if (sigwait(&set, &signal_number) != 0) {
      continue;
    }
    if (signal_number == SIGHUP) {
      std::vector<SignalListener> listeners;
      {
        std::lock_guard lock(signals.mutex);
        listeners = signals.hang_up_listeners;
      }
      bool ended_a_call = false;
      for (SignalListener listener : listeners) ended_a_call = listener(signal_number) || ended_a_call;
      if (ended_a_call) {
        // The first hang-up sets the time; more of them do not extend it.
        if (grace_ends == kNoGrace) {
          grace_ends = Clock::now() + std::chrono::milliseconds(kHangUpGraceMs);
          grace_startup = startups.load();
        }
        NotifyEvent();
        continue;
      }
    }
    // The first break asks the program to stop; a second one, while the
    // program has not got there, is a person who wants out now.
    int expected = 0;
    if (!break_signal.compare_exchange_strong(expected, signal_number)) EmergencyEnd(signal_number);
    NotifyEvent();
  }
}

constexpr uint16_t kRunErrorDivisionByZero = 200;

// A division by zero in the programs' code is the run time's error 200,
// reported through the exit chain; the fault is synchronous, so the chain
// runs on the program's own stack as if the division had called RunError.
// Anywhere else (a helper thread, a SIGFPE sent with kill) it is the
// host's fault and ends the process as it always did.
void OnArithmeticFault(int signal_number, siginfo_t* info, void*) {
  if (info->si_code > 0 && gettid() == signals.program_thread) {
    RunErrorAt(kRunErrorDivisionByZero, info->si_addr);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Runs on the program's thread after devices are served.
void ActOnBreak() {
  bool asked = break_signal.load(std::memory_order_relaxed) != 0 || break_requested.load(std::memory_order_relaxed);
  if (asked && !ProgramEnding()) Halt(kBreakExitCode);
}

}  // namespace

void AddHangUpListener(SignalListener listener) {
  std::lock_guard lock(signals.mutex);
  signals.hang_up_listeners.push_back(listener);
}

void AtEmergencyEnd(void (*work)()) {
  std::lock_guard lock(signals.mutex);
  signals.emergency_work.push_back(work);
}

bool BreakPending() { return break_signal.load() != 0 || break_requested.load(); }

void RequestBreak() {
  break_requested.store(true);
  NotifyEvent();
}

void SignalsStartup() {
  {
    std::lock_guard lock(signals.mutex);
    signals.hang_up_listeners.clear();
    signals.emergency_work.clear();
  }
  break_signal.store(0);
  break_requested.store(false);
  startups.fetch_add(1);
  SetAfterServeHook(ActOnBreak);
  signals.program_thread = gettid();
  struct sigaction fault {};
  fault.sa_sigaction = OnArithmeticFault;
  // Not deferred: a second fault inside the exit chain is again an error.
  fault.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&fault.sa_mask);
  sigaction(SIGFPE, &fault, nullptr);
  // A write to a pipe or socket whose reader has gone is an error for the
  // code that wrote (comcat's standard output, a line to the caller), not
  // the end of the process without its exit chain.
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f, LimitFSIZE) is a full
  // disk for DOS: the write comes up short and the program's own error path
  // runs, instead of the process ending there without its exit chain.
  signal(SIGXFSZ, SIG_IGN);
  if (signals.watcher_process == getpid()) return;
  signals.watcher_process = getpid();
  sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch).detach();
}

}  // namespace pc
