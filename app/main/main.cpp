#include "app/main_window_factory.h"
#include "app/plataforma.h"

#include <QApplication>

int main(int argc, char** argv)
{
    if (!fiscal::app::EscolherPlataforma(argc, argv))
        return 1;
    QApplication application(argc, argv);
    return fiscal::app::ExecutarPrograma(application);
}
