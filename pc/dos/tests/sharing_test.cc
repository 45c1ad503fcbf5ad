// File sharing between openers: the holder of the first open is another
// process (a real one, through dos_share_holder) or this process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "pc/dos/dos.h"
#include "pc/dos/tests/temp_drive.h"

extern char** environ;

namespace pc {
namespace {

// A file held open by a second process until Release.
class Holder {
 public:
  Holder(const std::string& dos_name, uint8_t mode) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string mode_text = std::to_string(mode);
    char* argv[] = {const_cast<char*>(SHARE_HOLDER), const_cast<char*>(dos_name.c_str()),
                    mode_text.data(), nullptr};
    if (posix_spawn(&pid_, SHARE_HOLDER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    release_fd_ = to_child[1];
    FILE* answer = fdopen(from_child[0], "r");
    unsigned code = 9999;
    if (answer == nullptr || std::fscanf(answer, "%u", &code) != 1) code = 9999;
    if (answer != nullptr) std::fclose(answer);
    result_ = static_cast<uint16_t>(code);
  }
  ~Holder() { Release(); }

  uint16_t result() const { return result_; }

  // Closes the holder's pipe and waits until it has closed the file and gone.
  void Release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  uint16_t result_ = 9999;
};

struct Mode {
  const char* name;
  uint8_t bits;
  bool writes;
};
constexpr std::array<Mode, 15> kModes = {{
    {"compat R", kShareCompatibility | kAccessRead, false},
    {"compat W", kShareCompatibility | kAccessWrite, true},
    {"compat RW", kShareCompatibility | kAccessReadWrite, true},
    {"deny-all R", kShareDenyAll | kAccessRead, false},
    {"deny-all W", kShareDenyAll | kAccessWrite, true},
    {"deny-all RW", kShareDenyAll | kAccessReadWrite, true},
    {"deny-write R", kShareDenyWrite | kAccessRead, false},
    {"deny-write W", kShareDenyWrite | kAccessWrite, true},
    {"deny-write RW", kShareDenyWrite | kAccessReadWrite, true},
    {"deny-read R", kShareDenyRead | kAccessRead, false},
    {"deny-read W", kShareDenyRead | kAccessWrite, true},
    {"deny-read RW", kShareDenyRead | kAccessReadWrite, true},
    {"deny-none R", kShareDenyNone | kAccessRead, false},
    {"deny-none W", kShareDenyNone | kAccessWrite, true},
    {"deny-none RW", kShareDenyNone | kAccessReadWrite, true},
}};

// DOS's sharing table: row = the open in force, column = the new open, both
// in the order of kModes. Y: the new open succeeds; N: it fails with error 5;
// r: it succeeds only when the file is read-only.
constexpr std::array<const char*, 15> kSharingTable = {{
    "YYY" "NNN" "rNN" "NNN" "rNN",
    "YYY" "NNN" "NNN" "NNN" "NNN",
    "YYY" "NNN" "NNN" "NNN" "NNN",
    "NNN" "NNN" "NNN" "NNN" "NNN",
    "NNN" "NNN" "NNN" "NNN" "NNN",
    "NNN" "NNN" "NNN" "NNN" "NNN",
    "rNN" "NNN" "YNN" "NNN" "YNN",
    "NNN" "NNN" "NNN" "YNN" "YNN",
    "NNN" "NNN" "NNN" "NNN" "YNN",
    "NNN" "NNN" "NYN" "NNN" "NYN",
    "NNN" "NNN" "NNN" "NYN" "NYN",
    "NNN" "NNN" "NNN" "NNN" "NYN",
    "rNN" "NNN" "YYY" "NNN" "YYY",
    "NNN" "NNN" "NNN" "YYY" "YYY",
    "NNN" "NNN" "NNN" "NNN" "YYY",
}};

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.Put(drive_.root() / "Share.dat", "shared bytes");
    drive_.Put(drive_.root() / "ReadOnly.dat", "read-only bytes");
    drive_.MakeReadOnly(drive_.root() / "ReadOnly.dat");
    drive_.Start();
  }

  // Walks the whole table for one file. `hold` opens the first file and
  // returns a release function, or the open's error.
  using Hold = std::function<uint16_t(const std::string&, uint8_t, std::function<void()>&)>;
  void CheckTable(const std::string& dos_name, bool read_only, const Hold& hold) {
    for (std::size_t first = 0; first < kModes.size(); ++first) {
      if (read_only && kModes[first].writes) continue;
      std::function<void()> release;
      ASSERT_EQ(hold(dos_name, kModes[first].bits, release), kDosOk) << kModes[first].name;
      for (std::size_t second = 0; second < kModes.size(); ++second) {
        if (read_only && kModes[second].writes) continue;
        char cell = kSharingTable[first][second];
        bool succeeds = cell == 'Y' || (cell == 'r' && read_only);
        DosResult<int> opened = DosOpen(dos_name, kModes[second].bits);
        EXPECT_EQ(opened.error, succeeds ? kDosOk : kDosAccessDenied)
            << dos_name << ": " << kModes[first].name << " then " << kModes[second].name;
        if (opened.ok()) DosClose(opened.value);
      }
      release();
    }
  }

