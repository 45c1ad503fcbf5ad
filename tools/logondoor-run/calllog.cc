#include "tools/logondoor-run/calllog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>

#include "pc/line/charset.h"
#include "tools/logondoor-run/report.h"

namespace launcher {
namespace {

// At most one folded line in this many seconds.
constexpr time_t kFoldSeconds = 60;
// Addresses told apart in a fold; past this many the line says "at least".
constexpr size_t kFoldAddresses = 1000;

std::string Stamp(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

// One write of one line on an O_APPEND file: lines of nodes that end at
// once never mix. Not through a link: whoever could plant one would have
// our lines appended to a file of their choice.
void AppendLine(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int why = errno;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok) ReportBesideLog("cannot write the call log " + path + ": " + std::strerror(why));
}

std::string FromText(const std::optional<CallerAddress>& from) {
  return from ? from->text + " port " + std::to_string(from->port) : "a caller of no address";
}

// What the callers turned away since the last line add up to.
struct Fold {
  int64_t last_line = 0;  // when the last turn-away line was written
  int64_t busy = 0, address_full = 0;
  std::set<std::string> addresses;
  bool more_addresses = false;

  void Read(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    std::istringstream in(text);
    int more = 0;
    if (!(in >> last_line >> busy >> address_full >> more)) {
      *this = Fold{};
      return;
    }
    more_addresses = more != 0;
    for (std::string key; in >> key && addresses.size() < kFoldAddresses;) addresses.insert(key);
  }
  void Write(int fd) const {
    std::string text = std::to_string(last_line) + " " + std::to_string(busy) + " " + std::to_string(address_full) +
                       " " + (more_addresses ? "1" : "0") + "\n";
    for (const std::string& key : addresses) text += key + "\n";
    if (ftruncate(fd, 0) == 0) {
      ssize_t written = pwrite(fd, text.data(), text.size(), 0);
      (void)written;
    }
  }
  int64_t Count() const { return busy + address_full; }
  // The folded line, and the fold started again from `now`.
  std::string TakeLine(time_t now) {
    std::string count = std::to_string(addresses.size());
    std::string line = Stamp(now) + " turned away " + std::to_string(Count()) + (Count() == 1 ? " caller" : " callers") +
                       " from " + (more_addresses ? "at least " + count : count) +
                       (addresses.size() == 1 && !more_addresses ? " address" : " addresses") +
                       " since " + Stamp(static_cast<time_t>(last_line)) + ": " + std::to_string(busy) +
                       " with every node busy, " + std::to_string(address_full) + " over their address's share\n";
    *this = Fold{};
    last_line = now;
    return line;
  }
};

// The fold file, locked; -1 when it cannot be had.
int OpenFold(const std::string& fold_path) {
  int fd = open(fold_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Due(const Fold& fold, time_t now) {
  // A clock put back counts as a minute over.
  return now - fold.last_line >= kFoldSeconds || now < fold.last_line;
}

}  // namespace

void LogCall(const std::string& path, const CallRecord& call) {
  // The name is the BBS's, in CP437: UTF-8 in the log, with no controls of
  // its own.
  std::string user;
  for (char c : call.user_cp437) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      user += '?';
      continue;
    }
    uint8_t utf8[pc::Utf8Encoder::kMaxSize];
    size_t written = 0;
    pc::Utf8Encoder::Encode(&byte, 1, utf8, sizeof utf8, written);
    user.append(reinterpret_cast<const char*>(utf8), written);
  }
  std::string line = Stamp(std::time(nullptr)) + " node " + (call.node >= 0 ? std::to_string(call.node) : "?") +
                     " user \"" + user + "\": " + call.outcome;
  if (call.seconds) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", after %.0f s", *call.seconds);
    line += seconds;
  }
  if (call.from) line += ", from " + FromText(call.from);
  AppendLine(path, line + call.told + "\n");
}

void LogTurnedAway(const std::string& path, const std::string& fold_path, const std::optional<CallerAddress>& from,
                   TurnedAway why, const std::string& reason, time_t now) {
  int fd = OpenFold(fold_path);
  Fold fold;
  if (fd >= 0) fold.Read(fd);
  bool alone = fold.Count() == 0;
  (why == TurnedAway::kAddressFull ? fold.address_full : fold.busy) += 1;
  std::string key = from ? from->key : "-";
  if (fold.addresses.size() < kFoldAddresses) fold.addresses.insert(key);
  else if (!fold.addresses.contains(key)) fold.more_addresses = true;
  // Without the fold file each is a line of its own: a log too long beats
  // callers lost from it.
  if (fd < 0 || Due(fold, now)) {
    AppendLine(path, alone || fd < 0 ? Stamp(now) + " turned away " + FromText(from) + ": " + reason + "\n"
                                     : fold.TakeLine(now));
    fold = Fold{};
    fold.last_line = now;
  }
  if (fd >= 0) {
    fold.Write(fd);
    close(fd);
  }
}

void FlushTurnedAway(const std::string& path, const std::string& fold_path, time_t now) {
  int fd = OpenFold(fold_path);
  if (fd < 0) return;
  Fold fold;
  fold.Read(fd);
  if (fold.Count() > 0 && Due(fold, now)) {
    AppendLine(path, fold.TakeLine(now));
    fold.Write(fd);
  }
  close(fd);
}

}  // namespace launcher
