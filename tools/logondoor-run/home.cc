#include "tools/logondoor-run/home.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pc/dos/dos.h"
#include "pc/line/charset.h"
#include "tools/doorfile/bridge.h"
#include "tools/logondoor-run/guest.h"

namespace launcher {
namespace {

constexpr const char* kWorkPrefix = "logondoor-run.";

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

bool Readable(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  int why = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (fd >= 0) close(fd);
  if (why != 0) error = path + ": " + std::strerror(why);
  return why == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    ok = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
  }
  close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  return ok;
}

constexpr const char* kCopied[] = {"Logon.Ans", "CONFER.CFG", "BBS.DAT"};

}  // namespace

std::string FindInDir(const std::string& dir, const std::string& name) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        found = dir + "/" + e->d_name;
        if (name == e->d_name) break;
      }
    }
    closedir(d);
  }
  return found;
}

bool CheckHome(const std::string& home, std::string& error) {
  struct stat st {};
  if (stat(home.c_str(), &st) != 0) {
    error = home + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = home + ": not a directory";
    return false;
  }
  if (FindInDir(home, "Logon.Ans").empty()) {
    error = home + "/Logon.Ans: " + std::strerror(ENOENT);
    return false;
  }
  for (const char* name : kCopied) {
    std::string path = FindInDir(home, name);
    if (!path.empty() && !Readable(path, error)) return false;
  }
  return true;
}

bool ReadBaseConfig(const std::string& home, int node, std::optional<kit::BbsConfig>& base,
                    std::string& error, std::string* found) {
  base.reset();
  std::string path = node <= 9 ? FindInDir(home, "CORVANE.CF" + std::to_string(node)) : "";
  if (path.empty()) path = FindInDir(home, "CORVANE.CF");
  if (found) *found = path.empty() ? home + "/CORVANE.CF" : path;
  if (path.empty()) return true;
  auto bytes = doorfile::ReadWholeFile(path, &error);
  if (!bytes) return false;
  if (bytes->size() != kit::BbsConfig::kSize) {
    error = path + ": " + std::to_string(bytes->size()) + " bytes; a BbsConfig is " +
            std::to_string(kit::BbsConfig::kSize);
    return false;
  }
  base.emplace();
  std::memcpy(base->data(), bytes->data(), kit::BbsConfig::kSize);
  return true;
}

std::string NameTheBoard(doorfile::CallFile& call, const kit::BbsConfig* base,
                         const std::optional<std::string>& board_name, const std::string& config_path) {
  if (base && base->BoardName().size() != 0) return "";
  doorfile::Assignment* named = nullptr;
  for (doorfile::Assignment& a : call.assignments)
    if (a.record == "BbsConfig" && a.field == "BoardName") named = &a;
  if (!named) {
    // DOOR.SYS has no line for it.
    call.assignments.push_back({"BbsConfig", "BoardName", std::string(), 0, true});
    named = &call.assignments.back();
  }
  std::string& name = std::get<std::string>(named->value);
  if (board_name) {
    name = *board_name;
    return "";
  }
  std::string whose = "DOOR32.SYS line " + std::to_string(named->line);
  if (name.empty()) {
    name = HostBoardName();
    whose = "this machine's host name";
  }
  std::string shown;
  for (char c : name) {
    auto byte = static_cast<uint8_t>(c);
    uint8_t utf8[pc::Utf8Encoder::kMaxSize];
    size_t written = 0;
    pc::Utf8Encoder::Encode(&byte, 1, utf8, sizeof utf8, written);
    shown.append(reinterpret_cast<const char*>(utf8), written);
  }
  return "no board name is set, so callers read \"" + shown + "\" (" + whose +
         "): give --board-name NAME, or set BoardName in " + config_path +
         " (doorfile dump, then doorfile make BbsConfig)";
}

// A working directory is in use while a lock on it is held: by this
// program, and by the door, which inherits the descriptor, so that a
// launcher killed outright leaves its directory to a door still ending in
// it. A pid would not tell: launchers in other PID namespaces (containers,
// a test's) that share TMPDIR see each other's pids as gone.
bool MakeWorkDir(std::string& dir, std::string& error) {
  auto fail = [&] {
    error = "cannot make a working directory in " + TempDir() + ": " + std::strerror(errno);
    return false;
  };
  // Made and locked under a name that RemoveStaleWorkDirs passes over.
  std::string making = TempDir() + "/.making-" + kWorkPrefix + "XXXXXX";
  if (!mkdtemp(making.data())) return fail();
  // Held open, and so locked, until this program and its door have ended.
  int lock = open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  dir = TempDir() + "/" + kWorkPrefix + std::to_string(getpid()) + making.substr(making.size() - 7);
  if (lock < 0 || flock(lock, LOCK_EX) != 0 || rename(making.c_str(), dir.c_str()) != 0) {
    fail();
    if (lock >= 0) close(lock);
    rmdir(making.c_str());
    return false;
  }
  return true;
}

