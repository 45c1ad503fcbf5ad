// What charset=utf8 costs a line: the 1 MiB Logon.Ans of the sample BBS
// home (its art repeated) sent to a TCP caller on loopback, with the line
// in CP437 and in UTF-8, raw and under telnet. Prints the program's bytes
// per second for each and what the conversion takes off, and the encoder's
// own speed.
//
//   line_bench [RUNS]   (default 7; the best run of each counts)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/charset.h"
#include "bench/line/loopback.h"
#include "pc/line/line.h"
#include "pc/rt/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = 1 << 20;
// The FOSSIL driver hands the line its buffer's worth at a time.
constexpr size_t kPiece = 4096;

std::string Art() {
  std::ifstream in(LOGON_ANS, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string one = bytes.str();
  if (one.empty()) {
    std::fprintf(stderr, "line_bench: cannot read %s\n", LOGON_ANS);
    std::exit(1);
  }
  std::string art;
  while (art.size() < kTotal) art += one;
  art.resize(kTotal);
  return art;
}

// Seconds from the first byte written until the caller has `expect` bytes.
double SendOnce(const std::string& art, const std::string& options, size_t expect) {
  uint16_t port = 0;
  int listener = LoopbackListener(port);
  std::string setting = "tcp:127.0.0.1:" + std::to_string(port) + options;
  setenv("VPC_COM1", setting.c_str(), 1);
  pc::LineStartup();
  int caller = accept(listener, nullptr, nullptr);
  close(listener);
  pc::Line* line = pc::LineForCom(1);
  if (!line || caller < 0) {
    std::fprintf(stderr, "line_bench: no line\n");
    std::exit(1);
  }
  // The caller reads everything, telnet negotiation included, and answers
  // nothing: the line's offers go unanswered, as with a raw client.
  size_t negotiation = line->OutputQueued();
  size_t got = 0;
  Clock::time_point done;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    while (got < expect + negotiation) {
      ssize_t n = read(caller, buffer.data(), buffer.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    done = Clock::now();
  });
  auto start = Clock::now();
  const auto* data = reinterpret_cast<const uint8_t*>(art.data());
  for (size_t sent = 0; sent < art.size();) {
    size_t n = line->Write(data + sent, std::min(kPiece, art.size() - sent));
    sent += n;
    if (n == 0) line->WaitOutput(line->OutputQueued() / 2, 100);
  }
  reader.join();
  pc::CloseLines();
  close(caller);
  return std::chrono::duration<double>(done - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  pc::SignalsStartup();
  std::string art = Art();
  size_t utf8_size = 0;
  for (unsigned char c : art) utf8_size += pc::Utf8Encoder::Size(c);
  std::printf("1 MiB Logon.Ans: %zu bytes, %zu in UTF-8\n", art.size(), utf8_size);

  for (const char* transport : {"", ",telnet"}) {
    double best[2] = {1e9, 1e9};
    for (int run = 0; run < runs; ++run)
      for (int utf8 = 0; utf8 < 2; ++utf8) {
        std::string options = std::string(transport) + (utf8 ? ",charset=utf8" : "");
        best[utf8] = std::min(best[utf8], SendOnce(art, options, utf8 ? utf8_size : art.size()));
      }
    double cp437_rate = art.size() / best[0] / 1e6, utf8_rate = art.size() / best[1] / 1e6;
    std::printf("%-7s cp437 %7.1f MB/s   utf8 %7.1f MB/s   conversion costs %5.1f %% of the throughput\n",
                *transport ? "telnet" : "tcp", cp437_rate, utf8_rate, 100.0 * (1 - utf8_rate / cp437_rate));
  }

  std::vector<uint8_t> out(art.size() * pc::Utf8Encoder::kMaxSize);
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    size_t written = 0;
    pc::Utf8Encoder::Encode(reinterpret_cast<const uint8_t*>(art.data()), art.size(), out.data(), out.size(),
                            written);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("encoder alone: %.0f MB/s of CP437\n", art.size() / best / 1e6);
  return 0;
}
