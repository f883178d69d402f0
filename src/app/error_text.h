// Texts of the application-wide error box.
#pragma once

#include <QString>

namespace petlehod {

// The error text as the box shows it: a full stop is appended when the last character's code lies above
// that of the full stop (a letter or a digit, say), so "Permission denied" ends with one and "…." or "…!"
// stay as they are.
QString ErrorBoxText(const QString& message);

// The application's title, the caption of its message boxes: the executable's file name without its
// extension, first letter in upper case and the rest in lower case ("petlehod" → "Petlehod").
QString ApplicationTitle(const QString& executable_path);

}  // namespace petlehod
