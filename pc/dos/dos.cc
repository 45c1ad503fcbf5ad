#include "pc/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/settings/settings.h"

namespace pc {
namespace {

// DOS gives a process 20 handles, the first five taken by the standard
// devices (input, output, error, AUX, PRN).
constexpr int kHandleCount = 20;
constexpr int kFirstFileHandle = 5;

// Sharing is recorded as shared OFD locks on single bytes far past anything
// a DOS file can hold (DOS files stop at 4 GiB), so they never touch a byte
// that a DOS program locks or reads. One byte per fact an open asserts.
constexpr off_t kMarkerBase = off_t{1} << 60;
enum Marker : int {
  kHoldsRead,
  kHoldsWrite,
  kDeniesRead,
  kDeniesWrite,
  kCompatibilityOpen,
  kDenyModeOpen,
  kMarkerCount,
};
// An opener holds the guard for a few system calls; one that finds it held
// asks again this often, for 10 ms at most, before it goes on without it.
constexpr int kGuardTries = 200;
constexpr long kGuardPauseNs = 50000;

struct Drive {
  std::string host_dir;  // real path, no trailing slash
  int fd = -1;           // O_PATH descriptor of host_dir
};

struct Handle {
  bool open = false;
  int fd = -1;
  bool own_fd = false;  // the standard devices are the host's, never closed
  bool can_read = false;
  bool can_write = false;
  bool null_device = false;  // NUL: writes vanish, reads end at once
};

struct DosState {
  std::vector<std::string> args;
  std::string program_path;
  std::array<Drive, 26> drives;
  bool share = true;
  std::array<Handle, kHandleCount> handles;
  std::string open_failure;  // the host's reason for the last open that failed
  DosOpenHook open_hook = nullptr;
};
DosState g;

// Where a DOS name leads on the host: a path relative to `base_fd` (a drive's
// root, or the host's current directory), and whether the kernel must keep
// the lookup beneath that root.
enum class Device : uint8_t { kNone, kNull, kOther };

struct Resolved {
  int base_fd = AT_FDCWD;
  bool confined = false;
  std::string host_dir;  // the drive's directory when confined
  std::string rel;
  Device device = Device::kNone;  // the name is a DOS device, not a file
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsBadNameChar(unsigned char c) {
  return c < 0x20 || std::strchr("*?<>|\":", c) != nullptr;
}

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// DOS's character devices. Their names mean the device in every directory
// and with any extension; none of them is ever a file on the host.
Device DeviceNamed(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  if (SameIgnoringCase(base, "NUL")) return Device::kNull;
  for (const char* name : {"CON", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"}) {
    if (SameIgnoringCase(base, name)) return Device::kOther;
  }
  return Device::kNone;
}

// One component of a name as DOS reads it: trailing dots and spaces go,
// then the name is cut to eight characters and the extension to three, so
// "LONGFILENAME.TXT" is LONGFILE.TXT and "README." is README.
std::string DosComponent(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::size_t dot = name.find('.');
  std::string out(name.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot != std::string_view::npos) {
    out += '.';
    out += name.substr(dot + 1, 3);
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, bool absolute) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Opens beneath a drive's root when confined: the kernel refuses any step
// (a "..", an absolute or escaping symlink) that would leave it.
int OpenAt(const Resolved& r, const std::string& rel, int flags, mode_t mode = 0) {
  flags |= O_CLOEXEC;
  if (!r.confined) return openat(r.base_fd, rel.c_str(), flags, mode);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, r.base_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
}

// The host name in directory `dir` that DOS would take for `name`: the exact
// spelling if present, else the first (in byte order) that matches without
// regard to case, so the choice does not depend on directory order.
std::optional<std::string> FindInDirectory(const Resolved& r, const std::string& dir,
                                           const std::string& name, uint16_t& error) {
  int fd = OpenAt(r, dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    error = (errno == EACCES) ? kDosAccessDenied : kDosPathNotFound;
    return std::nullopt;
  }
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    error = kDosPathNotFound;
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == name) {
      best = name;
      break;
    }
    if (SameIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  closedir(d);
  return best;
}

// The components of the host's current directory below a drive's root, or
// nullopt when the current directory is not on that drive.
std::optional<std::vector<std::string>> CurrentDirOnDrive(const Drive& drive) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  std::string_view cwd = buf;
  std::string_view root = drive.host_dir;
  if (root == "/") root = "";
  if (cwd.substr(0, root.size()) != root) return std::nullopt;
  if (cwd.size() > root.size() && cwd[root.size()] != '/') return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = cwd.substr(root.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);
    std::size_t slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return parts;
}

// DOS's current drive: the one that holds the current directory (the
// deepest, when drives nest), else the first mapped drive, whose current
// directory is then its root. -1 when no drive is mapped.
int CurrentDrive() {
  int found = -1, first = -1;
  std::size_t longest = 0;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = g.drives[i];
    if (d.fd < 0) continue;
    if (first < 0) first = i;
    if (CurrentDirOnDrive(d) && d.host_dir.size() >= longest) {
      found = i;
      longest = d.host_dir.size();
    }
  }
  return found >= 0 ? found : first;
}

DosResult<Resolved> Resolve(std::string_view dos_name) {
  if (dos_name.empty()) return {{}, kDosFileNotFound};
  Resolved r;
  std::string_view rest = dos_name;
  int drive = -1;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = FoldCase(rest[0]);
    if (letter < 'A' || letter > 'Z') return {{}, kDosInvalidDrive};
    drive = letter - 'A';
    if (g.drives[drive].fd < 0) return {{}, kDosInvalidDrive};
    rest.remove_prefix(2);
  }
  bool absolute = !rest.empty() && IsSeparator(rest.front());
  bool trailing_separator = !rest.empty() && IsSeparator(rest.back());
  // A name without a drive is on DOS's current drive, so its ".." stops at
  // that drive's root as every other name's does, and "\ETC\PASSWD" is
  // the drive's, not the host's. Only with no drive mapped at all is a name
  // a host path.
  if (drive < 0) drive = CurrentDrive();

