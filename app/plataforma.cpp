#include "app/plataforma.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

bool Definida(const char* nome) { return !qEnvironmentVariableIsEmpty(nome); }

const char* const kSugestaoAuto = "A execução sem operador, que dispensa a tela, é \"nfe_kontar AUTO\".";

// The platform names of a QT_QPA_PLATFORM list ("xcb:arg;offscreen" names xcb and offscreen).
bool NaLista(const QByteArray& lista, const QByteArray& nome)
{
    for (const QByteArray& item : lista.split(';'))
        if (item.split(':').value(0).trimmed().toLower() == nome)
            return true;
    return false;
}

bool g_automatico = false;
QtMessageHandler g_anterior = nullptr;

// The display the toolkit was told to use, as the variables name it.
QByteArray TelaNomeada()
{
    QByteArrayList nomes;
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (Definida(v))
            nomes << QByteArray(v) + '=' + qgetenv(v);
    return nomes.join(", ");
}

void AoMensagemDoToolkit(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto)
{
    if (tipo != QtFatalMsg || !texto.contains(QLatin1String("platform plugin"))) {
        if (g_anterior)
            g_anterior(tipo, contexto, texto);
        return;
    }
    if (g_automatico)
        std::fprintf(stderr, "Erro: nenhuma plataforma da interface pôde ser iniciada (%s).\n",
                     TelaNomeada().constData());
    else
        std::fprintf(stderr, "Erro: nenhuma tela alcançável (%s): a janela do programa precisa de uma. %s\n",
                     TelaNomeada().constData(), kSugestaoAuto);
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

void AbrirDescritoresPadrao()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, since those below it are open.
        const int aberto = ::open("/dev/null", O_RDWR);
        if (aberto >= 0 && aberto != fd) {
            ::dup2(aberto, fd);
            ::close(aberto);
        }
    }
}

bool EscolherPlataforma(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    g_automatico = argc >= 2 && QByteArray(argv[1]).compare("AUTO", Qt::CaseInsensitive) == 0;
    if (g_automatico) {
        // The display named may be gone (a closed session's variables kept by a timer): offscreen
        // is tried after it.
        QByteArray lista = qgetenv("QT_QPA_PLATFORM").trimmed();
        // The toolkit's own choice for the display named: Wayland first when it is named.
        if (lista.isEmpty() && Definida("WAYLAND_DISPLAY"))
            lista = "wayland;xcb";
        else if (lista.isEmpty() && Definida("DISPLAY"))
            lista = "xcb";
        if (!NaLista(lista, "offscreen"))
            lista += lista.isEmpty() ? "offscreen" : ";offscreen";
        qputenv("QT_QPA_PLATFORM", lista);
        return true;
    }
    if (Definida("QT_QPA_PLATFORM") || Definida("DISPLAY") || Definida("WAYLAND_DISPLAY"))
        return true;
    std::fprintf(stderr,
                 "Erro: nenhuma tela disponível (DISPLAY e WAYLAND_DISPLAY vazias): a janela do programa precisa "
                 "de uma. %s\n",
                 kSugestaoAuto);
    std::fflush(stderr);
    return false;
}

TPlataformaVigiada::TPlataformaVigiada() { g_anterior = qInstallMessageHandler(AoMensagemDoToolkit); }

TPlataformaVigiada::~TPlataformaVigiada()
{
    qInstallMessageHandler(g_anterior);
    g_anterior = nullptr;
}

bool TravarPastaDoPrograma(const QString& pasta, QString& erro)
{
    // The folder itself is locked: nothing to create, also where the user cannot write. The
    // descriptor stays open (not inherited) until the process ends.
    const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int falha = fd < 0 ? errno : 0;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        falha = errno;
        ::close(fd);
        if (falha == EWOULDBLOCK) {
            erro = QStringLiteral("Outra execução do programa está usando a pasta %1: esta termina sem fazer nada. "
                                  "Aguarde o fim da outra (ou feche a janela do programa) e execute de novo.")
                       .arg(pasta);
            return false;
        }
    }
    if (falha != 0) {
        std::fprintf(stderr, "Aviso: a pasta %s não pôde ser reservada para esta execução (%s): outra execução "
                             "ao mesmo tempo não seria percebida.\n",
                     qUtf8Printable(pasta), std::strerror(falha));
        std::fflush(stderr);
    }
    return true;
}

}  // namespace fiscal::app
