// The one window of the program: caption bar, tool panel and image view, and the handlers that tie them to
// the view's operations.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "app/app_environment.h"
#include "chart/chart.h"
#include "chart/key_rows.h"
#include "imaging/cell_matcher.h"
#include "persistence/native_path.h"
#include "persistence/place_store.h"
#include "persistence/placed_form.h"
#include "persistence/settings_helper.h"

class QAction;
class QMenu;

namespace petlehod {

class CaptionBar;
class KeyPreview;
class GlyphButton;
class ImageView;
class LinkLabel;
class KeyHelpDialog;
class RecentChartsDialog;

class TMainForm : public QWidget, public PlacedForm {
  Q_OBJECT

 public:
  // Client area of the window as designed: the area below the caption bar, inside the border.
  static constexpr int kDesignClientWidth = 734;
  static constexpr int kDesignClientHeight = 362;
  static constexpr int kBorder = 1;

  explicit TMainForm(const AppEnvironment& environment, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Controls, as the window's design lays them out.
  ImageView* ImageEnView1 = nullptr;
  QWidget* sPanel1 = nullptr;
  GlyphButton* sButton1 = nullptr;  // open
  GlyphButton* sButton2 = nullptr;  // band up
  GlyphButton* sButton3 = nullptr;  // band down
  GlyphButton* sButton4 = nullptr;  // zoom in
  GlyphButton* sButton5 = nullptr;  // zoom out
  LinkLabel* web1 = nullptr;
  CaptionBar* sTitleBar1 = nullptr;
  QAction* OpenAction = nullptr;
  QAction* InfoAction = nullptr;
  QAction* Zoom100Action = nullptr;
  QAction* AutoFitAction = nullptr;
  QAction* CloseAction = nullptr;
  QAction* FitToWidthAction = nullptr;
  QAction* FitToHeightAction = nullptr;
  QAction* MaxSelectWidthAction = nullptr;
  QAction* ShadowAction = nullptr;         // checked while the outside of the band is shaded
  QAction* ImageEnViewZoomIn1 = nullptr;   // enabled while the view has the focus and an image
  QAction* ImageEnViewZoomOut1 = nullptr;  // likewise
  QAction* ResetSelAction = nullptr;
  // Commands for following a chart by its rows, on keys the rest leaves free.
  QAction* FitRowAction = nullptr;           // R: the band onto the grid's rows
  QAction* CountFromBottomAction = nullptr;  // checked while rows are counted from the bottom up
  QAction* UndoBandAction = nullptr;         // Ctrl+Z
  QAction* RedoBandAction = nullptr;         // Ctrl+Y, Ctrl+Shift+Z
  QAction* PageUpAction = nullptr;           // PageUp: the view up by its height
  QAction* PageDownAction = nullptr;         // PageDown
  QAction* RecentAction = nullptr;           // Ctrl+R: the charts with places
  QAction* HelpAction = nullptr;             // F1: the keys and mouse gestures
  QAction* MarkDoneAction = nullptr;         // D: the rows under the band done, or not done again
  QAction* MarkOnStepAction = nullptr;       // checked while band steps onward mark the rows they leave
  QAction* LightUpAction = nullptr;          // the cells like the one at the menu's point lit up
  QAction* NextPageAction = nullptr;         // Ctrl+PageDown: the file's next page
  QAction* PreviousPageAction = nullptr;     // Ctrl+PageUp: its page before
  QAction* LightOffAction = nullptr;         // Escape: nothing lit up
  // The view's context menu and its entries (N1 and N3 are separators).
  QMenu* PopupMenu1 = nullptr;
  QAction* N2 = nullptr;
  QAction* AutoFit1 = nullptr;
  QAction* FittoHeight1 = nullptr;
  QAction* FittoWidth1 = nullptr;
  QAction* N4 = nullptr;
  QAction* N5 = nullptr;
  QAction* Zoom1001 = nullptr;
  QAction* FitRow1 = nullptr;
  QAction* CountFromBottom1 = nullptr;
  QAction* Recent1 = nullptr;
  QAction* Help1 = nullptr;
  QAction* MarkDone1 = nullptr;
  QAction* MarkOnStep1 = nullptr;
  QAction* LightUp1 = nullptr;
  QAction* NextPage1 = nullptr;
  QAction* PreviousPage1 = nullptr;

  // The area below the caption bar: the tool panel and the view. A minimized window reports the client
  // size of its normal placement.
  QWidget* ClientArea() const { return client_; }
  int ClientWidth() const override;
  int ClientHeight() const override;
  QWidget& FormWidget() override { return *this; }

  // The chart shown in the view.
  Chart& ShownChart() { return chart_; }
  const Chart& ShownChart() const { return chart_; }

  // The settings file's helper, pointed at the file next to the executable.
  const SettingsHelper& Settings() const { return settings_; }

  QString FDataPath;  // the executable's folder, with its trailing separator
  QString FFilename;  // the view state file: FDataPath + "state.data"

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormClose();
  void CloseActionExecute();
  void OpenActionExecute();
  // Shows the view information report in a message box.
  void InfoActionExecute();
  // The key-up handler: a release with a row of its own is handled, `key` is cleared, and the settings are
  // written, also when the band did not move.
  void FormKeyUp(int& key, TShiftState shift);
  void sButton2Click();
  void sButton3Click();
  void MaxSelectWidthActionExecute();
  void ShadowActionExecute();
  void ResetSelActionExecute();
  void FitRowActionExecute();
  void CountFromBottomActionExecute();
  void UndoBandActionExecute();
  void RedoBandActionExecute();
  void PageUpActionExecute();
  void PageDownActionExecute();
  void RecentActionExecute();
  void HelpActionExecute();
  void MarkDoneActionExecute();
  void MarkOnStepActionExecute();
  void LightUpActionExecute();
  void NextPageActionExecute();
  void PreviousPageActionExecute();
  // Goes to page `page` of the file shown: the page left keeps its place, the page shown comes back at its
  // own (a first visit opens it as a new image). Nothing for a page the file does not have.
  void ShowPage(int page);
  // The page shown (from 0) and how many the file has.
  int Page() const { return page_; }
  int PageCount() const { return page_count_; }
  // Whether the page after the one shown is drawn and waiting.
  bool PageAheadReady() const { return ahead_.ready; }
  void LightOffActionExecute();
  // Lights up what lies at the image point (x, y): the cells like its cell on a chart with a grid, else the
  // pixels of its colour; the same pick again turns the light off.
  void PickAt(double x, double y);
  // The caption's count of what is lit up.
  void UpdateLitCaption();
  void UpdatePageCaption();
  // Draws page `page` of the file at `native` into the view, asking for the password where the file needs
  // one; false when it gives no image (damaged, cancelled, no password).
  bool LoadPage(const std::string& native, int page);
  // The same into `bitmap`, leaving the view as it is.
  bool DrawPageOf(const std::string& native, int page, Bitmap& bitmap);
  // Starts drawing the page after the one shown in the background; stops a drawing of another page.
  void DrawPageAhead();
  void DropPageAhead();
  // The resolution PDF pages are drawn at: the settings' [pdf] dpi, 600 by default.
  int PageDpi() const;
  void ImageEnViewZoomIn1Execute();
  void ImageEnViewZoomOut1Execute();
  void Zoom100ActionExecute();
  void AutoFitActionExecute();
  void FitToWidthActionExecute();
  void FitToHeightActionExecute();
  // The view's zoom notifications: shows the zoom about to be applied.
  void ImageEnView1ZoomIn(double& new_zoom);

  // Operations.
  void OpenImageFile(const QString& path);
  void ResetSelection();
  // Writes the window's placement (section "common") and the band's corners (section "selection").
  void SaveSettings();
  // Writes the view state file, then the settings; a failed state file leaves the settings alone.
  void SaveViewState();
  // SaveViewState before another chart is shown: a failure is reported and does not stop the other chart.
  void SaveViewStateBeforeAnother();
  // Reads the view state file back into the view, then the band from the settings file.
  void RestoreViewState();
  // Shows a zoom in percent in the caption bar; -1 stands for the view's current zoom.
  void UpdateZoomCaption(double value);

  // Tests take the report's text instead of a message box.
  void SetInfoPresenter(std::function<void(const QString&)> presenter) {
    info_presenter_ = std::move(presenter);
  }

  // Index of the zoom indicator among the caption bar's items, and of the row counter beside it.
  static constexpr int kZoomBarItem = 1;
  static constexpr int kRowBarItem = 2;
  static constexpr int kLitBarItem = 3;
  static constexpr int kPageBarItem = 4;

  // Resumes a chart of the list of charts followed: from its file when that still holds it, else from the
  // image its place keeps. The chart shown before is saved first.
  void ResumeChart(const StoredPlace& place);
  // Tests work the list of charts themselves instead of showing it.
  void SetRecentPresenter(std::function<void(RecentChartsDialog&)> presenter) {
    recent_presenter_ = std::move(presenter);
  }
  void SetHelpPresenter(std::function<void(KeyHelpDialog&)> presenter) { help_presenter_ = std::move(presenter); }
  // Tests answer the password question themselves: the text asked with, whether an answer is given.
  void SetPasswordPresenter(std::function<QString(const QString& text, bool& given)> presenter) {
    password_presenter_ = std::move(presenter);
  }

  // What the empty view says before any chart: how to open one, and where the keys are listed.
  static QString HintText();

  // The places of the charts the user follows.
  const PlaceStore& Places() const { return places_; }
  // Writes the chart's place: its small part, and, given `encoded` (the state just written to state.data,
  // which `written` names), its image when it is not kept yet. A failure is reported once and goes no
  // further: the window stays usable and can be closed.
  void SavePlace(FileSync sync, const EncodedViewState* encoded = nullptr, const FileStretch* written = nullptr);

  // Whether the grid of the image shown is still being looked for.
  bool SearchingGrid() const { return grid_searches_ > 0; }

  // Shows the row counter ("Ряд 46 из 160") while the band is fitted to the grid's rows; nothing otherwise.
  void UpdateRowCaption();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // A file dropped on the window opens as the Open command opens one; what is no file is refused.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildWindow();
  void BuildToolPanel();
  void BuildActions();
  void BuildPopupMenu();
  // The enabled state of the two view actions, worked out before each use.
  void UpdateViewActions();
  // What a change of the chart shows outside the view: the zoom indicator and the row counter.
  void ChartChanged(unsigned changes);
  // Looks for the grid of the chart's image on another thread; the result goes to the chart if it still
  // shows that image.
  void FindGridOfImage();
  void SearchGrid(std::shared_ptr<const Bitmap> image, std::uint64_t generation);
  // Describes the cells of the chart's grid in the background, for lighting up.
  void DescribeCellsOfImage();
  // Undo or redo of the band: shown, followed by the view and written as after a band key.
  void ShowBandStep(bool (Chart::*step)());
  // Scrolls the view the least that shows the band after a band key moved it (direction < 0 up, > 0 down).
  void FollowBand(int direction);
  // Shows the image kept with a chart's place; false when it cannot be read.
  bool ShowKeptImage(const std::string& fingerprint);
  // What the empty view says when `path`, of the given kind, gave no image.
  QString NoImageText(const QString& path, PathKind kind) const;
  // Brings back a chart's place: its grid and rows, zoom, scroll, band and shading.
  void ResumePlace(const StoredPlace& place);
  // The grid and rows of a chart's place, on a band that the settings gave.
  void ResumeRows(const StoredPlace& place);
  // Which chart state.data holds: written beside it, read when it is restored.
  QString StateChartFileName() const { return FDataPath + QStringLiteral("state.chart"); }
  void WriteStateChart();
  // Also takes the page shown and the file's fingerprint from it.
  Chart::Source ReadStateChart();
  QAction* AddAction(const char* name, const QString& caption, const QList<QKeySequence>& shortcuts,
                     void (TMainForm::*handler)());

  AppEnvironment environment_;
  SettingsHelper settings_;
  Chart chart_;
  QWidget* client_ = nullptr;
  bool shown_once_ = false;
  KeyPreview* key_preview_ = nullptr;
  int grid_searches_ = 0;  // searches running
  PlaceStore places_;
  bool place_error_reported_ = false;
  std::function<void(RecentChartsDialog&)> recent_presenter_;
  std::function<void(KeyHelpDialog&)> help_presenter_;
  std::function<QString(const QString& text, bool& given)> password_presenter_;
  // The cells' descriptions of the image shown, made once in the background for lighting up.
  std::shared_ptr<const CellDescriptors> descriptors_;
  // The file's pages: the one shown, how many, the file's own fingerprint (pages keep their places under
  // keys made from it) and the password that opened it.
  int page_ = 0;
  int page_count_ = 1;
  std::string file_fingerprint_;
  std::string password_;
  bool password_refused_ = false;  // the user gave no password when asked
  // The page after the one shown, drawn in the background while the user reads, so that the next page
  // comes at once.
  struct PageAhead {
    std::string file_fingerprint;
    int page = -1;
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<std::atomic<bool>> cancel;
    bool ready = false;
  };
  PageAhead ahead_;
  std::function<void(const QString&)> info_presenter_;
};

}  // namespace petlehod