  std::vector<std::string> parts;
  bool host_absolute = false;
  if (drive >= 0) {
    const Drive& d = g.drives[drive];
    r.base_fd = d.fd;
    r.confined = true;
    r.host_dir = d.host_dir;
    if (!absolute) parts = CurrentDirOnDrive(d).value_or(std::vector<std::string>{});
  } else {
    host_absolute = absolute;
  }

  std::vector<std::string> names;
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > start) names.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    bool last = i + 1 == names.size() && !trailing_separator;
    uint16_t missing = last ? kDosFileNotFound : kDosPathNotFound;
    for (char c : names[i]) {
      if (IsBadNameChar(static_cast<unsigned char>(c))) return {{}, missing};
    }
    // Host paths (no drive mapped) keep their long names.
    const std::string name = (!r.confined || names[i] == "." || names[i] == "..") ? names[i] : DosComponent(names[i]);
    if (name.empty()) return {{}, missing};
    if (name == ".") continue;
    if (name == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (r.confined) {
        return {{}, kDosPathNotFound};
      } else if (!host_absolute) {
        parts.push_back("..");
      }
      continue;
    }
    if (last && DeviceNamed(name) != Device::kNone) {
      // The directory must exist, as on DOS ("IF EXIST DIR\NUL").
      int fd = OpenAt(r, Join(parts, host_absolute), O_PATH | O_DIRECTORY);
      if (fd < 0) return {{}, kDosPathNotFound};
      close(fd);
      r.device = DeviceNamed(name);
      return {r, kDosOk};
    }
    uint16_t error = kDosOk;
    std::optional<std::string> host_name = FindInDirectory(r, Join(parts, host_absolute), name, error);
    if (error != kDosOk) return {{}, error};
    if (!host_name) {
      if (!last) return {{}, kDosPathNotFound};
      host_name = name;  // a new file keeps the case it was given
    }
    parts.push_back(*host_name);
  }
  r.rel = Join(parts, host_absolute);
  // "NAME\" names a directory; a file there is a path that does not exist.
  if (trailing_separator && !names.empty()) {
    int fd = OpenAt(r, r.rel, O_PATH | O_DIRECTORY);
    if (fd < 0) return {{}, kDosPathNotFound};
    close(fd);
  }
  return {r, kDosOk};
}

uint16_t ErrnoToDos(int err) {
  switch (err) {
    case ENOENT:
    case EXDEV:   // a symlink that leads off the drive: nothing there for DOS
    case ELOOP:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    default:
      return kDosAccessDenied;
  }
}

int FreeHandle() {
  for (int h = kFirstFileHandle; h < kHandleCount; ++h) {
    if (!g.handles[h].open) return h;
  }
  return -1;
}

