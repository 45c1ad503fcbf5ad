// A video file made with FFmpeg's libraries: `.mkv` holds every pixel as it
// was (FFV1), `.mp4` is for sharing (H.264, 4:2:0, each pixel a 2 x 2
// block so that no colour runs into its neighbour). Both say the picture is
// 4:3 through its pixels' aspect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/record/ffmpeg_library.h"

namespace pc {

enum class VideoKind { kLossless, kShare };

// By the name's ending (.mkv, .mp4, in any case); nullopt for any other.
std::optional<VideoKind> VideoKindOf(const std::string& path);

// The pixel aspect that shows `width` x `height` as 4:3, in lowest terms.
AVRational FourThreePixelAspect(int width, int height);

class VideoFile {
 public:
  explicit VideoFile(const FfmpegLibrary& ffmpeg) : ff_(ffmpeg) {}
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  // Creates the file; false, with the reason, when it cannot.
  bool Open(const std::string& path, VideoKind kind, std::string& error);
  // Sets up the encoder for pictures of `width` x `height` (before the
  // first Write) at a nominal `frame_hz`.
  bool Start(int width, int height, double frame_hz, std::string& error);
  bool Started() const { return codec_ != nullptr; }
  // One frame of 0x00RRGGBB pixels, row after row, shown from `pts_us`.
  bool Write(const std::vector<uint32_t>& picture, int64_t pts_us, std::string& error);
  // Drains the encoder and writes the file's end, so that it plays.
  bool Finish(std::string& error);

 private:
  bool Fail(int code, const char* what, std::string& error);
  bool Send(AVFrame* frame, std::string& error);
  bool Put(AVPacket* packet, std::string& error);

  const FfmpegLibrary& ff_;
  VideoKind kind_ = VideoKind::kLossless;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVPacket* previous_ = nullptr;  // lossless: the last frame's packet
  SwsContext* scale_ = nullptr;
  std::vector<uint32_t> doubled_;   // share: the picture at 2 x 2
  std::vector<uint32_t> last_picture_;
  int width_ = 0, height_ = 0;
  int64_t last_pts_ = INT64_MIN;
  bool header_written_ = false;
};

}  // namespace pc
