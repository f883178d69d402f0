#include "app/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDateTime>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <memory>
#include <optional>

#include "app/application.h"
#include "app/caption_bar.h"
#include "app/chart_thumbnail.h"
#include "app/error_text.h"
#include "app/frameless_window.h"
#include "app/key_help.h"
#include "app/key_preview.h"
#include "app/pages.h"
#include "app/x11_auto_repeat.h"
#include "app/recent_charts.h"
#include "app/skin.h"
#include "app/tool_widgets.h"
#include "chart/info_report.h"
#include "chart/zoom_text.h"
#include "imageview/image_io.h"
#include "imageview/image_view.h"
#include "imageview/wait_cursor.h"
#include "imaging/file_error.h"
#include "imaging/grid_finder.h"
#include "imaging/image_formats.h"
#include "imaging/whole_file.h"
#include "persistence/data_folders.h"
#include "persistence/fingerprint.h"
#include "persistence/native_path.h"
#include "persistence/replace_file.h"
#include "persistence/view_state_file.h"

namespace petlehod {

namespace {

// The window's title, translated where it is set.
const char* const kCaption = QT_TRANSLATE_NOOP("petlehod::TMainForm", "Петлеход, 1.0");
const QUrl kWebPage(QStringLiteral("https://petlehod.example.org/"));
constexpr int kPanelHeight = 48;
constexpr int kResizeMargin = 5;
// Images smaller than this on a side (the blank image of an empty view among them) hold no chart grid.
constexpr int kMinGridImageSide = 16;

// The environment with its folders settled once.
AppEnvironment WithFolders(AppEnvironment environment) {
  if (!environment.folders) environment.folders = environment.Folders();
  return environment;
}

// The rows of a grid found in the image, as the band counts them; none without a grid.
std::optional<GridRows> GridRowsOf(const ChartGrid& grid) {
  if (!grid.found || grid.rows <= 0) return std::nullopt;
  return GridRows{grid.top, grid.pitch_y, grid.rows, grid.left, grid.right};
}

// The decimal separator of the user's regional settings (LANG and LC_* here).
std::string UserDecimalSeparator() {
  return QLocale::system().decimalPoint().toStdString();
}

// The tool panel: fixed height, the link label kept at its design distance from the right edge.
class ToolPanel : public QWidget {
 public:
  explicit ToolPanel(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kPanelHeight);
    setAutoFillBackground(true);
  }

  void AnchorRight(QWidget* child, int right_margin) {
    anchored_ = child;
    right_margin_ = right_margin;
    child->installEventFilter(this);  // it may grow with its font
    Place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Place(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == anchored_ && event->type() == QEvent::Resize) Place();
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(DarkSkin() ? QColor(60, 60, 63) : QColor(218, 218, 218));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
  }

 private:
  void Place() {
    if (anchored_ == nullptr) return;
    anchored_->move(width() - right_margin_ - anchored_->width(), anchored_->y());
  }

  QWidget* anchored_ = nullptr;
  int right_margin_ = 0;
};

}  // namespace

TMainForm::TMainForm(const AppEnvironment& environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      environment_(WithFolders(environment)),
      settings_(environment_.SettingsFileName()),
      places_(environment_.folders->PlacesFolder(), PlaceStore::kDefaultBudget) {
  BuildWindow();
  FormCreate();
  setAcceptDrops(true);
}

TMainForm::~TMainForm() {
  DropPageAhead();  // a page drawn ahead for nobody stops
  // The view listens to the chart, which goes with this object's members, before the children go.
  delete ImageEnView1;
}

void TMainForm::BuildWindow() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(tr(kCaption));
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  outer->setSpacing(0);

  sTitleBar1 = new CaptionBar(this);
  sTitleBar1->SetIcon(windowIcon());
  sTitleBar1->AddItem(QStringLiteral("TitleBarItem"), tr(kCaption), CaptionBar::Side::kLeft);
  sTitleBar1->AddItem(QStringLiteral("ZoomBarItem"), QStringLiteral("100"), CaptionBar::Side::kRight);
  sTitleBar1->AddItem(QStringLiteral("RowBarItem"), QString(), CaptionBar::Side::kRight);
  sTitleBar1->AddItem(QStringLiteral("LitBarItem"), QString(), CaptionBar::Side::kRight);
  sTitleBar1->AddItem(QStringLiteral("PageBarItem"), QString(), CaptionBar::Side::kRight);
  outer->addWidget(sTitleBar1);

  client_ = new QWidget(this);
  auto* client_layout = new QVBoxLayout(client_);
  client_layout->setContentsMargins(0, 0, 0, 0);
  client_layout->setSpacing(0);
  outer->addWidget(client_, 1);

  BuildToolPanel();
  client_layout->addWidget(sPanel1);

  ImageEnView1 = new ImageView(chart_, client_);
  ImageEnView1->setObjectName(QStringLiteral("ImageEnView1"));
  ImageEnView1->setAccessibleName(tr("Схема"));
  ImageEnView1->SetEmptyText(HintText());
  ImageEnView1->SetBackground(palette().color(QPalette::Button));
  ImageEnView1->OnZoomIn = [this](double& new_zoom) { ImageEnView1ZoomIn(new_zoom); };
  ImageEnView1->OnZoomOut = [this](double& new_zoom) { ImageEnView1ZoomIn(new_zoom); };
  ImageEnView1->OnPick = [this](double x, double y) { PickAt(x, y); };
  // A large JPEG shown from its first frame whose full image does not decode: the view says so, as for
  // a file that does not open at all.
  ImageEnView1->IO().OnDecodeFailed = [this](const QString& path) {
    ImageEnView1->SetEmptyText(NoImageText(path, PathKind::kRegular));
  };
  ImageEnView1->SetSelectionOptions({iesoSizeable, iesoMoveable, iesoMarkOuter, iesoCanScroll,
                                     iesoDisableOneClickDeselect, iesoDisableNewSelection});
  // The caption bar follows the zoom and the rows, whichever way they change.
  chart_.AddListener([this](unsigned changes) { ChartChanged(changes); });
  client_layout->addWidget(ImageEnView1, 1);
  setTabOrder(ImageEnView1, sButton1);

  BuildActions();
  BuildPopupMenu();

  resize(kDesignClientWidth + 2 * kBorder, kDesignClientHeight + CaptionBar::kHeight + 2 * kBorder);
  new FramelessResizer(this, kResizeMargin);
  // Key releases reach the form's key-up handler before the focused control. On X11 a held key repeats
  // as release and press pairs, which the preview waits out, unless the server sends repeats as presses
  // alone when asked.
  key_preview_ = new KeyPreview(
      windowHandle(),
      [](int key, TShiftState shift) { return KeyUpRow(key, shift, TIERectangle{}, 0).recognised; },
      [this](int key, TShiftState shift) { FormKeyUp(key, shift); },
      QGuiApplication::platformName() == QLatin1String("xcb") && !EnableDetectableAutoRepeat());
}

