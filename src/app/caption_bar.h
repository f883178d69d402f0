// The window's caption bar, drawn by the program on a frameless window: information items with text at its
// left and right ends, the minimise, maximise and close buttons, dragging to move the window and a
// double-click to maximise or restore it. Its window menu (restore, minimise, maximise, close) opens on a
// right click on the bar, a click on its icon or Alt+Space; Alt+F4 closes the window, also where no window
// manager offers these.
#pragma once

#include <QIcon>
#include <QLocale>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QAction;
class QMenu;

namespace petlehod {

// The window menu's texts in the user's language.
struct WindowMenuTexts {
  QString restore, minimize, maximize, close;
};
WindowMenuTexts WindowMenuTextsFor(QLocale::Language language);

class CaptionBar : public QWidget {
  Q_OBJECT

 public:
  enum class Side { kLeft, kRight };
  // An information item: shows its caption, sized to its text, and takes no clicks.
  struct Item {
    QString name;
    QString caption;
    Side side = Side::kLeft;
  };

  static constexpr int kHeight = 30;

  explicit CaptionBar(QWidget* parent = nullptr);

  int AddItem(const QString& name, const QString& caption, Side side);
  int ItemCount() const { return static_cast<int>(items_.size()); }
  const Item& ItemAt(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  // Sets an item's caption and redraws the bar.
  void SetItemCaption(int index, const QString& caption);
  // Where an item is drawn, in the bar's coordinates (empty for an item without text).
  QRect ItemRect(int index) const;

  void SetIcon(const QIcon& icon) {
    icon_ = icon;
    update();
  }

  QAbstractButton* MinimizeButton() const { return minimize_; }
  QAbstractButton* MaximizeButton() const { return maximize_; }
  QAbstractButton* CloseButton() const { return close_; }
  // The window menu, its entries enabled for the window's state; shown at a point on the screen.
  QMenu* WindowMenu() const { return menu_; }
  void UpdateWindowMenu();
  void ShowWindowMenu(const QPoint& global);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void PlaceButtons();
  // After a change of the items: the accessible name and a repaint.
  void ItemsChanged();
  void ToggleMaximized();
  int ButtonsLeft() const;
  QRect IconRect() const;

  std::vector<Item> items_;
  QIcon icon_;
  QAbstractButton* minimize_ = nullptr;
  QAbstractButton* maximize_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* restore_ = nullptr;
  QAction* minimize_action_ = nullptr;
  QAction* maximize_action_ = nullptr;
  // Dragging: the press point, and whether the window is being moved by hand (no window manager to do it).
  bool pressed_ = false;
  bool moving_by_hand_ = false;
  QPoint press_global_;
  QPoint window_origin_;
};

}  // namespace petlehod
