// The parts of the window the program draws itself: resizing edges, caption bar items, the link label.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QMenu>
#include <QTest>

#include "app/caption_bar.h"
#include "app/frameless_window.h"
#include "app/tool_widgets.h"

using namespace petlehod;

namespace {

// With a 5 pixel band, x 0 to 4 grab the left edge but x 5 does not; on a 200 wide window the
// right band is x 195 to 199; a corner point grabs two edges; x 200 and -1 lie outside and grab
// none.
TEST(ResizeEdges, BandAlongTheBorderGrabsTheNearestEdges) {
  const QSize size(200, 100);
  const struct {
    QPoint pos;
    Qt::Edges edges;
  } cases[] = {
      {{100, 50}, {}},
      {{0, 50}, Qt::LeftEdge},
      {{4, 50}, Qt::LeftEdge},
      {{5, 50}, {}},
      {{199, 50}, Qt::RightEdge},
      {{195, 50}, Qt::RightEdge},
      {{100, 0}, Qt::TopEdge},
      {{100, 99}, Qt::BottomEdge},
      {{2, 2}, Qt::LeftEdge | Qt::TopEdge},
      {{198, 97}, Qt::RightEdge | Qt::BottomEdge},
      {{200, 50}, {}},  // outside the window
      {{-1, 50}, {}},
  };
  for (const auto& c : cases) {
    // Printing the point names the failing case in the output.
    EXPECT_EQ(ResizeEdgesAt(c.pos, size, 5), c.edges) << c.pos.x() << "," << c.pos.y();
  }
}

// Left items stack from the left and right items end before the window buttons; a longer caption
// keeps the right item's right edge and widens it to the left.
TEST(CaptionBar, ItemsSitAtTheirEndsAndFollowTheirText) {
  CaptionBar bar;
  bar.resize(600, CaptionBar::kHeight);
  bar.show();
  const int title = bar.AddItem("TitleBarItem", "Петлеход, 1.0", CaptionBar::Side::kLeft);
  const int zoom = bar.AddItem("ZoomBarItem", "100", CaptionBar::Side::kRight);
  const QRect before = bar.ItemRect(zoom);
  EXPECT_LT(bar.ItemRect(title).right(), before.left());
  EXPECT_LE(before.right(), bar.MinimizeButton()->x());  // before the window buttons
  bar.SetItemCaption(zoom, "1234,5%");
  EXPECT_EQ(bar.ItemAt(zoom).caption, "1234,5%");
  EXPECT_EQ(bar.ItemRect(zoom).right(), before.right());  // grows leftwards
  EXPECT_GT(bar.ItemRect(zoom).width(), before.width());
}

// The lambda encodes the enabled state of each non-separator menu action as one character, '1' or
// '0', in menu order.
TEST(CaptionBar, WindowMenuOffersWhatTheWindowStateAllows) {
  QWidget window;
  auto* bar = new CaptionBar(&window);
  window.resize(600, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto enabled = [&] {
    // The menu is refreshed on each call, so each string reflects the window's state at that
    // moment.
    bar->UpdateWindowMenu();
    QString flags;
    for (const QAction* a : bar->WindowMenu()->actions()) {
      if (!a->isSeparator()) flags += a->isEnabled() ? '1' : '0';
    }
    return flags;
  };
  EXPECT_EQ(enabled(), "0111");  // restore, minimise, maximise, close
  window.showMaximized();
  EXPECT_EQ(enabled(), "1101");
  // The first action is restore, and triggering it takes the window out of the maximised state.
  bar->WindowMenu()->actions().first()->trigger();
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(bar->WindowMenu()->actions().last()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));

  // The menu texts follow the given locale; German gets the English texts.
  EXPECT_EQ(WindowMenuTextsFor(QLocale::Russian).maximize, "Развернуть");
  EXPECT_EQ(WindowMenuTextsFor(QLocale::German).maximize, "Maximize");
}

// Open must be a slot: QDesktopServices calls the handler's method by name. Q_OBJECT needs the moc
// include at the end of the file.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

TEST(LinkLabel, LeftPressOpensTheAddress) {
  UrlCatcher catcher;
  // With a handler set for "https", opening such an address goes to the catcher instead of a
  // browser; it is unset at the end so other tests are unaffected.
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  LinkLabel label("Перейти на сайт программы...", QUrl("https://example.org/petlehod"));
  label.show();
  // A right press must open nothing; only the left press does.
  QTest::mousePress(&label, Qt::RightButton);
  EXPECT_TRUE(catcher.opened.isEmpty());
  QTest::mousePress(&label, Qt::LeftButton);
  EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://example.org/petlehod")});
  QDesktopServices::unsetUrlHandler("https");
}

}  // namespace

#include "window_chrome_test.moc"
