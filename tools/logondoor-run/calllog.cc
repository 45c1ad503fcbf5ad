#include "tools/logondoor-run/calllog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "pc/line/charset.h"
#include "tools/logondoor-run/report.h"

namespace launcher {

void LogCall(const std::string& path, int node, const std::string& user_cp437, const std::string& outcome) {
  // The name is the BBS's, in CP437: UTF-8 in the log, with no controls of
  // its own.
  std::string user;
  for (char c : user_cp437) {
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
  time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " node " + (node >= 0 ? std::to_string(node) : "?") + " user \"" + user + "\": " + outcome + "\n";
  // One write of one line on an O_APPEND file: lines of nodes that end at
  // once never mix.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int why = errno;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok) ReportBesideLog("cannot write the call log " + path + ": " + std::strerror(why));
}

}  // namespace launcher
