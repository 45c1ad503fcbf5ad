// VPC_KEYS: keys pressed at the local keyboard at set PC times, e.g.
// "0.5:y,2:Enter,3.25:F1". A WaitClient presses each key when its time
// comes, so a wait at instant speed jumps straight to the next key.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/crt/keyboard.h"

namespace pc {

struct ScriptedKey {
  int64_t at_us;
  PcKey key;
  friend bool operator==(const ScriptedKey&, const ScriptedKey&) = default;
};

// The keys in time order, or nullopt when the text does not parse.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text);

class KeyScript : public WaitClient {
 public:
  void Load(std::vector<ScriptedKey> keys);
  bool Done() const { return next_ == keys_.size(); }
  void Serve(int64_t now_us) override;
  int64_t NextDeadline() const override;

 private:
  std::vector<ScriptedKey> keys_;
  std::size_t next_ = 0;
};

}  // namespace pc
