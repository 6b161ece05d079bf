/*
 * Runs every registered Qt Test class in turn under one QApplication, forcing the offscreen
 * platform unless one is already set. It exits with 1 if any test function in any class failed.
 */
#include <QApplication>
#include <QTest>

#include <memory>

#include "GuiTest.h"

namespace phonarium::gui::test {
// A function-local static, so Register objects in other files find the list constructed, whatever
// order the statics are initialised in.
std::vector<TestFactory>& Registry() {
    static std::vector<TestFactory> registry;
    return registry;
}
}  // namespace phonarium::gui::test

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int failures = 0;
    for (const auto& make : phonarium::gui::test::Registry()) {
        std::unique_ptr<QObject> test(make());
        // qExec returns the number of failed test functions, so the sum is zero only when every
        // class passed.
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
