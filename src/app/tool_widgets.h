// The controls of the tool panel: flat glyph buttons and the link label.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

namespace petlehod {

// A flat button that shows a 32 x 32 glyph and no text, optionally with the glyph's reflection below it.
class GlyphButton : public QPushButton {
  Q_OBJECT

 public:
  GlyphButton(const QString& glyph_resource, bool reflection, QWidget* parent = nullptr);

  QString GlyphName() const { return glyph_resource_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPixmap Glyph() const;

  QString glyph_resource_;
  bool reflection_;
};

// A text that opens an address in the system's browser when the left mouse button is pressed on it.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  LinkLabel(const QString& text, const QUrl& url, QWidget* parent = nullptr);
  QUrl Url() const { return url_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QUrl url_;
};

}  // namespace petlehod
