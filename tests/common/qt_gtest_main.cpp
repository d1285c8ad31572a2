// GoogleTest entry point for tests that need a Qt application object (signal
// spies, queued connections, widgets).
#ifdef BORVAN_TEST_WIDGETS
#include <QApplication>
#endif
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef BORVAN_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
