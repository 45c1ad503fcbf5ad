#include "pc/rt/files.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/clock/clock.h"
#include "pc/rt/rt.h"
#include "pc/rt/signals.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rt_files_XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("VPC_DRIVE_C", root_.c_str(), 1);
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    RtStartup();
    DosStartup(1, argv);
  }
  void TearDown() override {
    unsetenv("VPC_DRIVE_C");
    fs::remove_all(root_);
  }

  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

std::vector<std::string> ReadLines(const std::string& dos_name) {
  TextFile f;
  Assign(f, dos_name);
  Reset(f);
  std::vector<std::string> lines;
  while (!Eof(f)) {
    Str255 line;
    ReadLn(f, line);
    lines.push_back(line.str());
  }
  Close(f);
  return lines;
}

TEST_F(FilesTest, TextLines) {
  // CR LF with the CR as the last byte of the first 4096-byte read.
  std::string chunked;
  std::vector<std::string> chunked_lines;
  for (int i = 0; i < 16; ++i) {
    chunked += std::string(253, 'x') + "\r\n";
    chunked_lines.push_back(std::string(253, 'x'));
  }
  chunked += std::string(15, 'y') + "\r\nz";
  ASSERT_EQ(chunked[4095], '\r');
  chunked_lines.insert(chunked_lines.end(), {std::string(15, 'y'), "z"});

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"CR", "ab\rcd\r", {"ab", "cd"}},
      {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"LF alone inside a line", "a\nb\rc\r", {"a\nb", "c"}},
      {"LF CR", "ab\n\rcd\r", {"ab\n", "cd"}},
      {"LF at the start of a line", "ab\r\r\ncd\r\n\ncd\r", {"ab", "", "cd", "\ncd"}},
      {"empty lines", "\r\r\n\r", {"", "", ""}},
      {"a 300-character line", std::string(300, 'x') + "\r\nnext\r", {std::string(255, 'x'), "next"}},
      {"a 300-character line cut before its LF", std::string(300, 'x') + "\nz\rnext", {std::string(255, 'x'), "next"}},
      {"Ctrl-Z in the middle", "ab\rc\x1A" "d\rhidden\r", {"ab", "c"}},
      {"Ctrl-Z right after a CR", "ab\r\x1A\nhidden", {"ab"}},
      {"no final CR", "ab\rcd", {"ab", "cd"}},
      {"an empty file", "", {}},
      {"Ctrl-Z first", "\x1A" "hidden\r", {}},
      {"CR LF across reads", chunked, chunked_lines},
  };
  for (const Case& c : cases) {
    Put("Lines.txt", c.bytes);
    EXPECT_EQ(ReadLines("C:\\LINES.TXT"), c.lines) << c.what;
  }
}

TEST_F(FilesTest, ReadLnAtTheEndGivesAnEmptyLine) {
  Put("One.txt", "only\r\n");
  TextFile f;
  Assign(f, "C:\\one.txt");
  Reset(f);
  Str255 line;
  ReadLn(f, line);
  EXPECT_EQ(line, "only");
  ReadLn(f, line, IoCheck::Off);
  EXPECT_EQ(line, "");
  EXPECT_EQ(IoResult(), 0);
  EXPECT_TRUE(Eof(f));
  Close(f);
}

TEST_F(FilesTest, TextWriteAndMisuse) {
  TextFile f;
  Assign(f, "C:\\Out.txt");
  Rewrite(f);
  WriteLn(f, "first");
  WriteLn(f, "");
  Str255 line;
  ReadLn(f, line, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoNotOpenForInput);
  Close(f);
  EXPECT_EQ(Get("Out.txt"), "first\r\n\r\n");

  Close(f, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotOpen);
  ReadLn(f, line, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotOpen);
  Reset(f);
  WriteLn(f, "x", IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoNotOpenForOutput);
  Close(f);
  Assign(f, "C:\\Missing.txt");
  Reset(f, IoCheck::Off);
  EXPECT_EQ(IoResult(), kDosFileNotFound);
}

TEST_F(FilesTest, TypedRecords) {
  TypedFile f;
  Assign(f, "C:\\Records.dat");
  Rewrite(f, 4);
  for (std::string record : {"aaaa", "bbbb", "cccc"}) {
    Write(f, std::span(reinterpret_cast<const uint8_t*>(record.data()), 4));
  }
  Close(f);
  EXPECT_EQ(Get("Records.dat"), "aaaabbbbcccc");

  Reset(f, 4);
  EXPECT_EQ(FileSize(f), 3u);
  std::array<uint8_t, 4> record{};
  Seek(f, 1);
  Read(f, record);
  EXPECT_EQ(std::string(record.begin(), record.end()), "bbbb");
  EXPECT_EQ(FilePos(f), 2u);
  EXPECT_FALSE(Eof(f));
  Write(f, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("dddd"), 4));
  EXPECT_TRUE(Eof(f));
  Read(f, record, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoDiskReadError);
  Close(f);
  EXPECT_EQ(Get("Records.dat"), "aaaabbbbdddd");
}

