#pragma once

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace fiscal::test {

// One application object of kind App (QGuiApplication, QApplication) for the whole test
// program, on the offscreen platform unless another is set: no screen needed.
template <class App>
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char nome[] = "report_tests";
        static char* argv[] = {nome, nullptr};
        if (QCoreApplication::instance() == nullptr)
            app_ = new App(argc, argv);
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    App* app_ = nullptr;
};

}  // namespace fiscal::test
