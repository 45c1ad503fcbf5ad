// Running a built program the way a BBS or a sysop would, for end-to-end
// tests.
//
//   std::string dir = e2e::MakeWorkDir();          // put door files here first
//   e2e::RunResult run = e2e::RunProgram(LOGONDOOR_PATH, {"-N1"},
//                                        {{"VPC_KEYS", "2:Enter"}}, std::chrono::seconds(20), dir);
//   EXPECT_EQ(run.exit_code, 0);
//   EXPECT_EQ(run.screen_txt[0].substr(0, 5), "Hello");
//   std::string drop = run.ReadFile("CRVDOOR.DA1");
//
// The program runs in the working directory (a fresh temporary one when none
// is given) with the test's environment minus every inherited VPC_* value,
// plus VPC_SCREEN=none and VPC_SCREEN_DUMP=<dir>/screen unless `env` sets
// them, plus `env`. Standard input is `stdin_text` (empty: /dev/null).
// A program still running at `timeout` is killed (SIGKILL) with its process
// group; `timed_out` says so.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exit_code = -1;   // the exit status, or -1 when a signal ended it
  int signal = 0;       // the signal that ended it, or 0
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
  std::string dir;      // the working directory it ran in
  // The screen dump, when the program wrote one: the lines of P.txt
  // (UTF-8) and P.attr (two hex digits an attribute), without newlines.
  std::vector<std::string> screen_txt;
  std::vector<std::string> screen_attr;

  // A file in (or, with a leading '/', outside) the working directory;
  // empty when it is missing.
  std::string ReadFile(const std::string& name) const;
  bool HasFile(const std::string& name) const;
  // The screen's row y (1-based) of screen_txt, or "" past the end.
  std::string ScreenRow(std::size_t y) const;
};

// A new empty directory under $TMPDIR (or /tmp). It is removed with all it
// holds when the test process ends, unless VPC_E2E_KEEP is set (to anything
// but empty) in the test's environment.
std::string MakeWorkDir();

// The whole of the file at `path`, or "" when it cannot be read.
std::string ReadText(const std::string& path);

// Writes `bytes` to `name` in `dir`.
void WriteFile(const std::string& dir, const std::string& name, const std::string& bytes);

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30), const std::string& work_dir = {},
                     const std::string& stdin_text = {});

// As RunProgram, with a new pty as the program's controlling terminal and
// its standard input and output (standard error stays the helper's pipe).
// `drive` runs while the program does, with the pty's master: it may read
// what the program draws, type, or close the master (-1 then) to hang the
// terminal up. The helper closes a master that `drive` left open, then
// waits for the program's end as RunProgram does. `timeout` counts from the
// start, `drive` included.
RunResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::function<void(int& master)>& drive,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30),
                        const std::string& work_dir = {});

// As RunOnTerminal, with standard error on the pty too, as for a program
// typed at a shell: what it writes there is drawn with the rest.
RunResult RunTypedAtTheTerminal(const std::string& path, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::function<void(int& master)>& drive,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                const std::string& work_dir = {});

// For a `drive` of RunOnTerminal: reads what the program draws on its
// terminal into `drawn` until `text` has appeared (empty: until the program
// has let go of the terminal), or 10 s have passed.
void ReadUntil(int master, const std::string& text, std::string& drawn);

// Splits a text at '\n' (a last line without one counts; a final '\n' does
// not open another line).
std::vector<std::string> Lines(const std::string& text);

}  // namespace e2e