QAction* TMainForm::AddAction(const char* name, const QString& caption, const QList<QKeySequence>& shortcuts,
                              void (TMainForm::*handler)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QLatin1String(name));
  action->setShortcuts(shortcuts);
  action->setShortcutContext(Qt::WindowShortcut);
  connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  addAction(action);
  return action;
}

void TMainForm::BuildActions() {
  // In the order of the action list.
  OpenAction = AddAction("OpenAction", tr("Открыть"),
                         {QKeySequence(Qt::Key_F2), QKeySequence(Qt::Key_O)}, &TMainForm::OpenActionExecute);
  InfoAction = AddAction("InfoAction", QStringLiteral("InfoAction"), {QKeySequence(Qt::Key_I)},
                         &TMainForm::InfoActionExecute);
  Zoom100Action = AddAction("Zoom100Action", tr("Реальный размер 100%"),
                            {QKeySequence(Qt::CTRL | Qt::Key_0)}, &TMainForm::Zoom100ActionExecute);
  AutoFitAction = AddAction("AutoFitAction", tr("По размеру окна"),
                            {QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::Key_K)},
                            &TMainForm::AutoFitActionExecute);
  CloseAction = AddAction("CloseAction", tr("Закрыть"), {QKeySequence(Qt::CTRL | Qt::Key_W)},
                          &TMainForm::CloseActionExecute);
  FitToWidthAction =
      AddAction("FitToWidthAction", tr("По ширине"), {}, &TMainForm::FitToWidthActionExecute);
  FitToHeightAction =
      AddAction("FitToHeightAction", tr("По высоте"), {}, &TMainForm::FitToHeightActionExecute);
  MaxSelectWidthAction = AddAction("MaxSelectWidthAction", QStringLiteral("MaxSelectWidthAction"),
                                   {QKeySequence(Qt::CTRL | Qt::Key_M), QKeySequence(Qt::Key_M)},
                                   &TMainForm::MaxSelectWidthActionExecute);
  ShadowAction = AddAction("ShadowAction", QStringLiteral("ShadowAction"), {QKeySequence(Qt::Key_H)},
                           &TMainForm::ShadowActionExecute);
  ShadowAction->setCheckable(true);
  ShadowAction->setChecked(true);
  // The two view actions act on the focused control when it is an image view holding an image.
  ImageEnViewZoomIn1 = AddAction("ImageEnViewZoomIn1", tr("Приблизить"), {},
                                 &TMainForm::ImageEnViewZoomIn1Execute);
  ImageEnViewZoomIn1->setToolTip(tr("Увеличить масштаб изображения"));
  ImageEnViewZoomOut1 = AddAction("ImageEnViewZoomOut1", tr("Отдалить"), {},
                                  &TMainForm::ImageEnViewZoomOut1Execute);
  ImageEnViewZoomOut1->setToolTip(tr("Уменьшить масштаб изображения"));
  ResetSelAction = AddAction("ResetSelAction", QStringLiteral("ResetSelAction"),
                             {QKeySequence(Qt::CTRL | Qt::Key_Home)}, &TMainForm::ResetSelActionExecute);
  FitRowAction = AddAction("FitRowAction", tr("Подогнать рамку к ряду"), {QKeySequence(Qt::Key_R)},
                           &TMainForm::FitRowActionExecute);
  CountFromBottomAction = AddAction("CountFromBottomAction", tr("Считать ряды снизу"), {},
                                    &TMainForm::CountFromBottomActionExecute);
  CountFromBottomAction->setCheckable(true);
  UndoBandAction = AddAction("UndoBandAction", tr("Отменить"), {QKeySequence(Qt::CTRL | Qt::Key_Z)},
                             &TMainForm::UndoBandActionExecute);
  RedoBandAction =
      AddAction("RedoBandAction", tr("Повторить"),
                {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                &TMainForm::RedoBandActionExecute);
  PageUpAction = AddAction("PageUpAction", QStringLiteral("PageUpAction"), {QKeySequence(Qt::Key_PageUp)},
                           &TMainForm::PageUpActionExecute);
  RecentAction = AddAction("RecentAction", tr("Недавние схемы…"), {QKeySequence(Qt::CTRL | Qt::Key_R)},
                           &TMainForm::RecentActionExecute);
  HelpAction = AddAction("HelpAction", tr("Клавиши и мышь…"), {QKeySequence(Qt::Key_F1)},
                         &TMainForm::HelpActionExecute);
  MarkDoneAction = AddAction("MarkDoneAction", tr("Ряды под рамкой пройдены"), {QKeySequence(Qt::Key_D)},
                             &TMainForm::MarkDoneActionExecute);
  MarkOnStepAction = AddAction("MarkOnStepAction", tr("Отмечать пройденные ряды при шаге"), {},
                               &TMainForm::MarkOnStepActionExecute);
  MarkOnStepAction->setCheckable(true);
  LightUpAction = AddAction("LightUpAction", tr("Подсветить такие же клетки"), {},
                            &TMainForm::LightUpActionExecute);
  LightOffAction = AddAction("LightOffAction", tr("Снять подсветку"), {QKeySequence(Qt::Key_Escape)},
                             &TMainForm::LightOffActionExecute);
  LightOffAction->setEnabled(false);
  NextPageAction = AddAction("NextPageAction", tr("Следующая страница"),
                             {QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, &TMainForm::NextPageActionExecute);
  PreviousPageAction = AddAction("PreviousPageAction", tr("Предыдущая страница"),
                                 {QKeySequence(Qt::CTRL | Qt::Key_PageUp)}, &TMainForm::PreviousPageActionExecute);
  PageDownAction = AddAction("PageDownAction", QStringLiteral("PageDownAction"),
                             {QKeySequence(Qt::Key_PageDown)}, &TMainForm::PageDownActionExecute);
}

void TMainForm::BuildPopupMenu() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // Each entry stands for an action: it runs the action, follows its enabled state and shows its primary
  // shortcut, and its caption unless it has one of its own. The shortcut only works while the menu is open.
  const auto entry = [this](const char* name, QAction* action, const QString& caption = QString()) {
    auto* item = new QAction(caption.isEmpty() ? action->text() : caption, PopupMenu1);
    item->setObjectName(QLatin1String(name));
    item->setShortcut(action->shortcut());
    item->setShortcutContext(Qt::WidgetShortcut);
    item->setEnabled(action->isEnabled());
    connect(item, &QAction::triggered, action, &QAction::trigger);
    connect(action, &QAction::enabledChanged, item, &QAction::setEnabled);
    PopupMenu1->addAction(item);
    return item;
  };
  const auto separator = [this](const char* name) {
    PopupMenu1->addSeparator()->setObjectName(QLatin1String(name));
  };
  N2 = entry("N2", OpenAction);
  separator("N1");
  AutoFit1 = entry("AutoFit1", AutoFitAction);
  FittoHeight1 = entry("FittoHeight1", FitToHeightAction);
  FittoWidth1 = entry("FittoWidth1", FitToWidthAction);
  separator("N3");
  N4 = entry("N4", ImageEnViewZoomIn1, tr("Увеличить масштаб"));
  N5 = entry("N5", ImageEnViewZoomOut1, tr("Уменьшить масштаб"));
  Zoom1001 = entry("Zoom1001", Zoom100Action);
  // The chart's entries, after the view's.
  separator("N6");
  FitRow1 = entry("FitRow1", FitRowAction);
  CountFromBottom1 = entry("CountFromBottom1", CountFromBottomAction);
  CountFromBottom1->setCheckable(true);
  NextPage1 = entry("NextPage1", NextPageAction);
  PreviousPage1 = entry("PreviousPage1", PreviousPageAction);
  LightUp1 = entry("LightUp1", LightUpAction);
  MarkDone1 = entry("MarkDone1", MarkDoneAction);
  MarkOnStep1 = entry("MarkOnStep1", MarkOnStepAction);
  MarkOnStep1->setCheckable(true);
  connect(MarkOnStepAction, &QAction::toggled, MarkOnStep1, &QAction::setChecked);
  Recent1 = entry("Recent1", RecentAction);
  Help1 = entry("Help1", HelpAction);
  connect(CountFromBottomAction, &QAction::toggled, CountFromBottom1, &QAction::setChecked);
  // The view actions' state is worked out anew before each use.
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateViewActions(); });
  ImageEnView1->SetPopupMenu(PopupMenu1);
}

