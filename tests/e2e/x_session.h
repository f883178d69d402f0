// A virtual X server for one test, the program started on it from a copy in a temporary folder, and the
// tools that type, click and take screenshots.
#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Runs a command to its end (at most timeout_ms) and returns its standard output; empty on failure.
QString RunTool(const QString& program, const QStringList& arguments, const QString& display,
                int timeout_ms = 10000);

class XSession {
 public:
  XSession();  // starts Xvfb on a free display, 1280 x 900, 24 bits
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ok() const { return ok_; }
  QString Display() const { return display_; }

  // Copies the program into a fresh folder of its own (the folder holds the files the program writes) and
  // starts it with the arguments. `wrapper` runs before it (e.g. to drop privileges).
  bool StartProgram(const QStringList& arguments, const QStringList& wrapper = {});
  // Starts the same copy again, in the same folder, once the program has ended.
  bool StartAgain(const QStringList& arguments, const QStringList& wrapper = {});
  QString ProgramFolder() const { return program_dir_->path(); }
  QProcess& Program() { return *program_; }
  // Waits for the program to end; returns its exit code, or -1 when it does not end in time.
  int WaitForExit(int timeout_ms = 30000);

  // The first visible window whose name matches the pattern (a regular expression), waiting for it.
  QString WaitForWindow(const QString& name_pattern, int timeout_ms = 30000);
  QRect WindowGeometry(const QString& window_id);
  // Focuses the window and types the keys (xdotool's names, e.g. "ctrl+w").
  void Key(const QString& window_id, const QString& keys);
  // Presses the left mouse button at `from`, moves to `to` in a few steps and lets go.
  void Drag(QPoint from, QPoint to);
  QImage Screenshot();

 private:
  bool Launch(const QStringList& arguments, const QStringList& wrapper);

  bool ok_ = false;
  QString display_;
  QProcess xvfb_;
  std::unique_ptr<QTemporaryDir> program_dir_;
  std::unique_ptr<QProcess> program_;
};
