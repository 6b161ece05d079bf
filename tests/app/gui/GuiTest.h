// Qt Test classes of the desktop application register here; GuiTestMain runs them all.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

namespace phonarium::gui::test {

using TestFactory = std::function<QObject*()>;
std::vector<TestFactory>& Registry();

template <typename T>
struct Register {
    Register() { Registry().push_back([] { return new T; }); }
};

}  // namespace phonarium::gui::test
