// VPC_RECORD on the built programs: the intros and the door's show
// recorded at instant speed, decoded back with the same libraries and
// compared with the frames and screens the programs leave headless; the
// shareable kind beside the lossless one; ends by a break and by a run-time
// error; bad settings; and programs that record nothing not loading the
// libraries at all.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/tests/caller_terminal.h"
#include "pc/line/tests/peer.h"
#include "tests/logondoor/bbs_home.h"
#include "tests/support/e2e.h"
#include "tests/support/image.h"

namespace {

// The VGA's frame in its 400-line modes: the dot clock over 800 (or 900)
// dots a line and 449 lines a frame.
constexpr double kFrameHz = 70.0863;

using e2e::ExpectSameImage;
using e2e::Image;
using e2e::ReadPng;

struct Video {
  bool opened = false;
  std::string codec;
  int width = 0, height = 0;
  AVRational aspect{0, 1};  // of a pixel
  double rate = 0;          // the stream's stated frame rate
  std::vector<double> times;  // each frame's, in seconds
  std::map<int, Image> kept;  // the frames asked for, by number
};

Image ToRgb(const AVFrame* frame, SwsContext*& convert) {
  convert = sws_getCachedContext(convert, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 frame->width, frame->height, AV_PIX_FMT_0RGB32, SWS_POINT, nullptr, nullptr, nullptr);
  Image image;
  image.width = frame->width;
  image.height = frame->height;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height);
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(image.rgb.data())};
  int strides[4] = {image.width * 4};
  sws_scale(convert, frame->data, frame->linesize, 0, frame->height, planes, strides);
  for (uint32_t& p : image.rgb) p &= 0xFFFFFF;
  return image;
}

// Every frame of the file's video, decoded; the ones numbered in `keep`
// (-1: the last) kept as RGB.
Video Decode(const std::string& path, const std::set<int>& keep = {}) {
  Video video;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return video;
  int index = avformat_find_stream_info(format, nullptr) < 0
                  ? -1
                  : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    avformat_close_input(&format);
    return video;
  }
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  context->thread_count = 4;
  avcodec_open2(context, codec, nullptr);
  video.opened = true;
  video.codec = codec->name;
  video.width = stream->codecpar->width;
  video.height = stream->codecpar->height;
  video.aspect = av_guess_sample_aspect_ratio(format, stream, nullptr);
  video.rate = av_q2d(stream->avg_frame_rate);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* last = av_frame_alloc();
  SwsContext* convert = nullptr;
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      int n = static_cast<int>(video.times.size());
      video.times.push_back(frame->best_effort_timestamp * av_q2d(stream->time_base));
      if (keep.count(n)) video.kept[n] = ToRgb(frame, convert);
      av_frame_unref(last);
      av_frame_move_ref(last, frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(context, packet);
      take();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  take();
  if (keep.count(-1) && !video.times.empty()) video.kept[-1] = ToRgb(last, convert);
  sws_freeContext(convert);
  av_frame_free(&last);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return video;
}

// A frame a retrace, one after the other, at the VGA's rate in PC time;
// the stream says that rate, not a rounded one.
void ExpectSteadyRate(const Video& video) {
  ASSERT_GE(video.times.size(), 2u);
  EXPECT_NEAR(video.rate, kFrameHz, 0.001);
  for (std::size_t k = 1; k < video.times.size(); ++k)
    ASSERT_NEAR(video.times[k] - video.times[k - 1], 1 / kFrameHz, 0.0011) << "frame " << k;
  const double span = video.times.back() - video.times.front();
  EXPECT_NEAR(span * kFrameHz, static_cast<double>(video.times.size() - 1), 1.0);
}

// As above, from the first retrace (13 ms in) to where the program was told
// to stop at `end_s`; it looks only when it next checks, up to `late_s` on.
void ExpectFrameForFrame(const Video& video, double end_s, double late_s = 0.1) {
  ExpectSteadyRate(video);
  if (video.times.empty()) return;
  EXPECT_NEAR(video.times.front(), 0.013, 1 / kFrameHz);
  EXPECT_GE(video.times.back(), end_s - 1 / kFrameHz);
  EXPECT_LE(video.times.back(), end_s + late_s);
}

bool FourThree(const Video& video) {
  return av_cmp_q(av_mul_q(video.aspect, AVRational{video.width, video.height}), AVRational{4, 3}) == 0;
}