void TMainForm::UpdateViewActions() {
  // The window's focused control, also while another window (a message box) is active.
  const bool enabled = focusWidget() == ImageEnView1 && !ImageEnView1->IEBitmap().IsEmpty();
  ImageEnViewZoomIn1->setEnabled(enabled);
  ImageEnViewZoomOut1->setEnabled(enabled);
}

void TMainForm::InfoActionExecute() {
  const ImageView& v = *ImageEnView1;
  ViewFigures f;
  f.zoom = v.ZoomX();
  f.sel_x1 = v.SelX1();
  f.sel_y1 = v.SelY1();
  f.sel_x2 = v.SelX2();
  f.sel_y2 = v.SelY2();
  f.selected = v.Selected();
  f.visible_selection = true;  // the view always draws its band
  f.client_width = v.ClientWidth();
  f.bitmap_width = v.IEBitmap().Width();
  f.bitmap_height = v.IEBitmap().Height();
  f.view_x = v.ViewX();
  f.view_y = v.ViewY();
  const ViewGeometry::VisibleRect visible = v.Geometry().VisibleBitmapRect();
  f.visible_x1 = visible.x1;
  f.visible_y1 = visible.y1;
  f.visible_x2 = visible.x2;
  f.visible_y2 = visible.y2;
  const QString text = QString::fromStdString(InfoReportText(f, UserDecimalSeparator()));
  if (info_presenter_) {
    info_presenter_(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(environment_.executable_path), text, QMessageBox::Ok,
                  this);
  box.exec();
}

void TMainForm::BuildToolPanel() {
  auto* panel = new ToolPanel(client_);
  panel->setObjectName(QStringLiteral("sPanel1"));
  sPanel1 = panel;
  const auto make_button = [panel](const char* name, const char* glyph, bool reflection, QRect place) {
    auto* button =
        new GlyphButton(QStringLiteral(":/glyphs/%1.svg").arg(QLatin1String(glyph)), reflection, panel);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
  };
  sButton1 = make_button("sButton1", "open-file-icon", false, QRect(9, 5, 48, 40));
  sButton2 = make_button("sButton2", "Button_Up", true, QRect(58, 5, 46, 40));
  sButton3 = make_button("sButton3", "Button_Down", true, QRect(105, 5, 46, 40));
  sButton4 = make_button("sButton4", "zoom", true, QRect(152, 5, 46, 40));
  sButton5 = make_button("sButton5", "zoom2", true, QRect(199, 5, 46, 40));
  sButton4->setAccessibleDescription(tr("Увеличить масштаб изображения"));
  sButton5->setAccessibleDescription(tr("Уменьшить масштаб изображения"));
  // Each button's command and keys, as a tool tip and for a screen reader.
  const struct {
    GlyphButton* button;
    QString command;
    QString keys;
  } named[] = {
      {sButton1, tr("Открыть"), QStringLiteral("F2, O")},
      {sButton2, tr("Рамка вверх"), tr("Вверх; с Shift или Ctrl — как клавиши")},
      {sButton3, tr("Рамка вниз"), tr("Вниз; с Shift или Ctrl — как клавиши")},
      {sButton4, tr("Увеличить масштаб"), tr("+ цифровой клавиатуры")},
      {sButton5, tr("Уменьшить масштаб"), tr("− цифровой клавиатуры")},
  };
  for (const auto& n : named) {
    n.button->setAccessibleName(n.command);
    n.button->setToolTip(QStringLiteral("%1 (%2)").arg(n.command, n.keys));
  }
  connect(sButton1, &QPushButton::clicked, this, [this] { OpenActionExecute(); });
  connect(sButton2, &QPushButton::clicked, this, [this] { sButton2Click(); });
  connect(sButton3, &QPushButton::clicked, this, [this] { sButton3Click(); });
  connect(sButton4, &QPushButton::clicked, this, [this] { ImageEnViewZoomIn1Execute(); });
  connect(sButton5, &QPushButton::clicked, this, [this] { ImageEnViewZoomOut1Execute(); });

  web1 = new LinkLabel(tr("Перейти на сайт программы..."), kWebPage, panel);
  web1->setObjectName(QStringLiteral("web1"));
  web1->adjustSize();
  web1->move(568, 11);
  panel->AnchorRight(web1, kDesignClientWidth - 568 - 154);
}

int TMainForm::ClientWidth() const {
  // The normal placement has the border on both sides (a maximized window drops it).
  if (isMinimized()) return normalGeometry().width() - 2 * kBorder;
  return client_->width();
}
int TMainForm::ClientHeight() const {
  if (isMinimized()) return normalGeometry().height() - 2 * kBorder - sTitleBar1->height();
  return client_->height();
}

void TMainForm::FormCreate() {
  FDataPath = environment_.DataPath();
  FFilename = FDataPath + QStringLiteral("state.data");
  // What saves killed mid-way left behind goes, without a word.
  const QString settings_name = QFileInfo(settings_.SettingsFileName()).fileName();
  const auto native = [](const QString& folder) { return QFile::encodeName(folder).toStdString(); };
  RemoveStaleTemporaries(native(FDataPath), [&](std::string_view name) {
    return name == "state.data" || name == "state.chart" ||
           QString::fromUtf8(name.data(), name.size()) == settings_name;
  });
  RemoveStaleTemporaries(native(environment_.folders->settings_folder), [&](std::string_view name) {
    return QString::fromUtf8(name.data(), name.size()) == settings_name;
  });
  RemoveStaleTemporaries(native(places_.Folder()), [](std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return dot == 32 && (extension == ".place" || extension == ".data" || extension == ".png");
  });
  // The places' budget in mebibytes, when the settings give one.
  const int budget = settings_.ReadIntSetting({}, QStringLiteral("places"), QStringLiteral("budget_mb"), -1);
  if (budget >= 0) places_ = PlaceStore(places_.Folder(), static_cast<std::uint64_t>(budget) << 20);
  ImageEnView1->setFocus();  // the view has the keyboard focus when the window appears
  TIEMouseWheelParams& wheel = ImageEnView1->MouseWheelParams();
  wheel.Action = TIEMouseWheelParams::iemwVScroll;
  wheel.Variation = TIEMouseWheelParams::iemwPercentage;
  wheel.Value = 15;
  ImageEnView1->HScrollBarParams().LineStep = 15;
  ImageEnView1->VScrollBarParams().LineStep = 15;
}

void TMainForm::FormShow() {
  settings_.RestoreFormPlacement(*this, QStringLiteral("common"), QString());
  const QString argument = environment_.FirstArgument();
  if (!argument.isEmpty()) {
    OpenImageFile(argument);
  } else if (const QFileInfo state(FFilename); state.exists() && !state.isDir()) {
    RestoreViewState();
  }
}

void TMainForm::FormClose() {
  key_preview_->Flush();  // a key let go just before counts
  SaveViewState();
}

void TMainForm::FormKeyUp(int& key, TShiftState shift) {
  const TIERectangle before = ImageEnView1->SelectedRect();
  if (chart_.StepBandRows(key, shift)) {
    // A band fitted to the grid's rows counts in rows.
    key = 0;
  } else if (const KeyUpResult row = KeyUpRow(key, shift, before, ImageEnView1->IEBitmap().Height());
             row.recognised) {
    if (row.zoom != ZoomKey::kNone) {
      ImageEnView1->SetZoom(ZoomAfterKey(row.zoom, ImageEnView1->ZoomX(), ImageEnView1->WholeImageZoom()));
      UpdateZoomCaption(-1);
    }
    if (row.band) ImageEnView1->Select(*row.band);
    key = 0;
  }
  if (key != 0) return;
  const TIERectangle after = ImageEnView1->SelectedRect();
  if (after != before)
    FollowBand(after.y + after.height > before.y + before.height || after.y > before.y ? 1 : -1);
  SaveSettings();
  SavePlace(FileSync::kNone);
}

void TMainForm::sButton2Click() {
  key_preview_->PostKeyClick(Qt::Key_Up);
}

void TMainForm::sButton3Click() {
  key_preview_->PostKeyClick(Qt::Key_Down);
}

void TMainForm::MaxSelectWidthActionExecute() {
  ImageEnView1->Select(Band::AcrossView(ImageEnView1->SelectedRect(), ImageEnView1->ClientWidth()));
}

void TMainForm::ShadowActionExecute() {
  const TIESelectionOptions options = ImageEnView1->SelectionOptions();
  ShadowAction->setChecked(!options.Has(iesoMarkOuter));
  ImageEnView1->SetSelectionOptions(ShadowAction->isChecked() ? options.With(iesoMarkOuter)
                                                              : options.Without(iesoMarkOuter));
}

void TMainForm::ResetSelActionExecute() {
  ResetSelection();
}

void TMainForm::FitRowActionExecute() {
  if (!chart_.FitBandToRows()) return;
  FollowBand(0);
  SaveSettings();
  SavePlace(FileSync::kNone);
}

void TMainForm::MarkDoneActionExecute() {
  if (!chart_.HoldsChart() || !chart_.MarkBandRowsDone()) return;
  SavePlace(FileSync::kNone);
}

void TMainForm::LightUpActionExecute() {
  if (ImageEnView1->MenuOnImage()) PickAt(ImageEnView1->MenuImagePoint().x(), ImageEnView1->MenuImagePoint().y());
}

void TMainForm::LightOffActionExecute() {
  chart_.SetLit(std::nullopt);
}

void TMainForm::PickAt(double x, double y) {
  ImageEnView1->FinishImage();  // what is picked is in the image's own pixels
  if (!chart_.HoldsChart()) return;
  if (const std::optional<LitUp>& lit = chart_.Lit(); lit && lit->SamePick(x, y)) {
    chart_.SetLit(std::nullopt);
    return;
  }
  const Bitmap& image = chart_.Image();
  int column = 0, row = 0;
  if (const std::optional<ChartGrid>& grid = chart_.CellGrid(); grid && CellAt(*grid, x, y, column, row)) {
    CellMatch match;
    if (descriptors_) {
      match = MatchCells(*descriptors_, column, row);
    } else {  // still being made: the cells are described for this pick alone
      WaitCursor wait;
      match = MatchCells(image, *grid, column, row);
    }
    if (!match.Empty()) chart_.SetLit(LitCells(*grid, match, column, row));
    return;
  }
  // Without a grid (or beside it), the pixels of the colour picked; levels apart as much as JPEG noise.
  constexpr double kColourTolerance = 24;
  const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
  ColourMask mask;
  {
    WaitCursor wait;
    mask = MatchColour(image, px, py, kColourTolerance);
  }
  if (!mask.Empty()) chart_.SetLit(LitPixels(mask, px, py));
}

int TMainForm::PageDpi() const {
  const int dpi = settings_.ReadIntSetting({}, QStringLiteral("pdf"), QStringLiteral("dpi"), kDefaultPageDpi);
  return dpi >= kMinPageDpi && dpi <= 4800 ? dpi : kDefaultPageDpi;
}

bool TMainForm::LoadPage(const std::string& native, int page) {
  Bitmap bitmap;
  if (!DrawPageOf(native, page, bitmap)) return false;
  ImageEnView1->SetBitmap(std::move(bitmap));
  ImageEnView1->viewport()->update();
  return true;
}

bool TMainForm::DrawPageOf(const std::string& native, int page, Bitmap& bitmap) {
  PageRequest request;
  request.page = page;
  request.dpi = PageDpi();
  request.password = password_;
  for (;;) {
    const PageResult result = DrawPage(this, native, request, bitmap);
    if (result == PageResult::kDecoded) {
      password_ = request.password;
      return true;
    }
    if (result != PageResult::kNeedsPassword && result != PageResult::kWrongPassword) return false;
    bool given = false;
    const QString text =
        result == PageResult::kNeedsPassword ? tr("Файл защищён паролем. Пароль:") : tr("Пароль не подошёл. Пароль:");
    const QString password = password_presenter_ ? password_presenter_(text, given)
                                                 : QInputDialog::getText(this, ApplicationTitle(environment_.executable_path),
                                                                         text, QLineEdit::Password, QString(), &given);
    if (!given) {
      password_refused_ = true;
      return false;
    }
    request.password = password.toStdString();
  }
}

void TMainForm::ShowPage(int page) {
  if (page == page_ || page < 0 || page >= page_count_ || file_fingerprint_.empty()) return;
  const QString path = chart_.ImageSource().path;
  const std::string native = NativePath(path);
  SavePlace(FileSync::kNone);  // the page left keeps its place
  const std::string key = PageKey(file_fingerprint_, page);
  const std::optional<StoredPlace> place = places_.Find(key);
  // The page is drawn while the one before stays in view; one that gives nothing leaves it there.
  Bitmap drawn;
  if (ahead_.ready && ahead_.page == page && ahead_.file_fingerprint == file_fingerprint_) {
    drawn = std::move(*ahead_.bitmap);
  } else if (!(place && places_.HasImage(key)) && !DrawPageOf(native, page, drawn)) {
    return;
  }
  DropPageAhead();
  ImageEnView1->ResetState();
  if (drawn.IsEmpty()) {
    if (!ShowKeptImage(key) && DrawPageOf(native, page, drawn)) ImageEnView1->SetBitmap(std::move(drawn));
  } else {
    ImageEnView1->SetBitmap(std::move(drawn));
  }
  page_ = page;
  chart_.SetImageSource({path, key});
  if (place) {
    ResumePlace(*place);
  } else {
    ResetSelection();
  }
  // The file's own place remembers the page, so that the file opens at it next time.
  if (std::optional<StoredPlace> file_place = places_.Find(file_fingerprint_)) {
    file_place->page = page_;
    try {
      places_.Save(*file_place, FileSync::kNone);
    } catch (const FileError&) {
      // Reported with the page's own place, if that failed too; the page is shown all the same.
    }
  }
  SavePlace(FileSync::kNone);
  UpdatePageCaption();
  UpdateZoomCaption(-1);
  DrawPageAhead();
}

void TMainForm::DropPageAhead() {
  if (ahead_.cancel) *ahead_.cancel = true;
  ahead_ = {};
}

void TMainForm::DrawPageAhead() {
  DropPageAhead();
  const int next = page_ + 1;
  if (next >= page_count_ || file_fingerprint_.empty() || places_.HasImage(PageKey(file_fingerprint_, next))) {
    return;
  }
  ahead_.file_fingerprint = file_fingerprint_;
  ahead_.page = next;
  ahead_.bitmap = std::make_shared<Bitmap>();
  ahead_.cancel = std::make_shared<std::atomic<bool>>(false);
  PageRequest request;
  request.page = next;
  request.dpi = PageDpi();
  request.password = password_;
  auto* watcher = new QFutureWatcher<bool>(this);
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, bitmap = ahead_.bitmap, fingerprint = file_fingerprint_, next] {
            watcher->deleteLater();
            // Only the drawing still wanted: the same file, the same page, not dropped meanwhile.
            if (watcher->result() && ahead_.bitmap == bitmap && ahead_.file_fingerprint == fingerprint &&
                ahead_.page == next) {
              ahead_.ready = true;
            }
          });
  watcher->setFuture(QtConcurrent::run(
      [native = NativePath(chart_.ImageSource().path), bitmap = ahead_.bitmap, cancel = ahead_.cancel, request] {
        PageRequest drawn = request;
        drawn.cancel = cancel.get();
        try {
          return DecodeImageFilePage(native, *bitmap, drawn) == PageResult::kDecoded;
        } catch (const std::exception&) {
          return false;
        }
      }));
}

