// The program always has its application object; Qt's TLS backends, loaded on a socket's first use,
// expect one (without it Qt warns of a connect to a null object).
#include "tests/support/gui_environment.h"

#include <QCoreApplication>

namespace {

[[maybe_unused]] ::testing::Environment* const kApp =
    ::testing::AddGlobalTestEnvironment(new fiscal::test::GuiEnvironment<QCoreApplication>);

}  // namespace
