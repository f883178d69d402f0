/*
 * Runs a private Xvfb server and the program under test for end-to-end tests. The constructor
 * picks a free display and starts the server. StartProgram copies the binary into a fresh
 * temporary folder, and Launch runs it there, optionally through a wrapper command. StartAgain
 * reuses that folder, so the files the program wrote survive between runs. Every X tool is run
 * through RunTool with the session's display, and the destructor kills a program still running
 * before it stops the server.
 */
#include "e2e/x_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <chrono>
#include <thread>

namespace {

// The test's own environment, pointed at the virtual display; QT_QPA_PLATFORM is removed so an
// inherited platform setting cannot keep the program off that display.
QProcessEnvironment EnvironmentFor(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.remove("QT_QPA_PLATFORM");
  return env;
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

QString RunTool(const QString& program, const QStringList& arguments, const QString& display,
                int timeout_ms) {
  QProcess process;
  process.setProcessEnvironment(EnvironmentFor(display));
  process.start(program, arguments);
  // On timeout the tool is killed and reaped before returning empty, so no child is left behind;
  // any output it had written is dropped.
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

XSession::XSession() {
  // A display number nobody uses: no lock file and no socket.
  for (int n = 140 + static_cast<int>(QCoreApplication::applicationPid() % 50); n < 400; ++n) {
    if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)) ||
        QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n))) {
      continue;
    }
    display_ = QString(":%1").arg(n);
    break;
  }
  // No reset when the last client goes: a program started again right after the first one ended would
  // otherwise find the server resetting and fail to connect.
  xvfb_.start("Xvfb", {display_, "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"});
  if (!xvfb_.waitForStarted(5000)) return;
  // ":185".mid(1) is "185", giving /tmp/.X11-unix/X185.
  const QString socket = QString("/tmp/.X11-unix/X%1").arg(display_.mid(1));
  // Polls up to 100 × 50 ms, 5 s in all; ok_ is set only once the socket exists, since only then
  // can clients connect.
  for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
    Sleep(50);
  ok_ = QFile::exists(socket);
}

XSession::~XSession() {
  // program_ is null when nothing was launched.
  if (program_ && program_->state() != QProcess::NotRunning) {
    program_->kill();
    program_->waitForFinished(3000);
  }
  xvfb_.terminate();
  if (!xvfb_.waitForFinished(3000)) {
    xvfb_.kill();
    xvfb_.waitForFinished(3000);
  }
}

bool XSession::StartProgram(const QStringList& arguments, const QStringList& wrapper) {
  // Each call makes a new folder; the previous QTemporaryDir is destroyed and its contents
  // removed.
  program_dir_ = std::make_unique<QTemporaryDir>();
  // Open to other users, so that the program can also run under another account and write its files there.
  QFile::setPermissions(program_dir_->path(), QFile::permissions(program_dir_->path()) |
                                                  QFileDevice::ExeOther | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther);
  const QString copy = QDir(program_dir_->path()).filePath("petlehod");
  if (!QFile::copy(PETLEHOD_BINARY, copy)) return false;
  // Execute for others too, so a wrapper that runs it under another account can start it.
  QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner | QFileDevice::ExeOther);
  return Launch(arguments, wrapper);
}

bool XSession::StartAgain(const QStringList& arguments, const QStringList& wrapper) {
  // Needs an earlier StartProgram and no run in progress; callers write StartAgain(...) ||
  // StartProgram(...) so that the first run falls through to a fresh copy.
  if (!program_dir_ || (program_ && program_->state() != QProcess::NotRunning)) return false;
  return Launch(arguments, wrapper);
}

bool XSession::Launch(const QStringList& arguments, const QStringList& wrapper) {
  const QString copy = QDir(program_dir_->path()).filePath("petlehod");
  program_ = std::make_unique<QProcess>();
  program_->setProcessEnvironment(EnvironmentFor(display_));
  program_->setWorkingDirectory(program_dir_->path());
  program_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  if (wrapper.isEmpty()) {
    program_->start(copy, arguments);
  } else {
    // With {"sh", "-c", script}, the binary's path becomes $0 inside the script and the arguments
    // become $@.
    program_->start(wrapper.first(), wrapper.mid(1) + QStringList{copy} + arguments);
  }
  return program_->waitForStarted(5000);
}

int XSession::WaitForExit(int timeout_ms) {
  // -1 covers no program, a timeout and a crash alike.
  if (!program_ || !program_->waitForFinished(timeout_ms)) return -1;
  return program_->exitStatus() == QProcess::NormalExit ? program_->exitCode() : -1;
}

QString XSession::WaitForWindow(const QString& name_pattern, int timeout_ms) {
  // Only the sleeps are counted, not the time xdotool takes, so the real wait can be longer than
  // timeout_ms.
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    const QString ids = RunTool("xdotool", {"search", "--onlyvisible", "--name", name_pattern}, display_);
    const QStringList lines = ids.split('\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty()) return lines.first().trimmed();
    Sleep(100);
  }
  return {};
}

QRect XSession::WindowGeometry(const QString& window_id) {
  const QString shell = RunTool("xdotool", {"getwindowgeometry", "--shell", window_id}, display_);
  int x = 0, y = 0, w = 0, h = 0;
  // Lines of the form KEY=VALUE; other keys are ignored and missing ones stay 0.
  for (const QString& line : shell.split('\n', Qt::SkipEmptyParts)) {
    const QString key = line.section('=', 0, 0);
    const int value = line.section('=', 1).toInt();
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") w = value;
    if (key == "HEIGHT") h = value;
  }
  return {x, y, w, h};
}

void XSession::Key(const QString& window_id, const QString& keys) {
  // Real key events need the window focused; synthetic ones sent to a window lose their modifiers.
  RunTool("xdotool", {"windowfocus", "--sync", window_id}, display_);
  // Modifiers go down by themselves first: typed together with the key, they can reach the program after
  // it, the way no hand types.
  QStringList parts = keys.split('+');
  // "ctrl+shift+w" holds ctrl, then shift, presses w, and releases shift, then ctrl.
  const QString key = parts.takeLast();
  for (const QString& modifier : parts)
    RunTool("xdotool", {"keydown", modifier}, display_);
  RunTool("xdotool", {"key", key}, display_);
  for (auto m = parts.crbegin(); m != parts.crend(); ++m)
    RunTool("xdotool", {"keyup", *m}, display_);
}

void XSession::Drag(QPoint from, QPoint to) {
  const auto move = [this](QPoint p) {
    RunTool("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())}, display_);
    Sleep(50);
  };
  move(from);
  RunTool("xdotool", {"mousedown", "1"}, display_);
  Sleep(50);
  // Four steps from (0, 0) to (100, 40) pass through (25, 10), (50, 20), (75, 30) and (100, 40).
  for (int step = 1; step <= 4; ++step)
    move(from + (to - from) * step / 4);
  RunTool("xdotool", {"mouseup", "1"}, display_);
  Sleep(200);
}

QImage XSession::Screenshot() {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("screen.png");
  // Grabs the whole root window with ImageMagick's import; if that fails, the image loaded from
  // the missing file is null.
  RunTool("import", {"-display", display_, "-window", "root", file}, display_, 20000);
  return QImage(file);
}
