#include "app/main_window_factory.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return fiscal::app::ExecutarPrograma(application);
}
