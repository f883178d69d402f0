#include <QIcon>

#include "app/app_environment.h"
#include "app/application.h"
#include "app/main_form.h"
#include "app/skin.h"

int main(int argc, char** argv) {
  Application app(argc, argv);
  LoadQtTranslations(app);
  ApplySkin(app);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/glyphs/petlehod.svg")));
  TMainForm MainForm(AppEnvironment::FromApplication());
  MainForm.show();
  return app.exec();
}
