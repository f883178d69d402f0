// main() of the widget tests: the program's own application object (with its error handler) on Qt's
// offscreen platform, then every test.
#include <gtest/gtest.h>

#include "app/application.h"

using namespace petlehod;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Application app(argc, argv);
  return RUN_ALL_TESTS();
}
