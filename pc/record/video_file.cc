#include "pc/record/video_file.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace pc {
namespace {

// The nominal rate in ten-thousandths of a hertz: 70.0863 Hz for the
// VGA's 400-line modes, not a rounded 70.
AVRational RateOf(double frame_hz) { return {static_cast<int>(std::llround(frame_hz * 10000)), 10000}; }

void SetOption(const FfmpegLibrary& ff, AVDictionary** options, const char* key, const char* value) {
  ff.av_dict_set(options, key, value, 0);
}

}  // namespace

std::optional<VideoKind> VideoKindOf(const std::string& path) {
  auto ends_with = [&](const char* ending) {
    std::size_t n = std::strlen(ending);
    return path.size() > n && path[path.size() - n - 1] != '/' && strcasecmp(path.c_str() + path.size() - n, ending) == 0;
  };
  if (ends_with(".mkv")) return VideoKind::kLossless;
  if (ends_with(".mp4")) return VideoKind::kShare;
  return std::nullopt;
}

AVRational FourThreePixelAspect(int width, int height) {
  int num = 4 * height, den = 3 * width;
  int g = std::gcd(num, den);
  return {num / g, den / g};
}

VideoFile::~VideoFile() {
  ff_.sws_freeContext(scale_);
  ff_.av_packet_free(&previous_);
  ff_.av_packet_free(&packet_);
  ff_.av_frame_free(&frame_);
  ff_.avcodec_free_context(&codec_);
  if (format_) {
    ff_.avio_closep(&format_->pb);
    ff_.avformat_free_context(format_);
  }
}

bool VideoFile::Fail(int code, const char* what, std::string& error) {
  char reason[AV_ERROR_MAX_STRING_SIZE] = "";
  ff_.av_strerror(code, reason, sizeof reason);
  error = std::string(what) + " (" + reason + ")";
  return false;
}

bool VideoFile::Open(const std::string& path, VideoKind kind, std::string& error) {
  kind_ = kind;
  // "file:" in front: the libraries read a name with a colon in it as a
  // protocol ("http:", "pipe:"), and this is a path.
  const std::string url = "file:" + path;
  int code = ff_.avformat_alloc_output_context2(&format_, nullptr, kind == VideoKind::kLossless ? "matroska" : "mp4",
                                                url.c_str());
  if (code < 0) return Fail(code, "cannot make the container", error);
  code = ff_.avio_open2(&format_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
  if (code < 0) return Fail(code, "cannot create the file", error);
  return true;
}

bool VideoFile::Start(int width, int height, double frame_hz, std::string& error) {
  width_ = width;
  height_ = height;
  const bool lossless = kind_ == VideoKind::kLossless;
  const AVCodec* codec = ff_.avcodec_find_encoder_by_name(lossless ? "ffv1" : "libx264");
  if (!codec) {
    error = lossless ? "the libraries have no FFV1 encoder" : "the libraries have no H.264 encoder (libx264)";
    return false;
  }
  codec_ = ff_.avcodec_alloc_context3(codec);
  const int out_width = lossless ? width : 2 * width, out_height = lossless ? height : 2 * height;
  codec_->width = out_width;
  codec_->height = out_height;
  codec_->framerate = RateOf(frame_hz);
  // A tick a frame: each frame's time is its retrace's to the nearest
  // frame, and players see a steady rate rather than a jitter of a tick.
  codec_->time_base = {codec_->framerate.den, codec_->framerate.num};
  codec_->sample_aspect_ratio = FourThreePixelAspect(out_width, out_height);
  AVDictionary* options = nullptr;
  if (lossless) {
    codec_->pix_fmt = AV_PIX_FMT_0RGB32;
    // Every frame a key frame: a frame that repeats the last one can then
    // be stored as a copy of its packet, without encoding it again.
    codec_->gop_size = 1;
    codec_->thread_count = 4;
    SetOption(ff_, &options, "level", "3");
    SetOption(ff_, &options, "slices", "4");
    // The range coder: a fifth of the Golomb-Rice coder's bytes for the
    // intros' frames (38 against 193 MB a minute of intro2), in the same
    // time.
    SetOption(ff_, &options, "coder", "range_def");
  } else {
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    // What the libraries convert with, said in the stream for players.
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_SMPTE170M;
    codec_->color_primaries = AVCOL_PRI_SMPTE170M;
    codec_->color_trc = AVCOL_TRC_SMPTE170M;
    SetOption(ff_, &options, "preset", "veryfast");
    codec_->thread_count = 4;
    SetOption(ff_, &options, "crf", "18");
  }
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int code = ff_.avcodec_open2(codec_, codec, &options);
  ff_.av_dict_free(&options);
  if (code < 0) return Fail(code, "cannot start the encoder", error);

  stream_ = ff_.avformat_new_stream(format_, nullptr);
  if (!stream_) return Fail(AVERROR(ENOMEM), "cannot add the stream", error);
  ff_.avcodec_parameters_from_context(stream_->codecpar, codec_);
  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = codec_->framerate;
  stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
  AVDictionary* muxing = nullptr;
  // The index first, so that a player can start before it has it all.
  if (!lossless) SetOption(ff_, &muxing, "movflags", "+faststart");
  code = ff_.avformat_write_header(format_, &muxing);
  ff_.av_dict_free(&muxing);
  if (code < 0) return Fail(code, "cannot write the file's header", error);
  header_written_ = true;

  frame_ = ff_.av_frame_alloc();
  packet_ = ff_.av_packet_alloc();
  frame_->format = codec_->pix_fmt;
  frame_->width = out_width;
  frame_->height = out_height;
  code = ff_.av_frame_get_buffer(frame_, 0);
  if (code < 0) return Fail(code, "cannot make a frame", error);
  if (!lossless) {
    doubled_.resize(static_cast<std::size_t>(out_width) * out_height);
    scale_ = ff_.sws_getContext(out_width, out_height, AV_PIX_FMT_0RGB32, out_width, out_height, AV_PIX_FMT_YUV420P,
                                SWS_POINT, nullptr, nullptr, nullptr);
    if (!scale_) return Fail(AVERROR(EINVAL), "cannot convert to 4:2:0", error);
  } else {
    previous_ = ff_.av_packet_alloc();
  }
  return true;
}

bool VideoFile::Put(AVPacket* packet, std::string& error) {
  if (packet->duration == 0) packet->duration = 1;
  ff_.av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
  packet->stream_index = stream_->index;
  int code = ff_.av_interleaved_write_frame(format_, packet);
  return code >= 0 || Fail(code, "cannot write a frame", error);
}

bool VideoFile::Send(AVFrame* frame, std::string& error) {
  int code = ff_.avcodec_send_frame(codec_, frame);
  if (code < 0) return Fail(code, "cannot encode a frame", error);
  for (;;) {
    code = ff_.avcodec_receive_packet(codec_, packet_);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) return Fail(code, "cannot encode a frame", error);
    if (previous_) {
      ff_.av_packet_unref(previous_);
      ff_.av_packet_ref(previous_, packet_);
    }
    bool put = Put(packet_, error);
    ff_.av_packet_unref(packet_);
    if (!put) return false;
  }
}

