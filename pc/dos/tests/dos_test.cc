#include "pc/dos/dos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos/tests/temp_drive.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(int handle) {
  std::string out;
  uint8_t buf[64];
  for (;;) {
    DosResult<uint32_t> got = DosRead(handle, buf);
    if (!got.ok() || got.value == 0) return out;
    out.append(reinterpret_cast<char*>(buf), got.value);
  }
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The drive's layout: BBS\Corvane.cf1, Docs\ReadMe.txt, a read-only file,
// a symlink that stays on the drive and three that lead off it.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    saved_cwd_ = getcwd(cwd, sizeof cwd);
    drive_.Put(root() / "BBS" / "Corvane.cf1", "config");
    drive_.Put(root() / "Docs" / "ReadMe.txt", "readme");
    drive_.Put(root() / "BBS" / "Locked.dat", "locked");
    drive_.Put(root() / "BBS" / "LONGFILE.TXT", "long");
    drive_.MakeReadOnly(root() / "BBS" / "Locked.dat");
    drive_.Put(drive_.outside() / "secret.txt", "secret");
    fs::create_directory_symlink("../Docs", root() / "BBS" / "DocLink");
    fs::create_symlink(drive_.outside() / "secret.txt", root() / "BBS" / "Out");
    fs::create_symlink("../../outside/secret.txt", root() / "BBS" / "RelOut");
    fs::create_directory_symlink(drive_.outside(), root() / "BBS" / "OutDir");
    fs::create_symlink(drive_.outside() / "planted.txt", root() / "BBS" / "Dangling");
    drive_.Start();
  }
  void TearDown() override {
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cwd not restored";
  }

  const fs::path& root() const { return drive_.root(); }

  // The contents through a DOS open, or the error as "error N".
  std::string Contents(std::string_view dos_name) {
    DosResult<int> opened = DosOpen(dos_name, kAccessRead);
    if (!opened.ok()) return "error " + std::to_string(opened.error);
    std::string bytes = ReadAll(opened.value);
    DosClose(opened.value);
    return bytes;
  }

  TempDrive drive_;
  std::string saved_cwd_;
};

TEST_F(DriveTest, NamesFindTheirFile) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\Corvane.cf1", "config"},
      {"C:\\BBS\\CORVANE.CF1", "config"},
      {"c:\\bbs\\corvane.CF1", "config"},
      {"C:\\BBS\\\\Corvane.cf1", "config"},
      {"C:/BBS//CORVANE.CF1", "config"},
      {"C:\\\\BBS\\.\\..\\BBS\\Corvane.cf1", "config"},
      {"C:BBS\\Corvane.cf1", "config"},  // the drive's current directory is its root
      {"C:\\BBS\\DocLink\\readme.TXT", "readme"},
      {"C:\\..\\drive\\BBS\\Corvane.cf1", "error 3"},
      {"C:\\BBS\\..\\..\\outside\\secret.txt", "error 3"},
      {"C:\\BBS\\Out", "error 2"},
      {"C:\\BBS\\RelOut", "error 2"},
      {"C:\\BBS\\OutDir\\secret.txt", "error 3"},
      {"D:\\BBS\\Corvane.cf1", "error 15"},
      {"1:\\BBS\\Corvane.cf1", "error 15"},
      {"C:\\Nowhere\\Corvane.cf1", "error 3"},
      {"C:\\BBS\\Corvane.cf1\\x", "error 3"},
      {"C:\\BBS\\Corvane.cf1\\", "error 3"},
      {"C:\\BBS\\Missing.cf1", "error 2"},
      {"C:\\BBS", "error 5"},
      {"C:\\", "error 5"},
      {"C:\\BBS\\Corv*.cf1", "error 2"},
      {"C:\\BBS\\Corvane.cf?", "error 2"},
      {"C:\\BBS\\<Corvane.cf1", "error 2"},
      {"C:\\BBS\\Corvane.cf1|", "error 2"},
      {"C:\\BBS\\\"Corvane.cf1\"", "error 2"},
      {"C:\\BBS\\C:Corvane.cf1", "error 2"},
      {"C:\\BBS\\Corvane\x01.cf1", "error 2"},
      {std::string("C:\\BBS\\Corvane.cf1\0x", 20), "error 2"},
      {"C:\\B?S\\Corvane.cf1", "error 3"},
      {"", "error 2"},
      // Each component as DOS reads it: trailing dots and spaces dropped,
      // then cut to 8.3.
      {"C:\\BBS\\Corvane.cf1.", "config"},
      {"C:\\BBS\\Corvane.cf1 ", "config"},
      {"C:\\BBS. \\Corvane.cf1", "config"},
      {"C:\\BBS\\LONGFILENAME.TXT", "long"},
      {"C:\\BBS\\LongFile.TxtFile", "long"},
      {"C:\\BBS\\LONGFILE.TX", "error 2"},
      {"C:\\BBS\\...", "error 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Contents(c.name), c.expected) << c.name;
}

