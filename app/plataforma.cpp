/*
 * Readies the process around the graphical toolkit and guards what a run shares with other runs.
 * Before the toolkit starts, it fills closed standard descriptors, chooses the display platform
 * (adding an offscreen fallback for an AUTO run), forces a UTF-8 character locale and refuses
 * unknown arguments. A message handler turns the toolkit's fatal "platform plugin" message into
 * one line and an exit. The program folder is held by an exclusive lock on its directory
 * descriptor, counted per process, stamped in a shared count file, and released as many times as
 * it was taken. A preallocated unnamed file in temp holds disk room that result writes draw on one
 * result at a time, and the rest turns the Dir setting and the database and network error texts
 * into operator messages.
 */
#include "app/plataforma.h"

#include "app/sinais.h"
#include "fiscal/base/utils.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringList>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

// An empty variable counts as unset, so "DISPLAY=" is treated as no display at all.
bool Definida(const char* nome) { return !qEnvironmentVariableIsEmpty(nome); }

const char* const kSugestaoAuto = "A execução sem operador, que dispensa a tela, é \"nfe_kontar AUTO\".";

// The platform names of a QT_QPA_PLATFORM list ("xcb:arg;offscreen" names xcb and offscreen).
bool NaLista(const QByteArray& lista, const QByteArray& nome)
{
    // Each ';' item is compared by the name before its first ':', trimmed and lowercased; callers
    // pass lowercase names, so "OffScreen:arg" matches "offscreen".
    for (const QByteArray& item : lista.split(';'))
        if (item.split(':').value(0).trimmed().toLower() == nome)
            return true;
    return false;
}

// Set by EscolherPlataforma; decides which text the fatal handler prints.
bool g_automatico = false;
// The handler installed before AoMensagemDoToolkit; every message this handler does not take over
// is passed on to it.
QtMessageHandler g_anterior = nullptr;

// The display the toolkit was told to use, as the variables name it.
QByteArray TelaNomeada()
{
    // Example: with QT_QPA_PLATFORM=xcb and DISPLAY=:0 set, answers "QT_QPA_PLATFORM=xcb,
    // DISPLAY=:0"; empty when none of the three is set.
    QByteArrayList nomes;
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (Definida(v))
            nomes << QByteArray(v) + '=' + qgetenv(v);
    return nomes.join(", ");
}

void AoMensagemDoToolkit(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto)
{
    // Only a fatal message that mentions "platform plugin" is taken over; any other message, fatal
    // or not, goes to the previous handler when one was kept.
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
    // _exit ends the process at once, skipping the toolkit's abort and any exit handlers, and it
    // does not flush standard I/O, so the line is flushed first; the status is 1 in both modes.
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

void AbrirDescritoresPadrao()
{
    // A descriptor counts as closed only when F_GETFD fails with EBADF; any other failure leaves
    // it alone. Filling 0 to 2 with /dev/null keeps a file opened later from taking a standard
    // number and receiving output meant for the terminal.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, since those below it are open.
        const int aberto = ::open("/dev/null", O_RDWR);
        // Going upward, the lowest free number is fd itself, so open normally lands there; dup2
        // moves it only when it did not. A failed open leaves the descriptor closed.
        if (aberto >= 0 && aberto != fd) {
            ::dup2(aberto, fd);
            ::close(aberto);
        }
    }
}

// Answers false only in window mode with no display named, after printing why; true means the
// toolkit has a platform to try. An explicit -platform argument wins and nothing is changed.
bool EscolherPlataforma(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    // AUTO as the first argument, in any case ("auto", "Auto"), makes this an unattended run.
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
        // Examples: nothing set gives "offscreen"; only DISPLAY set gives "xcb;offscreen";
        // QT_QPA_PLATFORM="wayland" gives "wayland;offscreen"; "xcb;offscreen" stays as it is.
        if (!NaLista(lista, "offscreen"))
            lista += lista.isEmpty() ? "offscreen" : ";offscreen";
        // The list goes into the environment, where the toolkit reads it; it only takes effect
        // when set before the toolkit's application object is made.
        qputenv("QT_QPA_PLATFORM", lista);
        return true;
    }
    // Window mode leaves the choice to the toolkit whenever a platform or display variable is
    // non-empty.
    if (Definida("QT_QPA_PLATFORM") || Definida("DISPLAY") || Definida("WAYLAND_DISPLAY"))
        return true;
    std::fprintf(stderr,
                 "Erro: nenhuma tela disponível (DISPLAY e WAYLAND_DISPLAY vazias): a janela do programa precisa "
                 "de uma. %s\n",
                 kSugestaoAuto);
    std::fflush(stderr);
    return false;
}

// Installing keeps the previous handler for forwarding; the destructor puts it back, so the watch
// lasts as long as the object.
TPlataformaVigiada::TPlataformaVigiada() { g_anterior = qInstallMessageHandler(AoMensagemDoToolkit); }

TPlataformaVigiada::~TPlataformaVigiada()
{
    qInstallMessageHandler(g_anterior);
    g_anterior = nullptr;
}

// Checks whether the environment's locale uses UTF-8 characters and, when it does not, points
// LC_CTYPE at C.UTF-8 in the environment so that what reads the locale later sees UTF-8.
void CaracteresUtf8()
{
    // "" takes the locale the environment names; nl_langinfo then reports its codeset, where
    // "utf-8" and "UTF8" both become "UTF8" but "ISO-8859-1" does not.
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = QByteArray(nl_langinfo(CODESET)).toUpper().replace('-', "") == "UTF8";
    // The process's own character locale goes back to "C", so only the environment is changed
    // here.
    std::setlocale(LC_CTYPE, "C");
    if (utf8)
        return;
    // LC_ALL would win over LC_CTYPE: its choice stays for the other categories through LANG.
    if (Definida("LC_ALL")) {
        // LANG has the lowest priority, so the other categories keep LC_ALL's value through it,
        // while LC_CTYPE, set next, now decides characters.
        qputenv("LANG", qgetenv("LC_ALL"));
        qunsetenv("LC_ALL");
    }
    qputenv("LC_CTYPE", "C.UTF-8");
}

