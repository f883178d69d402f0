// The application object. It is also the one place where errors raised by the platform layers (files that
// cannot be opened or written) end up: they are not caught by the program's own code, but here, where the
// rest of the event's handling is skipped and the error is shown in a message box.
#pragma once

#include <QApplication>
#include <QLocale>
#include <functional>

namespace petlehod {

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  // The caption of the program's message boxes.
  QString Title() const { return title_; }

  // Shows an error box with the error icon, the title and the text (full stop rule applied).
  void ShowError(const QString& message);

  // After a close that failed to save: asks whether to close all the same, without saving the place. The
  // answer No (the default) keeps the window open.
  bool AskCloseWithoutSaving();

  // Tests replace the boxes by functions that record the texts (and answer the question).
  void SetErrorPresenter(std::function<void(const QString& text)> presenter) {
    presenter_ = std::move(presenter);
  }
  void SetQuestionPresenter(std::function<bool(const QString& text)> presenter) {
    question_presenter_ = std::move(presenter);
  }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  std::function<void(const QString& text)> presenter_;
  std::function<bool(const QString& text)> question_presenter_;
};

// Loads the translations for the user's language: Qt's own, so that standard dialogs speak it, and the
// program's English one wherever the language is not Russian (the texts are written in Russian).
void LoadTranslations(QApplication& app, const QLocale& locale);

}  // namespace petlehod
