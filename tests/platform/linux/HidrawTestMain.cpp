#include <gtest/gtest.h>

#include <QCoreApplication>

// Socket notifiers and timers need a Qt application; the tests turn its loop.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