TEST_F(DriveTest, NamesWithoutADriveFollowTheCurrentDirectory) {
  ASSERT_EQ(chdir((root() / "BBS").c_str()), 0);
  EXPECT_EQ(Contents("corvane.CF1"), "config");
  EXPECT_EQ(Contents("..\\docs\\readme.txt"), "readme");
  EXPECT_EQ(Contents("..\\..\\outside\\SECRET.TXT"), "error 3");
  EXPECT_EQ(Contents("..\\..\\drive\\BBS\\Corvane.cf1"), "error 3");
  EXPECT_EQ(Contents("\\Docs\\ReadMe.txt"), "readme");  // the root of the drive it is on
  EXPECT_EQ(Contents("C:Corvane.cf1"), "config");
  EXPECT_EQ(HostPath("CORVANE.CF1").value, (root() / "BBS" / "Corvane.cf1").string());
}

// The current directory on no drive: DOS's current drive is then the first
// mapped one, at its root, and nothing without a drive reaches the host.
// "\Corvane.cf0" is what the door builds from an empty home directory.
TEST_F(DriveTest, NamesWithoutADriveStayOnTheFirstDriveWhenTheCurrentDirectoryIsOnNone) {
  ASSERT_EQ(chdir(drive_.outside().c_str()), 0);
  EXPECT_EQ(Contents("\\BBS\\Corvane.cf1"), "config");
  EXPECT_EQ(Contents("BBS\\Corvane.cf1"), "config");
  EXPECT_EQ(Contents("secret.txt"), "error 2");
  EXPECT_EQ(Contents("..\\outside\\secret.txt"), "error 3");
  EXPECT_EQ(Contents("\\etc\\passwd"), "error 3");
  EXPECT_EQ(Contents("..\\..\\..\\..\\..\\..\\etc\\passwd"), "error 3");
  EXPECT_EQ(HostPath("\\Corvane.cf0").value, (root() / "Corvane.cf0").string());
  DosResult<int> made = DosCreate("planted.txt");
  ASSERT_EQ(made.error, kDosOk);
  DosClose(made.value);
  EXPECT_TRUE(fs::exists(root() / "planted.txt"));
  EXPECT_FALSE(fs::exists(drive_.outside() / "planted.txt"));
}

TEST_F(DriveTest, CreateCutsTheNameAsDosDoes) {
  for (const char* name : {"C:\\BBS\\Readme.", "C:\\BBS\\Readme ", "C:\\BBS\\VeryLongName.Text"}) {
    DosResult<int> made = DosCreate(name);
    ASSERT_EQ(made.error, kDosOk) << name;
    DosClose(made.value);
  }
  EXPECT_TRUE(fs::exists(root() / "BBS" / "Readme"));
  EXPECT_FALSE(fs::exists(root() / "BBS" / "Readme."));
  EXPECT_FALSE(fs::exists(root() / "BBS" / "Readme "));
  EXPECT_TRUE(fs::exists(root() / "BBS" / "VeryLong.Tex"));
}

TEST_F(DriveTest, DeviceNames) {
  // NUL anywhere, with any extension: writes vanish, reads end at once.
  for (const char* name : {"C:\\BBS\\NUL", "nul.txt", "C:\\Docs\\Nul.Ans", "NUL."}) {
    DosResult<int> nul = DosOpen(name, kAccessReadWrite);
    ASSERT_EQ(nul.error, kDosOk) << name;
    EXPECT_EQ(DosWrite(nul.value, Bytes("gone")).value, 4u) << name;
    EXPECT_EQ(ReadAll(nul.value), "") << name;
    DosClose(nul.value);
    DosResult<int> made = DosCreate(name);
    EXPECT_EQ(made.error, kDosOk) << name;
    DosClose(made.value);
  }
  EXPECT_EQ(DosOpen("C:\\Nowhere\\NUL", kAccessRead).error, kDosPathNotFound);
  // The other devices are refused and never become host files.
  for (const char* name : {"CON", "C:\\BBS\\prn.txt", "AUX", "COM1", "com4.dat", "LPT1", "C:\\LPT3"}) {
    EXPECT_EQ(DosCreate(name).error, kDosAccessDenied) << name;
    EXPECT_EQ(DosOpen(name, kAccessRead).error, kDosAccessDenied) << name;
  }
  std::vector<std::string> host_files;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    std::string upper = entry.path().filename().string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.starts_with("NUL") || upper.starts_with("CON") || upper.starts_with("PRN") ||
        upper.starts_with("AUX") || upper.starts_with("COM") || upper.starts_with("LPT")) {
      host_files.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(host_files, std::vector<std::string>{});
  // Names that only begin like a device are files.
  DosResult<int> made = DosCreate("C:\\COM5");
  EXPECT_EQ(made.error, kDosOk);
  DosClose(made.value);
  EXPECT_TRUE(fs::exists(root() / "COM5"));
}

