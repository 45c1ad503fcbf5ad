#include "tools/logondoor-run/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace launcher {
namespace {

Options Parsed(std::vector<std::string> args) {
  args.insert(args.begin(), {"logondoor-run", "--door32", "D", "--home", "H"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Options o;
  std::string error;
  EXPECT_TRUE(ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error)) << error;
  return o;
}

// The caller's time: the drop file's minutes left unless the command line
// says otherwise; a drop file of no minutes sets none.
TEST(TimeLimitTest, FromTheDropFileUnlessSaid) {
  auto call_with = [](std::optional<int64_t> minutes) {
    doorfile::CallFile call;
    call.assignments.push_back({"DoorInfo", "SecLevel", int64_t{100}, 8});
    if (minutes) call.assignments.push_back({"DoorInfo", "TimeLeft", *minutes, 9});
    return call;
  };
  struct Case {
    std::vector<std::string> args;
    std::optional<int64_t> minutes;
    double seconds;
  } cases[] = {
      {{}, 45, 2700},
      {{}, 0, 0},
      {{}, -3, 0},
      {{}, std::nullopt, 0},
      {{"--time-limit", "off"}, 45, 0},
      {{"--time-limit", "0.5"}, 45, 30},
      {{"--time-limit", "90"}, 0, 5400},
      {{"--time-limit", "off", "--time-limit", "2"}, 45, 120},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeLimitSeconds(Parsed(c.args), call_with(c.minutes)), c.seconds)
        << c.args.size() << " args, " << c.minutes.value_or(-999) << " minutes";
}

}  // namespace
}  // namespace launcher