// A launcher killed outright (SIGKILL) leaves its directory, with the
// caller's drop file in it. Only directories of this user that no running
// launcher or door holds locked are removed.
void RemoveStaleWorkDirs() {
  std::string tmp = TempDir();
  DIR* d = opendir(tmp.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kWorkPrefix)) continue;
    name.remove_prefix(std::strlen(kWorkPrefix));
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 9) continue;
    pid_t pid = 0;
    bool digits = true;
    for (char c : name.substr(0, dot)) {
      digits = digits && c >= '0' && c <= '9';
      pid = pid * 10 + (c - '0');
    }
    std::string path = tmp + "/" + e->d_name;
    struct stat st {};
    if (!digits || pid <= 0 || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      continue;
    int lock = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) continue;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) RemoveDir(path);
    close(lock);
  }
  closedir(d);
}

void RemoveDir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

bool CopyHomeFiles(const std::string& home, const std::string& dir, std::string& error) {
  for (const char* name : kCopied) {
    std::string from = FindInDir(home, name);
    if (!from.empty() && !CopyFile(from, dir + "/" + name)) {
      error = "cannot copy " + from + " to " + dir;
      return false;
    }
  }
  return true;
}

bool CountCall(const std::string& home, std::string& error) {
  std::string path = FindInDir(home, "BBS.DAT");
  if (path.empty()) return true;
  // The home's own files are opened as DOS opens them, so that a door or a
  // BBS program on DOS sharing meets the same locks.
  // Not writable is not counted; DOS takes a file without its owner's write
  // bit as read-only, whoever opens it.
  struct stat file {};
  errno = 0;
  if (access(path.c_str(), R_OK | W_OK) != 0 || stat(path.c_str(), &file) != 0 || !(file.st_mode & S_IWUSR)) {
    error = "cannot count the call in " + path + ": " + std::strerror(errno ? errno : EACCES);
    return false;
  }
  constexpr uint8_t kMode = pc::kAccessReadWrite | pc::kShareDenyAll;
  pc::DosResult<int> opened{-1, 0};
  // Another node holds it for as long as it takes to count (a few system
  // calls); a door reading it holds it a little longer.
  for (int attempt = 0; attempt < 200; ++attempt) {
    opened = pc::DosOpen(path, kMode);
    if (opened.error != pc::kDosAccessDenied) break;
    usleep(10000);
  }
  if (opened.error != 0) {
    error = "cannot count the call in " + path + ": DOS error " + std::to_string(opened.error);
    return false;
  }
  int handle = opened.value;
  kit::BbsStats stats;
  auto got = pc::DosRead(handle, stats.Bytes);
  bool ok = got.error == 0 && got.value == kit::BbsStats::kSize;
  if (ok) {
    struct stat st {};
    std::string host = pc::HostPath(path).value;
    time_t now = std::time(nullptr);
    tm today{}, written{};
    localtime_r(&now, &today);
    bool same_day = false;
    if (stat(host.c_str(), &st) == 0) {
      localtime_r(&st.st_mtime, &written);
      same_day = written.tm_year == today.tm_year && written.tm_yday == today.tm_yday;
    }
    stats.SetNumber(kit::bbs_stats_fields::TotalCalls, int64_t{stats.TotalCalls()} + 1);
    stats.SetNumber(kit::bbs_stats_fields::TodayCalls, same_day ? stats.TodayCalls() + 1 : 1);
    ok = pc::DosSeek(handle, 0, pc::SeekFrom::Start).error == 0;
    auto put = ok ? pc::DosWrite(handle, stats.Bytes) : pc::DosResult<uint32_t>{0, 1};
    ok = ok && put.error == 0 && put.value == kit::BbsStats::kSize;
  }
  pc::DosClose(handle);
  if (!ok) error = "cannot count the call in " + path + ": it is not a " + std::to_string(kit::BbsStats::kSize) + "-byte BBS.DAT";
  return ok;
}

}  // namespace launcher
