#include "pc/record/record.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pc/clock/clock.h"
#include "pc/crt/crt.h"
#include "pc/crt/dump.h"
#include "pc/crt/font.h"
#include "pc/crt/screen_view.h"
#include "pc/record/ffmpeg_library.h"
#include "pc/record/video_file.h"
#include "pc/rt/rt.h"
#include "pc/settings/settings.h"
#include "pc/vga/vga.h"

namespace pc {
namespace {

using Steady = std::chrono::steady_clock;

// About a second of frames. The queue only fills when the encoder falls
// behind: at instant speed always, at real speed on a host too busy for it.
constexpr std::size_t kQueueFrames = 70;
// The frames the recording's size is chosen from: half a second, leaving
// the other half of the queue for the encoder's start.
constexpr std::size_t kSizingFrames = kQueueFrames / 2;
constexpr auto kProgressInterval = std::chrono::milliseconds(500);
// The picture when no frame has a size of its own: the VGA's 400 lines of
// 8-dot characters.
constexpr int kDefaultWidth = 640, kDefaultHeight = 400;

// The picture at one retrace, as cheap to take as it can be: the VGA's
// indexes and DAC, or the text screen's cells.
struct Shot {
  int64_t pc_us = 0;
  double frame_hz = 0;
  bool text = false;
  VgaFrame frame;
  std::vector<ScreenCell> cells;
  int cols = 0, rows = 0;
};

struct Recorder {
  std::string path;
  std::unique_ptr<VideoFile> file;
  std::optional<PcFont> font;
  int64_t start_us = 0;
  bool instant = false;
  bool shot_taken = false;
  std::vector<ScreenCell> last_text;  // the cells of the last text frame

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Shot>> queue, spare;
  bool closing = false;
  std::thread thread;

  // The program's thread: how often and how long a full queue held it up.
  uint64_t waits = 0;
  Steady::duration waited{};

  // The progress line (instant speed, standard error a terminal), kept by
  // the program's thread.
  bool progress = false;
  bool progress_started = false;
  Steady::time_point started, last_progress;

