// What the end-to-end tests share besides the X session: the main window's name, a test chart, pauses, and
// running the program under an account that file permissions apply to.
#pragma once

#include <unistd.h>

#include <QImage>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>

// xdotool matches the window's legacy name, in which only the ASCII end of "Петлеход, 1.0" survives.
inline const QString kMainWindow = ", 1\\.0$";
// The error box carries the application title.
inline const QString kErrorBox = "^Petlehod$";

inline QImage Chart(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x + y) % 2 ? 200 : 40));
  }
  return image;
}

inline void Wait(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Asks `done` every tenth of a second until it holds or `ms` have passed: for what the program does off
// its window's thread, which takes longer on a loaded machine.
template <class Done>
bool WaitUntil(Done done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Wait(100);
  }
  return true;
}

// Root reads and writes every file whatever its permissions: a test that needs them to apply runs the
// program as nobody then (the program's folder is open to every account).
inline QStringList AsNobodyWhenRoot() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}
