// HD Photo / JPEG XR files (WDP, HDP, JXR) through jxrlib, read from memory: the main image (not its planar
// alpha alone, not a thumbnail), converted by jxrlib to 24-bit BGR, or to BGRA when the file has alpha,
// or to 8-bit gray for gray files.
//
// jxrlib trusts its input more than the other libraries do, so the container is checked here first: the
// TIFF-like directory must lie in the file, and the image data it points to must lie wholly inside the
// file. A file cut short therefore never reaches the decoder. The size is checked before anything is
// allocated.
#include <cstring>
#include <memory>

#include "imaging/byte_reader.h"
#include "imaging/readers.h"

// jxrlib's C header defines min and max as macros: it comes after the C++ headers, and they go at once.
extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace {

using imaging_bytes::ByteReader;

// Tags of the container's directory that locate the coded image and its planar alpha.
constexpr std::uint16_t kImageOffsetTag = 0xBCC0;
constexpr std::uint16_t kImageByteCountTag = 0xBCC1;
constexpr std::uint16_t kAlphaOffsetTag = 0xBCC2;
constexpr std::uint16_t kAlphaByteCountTag = 0xBCC3;
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kShortType = 3;

// The container: "II", 0xBC, version 1, the directory's offset; every entry 12 bytes. The coded image (and
// the planar alpha when there is one) must lie inside the file.
bool ContainerIsWhole(ByteSpan data) {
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
    if (values != 1 || (type != kLongType && type != kShortType)) continue;
    const std::uint32_t v = type == kShortType ? value & 0xFFFF : value;
    switch (tag) {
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

struct DecoderDeleter {
  void operator()(PKImageDecode* decoder) const { decoder->Release(&decoder); }
};
struct ConverterDeleter {
  void operator()(PKFormatConverter* converter) const { converter->Release(&converter); }
};
struct AlignedDeleter {
  void operator()(U8* p) const {
    void* pointer = p;
    PKFreeAligned(&pointer);
  }
};

bool Decode(ByteSpan data, Bitmap& out) {
  if (!ContainerIsWhole(data)) return false;
  PKImageDecode* raw_decoder = nullptr;
  if (Failed(PKImageDecode_Create_WMP(&raw_decoder))) return false;
  const std::unique_ptr<PKImageDecode, DecoderDeleter> decoder(raw_decoder);
  struct WMPStream* stream = nullptr;
  // jxrlib reads the buffer and never writes it.
  if (Failed(CreateWS_Memory(&stream, const_cast<std::uint8_t*>(data.data()), data.size()))) return false;
  decoder->fStreamOwner = 1;  // released with the decoder
  if (Failed(decoder->Initialize(decoder.get(), stream))) {
    if (decoder->pStream == nullptr) CloseWS_Memory(&stream);
    return false;
  }
  I32 width = 0, height = 0;
  if (Failed(decoder->GetSize(decoder.get(), &width, &height))) return false;
  if (!Bitmap::SizeAllowed(width, height, PixelFormat::ie32RGB)) return false;

  PKPixelFormatGUID format{};
  if (Failed(decoder->GetPixelFormat(decoder.get(), &format))) return false;
  PKPixelInfo info{};
  info.pGUIDPixFmt = &format;
  if (Failed(PixelFormatLookup(&info, LOOKUP_FORWARD))) return false;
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

  const std::size_t stride = (static_cast<std::size_t>(width) * bytes + 15) / 16 * 16;
  void* buffer = nullptr;
  if (Failed(PKAllocAligned(&buffer, stride * static_cast<std::size_t>(height), 128))) return false;
  const std::unique_ptr<U8, AlignedDeleter> pixels(static_cast<U8*>(buffer));
  const PKRect rect{0, 0, width, height};
  if (Failed(converter->Copy(converter.get(), &rect, pixels.get(), static_cast<U32>(stride)))) return false;

  if (!out.Allocate(width, height, gray ? PixelFormat::ie8g : PixelFormat::ie24RGB)) return false;
  if (alpha && !out.AllocateAlpha()) return false;
  for (int y = 0; y < height; ++y) {
    const U8* source = pixels.get() + stride * static_cast<std::size_t>(y);
    std::uint8_t* row = out.Row(y);
    if (!alpha) {
      std::memcpy(row, source, static_cast<std::size_t>(width) * bytes);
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