// Headless at instant speed, the last frame dumped to frame.png, recorded
// to `record` (unless empty) in the run's directory.
e2e::RunResult RunIntro(const char* program, const std::string& keys, const std::string& record = "") {
  std::map<std::string, std::string> env = {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_KEYS", keys}};
  std::string dir = e2e::MakeWorkDir();
  env["VPC_VIDEO_DUMP"] = dir + "/frame.png";
  if (!record.empty()) env["VPC_RECORD"] = dir + "/" + record;
  return e2e::RunProgram(program, {}, env, std::chrono::seconds(60), dir);
}

class IntroRecording : public testing::TestWithParam<const char*> {};

// Esc at 5 s: frames from the first retrace on to the one at which the
// program saw the key. Each decoded frame equals the frame the intro leaves
// headless when it is stopped there, pixel for pixel: runs stopped with Esc
// from the start and at 2.5 s say where they ended (their own recording's
// last frame) and what they left (the frame dump); the 5 s recording has
// that picture at that time. The 5 s run's own dump is its last frame.
TEST_P(IntroRecording, FrameForFrameAsTheyShowThem) {
  const char* program = GetParam();
  e2e::RunResult run = RunIntro(program, "5:Esc", "intro.mkv");
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text, "");
  const std::string path = run.dir + "/intro.mkv";
  Video counted = Decode(path);
  ASSERT_TRUE(counted.opened);
  EXPECT_EQ(counted.codec, "ffv1");
  ExpectFrameForFrame(counted, 5.0);

  struct Stop {
    const char* keys;
    int frame = -1;
    std::string dump;
  };
  std::vector<Stop> stops = {{"0:Esc", -1, ""}, {"2.5:Esc", -1, ""}};
  std::set<int> wanted = {static_cast<int>(counted.times.size()) - 1};
  for (Stop& stop : stops) {
    e2e::RunResult early = RunIntro(program, stop.keys, "intro.mkv");
    Video ended = Decode(early.dir + "/intro.mkv");
    ASSERT_FALSE(ended.times.empty()) << stop.keys;
    for (std::size_t k = 0; k < counted.times.size(); ++k)
      if (counted.times[k] == ended.times.back()) stop.frame = static_cast<int>(k);
    ASSERT_GE(stop.frame, 0) << stop.keys << " ended at " << ended.times.back();
    stop.dump = early.dir + "/frame.png";
    wanted.insert(stop.frame);
  }
  EXPECT_LE(stops[0].frame, 8);
  EXPECT_NEAR(stops[1].frame, counted.times.size() / 2, 8);
  stops.push_back({"5:Esc", static_cast<int>(counted.times.size()) - 1, run.dir + "/frame.png"});

  Video video = Decode(path, wanted);
  Image last = ReadPng(run.dir + "/frame.png");
  EXPECT_EQ(video.width, last.width);
  EXPECT_EQ(video.height, last.height);
  EXPECT_TRUE(FourThree(video));
  for (const Stop& stop : stops) {
    SCOPED_TRACE(std::string(stop.keys) + ", frame " + std::to_string(stop.frame));
    ExpectSameImage(video.kept[stop.frame], ReadPng(stop.dump));
  }
}

INSTANTIATE_TEST_SUITE_P(Intros, IntroRecording, testing::Values(INTRO1_PATH, INTRO2_PATH));

// The shareable kind: H.264 at twice the size each way, 4:3, the same
// frames at the same rate, each close to the lossless one in colour.
TEST(Recording, Mp4SharesTheSameFramesAtTwiceTheSize) {
  std::string path[2];
  for (int i = 0; i < 2; ++i) {
    const char* name = i == 0 ? "intro.mkv" : "intro.mp4";
    e2e::RunResult run = RunIntro(INTRO2_PATH, "5:Esc", name);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    path[i] = run.dir + "/" + name;
  }
  Video lossless = Decode(path[0]);
  Video shared = Decode(path[1]);
  ASSERT_TRUE(shared.opened);
  EXPECT_EQ(shared.codec, "h264");
  EXPECT_EQ(shared.width, 2 * lossless.width);
  EXPECT_EQ(shared.height, 2 * lossless.height);
  EXPECT_TRUE(FourThree(shared));
  ExpectFrameForFrame(shared, 5.0);
  ASSERT_EQ(shared.times.size(), lossless.times.size());

  const int middle = static_cast<int>(lossless.times.size() / 2);
  const Image want = Decode(path[0], {middle}).kept[middle];
  const Image got = Decode(path[1], {middle}).kept[middle];
  ASSERT_EQ(got.width, 2 * want.width);
  // Each pixel against the 2 x 2 block that shows it: the mean distance a
  // channel, and the share of pixels more than a sixteenth of the range off.
  double total = 0;
  int far = 0;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      uint32_t a = want.At(x, y);
      int worst = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          uint32_t b = got.At(2 * x + dx, 2 * y + dy);
          for (int shift : {0, 8, 16}) {
            int d = std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF));
            total += d;
            worst = std::max(worst, d);
          }
        }
      if (worst > 16) ++far;
    }
  }
  const double pixels = static_cast<double>(want.width) * want.height;
  EXPECT_LT(total / (pixels * 12), 3.0);
  EXPECT_LT(far / pixels, 0.02);
}

