#include "pc/settings/settings.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <thread>

namespace pc {

namespace {
FILE* trace_file = nullptr;
std::string trace_path;
int trace_error = 0;  // errno of the first write that failed
int64_t (*trace_clock)() = nullptr;
std::thread::id trace_thread;  // the program's, which owns the PC's clock
}

// One rule for every setting: spaces around a value are a mistake (a shell
// script's stray quote, say), never part of it, and are refused rather
// than read past; " 5" and "5 " alike.
std::optional<std::string> SettingText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text(value);
  if (std::isspace(static_cast<unsigned char>(text.front())) || std::isspace(static_cast<unsigned char>(text.back())))
    SettingError(name, "takes its value without spaces around it");
  return text;
}

std::string SettingChoice(const char* name, std::initializer_list<const char*> choices,
                          const char* fallback) {
  auto text = SettingText(name);
  if (!text) return fallback;
  std::string what;
  for (const char* choice : choices) {
    if (*text == choice) return *text;
    if (!what.empty()) what += ", ";
    what += choice;
  }
  SettingError(name, "takes one of " + what);
}

int64_t SettingNumber(const char* name, int64_t low, int64_t high, int64_t fallback) {
  auto text = SettingText(name);
  if (!text) return fallback;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text->c_str(), &end, 10);
  if (errno != 0 || end == text->c_str() || *end != '\0' || value < low || value > high) {
    SettingError(name, "takes a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
  }
  return value;
}

void SettingError(std::string_view name, std::string_view what_it_takes) {
  std::string line = std::string(name) + ": " + std::string(what_it_takes) + "\n";
  // The process has not started its program yet; nothing else to undo.
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  _exit(2);
}


void Trace(const char* format, ...) {
  if (trace_file == nullptr) return;
  // A line is written in three calls; the stream's own lock keeps a line
  // of a helper thread (a line's reader) from landing inside it.
  flockfile(trace_file);
  if (trace_clock != nullptr && std::this_thread::get_id() == trace_thread) {
    int64_t us = trace_clock();
    std::fprintf(trace_file, "%lld.%06lld ", static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000));
  } else {
    std::fputs("- ", trace_file);
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(trace_file, format, args);
  va_end(args);
  if (std::fputc('\n', trace_file) == EOF && trace_error == 0) trace_error = errno;
  funlockfile(trace_file);
}

void TraceStartup() {
  trace_on = false;
  if (trace_file != nullptr) {
    std::fclose(trace_file);
    trace_file = nullptr;
  }
  auto path = SettingText("VPC_TRACE");
  if (!path) return;
  trace_file = std::fopen(path->c_str(), "w");
  if (trace_file == nullptr) {
    SettingError("VPC_TRACE", std::string("takes a file path that can be written (") +
                                  std::strerror(errno) + ")");
  }
  std::setvbuf(trace_file, nullptr, _IOLBF, 0);
  trace_path = *path;
  trace_error = 0;
  trace_thread = std::this_thread::get_id();
  trace_on = true;
}

void SetTraceClock(int64_t (*pc_micros)()) { trace_clock = pc_micros; }

// A trace that could not be written (a full disk, /dev/full) is said at the
// end, by its setting's name, not lost without a word.
void TraceEnd() {
  if (trace_file == nullptr) return;
  if (std::fflush(trace_file) != 0 && trace_error == 0) trace_error = errno;
  bool failed = std::ferror(trace_file) != 0 || trace_error != 0;
  if (std::fclose(trace_file) != 0 && trace_error == 0) trace_error = errno;
  failed = failed || trace_error != 0;
  int error = trace_error;
  trace_file = nullptr;
  trace_on = false;
  if (failed) {
    std::string line = "VPC_TRACE: could not write " + trace_path + " (" + std::strerror(error) + ")\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
  }
}

}  // namespace pc
