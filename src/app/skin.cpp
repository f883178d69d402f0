#include "app/skin.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace petlehod {

void ApplySkin(QApplication& app) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  QPalette palette;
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
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 160));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 160));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 160, 160));
  QApplication::setPalette(palette);

  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);
}

}  // namespace petlehod
