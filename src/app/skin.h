// The program's look: flat, the same on every desktop; light, or dark where the desktop asks for dark.
#pragma once

#include <QPalette>

class QApplication;

namespace petlehod {

// Whether a palette is a dark one (light text on a dark window), as a desktop's is when the user chose a dark
// appearance.
bool IsDarkPalette(const QPalette& palette);

// The skin's colours, light or dark.
QPalette SkinPalette(bool dark);

// Sets the style, the colours (dark when the desktop's palette is dark) and the default font (Tahoma 8
// points, or the nearest the system has).
void ApplySkin(QApplication& app);

// Whether the skin applied is the dark one: widgets that paint themselves pick their colours by it.
bool DarkSkin();

}  // namespace petlehod
