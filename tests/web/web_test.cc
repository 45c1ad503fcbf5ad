// The show in a browser, as a caller of today sees it: the page loaded from
// websockify, which bridges its WebSocket to the show's telnet port under
// systemd-socket-activate (one logondoor-run per connection), in Debian's
// headless chromium driven through chromedriver's WebDriver protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "pc/line/tests/peer.h"
#include "tests/guest/show_callers.h"
#include "tests/support/e2e.h"
#include "tests/support/image.h"
#include "tests/web/webdriver.h"

namespace {

using namespace webdriver;

struct WebShow {
  std::string dir = e2e::MakeWorkDir();
  show_callers::Server show;
  Child bridge, driver;
  uint16_t web_port = 0, driver_port = 0;
  std::unique_ptr<WebDriver> browser;

  void Start(const std::string& query = "?scale=1") {
    std::filesystem::create_directory(dir + "/tmp");
    ASSERT_TRUE(show.Start({LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--nodes", "4", "--run-dir", dir + "/run"},
                           {{"TMPDIR", dir + "/tmp"},
                            {"VPC_SCREEN_DUMP", dir + "/dump"},
                            {"VPC_TRACE", dir + "/trace.txt"}},
                           dir + "/show.txt"));
    web_port = pc::test::FreePort();
    ASSERT_TRUE(bridge.Start({"/usr/bin/websockify", "--web", WEB_DIR, "127.0.0.1:" + std::to_string(web_port),
                              "127.0.0.1:" + std::to_string(show.port())},
                             dir + "/bridge.txt"));
    driver_port = pc::test::FreePort();
    ASSERT_TRUE(driver.Start({"/usr/bin/chromedriver", "--port=" + std::to_string(driver_port)}, dir + "/driver.txt"));
    ASSERT_TRUE(WaitFor([&] { return Listening(web_port) && Listening(driver_port); }, 20s))
        << e2e::ReadText(dir + "/bridge.txt") << e2e::ReadText(dir + "/driver.txt");
    browser = std::make_unique<WebDriver>(driver_port);
    ASSERT_TRUE(browser->NewSession(dir + "/profile"));
    browser->Go("http://127.0.0.1:" + std::to_string(web_port) + "/index.html" + query);
  }

  // What the page's screen shows, as the dump's text has it.
  std::string PageText() { return browser->Run("return window.logondoor ? window.logondoor.text() : ''"); }
  bool PageSays(const std::string& text) { return PageText().find(text) != std::string::npos; }

  std::vector<int> Ended() const { return show.EndedCodes(); }
  std::string CallLog() const { return e2e::ReadText(dir + "/run/logondoor.log"); }
};

// The canvas as the page shows it now.
e2e::Image Canvas(WebDriver& browser, const std::string& dir) {
  const std::string url = browser.Run("return document.getElementById('screen').toDataURL('image/png')");
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return {};
  e2e::WriteFile(dir, "canvas.png", Base64Decode(url.substr(prefix.size())));
  return e2e::ReadPng(dir + "/canvas.png");
}

// Cells of 8 x 16 pixels that are the same, pixel for pixel, in both.
int SameCells(const e2e::Image& got, const e2e::Image& want) {
  int same = 0;
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column) {
      bool equal = true;
      for (int y = row * 16; y < row * 16 + 16 && equal; ++y)
        for (int x = column * 8; x < column * 8 + 8 && equal; ++x) equal = got.At(x, y) == want.At(x, y);
      same += equal;
    }
  return same;
}

}  // namespace

namespace {

TEST(WebTest, TheShowPlaysInThePageAsTheDoorDrewItAndAKeyEndsIt) {
  WebShow web;
  ASSERT_NO_FATAL_FAILURE(web.Start());
  ASSERT_TRUE(WaitFor([&] { return web.PageSays(show_callers::kPrompt); }, 60s)) << web.PageText();
  ASSERT_TRUE(web.browser->Type("x"));
  ASSERT_TRUE(WaitFor([&] { return !web.Ended().empty(); }, 20s));
  EXPECT_EQ(web.Ended(), std::vector<int>{0});
  EXPECT_NE(web.CallLog().find("error level 0"), std::string::npos) << web.CallLog();
  ASSERT_TRUE(WaitFor([&] { return web.browser->Run("return String(window.logondoor.ended)") == "true"; }, 10s));
  EXPECT_NE(web.browser->Run("return document.title").find("ended"), std::string::npos);
  EXPECT_NE(web.browser->Run("return document.getElementById('status').textContent").find("ended"),
            std::string::npos);

  // The page answered both questions of the charset probe as the code-page
  // terminal it is (the probe's two bytes took two columns), and the door
  // sent CP437.
  const std::string reports = web.browser->Run("return window.logondoor.reports");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reports, m, std::regex(R"((\d+);(\d+) (\d+);(\d+) )"))) << reports;
  EXPECT_EQ(m[1], m[3]);
  EXPECT_EQ(std::stoi(m[4]) - std::stoi(m[2]), 2) << reports;
  EXPECT_NE(e2e::ReadText(web.dir + "/trace.txt").find("the caller's terminal shows CP437"), std::string::npos);

  const e2e::Image dump = e2e::ReadPng(web.dir + "/dump.png");
  const e2e::Image canvas = Canvas(*web.browser, web.dir);
  ASSERT_EQ(dump.width, 640);
  ASSERT_EQ(dump.height, 400);
  ASSERT_EQ(canvas.width, 640);
  ASSERT_EQ(canvas.height, 400);
  const int same = SameCells(canvas, dump);
  EXPECT_GE(same, 1900);
  std::printf("%d of 2000 cells as the dump draws them\n", same);
  const std::string first_frame =
      web.browser->Run("return String(window.logondoor.firstFrameMs - window.logondoor.openedMs)");
  std::printf("first frame %s ms after the connection opened\n", first_frame.c_str());
}

TEST(WebTest, APageClosedMidShowEndsItsCallAsAHangUp) {
  WebShow web;
  // Without ?scale=1 the screen fills the window, in device pixels.
  ASSERT_NO_FATAL_FAILURE(web.Start(""));
  ASSERT_TRUE(WaitFor([&] { return web.PageSays("Connecting Speed"); }, 60s)) << web.PageText();
  EXPECT_EQ(web.browser->Run("const c = document.getElementById('screen');"
                             "return [c.width, c.height].join(' ')"),
            web.browser->Run("return [innerWidth, innerHeight].map(n => Math.round(n * devicePixelRatio)).join(' ')"));
  web.browser->CloseWindow();
  ASSERT_TRUE(WaitFor([&] { return !web.Ended().empty(); }, 3s));
  EXPECT_EQ(web.Ended(), std::vector<int>{99});
  EXPECT_NE(web.CallLog().find("error level 99"), std::string::npos) << web.CallLog();
}

}  // namespace
