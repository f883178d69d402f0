// DICOM files (DCM, DIC, DICOM, V2) through DCMTK, read from memory: the first frame, windowed to 8 bits.
//
// Monochrome images use the first window the file names (its centre and width); a file that names none is
// windowed from its smallest to its largest value. They become ie8g. Colour images (RGB, YBR, palette
// colour) become ie24RGB. Files with or without the 128-byte preamble and meta header are read, uncompressed
// or compressed with JPEG, JPEG-LS or RLE.
//
// DCMTK's messages are switched off: a file it cannot read simply loads nothing. The image size is checked
// against the bitmap's limits before DCMTK renders the frame.
//
// DCMTK reads a value as long as its element's length field says, making room for it first; from a plain
// memory stream it reads every value at once, so a damaged length field of gigabytes in a file of a few
// bytes would be allocated. The stream given to DCMTK here lets it load long values later instead, from
// where they lie in the file: it steps over them, and a value that reaches beyond the file's end makes the
// read fail before anything is allocated for it.
#include "dcmtk/config/osconfig.h"

#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmimage/diregist.h"
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/oflog/oflog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

// A memory stream that can be opened again at any position, so that DCMTK may defer loading long values.
// A compressed (deflated) data set cannot be reopened in the middle: its values are loaded at once.
class ReopenableStream : public DcmInputBufferStream {
 public:
  ReopenableStream(ByteSpan data, offile_off_t start) : data_(data) {
    setBuffer(data.data(), static_cast<offile_off_t>(data.size()));
    setEos();
    if (start > 0) skip(start);
  }

  DcmInputStreamFactory* newFactory() const override;

  OFCondition installCompressionFilter(E_StreamCompression filter) override {
    compressed_ = true;
    return DcmInputBufferStream::installCompressionFilter(filter);
  }

 private:
  ByteSpan data_;
  bool compressed_ = false;
};

class ReopenableStreamFactory : public DcmInputStreamFactory {
 public:
  ReopenableStreamFactory(ByteSpan data, offile_off_t position) : data_(data), position_(position) {}
  DcmInputStream* create() const override { return new ReopenableStream(data_, position_); }
  DcmInputStreamFactory* clone() const override { return new ReopenableStreamFactory(data_, position_); }
  // DCMTK only tells its file streams apart by this; it treats every other factory alike.
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

 private:
  ByteSpan data_;
  offile_off_t position_;
};

DcmInputStreamFactory* ReopenableStream::newFactory() const {
  if (compressed_) return nullptr;
  // tell() counts from the buffer's start, the bytes stepped over when this stream was opened included.
  return new ReopenableStreamFactory(data_, tell());
}

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  });
}

// Whether every frame of RLE-coded pixel data names segments that lie within its fragment: DCMTK's RLE
// decoder follows the offsets of a frame's header without checking them, and reads far past the fragment
// when one is broken.
bool RleSegmentsWithinFragments(DcmDataset& dataset) {
  if (dataset.getOriginalXfer() != EXS_RLELossless) return true;
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr) return true;
  DcmPixelSequence* sequence = nullptr;
  if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_RLELossless, nullptr, sequence).bad() ||
      sequence == nullptr)
    return true;
  // Item 0 is the offset table; each frame is one fragment after it, opening with a header of 16 numbers:
  // how many segments, then where each starts.
  constexpr Uint32 kHeaderBytes = 64;
  for (unsigned long i = 1; i < sequence->card(); ++i) {
    DcmPixelItem* item = nullptr;
    Uint8* bytes = nullptr;
    if (sequence->getItem(item, i).bad() || item == nullptr || item->getUint8Array(bytes).bad()) return false;
    const Uint32 length = item->getLength();
    if (bytes == nullptr || length < kHeaderBytes) return false;
    const auto number = [&](int k) {
      return Uint32{bytes[4 * k]} | Uint32{bytes[4 * k + 1]} << 8 | Uint32{bytes[4 * k + 2]} << 16 |
             Uint32{bytes[4 * k + 3]} << 24;
    };
    const Uint32 segments = number(0);
    if (segments > 15) return false;
    Uint32 previous = kHeaderBytes - 1;
    for (Uint32 k = 1; k <= segments; ++k) {
      const Uint32 start = number(static_cast<int>(k));
      if (start <= previous || start >= length) return false;
      previous = start;
    }
  }
  return true;
}

bool Decode(ByteSpan data, Bitmap& out) {
  SetUpOnce();
  if (data.empty()) return false;
  ReopenableStream stream(data, 0);
  DcmFileFormat file;
  file.transferInit();
  const OFCondition read = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
  file.transferEnd();
  if (read.bad()) return false;
  DcmDataset* dataset = file.getDataset();
  if (dataset == nullptr) return false;

  Uint16 rows = 0, columns = 0;
  if (dataset->findAndGetUint16(DCM_Rows, rows).bad() ||
      dataset->findAndGetUint16(DCM_Columns, columns).bad()) {
    return false;
  }
  if (!Bitmap::SizeAllowed(columns, rows, PixelFormat::ie24RGB)) return false;
  // DCMTK holds the frame's samples in up to 32 bits each while it windows them: a header naming far more
  // than the file's pixel data can fill is refused before DCMTK makes room for them.
  Uint16 samples = 1;
  dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
  const std::uint64_t working_bytes = std::uint64_t{rows} * columns * std::max<Uint16>(samples, 1) * 4;
  if (!imaging_bytes::DecodeAllowed(data.size(), working_bytes)) return false;

  if (!RleSegmentsWithinFragments(*dataset)) return false;

  DicomImage image(dataset, dataset->getOriginalXfer(), CIF_UsePartialAccessToPixelData, 0, 1);
  if (image.getStatus() != EIS_Normal) return false;
  const int width = static_cast<int>(image.getWidth());
  const int height = static_cast<int>(image.getHeight());
  const bool gray = image.isMonochrome() != 0;
  const PixelFormat format = gray ? PixelFormat::ie8g : PixelFormat::ie24RGB;
  if (!Bitmap::SizeAllowed(width, height, format)) return false;
  if (gray) {
    if (image.getWindowCount() > 0) {
      image.setWindow(0);
    } else {
      image.setMinMaxWindow();
    }
  }
  const auto* pixels = static_cast<const std::uint8_t*>(image.getOutputData(8, 0, 0));
  if (pixels == nullptr) return false;
  const std::size_t channels = gray ? 1 : 3;
  if (image.getOutputDataSize(8) < std::size_t(width) * height * channels) return false;
  if (!out.Allocate(width, height, format)) return false;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = pixels + std::size_t(y) * width * channels;
    std::uint8_t* row = out.Row(y);
    if (gray) {
      std::memcpy(row, source, static_cast<std::size_t>(width));
      continue;
    }
    for (int x = 0; x < width; ++x) {
      row[3 * x] = source[3 * x + 2];
      row[3 * x + 1] = source[3 * x + 1];
      row[3 * x + 2] = source[3 * x];
    }
  }
  return true;
}

}  // namespace

bool ReadDicom(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] { return Decode(data, out); });
}

}  // namespace petlehod
