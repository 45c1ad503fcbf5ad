// A line's ends for filter tests: what reaches the program (with each
// status byte's place) and the wire, and where the line's own bytes end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/line/filter.h"

namespace pc::test {

class FilterEnds final : public LineEnds {
 public:
  void ToProgram(const uint8_t* data, size_t n) override { program.append(reinterpret_cast<const char*>(data), n); }
  void ToProgramWithStatus(uint8_t byte, uint8_t status) override {
    statuses.push_back({program.size(), status});
    program.push_back(static_cast<char>(byte));
  }
  void ToWire(const uint8_t* data, size_t n) override { wire.append(reinterpret_cast<const char*>(data), n); }
  void MarkOwnFront() override { own_front = wire.size(); }
  void Released() override { ++released; }
  void EndCall(std::string why, bool quiet) override {
    ended = why;
    ended_quietly = quiet;
  }
  const std::string& Name() const override { return name; }

  std::string program;
  std::vector<std::pair<size_t, uint8_t>> statuses;  // offset in `program`, kLine* bits
  std::string wire;
  size_t own_front = 0;
  int released = 0;
  std::string ended;  // why the call was ended, if it was
  bool ended_quietly = false;
  std::string name = "VPC_COM1";
};

inline const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Feeds `input` to `chain` in two pieces cut at `cut`.
inline void ReceiveSplit(FilterChain& chain, std::string_view input, size_t cut) {
  chain.Receive(Bytes(input), cut);
  chain.Receive(Bytes(input) + cut, input.size() - cut);
}

// Sends all of `data` with ample room; returns how much was taken.
inline size_t SendAll(FilterChain& chain, std::string_view data) {
  size_t room = 1 << 20;
  return chain.Send(Bytes(data), data.size(), room);
}

template <typename... Filters>
FilterChain ChainOf(LineEnds* ends, std::unique_ptr<Filters>... filters) {
  std::vector<std::unique_ptr<LineFilter>> list;
  (list.push_back(std::move(filters)), ...);
  return FilterChain(std::move(list), ends);
}

}  // namespace pc::test
