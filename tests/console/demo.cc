// A small program on the console: text in colours, a scroll, a key, an exit
// handler and an exit code, for the end-to-end test of the console and its dump.
#include <string>

#include "pc/pc.h"

namespace {

pc::ExitProcedure saved_exit;

// The program's own end work: a word after the key, as plain text output,
// so a test sees that the exit chain ran and where its text went.
void DemoExit() {
  pc::ExitProc = saved_exit;
  pc::Out(" bye");
}

}  // namespace

int main(int argc, char** argv) {
  pc::PcStartup(argc, argv);
  saved_exit = pc::ExitProc;
  pc::ExitProc = DemoExit;
  pc::TextColor(15);
  pc::TextBackground(1);
  pc::ClrScr();
  pc::GotoXY(1, 2);
  pc::Out("Console demo");
  pc::TextBackground(0);
  pc::GotoXY(1, 4);
  for (uint8_t colour = 0; colour < 16; ++colour) {
    pc::TextColor(colour);
    pc::ConsoleWrite("\xdb\xdb");
  }
  pc::TextColor(14 + 128);
  pc::GotoXY(60, 4);
  pc::ConsoleWrite("blink \x01\x02\x03");
  // Lines down to the bottom and beyond: the screen scrolls once, and the
  // new row is red.
  pc::GotoXY(1, 20);
  pc::TextColor(7);
  for (int line = 1; line <= 6; ++line) {
    if (line == 6) pc::TextBackground(4);
    pc::OutLn("line " + std::to_string(line));
  }
  pc::ConsoleWrite("press a key: ");
  uint8_t key = pc::ReadKey();
  pc::ConsoleWrite(key);
  pc::Delay(500);
  pc::Halt(3);
}