Handle* FindHandle(int handle) {
  if (handle < 0 || handle >= kHandleCount || !g.handles[handle].open) return nullptr;
  return &g.handles[handle];
}

struct flock MarkerLock(short type, Marker m) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m;
  fl.l_len = 1;
  return fl;
}

// Held by a DOS opener: the lock in the way lies within the markers (an
// opener's neighbouring markers merge into one range). A lock reaching
// outside them, over the whole file, is some other program's (a backup, an
// editor); only DOS openers decide sharing.
bool MarkerHeld(int fd, Marker m) {
  struct flock fl = MarkerLock(F_WRLCK, m);
  if (fcntl(fd, F_OFD_GETLK, &fl) < 0 || fl.l_type == F_UNLCK) return false;
  return fl.l_start >= kMarkerBase && fl.l_len > 0 && fl.l_start + fl.l_len <= kMarkerBase + kMarkerCount;
}

void TakeMarker(int fd, Marker m) {
  struct flock fl = MarkerLock(F_RDLCK, m);
  fcntl(fd, F_OFD_SETLK, &fl);
}

// DOS answers an open at once, so nothing here waits on a lock for long:
// the guard (an flock) is tried, and asked again only for as long as
// another DOS opener could hold it (a few system calls). A holder that
// keeps it longer is another program (a backup, flock(1)); the open then
// goes on unguarded, and only DOS openers decide sharing.
bool TakeGuard(int fd) {
  for (int tries = 0; tries < kGuardTries; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    timespec pause{0, kGuardPauseNs};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// The sharing rules of DOS with file sharing loaded, between every open on
// the machine (this process's own opens are separate openers too). An open
// in compatibility mode and an open in any deny mode exclude each other;
// compatibility opens never conflict among themselves; between deny-mode
// opens, each one's access must be allowed by every other one's sharing.
// Checked and recorded under the guard so two openers cannot both pass the
// check. On a file system without locks nothing is recorded and opens
// behave as on DOS without file sharing.
bool ShareOpen(int fd, bool reads, bool writes, uint8_t sharing) {
  bool guarded = TakeGuard(fd);
  bool ok;
  if (sharing == kShareCompatibility) {
    ok = !MarkerHeld(fd, kDenyModeOpen);
    if (ok) TakeMarker(fd, kCompatibilityOpen);
  } else {
    bool denies_read = sharing == kShareDenyAll || sharing == kShareDenyRead;
    bool denies_write = sharing == kShareDenyAll || sharing == kShareDenyWrite;
    ok = !MarkerHeld(fd, kCompatibilityOpen) &&
         !(reads && MarkerHeld(fd, kDeniesRead)) && !(writes && MarkerHeld(fd, kDeniesWrite)) &&
         !(denies_read && MarkerHeld(fd, kHoldsRead)) &&
         !(denies_write && MarkerHeld(fd, kHoldsWrite));
    if (ok) {
      TakeMarker(fd, kDenyModeOpen);
      if (reads) TakeMarker(fd, kHoldsRead);
      if (writes) TakeMarker(fd, kHoldsWrite);
      if (denies_read) TakeMarker(fd, kDeniesRead);
      if (denies_write) TakeMarker(fd, kDeniesWrite);
    }
  }
  if (guarded) flock(fd, LOCK_UN);
  return ok;
}

// DOS's read-only attribute, from the owner's write bit (root could write
// regardless, but DOS would not).
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// An open or create that fails, with the host's reason for it.
DosResult<int> OpenFailed(uint16_t error, std::string why) {
  g.open_failure = std::move(why);
  return {-1, error};
}

std::string ErrnoText(int err) { return std::strerror(err); }

// A name that did not lead to a file, in the host's words.
std::string ResolveFailure(uint16_t error) {
  switch (error) {
    case kDosFileNotFound: return ErrnoText(ENOENT);
    case kDosPathNotFound: return "no such directory";
    case kDosInvalidDrive: return "no such drive is mapped";
    default: return ErrnoText(EACCES);
  }
}

// The shared tail of open and create: a regular file, the read-only
// attribute respected, sharing checked, a handle given. Anything else (a
// directory; a FIFO or a device planted where a door file belongs, whose
// reads would wait for ever) is a file that cannot be opened; the open
// itself never waits, as it was made without blocking.
DosResult<int> FinishOpen(int fd, int handle, bool reads, bool writes, uint8_t sharing) {
  struct stat st {};
  const char* refusal = nullptr;
  if (fstat(fd, &st) < 0) {
    refusal = "cannot be examined";
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (writes && ReadOnly(st)) {
    refusal = "the file is read-only (its owner may not write it), and the open asks to write";
  }
  if (refusal != nullptr) {
    close(fd);
    return OpenFailed(kDosAccessDenied, refusal);
  }
  // A read-only file opened for reading in compatibility mode is taken as
  // deny-write, which is how DOS lets such opens meet deny-mode opens.
  if (sharing == kShareCompatibility && !writes && ReadOnly(st)) sharing = kShareDenyWrite;
  if (g.share && !ShareOpen(fd, reads, writes, sharing)) {
    close(fd);
    return OpenFailed(kDosAccessDenied, "another program has the file open, and its sharing mode denies this open");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  g.handles[handle] = Handle{true, fd, true, reads, writes};
  return {handle, kDosOk};
}

// NUL is served here; the PC's console, printer and serial ports are not
// reached through DOS names on this machine.
DosResult<int> OpenDevice(Device device, int handle, bool reads, bool writes) {
  if (device != Device::kNull) return OpenFailed(kDosAccessDenied, "a DOS device this PC does not serve");
  g.handles[handle] = Handle{true, -1, false, reads, writes, true};
  return {handle, kDosOk};
}

std::string HostPathOf(const Resolved& r) {
  if (!r.confined) return r.rel;
  if (r.rel == ".") return r.host_dir;
  return (r.host_dir == "/" ? "" : r.host_dir) + "/" + r.rel;
}

// The program as DOS names it: on the drive that holds it, else the host path.
std::string DosNameOf(const std::string& host_path) {
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    const std::string& dir = g.drives[i].host_dir;
    if (g.drives[i].fd < 0) continue;
    std::string prefix = dir == "/" ? "/" : dir + "/";
    if (host_path.compare(0, prefix.size(), prefix) == 0 &&
        (best < 0 || dir.size() > g.drives[best].host_dir.size())) {
      best = i;
    }
  }
  if (best < 0) return host_path;
  const std::string& dir = g.drives[best].host_dir;
  std::string tail = host_path.substr(dir == "/" ? 1 : dir.size() + 1);
  for (char& c : tail) c = c == '/' ? '\\' : c;
  return std::string(1, static_cast<char>('A' + best)) + ":\\" + tail;
}

}  // namespace

int ParamCount() { return g.args.empty() ? 0 : static_cast<int>(g.args.size()) - 1; }

std::string ParamStr(int index) {
  if (index == 0) return g.program_path;
  if (index < 0 || index >= static_cast<int>(g.args.size())) return "";
  return g.args[index];
}

std::optional<std::string> GetEnv(std::string_view name) {
  const char* value = getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday) {
  PcDateTime now = Now();
  year = now.year;
  month = now.month;
  day = now.day;
  weekday = now.weekday;
}

void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  PcDateTime now = Now();
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  hundredths = now.hundredths;
}

DosResult<std::string> HostPath(std::string_view dos_name) {
  DosResult<Resolved> r = Resolve(dos_name);
  if (!r.ok()) return {"", r.error};
  if (r.value.device != Device::kNone) return {"", kDosAccessDenied};
  return {HostPathOf(r.value), kDosOk};
}

DosResult<uint16_t> GetFileAttr(std::string_view dos_name) {
  DosResult<Resolved> r = Resolve(dos_name);
  if (!r.ok()) return {0, r.error};
  if (r.value.device != Device::kNone) return {0, kDosFileNotFound};
  int fd = OpenAt(r.value, r.value.rel, O_PATH);
  if (fd < 0) return {0, ErrnoToDos(errno)};
  struct stat st {};
  int rc = fstat(fd, &st);
  close(fd);
  if (rc < 0) return {0, kDosFileNotFound};
  // The host has no volume labels, hidden or system files; a file carries
  // the archive bit as a freshly written DOS file does.
  if (S_ISDIR(st.st_mode)) return {kAttrDirectory, kDosOk};
  return {static_cast<uint16_t>(kAttrArchive | (ReadOnly(st) ? kAttrReadOnly : 0)), kDosOk};
}

DosResult<int> DosOpen(std::string_view dos_name, uint8_t open_mode) {
  // A contact with the PC: a program that retries an open (a door file
  // another node holds) takes a break here.
  ServeDevices();
  g.open_failure.clear();
  if (g.open_hook != nullptr) {
    if (uint16_t error = g.open_hook(dos_name)) return OpenFailed(error, "refused by the test's hook");
  }
  uint8_t access = open_mode & 0x07;
  uint8_t sharing = open_mode & 0x70;
  if (access > kAccessReadWrite || (open_mode & 0x08) || sharing > kShareDenyNone) {
    return OpenFailed(kDosInvalidAccessCode, "the open mode is not one DOS knows");
  }
  int handle = FreeHandle();
  if (handle < 0) return OpenFailed(kDosTooManyOpenFiles, "every file handle of the program is in use");
  DosResult<Resolved> r = Resolve(dos_name);
  if (!r.ok()) return OpenFailed(r.error, ResolveFailure(r.error));
  bool reads = access != kAccessWrite;
  bool writes = access != kAccessRead;
  if (r.value.device != Device::kNone) return OpenDevice(r.value.device, handle, reads, writes);
  // Write-only opens are read-write on the host: the sharing locks need a
  // readable descriptor; the handle itself still refuses reads.
  int fd = OpenAt(r.value, r.value.rel, (writes ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return OpenFailed(ErrnoToDos(errno), ErrnoText(errno));
  return FinishOpen(fd, handle, reads, writes, sharing);
}

DosResult<int> DosCreate(std::string_view dos_name, uint16_t attributes) {
  ServeDevices();
  g.open_failure.clear();
  if (attributes & (kAttrDirectory | kAttrVolumeLabel)) return OpenFailed(kDosAccessDenied, "not a file's attributes");
  int handle = FreeHandle();
  if (handle < 0) return OpenFailed(kDosTooManyOpenFiles, "every file handle of the program is in use");
  DosResult<Resolved> r = Resolve(dos_name);
  if (!r.ok()) return OpenFailed(r.error, ResolveFailure(r.error));
  if (r.value.device != Device::kNone) return OpenDevice(r.value.device, handle, true, true);
  int fd = OpenAt(r.value, r.value.rel, O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return OpenFailed(errno == ENOENT ? kDosPathNotFound : ErrnoToDos(errno), ErrnoText(errno));
  // Truncated only once sharing allows it, so a file that another opener
  // guards keeps its contents.
  DosResult<int> opened = FinishOpen(fd, handle, true, true, kShareCompatibility);
  if (!opened.ok()) return opened;
  struct stat st {};
  if (ftruncate(fd, 0) < 0 || fstat(fd, &st) < 0) {
    std::string why = ErrnoText(errno);
    DosClose(handle);
    return OpenFailed(kDosAccessDenied, why);
  }
  if (attributes & kAttrReadOnly) fchmod(fd, st.st_mode & ~mode_t{0222});
  return opened;
}

DosResult<uint32_t> DosRead(int handle, std::span<uint8_t> buffer) {
  Handle* h = FindHandle(handle);
  if (h == nullptr) return {0, kDosInvalidHandle};
  if (!h->can_read) return {0, kDosAccessDenied};
  if (h->null_device) return {0, kDosOk};
  for (;;) {
    ssize_t n = read(h->fd, buffer.data(), buffer.size());
    if (n >= 0) return {static_cast<uint32_t>(n), kDosOk};
    if (errno != EINTR) return {0, kDosAccessDenied};
  }
}

// A write on a full disk, past the file-size limit or over a quota: DOS
// reports it as a short count, not an error.
bool NoRoom(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

DosResult<uint32_t> DosWrite(int handle, std::span<const uint8_t> buffer) {
  Handle* h = FindHandle(handle);
  if (h == nullptr) return {0, kDosInvalidHandle};
  if (!h->can_write) return {0, kDosAccessDenied};
  if (h->null_device) return {static_cast<uint32_t>(buffer.size()), kDosOk};
  off_t pos = lseek(h->fd, 0, SEEK_CUR);
  // A write of no bytes sets the file's end at the current position.
  if (buffer.empty()) {
    if (pos >= 0 && ftruncate(h->fd, pos) < 0) return {0, kDosAccessDenied};
    return {0, kDosOk};
  }
  // A write lands whole or not at all: a door file's record half new and
  // half old (a TimeLeft of FDh 01h where 0100h less 3 was meant) is worse
  // than the old record. What it overwrites is kept, so that a write that
  // fails part way can put it back and cut the file to its old end. The
  // file stays the one it was (no new file renamed over it), so another
  // node's open of it and its sharing, links, owner and mode are untouched.
  struct stat st {};
  if (pos < 0 || fstat(h->fd, &st) < 0) return {0, kDosAccessDenied};
  std::vector<uint8_t> overwritten(
      static_cast<std::size_t>(std::clamp<off_t>(st.st_size - pos, 0, static_cast<off_t>(buffer.size()))));
  if (!overwritten.empty() &&
      pread(h->fd, overwritten.data(), overwritten.size(), pos) != static_cast<ssize_t>(overwritten.size()))
    return {0, kDosAccessDenied};
  std::size_t done = 0;
  int failure = 0;
  while (done < buffer.size()) {
    ssize_t n = write(h->fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == buffer.size()) return {static_cast<uint32_t>(done), kDosOk};
  if (done > 0) {
    // Within what was written already, so within any limit that stopped it.
    std::size_t back = std::min(done, overwritten.size());
    if (back > 0 && pwrite(h->fd, overwritten.data(), back, pos) != static_cast<ssize_t>(back))
      return {0, kDosAccessDenied};
    if (ftruncate(h->fd, st.st_size) < 0) return {0, kDosAccessDenied};
    lseek(h->fd, pos, SEEK_SET);
  }
  return NoRoom(failure) ? DosResult<uint32_t>{0, kDosOk} : DosResult<uint32_t>{0, kDosAccessDenied};
}

DosResult<uint32_t> DosSeek(int handle, int32_t offset, SeekFrom from) {
  Handle* h = FindHandle(handle);
  if (h == nullptr) return {0, kDosInvalidHandle};
  if (h->null_device) return {0, kDosOk};
  int whence;
  switch (from) {
    case SeekFrom::Start: whence = SEEK_SET; break;
    case SeekFrom::Current: whence = SEEK_CUR; break;
    case SeekFrom::End: whence = SEEK_END; break;
    default: return {0, kDosInvalidFunction};
  }
  off_t pos = lseek(h->fd, offset, whence);
  if (pos < 0 || pos > off_t{UINT32_MAX}) return {0, kDosInvalidFunction};
  return {static_cast<uint32_t>(pos), kDosOk};
}

std::string DosOpenFailure() { return g.open_failure; }

void SetDosOpenHook(DosOpenHook hook) { g.open_hook = hook; }

uint16_t DosClose(int handle) {
  Handle* h = FindHandle(handle);
  if (h == nullptr) return kDosInvalidHandle;
  // Closing the descriptor drops its sharing locks with it.
  if (h->own_fd) close(h->fd);
  *h = Handle{};
  return kDosOk;
}

void DosStartup(int argc, char** argv) {
  for (Handle& h : g.handles) {
    if (h.open && h.own_fd) close(h.fd);
    h = Handle{};
  }
  g.handles[0] = Handle{true, 0, false, true, false};
  g.handles[1] = Handle{true, 1, false, false, true};
  g.handles[2] = Handle{true, 2, false, false, true};

  for (int i = 0; i < 26; ++i) {
    Drive& d = g.drives[i];
    if (d.fd >= 0) close(d.fd);
    d = Drive{};
    if (i < 2) continue;  // A: and B: are floppies, never mapped
    std::string name = std::string("VPC_DRIVE_") + static_cast<char>('A' + i);
    std::optional<std::string> dir = SettingText(name.c_str());
    if (!dir) continue;
    char real[PATH_MAX];
    int fd = realpath(dir->c_str(), real) ? open(real, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) SettingError(name, "takes an existing host directory");
    d.host_dir = real;
    d.fd = fd;
  }
  g.share = SettingChoice("VPC_SHARE", {"on", "off"}, "on") == "on";
  g.open_hook = nullptr;

  g.args.assign(argv, argv + argc);
  // The program's own path: argv[0] when it is a path to a file (a bare
  // name was found through PATH, not in the current directory), else the
  // running executable.
  char real[PATH_MAX];
  if (argc > 0 && std::strchr(argv[0], '/') != nullptr && realpath(argv[0], real) != nullptr) {
    g.program_path = DosNameOf(real);
  } else {
    ssize_t n = readlink("/proc/self/exe", real, sizeof real - 1);
    g.program_path = n > 0 ? DosNameOf(std::string(real, static_cast<std::size_t>(n))) : "";
  }
}

}  // namespace pc