void TMainForm::NextPageActionExecute() {
  ShowPage(page_ + 1);
}

void TMainForm::PreviousPageActionExecute() {
  ShowPage(page_ - 1);
}

void TMainForm::UpdatePageCaption() {
  const QString text = page_count_ > 1 ? tr("Стр. %1 из %2").arg(page_ + 1).arg(page_count_) : QString();
  if (sTitleBar1->ItemAt(kPageBarItem).caption != text) sTitleBar1->SetItemCaption(kPageBarItem, text);
  NextPageAction->setEnabled(page_ + 1 < page_count_);
  PreviousPageAction->setEnabled(page_ > 0);
}

void TMainForm::DescribeCellsOfImage() {
  descriptors_.reset();
  const std::optional<ChartGrid>& grid = chart_.CellGrid();
  if (!grid) return;
  const std::uint64_t generation = chart_.ImageGeneration();
  auto* watcher = new QFutureWatcher<std::shared_ptr<const CellDescriptors>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation == chart_.ImageGeneration()) descriptors_ = watcher->result();
  });
  watcher->setFuture(QtConcurrent::run([image = chart_.SharedImage(), grid = *grid] {
    return std::shared_ptr<const CellDescriptors>(std::make_shared<CellDescriptors>(DescribeCells(*image, grid)));
  }));
}

