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
  }
  ~ErrorRecorder() { App().SetErrorPresenter({}); }
  ErrorRecorder(const ErrorRecorder&) = delete;
  ErrorRecorder& operator=(const ErrorRecorder&) = delete;
  QStringList shown;
};

}  // namespace petlehod
