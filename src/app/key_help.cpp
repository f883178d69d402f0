/*
 * Builds the keys-and-mouse help. kRows holds the source texts, marked for translation in the
 * "KeyHelp" context but stored untranslated. KeyHelpRows translates them on each call, so it uses
 * whatever translators are installed at that moment. KeyHelpDialog turns those rows into an HTML
 * table followed by a note on when the band keys act. It keeps that HTML for Html() and shows it
 * in a read-only text browser above a Close button. The rows always appear in the order of kRows,
 * and the dialog is the only place here that renders them.
 */
#include "app/key_help.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <iterator>

namespace petlehod {

namespace {

// Row holds pointers to string literals, which lets the table be constexpr. The texts are
// translated only when they are shown.
struct Row {
  const char* keys;
  const char* what;
};

// The table's texts; translated where they are shown.
constexpr Row kRows[] = {
    {QT_TRANSLATE_NOOP("KeyHelp", "Вниз, Вверх"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "рамка вниз или вверх на свою высоту (вверх — до верха картинки; вниз — пока под рамкой "
                       "остаются два ряда)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Shift+Вниз, Shift+Вверх"),
     QT_TRANSLATE_NOOP("KeyHelp", "рамка на ряд выше ростом или ниже, у нижнего края (не ниже 2 рядов)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Вниз, Ctrl+Вверх"),
     QT_TRANSLATE_NOOP("KeyHelp", "рамка вниз или вверх на один ряд")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Home, End"),
     QT_TRANSLATE_NOOP("KeyHelp", "рамка к верху картинки или к низу, оставляя под собой один ряд")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+M, M"), QT_TRANSLATE_NOOP("KeyHelp", "рамка во всю ширину окна")},
    {QT_TRANSLATE_NOOP("KeyHelp", "H"), QT_TRANSLATE_NOOP("KeyHelp", "затенение вне рамки: включить или выключить")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Home"),
     QT_TRANSLATE_NOOP("KeyHelp", "рамка снова в начале картинки, вид прокручен к верху")},
    {QT_TRANSLATE_NOOP("KeyHelp", "R"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "подогнать рамку к рядам схемы (когда её сетка найдена): края на линиях сетки, поперёк "
                       "всей сетки")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Z; Ctrl+Y, Ctrl+Shift+Z"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "отменить последнее изменение рамки (до 100, перетаскивание мышью — одно изменение); "
                       "вернуть его")},
    {QT_TRANSLATE_NOOP("KeyHelp", "PageUp, PageDown"),
     QT_TRANSLATE_NOOP("KeyHelp", "прокрутить вид вверх или вниз на его высоту")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+PageDown, Ctrl+PageUp"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "следующая или предыдущая страница файла со страницами (PDF, TIFF, GIF, DCX, ICO); у каждой "
                       "страницы своё место")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+R"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "схемы, которые вы ведёте, последние первыми: Enter или двойной щелчок — продолжить, "
                       "Delete — забыть")},
    {QT_TRANSLATE_NOOP("KeyHelp", "+, − цифровой клавиатуры"),
     QT_TRANSLATE_NOOP("KeyHelp", "масштаб на шаг больше или меньше (5, 25 или 100 пунктов, смотря по масштабу)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Shift + +, − цифровой клавиатуры"),
     QT_TRANSLATE_NOOP("KeyHelp", "масштаб на 5 пунктов больше или меньше")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+0"), QT_TRANSLATE_NOOP("KeyHelp", "масштаб 100 %")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+K, K"), QT_TRANSLATE_NOOP("KeyHelp", "вся картинка в окне")},
    {QT_TRANSLATE_NOOP("KeyHelp", "F2, O"),
     QT_TRANSLATE_NOOP("KeyHelp", "открыть картинку (текущий вид сначала сохраняется)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "I"), QT_TRANSLATE_NOOP("KeyHelp", "сведения о виде")},
    {QT_TRANSLATE_NOOP("KeyHelp", "D"),
     QT_TRANSLATE_NOOP("KeyHelp", "ряды под рамкой пройдены или снова не пройдены")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+щелчок"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "подсветить все клетки с тем же цветом или символом (без сетки — точки того же цвета); "
                       "ещё раз или Escape — снять")},
    {QT_TRANSLATE_NOOP("KeyHelp", "F1"), QT_TRANSLATE_NOOP("KeyHelp", "этот список клавиш и жестов мыши")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+W"),
     QT_TRANSLATE_NOOP("KeyHelp", "закрыть окно (как кнопка закрытия в заголовке)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Alt+F4, Alt+Space"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "закрыть окно; открыть меню окна (также правым щелчком по заголовку или щелчком по его "
                       "значку)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "перетаскивание внутри рамки"),
     QT_TRANSLATE_NOOP("KeyHelp", "передвинуть рамку")},
    {QT_TRANSLATE_NOOP("KeyHelp", "перетаскивание круглой ручки на углу или краю рамки"),
     QT_TRANSLATE_NOOP("KeyHelp",
                       "изменить размер рамки (за противоположный край она переворачивается; с Alt пропорции "
                       "сохраняются)")},
    {QT_TRANSLATE_NOOP("KeyHelp", "колесо мыши; Ctrl+колесо"),
     QT_TRANSLATE_NOOP("KeyHelp", "прокрутка на 15 % вида; вбок")},
    {QT_TRANSLATE_NOOP("KeyHelp", "правая кнопка"), QT_TRANSLATE_NOOP("KeyHelp", "контекстное меню вида")},
    {QT_TRANSLATE_NOOP("KeyHelp", "файл, брошенный на окно"),
     QT_TRANSLATE_NOOP("KeyHelp", "открыть его, как команда «Открыть» (текущий вид сначала сохраняется)")},
};

// The context must match the one given to QT_TRANSLATE_NOOP, or no translation is found. Without a
// matching entry, translate returns the source text unchanged, so Russian is shown.
QString Translated(const char* text) {
  return QCoreApplication::translate("KeyHelp", text);
}

}  // namespace

