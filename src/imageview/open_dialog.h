// The open dialog of the view: a resizable file dialog with the list of file types the readers offer and a
// preview of the selected image beside the list of files.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QWidget;

namespace petlehod {

// The dialog's own texts, in the user's language.
struct OpenDialogTexts {
  QString all_supported;
  QString all_files;
};
OpenDialogTexts OpenDialogTextsFor(QLocale::Language language);

// The list of file types as the dialog takes it: "Label (*.a *.b)" per entry, in order.
QStringList OpenDialogNameFilters(const OpenDialogTexts& texts);

// Shows the dialog, starting in `folder`, and returns the chosen file's full path or an empty text when
// the user cancels. On acceptance `folder` becomes the chosen file's folder.
QString ShowOpenImageDialog(QWidget* parent, QString& folder);

}  // namespace petlehod
