// Text measuring, painting and the print preview need a widget application.
#include "tests/support/gui_environment.h"

#include <QApplication>

namespace {

[[maybe_unused]] ::testing::Environment* const kGui =
    ::testing::AddGlobalTestEnvironment(new fiscal::test::GuiEnvironment<QApplication>);

}  // namespace
