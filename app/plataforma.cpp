#include "app/plataforma.h"

#include "app/sinais.h"
#include "platform/core/folder_listing.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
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

void CaracteresUtf8()
{
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = QByteArray(nl_langinfo(CODESET)).toUpper().replace('-', "") == "UTF8";
    std::setlocale(LC_CTYPE, "C");
    if (utf8)
        return;
    // LC_ALL would win over LC_CTYPE: its choice stays for the other categories through LANG.
    if (Definida("LC_ALL")) {
        qputenv("LANG", qgetenv("LC_ALL"));
        qunsetenv("LC_ALL");
    }
    qputenv("LC_CTYPE", "C.UTF-8");
}

bool ArgumentosEntendidos(int argc, char** argv)
{
    QByteArray primeiro;
    for (int i = 1; i < argc && primeiro.isNull(); ++i) {
        if ((std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) && i + 1 < argc)
            ++i;
        else
            primeiro = QByteArray(argv[i]);
    }
    if (primeiro.isNull() || primeiro.compare("AUTO", Qt::CaseInsensitive) == 0)
        return true;
    std::fprintf(stderr,
                 "Erro: argumento não entendido: %s. O programa é iniciado como \"nfe_kontar\" (a janela) ou "
                 "\"nfe_kontar AUTO\" (a execução sem operador do mês anterior; AUTO em qualquer caixa).\n",
                 primeiro.constData());
    std::fflush(stderr);
    return false;
}

namespace {

int g_trava = -1;    // the locked folder's descriptor
int g_reservas = 0;  // holds of this process
bool g_avisouSemTrava = false;
bool g_doInicio = false;

}  // namespace

bool ReservarPasta(const QString& pasta, QString& erro)
{
    if (g_reservas > 0) {
        ++g_reservas;
        return true;
    }
    // The folder itself is locked: nothing to create, also where the user cannot write. The
    // descriptor stays open (not inherited) while held.
    const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int falha = fd < 0 ? errno : 0;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        falha = errno;
        ::close(fd);
        if (falha == EWOULDBLOCK) {
            erro = QStringLiteral("Outra execução do programa está usando a pasta %1 agora: aguarde o fim dela e "
                                  "repita o comando.")
                       .arg(pasta);
            return false;
        }
    }
    if (falha != 0 && !g_avisouSemTrava) {
        g_avisouSemTrava = true;
        std::fprintf(stderr, "Aviso: a pasta %s não pôde ser reservada para esta execução (%s): outra execução "
                             "ao mesmo tempo não seria percebida.\n",
                     qUtf8Printable(pasta), qUtf8Printable(SystemErrorText(falha)));
        std::fflush(stderr);
    }
    g_trava = falha == 0 ? fd : -1;
    g_reservas = 1;
    return true;
}

void SoltarPasta()
{
    if (g_reservas == 0 || --g_reservas > 0)
        return;
    if (g_trava >= 0)
        ::close(g_trava);
    g_trava = -1;
}

int EsperaPelaPastaSegundos()
{
    bool ok = false;
    const int segundos = qEnvironmentVariableIntValue("KONTAR_ESPERA_PASTA", &ok);
    return ok && segundos >= 0 ? segundos : 60 * 60;
}

namespace {

QString Duracao(int segundos)
{
    if (segundos % 60 == 0 && segundos > 0)
        return segundos == 60 ? QStringLiteral("1 minuto") : QStringLiteral("%1 minutos").arg(segundos / 60);
    return segundos == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(segundos);
}

}  // namespace

bool AguardarPastaDoPrograma(const QString& pasta, int segundos, QString& erro)
{
    QElapsedTimer relogio;
    relogio.start();
    for (bool avisou = false;; avisou = true) {
        if (ReservarPasta(pasta, erro)) {
            g_doInicio = true;
            if (avisou) {
                std::fprintf(stderr, "Aviso: a pasta %s foi liberada depois de %s: a execução começa.\n",
                             qUtf8Printable(pasta), qUtf8Printable(Duracao(int(relogio.elapsed() / 1000))));
                std::fflush(stderr);
            }
            return true;
        }
        // A stop signal ends the wait (the caller says so).
        if (EncerramentoPedido()) {
            erro.clear();
            return false;
        }
        if (relogio.elapsed() >= qint64(segundos) * 1000) {
            // KONTAR_ESPERA_PASTA=0: no wait at all.
            const QString quanto = segundos > 0 ? QStringLiteral(" há mais de %1").arg(Duracao(segundos)) : QString();
            erro = QStringLiteral("Outra execução do programa está usando a pasta %1 (um passo da janela do "
                                  "programa ou outra execução sem operador)%2: esta termina sem fazer "
                                  "nada. Aguarde o fim da outra e execute de novo.")
                       .arg(pasta, quanto);
            return false;
        }
        if (!avisou) {
            std::fprintf(stderr,
                         "Aviso: a pasta %s está em uso (um passo da janela do programa ou outra execução sem "
                         "operador): esta execução aguarda até %s que ela seja liberada.\n",
                         qUtf8Printable(pasta), qUtf8Printable(Duracao(segundos)));
            std::fflush(stderr);
        }
        const qint64 falta = qint64(segundos) * 1000 - relogio.elapsed() + 1;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(1000, falta)));
    }
}

void SoltarPastaDoPrograma()
{
    if (!g_doInicio)
        return;
    g_doInicio = false;
    SoltarPasta();
}

}  // namespace fiscal::app