// Each call translates afresh, so translators installed after startup apply to later calls.
std::vector<KeyHelpRow> KeyHelpRows() {
  std::vector<KeyHelpRow> rows;
  rows.reserve(std::size(kRows));
  for (const Row& row : kRows)
    rows.push_back({Translated(row.keys), Translated(row.what)});
  return rows;
}

KeyHelpDialog::KeyHelpDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Клавиши и мышь"));
  // Zero cell spacing with four pixels of padding keeps the columns close without gaps between
  // cells.
  html_ = QStringLiteral("<table cellspacing=0 cellpadding=4>");
  for (const KeyHelpRow& row : KeyHelpRows()) {
    // Both cells are escaped, so a translation containing <, & or quotes is shown as text and
    // cannot break the table's markup.
    html_ += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                 .arg(row.keys.toHtmlEscaped(), row.what.toHtmlEscaped());
  }
  // The note follows the table as its own paragraph, escaped in the same way.
  html_ += QStringLiteral("</table><p>%1</p>")
               .arg(tr("Клавиши рамки и масштаба действуют, когда клавишу отпускают (зажатая клавиша действует "
                       "один раз), остальные — при нажатии.")
                        .toHtmlEscaped());
  auto* text = new QTextBrowser(this);
  // The object name lets the browser be found with findChild.
  text->setObjectName(QStringLiteral("KeyHelpText"));
  // The browser takes the window title as its accessible name, so a screen reader announces it
  // like the window.
  text->setAccessibleName(windowTitle());
  text->setHtml(html_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button has the reject role, so the box emits rejected, and reject closes the dialog.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(buttons);
  // The dialog opens at 720×620, wide enough for the long descriptions in the second column.
  resize(720, 620);
}

}  // namespace petlehod
