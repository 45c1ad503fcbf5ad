// Usage: rt_run_error_child run-error|other-place|divide|leak
// Stops with a run-time error at a fixed place, so that two runs can be
// compared: the run time's report is the only output.
#include <cstring>

#include "pc/rt/rt.h"
#include "pc/rt/signals.h"

namespace {

__attribute__((noinline)) void FailHere() { pc::RunError(204); }
__attribute__((noinline)) void FailThere() {
  pc::SetExitCode(1);  // not the same code as FailHere, so not folded into it
  pc::RunError(204);
}

__attribute__((no_sanitize("undefined"), noinline)) int Divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}

// A block nobody holds any more, for the leak check at the end.
__attribute__((noinline)) void Leak() {
  for (int i = 0; i < 8; ++i) {
    volatile char* lost = new char[100];
    lost[0] = 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  pc::SignalsStartup();
  pc::RtStartup();
  if (std::strcmp(argv[1], "run-error") == 0) FailHere();
  if (std::strcmp(argv[1], "other-place") == 0) FailThere();
  if (std::strcmp(argv[1], "divide") == 0) return Divide(argc, 0);
  if (std::strcmp(argv[1], "leak") == 0) {
    Leak();
    pc::Halt(0);
  }
  return 1;
}
