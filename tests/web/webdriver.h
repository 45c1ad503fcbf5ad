// What the page's test and benchmark drive it with: programs of their own
// (websockify, chromedriver) on free loopback ports, and chromium through
// chromedriver's WebDriver protocol over plain HTTP.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/tests/peer.h"
#include "tests/support/e2e.h"
#include "tests/support/own_processes.h"

namespace webdriver {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls `done` every 20 ms until it holds or `timeout` passes.
template <typename Predicate>
inline bool WaitFor(Predicate done, std::chrono::milliseconds timeout) {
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
    // Here too, so that the group is there before Stop may need it.
    if (pid_ > 0) setpgid(pid_, pid_);
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    if (!e2e::SignalOwnGroup(pid_, SIGKILL)) e2e::SignalOwn(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Child() { Stop(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A listener on a loopback port takes connections.
inline bool Listening(uint16_t port) {
  int fd = pc::test::ConnectTo(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---- WebDriver over HTTP ----------------------------------------------------

// A JSON string's text (escapes undone) from the opening quote at `at`.
inline std::string JsonString(const std::string& json, size_t at) {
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

inline std::string Quoted(const std::string& text) {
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
      std::fprintf(stderr, "chromedriver made no session: %s\n", answer.c_str());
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
  // Keys typed at the page's screen; false when it is not there.
  bool Type(const std::string& text) {
    const std::string found = Request("POST", session_ + "/element", R"({"using":"css selector","value":"#screen"})");
    const size_t at = found.find("\":\"");
    if (at == std::string::npos) return false;
    Request("POST", session_ + "/element/" + JsonString(found, at + 2) + "/value", "{\"text\":" + Quoted(text) + "}");
    return true;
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

inline std::string Base64Decode(const std::string& text) {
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

}  // namespace webdriver