  // Written by the encoder's thread; the error is read after the join.
  std::atomic<uint64_t> frames_written{0};
  std::atomic<int64_t> written_us{0};  // the last frame's PC time
  std::string error;
};
Recorder* recorder = nullptr;

std::string ProgressLine() {
  const Recorder& r = *recorder;
  const uint64_t frames = r.frames_written.load();
  const double host_s = std::chrono::duration<double>(Steady::now() - r.started).count();
  char line[160];
  std::snprintf(line, sizeof line, "VPC_RECORD: %llu frames, %.1f s of PC time, %.0f frames a second",
                static_cast<unsigned long long>(frames), r.written_us.load() / 1e6, host_s > 0 ? frames / host_s : 0.0);
  return line;
}

void WriteToStderr(const std::string& text) {
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

// The progress line, rewritten in place from the first frame encoded on,
// every half second. It is written on the program's thread, the one the
// console draws from, so that it can never cross the console taking the
// terminal: while the console draws on standard error's terminal (the
// text screen, or a picture in half blocks) the line would spoil the PC's
// screen, and it waits for the end.
void ShowProgress() {
  Recorder& r = *recorder;
  if (!r.progress || r.frames_written.load() == 0) return;
  const auto now = Steady::now();
  if (r.progress_started && now - r.last_progress < kProgressInterval) return;
  r.progress_started = true;
  r.last_progress = now;
  if (!ScreenDrawnOnStderr()) WriteToStderr("\r" + ProgressLine());
}

// Runs on the program's thread at every retrace, and once at the end.
void TakeShot(int64_t pc_us) {
  Recorder& r = *recorder;
  ShowProgress();
  std::unique_ptr<Shot> shot;
  {
    std::unique_lock lock(r.mutex);
    if (r.queue.size() >= kQueueFrames) {
      auto from = Steady::now();
      r.cv.wait(lock, [&] { return r.queue.size() < kQueueFrames; });
      ++r.waits;
      r.waited += Steady::now() - from;
    }
    if (!r.spare.empty()) {
      shot = std::move(r.spare.back());
      r.spare.pop_back();
    }
  }
  if (!shot) shot = std::make_unique<Shot>();
  const VgaGeometry geometry = VgaCurrentGeometry();
  shot->pc_us = pc_us;
  shot->frame_hz = geometry.FrameHz();
  shot->text = !geometry.graphics;
  if (shot->text) {
    ScreenView view = CurrentScreen();
    shot->cols = view.cols;
    shot->rows = view.rows;
    shot->cells.resize(static_cast<std::size_t>(view.cols) * view.rows);
    for (int y = 0; y < view.rows; ++y)
      std::copy_n(&view.At(0, y), view.cols, &shot->cells[static_cast<std::size_t>(y) * view.cols]);
    r.last_text = shot->cells;
  } else {
    VgaRender(shot->frame);
  }
  r.shot_taken = true;
  {
    std::lock_guard lock(r.mutex);
    r.queue.push_back(std::move(shot));
  }
  r.cv.notify_all();
}

void AtRetrace(int64_t retrace_us) { TakeShot(retrace_us); }

// The encoder's thread.
class Encoder {
 public:
  explicit Encoder(Recorder& r) : r_(r) {}
  void Run();

 private:
  void ChooseSize();
  void Encode(const Shot& shot);

  Recorder& r_;
  uint32_t text_palette_[256] = {};
  ScreenPicture text_;
  std::vector<uint32_t> canvas_;
  int canvas_width_ = 0, canvas_height_ = 0;
};

// The recording's size: the largest picture of its first half second, so
// that a mode a program passes through on its way (mode 13h before it is
// unchained to 400 lines) does not cut the picture it settles on.
void Encoder::ChooseSize() {
  std::unique_lock lock(r_.mutex);
  r_.cv.wait(lock, [&] { return r_.queue.size() >= kSizingFrames || r_.closing; });
  for (const auto& shot : r_.queue) {
    int width = shot->text ? shot->cols * 8 : shot->frame.width;
    int height = shot->text ? shot->rows * r_.font->height : shot->frame.height;
    canvas_width_ = std::max(canvas_width_, width);
    canvas_height_ = std::max(canvas_height_, height);
  }
  if (canvas_width_ == 0 || canvas_height_ == 0) {
    canvas_width_ = kDefaultWidth;
    canvas_height_ = kDefaultHeight;
  }
}

void Encoder::Encode(const Shot& shot) {
  const uint8_t* pixels;
  const uint32_t* palette;
  int width, height;
  if (shot.text) {
    ScreenView view{shot.cells.data(), shot.cols, shot.cols, shot.rows, 0, 0, false};
    DrawScreen(view, *r_.font, text_);
    pixels = text_.pixels.data();
    width = text_.width;
    height = text_.height;
    palette = text_palette_;
  } else {
    pixels = shot.frame.pixels.data();
    width = shot.frame.width;
    height = shot.frame.height;
    palette = shot.frame.palette.data();
  }
  if (!r_.file->Started() && !r_.file->Start(canvas_width_, canvas_height_, shot.frame_hz, r_.error)) return;
  FitPicture(pixels, width, height, palette, canvas_width_, canvas_height_, canvas_);
  if (!r_.file->Write(canvas_, shot.pc_us - r_.start_us, r_.error)) return;
  r_.written_us.store(shot.pc_us - r_.start_us);
  r_.frames_written.fetch_add(1);
}

void Encoder::Run() {
  for (int i = 0; i < 16; ++i) text_palette_[i] = kVgaPalette[i];
  ChooseSize();
  for (;;) {
    std::unique_ptr<Shot> shot;
    {
      std::unique_lock lock(r_.mutex);
      r_.cv.wait(lock, [&] { return !r_.queue.empty() || r_.closing; });
      if (r_.queue.empty()) break;
      shot = std::move(r_.queue.front());
      r_.queue.pop_front();
    }
    r_.cv.notify_all();
    // After a failure the frames are taken and let go: the program runs on.
    if (r_.error.empty()) Encode(*shot);
    {
      std::lock_guard lock(r_.mutex);
      r_.spare.push_back(std::move(shot));
    }
  }
  if (r_.error.empty()) r_.file->Finish(r_.error);
}

// What the text screen holds that the recording has not shown: a report
// written on the way out (a run-time error's, say) stays on a PC's screen
// after the program. Nothing is new on a blank screen that no text frame
// showed, such as an intro's return to text.
bool TextScreenIsNew() {
  if (VgaCurrentGeometry().graphics) return false;
  const ScreenView view = CurrentScreen();
  const std::vector<ScreenCell>& last = recorder->last_text;
  bool blank_before = last.empty();
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      const ScreenCell& cell = view.At(x, y);
      if (blank_before) {
        if ((cell.ch != ' ' && cell.ch != 0) || AttrBackground(cell.attr) != 0) return true;
      } else {
        std::size_t i = static_cast<std::size_t>(y) * view.cols + x;
        if (i >= last.size() || last[i].ch != cell.ch || last[i].attr != cell.attr) return true;
      }
    }
  }
  return !blank_before && last.size() != static_cast<std::size_t>(view.cols) * view.rows;
}

void RecordEnd() {
  Recorder& r = *recorder;
  VgaWatchRetraces(nullptr);
  // A program that ended before its first retrace still leaves a file
  // that plays: one frame of what it showed. One that ended with text on
  // the screen that no frame showed gets a frame of it.
  if (!r.shot_taken || TextScreenIsNew()) TakeShot(PcMicros());
  {
    std::lock_guard lock(r.mutex);
    r.closing = true;
  }
  r.cv.notify_all();
  r.thread.join();
  // The whole count stays: in place of the progress line, or below the
  // PC's screen when the console has drawn over it.
  if (r.progress) {
    if (ScreenDrawnOnStderr()) {
      SayAfterScreen(ProgressLine());
    } else {
      WriteToStderr("\r" + ProgressLine() + "\n");
    }
  }
  if (!r.error.empty()) SayAfterScreen("VPC_RECORD: could not write " + r.path + ": " + r.error);
  if (r.waits > 0 && !r.instant) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "VPC_RECORD: the encoder fell behind; the program waited for it %llu times, %.2f s in all",
                  static_cast<unsigned long long>(r.waits), std::chrono::duration<double>(r.waited).count());
    SayAfterScreen(line);
  }
}

}  // namespace

