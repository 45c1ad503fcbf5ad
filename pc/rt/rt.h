// The language run time: the exit chain, program stops, the stop state
// (exit code and error address), the heap with its failure policy, and the
// I/O result of the last file operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// The exit procedure in force. A handler keeps the one it found, puts
// itself in place, and when it runs puts the kept one back first:
//   saved = ExitProc; ExitProc = MyExit;   ...   void MyExit() { ExitProc = saved; ... }
// At program end the run time calls the procedure in force, again and again,
// until none is left (it clears ExitProc before each call, so a handler that
// does not put its predecessor back ends the chain).
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;

// A segment:offset address as the PC knows it.
struct FarAddr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  friend bool operator==(const FarAddr&, const FarAddr&) = default;
};

// The stop state. The exit code is 16 bits; the process ends with its low
// byte. The error address is set only by a run-time error.
uint16_t ExitCode();
void SetExitCode(uint16_t code);
bool ErrorAddrSet();
FarAddr ErrorAddr();
void ClearErrorAddr();

// Ends the program with `code` and no error address: runs what is left of the exit chain, then the
// PC substitute's own end work (screen dump, terminal restore, resident
// drivers), then ends the process. Called from inside a handler, it simply
// runs what is left of the chain.
[[noreturn]] void Halt(uint16_t code = 0);

// A run-time error: as Halt, with the error address set. If the address is
// still set when the chain is done, "Runtime error N at SSSS:OOOO." is
// written as the program's text output before the process ends.
[[noreturn]] void RunError(uint16_t code);
// The same, for a fault the PC substitute catches itself (a division by
// zero): the address is that of the faulting instruction.
[[noreturn]] void RunErrorAt(uint16_t code, const void* address);

// The program has begun to end: the exit chain or the PC's end work runs.
bool ProgramEnding();

// Where the run time writes its own messages: the console library sets it
// to the program's text output; until then they go to standard output.
void SetRunTimeOutput(void (*write)(std::string_view text));

// End work of the PC substitute itself, run after the exit chain in reverse
// order of registration. Not for the programs' code: they use ExitProc.
void AtPcEnd(void (*work)());

// The heap. GetMem returns null when the heap cannot serve the request and
// HeapError says so (answer 1); with answer 0 (the default policy) a failed
// request is run-time error 203; answer 2 retries. A request for zero bytes
// is served. VPC_HEAP caps the total handed out.
using HeapErrorFunction = int (*)(std::size_t size);
extern HeapErrorFunction HeapError;
void* GetMem(std::size_t size);
void FreeMem(void* block, std::size_t size);
std::size_t HeapInUse();

// The DOS open mode that later opens of existing files use: access in bits
// 0-2, sharing in bits 4-6. The run time's default is 2 (read and write,
// compatibility).
extern uint8_t FileMode;

// The I/O result: 0 or the DOS error / run-time code of the last file
// operation that was asked not to stop the program. Reading it clears it.
uint16_t IoResult();
void SetIoResult(uint16_t code);

// Start-up of the run time; PcStartup calls it.
void RtStartup();

}  // namespace pc