// Accepts no argument, or AUTO in any case, as the first argument other than a -platform option;
// anything else is printed and refused.
bool ArgumentosEntendidos(int argc, char** argv)
{
    QByteArray primeiro;
    for (int i = 1; i < argc && primeiro.isNull(); ++i) {
        // "-platform xcb AUTO" skips the option and its value and then checks AUTO; a "-platform"
        // with nothing after it is taken as the argument and refused.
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

// Stays open while the lock is held; closing it releases the flock.
int g_trava = -1;    // the locked folder's descriptor
// Nested holds of this process: only the first takes the lock and only the last release drops it.
int g_reservas = 0;  // holds of this process
// Read by VezDaPasta.
quint64 g_vez = 0;   // the count the lock was taken with; 0 unknown

// Keeps the count-file warning to one per process.
bool g_avisouSemVez = false;

// The folder's count of holds, raised by one under the lock: the holds of every process. Made as
// every file of the run is, under the umask. A count that cannot be written is said once.
quint64 ContarVez(const QString& pasta)
{
    // The count lives in ".kontar-vez" inside the locked folder; O_NOFOLLOW refuses a symbolic
    // link there, and mode 0666 is narrowed by the umask.
    const QByteArray arquivo = QFile::encodeName(QDir(pasta).filePath(QStringLiteral(".kontar-vez")));
    const int fd = ::open(arquivo.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    int falha = fd < 0 ? errno : 0;
    quint64 vez = 0;
    // Called only while this process holds the lock, so one run's read, increment and write cannot
    // interleave with another run's.
    if (fd >= 0) {
        char texto[32] = {};
        const ssize_t lidos = ::pread(fd, texto, sizeof texto - 1, 0);
        // Up to 31 bytes are read; an empty or non-numeric file counts as 0. Example: "41\n" gives
        // 42, which is written back as "42\n".
        vez = (lidos > 0 ? QByteArray(texto, int(lidos)).trimmed().toULongLong() : 0) + 1;
        const QByteArray novo = QByteArray::number(vez) + '\n';
        // Truncating to the new text drops anything left after it from the old contents; a short
        // write or a failed truncate makes the answer 0, as if unknown.
        if (::pwrite(fd, novo.constData(), size_t(novo.size()), 0) != novo.size() || ::ftruncate(fd, novo.size()) != 0) {
            falha = errno;
            vez = 0;
        }
        ::close(fd);
    }
    // The count becomes unknown (0) and the warning is printed once; the run goes on.
    if (vez == 0 && !g_avisouSemVez) {
        g_avisouSemVez = true;
        std::fprintf(stderr, "Aviso: o arquivo %s não pôde ser gravado (%s): uma pergunta da janela não perceberá "
                             "uma execução que use a pasta enquanto ela espera.\n",
                     arquivo.constData(), qUtf8Printable(SystemErrorText(falha)));
        std::fflush(stderr);
    }
    return vez;
}
// Keeps the lock warning to one per process.
bool g_avisouSemTrava = false;
// True while AguardarPastaDoPrograma has a hold of its own, so SoltarPastaDoPrograma releases that
// one hold, once.
bool g_doInicio = false;

}  // namespace

bool ReservarPasta(const QString& pasta, QString& erro)
{
    // A process that already holds the folder just counts another hold; no lock call is made, and
    // this cannot fail.
    if (g_reservas > 0) {
        ++g_reservas;
        return true;
    }
    // The folder itself is locked: nothing to create, also where the user cannot write. The
    // descriptor stays open (not inherited) while held.
    const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int falha = fd < 0 ? errno : 0;
    // Non-blocking: a lock held by another process fails at once with EWOULDBLOCK, the only case
    // that refuses the hold.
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
    // Any other failure (the folder cannot be opened, or the lock cannot be taken) only warns,
    // once, and the hold is granted without a lock.
    if (falha != 0 && !g_avisouSemTrava) {
        g_avisouSemTrava = true;
        std::fprintf(stderr, "Aviso: a pasta %s não pôde ser reservada para esta execução (%s): outra execução "
                             "ao mesmo tempo não seria percebida.\n",
                     qUtf8Printable(pasta), qUtf8Printable(SystemErrorText(falha)));
        std::fflush(stderr);
    }
    // Without a lock, the descriptor is not kept and no count is taken.
    g_trava = falha == 0 ? fd : -1;
    g_reservas = 1;
    g_vez = falha == 0 ? ContarVez(pasta) : 0;
    return true;
}

void SoltarPasta()
{
    // Each call undoes one hold, and a call with none held does nothing; only the last release
    // closes the descriptor, which drops the lock.
    if (g_reservas == 0 || --g_reservas > 0)
        return;
    if (g_trava >= 0)
        ::close(g_trava);
    g_trava = -1;
    g_vez = 0;
}

// 0 when no lock is held or the count file could not be written.
quint64 VezDaPasta() { return g_vez; }

int EsperaPelaPastaSegundos()
{
    bool ok = false;
    const int segundos = qEnvironmentVariableIntValue("KONTAR_ESPERA_PASTA", &ok);
    // Zero is accepted and means no wait; a negative number, or a text such as "5m", falls back to
    // 3600 seconds, with a warning whenever the variable is set.
    if (ok && segundos >= 0)
        return segundos;
    // A value that is no count of seconds ("5m") is not taken in silence.
    if (qEnvironmentVariableIsSet("KONTAR_ESPERA_PASTA")) {
        std::fprintf(stderr, "Aviso: KONTAR_ESPERA_PASTA=%s não é um número de segundos (como 300 para 5 minutos): "
                             "vale a espera padrão, de 60 minutos.\n",
                     qUtf8Printable(qEnvironmentVariable("KONTAR_ESPERA_PASTA")));
        std::fflush(stderr);
    }
    return 60 * 60;
}

namespace {

QString Duracao(int segundos)
{
    // Examples: 60 gives "1 minuto", 120 gives "2 minutos", 90 gives "90 segundos" and 0 gives "0
    // segundos".
    if (segundos % 60 == 0 && segundos > 0)
        return segundos == 60 ? QStringLiteral("1 minuto") : QStringLiteral("%1 minutos").arg(segundos / 60);
    return segundos == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(segundos);
}

}  // namespace

// Tries the hold about once a second until it is taken, a stop is asked for, or the time runs out;
// a success after a failed try says how long it waited.
bool AguardarPastaDoPrograma(const QString& pasta, int segundos, QString& erro)
{
    QElapsedTimer relogio;
    relogio.start();
    // avisou is false only during the first try, so the "in use" warning prints once and the
    // "released" notice appears only after a wait.
    for (bool avisou = false;; avisou = true) {
        if (ReservarPasta(pasta, erro)) {
            // Marks this hold as the one SoltarPastaDoPrograma releases.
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
            // An empty erro together with false is how the caller tells a stop from a timeout.
            erro.clear();
            return false;
        }
        // With segundos 0, the first refused try ends the wait at once, and the message leaves out
        // "há mais de".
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
        // Sleeps at most a second, and the last sleep ends one millisecond past the limit, so the
        // next check either gets the folder or ends the wait. Example: with segundos 5, tries come
        // at about 0, 1, 2, 3, 4 and 5 seconds.
        const qint64 falta = qint64(segundos) * 1000 - relogio.elapsed() + 1;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(1000, falta)));
    }
}

