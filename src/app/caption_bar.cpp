/*
 * Draws a caption bar for a frameless window. Three painted WindowButton children sit at its right
 * end, and PlaceButtons repositions them on every resize. Text items are laid out by ItemRect from
 * both ends and painted over a plain background. A press and drag moves the window: the move goes
 * to the window manager through startSystemMove where it accepts it, and otherwise the bar moves
 * the window itself. pressed_, moving_by_hand_ and the recorded press point carry a drag from
 * press to release. The window menu is built once, and its entries are re-enabled from the window
 * state each time it is shown.
 */
#include "app/caption_bar.h"

#include "app/skin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStringList>
#include <QStyle>
#include <QWindow>
#include <utility>

namespace petlehod {

namespace {

// The three buttons take 3 × 46 = 138 pixels at the bar's right end.
constexpr int kButtonWidth = 46;
constexpr int kItemPadding = 10;
constexpr int kIconSize = 16;

// One of the three window buttons, drawn flat with a thin glyph.
class WindowButton : public QAbstractButton {
 public:
  enum class Kind { kMinimize, kMaximize, kClose };

  WindowButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
  }

  QSize sizeHint() const override { return {kButtonWidth, CaptionBar::kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // A button is hot while hovered or pressed. A hot close button turns red and gets a white
    // glyph; the other two get a grey background matching the skin.
    const bool hot = underMouse() || isDown();
    const bool dark = DarkSkin();
    QColor glyph = dark ? QColor(232, 232, 232) : QColor(0, 0, 0);
    if (hot) {
      if (kind_ == Kind::kClose) {
        p.fillRect(rect(), isDown() ? QColor(241, 112, 122) : QColor(232, 17, 35));
        glyph = Qt::white;
      } else if (dark) {
        p.fillRect(rect(), isDown() ? QColor(80, 80, 84) : QColor(62, 62, 65));
      } else {
        p.fillRect(rect(), isDown() ? QColor(204, 204, 204) : QColor(229, 229, 229));
      }
    }
    // An inactive window greys the glyph unless the mouse is over the button.
    if (!window()->isActiveWindow() && !hot) glyph = QColor(153, 153, 153);
    p.setPen(QPen(glyph, 1));
    const int cx = width() / 2;
    const int cy = height() / 2;
    switch (kind_) {
      case Kind::kMinimize:
        p.drawLine(cx - 5, cy, cx + 5, cy);
        break;
      case Kind::kMaximize:
        // A maximised window gets the restore glyph: an 8×8 square offset down and left, plus the
        // top and right edges of a second square behind it.
        if (window()->isMaximized()) {
          p.drawRect(cx - 5, cy - 3, 8, 8);
          p.drawLine(cx - 3, cy - 5, cx + 5, cy - 5);
          p.drawLine(cx + 5, cy - 5, cx + 5, cy + 3);
        } else {
          p.drawRect(cx - 5, cy - 5, 10, 10);
        }
        break;
      case Kind::kClose:
        // Only the close cross is diagonal, so only it is antialiased.
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawLine(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5));
        p.drawLine(QPointF(cx + 5, cy - 5), QPointF(cx - 5, cy + 5));
        break;
    }
  }

 private:
  Kind kind_;
};

}  // namespace

