#include "kit/exit_handler.h"

#include <map>

#include "kit/tests/kit_fixture.h"

namespace kit {
namespace {

TEST(ErrorTextsTest, EveryCodeHasItsClassAndText) {
  const std::map<int, std::string> texts = {
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {6, "Bad file handle"},
      {12, "Bad file access code"},
      {15, "Bad drive number"},
      {16, "Can't remove current dir"},
      {17, "Can't rename across drives"},
      {100, "Disk read error, read past eof on Typed File"},
      {101, "Disk write error"},
      {102, "File not assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Bad numeric format"},
      {150, "Disk is write-protected"},
      {151, "Unknown diskette unit"},
      {152, "Drive not ready"},
      {153, "Unknown command"},
      {154, "CRC error in data"},
      {155, "Bad drive request structure length"},
      {156, "Disk seek error"},
      {157, "Unknown diskette type"},
      {158, "Sector not found"},
      {159, "Printer out of paper"},
      {160, "Device write fault"},
      {161, "Device read fault"},
      {162, "Hardware failure"},
      {200, "Division by zero"},
      {201, "Range check"},
      {202, "Stack overflow"},
      {203, "Heap overflow (Not enough memory to run)"},
      {204, "Bad pointer operation"},
      {205, "Floating point overflow"},
      {206, "Floating point underflow"},
      {207, "Bad floating point operation"},
  };
  struct Range {
    int first, last;
    const char* class_text;
  } ranges[] = {
      {0, 0, "UNKNOWN ERROR"},   {1, 99, "DOS ERROR"},      {100, 149, "I/O ERROR"},
      {150, 199, "CRITICAL ERROR"}, {200, 249, "FATAL ERROR"}, {250, 255, "UNKNOWN ERROR"},
  };
  for (const Range& r : ranges) {
    for (int code = r.first; code <= r.last; ++code) {
      const auto c = static_cast<uint8_t>(code);
      EXPECT_EQ(ErrorClassText(c), r.class_text) << code;
      auto t = texts.find(code);
      EXPECT_EQ(ErrorText(c), t == texts.end() ? "Unkown." : t->second) << code;
    }
  }
}

class WriteErrorInfoTest : public testing::KitTest {};

TEST_F(WriteErrorInfoTest, OneLineOnTheConsole) {
  WriteErrorInfo(2);
  WriteErrorInfo(203);
  WriteErrorInfo(255);
  EXPECT_EQ(ScreenRow(1), "  DOS ERROR: File not found");
  EXPECT_EQ(ScreenRow(2), "  FATAL ERROR: Heap overflow (Not enough memory to run)");
  EXPECT_EQ(ScreenRow(3), "  UNKNOWN ERROR: Unkown.");
}

}  // namespace
}  // namespace kit
