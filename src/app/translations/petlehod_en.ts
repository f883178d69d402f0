<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>KeyHelp</name>
    <message>
        <source>Вниз, Вверх</source>
        <translation>Down, Up</translation>
    </message>
    <message>
        <source>рамка вниз или вверх на свою высоту (вверх — до верха картинки; вниз — пока под рамкой остаются два ряда)</source>
        <translation>band down or up by its own height (up stops at the top; down only while two rows stay below)</translation>
    </message>
    <message>
        <source>Shift+Вниз, Shift+Вверх</source>
        <translation>Shift+Down, Shift+Up</translation>
    </message>
    <message>
        <source>рамка на ряд выше ростом или ниже, у нижнего края (не ниже 2 рядов)</source>
        <translation>band one row taller or lower, at its bottom edge (never lower than 2 rows)</translation>
    </message>
    <message>
        <source>Ctrl+Вниз, Ctrl+Вверх</source>
        <translation>Ctrl+Down, Ctrl+Up</translation>
    </message>
    <message>
        <source>рамка вниз или вверх на один ряд</source>
        <translation>band down or up by one row</translation>
    </message>
    <message>
        <source>Home, End</source>
        <translation>Home, End</translation>
    </message>
    <message>
        <source>рамка к верху картинки или к низу, оставляя под собой один ряд</source>
        <translation>band to the top, or to the bottom with one row left below it</translation>
    </message>
    <message>
        <source>Ctrl+M, M</source>
        <translation>Ctrl+M, M</translation>
    </message>
    <message>
        <source>рамка во всю ширину окна</source>
        <translation>widen the band to the view&apos;s width</translation>
    </message>
    <message>
        <source>H</source>
        <translation>H</translation>
    </message>
    <message>
        <source>затенение вне рамки: включить или выключить</source>
        <translation>shading outside the band on or off</translation>
    </message>
    <message>
        <source>Ctrl+Home</source>
        <translation>Ctrl+Home</translation>
    </message>
    <message>
        <source>рамка снова в начале картинки, вид прокручен к верху</source>
        <translation>band back to the top of the image, scrolled to the top</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>подогнать рамку к рядам схемы (когда её сетка найдена): края на линиях сетки, поперёк всей сетки</source>
        <translation>fit the band to the chart&apos;s rows (once its grid is found): its edges on the grid lines, across the gridded area</translation>
    </message>
    <message>
        <source>Ctrl+Z; Ctrl+Y, Ctrl+Shift+Z</source>
        <translation>Ctrl+Z; Ctrl+Y, Ctrl+Shift+Z</translation>
    </message>
    <message>
        <source>отменить последнее изменение рамки (до 100, перетаскивание мышью — одно изменение); вернуть его</source>
        <translation>take the band&apos;s last change back (up to 100, a mouse drag counting as one); do it again</translation>
    </message>
    <message>
        <source>PageUp, PageDown</source>
        <translation>PageUp, PageDown</translation>
    </message>
    <message>
        <source>прокрутить вид вверх или вниз на его высоту</source>
        <translation>scroll the view up or down by its height</translation>
    </message>
    <message>
        <source>Ctrl+R</source>
        <translation>Ctrl+R</translation>
    </message>
    <message>
        <source>схемы, которые вы ведёте, последние первыми: Enter или двойной щелчок — продолжить, Delete — забыть</source>
        <translation>the charts followed, most recent first: Enter or a double click resumes one, Delete forgets one</translation>
    </message>
    <message>
        <source>+, − цифровой клавиатуры</source>
        <translation>numeric keypad +, −</translation>
    </message>
    <message>
        <source>масштаб на шаг больше или меньше (5, 25 или 100 пунктов, смотря по масштабу)</source>
        <translation>zoom in or out a step (5, 25 or 100 points by the zoom&apos;s range)</translation>
    </message>
    <message>
        <source>Shift + +, − цифровой клавиатуры</source>
        <translation>Shift + numeric keypad +, −</translation>
    </message>
    <message>
        <source>масштаб на 5 пунктов больше или меньше</source>
        <translation>zoom 5 points up or down</translation>
    </message>
    <message>
        <source>Ctrl+0</source>
        <translation>Ctrl+0</translation>
    </message>
    <message>
        <source>масштаб 100 %</source>
        <translation>zoom 100 %</translation>
    </message>
    <message>
        <source>Ctrl+K, K</source>
        <translation>Ctrl+K, K</translation>
    </message>
    <message>
        <source>вся картинка в окне</source>
        <translation>fit the whole image into the view</translation>
    </message>
    <message>
        <source>F2, O</source>
        <translation>F2, O</translation>
    </message>
    <message>
        <source>открыть картинку (текущий вид сначала сохраняется)</source>
        <translation>open an image (the current view is saved first)</translation>
    </message>
    <message>
        <source>I</source>
        <translation>I</translation>
    </message>
    <message>
        <source>сведения о виде</source>
        <translation>view information report</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>этот список клавиш и жестов мыши</source>
        <translation>this list of keys and mouse gestures</translation>
    </message>
    <message>
        <source>Ctrl+W</source>
        <translation>Ctrl+W</translation>
    </message>
    <message>
        <source>закрыть окно (как кнопка закрытия в заголовке)</source>
        <translation>close the window (like the caption bar&apos;s close button)</translation>
    </message>
    <message>
        <source>Alt+F4, Alt+Space</source>
        <translation>Alt+F4, Alt+Space</translation>
    </message>
    <message>
        <source>закрыть окно; открыть меню окна (также правым щелчком по заголовку или щелчком по его значку)</source>
        <translation>close the window; open the window menu (also a right click on the caption bar or a click on its icon)</translation>
    </message>
    <message>
        <source>перетаскивание внутри рамки</source>
        <translation>drag inside the band</translation>
    </message>
    <message>
        <source>передвинуть рамку</source>
        <translation>move the band</translation>
    </message>
    <message>
        <source>перетаскивание круглой ручки на углу или краю рамки</source>
        <translation>drag a round grip at a corner or an edge of the band</translation>
    </message>
    <message>
        <source>изменить размер рамки (за противоположный край она переворачивается; с Alt пропорции сохраняются)</source>
        <translation>resize the band (past the opposite side it turns over; with Alt it keeps its proportions)</translation>
    </message>
    <message>
        <source>колесо мыши; Ctrl+колесо</source>
        <translation>mouse wheel; Ctrl+wheel</translation>
    </message>
    <message>
        <source>прокрутка на 15 % вида; вбок</source>
        <translation>scroll by 15 % of the view; sideways</translation>
    </message>
    <message>
        <source>правая кнопка</source>
        <translation>right button</translation>
    </message>
    <message>
        <source>контекстное меню вида</source>
        <translation>the view&apos;s context menu</translation>
    </message>
    <message>
        <source>файл, брошенный на окно</source>
        <translation>a file dropped on the window</translation>
    </message>
    <message>
        <source>открыть его, как команда «Открыть» (текущий вид сначала сохраняется)</source>
        <translation>open it as the Open command does (the current view is saved first)</translation>
    </message>
    <message>
        <source>D</source>
        <translation>D</translation>
    </message>
    <message>
        <source>ряды под рамкой пройдены или снова не пройдены</source>
        <translation>rows under the band done, or not done again</translation>
    </message>
    <message>
        <source>Ctrl+щелчок</source>
        <translation>Ctrl+click</translation>
    </message>
    <message>
        <source>подсветить все клетки с тем же цветом или символом (без сетки — точки того же цвета); ещё раз или Escape — снять</source>
        <translation>light up every cell holding the same colour or symbol (without a grid: the pixels of that colour); again, or Escape, turns it off</translation>
    </message>
    <message>
        <source>Ctrl+PageDown, Ctrl+PageUp</source>
        <translation>Ctrl+PageDown, Ctrl+PageUp</translation>
    </message>
    <message>
        <source>следующая или предыдущая страница файла со страницами (PDF, TIFF, GIF, DCX, ICO); у каждой страницы своё место</source>
        <translation>the next or previous page of a file with pages (PDF, TIFF, GIF, DCX, ICO); each page keeps its own place</translation>
    </message>