void TMainForm::UpdateLitCaption() {
  const std::optional<LitUp>& lit = chart_.Lit();
  const QString text = !lit ? QString()
                       : lit->kind == LitUp::Kind::kCells ? tr("Клеток: %1").arg(lit->count)
                                                          : tr("Точек: %1").arg(lit->count);
  if (sTitleBar1->ItemAt(kLitBarItem).caption != text) sTitleBar1->SetItemCaption(kLitBarItem, text);
}

void TMainForm::MarkOnStepActionExecute() {
  chart_.SetMarkOnStep(MarkOnStepAction->isChecked());
  SavePlace(FileSync::kNone);
}

void TMainForm::CountFromBottomActionExecute() {
  chart_.SetCounting(CountFromBottomAction->isChecked() ? RowCounting::kBottomUp : RowCounting::kTopDown);
}

void TMainForm::UndoBandActionExecute() {
  ShowBandStep(&Chart::UndoBand);
}

void TMainForm::RedoBandActionExecute() {
  ShowBandStep(&Chart::RedoBand);
}

void TMainForm::ShowBandStep(bool (Chart::*step)()) {
  const TIERectangle before = ImageEnView1->SelectedRect();
  if (!(chart_.*step)()) return;
  FollowBand(ImageEnView1->SelectedRect().y < before.y ? -1 : 1);
  SaveSettings();
  SavePlace(FileSync::kNone);
}

