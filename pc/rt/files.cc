#include "pc/rt/files.h"

#include <algorithm>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/rt/rt.h"

namespace pc {
namespace {

constexpr std::size_t kTextChunk = 4096;
constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
// A record size of 0 would make sizes and positions meaningless; the run
// time's untyped files use 128.
constexpr uint16_t kDefaultRecordSize = 128;

// Ends a file operation. With checking on, a failure is a run-time error
// with the result as its code; with checking off every operation leaves its
// result (0 for success) for IoResult.
bool Done(uint16_t code, IoCheck check) {
  if (check == IoCheck::Off) {
    SetIoResult(code);
  } else if (code != 0) {
    RunError(code);
  }
  return code == 0;
}

uint16_t CloseHandle(int& handle) {
  if (handle < 0) return kIoFileNotOpen;
  uint16_t error = DosClose(handle);
  handle = -1;
  return error;
}

// The byte position and the byte size of an open file, position kept.
struct Extent {
  uint32_t pos = 0;
  uint32_t size = 0;
  uint16_t error = 0;
};
Extent ExtentOf(int handle) {
  DosResult<uint32_t> pos = DosSeek(handle, 0, SeekFrom::Current);
  if (!pos.ok()) return {0, 0, pos.error};
  DosResult<uint32_t> end = DosSeek(handle, 0, SeekFrom::End);
  if (!end.ok()) return {0, 0, end.error};
  DosResult<uint32_t> back = DosSeek(handle, static_cast<int32_t>(pos.value), SeekFrom::Start);
  return {pos.value, end.value, back.error};
}

TextLineReader::Source DosSource(int handle) {
  return [handle](std::span<uint8_t> into) {
    DosResult<uint32_t> got = DosRead(handle, into);
    return TextLineReader::Got{got.value, got.error};
  };
}

uint16_t TextReadable(const TextFile& f) {
  if (f.handle < 0) return kIoFileNotOpen;
  return f.input ? 0 : kIoNotOpenForInput;
}

}  // namespace

void TextLineReader::Restart() {
  buffer_.clear();
  pos_ = 0;
  at_end_ = false;
}

// The next byte, refilling in chunks; -1 at the end, which is the last byte
// or the first Ctrl-Z.
int TextLineReader::Peek(const Source& source, uint16_t& error) {
  if (pos_ >= buffer_.size() && !at_end_) {
    buffer_.resize(kTextChunk);
    pos_ = 0;
    Got got = source(std::span(reinterpret_cast<uint8_t*>(buffer_.data()), kTextChunk));
    buffer_.resize(got.error == 0 ? std::min<std::size_t>(got.count, kTextChunk) : 0);
    if (got.error != 0) error = got.error;
    if (buffer_.empty()) at_end_ = true;
  }
  if (pos_ >= buffer_.size()) return -1;
  uint8_t byte = static_cast<uint8_t>(buffer_[pos_]);
  if (byte == kCtrlZ) {
    at_end_ = true;
    buffer_.clear();
    pos_ = 0;
    return -1;
  }
  return byte;
}

uint16_t TextLineReader::ReadLine(const Source& source, Str255& line) {
  uint16_t error = 0;
  std::size_t kept = 0;
  char* out = line.data();
  for (int byte = Peek(source, error); byte >= 0; byte = Peek(source, error)) {
    ++pos_;
    if (byte == kCr) {
      if (Peek(source, error) == kLf) ++pos_;
      break;
    }
    if (kept < Str255::capacity()) out[kept++] = static_cast<char>(byte);
  }
  line.SetLength(kept);
  return error;
}

bool TextLineReader::AtEnd(const Source& source, uint16_t& error) { return Peek(source, error) < 0; }

void Assign(TypedFile& f, std::string_view dos_name) {
  f.assigned = true;
  f.name = dos_name;
  f.handle = -1;
}

void Reset(TypedFile& f, uint16_t record_size, IoCheck check) {
  if (!f.assigned) return void(Done(kIoFileNotAssigned, check));
  if (f.handle >= 0) CloseHandle(f.handle);
  f.record_size = record_size == 0 ? kDefaultRecordSize : record_size;
  DosResult<int> opened = DosOpen(f.name, FileMode);
  if (opened.ok()) f.handle = opened.value;
  Done(opened.error, check);
}

void Rewrite(TypedFile& f, uint16_t record_size, IoCheck check) {
  if (!f.assigned) return void(Done(kIoFileNotAssigned, check));
  if (f.handle >= 0) CloseHandle(f.handle);
  f.record_size = record_size == 0 ? kDefaultRecordSize : record_size;
  DosResult<int> created = DosCreate(f.name);
  if (created.ok()) f.handle = created.value;
  Done(created.error, check);
}

void Read(TypedFile& f, std::span<uint8_t> record, IoCheck check) {
  if (f.handle < 0) {
    Done(kIoFileNotOpen, check);
    return;
  }
  std::size_t want = std::min<std::size_t>(record.size(), f.record_size);
  DosResult<uint32_t> got = DosRead(f.handle, record.first(want));
  if (!got.ok()) {
    Done(got.error, check);
    return;
  }
  // A record buffer smaller than the record still moves on by a whole record.
  if (want < f.record_size) {
    DosSeek(f.handle, static_cast<int32_t>(f.record_size - want), SeekFrom::Current);
  }
  Done(got.value < want ? kIoDiskReadError : 0, check);
}

void Write(TypedFile& f, std::span<const uint8_t> record, IoCheck check) {
  if (f.handle < 0) {
    Done(kIoFileNotOpen, check);
    return;
  }
  std::vector<uint8_t> whole(f.record_size, 0);
  std::copy_n(record.begin(), std::min<std::size_t>(record.size(), whole.size()), whole.begin());
  DosResult<uint32_t> put = DosWrite(f.handle, whole);
  if (!put.ok()) {
    Done(put.error, check);
    return;
  }
  Done(put.value < whole.size() ? kIoDiskWriteError : 0, check);
}

void Seek(TypedFile& f, uint32_t record_number, IoCheck check) {
  if (f.handle < 0) {
    Done(kIoFileNotOpen, check);
    return;
  }
  uint64_t offset = uint64_t{record_number} * f.record_size;
  if (offset > INT32_MAX) {
    Done(kDosInvalidFunction, check);
    return;
  }
  Done(DosSeek(f.handle, static_cast<int32_t>(offset), SeekFrom::Start).error, check);
}

uint32_t FileSize(TypedFile& f, IoCheck check) {
  if (f.handle < 0) return Done(kIoFileNotOpen, check), 0;
  Extent e = ExtentOf(f.handle);
  return Done(e.error, check) ? e.size / f.record_size : 0;
}

uint32_t FilePos(TypedFile& f, IoCheck check) {
  if (f.handle < 0) return Done(kIoFileNotOpen, check), 0;
  DosResult<uint32_t> pos = DosSeek(f.handle, 0, SeekFrom::Current);
  return Done(pos.error, check) ? pos.value / f.record_size : 0;
}

// In bytes, not records: a partial record at the end is not the end, so
// reading on meets the read error that a damaged file deserves.
bool Eof(TypedFile& f, IoCheck check) {
  if (f.handle < 0) return Done(kIoFileNotOpen, check), true;
  Extent e = ExtentOf(f.handle);
  return Done(e.error, check) ? e.pos >= e.size : true;
}

void Close(TypedFile& f, IoCheck check) { Done(CloseHandle(f.handle), check); }

void Assign(TextFile& f, std::string_view dos_name) {
  f.assigned = true;
  f.name = dos_name;
  f.handle = -1;
  f.input = false;
  f.reader.Restart();
}

// Text files are opened for reading alone, in compatibility mode: FileMode
// is for typed files.
void Reset(TextFile& f, IoCheck check) {
  if (!f.assigned) return void(Done(kIoFileNotAssigned, check));
  if (f.handle >= 0) CloseHandle(f.handle);
  f.reader.Restart();
  DosResult<int> opened = DosOpen(f.name, kAccessRead | kShareCompatibility);
  if (opened.ok()) {
    f.handle = opened.value;
    f.input = true;
  }
  Done(opened.error, check);
}

void Rewrite(TextFile& f, IoCheck check) {
  if (!f.assigned) return void(Done(kIoFileNotAssigned, check));
  if (f.handle >= 0) CloseHandle(f.handle);
  f.reader.Restart();
  DosResult<int> created = DosCreate(f.name);
  if (created.ok()) {
    f.handle = created.value;
    f.input = false;
  }
  Done(created.error, check);
}

// At the end of the file ReadLn gives an empty line and no error, so a loop
// that reads one line too many shows a blank line rather than stopping.
void ReadLn(TextFile& f, Str255& line, IoCheck check) {
  line = "";
  uint16_t error = TextReadable(f);
  if (error != 0) {
    Done(error, check);
    return;
  }
  Done(f.reader.ReadLine(DosSource(f.handle), line), check);
}

void WriteLn(TextFile& f, std::string_view line, IoCheck check) {
  if (f.handle < 0 || f.input) {
    Done(f.handle < 0 ? kIoFileNotOpen : kIoNotOpenForOutput, check);
    return;
  }
  std::string bytes(line);
  bytes += "\r\n";
  DosResult<uint32_t> put =
      DosWrite(f.handle, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!put.ok()) {
    Done(put.error, check);
    return;
  }
  Done(put.value < bytes.size() ? kIoDiskWriteError : 0, check);
}

bool Eof(TextFile& f, IoCheck check) {
  uint16_t error = TextReadable(f);
  if (error != 0) return Done(error, check), true;
  bool at_end = f.reader.AtEnd(DosSource(f.handle), error);
  Done(error, check);
  return at_end;
}

void Close(TextFile& f, IoCheck check) {
  uint16_t error = CloseHandle(f.handle);
  f.input = false;
  f.reader.Restart();
  Done(error, check);
}

}  // namespace pc
