// How fast `comcat --fossil` moves data between its standard streams and a
// TCP caller on loopback, each way. Prints MB/s.
//
//   comcat_bench [MEGABYTES]   (default 32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct Run {
  pid_t pid;
  int to_stdin;
  int from_stdout;
  int caller;
};

Run Start() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    setenv("VPC_COM1", setting.c_str(), 1);
    execl(COMCAT_PATH, "comcat", "--fossil", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  int caller = accept(listener, nullptr, nullptr);
  close(listener);
  return {pid, in[1], out[0], caller};
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

size_t ReadCount(int fd, size_t want) {
  static char buffer[1 << 16];
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

double Measure(bool upload, size_t bytes) {
  Run run = Start();
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 131 + i / 4093);
  auto start = std::chrono::steady_clock::now();
  size_t got;
  if (upload) {
    std::thread writer([&] { WriteAll(run.to_stdin, data); close(run.to_stdin); });
    got = ReadCount(run.caller, bytes);
    writer.join();
  } else {
    std::thread writer([&] { WriteAll(run.caller, data); });
    got = ReadCount(run.from_stdout, bytes);
    writer.join();
    close(run.to_stdin);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(run.caller);
  int status;
  waitpid(run.pid, &status, 0);
  close(run.from_stdout);
  if (got != bytes) std::fprintf(stderr, "only %zu of %zu bytes arrived\n", got, bytes);
  return bytes / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  size_t bytes = megabytes * 1000 * 1000;
  std::printf("comcat --fossil, %zu MB each way over loopback TCP\n", megabytes);
  std::printf("  standard input -> caller: %7.1f MB/s\n", Measure(true, bytes));
  std::printf("  caller -> standard output: %7.1f MB/s\n", Measure(false, bytes));
  return 0;
}