CaptionBar::CaptionBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_StyledBackground, false);
  minimize_ = new WindowButton(WindowButton::Kind::kMinimize, this);
  maximize_ = new WindowButton(WindowButton::Kind::kMaximize, this);
  close_ = new WindowButton(WindowButton::Kind::kClose, this);
  connect(minimize_, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
  connect(maximize_, &QAbstractButton::clicked, this, [this] { ToggleMaximized(); });
  connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });

  // The menu texts follow the system locale's language, Russian or English, rather than the
  // installed translators.
  const WindowMenuTexts texts = WindowMenuTextsFor(QLocale::system().language());
  // What the buttons do, as tool tips and for a screen reader.
  for (auto [button, text] : {std::pair{minimize_, texts.minimize}, std::pair{maximize_, texts.maximize},
                              std::pair{close_, texts.close + QStringLiteral(" (Alt+F4, Ctrl+W)")}}) {
    button->setAccessibleName(text);
    button->setToolTip(text);
  }
  menu_ = new QMenu(this);
  restore_ = menu_->addAction(texts.restore, this, [this] { window()->showNormal(); });
  minimize_action_ = menu_->addAction(texts.minimize, this, [this] { window()->showMinimized(); });
  maximize_action_ = menu_->addAction(texts.maximize, this, [this] { window()->showMaximized(); });
  menu_->addSeparator();
  QAction* close = menu_->addAction(texts.close, this, [this] { window()->close(); });
  close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  // The action's Alt+F4 is shown beside its text in the menu, but the widget-only context keeps it
  // from firing on its own.
  close->setShortcutContext(Qt::WidgetShortcut);  // the text only: the window's own shortcut is below
  auto* close_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this, [this] { window()->close(); });
  close_key->setContext(Qt::WindowShortcut);
  auto* menu_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this,
                                 [this] { ShowWindowMenu(mapToGlobal(QPoint(0, kHeight))); });
  menu_key->setContext(Qt::WindowShortcut);
  QFont caption_font = font();
  caption_font.setPointSize(9);
  setFont(caption_font);
}

// The new item's index is its position in items_, so it is one less than the count after the
// append.
int CaptionBar::AddItem(const QString& name, const QString& caption, Side side) {
  items_.push_back(Item{name, caption, side});
  ItemsChanged();
  return ItemCount() - 1;
}

void CaptionBar::SetItemCaption(int index, const QString& caption) {
  // An index outside 0..ItemCount()−1 is ignored.
  if (index < 0 || index >= ItemCount()) return;
  items_[static_cast<std::size_t>(index)].caption = caption;
  ItemsChanged();
}

void CaptionBar::ItemsChanged() {
  // The items are painted, not widgets: a screen reader reads them as the bar's name.
  QStringList captions;
  for (const Item& item : items_) {
    // Empty captions are skipped so no stray separators appear: captions "A", "" and "B" give "A ·
    // B".
    if (!item.caption.isEmpty()) captions << item.caption;
  }
  setAccessibleName(captions.join(QStringLiteral(" · ")));
  update();
}

int CaptionBar::ButtonsLeft() const {
  // This is the x where the buttons begin, for example 800 − 138 = 662. It goes negative when the
  // bar is narrower than 138 pixels.
  return width() - 3 * kButtonWidth;
}

QRect CaptionBar::ItemRect(int index) const {
  // Left items follow the icon from the left; right items stand before the window buttons, the first
  // nearest to the buttons.
  int left = kItemPadding + kIconSize + 6;
  int right = ButtonsLeft() - kItemPadding;
  const QFontMetrics metrics(font());
  // Every item up to the index is walked because each item's position depends on the widths of
  // those before it on the same side. Example: a bar 800 wide, and a left item 20 wide followed by
  // another; the first sits at x = 32, the second at 32 + 20 + 20 = 72. With the same width, the
  // first right item, 50 wide, spans 602..652, and the next right item ends at 652 − 70 = 582.
  for (int i = 0; i < ItemCount(); ++i) {
    const Item& item = items_[static_cast<std::size_t>(i)];
    const int w = item.caption.isEmpty() ? 0 : metrics.horizontalAdvance(item.caption);
    QRect r;
    if (item.side == Side::kLeft) {
      r = QRect(left, 0, w, kHeight);
      left += w + 2 * kItemPadding;
    } else {
      r = QRect(right - w, 0, w, kHeight);
      right -= w + 2 * kItemPadding;
    }
    if (i == index) return r;
  }
  // An index that is not reached returns a null rectangle.
  return {};
}

void CaptionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool dark = DarkSkin();
  p.fillRect(rect(), dark ? QColor(32, 32, 34) : QColor(Qt::white));
  if (!icon_.isNull()) {
    icon_.paint(&p, IconRect());
  }
  // Captions are grey while the window is inactive, as the button glyphs are.
  p.setPen(!window()->isActiveWindow() ? QColor(153, 153, 153) : dark ? QColor(232, 232, 232) : QColor(0, 0, 0));
  for (int i = 0; i < ItemCount(); ++i) {
    const QRect r = ItemRect(i);
    // Left items give way to the right ones and the buttons when the window is narrow.
    const QRect visible = r.intersected(QRect(0, 0, ButtonsLeft(), kHeight));
    p.drawText(visible, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, ItemAt(i).caption);
  }
}

void CaptionBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The buttons are placed from the new width, so they stay against the right edge.
  PlaceButtons();
}

void CaptionBar::PlaceButtons() {
  minimize_->setGeometry(ButtonsLeft(), 0, kButtonWidth, kHeight);
  maximize_->setGeometry(ButtonsLeft() + kButtonWidth, 0, kButtonWidth, kHeight);
  close_->setGeometry(ButtonsLeft() + 2 * kButtonWidth, 0, kButtonWidth, kHeight);
}

void CaptionBar::ToggleMaximized() {
  QWidget* w = window();
  if (w->isMaximized()) {
    w->showNormal();
  } else {
    w->showMaximized();
  }
}

// Russian gets Russian texts; any other language gets English ones.
WindowMenuTexts WindowMenuTextsFor(QLocale::Language language) {
  if (language == QLocale::Russian) {
    return {QStringLiteral("Восстановить"), QStringLiteral("Свернуть"), QStringLiteral("Развернуть"),
            QStringLiteral("Закрыть")};
  }
  return {QStringLiteral("Restore"), QStringLiteral("Minimize"), QStringLiteral("Maximize"),
          QStringLiteral("Close")};
}

QRect CaptionBar::IconRect() const {
  // The icon is 16 pixels square at x = 10, centred vertically: (30 − 16) / 2 = 7.
  return {kItemPadding, (kHeight - kIconSize) / 2, kIconSize, kIconSize};
}

void CaptionBar::UpdateWindowMenu() {
  const QWidget* w = window();
  const bool maximized = w->isMaximized();
  const bool minimized = w->isMinimized();
  // Restore is offered only from a maximised or minimised state. Minimise and maximise are
  // disabled in the state they would produce.
  restore_->setEnabled(maximized || minimized);
  minimize_action_->setEnabled(!minimized);
  maximize_action_->setEnabled(!maximized);
}

void CaptionBar::ShowWindowMenu(const QPoint& global) {
  UpdateWindowMenu();
  menu_->popup(global);
}

void CaptionBar::contextMenuEvent(QContextMenuEvent* event) {
  ShowWindowMenu(event->globalPos());
}

void CaptionBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A press on the icon opens the window menu instead of starting a drag.
  if (IconRect().contains(event->position().toPoint())) {
    ShowWindowMenu(mapToGlobal(QPoint(0, kHeight)));
    return;
  }
  pressed_ = true;
  moving_by_hand_ = false;
  // Moves by hand put the window at this origin plus the total mouse offset since the press.
  press_global_ = event->globalPosition().toPoint();
  window_origin_ = window()->pos();
}

void CaptionBar::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint global = event->globalPosition().toPoint();
  if (moving_by_hand_) {
    window()->move(window_origin_ + (global - press_global_));
    return;
  }
  // Offsets below the platform's drag distance are ignored, so a plain click or the first click of
  // a double-click does not move the window.
  if ((global - press_global_).manhattanLength() < QApplication::startDragDistance()) return;
  // The window manager moves the window where there is one; it then keeps the mouse until the drag ends,
  // so nothing here may wait for the release.
  if (window()->isMaximized()) return;
  QWindow* handle = window()->windowHandle();
  if (handle != nullptr && handle->startSystemMove()) {
    // Clearing pressed_ stops later moves here from moving the window a second time.
    pressed_ = false;
    return;
  }
  // When startSystemMove is unavailable or refused, every later move positions the window directly
  // until release.
  moving_by_hand_ = true;
  window()->move(window_origin_ + (global - press_global_));
}

void CaptionBar::mouseReleaseEvent(QMouseEvent*) {
  pressed_ = false;
  moving_by_hand_ = false;
}

void CaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) ToggleMaximized();
  // Clearing pressed_ keeps moves after the double-click from dragging the window just maximised
  // or restored.
  pressed_ = false;
}

bool CaptionBar::event(QEvent* event) {
  // Colours depend on whether the window is active, and the maximise glyph depends on the window
  // state, so changes of either repaint the bar.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
      event->type() == QEvent::WindowStateChange) {
    update();
  }
  return QWidget::event(event);
}

}  // namespace petlehod
