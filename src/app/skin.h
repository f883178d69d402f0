// The program's look: flat and light, the same on every desktop.
#pragma once

class QApplication;

namespace petlehod {

// Sets the style, the colours and the default font (Tahoma 8 points, or the nearest the system has).
void ApplySkin(QApplication& app);

}  // namespace petlehod
