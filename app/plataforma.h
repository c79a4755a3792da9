#pragma once

// What the program sets up before the application object exists: its standard descriptors, the
// locale's character set, its arguments, the toolkit's platform, and the program folder held while
// a step runs.

#include <QString>
#include <QStringList>

namespace fiscal::app {

// Opens on /dev/null whichever of descriptors 0, 1 and 2 is closed, so that no file or pipe the
// program opens later takes their place. Call first.
void AbrirDescritoresPadrao();

// With no display named (DISPLAY, WAYLAND_DISPLAY empty) and no platform chosen (QT_QPA_PLATFORM,
// -platform), the window cannot open: says so on standard error and answers false. The unattended
// run (first argument "AUTO", any case) needs no display: it tries the display named, if any,
// then the offscreen platform. Otherwise changes nothing.
bool EscolherPlataforma(int argc, char** argv);

// While it lives (around the application object's construction), a toolkit that can start none of
// the platforms it tried ends the program with status 1 and an "Erro:" line naming the display,
// instead of aborting.
class TPlataformaVigiada {
public:
    TPlataformaVigiada();
    ~TPlataformaVigiada();
    TPlataformaVigiada(const TPlataformaVigiada&) = delete;
    TPlataformaVigiada& operator=(const TPlataformaVigiada&) = delete;
};

// Makes the character set of the environment's locale UTF-8 (C.UTF-8 for the character type
// alone) when it is not: libraries that read file names by the locale, the point-of-sale
// database's client among them, then take the program's UTF-8 paths as they are, with or without
// LANG. Call before any such library loads.
void CaracteresUtf8();

// The program's arguments: none (the window) or "AUTO" in any case first; the toolkit's
// "-platform <name>" is passed over. Anything else: says on standard error how the program is
// started and answers false (the program ends with status 1).
bool ArgumentosEntendidos(int argc, char** argv);

// The program folder held for this process: an exclusive lock on the folder, which the system
// drops when the process ends, however it ends. Holds inside a hold of the same process share it.
//
// Takes it now: false, with the reason in erro, when another process holds it; true also when
// the folder cannot be locked at all (the command goes on, saying so on standard error once).
bool ReservarPasta(const QString& pasta, QString& erro);
// Ends one hold; the lock goes with the last.
void SoltarPasta();
// How many times any process has taken the folder, this process's current hold included (a count
// kept in the folder, raised by each hold as it takes the lock); 0 when it is not known (no hold,
// or the count cannot be kept there).
quint64 VezDaPasta();

// How long the unattended run waits for a held folder: 60 minutes, or KONTAR_ESPERA_PASTA seconds.
int EsperaPelaPastaSegundos();

// The unattended run's hold, taken before anything is read: while another process holds the
// folder (a step of a window, another run), says so once on standard error and tries again every
// second, up to `segundos`; then false with the reason in erro. False with an empty erro when a
// stop signal came meanwhile (the signals installed, app/sinais.h).
bool AguardarPastaDoPrograma(const QString& pasta, int segundos, QString& erro);
// Ends the hold AguardarPastaDoPrograma took (once the run's command is over); nothing otherwise.
void SoltarPastaDoPrograma();

// What a run writes in the program folder besides the month's archives, at most: the voidings'
// results and the answers kept in temp. It is held on the disk from the start check on (an unnamed
// file in temp, its blocks allocated, gone with the process), so that a disk filling meanwhile
// still takes the results.
inline constexpr qint64 kReservaDeResultados = qint64(1) << 20;
// What the reservation gives back just before a result is written: one result, or its copy in temp.
inline constexpr qint64 kEspacoPorResultado = qint64(64) << 10;

// What a run writes on the program folder's disk besides the results, as the collect estimates it.
struct TEstimativaDeGravacao {
    int documentos = 0;  // the month's documents the collect took: the archives carry them
    qint64 bytesDosDocumentos = 0;
    int regravadas = 0;  // invoices to consult: each rewritten with its protocol and copied into the current month
    qint64 bytesDasRegravadas = 0;
    qint64 Total() const;
};

// Whether the program folder's disk takes what a run writes there before its first request: the
// reservation for the results, taken (or kept) in temp and held, and what `estimativa` counts
// against the disk's free space. Empty when it does; else why not, the folder, the space and what
// the estimate counts named, or the folder that refuses writing and the user. Refused, no
// reservation is held.
QString GravacaoRecusada(const QString& pasta, const TEstimativaDeGravacao& estimativa = {});

// The held reservation gives back kEspacoPorResultado just before a result is written, so that
// the write finds that room free. Nothing when none is held.
void CederEspacoParaResultado();
// Takes back what was given; true when the reservation is whole again (the disk had the room), or
// when none is held.
bool EspacoDosResultadosInteiro();
// Gives the whole reservation back: the month's archives are written in its room.
void SoltarEspacoDosResultados();
// Holds, before a request goes, the room its result is written in (`arquivo`, its file made and its
// blocks allocated), taken from the reservation when the disk has no other: what the authority
// answers then has its place on disk whoever fills it meanwhile. False, with why in `erro`, when
// the disk has no room for it; true also where the file system cannot hold it (nothing is held).
bool GuardarLugarDoResultado(const QString& arquivo, QString& erro);

// Two sizes in bytes and in MB, with as many decimals as tell them apart ("1153433 bytes (1.100 MB)").
QStringList TamanhosDistintos(qint64 a, qint64 b);

// The name of the user the process runs as (its number when it has none).
QString UsuarioDoProcesso();

// Whether the program folder's path is UTF-8, as every path the program opens is written: false
// with the reason in erro (the folder with each other byte shown as \xNN, the name to change),
// and the program reads nothing under it. Both doors ask it before anything else is read.
bool PastaDoProgramaEmUtf8(QString& erro);

// A value of sistema.ini as the Windows profile functions read it: blanks around it, then one pair
// of double or single quotes around the whole value, dropped.
QString ValorSemAspas(const QString& valor);

// Empty when sistema.ini is in the program folder `pasta`; else that it was not found there, with
// a file of the same name in other letter case when there is one, or where its example is.
QString SistemaIniAusente(const QString& pasta);

// A path of Windows, which names nothing here: a drive ("C:\\...", "C:/..."), or ".\\", "..\\" or
// "\\" first.
bool CaminhoDoWindows(const QString& caminho);

// sistema.ini's [Dados] Dir as the point-of-sale database to open.
struct TDirPDV {
    QString host;      // empty: a local file, opened by the embedded engine
    QString database;  // the path as the engine opens it
    QString erro;      // what is wrong with Dir ("do ponto de venda não pôde ser lida: ..."); empty when understood
};
// Reads Dir as a Windows INI reader does (a pair of double or single quotes around the whole value
// is dropped), then "host:path" or a local path; a local path that is relative is the program
// folder's (`pasta`), whatever the working folder. A Windows path (a drive, or ".\", "..\" or
// "\\" first) and an empty value are refused with the reason.
TDirPDV InterpretarDir(const QString& valor, const QString& pasta);

// The database client's failure (QSqlError::text()) told in Portuguese: the lock folder that
// refuses this user, a file that cannot be opened or is no database, a server out of reach, a
// table or column missing, login refused... keeping every name, path and system reason it gave;
// a text it does not know is kept as it came.
QString CausaDoBanco(const QString& texto);

// A request to the tax authority that never reached it ("Erro Interno: %d\r\nErro HTTP: 0\r\nURL:
// ..." and a cause of a connection not made: a name not found, a connection refused or not made
// in time) told as one sentence: the service's address, what failed with which address and port,
// and that the network or the address is at fault. Any other message as it came.
QString ExplicarFalhaDeRede(const QString& mensagem);

}  // namespace fiscal::app
