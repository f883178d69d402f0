#include "app/pages.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <exception>

#include "imageview/wait_cursor.h"
#include "imaging/image_formats.h"
#include "persistence/fingerprint.h"

namespace petlehod {

namespace {

// While a page is drawn: input waits (a key must not act on the chart being replaced), except Escape, which
// stops the drawing; a close of the window stops it too and then goes on as asked.
class DrawingFilter : public QObject {
 public:
  DrawingFilter(QWidget* window, std::atomic<bool>& cancel) : window_(window), cancel_(cancel) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) cancel_ = true;
        return true;
      case QEvent::ShortcutOverride:
        // Taken as the key's own, so that no shortcut acts on it: the key press then comes here.
        event->accept();
        return true;
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        return true;
      case QEvent::Close:
        if (watched == window_) cancel_ = true;
        return false;
      default:
        return false;
    }
  }

 private:
  QWidget* window_;
  std::atomic<bool>& cancel_;
};

}  // namespace

std::string PageKey(const std::string& file_fingerprint, int page) {
  if (page == 0) return file_fingerprint;
  const std::string text = file_fingerprint + "/page/" + std::to_string(page);
  return FingerprintOfBytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool FormatHasPages(const std::string& native_path) {
  const ImageFormat* format = FormatForPath(native_path);
  return format != nullptr && format->count_pages != nullptr;
}

PageResult DrawPage(QWidget* window, const std::string& native_path, const PageRequest& request, Bitmap& out) {
  const ImageFormat* format = FormatForPath(native_path);
  WaitCursor wait;
  if (format == nullptr || format->name != "PDF") return DecodeImageFilePage(native_path, out, request);
  std::atomic<bool> cancel{false};
  PageRequest drawn = request;
  drawn.cancel = &cancel;
  DrawingFilter filter(window, cancel);
  qApp->installEventFilter(&filter);
  QFutureWatcher<PageResult> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  std::exception_ptr error;
  watcher.setFuture(QtConcurrent::run([&] {
    try {
      return DecodeImageFilePage(native_path, out, drawn);
    } catch (...) {
      error = std::current_exception();
      return PageResult::kNotDecoded;
    }
  }));
  if (!watcher.isFinished()) loop.exec();
  watcher.waitForFinished();
  qApp->removeEventFilter(&filter);
  if (error) std::rethrow_exception(error);
  return watcher.result();
}

}  // namespace petlehod
