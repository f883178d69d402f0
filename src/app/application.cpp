/*
 * Shows errors that escape event handling in a message box. notify wraps Qt's dispatch and passes
 * the exception's text to ShowError, which formats it with ErrorBoxText and shows it, or hands it
 * to a presenter when one is set. A Close event that threw also asks, through
 * AskCloseWithoutSaving, whether to close anyway. LoadTranslations installs Qt's own catalogue for
 * the locale and, for any language but Russian, the program's English one.
 */
#include "app/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "app/error_text.h"

namespace petlehod {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), title_(ApplicationTitle(QCoreApplication::applicationFilePath())) {}

void Application::ShowError(const QString& message) {
  const QString text = ErrorBoxText(message);
  if (presenter_) {
    presenter_(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, activeWindow());
  box.exec();
}

// An exception thrown in any handler during dispatch unwinds to this catch. Returning false
// reports the event as not handled.
bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowError(QString::fromUtf8(error.what()));
    // A window whose closing failed (its state could not be saved) stays open, unless the user would rather
    // close it without saving: a chart too large for the state file must not trap them.
    if (event->type() == QEvent::Close) {
      const bool close = AskCloseWithoutSaving();
      // Qt decides whether to close from the close event's accepted flag, so the answer is set on
      // the event as well as returned.
      event->setAccepted(close);
      return close;
    }
  }
  return false;
}

bool Application::AskCloseWithoutSaving() {
  const QString text = tr("Место, где вы остановились, не сохранено. Закрыть программу без сохранения?");
  if (question_presenter_) return question_presenter_(text);
  QMessageBox box(QMessageBox::Question, title_, text, QMessageBox::Yes | QMessageBox::No, activeWindow());
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void LoadTranslations(QApplication& app, const QLocale& locale) {
  // The translator is parented to the application, so it lives as long as the application. When
  // loading fails it is deleted at once.
  auto* qt = new QTranslator(&app);
  if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(qt);
  } else {
    delete qt;
  }
  // Russian is the language the texts are written in, so it needs no catalogue.
  if (locale.language() == QLocale::Russian) return;
  auto* own = new QTranslator(&app);
  if (own->load(QStringLiteral(":/i18n/petlehod_en.qm"))) {
    QApplication::installTranslator(own);
  } else {
    delete own;
  }
}

}  // namespace petlehod