TEST_F(DriveTest, NothingOffTheDriveIsTouched) {
  EXPECT_NE(DosCreate("C:\\BBS\\Dangling").error, kDosOk);
  EXPECT_NE(DosCreate("C:\\BBS\\OutDir\\planted.txt").error, kDosOk);
  EXPECT_NE(DosCreate("C:\\..\\outside\\planted.txt").error, kDosOk);
  EXPECT_NE(DosOpen("C:\\BBS\\Out", kAccessReadWrite).error, kDosOk);
  EXPECT_FALSE(fs::exists(drive_.outside() / "planted.txt"));
  EXPECT_EQ(drive_.Get(drive_.outside() / "secret.txt"), "secret");
}

// Two host names that differ only in case: the exact spelling wins, else
// the first in byte order ("AB" before "ab"), whichever was made first, so
// the directory's order never decides. Directories likewise.
TEST_F(DriveTest, NamesThatDifferOnlyInCase) {
  for (bool upper_first : {true, false}) {
    SCOPED_TRACE(upper_first ? "AB made first" : "ab made first");
    const fs::path dir = root() / (upper_first ? "One" : "Two");
    const std::string dos_dir = upper_first ? "C:\\One\\" : "C:\\Two\\";
    for (const char* name : upper_first ? std::array{"AB", "ab"} : std::array{"ab", "AB"}) drive_.Put(dir / name, name);
    for (const char* sub : upper_first ? std::array{"SUB", "sub"} : std::array{"sub", "SUB"})
      drive_.Put(dir / sub / "F", sub);
    EXPECT_EQ(Contents(dos_dir + "Ab"), "AB");
    EXPECT_EQ(Contents(dos_dir + "aB"), "AB");
    EXPECT_EQ(Contents(dos_dir + "ab"), "ab");
    EXPECT_EQ(Contents(dos_dir + "AB"), "AB");
    EXPECT_EQ(Contents(dos_dir + "Sub\\F"), "SUB");
    EXPECT_EQ(Contents(dos_dir + "sub\\F"), "sub");
  }
}

TEST_F(DriveTest, CreateKeepsTheGivenCaseAndFindsAnExistingFile) {
  DosResult<int> made = DosCreate("C:\\bbs\\NewFile.Txt");
  ASSERT_EQ(made.error, kDosOk);
  EXPECT_EQ(DosWrite(made.value, Bytes("new")).value, 3u);
  DosClose(made.value);
  EXPECT_EQ(drive_.Get(root() / "BBS" / "NewFile.Txt"), "new");
  EXPECT_EQ(HostPath("C:\\BBS\\NEWFILE.TXT").value, (root() / "BBS" / "NewFile.Txt").string());

  made = DosCreate("C:\\BBS\\CORVANE.CF1");
  ASSERT_EQ(made.error, kDosOk);
  DosClose(made.value);
  EXPECT_EQ(drive_.Get(root() / "BBS" / "Corvane.cf1"), "");
  EXPECT_FALSE(fs::exists(root() / "BBS" / "CORVANE.CF1"));

  EXPECT_EQ(DosCreate("C:\\Nowhere\\New.txt").error, kDosPathNotFound);
  EXPECT_EQ(DosCreate("C:\\BBS\\Locked.dat").error, kDosAccessDenied);
  EXPECT_EQ(DosCreate("C:\\BBS").error, kDosAccessDenied);
}

TEST_F(DriveTest, Attributes) {
  struct Case {
    const char* name;
    uint16_t attr;
    uint16_t error;
  };
  const Case cases[] = {
      {"C:\\BBS", kAttrDirectory, kDosOk},
      {"C:\\", kAttrDirectory, kDosOk},
      {"C:\\bbs\\corvane.cf1", kAttrArchive, kDosOk},
      {"C:\\BBS\\LOCKED.DAT", kAttrArchive | kAttrReadOnly, kDosOk},
      {"C:\\BBS\\Missing", 0, kDosFileNotFound},
      {"C:\\Nowhere\\Missing", 0, kDosPathNotFound},
      {"C:\\BBS\\Out", 0, kDosFileNotFound},
      {"E:\\BBS", 0, kDosInvalidDrive},
  };
  for (const Case& c : cases) {
    DosResult<uint16_t> got = GetFileAttr(c.name);
    EXPECT_EQ(got.error, c.error) << c.name;
    if (c.error == kDosOk) {
      EXPECT_EQ(got.value, c.attr) << c.name;
    }
  }
}

