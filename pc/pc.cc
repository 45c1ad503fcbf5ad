#include "pc/pc.h"

#include "pc/display/display.h"
#include "pc/fossil/fossil.h"
#include "pc/pit/pit.h"
#include "pc/record/record.h"
#include "pc/vga/vga.h"
#include "pc/line/line.h"
#include "pc/rt/signals.h"
#include "pc/uart/uart.h"

namespace pc {

void PcStartup(int argc, char** argv) {
  // Every setting is read here, before the program's code, so that a bad
  // value stops the process with status 2 and nothing else has happened.
  StandardDescriptorsStartup();
  // Before any helper thread exists, so that every thread inherits the
  // blocked signals and only the watcher takes them.
  SignalsStartup();
  TraceStartup();
  ClockStartup();
  MemStartup();
  VgaStartup();
  CpuStartup();
  PicStartup();
  PitStartup();
  RtStartup();
  // The first end work registered is the last done: the trace sees it all.
  AtPcEnd(TraceEnd);
  DosStartup(argc, argv);
  CrtStartup();
  // The run time's own messages are text output like the program's.
  SetRunTimeOutput([](std::string_view text) { Out(text); });
  DisplayStartup();
  BiosStartup();
  LineStartup();
  FossilStartup();
  UartStartup();
  // Last: a recording starts when nothing else can stop the program before
  // it runs, and its end work, registered last, runs first, while the
  // screen is still the program's.
  RecordStartup();
}

}  // namespace pc
