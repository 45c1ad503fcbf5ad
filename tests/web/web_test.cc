// The show in a browser, as a caller of today sees it: the page loaded from
// websockify, which bridges its WebSocket to the show's telnet port under
// systemd-socket-activate (one logondoor-run per connection), in Debian's
// headless chromium driven through chromedriver's WebDriver protocol.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "pc/line/tests/peer.h"
#include "tests/guest/show_callers.h"
#include "tests/support/e2e.h"
#include "tests/support/image.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `done` every 20 ms until it holds or `timeout` passes.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A program of the test's own, in a process group of its own so that it
// goes with everything it started.
class Child {
 public:
  bool Start(std::vector<std::string> args, const std::string& log_path) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      // Gone with the test, should it be killed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Child() { Stop(); }

 private:
  pid_t pid_ = -1;
};

// A listener on a loopback port takes connections.
bool Listening(uint16_t port) {
  int fd = pc::test::ConnectTo(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---- WebDriver over HTTP ----------------------------------------------------

// A JSON string's text (escapes undone) from the opening quote at `at`.
std::string JsonString(const std::string& json, size_t at) {
  std::string text;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] != '\\') {
      text += json[i];
      continue;
    }
    const char c = json[++i];
    if (c == 'n') text += '\n';
    else if (c == 't') text += '\t';
    else if (c == 'u') {
      const unsigned code = std::stoul(json.substr(i + 1, 4), nullptr, 16);
      i += 4;
      if (code < 0x80) text += static_cast<char>(code);
      else if (code < 0x800) text += static_cast<char>(0xC0 | code >> 6), text += static_cast<char>(0x80 | (code & 0x3F));
      else text += static_cast<char>(0xE0 | code >> 12), text += static_cast<char>(0x80 | (code >> 6 & 0x3F)),
          text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += c;
    }
  }
  return text;
}

std::string Quoted(const std::string& text) {
  std::string json = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') json += '\\';
    if (c == '\n') {
      json += "\\n";
      continue;
    }
    json += c;
  }
  return json + "\"";
}

class WebDriver {
 public:
  explicit WebDriver(uint16_t port) : port_(port) {}

  // The body of the answer, "" when there was none.
  std::string Request(const std::string& method, const std::string& path, const std::string& body = "") {
    int fd = pc::test::ConnectTo(port_);
    if (fd < 0) return "";
    pc::test::WriteAll(fd, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
    // The answer's head, then as much body as it says.
    std::string answer;
    size_t head_end = std::string::npos, length = 0;
    while (head_end == std::string::npos || answer.size() < head_end + 4 + length) {
      std::string more = pc::test::ReadFor(fd, 60000, 1);
      if (more.empty()) break;
      answer += more;
      if (head_end == std::string::npos && (head_end = answer.find("\r\n\r\n")) != std::string::npos) {
        std::smatch m;
        const std::string head = answer.substr(0, head_end);
        if (std::regex_search(head, m, std::regex("[Cc]ontent-[Ll]ength: *([0-9]+)"))) length = std::stoul(m[1]);
      }
    }
    close(fd);
    return head_end == std::string::npos ? "" : answer.substr(head_end + 4);
  }

  bool NewSession(const std::string& profile_dir) {
    std::string args = "\"--headless\",\"--disable-gpu\",\"--disable-quic\",\"--no-first-run\","
                       "\"--disable-background-networking\",\"--disable-component-update\",\"--disable-sync\","
                       "\"--window-size=800,600\",\"--user-data-dir=" + profile_dir + "\"";
    if (geteuid() == 0) args += ",\"--no-sandbox\"";
    const std::string answer = Request(
        "POST", "/session",
        R"({"capabilities":{"alwaysMatch":{"goog:chromeOptions":{"binary":"/usr/bin/chromium","args":[)" + args +
            "]}}}}");
    const size_t at = answer.find("\"sessionId\":\"");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no session: " << answer;
      return false;
    }
    session_ = "/session/" + JsonString(answer, at + 12);
    return true;
  }
  void Go(const std::string& url) { Request("POST", session_ + "/url", "{\"url\":" + Quoted(url) + "}"); }
  // The script's value, which it gives as a string.
  std::string Run(const std::string& script) {
    const std::string answer = Request("POST", session_ + "/execute/sync",
                                       "{\"script\":" + Quoted(script) + ",\"args\":[]}");
    const size_t at = answer.find("\"value\":\"");
    return at == std::string::npos ? "" : JsonString(answer, at + 8);
  }
  void Type(const std::string& text) {
    const std::string found = Request("POST", session_ + "/element", R"({"using":"css selector","value":"#screen"})");
    const size_t at = found.find("\":\"");
    ASSERT_NE(at, std::string::npos) << found;
    Request("POST", session_ + "/element/" + JsonString(found, at + 2) + "/value", "{\"text\":" + Quoted(text) + "}");
  }
  // Closes the page's tab, the only one: the browser with it.
  void CloseWindow() { Request("DELETE", session_ + "/window"); }
  void Quit() {
    if (!session_.empty()) Request("DELETE", session_);
    session_.clear();
  }
  ~WebDriver() { Quit(); }

 private:
  uint16_t port_;
  std::string session_;
};

std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return bytes;
}

// ---- The show behind the bridge --------------------------------------------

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
        << ReadText(dir + "/bridge.txt") << ReadText(dir + "/driver.txt");
    browser = std::make_unique<WebDriver>(driver_port);
    ASSERT_TRUE(browser->NewSession(dir + "/profile"));
    browser->Go("http://127.0.0.1:" + std::to_string(web_port) + "/index.html" + query);
  }

  // What the page's screen shows, as the dump's text has it.
  std::string PageText() { return browser->Run("return window.logondoor ? window.logondoor.text() : ''"); }
  bool PageSays(const std::string& text) { return PageText().find(text) != std::string::npos; }

  std::vector<int> Ended() const { return show.EndedCodes(); }
  std::string CallLog() const { return ReadText(dir + "/run/logondoor.log"); }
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
  web.browser->Type("x");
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
  EXPECT_NE(ReadText(web.dir + "/trace.txt").find("the caller's terminal shows CP437"), std::string::npos);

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