TEST_F(DriveTest, HandlesAndAccess) {
  for (uint8_t bad : {0x03, 0x07, 0x08, 0x50, 0x70}) {
    EXPECT_EQ(DosOpen("C:\\BBS\\Corvane.cf1", bad).error, kDosInvalidAccessCode) << int(bad);
  }
  EXPECT_EQ(DosOpen("C:\\BBS\\Locked.dat", kAccessReadWrite).error, kDosAccessDenied);
  EXPECT_NE(DosOpenFailure().find("read-only"), std::string::npos) << DosOpenFailure();
  EXPECT_EQ(DosOpen("C:\\BBS\\Missing.dat", kAccessRead).error, kDosFileNotFound);
  EXPECT_EQ(DosOpenFailure(), "No such file or directory");

  DosResult<int> reader = DosOpen("C:\\BBS\\Corvane.cf1", kAccessRead);
  DosResult<int> writer = DosOpen("C:\\BBS\\Corvane.cf1", kAccessWrite);
  ASSERT_TRUE(reader.ok() && writer.ok());
  EXPECT_EQ(DosOpenFailure(), "");
  uint8_t buf[4];
  EXPECT_EQ(DosWrite(reader.value, Bytes("x")).error, kDosAccessDenied);
  EXPECT_EQ(DosRead(writer.value, buf).error, kDosAccessDenied);
  EXPECT_EQ(DosSeek(writer.value, 3, SeekFrom::Start).value, 3u);
  EXPECT_EQ(DosWrite(writer.value, Bytes("ing")).value, 3u);
  EXPECT_EQ(DosSeek(writer.value, -1, SeekFrom::End).value, 5u);
  EXPECT_EQ(DosWrite(writer.value, {}).value, 0u);  // sets the end of the file here
  EXPECT_EQ(ReadAll(reader.value), "conin");
  EXPECT_EQ(DosClose(writer.value), kDosOk);
  EXPECT_EQ(DosClose(writer.value), kDosInvalidHandle);
  EXPECT_EQ(DosRead(writer.value, buf).error, kDosInvalidHandle);
  EXPECT_EQ(DosSeek(99, 0, SeekFrom::Start).error, kDosInvalidHandle);
  EXPECT_EQ(DosSeek(reader.value, -1, SeekFrom::Start).error, kDosInvalidFunction);
  DosClose(reader.value);
}

// What is not a regular file (a FIFO planted where a door file belongs, a
// socket, a directory) is refused at once as a file that cannot be opened,
// in every access mode and by create: an open for reading and writing of a
// FIFO would otherwise succeed and its first read wait for ever.
TEST_F(DriveTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((root() / "BBS" / "CRVDOOR.DA1").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root() / "BBS" / "BBS.DAT").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* name : {"C:\\BBS\\CRVDOOR.DA1", "C:\\BBS\\BBS.DAT", "C:\\BBS"}) {
    for (uint8_t mode : {kAccessRead, kAccessWrite, kAccessReadWrite, uint8_t{kAccessReadWrite | kShareDenyWrite}}) {
      EXPECT_EQ(DosOpen(name, mode).error, kDosAccessDenied) << name << " mode " << int(mode);
    }
    EXPECT_EQ(DosCreate(name).error, kDosAccessDenied) << name;
  }
  close(sock);
  // Every handle refused went back.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(DosOpen("C:\\BBS\\Corvane.cf1", kAccessRead).ok()) << i;
}