// The door's local show, 30 s to the key: text frames in the ROM font, the
// last one what the screen dump's PNG shows. A door that meets a run-time
// error writes its report on the way out, after its last retrace: the
// recording still ends with it, as the screen did.
TEST(Recording, TheDoorsShowAsTheSysopSawIt) {
  struct Case {
    const char* name;
    std::string logon;
    std::string keys;
    double end_s;
  };
  const Case cases[] = {{"show", logondoor_test::LogonScreen(), "30:Enter", 30}, {"report", "", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logondoor_test::Home home;
    home.Write(c.logon);
    std::map<std::string, std::string> env = home.Env({{"VPC_RECORD", home.dir + "/show.mkv"}});
    if (!c.keys.empty()) env["VPC_KEYS"] = c.keys;
    e2e::RunResult run = e2e::RunProgram(LOGONDOOR_PATH, {"-N1"}, env, std::chrono::seconds(60), home.dir);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    Video counted = Decode(home.dir + "/show.mkv", {-1});
    ASSERT_TRUE(counted.opened);
    EXPECT_EQ(counted.width, 640);
    EXPECT_EQ(counted.height, 400);
    EXPECT_TRUE(FourThree(counted));
    if (c.end_s > 0) ExpectFrameForFrame(counted, c.end_s, 1.0);
    ExpectSameImage(counted.kept[-1], ReadPng(home.dir + "/screen.png"));
  }
}

// A break at real speed ends the program through its exit chain, and the
// file is closed so that it plays: an MP4 does not without its end.
TEST(Recording, ABreakStillLeavesAFileThatPlays) {
  std::string dir = e2e::MakeWorkDir();
  logondoor_test::Door intro(dir, {}, {{"VPC_VIDEO", "none"}, {"VPC_RECORD", dir + "/intro.mp4"}}, INTRO2_PATH);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  intro.Signal(SIGTERM);
  ASSERT_EQ(intro.Wait(20000), 255) << intro.Stderr();
  Video video = Decode(dir + "/intro.mp4");
  ASSERT_TRUE(video.opened);
  EXPECT_GT(video.times.size(), 35u);
  ExpectSteadyRate(video);
}

TEST(Recording, BadSettingsStopTheProgramBeforeItRuns) {
  std::string dir = e2e::MakeWorkDir();
  ASSERT_EQ(mkdir((dir + "/folder.mkv").c_str(), 0755), 0);
  const std::pair<std::string, std::string> bad[] = {
      {dir + "/intro.avi", "takes a video path ending in .mkv (lossless) or .mp4 (to share)"},
      {dir + "/.mkv", "takes a video path ending in .mkv"},
      {dir + "/no/such/intro.mkv", "cannot record to " + dir + "/no/such/intro.mkv: cannot create the file"},
      {dir + "/folder.mkv", "cannot record to"}};
  for (const auto& [path, what] : bad) {
    SCOPED_TRACE(path);
    e2e::RunResult run = e2e::RunProgram(INTRO2_PATH, {}, {{"VPC_RECORD", path}, {"VPC_VIDEO", "none"}, {"VPC_KEYS", "0:Esc"}});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text.rfind("VPC_RECORD: " + what, 0), 0u) << run.stderr_text;
    EXPECT_EQ(e2e::Lines(run.stderr_text).size(), 1u) << run.stderr_text;
    EXPECT_TRUE(run.screen_txt.empty()) << "the program ran";
  }
}

// The loader says what it loads (LD_DEBUG): the libraries come in only
// with a recording.
TEST(Recording, ProgramsThatRecordNothingDoNotLoadTheLibraries) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "not recording");
    std::string dir = e2e::MakeWorkDir();
    std::map<std::string, std::string> env = {{"LD_DEBUG", "libs"}, {"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"},
                                              {"VPC_KEYS", "0:Esc"}};
    if (recording) env["VPC_RECORD"] = dir + "/intro.mkv";
    e2e::RunResult run = e2e::RunProgram(INTRO2_PATH, {}, env, std::chrono::seconds(30), dir);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_NE(run.stderr_text.find("libc.so"), std::string::npos) << "the loader said nothing";
    for (const char* library : {"libavcodec", "libavformat", "libswscale", "libavutil"})
      EXPECT_EQ(run.stderr_text.find(library) != std::string::npos, recording) << library;
  }
}

