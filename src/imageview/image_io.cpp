#include "imageview/image_io.h"

#include <atomic>
#include <memory>
#include <optional>

#include "imageview/image_view.h"
#include "imageview/open_dialog.h"
#include "imageview/wait_cursor.h"
#include "imaging/image_formats.h"
#include "imaging/readers.h"
#include "imaging/reduced_levels.h"
#include "persistence/native_path.h"

namespace petlehod {

ImageIO::ImageIO(ImageView& view) : view_(view) {}

ImageIO::~ImageIO() {
  if (decode_.Target() != nullptr && decode_.Target() == &view_.ShownChart().Image()) {
    view_.ShownChart().FinishImage();
  }
}

bool ImageIO::LoadFromFile(const QString& path, int image_format, double shown_zoom) {
  if (image_format != -1) return false;  // only loading by extension is offered
  // An image still being decoded is finished first: a file that then fails to load leaves it whole.
  view_.FinishImage();
  const std::string native = NativeAbsolutePath(path);
  Bitmap bitmap;
  bool loaded = false;
  {
    WaitCursor wait;
    auto bytes = std::make_shared<FileBytes>();
    if (ReadImageFileBytes(native, *bytes)) {
      if (ShowFirstFrame(path, bytes, shown_zoom > 0 ? shown_zoom : view_.ZoomX())) {
        view_.viewport()->update();
        return true;
      }
      loaded = DecodeImage(native, bytes->Span(), bitmap);
    }
  }
  if (loaded) view_.SetBitmap(std::move(bitmap));
  view_.viewport()->update();
  return loaded;
}

bool ImageIO::ShowFirstFrame(const QString& path, std::shared_ptr<const FileBytes> bytes, double shown_zoom) {
  const ImageFormat* format = FormatForPath(NativePath(path));
  if (format == nullptr || format->read != &ReadJpeg) return false;
  ImageSize size;
  PixelFormat pixel_format = PixelFormat::ienull;
  if (!ReadJpegHeader(bytes->Span(), size, pixel_format)) return false;
  // An image that fits the view is decoded whole about as soon as a reduced one would be.
  if (size.width <= view_.viewport()->width() && size.height <= view_.viewport()->height()) return false;
  auto image = std::make_shared<Bitmap>();
  if (!image->Allocate(size.width, size.height, pixel_format)) return false;
  // The full decoding starts first, on the other core, while this one decodes a reduced first frame.
  auto rows = std::make_shared<std::atomic<int>>(0);
  decode_.Start(
      bytes, image, rows, [this, path, image](bool decoded) { FullDecodeDone(path, image, decoded); }, gate_);
  // A reduced first frame for a frame that draws it reduced or 1:1. Above 1/2 it would be drawn enlarged,
  // and cost most of what the full decoding does (the file's entropy decoding, which no scale skips): there
  // the rows in view come first, from the full decoding itself, from the top down.
  std::optional<ReducedLevels::Level> first;
  if (shown_zoom <= 50.0) {
    first.emplace();
    first->shift = FirstFrameShift(shown_zoom / 100.0);
    if (!ReadJpegScaled(bytes->Span(), first->shift, first->bitmap)) {
      decode_.Cancel();
      return false;
    }
  }
  view_.ShownChart().SetPendingImage(image, std::move(first), [this] { decode_.Wait(); },
                                     [rows] { return rows->load(std::memory_order_acquire); });
  return true;
}

void ImageIO::FullDecodeDone(const QString& path, const std::shared_ptr<Bitmap>& image, bool decoded) {
  Chart& chart = view_.ShownChart();
  if (&chart.Image() != image.get()) return;  // the chart shows another image by now
  if (decoded) {
    chart.EndImageDecoding(image.get());
    return;
  }
  // The decoding failed past the header (damage the first frame did not need, no memory for the decoder):
  // the file does not open after all.
  view_.ResetState();
  view_.viewport()->update();
  if (OnDecodeFailed) OnDecodeFailed(path);
}

void ImageIO::DropStaleDecode() {
  if (decode_.Target() != nullptr && decode_.Target() != &view_.ShownChart().Image()) decode_.Cancel();
}

QString ImageIO::ExecuteOpenDialog() {
  return ShowOpenImageDialog(view_.window(), last_folder_);
}

}  // namespace petlehod
