#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <csignal>

#include "app/app_environment.h"
#include "app/application.h"
#include "app/main_form.h"
#include "app/skin.h"

using namespace petlehod;

int main(int argc, char** argv) {
  // A write past the file-size limit fails with an error the saving code reports, instead of ending the
  // program with the user's place unsaved.
  std::signal(SIGXFSZ, SIG_IGN);
  Application app(argc, argv);
  LoadTranslations(app, QLocale::system());
  ApplySkin(app);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/glyphs/petlehod.svg")));
  // The installed desktop entry's name: lets a Wayland desktop find the window's entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(PETLEHOD_APP_ID));
  TMainForm MainForm(AppEnvironment::FromApplication(argc, argv));
  MainForm.show();
  return app.exec();
}
