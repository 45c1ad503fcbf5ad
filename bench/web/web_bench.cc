// The show in a web page against the same show on telnet: CALLS page calls
// (headless chromium through chromedriver, the page from websockify) and as
// many telnet calls (a real telnet client with a libvterm terminal), one
// after another, on one show under systemd-socket-activate, each played to
// its prompt and ended with a key. Prints per call the CPU time of the
// call's own processes (logondoor-run and its door, measured by
// guest_bench --rusage around them), and for a page call the time from the
// WebSocket's opening to the show's first picture (the page's clock) and
// the bridge's CPU time for that call.
//
//   web_bench [CALLS]    (default 5)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/guest/show_callers.h"
#include "tests/web/webdriver.h"

namespace {

using namespace webdriver;

// The call's processes' CPU time (ms) from each line guest_bench --rusage
// appended, in order.
std::vector<double> CallCpu(const std::string& path) {
  std::vector<double> cpu;
  std::ifstream in(path);
  double user, system;
  long max_rss;
  int status, door;
  while (in >> user >> system >> max_rss >> status >> door) cpu.push_back(user + system);
  return cpu;
}

// A process's CPU time and its waited-for children's, in ms.
double ProcessCpu(pid_t pid) {
  std::string stat = e2e::ReadText("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 17 && fields >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  return ticks * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char dir_template[] = "/tmp/web_bench.XXXXXX";
  const std::string dir = mkdtemp(dir_template) ? dir_template : "";
  if (dir.empty()) return 1;
  std::filesystem::create_directory(dir + "/tmp");
  const std::string usage = dir + "/rusage.txt";

  show_callers::Server show;
  if (!show.Start({GUEST_BENCH_PATH, "--rusage", usage, LOGONDOOR_RUN_PATH, "--guest", "--node", "auto", "--run-dir",
                   dir + "/run"},
                  {{"TMPDIR", dir + "/tmp"}, {"VPC_SCREEN", "none"}}, dir + "/show.txt")) {
    std::fprintf(stderr, "web_bench: systemd-socket-activate did not start\n");
    return 1;
  }
  Child bridge, driver;
  const uint16_t web_port = pc::test::FreePort(), driver_port = pc::test::FreePort();
  bridge.Start({"/usr/bin/websockify", "--web", WEB_DIR, "127.0.0.1:" + std::to_string(web_port),
                "127.0.0.1:" + std::to_string(show.port())},
               dir + "/bridge.txt");
  driver.Start({"/usr/bin/chromedriver", "--port=" + std::to_string(driver_port)}, dir + "/driver.txt");
  if (!WaitFor([&] { return Listening(web_port) && Listening(driver_port); }, 20s)) {
    std::fprintf(stderr, "web_bench: websockify or chromedriver did not start\n");
    return 1;
  }

  std::vector<double> page_cpu, telnet_cpu, first_frame, bridge_cpu;
  std::printf("%d page calls and %d telnet calls, one at a time, real speed\n\n"
              " call  kind    call CPU ms  first picture ms  bridge CPU ms\n",
              calls, calls);
  for (int i = 0; i < calls; ++i) {
    // A page call.
    const double bridge_before = ProcessCpu(bridge.pid());
    size_t ended = CallCpu(usage).size();
    {
      WebDriver browser(driver_port);
      if (!browser.NewSession(dir + "/profile" + std::to_string(i))) return 1;
      browser.Go("http://127.0.0.1:" + std::to_string(web_port) + "/index.html?scale=1");
      WaitFor([&] {
        return browser.Run("return window.logondoor ? window.logondoor.text() : ''").find(show_callers::kPrompt) !=
               std::string::npos;
      }, 60s);
      browser.Type("x");
      WaitFor([&] { return CallCpu(usage).size() > ended; }, 20s);
      first_frame.push_back(
          std::atof(browser.Run("return String(window.logondoor.firstFrameMs - window.logondoor.openedMs)").c_str()));
      // websockify has reaped the connection's process by then.
      std::this_thread::sleep_for(300ms);
      bridge_cpu.push_back(ProcessCpu(bridge.pid()) - bridge_before);
    }
    std::vector<double> cpu = CallCpu(usage);
    page_cpu.push_back(cpu.size() > ended ? cpu[ended] : 0);
    std::printf(" %4d  page    %11.1f  %16.1f  %13.1f\n", i + 1, page_cpu.back(), first_frame.back(),
                bridge_cpu.back());

    // A telnet call.
    ended = cpu.size();
    {
      show_callers::Caller caller(show.port());
      caller.PressKeyAtPrompt();
      caller.WaitFor([](const show_callers::Caller& c) { return c.Closed(); }, std::chrono::seconds(60));
    }
    WaitFor([&] { return CallCpu(usage).size() > ended; }, 20s);
    cpu = CallCpu(usage);
    telnet_cpu.push_back(cpu.size() > ended ? cpu[ended] : 0);
    std::printf(" %4d  telnet  %11.1f  %16s  %13s\n", i + 1, telnet_cpu.back(), "-", "-");
  }
  show.Stop();
  std::printf("\nmedian: page call CPU %.1f ms, telnet call CPU %.1f ms, first picture %.1f ms, bridge CPU %.1f ms "
              "a page call\n",
              Median(page_cpu), Median(telnet_cpu), Median(first_frame), Median(bridge_cpu));
  std::filesystem::remove_all(dir);
  return 0;
}
