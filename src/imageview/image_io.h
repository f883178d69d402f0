// The view's file input: loads an image file into the view, choosing the reader by the file name's
// extension, and shows the open dialog.
//
// A JPEG larger than the view is shown in two steps: it goes to the chart at once as the image of its full
// size pending, decoded on another thread into that image meanwhile, from the top row down (see
// Chart::SetPendingImage). At a zoom of 50 % or less the first frame is the decoder's own reduced decode
// (1/2, 1/4 or 1/8 through its DCT scaling; a progressive file's DC scans alone at 1/8), drawn until the
// image's pixels are there. Above 50 % a reduced frame would be drawn enlarged and cost most of the full
// decode: there the rows in view are drawn from the image as soon as the decoding has passed them. Keys
// and the band work on the full image's pixels from the first frame on; when the decoding ends the frames
// are drawn from the image, in the same place. Whoever needs the image's pixels before (a save) waits for
// them through Chart::FinishImage. Other formats are decoded whole before they are shown: their libraries
// have no cheap reduced decode of a whole file (PNG's rows must all be inflated, whatever is kept of them).
#pragma once

#include <QString>
#include <functional>

#include "imageview/full_decode.h"

class QWidget;

namespace petlehod {

class ImageView;

class ImageIO {
 public:
  explicit ImageIO(ImageView& view);
  // Waits for a decoding of the chart's image still in progress, so that the chart is left whole.
  ~ImageIO();

  // Loads the file into the view and repaints it. image_format -1 chooses the reader by the extension.
  // Returns false, silently, when the extension names no readable format or the file does not decode; the
  // view then keeps the image it had. A large JPEG shown while it is decoded (see above) has returned true
  // when its decoding fails past its header: OnDecodeFailed tells of that. Throws FileError when the file
  // exists but cannot be opened.
  // `shown_zoom` is the zoom the image will be shown at (a place's), 0 for the view's zoom: a JPEG's first
  // frame is decoded for it.
  bool LoadFromFile(const QString& path, int image_format = -1, double shown_zoom = 0);

  // Called when a JPEG shown from its first frame turns out not to decode whole; the view has then been
  // reset to its empty state.
  std::function<void(const QString& path)> OnDecodeFailed;
  // Runs on the decoding thread before a JPEG's full image is decoded, with 0, and after each band of rows,
  // with the rows decoded: a test holds the decoding back with it. Throwing at 0 fails the decoding; it
  // must not throw later.
  void SetFullDecodeGate(std::function<void(int rows)> gate) { gate_ = std::move(gate); }

  // Shows the open dialog (resizable, with a preview of the selected image and the list of file types)
  // and returns the full path of the chosen file, or an empty text when the user cancels.
  QString ExecuteOpenDialog();

  // Stops decoding an image the chart no longer shows.
  void DropStaleDecode();

 private:
  // The two-step load of a JPEG larger than the view; false, having changed nothing, when it does not
  // apply (the file is then decoded whole).
  bool ShowFirstFrame(const QString& path, std::shared_ptr<const FileBytes> bytes, double shown_zoom);
  // The end of the full decoding of `image`.
  void FullDecodeDone(const QString& path, const std::shared_ptr<Bitmap>& image, bool decoded);

  ImageView& view_;
  QString last_folder_;  // where the dialog opens next: the folder of the last file chosen
  FullDecode decode_;
  std::function<void(int rows)> gate_;
};

}  // namespace petlehod