  static uint16_t HoldInOtherProcess(const std::string& name, uint8_t mode,
                                     std::function<void()>& release) {
    auto holder = std::make_shared<Holder>(name, mode);
    release = [holder] { holder->Release(); };
    return holder->result();
  }

  static uint16_t HoldHere(const std::string& name, uint8_t mode, std::function<void()>& release) {
    DosResult<int> opened = DosOpen(name, mode);
    release = [opened] {
      if (opened.ok()) DosClose(opened.value);
    };
    return opened.error;
  }

  TempDrive drive_;
};

TEST_F(SharingTest, TableWithTheHolderInAnotherProcess) {
  CheckTable("C:\\SHARE.DAT", false, HoldInOtherProcess);
  CheckTable("C:\\READONLY.DAT", true, HoldInOtherProcess);
}

TEST_F(SharingTest, TableWithTheHolderInThisProcess) {
  CheckTable("C:\\SHARE.DAT", false, HoldHere);
  CheckTable("C:\\READONLY.DAT", true, HoldHere);
}

TEST_F(SharingTest, OpensAgainOnceTheHolderHasClosed) {
  Holder holder("C:\\share.dat", kShareDenyAll | kAccessReadWrite);
  ASSERT_EQ(holder.result(), kDosOk);
  EXPECT_EQ(DosOpen("C:\\SHARE.DAT", kShareDenyWrite | kAccessReadWrite).error, kDosAccessDenied);
  holder.Release();
  DosResult<int> opened = DosOpen("C:\\SHARE.DAT", kShareDenyWrite | kAccessReadWrite);
  EXPECT_EQ(opened.error, kDosOk);
  DosClose(opened.value);
}

TEST_F(SharingTest, EveryOpenInForceCounts) {
  // Each holder alone would allow a deny-write reader; the writer among
  // them must still stop it.
  Holder reader("C:\\SHARE.DAT", kShareDenyNone | kAccessRead);
  Holder writer("C:\\SHARE.DAT", kShareDenyNone | kAccessWrite);
  ASSERT_EQ(reader.result(), kDosOk);
  ASSERT_EQ(writer.result(), kDosOk);
  EXPECT_EQ(DosOpen("C:\\SHARE.DAT", kShareDenyWrite | kAccessRead).error, kDosAccessDenied);
  writer.Release();
  DosResult<int> opened = DosOpen("C:\\SHARE.DAT", kShareDenyWrite | kAccessRead);
  EXPECT_EQ(opened.error, kDosOk);
  DosClose(opened.value);
}

TEST_F(SharingTest, CreateOverAGuardedFileFailsAndKeepsItsBytes) {
  Holder holder("C:\\SHARE.DAT", kShareDenyWrite | kAccessRead);
  ASSERT_EQ(holder.result(), kDosOk);
  EXPECT_EQ(DosCreate("C:\\SHARE.DAT").error, kDosAccessDenied);
  EXPECT_EQ(drive_.Get(drive_.root() / "Share.dat"), "shared bytes");
}

// Another program's locks are not DOS sharing: DOS answers an open at once,
// and the door's 21 quick retries must not wait behind a backup's flock.
TEST_F(SharingTest, LocksOfOtherProgramsNeitherBlockNorDeny) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string host = (drive_.root() / "Share.dat").string();
  EXPECT_EXIT(
      {
        alarm(20);  // an open that waits is a failure, not a hung suite
        int other = open(host.c_str(), O_RDWR);
        if (flock(other, LOCK_EX) != 0) _exit(3);
        DosResult<int> opened = DosOpen("C:\\SHARE.DAT", kShareDenyWrite | kAccessRead);
        _exit(opened.error);
      },
      ::testing::ExitedWithCode(0), "");
  for (short type : {F_RDLCK, F_WRLCK}) {
    int other = open(host.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_SETLK, &whole), 0);
    for (const Mode& mode : kModes) {
      DosResult<int> opened = DosOpen("C:\\SHARE.DAT", mode.bits);
      EXPECT_EQ(opened.error, kDosOk) << mode.name << " beside a whole-file lock of type " << type;
      if (opened.ok()) DosClose(opened.value);
    }
    close(other);
  }
}

TEST_F(SharingTest, ShareOffIgnoresOtherOpeners) {
  Holder holder("C:\\SHARE.DAT", kShareDenyAll | kAccessReadWrite);
  ASSERT_EQ(holder.result(), kDosOk);
  setenv("VPC_SHARE", "off", 1);
  drive_.Start();
  unsetenv("VPC_SHARE");
  DosResult<int> opened = DosOpen("C:\\SHARE.DAT", kShareDenyAll | kAccessReadWrite);
  EXPECT_EQ(opened.error, kDosOk);
  DosClose(opened.value);
}

}  // namespace
}  // namespace pc
