#include "tools/logondoor-run/report.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace launcher {
namespace {

struct Reporting {
  bool started = false;
  bool to_stderr = true;
  bool syslog_open = false;
  std::function<void(const std::string&)> log;
};
Reporting report;

bool SameFile(int fd, const struct stat& other) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISCHR(st.st_mode) && S_ISCHR(other.st_mode)) return st.st_rdev == other.st_rdev;
  return st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

bool StderrIsOneOf(const std::vector<int>& fds, bool sockets_only) {
  struct stat err {};
  if (fstat(STDERR_FILENO, &err) != 0) return false;
  if (sockets_only && !S_ISSOCK(err.st_mode)) return false;
  for (int fd : fds)
    if (fd == STDERR_FILENO || (fd >= 0 && SameFile(fd, err))) return true;
  return false;
}

bool ToStderr() {
  if (!report.started) return !StderrIsOneOf({STDIN_FILENO, STDOUT_FILENO}, true);
  return report.to_stderr;
}

void ToSystemLog(const std::string& message) {
  if (!report.syslog_open) {
    // No LOG_CONS: a system without a log daemon gets nothing, not the
    // console.
    openlog("logondoor-run", LOG_PID, LOG_DAEMON);
    report.syslog_open = true;
  }
  syslog(LOG_NOTICE, "%s", message.c_str());
}

void Say(const std::string& message, bool to_log) {
  if (ToStderr()) {
    std::fprintf(stderr, "logondoor-run: %s\n", message.c_str());
    return;
  }
  ToSystemLog(message);
  if (to_log && report.log) report.log(message);
}

}  // namespace

void StartReport(const std::vector<int>& caller_fds, bool spare_terminal) {
  report.started = true;
  report.to_stderr = !StderrIsOneOf(caller_fds, false) && !(spare_terminal && isatty(STDERR_FILENO));
}

bool ReportsOnStderr() { return ToStderr(); }

void SetReportLog(std::function<void(const std::string&)> log) { report.log = std::move(log); }

void Report(const std::string& message) { Say(message, true); }

void ReportBesideLog(const std::string& message) { Say(message, false); }

void DoorLines::Take(const char* bytes, size_t size) {
  pending_.append(bytes, size);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = pending_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The system log alone: the call log keeps to a line per call, which
    // says already what the door's lines say of a call's end ("No
    // carrier...", the show's dots).
    if (!line.empty()) ReportBesideLog("door: " + line);
  }
  pending_.erase(0, start);
}

void DoorLines::Finish() {
  if (!pending_.empty()) Take("\n", 1);
}

}  // namespace launcher