// Runs `program` in `dir` with `env` added to this environment (less its
// VPC_* values) and a new 80 x 25 terminal as its standard error only, or,
// `from_the_terminal`, as its controlling terminal and all three standard
// descriptors, as when it is typed at a shell; returns its exit status and
// what reached that terminal.
std::pair<int, std::string> RunWithStderrOnATerminal(const char* program, const std::string& dir,
                                                     const std::map<std::string, std::string>& env,
                                                     bool from_the_terminal = false) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    for (char** e = environ; *e;) {
      std::string entry = *e;
      if (entry.rfind("VPC_", 0) == 0) {
        unsetenv(entry.substr(0, entry.find('=')).c_str());
      } else {
        ++e;
      }
    }
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int null_fd = open("/dev/null", O_RDWR);
    if (from_the_terminal) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      null_fd = slave;
    }
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(slave, 2);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string text;
  char bytes[4096];
  for (;;) {
    ssize_t n = read(master, bytes, sizeof bytes);
    if (n <= 0) break;  // EIO once the last holder of the terminal has gone
    text.append(bytes, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// At instant speed a terminal on standard error gets a line that says how
// far the recording is, rewritten in place, and left with the whole count.
TEST(Recording, AProgressLineOnATerminalAtInstantSpeed) {
  std::string dir = e2e::MakeWorkDir();
  auto [code, text] = RunWithStderrOnATerminal(INTRO2_PATH, dir,
                                               {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_SCREEN", "none"},
                                                {"VPC_KEYS", "20:Esc"}, {"VPC_RECORD", dir + "/intro.mkv"}});
  ASSERT_EQ(code, 0) << text;
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");  // the terminal's line end
  std::size_t from = text.rfind('\r', text.size() - 3);
  ASSERT_NE(from, std::string::npos) << text;
  unsigned long long frames = 0;
  double pc_s = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + from, "\rVPC_RECORD: %llu frames, %lf s of PC time", &frames, &pc_s), 2) << text;
  Video video = Decode(dir + "/intro.mkv");
  EXPECT_EQ(frames, video.times.size());
  EXPECT_NEAR(pc_s, 20.0, 0.1);
}

// Typed at a shell, the console holds the terminal but draws on it only
// once the program shows text there (here the intro's return to text mode):
// until then the line says how far the recording is, and the whole count is
// left below the PC's screen when it gives the terminal back.
TEST(Recording, AProgressLineOnTheConsolesTerminalUntilTheProgramShowsText) {
  std::string dir = e2e::MakeWorkDir();
  auto [code, text] = RunWithStderrOnATerminal(
      INTRO2_PATH, dir,
      {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_KEYS", "20:Esc"}, {"VPC_RECORD", dir + "/intro.mkv"}},
      true);
  ASSERT_EQ(code, 0) << text;
  EXPECT_EQ(text.rfind("\rVPC_RECORD: ", 0), 0u) << text;  // before the console's first byte
  pc::test::CallerTerminal terminal(true, 25, 80);
  terminal.Feed(text);
  std::string screen = terminal.Screen();
  std::size_t at = screen.find("VPC_RECORD: ");
  ASSERT_NE(at, std::string::npos) << screen << testing::PrintToString(text.substr(text.size() > 400 ? text.size() - 400 : 0));
  unsigned long long frames = 0;
  ASSERT_EQ(std::sscanf(screen.c_str() + at, "VPC_RECORD: %llu frames", &frames), 1) << screen;
  EXPECT_EQ(frames, Decode(dir + "/intro.mkv").times.size());
}

// With the picture in half blocks on that terminal, the console draws there
// from the first frame, and a progress line would land on the picture: only
// the whole count is given, below the PC's screen.
TEST(Recording, NoProgressLineOverThePcsScreen) {
  std::string dir = e2e::MakeWorkDir();
  auto [code, text] = RunWithStderrOnATerminal(
      INTRO2_PATH, dir,
      {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "term"}, {"VPC_KEYS", "10:Esc"}, {"VPC_RECORD", dir + "/intro.mkv"}},
      true);
  ASSERT_EQ(code, 0) << text;
  std::size_t at = text.find("VPC_RECORD: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find("VPC_RECORD: ", at + 1), std::string::npos);
  EXPECT_EQ(text.find("\x1b", at), std::string::npos) << "drawn on after the count";
  unsigned long long frames = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + at, "VPC_RECORD: %llu frames", &frames), 1);
  EXPECT_EQ(frames, Decode(dir + "/intro.mkv").times.size());
}

