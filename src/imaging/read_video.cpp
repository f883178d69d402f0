// The first frame of a video file (AVI, MPE, MPG, MPEG, WMV) through FFmpeg's libraries, read from memory
// through a custom I/O context: libavformat finds the video stream, libavcodec decodes until the first
// picture comes out, and libswscale turns it into 24-bit BGR.
//
// The decoder is told to fail on damage rather than hide it, and a picture the decoder marks as corrupt
// loads nothing, so a file cut short inside its first frame loads nothing. Reading gives up after a bounded
// number of packets, so that a file with a video stream but no decodable picture cannot keep it busy. The
// size is checked against the bitmap's limits before any conversion.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kMaxPackets = 4096;

struct Source {
  ByteSpan data;
  std::int64_t position = 0;
};

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<Source*>(opaque);
  const std::int64_t left = static_cast<std::int64_t>(source->data.size()) - source->position;
  if (left <= 0) return AVERROR_EOF;
  const int count = static_cast<int>(std::min<std::int64_t>(size, left));
  std::memcpy(buffer, source->data.data() + source->position, static_cast<std::size_t>(count));
  source->position += count;
  return count;
}

std::int64_t SeekTo(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<Source*>(opaque);
  const auto size = static_cast<std::int64_t>(source->data.size());
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += source->position;
      break;
    case SEEK_END:
      offset += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0 || offset > size) return AVERROR(EINVAL);
  source->position = offset;
  return offset;
}

void QuietOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleDeleter {
  void operator()(SwsContext* scale) const { sws_freeContext(scale); }
};

// Sends one packet (or the end, with nullptr) and takes a picture if one comes out: 1 when it did, 0 when
// more input is needed, negative on an error.
int DecodeStep(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame) {
  const int sent = avcodec_send_packet(codec, packet);
  if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) return sent;
  const int received = avcodec_receive_frame(codec, frame);
  if (received == 0) return 1;
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
  return received;
}

bool ConvertFrame(const AVFrame* frame, Bitmap& out) {
  const int width = frame->width;
  const int height = frame->height;
  if (!Bitmap::SizeAllowed(width, height, PixelFormat::ie24RGB)) return false;
  const std::unique_ptr<SwsContext, ScaleDeleter> scale(sws_getContext(
      width, height, static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_BGR24,
      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!scale) return false;
  // libswscale may write whole vectors past a row's end: it gets a buffer of its own, padded as it likes.
  std::uint8_t* planes[4] = {};
  int strides[4] = {};
  if (av_image_alloc(planes, strides, width, height, AV_PIX_FMT_BGR24, 64) < 0) return false;
  const std::unique_ptr<std::uint8_t, decltype(&av_free)> owner(planes[0], &av_free);
  if (sws_scale(scale.get(), frame->data, frame->linesize, 0, height, planes, strides) != height)
    return false;
  if (!out.Allocate(width, height, PixelFormat::ie24RGB)) return false;
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.Row(y), planes[0] + static_cast<std::size_t>(strides[0]) * y,
                static_cast<std::size_t>(width) * 3);
  }
  return true;
}

bool Decode(ByteSpan data, Bitmap& out) {
  QuietOnce();
  if (data.empty()) return false;
  Source source{data};
  auto* io_buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (io_buffer == nullptr) return false;
  AVIOContext* raw_io =
      avio_alloc_context(io_buffer, kIoBufferSize, 0, &source, &ReadPacket, nullptr, &SeekTo);
  if (raw_io == nullptr) {
    av_free(io_buffer);
    return false;
  }
  const std::unique_ptr<AVIOContext, IoDeleter> io(raw_io);

  AVFormatContext* raw_format = avformat_alloc_context();
  if (raw_format == nullptr) return false;
  raw_format->pb = io.get();
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context itself.
  if (avformat_open_input(&raw_format, nullptr, nullptr, nullptr) < 0) return false;
  const std::unique_ptr<AVFormatContext, FormatDeleter> format(raw_format);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;

  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) return false;
  const AVCodecParameters* parameters = format->streams[stream]->codecpar;
  if (!Bitmap::SizeAllowed(std::max(parameters->width, 1), std::max(parameters->height, 1),
                           PixelFormat::ie24RGB)) {
    return false;
  }
  const std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0) return false;
  codec->err_recognition |= AV_EF_EXPLODE;
  codec->thread_count = 1;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;

  const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return false;
  int got = 0;
  for (int packets = 0; got == 0 && packets < kMaxPackets; ++packets) {
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) {
      got = DecodeStep(codec.get(), nullptr, frame.get());  // the end: take what the decoder still holds
      break;
    }
    if (packet->stream_index == stream) {
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) return false;
      got = DecodeStep(codec.get(), packet.get(), frame.get());
    }
    av_packet_unref(packet.get());
  }
  if (got <= 0) return false;
  if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) return false;
  return ConvertFrame(frame.get(), out);
}

}  // namespace

bool ReadVideoFrame(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
