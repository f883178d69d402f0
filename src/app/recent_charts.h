// The list of the charts the user follows, most recently followed first: each with its small picture, its
// file's name and folder, and when it was last followed. Enter or a double click resumes one; Delete forgets
// one, after asking.
#pragma once

#include <QDialog>
#include <optional>

#include "persistence/place_store.h"

class QListWidget;

namespace petlehod {

class RecentChartsDialog : public QDialog {
  Q_OBJECT

 public:
  RecentChartsDialog(const PlaceStore& places, QWidget* parent = nullptr);

  // The chart chosen, once the dialog is accepted.
  std::optional<StoredPlace> Chosen() const { return chosen_; }
  QListWidget* List() const { return list_; }

  // Tests answer the question before a chart is forgotten instead of a message box.
  void SetForgetQuestion(std::function<bool(const QString& name)> ask) { ask_ = std::move(ask); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Fill();
  void ForgetCurrent();
  void ChooseCurrent();

  const PlaceStore& places_;
  std::vector<StoredPlace> shown_;
  QListWidget* list_ = nullptr;
  std::optional<StoredPlace> chosen_;
  std::function<bool(const QString& name)> ask_;
};

}  // namespace petlehod