</context>
<context>
    <name>petlehod::Application</name>
    <message>
        <source>Место, где вы остановились, не сохранено. Закрыть программу без сохранения?</source>
        <translation>The place where you stopped was not saved. Close the program without saving it?</translation>
    </message>
</context>
<context>
    <name>petlehod::KeyHelpDialog</name>
    <message>
        <source>Клавиши и мышь</source>
        <translation>Keys and mouse</translation>
    </message>
    <message>
        <source>Клавиши рамки и масштаба действуют, когда клавишу отпускают (зажатая клавиша действует один раз), остальные — при нажатии.</source>
        <translation>Band and zoom keys act when the key is let go (a held key acts once); the other keys act when pressed.</translation>
    </message>
</context>
<context>
    <name>petlehod::OpenDialog</name>
    <message>
        <source>Слишком большой файл для просмотра</source>
        <translation>Too large a file to preview</translation>
    </message>
</context>
<context>
    <name>petlehod::RecentChartsDialog</name>
    <message>
        <source>Недавние схемы</source>
        <translation>Recent charts</translation>
    </message>
    <message>
        <source>файла больше нет</source>
        <translation>the file is gone</translation>
    </message>
    <message>
        <source>Забыть схему «%1» и место, где вы остановились?</source>
        <translation>Forget the chart “%1” and the place where you stopped?</translation>
    </message>
