// The keys and mouse gestures, as the help window (F1) lists them: one table, in the user's language. The
// README's table is the English one, and a test holds the two together.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

namespace petlehod {

struct KeyHelpRow {
  QString keys;
  QString what;
};

// The rows in order, in the user's language.
std::vector<KeyHelpRow> KeyHelpRows();

// The help window: the table, then how the band keys act.
class KeyHelpDialog : public QDialog {
  Q_OBJECT

 public:
  explicit KeyHelpDialog(QWidget* parent = nullptr);
  // What the window shows (HTML).
  const QString& Html() const { return html_; }

 private:
  QString html_;
};

}  // namespace petlehod
