// Test helpers: a temporary folder, and small images written into it.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

namespace petlehod {

class TempFolder {
 public:
  QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  QString Root() const { return dir_.path(); }

  // Writes a width x height PNG: a horizontal gradient of red, green rising with the row, blue 128.
  QString WritePng(const QString& name, int width, int height) const {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        image.setPixel(x, y, qRgb(x * 255 / std::max(1, width - 1), y % 256, 128));
    }
    const QString path = Path(name);
    image.save(path, "PNG");
    return path;
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace petlehod
