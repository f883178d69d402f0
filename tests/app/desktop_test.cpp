// What makes the window a desktop program's: both languages, the list of keys (F1) and the README's table
// held together, drops from a file manager, names and tool tips for a screen reader, the dark skin.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHash>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>
#include <QXmlStreamReader>
#include <utility>
#include <vector>

#include "app/caption_bar.h"
#include "app/key_help.h"
#include "app/main_form.h"
#include "app/skin.h"
#include "app/tool_widgets.h"
#include "imageview/image_view.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// Holds one entry of a .ts file: its source text, and whether its translation counts as done.
struct Message {
  QString source;
  bool finished = false;  // a translation that is there and not marked unfinished
};

// Every source element is pushed in document order, and each translation element updates the last
// source read. A file that cannot be opened yields an empty list. For example, a translation with
// type="unfinished" gives false, an empty translation gives false, and a translation with text and
// no type gives true.
std::vector<Message> Messages(const QString& ts) {
  QFile file(ts);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<Message> messages;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    // readElementText leaves the reader on the end tag, whose name is still "source", so the
    // translation check below cannot match the same element.
    if (xml.name() == QLatin1String("source")) messages.push_back({xml.readElementText()});
    if (xml.name() == QLatin1String("translation") && !messages.empty()) {
      // The attribute must be read before readElementText moves the reader off the start element;
      // read afterwards, the attributes would be empty.
      const bool unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
      messages.back().finished = !unfinished && !xml.readElementText().isEmpty();
    }
  }
  return messages;
}

// Every text the sources hand to tr() or mark for translation, as lupdate finds them now.
std::vector<Message> TextsInTheSources() {
  // The temporary folder is removed when it goes out of scope. That happens only after Messages
  // has read the file, because Messages is called inside this function.
  QTemporaryDir dir;
  const QString ts = dir.filePath("now.ts");
  QProcess lupdate;
  lupdate.start(QStringLiteral(PETLEHOD_LUPDATE),
                {QStringLiteral(PETLEHOD_SOURCE_DIR "/src/app"), QStringLiteral(PETLEHOD_SOURCE_DIR "/src/imageview"),
                 "-no-obsolete", "-locations", "none", "-ts", ts});
  // If lupdate times out after 60 s or exits with an error, the list is empty. The test's size
  // check then reports that no texts were found.
  if (!lupdate.waitForFinished(60000) || lupdate.exitCode() != 0) return {};
  return Messages(ts);
}

TEST(Translation, EveryTextOfTheProgramHasItsEnglish) {
  const std::vector<Message> texts = TextsInTheSources();
  // The lower bound catches an empty or nearly empty extraction, which would otherwise pass the
  // loop below trivially.
  ASSERT_GT(texts.size(), 50u) << "lupdate found no texts";
  QHash<QString, bool> translated;
  for (const Message& m : Messages(QStringLiteral(PETLEHOD_SOURCE_DIR "/src/app/translations/petlehod_en.ts")))
    translated[m.source] = m.finished;
  for (const Message& m : texts)
    EXPECT_TRUE(translated.value(m.source)) << "no English for: " << m.source.toStdString();
  QTranslator english;
  EXPECT_TRUE(english.load(QStringLiteral(":/i18n/petlehod_en.qm")));
  // The compiled file is loaded from the resources, and a lookup must use the form's class
  // context.
  EXPECT_EQ(english.translate("petlehod::TMainForm", "Ряд %1 из %2"), "Row %1 of %2");
}

// The rows of the README's table of keys, in order.
std::vector<KeyHelpRow> ReadmeKeyRows() {
  QFile readme(QStringLiteral(PETLEHOD_SOURCE_DIR "/README.md"));
  if (!readme.open(QIODevice::ReadOnly)) return {};
  const QStringList lines = QString::fromUtf8(readme.readAll()).split('\n');
  std::vector<KeyHelpRow> rows;
  // The header must match exactly. If it is not found, the list is empty, and the size assertion
  // below catches that unless the help is empty too.
  const qsizetype header = lines.indexOf(QStringLiteral("| key or mouse | what it does |"));
  if (header < 0) return {};
  // Reading starts two lines below the header to skip the separator row, and stops at the first
  // line that does not start with '|'.
  for (qsizetype i = header + 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
    const QStringList cells = lines[i].split('|');
    // A line "| a | b |" splits into four cells: "", " a ", " b ", "". A row with any other count,
    // such as one with a bar inside a cell, is skipped.
    if (cells.size() == 4) rows.push_back({cells[1].trimmed(), cells[2].trimmed()});
  }
  return rows;
}

