// The window's caption bar, drawn by the program on a frameless window: information items with text at its
// left and right ends, the minimise, maximise and close buttons, dragging to move the window and a
// double-click to maximise or restore it.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <vector>

class QAbstractButton;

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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void PlaceButtons();
  void ToggleMaximized();
  int ButtonsLeft() const;

  std::vector<Item> items_;
  QIcon icon_;
  QAbstractButton* minimize_ = nullptr;
  QAbstractButton* maximize_ = nullptr;
  QAbstractButton* close_ = nullptr;
  // Dragging: the press point, and whether the window is being moved by hand (no window manager to do it).
  bool pressed_ = false;
  bool moving_by_hand_ = false;
  QPoint press_global_;
  QPoint window_origin_;
};
