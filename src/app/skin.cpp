/*
 * Picks the program's look from the desktop's. ApplySkin reads whether the platform palette is
 * dark, then installs the Fusion style, the matching SkinPalette and a default font. DarkSkin asks
 * the same question of the application palette. Each skin palette keeps its window darker or
 * lighter than its text, as the desktop's was, so after ApplySkin the answer names the skin that
 * was chosen.
 */
#include "app/skin.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace petlehod {

bool IsDarkPalette(const QPalette& palette) {
  // Lightness runs 0 … 255. The dark skin's window (45, 45, 48) has about 46 against its text's
  // 232, so it counts as dark; the light skin's 240 against black's 0 does not.
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QPalette SkinPalette(bool dark) {
  // Starts from a default palette; roles not set here keep its colours.
  QPalette palette;
  if (dark) {
    const QColor face(45, 45, 48);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, face);
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, QColor(38, 38, 40));
    palette.setColor(QPalette::WindowText, QColor(232, 232, 232));
    palette.setColor(QPalette::ButtonText, QColor(232, 232, 232));
    palette.setColor(QPalette::Text, QColor(232, 232, 232));
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(110, 170, 255));
    palette.setColor(QPalette::ToolTipBase, QColor(30, 30, 32));
    palette.setColor(QPalette::ToolTipText, QColor(232, 232, 232));
    palette.setColor(QPalette::Light, QColor(75, 75, 78));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 65));
    palette.setColor(QPalette::Mid, QColor(55, 55, 58));
    palette.setColor(QPalette::Dark, QColor(25, 25, 27));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 10));
    // Only the text roles get a disabled colour, a grey between the face and the normal text.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      palette.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    return palette;
  }
  const QColor face(240, 240, 240);
  palette.setColor(QPalette::Window, face);
  palette.setColor(QPalette::Button, face);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(246, 246, 246));
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(0, 102, 204));
  palette.setColor(QPalette::ToolTipBase, Qt::white);
  palette.setColor(QPalette::ToolTipText, Qt::black);
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Midlight, QColor(227, 227, 227));
  palette.setColor(QPalette::Mid, QColor(200, 200, 200));
  palette.setColor(QPalette::Dark, QColor(160, 160, 160));
  palette.setColor(QPalette::Shadow, QColor(105, 105, 105));
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    palette.setColor(QPalette::Disabled, role, QColor(160, 160, 160));
  return palette;
}

void ApplySkin(QApplication& app) {
  // Before the skin's own, the application's palette is the desktop's (its platform theme's).
  const bool dark = IsDarkPalette(QApplication::palette());
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(SkinPalette(dark));

  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  // The hint lets Qt pick a sans-serif face where Tahoma is not installed.
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);
}

bool DarkSkin() {
  return IsDarkPalette(QApplication::palette());
}

}  // namespace petlehod
