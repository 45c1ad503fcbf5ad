// A line is a transport (the host's descriptors: a socket, a pty, a
// terminal, standard input and output) with a chain of filters over it, one
// for each layer of what the caller's side speaks. The caller's bytes go up
// the chain from the transport to the program, the program's go down it to
// the transport. Each filter knows its own layer and nothing of the others;
// the chain is put together from the line's options in one place
// (BuildFilterChain).
//
// Every call into a filter and every call a filter makes into the line is
// made with the line's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line/line.h"

namespace pc {

// What the chain reaches at its two ends: the line.
class LineEnds {
 public:
  virtual ~LineEnds() = default;
  // The caller's bytes for the program, from the top of the chain.
  virtual void ToProgram(const uint8_t* data, size_t n) = 0;
  // A byte with line status (kLine* bits; a BREAK is a NUL with kLineBreak)
  // in its place among the caller's bytes, past any filter above the one
  // that found it.
  virtual void ToProgramWithStatus(uint8_t byte, uint8_t status) = 0;
  // Bytes for the caller, from the bottom of the chain, queued in order.
  // What the output queue cannot take waits behind it (within a bound),
  // so a filter's own commands are never cut.
  virtual void ToWire(const uint8_t* data, size_t n) = 0;
  // What is queued now is the line's own (a filter's question, what puts
  // the screen back after it), not the program's to take back.
  virtual void MarkOwnFront() = 0;
  // The program's output or input was let go (a probe settled): the
  // program's waits hear of it once the lock is released.
  virtual void Released() = 0;
  // The call is to end without the program's word: the line hangs up once
  // its lock is released, `why` in its trace and, unless `quiet`, on
  // standard error.
  virtual void EndCall(std::string why, bool quiet) = 0;
  // "VPC_COMn", for the trace.
  virtual const std::string& Name() const = 0;
};

class LineFilter {
 public:
  virtual ~LineFilter() = default;

  // Called once by the chain: the filter above (toward the program) and
  // below (toward the transport); null at either end of the chain.
  void Link(LineFilter* above, LineFilter* below, LineEnds* ends) {
    above_ = above;
    below_ = below;
    ends_ = ends;
  }

  // The call is up: a filter's opening words (offers, a question), and then
  // those of the filters above (StartAbove), which a filter may hold back
  // until it is ready for them. The chain starts its bottom filter.
  virtual void Start() { StartAbove(); }
  // The caller's bytes from below, split anywhere.
  virtual void Receive(const uint8_t* data, size_t n) { PassUp(data, n); }
  // The program's bytes from above: takes as many whole as fit in `room`
  // bytes on the wire, takes that much off `room`, and returns how many of
  // `data` it took.
  virtual size_t Send(const uint8_t* data, size_t n, size_t& room) { return PassDown(data, n, room); }
  // Bytes of a filter above that go to the caller whatever the room; they
  // pass the filters below (telnet escapes them) but none above.
  virtual void SendOwn(const uint8_t* data, size_t n) { PassOwnDown(data, n); }
  // The program's BREAK for the caller; a filter that speaks a protocol
  // with one sends it. False: nothing below sends breaks.
  virtual bool SendBreak() { return below_ && below_->SendBreak(); }
  // The most bytes on the wire that one byte from above can become.
  virtual size_t Widest() const { return below_ ? below_->Widest() : 1; }
  // The program's output waits (room 0) while this filter holds it.
  virtual bool HoldsOutput() const { return false; }
  // The filter is waiting for the caller's answers: the line reads them
  // even while the program holds the caller back.
  virtual bool AwaitsInput() const { return false; }
  // Input the filter holds for later (bounded by what the line reads).
  virtual size_t HeldInput() const { return 0; }
  // The most bytes the filter's output to the program may exceed a read by.
  virtual size_t InputGrowth() const { return 0; }
  // When Tick has something to do next (RealMs), or -1.
  virtual int64_t NextDeadlineMs() const { return -1; }
  virtual void Tick(int64_t /*now_ms*/) {}
  // Bytes went from the output queue to the host.
  virtual void Sent(const uint8_t* /*data*/, size_t /*n*/) {}
  // The program's queued output is taken back: of `queued`, the bytes
  // behind the line's own `own` bytes (already in `kept`), appends to
  // `kept` what must still go out. Called top first.
  virtual void KeepOnDiscard(std::string_view /*own*/, std::string_view /*queued*/, std::string& /*kept*/) const {}
  // The carrier is gone.
  virtual void CarrierLost() {}

 protected:
  void PassUp(const uint8_t* data, size_t n) {
    if (above_) {
      above_->Receive(data, n);
    } else {
      ends_->ToProgram(data, n);
    }
  }
  size_t PassDown(const uint8_t* data, size_t n, size_t& room) {
    if (below_) return below_->Send(data, n, room);
    n = n < room ? n : room;
    ends_->ToWire(data, n);
    room -= n;
    return n;
  }
  void PassOwnDown(const uint8_t* data, size_t n) {
    if (below_) {
      below_->SendOwn(data, n);
    } else {
      ends_->ToWire(data, n);
    }
  }
  void StartAbove() {
    if (above_) above_->Start();
  }
  LineEnds& Ends() const { return *ends_; }

 private:
  LineFilter* above_ = nullptr;
  LineFilter* below_ = nullptr;
  LineEnds* ends_ = nullptr;
};

// The filters of one line, bottom (nearest the transport) first.
class FilterChain {
 public:
  FilterChain() = default;
  FilterChain(std::vector<std::unique_ptr<LineFilter>> filters, LineEnds* ends);

  bool Empty() const { return filters_.empty(); }
  void Start();
  // Into the bottom filter, or the program when there is none.
  void Receive(const uint8_t* data, size_t n);
  // Into the top filter, or the wire.
  size_t Send(const uint8_t* data, size_t n, size_t& room);
  bool SendBreak();
  size_t Widest() const;
  bool HoldsOutput() const;
  bool AwaitsInput() const;
  size_t HeldInput() const;
  size_t InputGrowth() const;
  int64_t NextDeadlineMs() const;
  void Tick(int64_t now_ms);
  void Sent(const uint8_t* data, size_t n);
  void KeepOnDiscard(std::string_view own, std::string_view queued, std::string& kept) const;
  void CarrierLost();

 private:
  std::vector<std::unique_ptr<LineFilter>> filters_;
  LineEnds* ends_ = nullptr;
};

// The chain for a line with these settings, from its options: the PROXY
// header, telnet, the charset and the probe, each where the line's options
// ask for it.
FilterChain BuildFilterChain(const LineSettings& settings, LineEnds* ends);

// The steady clock in milliseconds, as the filters' deadlines count.
int64_t RealMs();

}  // namespace pc
