/*
 * Shows a dialog for opening one existing image file, with a preview pane added beside the file
 * list. Each change of the current file asks the pane for a preview. The pane decodes one file at
 * a time through QtConcurrent, and when a decode finishes it either shows the result or, if the
 * selection moved on, decodes the newest choice instead. Filter labels are Russian or English by
 * the system language, and `folder` is both where the dialog starts and, after a choice, that
 * file's folder.
 */
#include "imageview/open_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

#include "imaging/image_formats.h"
#include "imaging/render.h"

namespace petlehod {

namespace {

constexpr int kPreviewSide = 220;

struct Preview {
  QImage image;
  int width = 0;  // the image's own size
  int height = 0;
  bool too_large = false;  // a file too large to be decoded for a preview
};

// Decodes a picture of the file for the preview: reduced while decoding where the format allows it, then
// sampled down to a few times the preview's size and smoothed to fit. Runs off the user-interface thread;
// a file that cannot be read simply has no preview.
Preview DecodePreview(const QString& path) {
  Preview preview;
  Bitmap bitmap;
  ImageSize full;
  try {
    switch (DecodeImageFileReduced(QFile::encodeName(path).toStdString(), bitmap, kPreviewSide, kPreviewSide,
                                   &full)) {
      case PictureRead::kDecoded:
        break;
      case PictureRead::kTooLarge:
        preview.too_large = true;
        return preview;
      case PictureRead::kFailed:
        return preview;
    }
  } catch (const std::exception&) {
    return preview;
  }
  preview.width = full.width;
  preview.height = full.height;
  // The reduced bitmap is sampled to at most four times the preview side, nearest pixel. For a
  // 3000 × 2000 bitmap, step is 3000 / 880 ≈ 3.41, so sampled is 880 × 586, which smoothing then
  // fits to about 220 × 146. A bitmap already 880 pixels or less on its longer side is kept whole,
  // since step is 1.
  const double step = std::max(1.0, std::max(bitmap.Width(), bitmap.Height()) / (4.0 * kPreviewSide));
  const int w = std::max(1, static_cast<int>(bitmap.Width() / step));
  const int h = std::max(1, static_cast<int>(bitmap.Height() / step));
  QImage sampled(w, h, QImage::Format_RGB32);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(bitmap.Width()));
  const std::uint32_t background = 0xFFFFFF;
  for (int y = 0; y < h; ++y) {
    const int sy = std::min(bitmap.Height() - 1, static_cast<int>(y * step));
    // Each sampled row needs only one source row, so only that row is converted, with white given
    // as the background.
    ConvertToRgb32(bitmap, 0, sy, bitmap.Width(), 1, row.data(), 0, background);
    auto* out = reinterpret_cast<std::uint32_t*>(sampled.scanLine(y));
    for (int x = 0; x < w; ++x)
      out[x] = row[std::min(bitmap.Width() - 1, static_cast<int>(x * step))];
  }
  preview.image = sampled.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return preview;
}

// The preview beside the list of files. Decoding runs in the background; only the newest request is shown.
class PreviewPane : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(PreviewPane)

 public:
  explicit PreviewPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    picture_ = new QLabel(this);
    picture_->setFixedSize(kPreviewSide + 4, kPreviewSide + 4);
    picture_->setWordWrap(true);  // room for a message in place of the picture
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(picture_);
    layout->addWidget(caption_);
    layout->addStretch();
    connect(&watcher_, &QFutureWatcher<Preview>::finished, this, [this] { Show(); });
  }

  // Blocks destruction until a decode still under way has returned.
  ~PreviewPane() override { watcher_.waitForFinished(); }

  void Request(const QString& path) {
    wanted_ = path;
    picture_->clear();
    caption_->clear();
    // An empty path or a folder leaves the pane blank. While a decode runs, only wanted_ is
    // updated, and Show picks it up afterwards.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    if (!watcher_.isRunning()) Start();
  }

 private:
  void Start() {
    running_ = wanted_;
    watcher_.setFuture(QtConcurrent::run(&DecodePreview, running_));
  }

  void Show() {
    // Requests made during a decode are never decoded one by one. Only the last path asked for is
    // started next, and a result for an older path is dropped unseen.
    if (running_ != wanted_) {  // the selection moved on meanwhile
      if (!wanted_.isEmpty() && QFileInfo(wanted_).isFile()) Start();
      return;
    }
    const Preview preview = watcher_.result();
    if (preview.too_large) {
      picture_->setText(
          QCoreApplication::translate("petlehod::OpenDialog", "Слишком большой файл для просмотра"));
      return;
    }
    // A file that failed to decode, or threw, leaves the picture empty.
    if (preview.image.isNull()) return;
    picture_->setPixmap(QPixmap::fromImage(preview.image));
    // The caption gives the file's full size, not that of the reduced picture.
    caption_->setText(QStringLiteral("%1 × %2").arg(preview.width).arg(preview.height));
  }

  QLabel* picture_ = nullptr;
  QLabel* caption_ = nullptr;
  QFutureWatcher<Preview> watcher_;
  QString wanted_;
  QString running_;
};

// The fallback order is the given folder if it exists, then the user's pictures folder, then the
// home folder.
QString StartFolder(const QString& folder) {
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (QFileInfo(pictures).isDir()) return pictures;
  return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

}  // namespace

OpenDialogTexts OpenDialogTextsFor(QLocale::Language language) {
  if (language == QLocale::Russian) {
    return {QStringLiteral("Основные графические форматы"), QStringLiteral("Все файлы")};
  }
  return {QStringLiteral("Common graphic files"), QStringLiteral("All files")};
}

// Each filter takes Qt's name-filter form, "label (pattern pattern …)".
QStringList OpenDialogNameFilters(const OpenDialogTexts& texts) {
  QStringList filters;
  for (const FileTypeFilter& f :
       OpenDialogFilters(texts.all_supported.toStdString(), texts.all_files.toStdString())) {
    QStringList patterns;
    for (const std::string& p : f.patterns)
      patterns << QString::fromStdString(p);
    filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.label),
                                             patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

QString ShowOpenImageDialog(QWidget* parent, QString& folder) {
  QFileDialog dialog(parent);
  // Qt's own widget dialog is needed, because the preview is inserted into its grid layout.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDirectory(StartFolder(folder));
  const QStringList filters = OpenDialogNameFilters(OpenDialogTextsFor(QLocale::system().language()));
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.first());
  // Extensions are matched without regard to case, as the readers choose them.
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);

  auto* preview = new PreviewPane(&dialog);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    // The pane goes into a new column right of the existing ones, spanning all rows.
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                   [preview](const QString& path) { preview->Request(path); });
  // The dialog is at least 1000 × 540, leaving room for the list beside the preview.
  dialog.resize(std::max(dialog.sizeHint().width(), 1000), std::max(dialog.sizeHint().height(), 540));

  // A cancelled dialog, or one with no selection, returns an empty string and leaves `folder`
  // unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString chosen = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
  // The next call starts in the chosen file's folder when the caller passes `folder` back.
  folder = QFileInfo(chosen).absolutePath();
  return chosen;
}

}  // namespace petlehod
