// The charset layer of a line (charset=utf8, or what charset=auto finds):
// the program's CP437 goes out as UTF-8 and the caller's UTF-8 comes back
// as CP437. Off, it passes every byte as it is.
#pragma once

#include <atomic>

#include "pc/line/charset.h"
#include "pc/line/filter.h"

namespace pc {

class CharsetFilter final : public LineFilter {
 public:
  explicit CharsetFilter(bool utf8) : utf8_(utf8) {}

  // The caller's terminal shows UTF-8 (true) or CP437. Before the line's
  // lock is released, and ahead of whatever lets the program's thread
  // write (the probe's settling), which then reads it without the lock.
  void SetUtf8(bool on) { utf8_.store(on); }
  bool Utf8() const { return utf8_.load(); }

  void Receive(const uint8_t* data, size_t n) override;
  size_t Send(const uint8_t* data, size_t n, size_t& room) override;
  // A UTF-8 character holds no 255, the one byte that grows below (telnet
  // doubles it): the widest character is the widest on the wire.
  size_t Widest() const override;
  size_t InputGrowth() const override;
  // The rest of a character that is partly sent goes out too, so that the
  // caller's terminal never sees half of one.
  void KeepOnDiscard(std::string_view own, std::string_view queued, std::string& kept) const override;

 private:
  std::atomic<bool> utf8_;
  Utf8Decoder decoder_;
};

}  // namespace pc