// A write that cannot land whole (past the file-size limit, on a full
// disk) lands not at all: the file holds its old bytes and its old size,
// and the count is 0, which a record's writer reports as a write error.
// The limit is tried at every byte of a drop file's record and of a
// configuration's, over the first record and appended as a second.
TEST_F(DriveTest, AWriteLandsWholeOrLeavesTheOldBytes) {
  signal(SIGXFSZ, SIG_IGN);  // as the run time has it
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const fs::path path = root() / "BBS" / "Record.dat";
  for (std::size_t size : {std::size_t{1704}, std::size_t{15211}}) {
    std::string old_bytes(size, '\0'), new_bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      old_bytes[i] = static_cast<char>(i * 7 + 1);
      new_bytes[i] = static_cast<char>(i * 7 + 2);
    }
    for (bool append : {false, true}) {
      const std::size_t start = append ? size : 0;
      const std::string whole = append ? old_bytes + new_bytes : new_bytes;
      drive_.Put(path, old_bytes);
      DosResult<int> opened = DosOpen("C:\\BBS\\Record.dat", kAccessReadWrite | kShareDenyAll);
      ASSERT_TRUE(opened.ok());
      const int look = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      std::string seen(2 * size + 1, '\0');
      auto on_disk = [&] { return seen.substr(0, static_cast<std::size_t>(std::max<ssize_t>(0, pread(look, seen.data(), seen.size(), 0)))); };
      for (std::size_t limit = start; limit <= start + size; ++limit) {
        DosSeek(opened.value, static_cast<int32_t>(start), SeekFrom::Start);
        rlimit cut = saved;
        cut.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &cut);
        DosResult<uint32_t> put = DosWrite(opened.value, Bytes(new_bytes));
        setrlimit(RLIMIT_FSIZE, &saved);
        DosResult<uint32_t> pos = DosSeek(opened.value, 0, SeekFrom::Current);
        const bool fits = limit == start + size;
        ASSERT_EQ(put.error, kDosOk) << size << " at " << limit;
        ASSERT_EQ(put.value, fits ? size : 0u) << size << " at " << limit;
        ASSERT_EQ(pos.value, fits ? start + size : start) << size << " at " << limit;
        ASSERT_TRUE(on_disk() == (fits ? whole : old_bytes)) << size << " at " << limit;
      }
      close(look);
      DosClose(opened.value);
    }
  }
}

TEST_F(DriveTest, FifteenFilesOpenAtOnce) {
  std::vector<int> handles;
  for (int i = 0; i < 15; ++i) {
    DosResult<int> opened = DosOpen("C:\\BBS\\Corvane.cf1", kAccessRead);
    ASSERT_EQ(opened.error, kDosOk) << i;
    handles.push_back(opened.value);
  }
  EXPECT_EQ(DosOpen("C:\\BBS\\Corvane.cf1", kAccessRead).error, kDosTooManyOpenFiles);
  EXPECT_EQ(DosCreate("C:\\BBS\\New.dat").error, kDosTooManyOpenFiles);
  DosClose(handles.back());
  EXPECT_EQ(DosOpen("C:\\BBS\\Corvane.cf1", kAccessRead).value, handles.back());
}

TEST(DosTest, CommandLineAndEnvironment) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  fs::path self(std::string(exe, static_cast<std::size_t>(n)));
  setenv("VPC_DRIVE_D", self.parent_path().c_str(), 1);
  std::string arg0 = self.string(), arg1 = "-N1", arg2 = "two words";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  DosStartup(3, argv);
  unsetenv("VPC_DRIVE_D");

  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(0), "D:\\" + self.filename().string());
  EXPECT_EQ(ParamStr(1), "-N1");
  EXPECT_EQ(ParamStr(2), "two words");
  EXPECT_EQ(ParamStr(3), "");

  DosStartup(3, argv);  // without the drive, the host path
  EXPECT_EQ(ParamStr(0), self.string());

  setenv("CORVANE", "C:\\BBS\\", 1);
  EXPECT_EQ(GetEnv("CORVANE"), "C:\\BBS\\");
  unsetenv("CORVANE");
  EXPECT_EQ(GetEnv("CORVANE"), std::nullopt);
}

TEST(DosTest, DateAndTimeComeFromThePcClock) {
  SetClockForTest({1995, 3, 7, 0, 9, 5, 33, 42}, true);
  uint16_t year;
  uint8_t month, day, weekday, hour, minute, second, hundredths;
  GetDate(year, month, day, weekday);
  GetTime(hour, minute, second, hundredths);
  EXPECT_EQ(std::vector<int>({year, month, day, weekday}), std::vector<int>({1995, 3, 7, 2}));
  EXPECT_EQ(std::vector<int>({hour, minute, second, hundredths}), std::vector<int>({9, 5, 33, 42}));
}

TEST(DosSettingsDeathTest, BadValuesStopWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"VPC_DRIVE_C", "/no/such/directory"},
      {"VPC_DRIVE_Z", "/proc/self/exe"},  // a file, not a directory
      {"VPC_SHARE", "maybe"},
  };
  for (const Case& c : cases) {
    auto start = [&c] {
      setenv(c.name, c.value, 1);
      char arg0[] = "test";
      char* argv[] = {arg0, nullptr};
      DosStartup(1, argv);
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(2), std::string("^") + c.name + ": takes ");
  }
}

}  // namespace
}  // namespace pc
