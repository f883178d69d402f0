// The one window of the program: caption bar, tool panel and image view, and the handlers that tie them to
// the view's operations.
#pragma once

#include <QString>
#include <QWidget>

#include "app/app_environment.h"
#include "persistence/placed_form.h"
#include "persistence/settings_helper.h"

class CaptionBar;
class GlyphButton;
class ImageView;
class LinkLabel;
class QAction;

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
  QAction* CloseAction = nullptr;

  // The area below the caption bar: the tool panel and the view. A minimized window reports the client
  // size of its normal placement.
  QWidget* ClientArea() const { return client_; }
  int ClientWidth() const override;
  int ClientHeight() const override;
  QWidget& FormWidget() override { return *this; }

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

  // Operations.
  void OpenImageFile(const QString& path);
  void ResetSelection();
  // Writes the window's placement (section "common") and the band's corners (section "selection").
  void SaveSettings();
  // Shows a zoom in percent in the caption bar; -1 stands for the view's current zoom.
  void UpdateZoomCaption(double value);

  // Index of the zoom indicator among the caption bar's items.
  static constexpr int kZoomBarItem = 1;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildWindow();
  void BuildToolPanel();

  AppEnvironment environment_;
  SettingsHelper settings_;
  QWidget* client_ = nullptr;
  bool shown_once_ = false;
};
