// Collects what the application's error handler would show, instead of showing a box.
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "app/application.h"

namespace petlehod {

inline Application& App() {
  return *static_cast<Application*>(QCoreApplication::instance());
}

class ErrorRecorder {
 public:
  ErrorRecorder() {
    App().SetErrorPresenter([this](const QString& text) { shown << text; });
    App().SetQuestionPresenter([this](const QString& text) {
      asked << text;
      return close_without_saving;
    });
  }
  ~ErrorRecorder() {
    App().SetErrorPresenter({});
    App().SetQuestionPresenter({});
  }
  ErrorRecorder(const ErrorRecorder&) = delete;
  ErrorRecorder& operator=(const ErrorRecorder&) = delete;
  QStringList shown;
  QStringList asked;                  // the questions after a close that failed to save
  bool close_without_saving = false;  // their answer
};

}  // namespace petlehod