TEST_F(FilesTest, APartialLastRecordIsAReadError) {
  // The reader loops "until Eof"; a damaged file must end in result 100,
  // not in a quietly dropped tail.
  Put("Short.dat", "aaaabb");
  TypedFile f;
  Assign(f, "C:\\SHORT.DAT");
  Reset(f, 4);
  std::array<uint8_t, 4> record{};
  Read(f, record);
  EXPECT_FALSE(Eof(f));
  Read(f, record, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoDiskReadError);
  Close(f);
}

TEST_F(FilesTest, ResetUsesFileMode) {
  Put("Shared.dat", "abcd");
  TypedFile first, second;
  Assign(first, "C:\\Shared.dat");
  Assign(second, "C:\\Shared.dat");
  FileMode = kShareDenyAll | kAccessReadWrite;
  Reset(first, 4);
  FileMode = kShareDenyWrite | kAccessReadWrite;
  Reset(second, 4, IoCheck::Off);
  EXPECT_EQ(IoResult(), kDosAccessDenied);
  Close(first);

  FileMode = kAccessRead;
  Reset(second, 4);
  Write(second, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("zzzz"), 4), IoCheck::Off);
  EXPECT_EQ(IoResult(), kDosAccessDenied);
  Close(second);
  Close(second, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotOpen);
  FileMode = 2;
}

TEST_F(FilesTest, AFileNeverAssignedIsResult102) {
  TypedFile typed;
  Reset(typed, 4, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotAssigned);
  Rewrite(typed, 4, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotAssigned);
  TextFile text;
  Reset(text, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotAssigned);
  Rewrite(text, IoCheck::Off);
  EXPECT_EQ(IoResult(), kIoFileNotAssigned);
}

// The door reads its screen file after the kit's start-up has set FileMode
// to read-write deny-none (66) and then 34 (read-write deny-write); a text
// Reset reads, so it must not ask for write access the file may not give.
TEST_F(FilesTest, TextResetReadsWhateverFileModeSays) {
  Put("Logon.Ans", "screen\r\n");
  fs::permissions(root_ / "Logon.Ans", fs::perms::owner_read | fs::perms::group_read);
  FileMode = kShareDenyWrite | kAccessReadWrite;
  EXPECT_EQ(ReadLines("C:\\LOGON.ANS"), std::vector<std::string>{"screen"});
  TypedFile holder;
  Assign(holder, "C:\\Logon.Ans");
  FileMode = kShareDenyWrite | kAccessRead;
  Reset(holder, 1);
  EXPECT_EQ(ReadLines("C:\\LOGON.ANS"), std::vector<std::string>{"screen"});
  Close(holder);
  FileMode = 2;
}

TEST_F(FilesTest, RecordsOfTheWrongSizeInMemory) {
  Put("Rec.dat", "abcdefgh");
  TypedFile f;
  Assign(f, "C:\\Rec.dat");
  Reset(f, 4);
  // A smaller buffer takes the record's first bytes and still moves on by a
  // whole record.
  std::array<uint8_t, 2> small{};
  Read(f, small);
  EXPECT_EQ(std::string(small.begin(), small.end()), "ab");
  EXPECT_EQ(FilePos(f), 1u);
  Read(f, small);
  EXPECT_EQ(std::string(small.begin(), small.end()), "ef");
  // A short record is written whole, padded with zeros.
  Seek(f, 0);
  Write(f, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("zz"), 2));
  Close(f);
  EXPECT_EQ(Get("Rec.dat"), std::string("zz\0\0efgh", 8));
}

TEST_F(FilesTest, FailingResetWithCheckingOnIsARunTimeError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TypedFile f;
  Assign(f, "C:\\Missing.dat");
  EXPECT_EXIT(Reset(f, 4), ::testing::ExitedWithCode(kDosFileNotFound), "");
  Assign(f, "C:\\Nowhere\\Missing.dat");
  EXPECT_EXIT(Reset(f, 4), ::testing::ExitedWithCode(kDosPathNotFound), "");
  TextFile t;
  Assign(t, "Q:\\Logon.Ans");
  EXPECT_EXIT(Reset(t), ::testing::ExitedWithCode(kDosInvalidDrive), "");
}

// A break (the BBS's SIGTERM) is taken at an open, as at any contact with
// the PC: a door that retries a door file another node holds stops there,
// through its exit chain.
TEST_F(FilesTest, ABreakIsTakenAtAnOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Put("Door.dat", "door");
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text file" : "typed file");
    EXPECT_EXIT(
        {
          SignalsStartup();
          ClockStartup();
          kill(getpid(), SIGTERM);
          while (!BreakPending()) usleep(1000);
          if (text) {
            TextFile t;
            Assign(t, "C:\\Door.dat");
            Reset(t, IoCheck::Off);
          } else {
            TypedFile f;
            Assign(f, "C:\\Door.dat");
            Reset(f, 4, IoCheck::Off);
          }
          _exit(7);
        },
        ::testing::ExitedWithCode(kBreakExitCode), "");
  }
}

}  // namespace
}  // namespace pc