void FitPicture(const uint8_t* pixels, int width, int height, const uint32_t* palette, int canvas_width,
                int canvas_height, std::vector<uint32_t>& canvas) {
  canvas.assign(static_cast<std::size_t>(canvas_width) * canvas_height, 0);
  if (width <= 0 || height <= 0) return;
  const int sx = std::max(1, canvas_width / width), sy = std::max(1, canvas_height / height);
  const int left = (canvas_width - width * sx) / 2, top = (canvas_height - height * sy) / 2;
  for (int cy = std::max(0, top); cy < std::min(canvas_height, top + height * sy); ++cy) {
    const uint8_t* row = pixels + static_cast<std::size_t>((cy - top) / sy) * width;
    uint32_t* out = &canvas[static_cast<std::size_t>(cy) * canvas_width];
    for (int cx = std::max(0, left); cx < std::min(canvas_width, left + width * sx); ++cx)
      out[cx] = palette[row[(cx - left) / sx]];
  }
}

void RecordStartup() {
  static bool end_registered = false;
  VgaWatchRetraces(nullptr);
  auto path = SettingText("VPC_RECORD");
  if (!path) return;
  auto kind = VideoKindOf(*path);
  if (!kind) SettingError("VPC_RECORD", "takes a video path ending in .mkv (lossless) or .mp4 (to share)");
  std::string error;
  const FfmpegLibrary* ffmpeg = Ffmpeg(error);
  if (!ffmpeg) SettingError("VPC_RECORD", "needs FFmpeg's libraries (" + error + ")");
  // The libraries' own words would land on the screen; failures are said
  // once, in ours.
  ffmpeg->av_log_set_level(AV_LOG_QUIET);
  auto font = LoadRomFont16();
  if (!font) SettingError("VPC_RECORD", "draws text with the 8 x 16 font, and there is none at " + Font16Path());
  auto file = std::make_unique<VideoFile>(*ffmpeg);
  if (!file->Open(*path, *kind, error)) SettingError("VPC_RECORD", "cannot record to " + *path + ": " + error);

  // Kept for the program's life: the end work and the thread refer to it.
  static Recorder* made = nullptr;
  delete made;
  made = recorder = new Recorder;
  Recorder& r = *recorder;
  r.path = *path;
  r.file = std::move(file);
  r.font = std::move(font);
  r.start_us = PcMicros();
  r.instant = InstantSpeed();
  r.progress = r.instant && isatty(2) == 1;
  r.started = Steady::now();
  r.thread = std::thread([] { Encoder(*recorder).Run(); });
  VgaWatchRetraces(AtRetrace);
  if (!end_registered) {
    AtPcEnd(RecordEnd);
    end_registered = true;
  }
}

}  // namespace pc
