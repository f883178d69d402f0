// HD Photo / JPEG XR files (WDP, HDP, JXR) through jxrlib, read from memory: the main image, converted by
// jxrlib to 24-bit BGR, to BGRA when the file has alpha, or to 8-bit gray for gray files. Gray and RGB of 16
// bits a sample, which jxrlib's converter does not reduce, are decoded as they are and reduced here.
//
// jxrlib does not survive damaged files: a damaged coded image makes its decoder read outside its tables
// and crash, and some damaged container values stop the program through a failed assertion. So jxrlib runs
// in a child process of its own, which writes the pixels into memory shared with this process and exits;
// if it crashes, hangs (it is stopped after a while) or fails, the file loads nothing and the program goes
// on. Before that, the container is checked here: its directory and the coded image must lie wholly inside
// the file (a file cut short never reaches the decoder), and the size it gives is checked against the
// bitmap's limits before the shared memory is made.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

// jxrlib's C header defines min and max as macros: it comes after the C++ headers, and they go at once.
extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace petlehod {

namespace {

using imaging_bytes::ByteReader;

// Tags of the container's directory.
constexpr std::uint16_t kTransformationTag = 0xBC02;
constexpr std::uint16_t kImageWidthTag = 0xBC80;
constexpr std::uint16_t kImageHeightTag = 0xBC81;
constexpr std::uint16_t kImageOffsetTag = 0xBCC0;
constexpr std::uint16_t kImageByteCountTag = 0xBCC1;
constexpr std::uint16_t kAlphaOffsetTag = 0xBCC2;
constexpr std::uint16_t kAlphaByteCountTag = 0xBCC3;
constexpr std::uint32_t kTransformations = 8;  // the eight rotations and flips
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kShortType = 3;

// How long the decoder may take, at most, before it is taken for hung: far more than any real file needs.
constexpr auto kDecodeTimeLimit = std::chrono::seconds(60);

struct Container {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The container: "II", 0xBC, version 1, the directory's offset; every entry 12 bytes. The coded image (and
// the planar alpha when there is one) must lie inside the file, and the size must be given.
bool ReadContainer(ByteSpan data, Container& container) {
  ByteReader reader(data);
  const std::uint8_t* signature = reader.Take(3);
  if (signature == nullptr || signature[0] != 'I' || signature[1] != 'I' || signature[2] != 0xBC)
    return false;
  reader.Skip(1);
  const std::uint32_t directory = reader.U32Le();
  if (!reader.ok() || !reader.Seek(directory)) return false;
  const std::uint16_t count = reader.U16Le();
  if (!reader.ok() || reader.left() / 12 < count) return false;
  std::uint64_t image_offset = 0, image_bytes = 0, alpha_offset = 0, alpha_bytes = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint16_t tag = reader.U16Le();
    const std::uint16_t type = reader.U16Le();
    const std::uint32_t values = reader.U32Le();
    const std::uint32_t value = reader.U32Le();
    if (values != 1) continue;
    if (tag == kTransformationTag && value >= kTransformations) return false;
    if (type != kLongType && type != kShortType) continue;
    const std::uint32_t v = type == kShortType ? value & 0xFFFF : value;
    switch (tag) {
      case kImageWidthTag:
        container.width = v;
        break;
      case kImageHeightTag:
        container.height = v;
        break;
      case kImageOffsetTag:
        image_offset = v;
        break;
      case kImageByteCountTag:
        image_bytes = v;
        break;
      case kAlphaOffsetTag:
        alpha_offset = v;
        break;
      case kAlphaByteCountTag:
        alpha_bytes = v;
        break;
      default:
        break;
    }
  }
  if (image_offset == 0 || image_bytes == 0 || image_offset + image_bytes > data.size()) return false;
  return alpha_offset == 0 || alpha_offset + alpha_bytes <= data.size();
}

// What the decoding process hands back at the start of the shared memory; the pixels follow, `bytes` a
// pixel, rows packed without padding.
struct SharedHeader {
  std::int32_t ok = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytes = 0;  // 1 gray, 3 BGR, 4 BGRA
};

struct DecoderDeleter {
  void operator()(PKImageDecode* decoder) const { decoder->Release(&decoder); }
};
struct ConverterDeleter {
  void operator()(PKFormatConverter* converter) const { converter->Release(&converter); }
};

// Runs in the decoding process: jxrlib decodes straight into the shared memory.
bool DecodeInChild(ByteSpan data, const Container& container, SharedHeader* header, std::uint8_t* pixels) {
  PKImageDecode* raw_decoder = nullptr;
  if (Failed(PKImageDecode_Create_WMP(&raw_decoder))) return false;
  const std::unique_ptr<PKImageDecode, DecoderDeleter> decoder(raw_decoder);
  struct WMPStream* stream = nullptr;
  // jxrlib reads the buffer and never writes it.
  if (Failed(CreateWS_Memory(&stream, const_cast<std::uint8_t*>(data.data()), data.size()))) return false;
  decoder->fStreamOwner = 1;  // released with the decoder
  if (Failed(decoder->Initialize(decoder.get(), stream))) return false;
  I32 width = 0, height = 0;
  if (Failed(decoder->GetSize(decoder.get(), &width, &height))) return false;
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) != container.width ||
      static_cast<std::uint32_t>(height) != container.height) {
    return false;
  }
  PKPixelFormatGUID format{};
  if (Failed(decoder->GetPixelFormat(decoder.get(), &format))) return false;
  PKPixelInfo info{};
  info.pGUIDPixFmt = &format;
  if (Failed(PixelFormatLookup(&info, LOOKUP_FORWARD))) return false;
  const PKRect rect{0, 0, width, height};
  const auto is = [&](const PKPixelFormatGUID& other) {
    return std::memcmp(&format, &other, sizeof format) == 0;
  };
  if (is(GUID_PKPixelFormat16bppGray) || is(GUID_PKPixelFormat48bppRGB)) {
    const int samples = is(GUID_PKPixelFormat16bppGray) ? 1 : 3;
    // Room for a macroblock row (16 rows) to spare, as for the shared memory.
    const std::size_t row_samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    std::vector<std::uint16_t> wide(row_samples * (static_cast<std::size_t>(height) + 16));
    if (Failed(decoder->Copy(decoder.get(), &rect, reinterpret_cast<U8*>(wide.data()),
                             static_cast<U32>(width * samples * 2)))) {
      return false;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t* sample = wide.data() + i * static_cast<std::size_t>(samples);
      for (int c = 0; c < samples; ++c) {
        // RGB becomes BGR.
        pixels[i * static_cast<std::size_t>(samples) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((sample[samples - 1 - c] * 255u + 32767u) / 65535u);
      }
    }
    header->width = width;
    header->height = height;
    header->bytes = samples;
    return true;
  }
  const bool alpha = (info.grBit & PK_pixfmtHasAlpha) != 0;
  const bool gray = !alpha && info.cfColorFormat == Y_ONLY;
  const int bytes = alpha ? 4 : gray ? 1 : 3;
  const PKPixelFormatGUID target = alpha  ? GUID_PKPixelFormat32bppBGRA
                                   : gray ? GUID_PKPixelFormat8bppGray
                                          : GUID_PKPixelFormat24bppBGR;
  PKFormatConverter* raw_converter = nullptr;
  if (Failed(PKCodecFactory_CreateFormatConverter(&raw_converter))) return false;
  const std::unique_ptr<PKFormatConverter, ConverterDeleter> converter(raw_converter);
  if (Failed(converter->Initialize(converter.get(), decoder.get(), nullptr, target))) return false;
  if (Failed(converter->Copy(converter.get(), &rect, pixels, static_cast<U32>(width * bytes)))) return false;
  header->width = width;
  header->height = height;
  header->bytes = bytes;
  return true;
}

// Waits for the decoding process, stopping it when it takes too long; true when it ended by itself with 0.
bool WaitForChild(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kDecodeTimeLimit;
  int status = 0;
  for (auto pause = std::chrono::microseconds(50);;
       pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(pause);
  }
}

struct SharedMemory {
  void* address = MAP_FAILED;
  std::size_t size = 0;
  ~SharedMemory() {
    if (address != MAP_FAILED) ::munmap(address, size);
  }
};

bool Decode(ByteSpan data, Bitmap& out) {
  Container container;
  if (!ReadContainer(data, container)) return false;
  if (container.width > static_cast<std::uint32_t>(Bitmap::kMaxDimension) ||
      container.height > static_cast<std::uint32_t>(Bitmap::kMaxDimension)) {
    return false;
  }
  const int width = static_cast<int>(container.width);
  const int height = static_cast<int>(container.height);
  if (!Bitmap::SizeAllowed(width, height, PixelFormat::ie32RGB)) return false;
  if (!imaging_bytes::DecodeAllowed(data.size(), std::uint64_t(width) * std::uint64_t(height) * 4))
    return false;

  SharedMemory shared;
  // Room for the widest pixels, and a macroblock row (16 rows) to spare in case the decoder writes whole
  // ones.
  shared.size = sizeof(SharedHeader) + std::size_t(width) * (std::size_t(height) + 16) * 4;
  shared.address = ::mmap(nullptr, shared.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared.address == MAP_FAILED) return false;
  auto* header = static_cast<SharedHeader*>(shared.address);
  auto* pixels = static_cast<std::uint8_t*>(shared.address) + sizeof(SharedHeader);

  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The decoding process: jxrlib's messages about unknown tags go nowhere, and it leaves without running
    // anything of the program's (no destructors, no exit handlers). A crash ends it quietly: handlers the
    // program may carry for crashes (a crash reporter, a sanitizer's) are the parent's business.
    for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
      ::signal(crash, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    const bool ok = DecodeInChild(data, container, header, pixels);
    header->ok = ok ? 1 : 0;
    ::_exit(ok ? 0 : 1);
  }
  if (!WaitForChild(child) || header->ok != 1 || header->width != width || header->height != height)
    return false;

  const int bytes = header->bytes;
  if (bytes != 1 && bytes != 3 && bytes != 4) return false;
  if (!out.Allocate(width, height, bytes == 1 ? PixelFormat::ie8g : PixelFormat::ie24RGB)) return false;
  if (bytes == 4 && !out.AllocateAlpha()) return false;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = pixels + std::size_t(y) * std::size_t(width) * bytes;
    std::uint8_t* row = out.Row(y);
    if (bytes != 4) {
      std::memcpy(row, source, std::size_t(width) * bytes);
      continue;
    }
    std::uint8_t* a = out.AlphaRow(y);
    for (int x = 0; x < width; ++x, source += 4) {
      row[3 * x] = source[0];
      row[3 * x + 1] = source[1];
      row[3 * x + 2] = source[2];
      a[x] = source[3];
    }
  }
  return true;
}

}  // namespace

bool ReadHdPhoto(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
