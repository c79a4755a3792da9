// Text measuring and painting need a GUI application.
#include "tests/support/gui_environment.h"

#include <QGuiApplication>

namespace {

[[maybe_unused]] ::testing::Environment* const kGui =
    ::testing::AddGlobalTestEnvironment(new fiscal::test::GuiEnvironment<QGuiApplication>);

}  // namespace
