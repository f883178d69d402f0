/*
 * Formats the text shown in the error box and derives the box's title from the executable's file
 * name.
 */
#include "app/error_text.h"

#include <QFileInfo>

namespace petlehod {

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

QString ApplicationTitle(const QString& executable_path) {
  const QString name = QFileInfo(executable_path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot only at position 0, as in ".hidden", keeps the whole name; "app.tar.gz" gives "app.tar".
  const QString base = dot > 0 ? name.left(dot) : name;
  if (base.isEmpty()) return base;
  return base.left(1).toUpper() + base.mid(1).toLower();
}

}  // namespace petlehod
