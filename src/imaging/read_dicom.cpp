// DICOM files (DCM, DIC, DICOM, V2) through DCMTK, read from memory: the first frame, windowed to 8 bits.
//
// Monochrome images use the first window the file names (its centre and width); a file that names none is
// windowed from its smallest to its largest value. They become ie8g. Colour images (RGB, YBR, palette
// colour) become ie24RGB. Files with or without the 128-byte preamble and meta header are read, uncompressed
// or compressed with JPEG, JPEG-LS or RLE.
//
// DCMTK's messages are switched off: a file it cannot read simply loads nothing. The image size is checked
// against the bitmap's limits before DCMTK renders the frame.
#include "dcmtk/config/osconfig.h"

#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmimage/diregist.h"
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/oflog/oflog.h"

#include <cstring>
#include <mutex>

#include "imaging/byte_reader.h"
#include "imaging/readers.h"

namespace {

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  });
}

bool Decode(ByteSpan data, Bitmap& out) {
  SetUpOnce();
  if (data.empty()) return false;
  DcmInputBufferStream stream;
  stream.setBuffer(data.data(), static_cast<offile_off_t>(data.size()));
  stream.setEos();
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
