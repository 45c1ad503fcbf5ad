#include "pc/line/probe_filter.h"

#include <gtest/gtest.h>

#include "pc/line/charset_filter.h"
#include "pc/line/tests/filter_ends.h"

namespace pc {
namespace {

using test::Bytes;
using test::FilterEnds;

int64_t fake_now_ms = 0;
int64_t FakeNow() { return fake_now_ms; }

// The probe under the charset, as charset=auto puts them.
struct ProbedChain {
  ProbedChain() {
    fake_now_ms = 1000;
    auto charset = std::make_unique<CharsetFilter>(false);
    CharsetFilter* decides = charset.get();
    chain = test::ChainOf(&ends,
                          std::make_unique<ProbeFilter>(nullptr, [decides](bool utf8) { decides->SetUtf8(utf8); }, FakeNow),
                          std::move(charset));
    chain.Start();
  }
  FilterEnds ends;
  FilterChain chain;
};

const std::string kQuestion = "\x1b[6n\xc3\xa9\x1b[6n";

// The answers come among keys typed meanwhile, cut anywhere: the program
// gets the keys alone, in the character set found, and its output waits
// until then.
TEST(ProbeFilterTest, TakesTheAnswersOutAndHoldsTheKeysHoweverSplit) {
  struct Case {
    std::string answers;  // around a typed e-acute
    std::string keys;
    std::string wipe;
  } cases[] = {
      {"\x1b[5;10R" "\xc3\xa9" "\x1b[5;11R", "\x82", "\x1b[5;10H \x1b[5;10H"},      // one column: UTF-8
      {"\x1b[5;10R" "\xc3\xa9" "\x1b[5;12R", "\xc3\xa9", "\x1b[5;10H  \x1b[5;10H"},  // two: CP437
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.answers.size(); ++cut) {
      ProbedChain probed;
      EXPECT_EQ(probed.ends.wire, kQuestion);
      EXPECT_EQ(probed.ends.own_front, kQuestion.size());
      EXPECT_TRUE(probed.chain.HoldsOutput());
      EXPECT_EQ(test::SendAll(probed.chain, "x"), 0u);
      test::ReceiveSplit(probed.chain, c.answers, cut);
      EXPECT_EQ(probed.ends.program, c.keys) << cut;
      EXPECT_EQ(probed.ends.released, 1) << cut;
      EXPECT_EQ(probed.ends.wire, kQuestion + c.wipe) << cut;
      EXPECT_EQ(probed.ends.own_front, probed.ends.wire.size());
      EXPECT_FALSE(probed.chain.HoldsOutput());
      EXPECT_EQ(test::SendAll(probed.chain, "\x82"), 1u);
    }
  }
}

// No answer in time is CP437; an answer that comes late is still no key,
// until the watch for late ones ends.
TEST(ProbeFilterTest, SilenceIsCp437AndALateAnswerIsNoKey) {
  ProbedChain probed;
  probed.chain.Receive(Bytes("k"), 1);
  EXPECT_EQ(probed.chain.HeldInput(), 1u);
  EXPECT_TRUE(probed.chain.AwaitsInput());
  EXPECT_EQ(probed.ends.program, "");
  fake_now_ms += CharsetProbe::kAnswerWaitMs;
  probed.chain.Tick(fake_now_ms);
  EXPECT_FALSE(probed.chain.HoldsOutput());
  EXPECT_FALSE(probed.chain.AwaitsInput());
  EXPECT_EQ(probed.ends.program, "k");
  probed.chain.Receive(Bytes("\x1b[1;1R\x1b[1;3"), 11);
  EXPECT_EQ(probed.ends.program, "k");
  fake_now_ms += CharsetProbe::kLateAnswerMs;
  probed.chain.Tick(fake_now_ms);
  EXPECT_EQ(probed.chain.NextDeadlineMs(), -1);
  // The watch has ended: a cut answer is the caller's after all.
  EXPECT_EQ(probed.ends.program, "k\x1b[1;3");
  probed.chain.Receive(Bytes("\x1b[1;1R"), 6);
  EXPECT_EQ(probed.ends.program, "k\x1b[1;3\x1b[1;1R");
}

TEST(ProbeFilterTest, ALostCarrierLetsTheOutputGo) {
  ProbedChain probed;
  probed.chain.CarrierLost();
  EXPECT_FALSE(probed.chain.HoldsOutput());
  EXPECT_EQ(probed.chain.NextDeadlineMs(), -1);
}

}  // namespace
}  // namespace pc