void TMainForm::PageUpActionExecute() {
  ImageEnView1->SetViewY(ImageEnView1->ViewY() - ImageEnView1->ClientHeight());
}

void TMainForm::PageDownActionExecute() {
  ImageEnView1->SetViewY(ImageEnView1->ViewY() + ImageEnView1->ClientHeight());
}

void TMainForm::RecentActionExecute() {
  RecentChartsDialog dialog(places_, this);
  if (recent_presenter_) {
    recent_presenter_(dialog);
  } else if (dialog.exec() != QDialog::Accepted) {
    return;
  }
  if (const std::optional<StoredPlace> chosen = dialog.Chosen()) ResumeChart(*chosen);
}

void TMainForm::HelpActionExecute() {
  KeyHelpDialog dialog(this);
  if (help_presenter_) {
    help_presenter_(dialog);
    return;
  }
  dialog.exec();
}

QString TMainForm::HintText() {
  return tr("Откройте схему: F2, O, кнопка с папкой или файл, брошенный на окно.\nF1 — список клавиш.");
}

namespace {

// The first local file among the dragged URLs, by its bytes (a name that is no UTF-8 included); empty
// when there is none.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return PathFromNative(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  return {};
}

}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(event->mimeData()).isEmpty()) {
    event->ignore();  // the cursor says no
    return;
  }
  event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QString path = DroppedFile(event->mimeData());
  if (path.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  SaveViewStateBeforeAnother();
  OpenImageFile(path);
}

void TMainForm::ResumeChart(const StoredPlace& place) {
  SaveViewStateBeforeAnother();  // the chart shown until now keeps its place, as with the Open command
  const std::string native = NativeAbsolutePath(place.path);
  if (KindOfPath(native) == PathKind::kRegular && FingerprintOfFile(native) == place.fingerprint) {
    OpenImageFile(place.path);
    return;
  }
  // The file is gone or holds another picture now: the chart comes back from the image its place keeps.
  ImageEnView1->ResetState();
  page_ = 0;
  page_count_ = 1;
  file_fingerprint_ = place.fingerprint;
  UpdatePageCaption();
  if (ShowKeptImage(place.fingerprint)) {
    chart_.SetImageSource({place.path, place.fingerprint});
    ResumePlace(place);
  }
  UpdateZoomCaption(-1);
}

void TMainForm::FollowBand(int direction) {
  if (!ImageEnView1->Selected()) return;
  const BandEdges& band = chart_.CurrentBand().Edges();
  ImageEnView1->SetViewY(ImageEnView1->Geometry().ViewYShowingRows(band.top, band.bottom, direction));
}

void TMainForm::ChartChanged(unsigned changes) {
  if (changes & Chart::kZoomChanged) UpdateZoomCaption(-1);
  if (changes & (Chart::kGridChanged | Chart::kBandChanged | Chart::kDoneChanged)) UpdateRowCaption();
  if (changes & Chart::kGridChanged) {
    CountFromBottomAction->setChecked(chart_.Counting() == RowCounting::kBottomUp);
  }
  if (changes & Chart::kDoneChanged) MarkOnStepAction->setChecked(chart_.MarkOnStep());
  if (changes & Chart::kLitChanged) {
    UpdateLitCaption();
    LightOffAction->setEnabled(chart_.Lit().has_value());  // Escape is free otherwise
  }
  // The grid is looked for in the image's pixels: those of an image shown from its first frame once they
  // are all there.
  if (changes & (Chart::kImageChanged | Chart::kImageDecoded)) descriptors_.reset();
  if (changes & (Chart::kImageChanged | Chart::kImageDecoded)) FindGridOfImage();
}

void TMainForm::FindGridOfImage() {
  // Once what opened the image is done and its first frame is asked for: the search then does not delay
  // that frame. A chart whose place brought its rows along still has its cells found, for lighting up.
  const std::uint64_t generation = chart_.ImageGeneration();
  ++grid_searches_;
  QTimer::singleShot(0, this, [this, generation] {
    const std::shared_ptr<const Bitmap> image = chart_.SharedImage();
    if (generation != chart_.ImageGeneration() || chart_.CellGrid() || !chart_.HoldsChart() ||
        chart_.ImagePending() ||
        image->Width() < kMinGridImageSide || image->Height() < kMinGridImageSide) {
      --grid_searches_;
      return;
    }
    SearchGrid(image, generation);
  });
}

void TMainForm::SearchGrid(std::shared_ptr<const Bitmap> image, std::uint64_t generation) {
  auto* watcher = new QFutureWatcher<ChartGrid>(this);
  connect(watcher, &QFutureWatcher<ChartGrid>::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    --grid_searches_;
    // Only for the image it was looked for in (the chart may show another one by now). The rows go to
    // the band unless the chart's place kept them; the cells, for lighting up, in any case.
    if (generation != chart_.ImageGeneration()) return;
    const ChartGrid& grid = watcher->result();
    if (grid.found) {
      chart_.SetCellGrid(grid);
      DescribeCellsOfImage();
    }
    if (!chart_.Grid()) chart_.SetGrid(GridRowsOf(grid));
  });
  watcher->setFuture(QtConcurrent::run([image = std::move(image)] { return FindChartGrid(*image); }));
}

void TMainForm::UpdateRowCaption() {
  const std::optional<std::int32_t> row = chart_.ShownRowNumber();
  QString text = row ? tr("Ряд %1 из %2").arg(*row).arg(chart_.Grid()->rows) : QString();
  // How far the work has come, once rows are marked done.
  if (const std::optional<double> share = chart_.DoneShare(); row && share) {
    text += QStringLiteral(" · %1 %").arg(static_cast<int>(*share * 100));
  }
  if (sTitleBar1->ItemAt(kRowBarItem).caption != text) sTitleBar1->SetItemCaption(kRowBarItem, text);
}

void TMainForm::ImageEnViewZoomIn1Execute() {
  ImageEnView1->ZoomIn();
  UpdateZoomCaption(-1);
}

void TMainForm::ImageEnViewZoomOut1Execute() {
  ImageEnView1->ZoomOut();
  UpdateZoomCaption(-1);
}

void TMainForm::Zoom100ActionExecute() {
  ImageEnView1->SetZoom(100);
  UpdateZoomCaption(-1);
}

void TMainForm::AutoFitActionExecute() {
  ImageEnView1->Fit();
  UpdateZoomCaption(-1);
}

void TMainForm::FitToWidthActionExecute() {
  ImageEnView1->FitToWidth();
  UpdateZoomCaption(-1);
}

void TMainForm::FitToHeightActionExecute() {
  ImageEnView1->FitToHeight();
  UpdateZoomCaption(-1);
}

void TMainForm::ImageEnView1ZoomIn(double& new_zoom) {
  UpdateZoomCaption(new_zoom);
}

