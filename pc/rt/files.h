// Files of the language run time, on the DOS services of pc/dos.
//
// Every operation takes an IoCheck. With IoCheck::On (the run time's
// default) a failure is a run-time error with the I/O result as its code;
// with IoCheck::Off the result is kept for IoResult() and the operation
// does nothing more.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "pc/rt/str.h"

namespace pc {

enum class IoCheck { On, Off };

// Run-time codes used by the files beyond the DOS error codes.
inline constexpr uint16_t kIoDiskReadError = 100;   // read past the end
inline constexpr uint16_t kIoDiskWriteError = 101;
inline constexpr uint16_t kIoFileNotAssigned = 102;
inline constexpr uint16_t kIoFileNotOpen = 103;
inline constexpr uint16_t kIoNotOpenForInput = 104;
inline constexpr uint16_t kIoNotOpenForOutput = 105;

// A file of fixed-size records.
struct TypedFile {
  bool assigned = false;     // Assign has given it a name: else 102
  std::string name;          // the DOS name as assigned
  int handle = -1;           // DOS handle, -1 when closed
  uint16_t record_size = 0;
};

void Assign(TypedFile& f, std::string_view dos_name);
// Opens an existing file with the open mode in force (FileMode).
void Reset(TypedFile& f, uint16_t record_size, IoCheck check = IoCheck::On);
// Creates or truncates the file, opened for read and write.
void Rewrite(TypedFile& f, uint16_t record_size, IoCheck check = IoCheck::On);
// Reads one whole record; a short or missing record is I/O result 100.
void Read(TypedFile& f, std::span<uint8_t> record, IoCheck check = IoCheck::On);
void Write(TypedFile& f, std::span<const uint8_t> record, IoCheck check = IoCheck::On);
void Seek(TypedFile& f, uint32_t record_number, IoCheck check = IoCheck::On);
uint32_t FileSize(TypedFile& f, IoCheck check = IoCheck::On);   // in records
uint32_t FilePos(TypedFile& f, IoCheck check = IoCheck::On);    // in records
bool Eof(TypedFile& f, IoCheck check = IoCheck::On);
void Close(TypedFile& f, IoCheck check = IoCheck::On);

// The run time's text lines, on any source of bytes: CR ends a line and an
// LF right after it is skipped; an LF elsewhere is part of the line; a line
// over 255 characters is cut and the rest skipped up to its CR; the bytes
// end at their last one or at the first Ctrl-Z. Text files read this way,
// and so does a tool that must show a file as the door reads it.
class TextLineReader {
 public:
  // Puts up to into.size() bytes into `into`: how many, 0 at the end, or
  // the I/O result of a failure.
  struct Got {
    uint32_t count = 0;
    uint16_t error = 0;
  };
  using Source = std::function<Got(std::span<uint8_t> into)>;

  void Restart();
  // The next line; at the end an empty one. The I/O result, 0 for success.
  uint16_t ReadLine(const Source& source, Str255& line);
  bool AtEnd(const Source& source, uint16_t& error);

 private:
  int Peek(const Source& source, uint16_t& error);

  std::string buffer_;       // bytes read and not yet taken
  std::size_t pos_ = 0;
  bool at_end_ = false;      // the last byte or a Ctrl-Z has been reached
};

// A text file read line by line, by TextLineReader's rule.
struct TextFile {
  bool assigned = false;
  std::string name;
  int handle = -1;
  bool input = false;
  TextLineReader reader;
};

void Assign(TextFile& f, std::string_view dos_name);
void Reset(TextFile& f, IoCheck check = IoCheck::On);     // for reading
void Rewrite(TextFile& f, IoCheck check = IoCheck::On);   // for writing
void ReadLn(TextFile& f, Str255& line, IoCheck check = IoCheck::On);
void WriteLn(TextFile& f, std::string_view line, IoCheck check = IoCheck::On);
bool Eof(TextFile& f, IoCheck check = IoCheck::On);
void Close(TextFile& f, IoCheck check = IoCheck::On);

}  // namespace pc
