#include "imageview/image_io.h"

#include "imageview/image_view.h"
#include "imageview/open_dialog.h"
#include "imageview/wait_cursor.h"
#include "imaging/image_formats.h"
#include "persistence/native_path.h"

namespace petlehod {

bool ImageIO::LoadFromFile(const QString& path, int image_format) {
  if (image_format != -1) return false;  // only loading by extension is offered
  const std::string native = NativeAbsolutePath(path);
  Bitmap bitmap;
  bool loaded = false;
  {
    WaitCursor wait;
    loaded = DecodeImageFile(native, bitmap);
  }
  if (loaded) view_.SetBitmap(std::move(bitmap));
  view_.viewport()->update();
  return loaded;
}

QString ImageIO::ExecuteOpenDialog() {
  return ShowOpenImageDialog(view_.window(), last_folder_);
}

}  // namespace petlehod
