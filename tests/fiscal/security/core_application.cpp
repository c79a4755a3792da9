// As in the program, an application object: the mail's TLS loads Qt's TLS backends, which connect
// to it (without one Qt warns of a connect to a null object).
#include "tests/support/gui_environment.h"

#include <QCoreApplication>

[[maybe_unused]] static ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new fiscal::test::GuiEnvironment<QCoreApplication>);
