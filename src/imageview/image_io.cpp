#include "imageview/image_io.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include "imageview/image_view.h"
#include "imageview/open_dialog.h"
#include "imaging/image_formats.h"

namespace {

// A wait cursor for as long as a load takes, restored also when the load throws.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

bool ImageIO::LoadFromFile(const QString& path, int image_format) {
  if (image_format != -1) return false;  // only loading by extension is offered
  const std::string native = QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
  Bitmap bitmap;
  bool loaded = false;
  {
    WaitCursor wait;
    loaded = DecodeImageFile(native, bitmap);
  }
  if (loaded) {
    params_.Width = params_.OriginalWidth = bitmap.Width();
    params_.Height = params_.OriginalHeight = bitmap.Height();
    view_.SetBitmap(std::move(bitmap));
  }
  view_.viewport()->update();
  return loaded;
}

QString ImageIO::ExecuteOpenDialog() {
  return ShowOpenImageDialog(view_.window(), last_folder_);
}
