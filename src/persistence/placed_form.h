// A window whose placement the settings keep. Its outer edge is the widget's own (the program's windows are
// frameless and draw their caption and border themselves); its client area is the part inside them.
#pragma once

class QWidget;

namespace petlehod {

class PlacedForm {
 public:
  virtual ~PlacedForm() = default;

  virtual QWidget& FormWidget() = 0;
  // Size of the client area; a minimized window reports that of its normal placement.
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
};

}  // namespace petlehod
