#include "pc/rt/rt.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc/settings/settings.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VPC_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VPC_LEAK_CHECK 1
#endif
#ifdef VPC_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace pc {

ExitProcedure ExitProc = nullptr;
HeapErrorFunction HeapError = nullptr;
uint8_t FileMode = 2;

namespace {

constexpr uint16_t kRunErrorHeapOverflow = 203;

struct RunTimeState {
  uint16_t exit_code = 0;
  bool error_addr_set = false;
  FarAddr error_addr;
  uint16_t io_result = 0;
  std::vector<void (*)()> end_work;
  bool stopping = false;  // the exit chain has begun
  bool ending = false;    // the PC's own end work has begun
  void (*output)(std::string_view) = nullptr;
  std::size_t heap_limit = SIZE_MAX;
  std::size_t heap_in_use = 0;
};

RunTimeState rt;

void WriteRunTimeText(std::string_view text) {
  if (rt.output != nullptr) {
    rt.output(text);
  } else {
    ssize_t ignored = ::write(1, text.data(), text.size());
    (void)ignored;
  }
}

// The exit chain, then the PC's own end work, then the end of the process.
// Entered again from a handler that stops the program, it carries on with
// what is left of the chain; the outer call never resumes.
[[noreturn]] void EndProgram() {
  rt.stopping = true;
  while (ExitProc != nullptr) {
    ExitProcedure procedure = ExitProc;
    ExitProc = nullptr;
    procedure();
  }
  if (rt.error_addr_set) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.\r\n", rt.exit_code,
                          rt.error_addr.segment, rt.error_addr.offset);
    WriteRunTimeText(std::string_view(line, static_cast<std::size_t>(n)));
  }
  if (!rt.ending) {
    rt.ending = true;
    // Each piece runs once even if a later one stops the program again.
    while (!rt.end_work.empty()) {
      auto work = rt.end_work.back();
      rt.end_work.pop_back();
      work();
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef VPC_LEAK_CHECK
  // The process ends with _exit, past the C library's exit where the leak
  // check would run, so a sanitizer build looks for leaks here (a leak ends
  // the process with LeakSanitizer's own status).
  __lsan_do_leak_check();
#endif
  _exit(rt.exit_code & 0xFF);
}

}  // namespace

bool ProgramEnding() { return rt.stopping; }

uint16_t ExitCode() { return rt.exit_code; }
void SetExitCode(uint16_t code) { rt.exit_code = code; }
bool ErrorAddrSet() { return rt.error_addr_set; }
FarAddr ErrorAddr() { return rt.error_addr; }
void ClearErrorAddr() {
  rt.error_addr_set = false;
  rt.error_addr = {};
}

// A stop with a chosen level is no run-time error: a handler that meets a
// run-time error and halts with its own level ends without the report.
void Halt(uint16_t code) {
  rt.exit_code = code;
  ClearErrorAddr();
  EndProgram();
}

void RunError(uint16_t code) { RunErrorAt(code, __builtin_return_address(0)); }

void RunErrorAt(uint16_t code, const void* address) {
  rt.exit_code = code;
  // The place as an offset into the program (or library) that holds it,
  // folded into segment:offset form: the host loads the program at a new
  // address every run, and the same fault must read the same in every log.
  auto place = reinterpret_cast<uintptr_t>(address);
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    place -= reinterpret_cast<uintptr_t>(info.dli_fbase);
  }
  rt.error_addr.segment = static_cast<uint16_t>(place >> 16);
  rt.error_addr.offset = static_cast<uint16_t>(place);
  rt.error_addr_set = true;
  EndProgram();
}

void SetRunTimeOutput(void (*write)(std::string_view text)) { rt.output = write; }

void AtPcEnd(void (*work)()) { rt.end_work.push_back(work); }

void* GetMem(std::size_t size) {
  for (;;) {
    if (size <= rt.heap_limit - rt.heap_in_use) {
      // A zero-byte request is served with a block of its own.
      if (void* block = std::malloc(size == 0 ? 1 : size)) {
        rt.heap_in_use += size;
        return block;
      }
    }
    int answer = HeapError != nullptr ? HeapError(size) : 0;
    if (answer == 1) return nullptr;
    if (answer != 2) RunError(kRunErrorHeapOverflow);
  }
}

void FreeMem(void* block, std::size_t size) {
  if (block == nullptr) return;
  std::free(block);
  rt.heap_in_use -= std::min(size, rt.heap_in_use);
}

std::size_t HeapInUse() { return rt.heap_in_use; }

uint16_t IoResult() {
  uint16_t result = rt.io_result;
  rt.io_result = 0;
  return result;
}

void SetIoResult(uint16_t code) { rt.io_result = code; }

void RtStartup() {
  ExitProc = nullptr;
  HeapError = nullptr;
  FileMode = 2;
  rt = RunTimeState{};
  int64_t limit = SettingNumber("VPC_HEAP", 0, INT64_MAX, -1);
  rt.heap_limit = limit < 0 ? SIZE_MAX : static_cast<std::size_t>(limit);
}

}  // namespace pc
