// FFmpeg's libraries, opened at run time by a recording. Linked in, they and
// what they pull in (the codecs' own libraries, dozens of them) would load
// into every program at start, though only a recording uses them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace pc {

// The functions the recorder calls, each with the library that has it.
#define VPC_FFMPEG_FUNCTIONS(X)                                                                            \
  X(util, av_frame_alloc) X(util, av_frame_free) X(util, av_frame_get_buffer)                              \
  X(util, av_frame_make_writable) X(util, av_dict_set) X(util, av_dict_free) X(util, av_strerror) X(util, av_log_set_level)          \
  X(codec, avcodec_find_encoder_by_name) X(codec, avcodec_alloc_context3) X(codec, avcodec_open2)          \
  X(codec, avcodec_free_context) X(codec, avcodec_send_frame) X(codec, avcodec_receive_packet)             \
  X(codec, avcodec_parameters_from_context) X(codec, av_packet_alloc) X(codec, av_packet_free)             \
  X(codec, av_packet_unref) X(codec, av_packet_ref) X(codec, av_packet_rescale_ts) X(format, avformat_alloc_output_context2)       \
  X(format, avformat_new_stream) X(format, avformat_write_header) X(format, av_interleaved_write_frame)     \
  X(format, av_write_trailer) X(format, avformat_free_context) X(format, avio_open2) X(format, avio_closep) \
  X(scale, sws_getContext) X(scale, sws_scale) X(scale, sws_freeContext)

struct FfmpegLibrary {
#define VPC_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
  VPC_FFMPEG_FUNCTIONS(VPC_FFMPEG_POINTER)
#undef VPC_FFMPEG_POINTER
};

// The shared libraries' files: by default those of the major versions the
// headers we were built with belong to.
struct FfmpegFiles {
  std::string util, codec, format, scale;
};
FfmpegFiles InstalledFfmpegFiles();

// Opens the files and finds every function in them; false, with the
// loader's reason on one line, when it cannot.
bool OpenFfmpegLibrary(const FfmpegFiles& files, FfmpegLibrary& ffmpeg, std::string& error);

// The installed libraries, opened at the first call and kept for the
// program's life; nullptr, with the reason, when they are not there.
const FfmpegLibrary* Ffmpeg(std::string& error);

}  // namespace pc