void SoltarPastaDoPrograma()
{
    // Only the hold this module took at start is released, and only once.
    if (!g_doInicio)
        return;
    g_doInicio = false;
    SoltarPasta();
}

}  // namespace fiscal::app

namespace fiscal::app {

// Sum of the estimated bytes of the month's documents and of the rewritten invoices.
qint64 TEstimativaDeGravacao::Total() const { return bytesDosDocumentos + bytesDasRegravadas; }

namespace {

// The room held for the results: an unnamed file in the program folder's temp, its blocks
// allocated; `tamanho` of its `alvo` bytes held now.
struct TReserva {
    // Descriptor of the reservation file; -1 when there is none.
    int fd = -1;
    // The temp folder the reservation was made in; a request for another folder starts a new
    // reservation.
    QString pasta;
    // Bytes allocated now; never above alvo.
    qint64 tamanho = 0;
    // Bytes the reservation should hold.
    qint64 alvo = 0;
};
// The process's single reservation.
TReserva g_reserva;

// Grows the reservation to its size; 0 when whole, else the system's reason.
int CrescerReserva()
{
    // Nothing to do without a file, or when the file is already full; answers 0 then.
    if (g_reserva.fd < 0 || g_reserva.tamanho >= g_reserva.alvo)
        return 0;
    // posix_fallocate returns the error number itself rather than setting errno.
    const int falha = ::posix_fallocate(g_reserva.fd, g_reserva.tamanho, g_reserva.alvo - g_reserva.tamanho);
    if (falha == 0) {
        g_reserva.tamanho = g_reserva.alvo;
        return 0;
    }
    // What a failed allocation left is not counted on.
    [[maybe_unused]] const int r = ::ftruncate(g_reserva.fd, g_reserva.tamanho);
    // After a failure, the file is truncated back to tamanho so the count is exactly what is held;
    // the error number goes to the caller.
    return falha;
}

// Opens the reservation's file in temp (made by the caller): unnamed where the file system allows,
// else named and removed at once. The system's reason when it cannot.
int AbrirReserva(const QString& temp)
{
    const QByteArray pasta = QFile::encodeName(temp);
    // An unnamed file (O_TMPFILE) leaves no name in temp, and its blocks are freed when the
    // descriptor closes.
    int fd = ::open(pasta.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Where the file system has no unnamed files, a uniquely named file is made and unlinked
        // at once, which frees its blocks on close in the same way.
        QByteArray nome = pasta + "/.kontar-reserva-XXXXXX";
        fd = ::mkostemp(nome.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(nome.constData());
    }
    // errno of the open that failed last.
    if (fd < 0)
        return errno;
    g_reserva.fd = fd;
    return 0;
}

QString Tamanho(qint64 bytes, int casas)
{
    // Example: 1048576 bytes with 1 place gives "1048576 bytes (1.0 MB)".
    return QStringLiteral("%1 bytes (%2 MB)").arg(bytes).arg(double(bytes) / (1024 * 1024), 0, 'f', casas);
}

}  // namespace

QStringList TamanhosDistintos(qint64 a, qint64 b)
{
    // Adds decimal places, up to 6, until the two MB figures differ, so two unequal sizes are not
    // shown alike. Example: 1048576 and 1100000 read 1.0 and 1.0 with one place, and 1.00 and 1.05
    // with two.
    int casas = 1;
    const auto mb = [&](qint64 bytes) { return QString::number(double(bytes) / (1024 * 1024), 'f', casas); };
    while (casas < 6 && a != b && mb(a) == mb(b))
        ++casas;
    return {Tamanho(a, casas), Tamanho(b, casas)};
}

void CederEspacoParaResultado()
{
    if (g_reserva.fd < 0)
        return;
    // Gives back one result's worth of room, never going below zero; a failed truncate leaves
    // tamanho as it was.
    const qint64 resta = std::max<qint64>(0, g_reserva.tamanho - kEspacoPorResultado);
    if (::ftruncate(g_reserva.fd, resta) == 0)
        g_reserva.tamanho = resta;
}

bool EspacoDosResultadosInteiro()
{
    // Grows the reservation back first; true only when it holds its whole target. With no
    // reservation open, the fields are zero, so the answer is true.
    return CrescerReserva() == 0 && g_reserva.tamanho >= g_reserva.alvo;
}

void SoltarEspacoDosResultados()
{
    if (g_reserva.fd >= 0)
        ::close(g_reserva.fd);
    // Resetting also clears the folder and the target, so the next GravacaoRecusada opens a new
    // reservation.
    g_reserva = TReserva();
}

bool GuardarLugarDoResultado(const QString& arquivo, QString& erro)
{
    // The disk is asked for the result's room first; only when it lacks space or quota does the
    // reservation shrink by one result before a second ask.
    int falha = HoldRoomForWrite(arquivo, kEspacoPorResultado);
    if (falha == ENOSPC || falha == EDQUOT) {
        // the reservation gives it, and is taken back whole, or not, after the result
        CederEspacoParaResultado();
        falha = HoldRoomForWrite(arquivo, kEspacoPorResultado);
    }
    // Any outcome other than no space or no quota, success included, answers true.
    if (falha != ENOSPC && falha != EDQUOT)
        return true;
    erro = QStringLiteral("o disco de \"%1\" não tem espaço para guardar o resultado (%2)")
               .arg(QDir::toNativeSeparators(QFileInfo(arquivo).absolutePath()), SystemErrorText(falha));
    return false;
}

QString GravacaoRecusada(const QString& pasta, const TEstimativaDeGravacao& estimativa)
{
    // Step 4 writes the archives (and steps 2 and 3 keep the answers their folders refuse) in temp.
    const QString temp = QDir(pasta).filePath(QStringLiteral("temp"));
    // A reservation made in another program folder's temp is released before this one is made.
    if (g_reserva.fd >= 0 && g_reserva.pasta != temp)
        SoltarEspacoDosResultados();
    QString erro;
    if (g_reserva.fd < 0) {
        try {
            // Says, naming the folder and the user, when temp cannot be made or written.
            AtomicFile sonda(QDir(temp).filePath(QStringLiteral(".gravacao")));
            // Opening and cancelling a probe file checks that temp can be made and written; when
            // it cannot, EFileError is raised with the reason.
            sonda.Open();
            sonda.Cancel();
            // The reservation is opened only after the probe succeeds; a failure here becomes
            // erro.
            if (const int falha = AbrirReserva(temp); falha != 0)
                erro = QStringLiteral("Não foi possível reservar espaço na pasta %1: %2")
                           .arg(QDir::toNativeSeparators(temp), SystemErrorText(falha));
        } catch (const EFileError& e) {
            erro = e.Message();
        }
        // Remembered even when opening failed; the fd < 0 test makes the next call try again.
        g_reserva.pasta = temp;
    }
    int semEspaco = 0;
    if (g_reserva.fd >= 0) {
        // The target is always the full results reservation, regrown when results have shrunk it.
        g_reserva.alvo = kReservaDeResultados;
        semEspaco = CrescerReserva();
        // Lack of space or quota is judged together with the room count below; any other
        // allocation failure is a plain error.
        if (semEspaco != 0 && semEspaco != ENOSPC && semEspaco != EDQUOT)
            erro = QStringLiteral("Não foi possível reservar espaço na pasta %1: %2")
                       .arg(QDir::toNativeSeparators(temp), SystemErrorText(semEspaco));
    }
    // What the reservation holds is the run's, free for what it writes.
    const qint64 livresNoDisco = QStorageInfo(pasta).bytesAvailable();
    // The reservation's bytes are added to the disk's free bytes because the run may use them; an
    // unknown free count (-1) stays unknown, and then only a failed allocation refuses. Example:
    // 300 MB free on disk with 50 MB already held counts as 350 MB.
    const qint64 livres = livresNoDisco < 0 ? -1 : livresNoDisco + g_reserva.tamanho;
    // The run needs the full reservation plus the estimate of what the steps write.
    const qint64 precisa = kReservaDeResultados + estimativa.Total();
    // Refused when the reservation could not grow for lack of space or quota, or when the known
    // free bytes are fewer than needed; the reservation is released so that its room is not kept.
    if (semEspaco == ENOSPC || semEspaco == EDQUOT || (livres >= 0 && livres < precisa)) {
        SoltarEspacoDosResultados();
        QString conta = QStringLiteral("%1 reservados para os resultados das inutilizações e das consultas")
                            .arg(TamanhosDistintos(kReservaDeResultados, kReservaDeResultados)[0]);
        if (estimativa.documentos > 0)
            conta += QStringLiteral(", %1 de %2 documentos do mês lidos pela coleta, que os arquivos compactados do mês "
                                    "levam")
                         .arg(estimativa.bytesDosDocumentos)
                         .arg(estimativa.documentos);
        if (estimativa.regravadas > 0)
            conta += QStringLiteral(", %1 de %2 notas a consultar, cada uma gravada de novo com o protocolo e copiada "
                                    "na pasta do mês atual")
                         .arg(estimativa.bytesDasRegravadas)
                         .arg(estimativa.regravadas);
        // An unknown free count shows as 0 bytes; both sizes get enough decimals to differ.
        QStringList tamanhos = TamanhosDistintos(std::max<qint64>(livres, 0), precisa);
        return QStringLiteral("A pasta do programa %1 não tem espaço para o que a execução grava nela: o disco tem %2, "
                              "e a execução deve gravar cerca de %3 (uma estimativa que conta %4)%5. Nada foi "
                              "pedido à SEFAZ: libere espaço nesse disco e execute de novo.")
            .arg(QDir::toNativeSeparators(pasta), tamanhos[0].replace(QStringLiteral(" bytes ("), QStringLiteral(" bytes livres (")), tamanhos[1], conta,
                 erro.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(erro));
    }
    // There is room, but temp or the reservation failed for another reason: the reservation is
    // released and the folder's rights are named as the cause.
    if (!erro.isEmpty()) {
        SoltarEspacoDosResultados();
        return QStringLiteral("A pasta do programa não aceita os arquivos do mês (%1): nada foi pedido à SEFAZ. Dê a "
                              "esse usuário o direito de gravar lá e execute de novo.")
            .arg(erro);
    }
    // Empty: the run may go on, with the reservation held.
    return {};
}

QString UsuarioDoProcesso()
{
    return ProcessUserName();
}

bool PastaDoProgramaEmUtf8(QString& erro)
{
    const QByteArray pasta = ExecutableFolderBytes();
    // A name that decodes and encodes back to the same bytes is valid in the file name encoding;
    // any other byte sequence changes on the round trip.
    if (QFile::encodeName(QFile::decodeName(pasta)) == pasta)
        return true;
    // The first name on the way that is not UTF-8 is the one to change.
    QByteArray caminho;
    QString nome;
    for (const QByteArray& parte : pasta.split('/')) {
        // The path is rebuilt one part at a time, and the empty part before a leading '/' adds
        // nothing, so "/home/x" gives "/home" and then "/home/x".
        caminho += (caminho.isEmpty() && parte.isEmpty() ? "" : "/") + parte;
        if (QFile::encodeName(QFile::decodeName(parte)) != parte) {
            // Names the path up to and including the first part that fails the round trip.
            nome = ShownName(NameFromBytes(caminho));
            break;
        }
    }
    erro = QStringLiteral("o caminho da pasta do programa, %1, não é UTF-8 (cada \\xNN é um byte que não é de "
                          "UTF-8, como num nome copiado de outro sistema): o programa não acharia nada nela e "
                          "termina sem fazer nada. Dê à pasta %2 um nome em UTF-8 e execute de novo.")
               .arg(ShownName(NameFromBytes(pasta)), nome);
    return false;
}

QString ValorSemAspas(const QString& valor)
{
    // Examples: "  \"/dados/pdv.fdb\" " gives /dados/pdv.fdb, "'a'" gives a, and "\"a'" keeps its
    // quotes; only the outer pair is removed, and blanks inside it are trimmed too.
    QString v = valor.trimmed();
    // As the Windows profile functions read it: one pair of quotes around the whole value goes.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2).trimmed();
    return v;
}

namespace {

// The error used when Dir is empty but sistema.ini exists; it follows the words that name what
// could not be read.
const QString kSemDir = QStringLiteral("do ponto de venda não pôde ser lida: falta Dir na seção [Dados] de sistema.ini "
                                       "(o banco de dados do ponto de venda, como /pasta/banco.fdb ou "
                                       "servidor:/pasta/banco.fdb)");

// "C:\\..." or "C:/...": a drive of the point of sale's Windows machine, which "host:path" would
// read as the host "C".
bool UnidadeDoWindows(const QString& dir)
{
    // Example: "C:\\PDV\\pdv.fdb" and "c:/pdv.fdb" match; "srv:/dados" does not, since its second
    // character is no colon; a non-ASCII letter before the colon is not a drive.
    return dir.size() >= 3 && dir.at(0).isLetter() && dir.at(0).unicode() < 128 && dir.at(1) == QLatin1Char(':') &&
           (dir.at(2) == QLatin1Char('\\') || dir.at(2) == QLatin1Char('/'));
}

// ".\\pdv.fdb", "..\\dados\\pdv.fdb", "\\pasta\\pdv.fdb", "\\\\servidor\\pasta": paths of Windows
// that name no file here.
bool RelativoDoWindows(const QString& dir)
{
    // A path with forward slashes, such as "./pdv.fdb", does not match: it is a path on this
    // computer.
    return dir.startsWith(QLatin1String(".\\")) || dir.startsWith(QLatin1String("..\\")) ||
           dir.startsWith(QLatin1Char('\\'));
}

}  // namespace

bool CaminhoDoWindows(const QString& caminho) { return UnidadeDoWindows(caminho) || RelativoDoWindows(caminho); }

// Empty when sistema.ini is a file in the folder. Otherwise the message says it is missing and
// either names the first file whose name differs only in case, to be renamed, or points to the
// example to copy. Hidden files are searched too.
QString SistemaIniAusente(const QString& pasta)
{
    const QDir dir(pasta);
    if (QFileInfo(dir.filePath(QStringLiteral("sistema.ini"))).isFile())
        return {};
    QString texto = QStringLiteral("o arquivo sistema.ini não foi encontrado na pasta do programa, %1")
                        .arg(QDir::toNativeSeparators(dir.absolutePath() + QLatin1Char('/')));
    QStringList parecidos;
    for (const QString& nome : dir.entryList(QDir::Files | QDir::Hidden))
        if (nome.compare(QLatin1String("sistema.ini"), Qt::CaseInsensitive) == 0)
            parecidos << nome;
    if (!parecidos.isEmpty())
        return texto + QStringLiteral(" (há %1: o nome vai em letras minúsculas; renomeie-o para sistema.ini)")
                           .arg(parecidos.first());
    return texto + QStringLiteral(" (copie para lá o exemplo docs/sistema.ini.exemplo como sistema.ini e preencha-o)");
}

// Splits Dir into a server and a database path, or fills erro. The Windows checks must come before
// the colon split, or "C:\\pdv.fdb" would become the server "C".
TDirPDV InterpretarDir(const QString& valor, const QString& pasta)
{
    TDirPDV out;
    QString dir = ValorSemAspas(valor);
    // An empty Dir reports a missing sistema.ini when that is the cause; otherwise it reports
    // kSemDir.
    if (dir.isEmpty()) {
        const QString ausente = SistemaIniAusente(pasta);
        out.erro = ausente.isEmpty() ? kSemDir : QStringLiteral("do ponto de venda não pôde ser lida: ") + ausente;
        return out;
    }
    if (UnidadeDoWindows(dir)) {
        out.erro = QStringLiteral("do ponto de venda não pôde ser lida: Dir na seção [Dados] de sistema.ini é um "
                                  "caminho do Windows (%1); dê o caminho do banco de dados neste computador "
                                  "(/pasta/banco.fdb) ou o servidor que o guarda antes dele (servidor:%1)")
                       .arg(dir);
        return out;
    }
    if (RelativoDoWindows(dir)) {
        // Example: ".\\dados\\pdv.fdb" suggests "dados/pdv.fdb", and "..\\x" suggests "../x".
        QString aqui = QString(dir).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (aqui.startsWith(QLatin1String("./")))
            aqui.remove(0, 2);
        out.erro = QStringLiteral("do ponto de venda não pôde ser lida: Dir na seção [Dados] de sistema.ini é um "
                                  "caminho do Windows (%1); neste computador as pastas se separam com /: dê o "
                                  "caminho do banco de dados como %2 (um caminho sem / no início é relativo à "
                                  "pasta do programa, %3) ou /pasta/banco.fdb")
                       .arg(dir, aqui, pasta);
        return out;
    }
    // Splits at the first colon: "srv:/dados/pdv.fdb" gives the server "srv" and the database
    // "/dados/pdv.fdb"; the part after the colon is kept as written, even when it is a Windows
    // path on the server.
    const qsizetype doisPontos = dir.indexOf(QLatin1Char(':'));
    if (doisPontos >= 0) {
        // The server's own path, as it names it.
        out.host = dir.left(doisPontos);
        out.database = dir.mid(doisPontos + 1);
        return out;
    }
    // A local file: relative to the program folder, as the trusted roots are.
    out.database = QDir::isRelativePath(dir) ? QDir::cleanPath(QDir(pasta).absoluteFilePath(dir)) : dir;
    return out;
}

namespace {

// The system's reason as the client wrote it (strerror's English text) in Portuguese; unknown,
// as it came.
QString RazaoDoSistema(const QString& ingles)
{
    // Compares the text, trimmed and ignoring case, with the GNU C library's English description
    // of each error number from 1 to 255 (strerrordesc_np, which is null for an unknown number);
    // the first match decides.
    const QString texto = ingles.trimmed();
    for (int e = 1; e < 256; ++e) {
        const char* descricao = ::strerrordesc_np(e);
        if (!descricao || texto.compare(QLatin1String(descricao), Qt::CaseInsensitive) != 0)
            continue;
        // A few network errors have their own wording here; the others take SystemErrorText's.
        switch (e) {
        case ECONNREFUSED: return QStringLiteral("conexão recusada");
        case ETIMEDOUT: return QStringLiteral("tempo de conexão esgotado");
        case ENETUNREACH: return QStringLiteral("rede inalcançável");
        case EHOSTUNREACH: return QStringLiteral("servidor inalcançável");
        case ECONNRESET: return QStringLiteral("conexão redefinida pelo servidor");
        case EAGAIN: return QStringLiteral("recurso temporariamente indisponível");
        default: break;
        }
        const QString pt = SystemErrorText(e);
        // When SystemErrorText gives only its generic "erro do sistema " form, the English text is
        // kept as it came.
        return pt.startsWith(QLatin1String("erro do sistema ")) ? texto : pt;
    }
    return texto;
}

// The engine's name of a system operation on a file ("read") as its Portuguese noun phrase, with
// the preposition it takes before the file ("a leitura do"); unknown, as it came.
QString OperacaoNoArquivo(const QString& operacao)
{
    // Example: "read" gives "a leitura do", which goes before "arquivo %2 falhou"; "fsync" and
    // "flush" both give "a gravação em disco do"; an unknown "pwrite" gives "a operação pwrite
    // no".
    static const struct {
        const char* nome;
        const char* frase;
    } operacoes[] = {{"open", "a abertura do"},      {"read", "a leitura do"},  {"write", "a gravação do"},
                     {"lseek", "o posicionamento no"}, {"fsync", "a gravação em disco do"},
                     {"flush", "a gravação em disco do"}, {"close", "o fechamento do"}, {"lock", "a trava do"},
                     {"fcntl", "a trava do"},          {"flock", "a trava do"},   {"mmap", "o mapeamento do"}};
    for (const auto& o : operacoes)
        if (operacao == QLatin1String(o.nome))
            return QString::fromUtf8(o.frase);
    return QStringLiteral("a operação %1 no").arg(operacao);
}

// The lock folder the embedded engine uses: FIREBIRD_LOCK, else "firebird" in the temporary folder.
bool NaPastaDeTravas(const QString& caminho)
{
    QStringList pastas;
    // When set, FIREBIRD_LOCK replaces both defaults; without it, /tmp/firebird and the temp
    // path's own firebird are both checked, and they are the same folder when the temp path is
    // /tmp.
    if (!qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
        pastas << qEnvironmentVariable("FIREBIRD_LOCK");
    else
        pastas << QStringLiteral("/tmp/firebird") << QDir::tempPath() + QStringLiteral("/firebird");
    const QString c = QDir::cleanPath(caminho);
    for (const QString& p : pastas) {
        const QString limpa = QDir::cleanPath(p);
        // A path counts when it is the folder or lies under it with a '/': "/tmp/firebird2/x" is
        // not in "/tmp/firebird".
        if (c == limpa || c.startsWith(limpa + QLatin1Char('/')))
            return true;
    }
    return false;
}

// The texts the database driver adds after the client's own.
const char* const kTextosDoDriver[] = {"Error opening database",   "Unable to execute query",
                                       "Could not prepare statement", "Could not describe statement",
                                       "Could not start transaction", "Could not allocate statement",
                                       "Could not fetch next item",   "Unable to commit transaction",
                                       "Unable to close statement",   "Could not get query info",
                                       "Unable to open BLOB",         "Unable to read BLOB"};

}  // namespace

// Rewrites the database client's error text as a Portuguese cause with what to do; a text it does
// not recognise comes back trimmed, as it came.
QString CausaDoBanco(const QString& texto)
{
    // The driver's own words after the client's, as written or as the toolkit's translation has them.
    QString cliente = texto.trimmed();
    bool cortado = false;
    for (const char* d : kTextosDoDriver) {
        // Each driver text is tried in English and in both driver classes' translations. The first
        // form the text ends with is cut, and only when something comes before it.
        for (const QString& forma : {QString::fromLatin1(d), QCoreApplication::translate("QIBaseDriver", d),
                                     QCoreApplication::translate("QIBaseResult", d)}) {
            if (!cortado && cliente.size() > forma.size() && cliente.endsWith(forma)) {
                cliente.chop(forma.size());
                cliente = cliente.trimmed();
                cortado = true;
            }
        }
    }
    // The client's status lines, as the driver joins them.
    QStringList l = cliente.split(QStringLiteral(" - "));
    for (QString& s : l)
        s = s.trimmed();
    // A missing line reads as empty, so the tests below need no bounds checks.
    const auto linha = [&l](qsizetype i) { return i < l.size() ? l.at(i) : QString(); };
    QRegularExpressionMatch m;

    // Example: "operating system directive open failed - Permission denied -
    // /tmp/firebird/fb_init" gives the operation "open", the reason "Permission denied" and the
    // path. The path is lines two onward joined again, since a path may itself hold " - ".
    if ((m = QRegularExpression(QStringLiteral("^operating system directive (\\S+) failed$")).match(linha(0)))
            .hasMatch() &&
        l.size() >= 3) {
        const QString caminho = l.mid(2).join(QStringLiteral(" - "));
        const QString razao = RazaoDoSistema(linha(1));
        if (NaPastaDeTravas(caminho)) {
            // A permission refusal in the lock folder is the only case given its own remedy naming
            // the process user.
            if (linha(1) == QLatin1String("Permission denied"))
                return QStringLiteral("a pasta de travas do banco de dados %1 recusa o usuário %2 (%3): dê a esse "
                                      "usuário permissão de gravação nela (ou apague-a, se nenhum programa usa o "
                                      "banco agora), ou indique em FIREBIRD_LOCK outra pasta em que ele possa "
                                      "gravar, a mesma do ponto de venda quando os dois abrem o arquivo neste "
                                      "computador")
                    .arg(caminho, UsuarioDoProcesso(), razao);
            return QStringLiteral("a pasta de travas do banco de dados %1 não pôde ser usada (%2): indique em "
                                  "FIREBIRD_LOCK uma pasta em que o usuário %3 possa gravar")
                .arg(caminho, razao, UsuarioDoProcesso());
        }
        return QStringLiteral("o sistema recusou a operação %1 em %2 (%3)").arg(m.captured(1), caminho, razao);
    }
    // The engine names the lock folder with the temporary name it tried to make beside it.
    if ((m = QRegularExpression(QStringLiteral("^Can not access lock files directory (.*?)(\\.tmp\\.\\w+)?$"))
                 .match(linha(0)))
            .hasMatch()) {
        // The optional ".tmp.<word>" suffix is left out: "Can not access lock files directory
        // /var/lock/fb.tmp.ab1" names "/var/lock/fb".
        const QString pasta = m.captured(1);
        QString pai = QFileInfo(pasta).absolutePath();
        // A parent folder that does not exist means the lock folder cannot be created; otherwise
        // the user is told to point FIREBIRD_LOCK at a writable folder.
        if (!QFileInfo(pai).isDir())
            return QStringLiteral("a pasta de travas do banco de dados %1 (FIREBIRD_LOCK) não pôde ser criada: a pasta "
                                  "%2 não existe; indique em FIREBIRD_LOCK uma pasta que exista, ou crie-a")
                .arg(pasta, pai);
        return QStringLiteral("a pasta de travas do banco de dados %1 (FIREBIRD_LOCK) não pôde ser usada: indique em "
                              "FIREBIRD_LOCK uma pasta em que o usuário %2 possa gravar")
            .arg(pasta, UsuarioDoProcesso());
    }
    if ((m = QRegularExpression(QStringLiteral("^I/O error during \"(\\w+)\" operation for file \"(.*)\"$"))
                 .match(linha(0)))
            .hasMatch()) {
        // Example: "I/O error during \"open\" operation for file \"/d/pdv.fdb\" - Error while
        // trying to open file - Permission denied" takes the reason from the third line onward;
        // with only two lines, the second is the reason.
        const QString razao = l.size() >= 3 ? RazaoDoSistema(l.mid(2).join(QStringLiteral(" - ")))
                                            : RazaoDoSistema(linha(1));
        const QString arquivo = m.captured(2);
        // A last line of "Permission denied" wins over the operation named, since the remedy lies
        // in the user's rights.
        if (linha(l.size() - 1) == QLatin1String("Permission denied"))
            return QStringLiteral("o arquivo %1 não pôde ser aberto (%2): o usuário %3 precisa poder lê-lo e "
                                  "gravá-lo")
                .arg(arquivo, razao, UsuarioDoProcesso());
        if (m.captured(1) == QLatin1String("open"))
            return QStringLiteral("o arquivo %1 não pôde ser aberto (%2)").arg(arquivo, razao);
        return QStringLiteral("%1 arquivo %2 falhou (%3)").arg(OperacaoNoArquivo(m.captured(1)), arquivo, razao);
    }
    if ((m = QRegularExpression(QStringLiteral("^file (.*) is not a valid database$")).match(linha(0))).hasMatch())
        return QStringLiteral("o arquivo %1 não é um banco de dados").arg(m.captured(1));
    // Example: "unsupported on-disk structure for file /d/pdv.fdb; found A, support B." gives the
    // file, A and B, with the trailing dot left out.
    if ((m = QRegularExpression(QStringLiteral("^unsupported on-disk structure for file (.*); found (\\S+), support "
                                               "(\\S+?)\\.?$"))
                 .match(linha(0)))
            .hasMatch())
        return QStringLiteral("o arquivo %1 é de outra versão do Firebird (estrutura %2; este programa lê a %3): "
                              "abra-o pelo servidor do ponto de venda (servidor:caminho em Dir) ou converta-o "
                              "com backup e restore")
            .arg(m.captured(1), m.captured(2), m.captured(3));
    if ((m = QRegularExpression(QStringLiteral("^Unable to complete network request to host \"(.*)\"\\.?$"))
                 .match(linha(0)))
            .hasMatch()) {
        const QString host = m.captured(1);
        const QString resto = l.mid(1).join(QStringLiteral(" - "));
        // The line after the host decides the message: an unknown name, a refused connection, or
        // any other reason, translated.
        if (resto.startsWith(QLatin1String("Failed to locate host machine")))
            return QStringLiteral("o servidor de banco de dados %1 não foi encontrado na rede (o nome não existe): "
                                  "confira o nome do servidor em Dir")
                .arg(host);
        if (resto.startsWith(QLatin1String("Failed to establish a connection")))
            return QStringLiteral("o servidor de banco de dados %1 não aceitou a conexão: a rede, o endereço em Dir "
                                  "ou o servidor do banco (fora do ar) está com problema")
                .arg(host);
        return QStringLiteral("o servidor de banco de dados %1 não pôde ser alcançado (%2)")
            .arg(host, RazaoDoSistema(resto));
    }
    // The third line names what is unknown and the fourth gives its name; other SQL errors fall
    // through to the text as it came.
    if (linha(0) == QLatin1String("Dynamic SQL Error") && l.size() >= 4) {
        if (linha(2) == QLatin1String("Table unknown"))
            return QStringLiteral("a tabela %1 não existe no banco de dados").arg(linha(3));
        if (linha(2) == QLatin1String("Column unknown"))
            return QStringLiteral("a coluna %1 não existe na tabela do banco de dados").arg(linha(3));
    }
    if (linha(0).startsWith(QLatin1String("Your user name and password are not defined")))
        return QStringLiteral("o usuário ou a senha do banco de dados foram recusados (Usuario e Senha na seção "
                              "[Dados] de sistema.ini)");
    // Example: "no permission for SELECT access to TABLE VENDAS" gives the permission SELECT on
    // VENDAS; the object's kind is dropped.
    if ((m = QRegularExpression(QStringLiteral("^no permission for (\\S+) access to (\\S+) (\\S+)$")).match(linha(0)))
            .hasMatch())
        return QStringLiteral("o usuário do banco de dados não tem permissão de %1 em %2 (é o usuário de [Dados] "
                              "Usuario em sistema.ini; sem ele, sysdba)")
            .arg(m.captured(1), m.captured(3));
    if (linha(0) == QLatin1String("connection shutdown"))
        return QStringLiteral("a conexão com o banco de dados foi encerrada");
    if ((m = QRegularExpression(QStringLiteral("^database (.*) shutdown$")).match(linha(0))).hasMatch())
        return QStringLiteral("o banco de dados %1 está desligado (shutdown)").arg(m.captured(1));
    // Both conflict kinds show the client's text after the driver's words were cut.
    if (linha(0).startsWith(QLatin1String("lock conflict")) || linha(0).startsWith(QLatin1String("deadlock")))
        return QStringLiteral("o banco de dados está bloqueado por outro programa (%1)").arg(cliente);
    return texto.trimmed();
}

// Adds a cause and a remedy to three kinds of message: a missing schema folder, no certificate
// named, and a request never sent for lack of a connection; any other message comes back
// unchanged.
QString ExplicarFalhaDeRede(const QString& mensagem)
{
    // The certificate's serial is read from [Certificado] Numero: that is what is missing.
    // The schema folder beside the program, missing or empty: what goes in it.
    if (mensagem.startsWith(QStringLiteral("Nenhum arquivo de Schema encontrado na pasta")))
        return mensagem.trimmed() +
               QStringLiteral(". A pasta Schemas, ao lado do programa, guarda os schemas publicados da NF-e: copie "
                              "para ela os arquivos da pasta schemas/PL_009_V4 do repositório do programa.");
    if (mensagem.contains(QStringLiteral("DadosPFX, ArquivoPFX ou NumeroSerie não especificados"))) {
        // The certificate message first says whether sistema.ini itself is missing from the
        // program folder, since then none of its settings can be read.
        const QString ausente = SistemaIniAusente(ApplicationPath());
        return QStringLiteral("Nenhum certificado digital foi informado: ") +
               (ausente.isEmpty() ? QStringLiteral("[Certificado] Numero de sistema.ini está vazio ou ausente. Escolha "
                                                   "o certificado em \"Configurações\", que grava ali o seu número de "
                                                   "série.")
                                  : ausente + QLatin1Char('.'));
    }
    // Groups: 1 the text before, 2 the internal code, 3 the HTTP code, 4 the URL, 5 the rest. The
    // dot matches line breaks, so the text before and after may span lines.
    static const QRegularExpression forma(
        QStringLiteral("^(.*?)(?:\\r\\n)?Erro Interno: (\\d+)\\r\\nErro HTTP: (\\d+)\\r\\nURL: ([^\\r\\n]*)(?:\\r\\n(.*))?$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = forma.match(mensagem);
    if (!m.hasMatch())
        return mensagem;
    const int interno = m.captured(2).toInt();
    const QString causa = m.captured(5);
    const bool semConexao = interno == 5 || interno == 6 || interno == 7 || interno == 28;
    // The message is rewritten only when the HTTP code is 0, the internal code is one of the four
    // listed, and the cause says the request was not sent; anything else comes back as it was.
    if (m.captured(3).toInt() != 0 || !semConexao || !causa.contains(QStringLiteral("Requisição não enviada")))
        return mensagem;
    // The transport's own line: "Erro: 7 - <what failed> (<address, port, reason>)".
    const QStringList linhas = causa.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Takes the last non-empty line of the cause. A line starting with "Erro: " keeps what follows
    // its first " - ", so "Erro: N - X (Y)" gives "X (Y)", with any later " - " kept; otherwise
    // the whole cause is used, with its blanks simplified.
    QString detalhe = linhas.isEmpty() ? QString() : linhas.last().trimmed();
    if (detalhe.isEmpty() || !detalhe.startsWith(QLatin1String("Erro: ")))
        detalhe = causa.simplified();
    else
        detalhe = detalhe.section(QStringLiteral(" - "), 1);
    // Any text before the code lines is kept, on its own line, ahead of the explanation.
    QString inicio = m.captured(1).trimmed();
    if (!inicio.isEmpty())
        inicio += QStringLiteral("\r\n");
    return inicio + QStringLiteral("A SEFAZ não pôde ser alcançada no endereço %1: %2. A rede deste computador (cabo, "
                                   "Wi-Fi, proxy, firewall) ou o endereço do serviço (a tabela de endereços do "
                                   "programa, RORuNFeServicos.ini na pasta do programa quando existe) está com "
                                   "problema (Erro Interno: %3).")
                         .arg(m.captured(4), detalhe, m.captured(2));
}

}  // namespace fiscal::app