bool VideoFile::Write(const std::vector<uint32_t>& picture, int64_t pts_us, std::string& error) {
  // Time in the encoder's base, one tick at least after the last frame.
  const AVRational tb = codec_->time_base;
  int64_t pts = (pts_us * tb.den + 500000LL * tb.num) / (1000000LL * tb.num);
  if (pts <= last_pts_) pts = last_pts_ + 1;
  last_pts_ = pts;
  if (previous_ && previous_->size > 0 && picture == last_picture_) {
    int code = ff_.av_packet_ref(packet_, previous_);
    if (code < 0) return Fail(code, "cannot write a frame", error);
    packet_->pts = packet_->dts = pts;
    packet_->duration = 0;
    bool put = Put(packet_, error);
    ff_.av_packet_unref(packet_);
    return put;
  }
  if (previous_) last_picture_ = picture;
  int code = ff_.av_frame_make_writable(frame_);
  if (code < 0) return Fail(code, "cannot make a frame", error);
  if (kind_ == VideoKind::kLossless) {
    for (int y = 0; y < height_; ++y)
      std::memcpy(frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0], &picture[static_cast<std::size_t>(y) * width_],
                  static_cast<std::size_t>(width_) * 4);
  } else {
    const int out_width = 2 * width_;
    for (int y = 0; y < height_; ++y) {
      uint32_t* row = &doubled_[static_cast<std::size_t>(2 * y) * out_width];
      const uint32_t* in = &picture[static_cast<std::size_t>(y) * width_];
      for (int x = 0; x < width_; ++x) row[2 * x] = row[2 * x + 1] = in[x];
      std::memcpy(row + out_width, row, static_cast<std::size_t>(out_width) * 4);
    }
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(doubled_.data())};
    const int strides[1] = {out_width * 4};
    ff_.sws_scale(scale_, planes, strides, 0, 2 * height_, frame_->data, frame_->linesize);
  }
  frame_->pts = pts;
  return Send(frame_, error);
}

bool VideoFile::Finish(std::string& error) {
  bool ok = true;
  if (codec_) ok = Send(nullptr, error);
  if (header_written_) {
    int code = ff_.av_write_trailer(format_);
    if (code < 0 && ok) ok = Fail(code, "cannot write the file's end", error);
  }
  int code = ff_.avio_closep(&format_->pb);
  if (code < 0 && ok) ok = Fail(code, "cannot close the file", error);
  return ok;
}

}  // namespace pc
