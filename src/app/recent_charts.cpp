/*
 * Shows the store's recent places as a list and hands back the one chosen. Fill copies the places
 * into shown_ and adds one list row per place in the same order, so row i stands for shown_[i];
 * ChooseCurrent and ForgetCurrent rely on that to map the current row back to a place. Choosing
 * stores a copy in chosen_ and accepts the dialog. Forgetting removes the place from the store and
 * rebuilds the list.
 */
#include "app/recent_charts.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/chart_thumbnail.h"
#include "persistence/native_path.h"

namespace petlehod {

RecentChartsDialog::RecentChartsDialog(const PlaceStore& places, QWidget* parent)
    : QDialog(parent), places_(places) {
  setWindowTitle(tr("Недавние схемы"));
  resize(560, 420);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("RecentList"));
  list_->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
  list_->setSpacing(2);
  list_->setAccessibleName(tr("Недавние схемы"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
  // The Open button, Enter, Return and activating a row all end in ChooseCurrent, which does
  // nothing while no row is current.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ChooseCurrent(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemActivated, this, [this] { ChooseCurrent(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(buttons);
  Fill();
}

void RecentChartsDialog::Fill() {
  list_->clear();
  shown_ = places_.Recent();
  // A file's later pages are followed under its own place.
  std::erase_if(shown_, [](const StoredPlace& place) { return !place.of.empty(); });
  const QLocale locale = QLocale::system();
  for (const StoredPlace& place : shown_) {
    const QFileInfo file(ShownPath(place.path));
    const QString when =
        locale.toString(QDateTime::fromMSecsSinceEpoch(place.followed), QLocale::ShortFormat);
    QString text = file.fileName() + QStringLiteral("\n") + file.absolutePath() + QStringLiteral("\n") + when;
    // A chart whose file is gone still resumes, from the image its place keeps.
    if (KindOfPath(NativePath(place.path)) != PathKind::kRegular) {
      text += QStringLiteral(" · ") + tr("файла больше нет");
    }
    // Passing list_ as the parent appends the item as the next row, which keeps the rows in step
    // with shown_.
    auto* item = new QListWidgetItem(QIcon(QPixmap(places_.ThumbnailPath(place.fingerprint))), text, list_);
    item->setToolTip(file.filePath());
  }
  // Starting on the first row lets Enter resume the most recent chart at once; an empty store
  // leaves no row current.
  if (list_->count() > 0) list_->setCurrentRow(0);
}

void RecentChartsDialog::ChooseCurrent() {
  const int row = list_->currentRow();
  // A row of −1 means no row is current; the upper bound keeps the index inside shown_.
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  chosen_ = shown_[static_cast<std::size_t>(row)];
  accept();
}

void RecentChartsDialog::ForgetCurrent() {
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  const StoredPlace& place = shown_[static_cast<std::size_t>(row)];
  const QString name = QFileInfo(ShownPath(place.path)).fileName();
  const bool forget =
      ask_ ? ask_(name)
           : QMessageBox::question(this, windowTitle(),
                                   tr("Забыть схему «%1» и место, где вы остановились?").arg(name)) ==
                 QMessageBox::Yes;
  if (!forget) return;
  // place refers into shown_, which Fill replaces, so the store is told before the list is
  // rebuilt.
  places_.Forget(place.fingerprint);
  Fill();
  // Keeps the cursor on the same row, or on the new last row when the last one was forgotten; with
  // the list empty, min gives −1 and no row is current.
  list_->setCurrentRow(std::min(row, list_->count() - 1));
}

void RecentChartsDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    ForgetCurrent();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ChooseCurrent();
    return;
  }
  // Other keys, Escape among them, keep QDialog's handling.
  QDialog::keyPressEvent(event);
}

}  // namespace petlehod