</context>
<context>
    <name>petlehod::TMainForm</name>
    <message>
        <source>Петлеход, 1.0</source>
        <translation>Petlehod, 1.0</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Реальный размер 100%</source>
        <translation>Actual size 100%</translation>
    </message>
    <message>
        <source>По размеру окна</source>
        <translation>Fit to window</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>По ширине</source>
        <translation>Fit to width</translation>
    </message>
    <message>
        <source>По высоте</source>
        <translation>Fit to height</translation>
    </message>
    <message>
        <source>Приблизить</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>Увеличить масштаб изображения</source>
        <translation>Zoom in on the image</translation>
    </message>
    <message>
        <source>Отдалить</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>Уменьшить масштаб изображения</source>
        <translation>Zoom out of the image</translation>
    </message>
    <message>
        <source>Подогнать рамку к ряду</source>
        <translation>Fit the band to the row</translation>
    </message>
    <message>
        <source>Считать ряды снизу</source>
        <translation>Count rows from the bottom</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>Недавние схемы…</source>
        <translation>Recent charts…</translation>
    </message>
    <message>
        <source>Увеличить масштаб</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>Уменьшить масштаб</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>Перейти на сайт программы...</source>
        <translation>Visit the program&apos;s website...</translation>
    </message>
    <message>
        <source>Ряд %1 из %2</source>
        <translation>Row %1 of %2</translation>
    </message>
    <message>
        <source>Файл повреждён или записан так, как программа не читает.</source>
        <translation>The file is damaged or written in a way the program does not read.</translation>
    </message>
    <message>
        <source>Файлы этого типа программа не открывает.</source>
        <translation>The program does not open files of this type.</translation>
    </message>
    <message>
        <source>Это папка, а не файл.</source>
        <translation>This is a folder, not a file.</translation>
    </message>
    <message>
        <source>Это не файл с картинкой, а канал или устройство.</source>
        <translation>This is no image file but a pipe or a device.</translation>
    </message>
    <message>
        <source>Такого файла нет.</source>
        <translation>There is no such file.</translation>
    </message>
    <message>
        <source>Путь к нему слишком длинный.</source>
        <translation>Its path is too long.</translation>
    </message>
    <message>
        <source>Нет доступа к его папке.</source>
        <translation>Its folder may not be entered.</translation>
    </message>
    <message>
        <source>Файл недоступен.</source>
        <translation>The file cannot be reached.</translation>
    </message>
    <message>
        <source>Не удалось открыть
%1
%2</source>
        <translation>Could not open
%1
%2</translation>
    </message>
    <message>
        <source>Схема</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>Клавиши и мышь…</source>
        <translation>Keys and mouse…</translation>
    </message>
    <message>
        <source>Рамка вверх</source>
        <translation>Band up</translation>
    </message>
    <message>
        <source>Вверх; с Shift или Ctrl — как клавиши</source>
        <translation>Up; with Shift or Ctrl as the keys</translation>
    </message>
    <message>
        <source>Рамка вниз</source>
        <translation>Band down</translation>
    </message>
    <message>
        <source>Вниз; с Shift или Ctrl — как клавиши</source>
        <translation>Down; with Shift or Ctrl as the keys</translation>
    </message>
    <message>
        <source>+ цифровой клавиатуры</source>
        <translation>numeric keypad +</translation>
    </message>
    <message>
        <source>− цифровой клавиатуры</source>
        <translation>numeric keypad −</translation>
    </message>
    <message>
        <source>Откройте схему: F2, O, кнопка с папкой или файл, брошенный на окно.
F1 — список клавиш.</source>
        <translation>Open a chart: F2, O, the folder button, or drop a file on the window.
F1 lists the keys.</translation>
    </message>
    <message>
        <source>Ряды под рамкой пройдены</source>
        <translation>Rows under the band done</translation>
    </message>
    <message>
        <source>Отмечать пройденные ряды при шаге</source>
        <translation>Mark the rows left behind when stepping</translation>
    </message>
    <message>
        <source>Подсветить такие же клетки</source>
        <translation>Light up cells like this one</translation>
    </message>
    <message>
        <source>Снять подсветку</source>
        <translation>Turn the light off</translation>
    </message>
    <message>
        <source>Клеток: %1</source>
        <translation>Cells: %1</translation>
    </message>
    <message>
        <source>Точек: %1</source>
        <translation>Pixels: %1</translation>
    </message>
    <message>
        <source>Следующая страница</source>
        <translation>Next page</translation>
    </message>
    <message>
        <source>Предыдущая страница</source>
        <translation>Previous page</translation>
    </message>
    <message>
        <source>Файл защищён паролем. Пароль:</source>
        <translation>The file is protected by a password. Password:</translation>
    </message>
    <message>
        <source>Пароль не подошёл. Пароль:</source>
        <translation>The password did not fit. Password:</translation>
    </message>
    <message>
        <source>Стр. %1 из %2</source>
        <translation>Page %1 of %2</translation>
    </message>
</context>
</TS>