TEST(KeyHelp, TheReadmeTableIsTheEnglishHelpAndF1ShowsIt) {
  // With no translator installed, KeyHelpRows gives the Russian texts. These are kept to check the
  // dialog later.
  const std::vector<KeyHelpRow> russian = KeyHelpRows();
  QTranslator english;
  ASSERT_TRUE(english.load(QStringLiteral(":/i18n/petlehod_en.qm")));
  QCoreApplication::installTranslator(&english);
  const std::vector<KeyHelpRow> help = KeyHelpRows();
  // The translator is removed before the form is built, so F1 shows the Russian help that is
  // checked below.
  QCoreApplication::removeTranslator(&english);
  const std::vector<KeyHelpRow> readme = ReadmeKeyRows();
  ASSERT_EQ(readme.size(), help.size());
  for (std::size_t i = 0; i < help.size(); ++i) {
    EXPECT_EQ(readme[i].keys, help[i].keys) << i;
    EXPECT_EQ(readme[i].what, help[i].what) << i;
  }

  TempFolder folder;
  TMainForm form(AppEnvironment{folder.Path("petlehod"), {}, {}});
  QString shown;
  form.SetHelpPresenter([&shown](KeyHelpDialog& dialog) { shown = dialog.Html(); });
  form.show();
  form.HelpAction->trigger();
  for (const KeyHelpRow& row : russian)
    EXPECT_TRUE(shown.contains(row.what.toHtmlEscaped())) << row.what.toStdString();
  EXPECT_EQ(form.HelpAction->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_TRUE(form.PopupMenu1->actions().contains(form.Help1));
}

class DropTest : public testing::Test {
 protected:
  // Sends a drag onto the window and, when the window takes it, the drop; whether the drag was taken.
  bool Drop(QMimeData* data) {
    // The drag enter is sent first. If it is refused, no drop follows, just as a window that
    // rejects a drag never receives the drop.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form_, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form_, &drop);
    return drop.isAccepted();
  }
  TempFolder folder_;
  TMainForm form_{AppEnvironment{folder_.Path("petlehod"), {}, {}}};
};

TEST_F(DropTest, AFileDroppedOpensTheFirstAndWhatIsNoFileIsRefused) {
  // Only the first of the two dropped files must open; its width of 90 tells it apart from the
  // 30-wide second file.
  const QString first = folder_.WritePng("first.png", 90, 50);
  const QString second = folder_.WritePng("second.png", 30, 30);
  form_.OpenImageFile(second);
  form_.ImageEnView1->Select(0, 10, 30, 20);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
  EXPECT_TRUE(Drop(&files));
  EXPECT_EQ(form_.ImageEnView1->IEBitmap().Width(), 90);
  // The chart shown before was saved first, as by the Open command.
  EXPECT_TRUE(QFile::exists(folder_.Path("state.data")));

  QMimeData text;
  text.setText("first.png");
  QMimeData web;
  web.setUrls({QUrl("https://example.org/chart.png")});
  // Plain text without URLs and a URL that is not a local file must both be refused, leaving the
  // 90-wide chart in place.
  for (QMimeData* refused : {&text, &web}) {
    EXPECT_FALSE(Drop(refused));
    EXPECT_EQ(form_.ImageEnView1->IEBitmap().Width(), 90);
  }
}

TEST(Accessibility, EveryButtonIsNamedAndExplainsItself) {
  TempFolder folder;
  TMainForm form(AppEnvironment{folder.Path("petlehod"), {}, {}});
  std::vector<QAbstractButton*> buttons = {form.sButton1, form.sButton2, form.sButton3, form.sButton4,
                                           form.sButton5, form.sTitleBar1->MinimizeButton(),
                                           form.sTitleBar1->MaximizeButton(), form.sTitleBar1->CloseButton()};
  // The five tool buttons and the title bar's three buttons must each have both an accessible name
  // and a tool tip.
  for (QAbstractButton* b : buttons) {
    EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
    EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
  }
  EXPECT_EQ(form.sButton1->toolTip(), "Открыть (F2, O)");
  EXPECT_FALSE(form.ImageEnView1->accessibleName().isEmpty());
  EXPECT_TRUE(form.sTitleBar1->accessibleName().contains("Петлеход, 1.0"));
}

TEST(Skin, DarkWhereTheDesktopIsDark) {
  QPalette desktop;
  // Lightness runs from 0 to 255. These grays have lightness 35 and 220, a difference of 185.
  desktop.setColor(QPalette::Window, QColor(35, 35, 35));
  desktop.setColor(QPalette::WindowText, QColor(220, 220, 220));
  EXPECT_TRUE(IsDarkPalette(desktop));
  EXPECT_FALSE(IsDarkPalette(SkinPalette(false)));
  const QPalette dark = SkinPalette(true);
  EXPECT_TRUE(IsDarkPalette(dark));
  // Text stays readable on every surface it is drawn on.
  for (const auto& [text, surface] : {std::pair{QPalette::WindowText, QPalette::Window},
                                      std::pair{QPalette::ButtonText, QPalette::Button},
                                      std::pair{QPalette::Text, QPalette::Base},
                                      std::pair{QPalette::ToolTipText, QPalette::ToolTipBase}}) {
    // Each text colour must be lighter than its surface by more than 120, so text stays readable
    // on every surface it is drawn on.
    EXPECT_GT(dark.color(text).lightness() - dark.color(surface).lightness(), 120) << text;
  }
}

}  // namespace
