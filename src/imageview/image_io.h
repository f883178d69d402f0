// The view's file input: loads an image file into the view, choosing the reader by the file name's
// extension, and shows the open dialog.
#pragma once

#include <QString>

class QWidget;

namespace petlehod {

class ImageView;

class ImageIO {
 public:
  explicit ImageIO(ImageView& view) : view_(view) {}

  // Loads the file into the view and repaints it. image_format -1 chooses the reader by the extension.
  // Returns false, silently, when the extension names no readable format or the file does not decode; the
  // view then keeps the image it had. Throws FileError when the file exists but cannot be opened.
  bool LoadFromFile(const QString& path, int image_format = -1);

  // Shows the open dialog (resizable, with a preview of the selected image and the list of file types)
  // and returns the full path of the chosen file, or an empty text when the user cancels.
  QString ExecuteOpenDialog();

 private:
  ImageView& view_;
  QString last_folder_;  // where the dialog opens next: the folder of the last file chosen
};

}  // namespace petlehod