void TMainForm::CloseActionExecute() {
  close();
}

void TMainForm::OpenActionExecute() {
  const QString path = ImageEnView1->IO().ExecuteOpenDialog();
  if (path.isEmpty()) return;
  SaveViewStateBeforeAnother();
  OpenImageFile(path);
}

void TMainForm::SaveViewStateBeforeAnother() {
  // The image shown until now stays in the file, whatever the new one does. A state that cannot be saved
  // (a chart too large for the file, a folder that cannot be written) is reported and the other chart
  // opens all the same: the user is never kept on the chart shown.
  try {
    SaveViewState();
  } catch (const FileError& error) {
    if (auto* app = dynamic_cast<Application*>(QCoreApplication::instance())) {
      app->ShowError(QString::fromStdString(error.what()));
    }
  }
}

void TMainForm::OpenImageFile(const QString& path) {
  const std::string native = NativeAbsolutePath(path);
  const PathKind kind = KindOfPath(native);  // links followed
  // Nothing to open leaves the view as it is; an empty view says why it is empty, without a message box.
  ImageEnView1->SetEmptyText(NoImageText(path, kind));
  if (kind != PathKind::kRegular && kind != PathKind::kOther) return;
  ImageEnView1->ResetState();
  // A chart with a place comes back at it, from the image kept with the place (quicker than decoding
  // its file); a file that cannot be read has no fingerprint and fails to load as before. A file of pages
  // comes back at the page it was left on, which has a place of its own.
  const std::optional<std::string> fingerprint = FingerprintOfFile(native);
  file_fingerprint_ = fingerprint.value_or(std::string());
  password_.clear();
  page_ = 0;
  page_count_ = 1;
  const std::optional<StoredPlace> file_place = fingerprint ? places_.Find(*fingerprint) : std::nullopt;
  const bool paged = FormatHasPages(native);
  if (paged && file_place && file_place->page > 0) page_ = file_place->page;
  const std::string key = fingerprint ? PageKey(*fingerprint, page_) : std::string();
  std::optional<StoredPlace> place = page_ == 0 ? file_place : places_.Find(key);
  if (!(place && ShowKeptImage(key))) {
    if (paged) {
      password_refused_ = false;
      if (!LoadPage(native, page_) && page_ > 0 && !password_refused_) {  // a page gone from the file: its first
        page_ = 0;
        place = file_place;
        LoadPage(native, 0);
      }
    } else {
      // A large JPEG's first frame is decoded for the zoom it is shown at: the place's, or the view's.
      ImageEnView1->IO().LoadFromFile(path, -1, place ? place->zoom : 0);
    }
  }
  if (paged && chart_.HoldsChart()) page_count_ = std::max(1, CountImagePages(native, password_));
  UpdatePageCaption();
  DropPageAhead();
  if (chart_.HoldsChart()) {
    ImageEnView1->SetEmptyText(QString());
    chart_.SetImageSource({PathFromNative(native), fingerprint ? PageKey(*fingerprint, page_) : std::string()});
  }
  if (place && chart_.HoldsChart()) {
    ResumePlace(*place);
  } else {
    ResetSelection();
  }
  UpdateZoomCaption(-1);
  if (paged && chart_.HoldsChart()) DrawPageAhead();
}

QString TMainForm::NoImageText(const QString& path, PathKind kind) const {
  QString why;
  switch (kind) {
    case PathKind::kRegular: {
      const ImageFormat* format = FormatForPath(NativePath(path));
      why = format != nullptr && format->read != nullptr
                ? tr("Файл повреждён или записан так, как программа не читает.")
                : tr("Файлы этого типа программа не открывает.");
      break;
    }
    case PathKind::kFolder:
      why = tr("Это папка, а не файл.");
      break;
    case PathKind::kOther:
      why = tr("Это не файл с картинкой, а канал или устройство.");
      break;
    case PathKind::kMissing:
      why = tr("Такого файла нет.");
      break;
    case PathKind::kNameTooLong:
      why = tr("Путь к нему слишком длинный.");
      break;
    case PathKind::kNoAccess:
      why = tr("Нет доступа к его папке.");
      break;
    case PathKind::kUnreachable:
      why = tr("Файл недоступен.");
      break;
  }
  return tr("Не удалось открыть\n%1\n%2").arg(ShownPath(path), why) + QStringLiteral("\n\n") + HintText();
}

bool TMainForm::ShowKeptImage(const std::string& fingerprint) {
  ViewState state;
  {
    WaitCursor wait;
    if (places_.LoadImage(fingerprint, state) != ViewStateRead::kLoaded) return false;
  }
  if (!state.has_layers || state.layers.empty() || !state.layers[0].has_image) return false;
  ImageEnView1->SetBitmap(std::move(state.layers[0].image));
  return chart_.HoldsChart();
}

void TMainForm::ResumePlace(const StoredPlace& place) {
  chart_.SetGrid(GridOf(place));
  ImageEnView1->ShowPlace(
      PlaceOf(place, ImageEnView1->IEBitmap().Width(), ImageEnView1->IEBitmap().Height()));
  chart_.ForgetBandSteps();
}

void TMainForm::ResumeRows(const StoredPlace& place) {
  const std::optional<GridRows> grid = GridOf(place);
  if (!grid) return;
  chart_.SetGrid(grid);
  chart_.SetCounting(place.count_from_bottom ? RowCounting::kBottomUp : RowCounting::kTopDown);
  // The rows hold while the band the settings gave is still on them.
  if (place.has_rows && ImageEnView1->Selected() &&
      chart_.CurrentBand().Edges() == EdgesOf(*grid, {place.first_row, place.row_count})) {
    chart_.FitBandTo({place.first_row, place.row_count});
    chart_.ForgetBandSteps();
  }
}

void TMainForm::SavePlace(FileSync sync, const EncodedViewState* encoded, const FileStretch* written) {
  const Chart::Source& source = chart_.ImageSource();
  if (!chart_.HoldsChart() || source.fingerprint.empty()) return;
  try {
    StoredPlace place = StoredPlaceOf(chart_.CurrentPlace(), chart_.Grid());
    place.fingerprint = source.fingerprint;
    place.path = source.path;
    place.page = page_;
    if (page_ > 0) place.of = file_fingerprint_;
    place.followed = QDateTime::currentMSecsSinceEpoch();
    places_.Save(place, sync);
    // The image is kept once (it never changes for a fingerprint): state.data just written, under a second
    // name, or where that cannot be, the bytes made for it for an image that compresses well, and one that
    // hardly does (a scan's noise) plain, which reads back several times quicker than it inflates.
    if (encoded != nullptr && !places_.HasImage(source.fingerprint)) {
      if (written != nullptr && places_.LinkImage(source.fingerprint, *written)) {
        // kept without a byte written
      } else if (encoded->Size() * 2 < chart_.Image().ByteSize()) {
        places_.SaveImage(source.fingerprint, *encoded);
      } else {
        Bitmap blank;
        places_.SaveImage(source.fingerprint, ImageEnView1->StateToSave(blank), ImageEncoding::kPlain);
      }
      places_.SaveThumbnail(source.fingerprint, ThumbnailPng(chart_.Image()));
      places_.KeepWithinBudget(source.fingerprint);
    }
  } catch (const FileError& error) {
    // Once: the place is a help, not the user's work of this moment, which state.data and the settings keep.
    if (place_error_reported_) return;
    place_error_reported_ = true;
    if (auto* app = dynamic_cast<Application*>(QCoreApplication::instance())) {
      app->ShowError(QString::fromStdString(error.what()));
    }
  }
}