// The recording starts when the program does: the retraces that went by
// while the PC was still being wired up (here a second waiting for a caller
// who never comes) are nobody's frames, and the first frame is the intro's.
TEST(Recording, StartsWhenTheProgramDoes) {
  std::string dir = e2e::MakeWorkDir();
  std::map<std::string, std::string> env = {
      {"VPC_VIDEO", "none"}, {"VPC_KEYS", "1:Esc"}, {"VPC_RECORD", dir + "/intro.mkv"},
      {"VPC_COM1", "tcp-listen:127.0.0.1:" + std::to_string(pc::test::FreePort()) + ",wait=1"}};
  e2e::RunResult run = e2e::RunProgram(INTRO2_PATH, {}, env, std::chrono::seconds(30), dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  Video video = Decode(dir + "/intro.mkv");
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 400);
  ASSERT_FALSE(video.times.empty());
  EXPECT_LT(video.times.front(), 0.1);
}

// A disk that fills up: the program runs to its end as it would, and the
// end says that the recording failed rather than leave a broken file
// unmentioned.
TEST(Recording, AFileThatCannotBeWrittenIsSaidAtTheEnd) {
  std::string dir = e2e::MakeWorkDir();
  ASSERT_EQ(symlink("/dev/full", (dir + "/intro.mkv").c_str()), 0);
  e2e::RunResult run = e2e::RunProgram(INTRO2_PATH, {}, {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_KEYS", "2:Esc"},
                                         {"VPC_RECORD", dir + "/intro.mkv"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stderr_text, "VPC_RECORD: could not write " + dir +
                                 "/intro.mkv: cannot write a frame (No space left on device)\n");
}

// One recording, several pictures: its size is the largest of its first
// half second (the text screen's 640 x 400 here, though it comes last), and
// each picture fills it at whole scales, each pixel a block: mode 13h's
// 2 x 2, the 400-line mode's 2 x 1, the text screen's own.
TEST(Recording, PicturesOfEverySizeFillTheOneRecording) {
  std::string dir = e2e::MakeWorkDir();
  e2e::RunResult run = e2e::RunProgram(
      MODE_WALK_PATH, {}, {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_RECORD", dir + "/walk.mkv"}},
      std::chrono::seconds(30), dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  Video counted = Decode(dir + "/walk.mkv");
  ASSERT_TRUE(counted.opened);
  EXPECT_EQ(counted.width, 640);
  EXPECT_EQ(counted.height, 400);
  ExpectFrameForFrame(counted, 0.3, 0.0);
  // The frame in the middle of each tenth of a second.
  const int mode13 = static_cast<int>(0.05 * kFrameHz), tall = static_cast<int>(0.15 * kFrameHz),
            text = static_cast<int>(0.25 * kFrameHz);
  Video video = Decode(dir + "/walk.mkv", {mode13, tall, text});
  constexpr uint32_t kBlue = 0x0000AA, kWhite = 0xFFFFFF, kRed = 0xAA0000;
  const Image& screen = video.kept[text];
  EXPECT_EQ(screen.At(0, 0), kBlue);
  int white = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) white += screen.At(x, y) == kWhite;
  EXPECT_GT(white, 10);
  EXPECT_EQ(screen.At(8, 0), 0u);
  EXPECT_EQ(screen.At(320, 200), 0u);
  const struct {
    const Image* image;
    const char* name;
    int block_width, block_height;
  } graphics[] = {{&video.kept[mode13], "mode 13h", 2, 2}, {&video.kept[tall], "400 lines", 2, 1}};
  for (const auto& g : graphics) {
    SCOPED_TRACE(g.name);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(g.image->At(x, y), x < g.block_width && y < g.block_height ? kWhite : kRed) << x << "," << y;
    EXPECT_EQ(g.image->At(639, 100), kRed);
  }
}

// The path is a file's name, whatever it looks like: the libraries would
// take "pipe:1.mkv" for their pipe to standard output.
TEST(Recording, APathIsAlwaysAFile) {
  std::string dir = e2e::MakeWorkDir();
  e2e::RunResult run = e2e::RunProgram(
      INTRO2_PATH, {}, {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_KEYS", "1:Esc"}, {"VPC_RECORD", "pipe:1.mkv"}},
      std::chrono::seconds(30), dir);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "");
  Video video = Decode(dir + "/pipe:1.mkv");
  EXPECT_GT(video.times.size(), 60u);
}

}  // namespace
