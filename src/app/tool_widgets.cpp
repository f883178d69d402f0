/*
 * Paints the tool panel's controls by hand. GlyphButton renders its SVG glyph afresh on each
 * paint, at the screen's pixel ratio, and draws a frame for its state in DarkSkin's colours. It
 * then draws the glyph and, when asked for, a faded mirror of the glyph's lower rows; it lets the
 * arrow keys go on to its parent. LinkLabel shows its text in the palette's link colour and opens
 * its address through the desktop on a left click.
 */
#include "app/tool_widgets.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QSvgRenderer>

#include "app/skin.h"

namespace petlehod {

namespace {

constexpr int kGlyphSize = 32;
constexpr int kReflectionHeight = 7;

}  // namespace

GlyphButton::GlyphButton(const QString& glyph_resource, bool reflection, QWidget* parent)
    : QPushButton(parent), glyph_resource_(glyph_resource), reflection_(reflection) {
  // Without WA_Hover the widget gets no repaint as the mouse enters and leaves, so the underMouse
  // face would show late.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

QPixmap GlyphButton::Glyph() const {
  const qreal ratio = devicePixelRatioF();
  // The glyph is drawn in device pixels and tagged with the ratio, so it stays 32 logical pixels
  // yet sharp: at ratio 2 the pixmap is 64 × 64.
  QPixmap pixmap(QSize(kGlyphSize, kGlyphSize) * ratio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(glyph_resource_);
  QPainter p(&pixmap);
  renderer.render(&p);
  p.end();
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The frame is one pixel less on the right and bottom, because a one-pixel pen rectangle covers
  // its far edge too.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  // Flat and light: nothing but the glyph at rest, a tinted face under the mouse, darker while pressed.
  const bool dark = DarkSkin();
  if (isDown() || isChecked()) {
    p.fillRect(rect(), dark ? QColor(30, 70, 110) : QColor(204, 228, 247));
    p.setPen(dark ? QColor(100, 170, 240) : QColor(0, 84, 153));
    p.drawRect(frame);
  } else if (underMouse()) {
    p.fillRect(rect(), dark ? QColor(40, 60, 80) : QColor(229, 241, 251));
    p.setPen(QColor(0, 120, 215));
    p.drawRect(frame);
  }
  if (hasFocus()) {
    p.setPen(QPen(QColor(0, 120, 215), 1, Qt::DotLine));
    p.drawRect(frame.adjusted(2, 2, -2, -2));
  }

  const QPixmap glyph = Glyph();
  const int x = (width() - kGlyphSize) / 2;
  // With a reflection the glyph sits at the top, leaving room for the seven mirrored rows below
  // it.
  const int y = reflection_ ? 1 : (height() - kGlyphSize) / 2;
  const int shift = isDown() ? 1 : 0;
  // The opacity stays set, so a disabled button's reflection fades too.
  p.setOpacity(isEnabled() ? 1.0 : 0.4);
  p.drawPixmap(x + shift, y + shift, glyph);
  if (!reflection_) return;

  // The reflection: the glyph mirrored under itself, fading out.
  QImage mirrored =
      glyph.toImage().mirrored(false, true).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter fade(&mirrored);
    // DestinationIn keeps the mirrored pixels only as far as the gradient is opaque: about a third
    // of their alpha at the top, none by the seventh row.
    fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient gradient(0, 0, 0, kReflectionHeight);
    gradient.setColorAt(0.0, QColor(0, 0, 0, 90));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    fade.fillRect(QRect(0, 0, kGlyphSize, kGlyphSize), gradient);
  }
  // The source rectangle is in image pixels, hence the ratio. At ratio 2, the first 14 rows of the
  // mirror, which are the glyph's bottom rows upside down, fill the 7 logical rows below the
  // glyph.
  p.drawImage(
      QRect(x + shift, y + kGlyphSize + shift, kGlyphSize, kReflectionHeight), mirrored,
      QRect(0, 0, mirrored.width(), static_cast<int>(kReflectionHeight * mirrored.devicePixelRatio())));
}

void GlyphButton::keyPressEvent(QKeyEvent* event) {
  // The arrow keys belong to the band (the arrow buttons themselves send them): they do not move the focus
  // from button to button.
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
      // An ignored key event goes on to the parent widget.
      event->ignore();
      return;
    default:
      QPushButton::keyPressEvent(event);
  }
}

LinkLabel::LinkLabel(const QString& text, const QUrl& url, QWidget* parent)
    : QLabel(text, parent), url_(url) {
  setCursor(Qt::PointingHandCursor);
  QPalette link_palette = palette();
  // The link colour is taken once, from the palette the label has when it is built.
  link_palette.setColor(QPalette::WindowText, link_palette.color(QPalette::Link));
  setPalette(link_palette);
}

void LinkLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // Whatever font or style the desktop gives it, the whole text shows.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) adjustSize();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QDesktopServices::openUrl(url_);
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

}  // namespace petlehod