void TMainForm::WriteStateChart() {
  const Chart::Source& source = chart_.ImageSource();
  // Then the page shown and the file's own fingerprint, for a file of pages.
  const std::string text = source.fingerprint + "\n" + NativePath(source.path) + "\n" + std::to_string(page_) +
                           " " + file_fingerprint_ + "\n";
  ReplaceFile(QFile::encodeName(StateChartFileName()).toStdString(), text, FileSync::kNone);
}

Chart::Source TMainForm::ReadStateChart() {
  FileBytes bytes;
  ReadFileOptions options;
  options.regular_before_opening = true;
  options.max_size = 64 * 1024;
  if (!ReadWholeFile(QFile::encodeName(StateChartFileName()).toStdString(), bytes, options).ok()) return {};
  const QList<QByteArray> lines =
      QByteArray(reinterpret_cast<const char*>(bytes.data.get()), static_cast<qsizetype>(bytes.size))
          .split('\n');
  if (lines.size() < 2) return {};
  Chart::Source source{
      PathFromNative(std::string_view(lines[1].constData(), static_cast<std::size_t>(lines[1].size()))),
      lines[0].toStdString()};
  // The page line: absent in files of earlier versions, which knew only first pages.
  page_ = 0;
  page_count_ = 1;
  file_fingerprint_ = source.fingerprint;
  if (lines.size() >= 3) {
    const QList<QByteArray> words = lines[2].split(' ');
    bool ok = false;
    const int page = words.value(0).toInt(&ok);
    if (ok && page >= 0 && words.size() == 2 && words[1].size() == 32) {
      page_ = page;
      file_fingerprint_ = words[1].toStdString();
    }
  }
  const std::string native = NativePath(source.path);
  if (FormatHasPages(native)) page_count_ = std::max(page_ + 1, CountImagePages(native));
  UpdatePageCaption();
  return source;
}

void TMainForm::ResetSelection() {
  ImageEnView1->SetViewY(0);
  ImageEnView1->Select(Band::OnOpen(ImageEnView1->IEBitmap().Width()));
}

void TMainForm::SaveSettings() {
  if (!environment_.folders->portable) MakeFolderOf(settings_.SettingsFileName());
  settings_.SaveFormPlacement(*this, QStringLiteral("common"), QString());
  WriteBandSettings(settings_, chart_.CurrentBand());
}

void TMainForm::SaveViewState() {
  // The image still being decoded is saved whole: the save waits for it.
  ImageEnView1->FinishImage();
  // A view without a chart (an empty start, a failed open) never replaces the place kept in the file.
  if (chart_.HoldsChart()) {
    if (!environment_.folders->portable) MakeFolderOf(FFilename);
    const std::string native = QFile::encodeName(QFileInfo(FFilename).absoluteFilePath()).toStdString();
    // Encoded once for state.data and, when the chart's place does not keep its image yet, for the place.
    Bitmap blank;
    const ViewState state = ImageEnView1->StateToSave(blank);
    std::optional<EncodedViewState> encoded;
    FileStretch written;
    {
      WaitCursor wait;
      encoded = ImageEnView1->EncodeStateFor(native, state);
      // Which chart the file holds is unknown until it is written: a stale name would lend this chart's
      // band to another chart's place.
      QFile::remove(StateChartFileName());
      written = ImageEnView1->WriteEncodedState(native, *encoded);
    }
    WriteStateChart();
    SavePlace(FileSync::kBeforeRename, &*encoded, &written);
  }
  SaveSettings();
}

void TMainForm::RestoreViewState() {
  ImageEnView1->ResetState();
  ImageEnView1->LoadState(FFilename);
  // The band comes from the settings file; the view's band after loading stands in for a missing key.
  ImageEnView1->Select(ReadBandSettings(settings_, chart_.CurrentBand()));
  ImageEnView1->setFocus();
  UpdateZoomCaption(-1);
  if (Band::TooLowToRead(ImageEnView1->SelectedRect())) ResetSelection();
  // The chart state.data holds goes on keeping its place, with its grid and rows.
  if (chart_.HoldsChart()) {
    chart_.SetImageSource(ReadStateChart());
    if (const std::optional<StoredPlace> place = places_.Find(chart_.ImageSource().fingerprint))
      ResumeRows(*place);
  }
  // The restored band starts the chart's undo steps afresh.
  chart_.ForgetBandSteps();
}

void TMainForm::UpdateZoomCaption(double value) {
  if (value == -1) value = ImageEnView1->ZoomX();
  const std::string text = ZoomPercentText(value, UserDecimalSeparator());
  sTitleBar1->SetItemCaption(kZoomBarItem, QString::fromStdString(text));
}

bool TMainForm::event(QEvent* event) {
  // A shortcut about to run sees the effect of a key released just before it (unless this press only
  // repeats that key).
  if (event->type() == QEvent::ShortcutOverride && key_preview_ != nullptr) {
    auto* press = static_cast<QKeyEvent*>(event);
    key_preview_->SettleBefore(*press);
    // The digits of the numeric keypad are no shortcut keys (Ctrl with the keypad's 0 is not Ctrl+0), and
    // no shortcut matches while AltGr is held.
    const bool keypad_digit =
        (press->modifiers() & Qt::KeypadModifier) && press->key() >= Qt::Key_0 && press->key() <= Qt::Key_9;
    if (keypad_digit || (press->modifiers() & Qt::GroupSwitchModifier)) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

void TMainForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const int border = isMaximized() || isFullScreen() ? 0 : kBorder;
    layout()->setContentsMargins(border, border, border, border);
  }
  if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ActivationChange) {
    sTitleBar1->update();
    update();
  }
  QWidget::changeEvent(event);
}

void TMainForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  if (layout()->contentsMargins().left() == 0) return;
  p.setPen(isActiveWindow() ? QColor(0, 120, 215) : QColor(170, 170, 170));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace petlehod
