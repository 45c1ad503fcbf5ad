/*
 * Checks how command lines become Options and how a call's time limit is worked out from them.
 * Each test sets its own arguments behind a fixed beginning that parses by itself or with them,
 * builds an argv over the strings and hands it to ParseOptions. The time limit test passes the
 * result on to TimeLimitSeconds with a drop file made by hand; the others look at the parsed
 * fields and the error text. Every case parses into a fresh Options, so no case depends on an
 * earlier one.
 */
#include "tools/logondoor-run/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace launcher {
namespace {

// The arguments come by value because the fixed ones are inserted in front and argv needs writable
// characters. The pointers are taken only after that insert, since moving the strings could leave
// them dangling. A failed parse is reported with EXPECT, as ASSERT cannot be used in a function
// that returns a value.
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
  // No minutes leaves the TimeLeft field out altogether, which is a different input from a field
  // of 0. SecLevel is there in both, so the time has to be found by its field name.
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
  // Minutes become seconds: 45 gives 2700, and --time-limit 0.5 gives 30. A result of 0 means no
  // limit, which is also what -3 minutes gives. The command line wins even over a drop file of 0
  // minutes (90 gives 5400), and of two --time-limit options the last counts: off, then 2, gives
  // 120.
  for (const Case& c : cases)
    EXPECT_EQ(TimeLimitSeconds(Parsed(c.args), call_with(c.minutes)), c.seconds)
        << c.args.size() << " args, " << c.minutes.value_or(-999) << " minutes";
}

// Each option's values on both sides of their bounds: what is taken is
// kept as given, what is not is one line naming the option.
TEST(OptionsTest, EachOptionsBoundsOnBothSides) {
  const std::string thirty(30, 'a');
  // Sixty bytes as UTF-8 but thirty characters, so this name is taken only if the limit counts
  // characters; it is kept as thirty CP437 bytes.
  std::string thirty_accented;
  for (int i = 0; i < 30; ++i) thirty_accented += "\u00e9";  // one CP437 byte each
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: taken
    std::function<bool(const Options&)> kept = nullptr;
  } cases[] = {
      {{"--node", "0"}, "", [](const Options& o) { return o.node == 0; }},
      {{"--node", "255"}, "", [](const Options& o) { return o.node == 255; }},
      {{"--node", "256"}, "--node takes a node number 0 to 255"},
      {{"--node", "-1"}, "--node takes a node number 0 to 255"},
      {{"--node", "1x"}, "--node takes a node number 0 to 255"},
      {{"--board-name", thirty}, "", [&](const Options& o) { return o.board_name == thirty; }},
      {{"--board-name", thirty_accented}, "",
       [](const Options& o) { return o.board_name == std::string(30, '\x82'); }},
      {{"--board-name", thirty + "a"}, "--board-name takes at most 30 characters"},
      {{"--time-limit", "0.5"}, "", [](const Options& o) { return o.time_limit_minutes == 0.5 && !o.time_limit_off; }},
      {{"--time-limit", "1000000"}, "", [](const Options& o) { return o.time_limit_minutes == 1e6; }},
      {{"--time-limit", "off"}, "", [](const Options& o) { return o.time_limit_off && !o.time_limit_minutes; }},
      {{"--time-limit", "0"}, "--time-limit takes minutes (more than 0) or off"},
      {{"--time-limit", "0.0"}, "--time-limit takes minutes (more than 0) or off"},
      {{"--time-limit", "1000001"}, "--time-limit takes minutes (more than 0) or off"},
      {{"--time-limit", "-2"}, "--time-limit takes minutes (more than 0) or off"},
      {{"--time-limit", "1e3"}, "--time-limit takes minutes (more than 0) or off"},
      {{"--connect", "1"}, "", [](const Options& o) { return o.connect_port == 1 && o.connect_host == "127.0.0.1"; }},
      {{"--connect", "bbs:65535"}, "", [](const Options& o) { return o.connect_port == 65535 && o.connect_host == "bbs"; }},
      {{"--connect", "0"}, "--connect takes [HOST:]PORT, a port 1 to 65535"},
      {{"--connect", "65536"}, "--connect takes [HOST:]PORT, a port 1 to 65535"},
      {{"--connect", "a,b:23"}, "--connect takes [HOST:]PORT, a port 1 to 65535"},
  };
  for (Case& c : cases) {
    std::vector<std::string> args = {"logondoor-run", "--door32", "D", "--home", "H"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Options o;
    std::string error;
    // ParseOptions is called directly, since Parsed would report each refusal as a failure.
    bool taken = ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    // Every case here is an option and its value, so both indexes exist.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(taken, c.error.empty());
    EXPECT_EQ(error, c.error);
    // Refused cases carry no check, and calling an empty std::function would throw.
    if (taken && c.kept) {
      EXPECT_TRUE(c.kept(o));
    }
  }
}

// The guest's own options: --nodes and --per-address 1 to 255.
TEST(OptionsTest, GuestNodeCountsOnBothSides) {
  struct Case {
    const char* option;
    const char* value;
    bool taken;
  } cases[] = {{"--nodes", "1", true},         {"--nodes", "255", true},        {"--nodes", "0", false},
               {"--nodes", "256", false},      {"--per-address", "1", true},    {"--per-address", "255", true},
               {"--per-address", "0", false},  {"--per-address", "256", false}, {"--nodes", "4x", false}};
  for (const Case& c : cases) {
    // A guest's command line has no drop file or home, so the fixed part differs from the one in
    // Parsed.
    std::vector<std::string> args = {"logondoor-run", "--guest", "--node", "auto", c.option, c.value};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Options o;
    std::string error;
    bool taken = ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    EXPECT_EQ(taken, c.taken) << c.option << " " << c.value << ": " << error;
    if (taken) {
      // The value was taken, so atoi reads a plain number; 4x, which atoi would read as 4, has to
      // be refused before this.
      EXPECT_EQ(std::string(c.option) == "--nodes" ? o.guest.nodes : o.guest.per_address, std::atoi(c.value));
    } else {
      EXPECT_EQ(error, std::string(c.option) + " takes a number 1 to 255");
    }
  }
}

}  // namespace
}  // namespace launcher
