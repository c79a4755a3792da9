/*
 * Builds embedded Firebird databases for tests by writing an SQL script into a temporary folder
 * owned by each instance and running isql-fb on it. The row helpers turn PontoVenda values into
 * literal CREATE and INSERT statements, quoting text and writing NULL for absent values, and
 * CreateWithRows passes them to Create. Before the first database is made, one lock folder for the
 * whole process is created and exported as FIREBIRD_LOCK. In AddressSanitizer builds, constructing
 * any PdvDatabase also switches the leak check off for the process. Each instance deletes its
 * folder, with its scripts and databases, when it is destroyed.
 */
#include "tests/support/pdv_database.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
namespace {
// Only ever set to true, at the first PdvDatabase, so from then on the leak check stays off for
// the rest of the process.
std::atomic<bool> motorFirebird{false};
}

// The leak checker crashes at exit reading the Firebird engine's thread-local blocks: a test
// process that opened a database skips the leak check (address and undefined-behaviour checks stay).
extern "C" int __lsan_is_turned_off() { return motorFirebird.load() ? 1 : 0; }
#endif

namespace fiscal::test {

namespace {

// Looked up on the PATH by IsqlDisponivel and started by this name in Create.
const char kIsql[] = "isql-fb";

// Builds an SQL literal by doubling each single quote, so O'Brien becomes 'O''Brien'. An absent
// value gives the bare keyword NULL, without quotes.
QString Texto(const std::optional<QString>& v)
{
    if (!v)
        return QStringLiteral("NULL");
    QString s = *v;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QString Inteiro(const std::optional<int>& v) { return v ? QString::number(*v) : QStringLiteral("NULL"); }

// The engine reads FIREBIRD_LOCK once per process: one folder for the whole run, removed at exit.
class PastaTrava {
public:
    // Auto-removal is switched off so the folder outlives tmp; the destructor removes it when the
    // static object is destroyed at exit.
    PastaTrava()
    {
        QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fiscal-fblock-XXXXXX"));
        tmp.setAutoRemove(false);
        path_ = tmp.path();
        // Child processes such as isql-fb inherit this process's environment, so every one of them
        // uses this lock folder.
        qputenv("FIREBIRD_LOCK", QFile::encodeName(path_));
    }
    ~PastaTrava() { QDir(path_).removeRecursively(); }

private:
    QString path_;
};

// A function-local static is built on the first call only, so every PdvDatabase in the process
// shares one lock folder.
void GarantirPastaTrava() { static PastaTrava trava; }

}  // namespace

// The column order matters: InserirPontoVenda fills the columns by position.
QString CriarTabelaPontosVenda()
{
    return QStringLiteral(
        "CREATE TABLE STR_PONTOSVENDA (ID_PONTOVENDA INTEGER NOT NULL, TX_NOME VARCHAR(60), "
        "TX_EMAIL_CONTA VARCHAR(60), TX_EMAIL_USUARIO VARCHAR(40), TX_EMAIL_SENHA VARCHAR(40), "
        "TX_EMAIL_POP VARCHAR(40), TX_EMAIL_POP_PORTA INTEGER, TX_EMAIL_SMTP VARCHAR(40), "
        "TX_EMAIL_SMTP_PORTA INTEGER)");
}

// The values follow the table's column order. The id is always written as a number, never NULL.
// For example, id 2 with only nome "Loja" gives (2, 'Loja', NULL, NULL, NULL, NULL, NULL, NULL,
// NULL).
QString InserirPontoVenda(const PontoVenda& r)
{
    return QStringLiteral("INSERT INTO STR_PONTOSVENDA VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9)")
        .arg(QString::number(r.id), Texto(r.nome), Texto(r.conta), Texto(r.usuario), Texto(r.senha), Texto(r.pop),
             Inteiro(r.popPorta), Texto(r.smtp), Inteiro(r.smtpPorta));
}

bool IsqlDisponivel() { return !QStandardPaths::findExecutable(QString::fromLatin1(kIsql)).isEmpty(); }

// Only the presence of isql-fb is checked here; an empty answer means it was found on the PATH.
QString MotivoSemFirebird()
{
    if (!IsqlDisponivel())
        return QStringLiteral("isql-fb is not installed (scripts/setup)");
    return QString();
}

PdvDatabase::PdvDatabase()
{
#if defined(__SANITIZE_ADDRESS__)
    motorFirebird.store(true);
#endif
    // The lock folder has to be in the environment before Create starts any isql-fb run.
    GarantirPastaTrava();
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fiscal-pdv-XXXXXX"));
    tmp.setAutoRemove(false);
    // Auto-removal is off so the folder survives tmp; ~PdvDatabase removes it.
    folder_ = tmp.path();
}

PdvDatabase::~PdvDatabase() { QDir(folder_).removeRecursively(); }

QString PdvDatabase::Create(const QString& name, const QStringList& statements, QString* error)
{
    const QString path = folder_ + QLatin1Char('/') + name;
    // The script starts with CREATE DATABASE, so the later statements run in the new file. Each
    // statement gets ";" added here, so callers pass statements without it, and the final COMMIT
    // keeps what they did.
    QString sql = QStringLiteral("SET SQL DIALECT 3;\nCREATE DATABASE '%1' USER 'SYSDBA' PASSWORD 'masterkey' "
                                 "DEFAULT CHARACTER SET UTF8;\n")
                      .arg(path);
    for (const QString& s : statements)
        sql += s + QStringLiteral(";\n");
    sql += QStringLiteral("COMMIT;\n");

    const QString script = folder_ + QLatin1Char('/') + name + QStringLiteral(".sql");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly) || f.write(sql.toUtf8()) < 0) {
        if (error)
            *error = QStringLiteral("cannot write ") + script;
        return QString();
    }
    // The file is closed so its whole content is on disk before isql-fb reads it.
    f.close();

    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // -b makes isql-fb stop at the first failing statement so its exit code shows the failure; -ch
    // sets the connection character set and -i names the script.
    isql.start(QString::fromLatin1(kIsql), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"),
                                             QStringLiteral("UTF8"), QStringLiteral("-i"), script});
    const bool terminou = isql.waitForFinished(60000);
    const QString saida = QString::fromUtf8(isql.readAll());
    // Success needs a normal exit with code 0 and the database file present. The output is merged,
    // so the error text holds isql-fb's messages.
    if (!terminou || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0 || !QFile::exists(path)) {
        // Only a run still going after the 60-second wait is killed.
        if (!terminou)
            isql.kill();
        if (error)
            *error = QStringLiteral("isql-fb failed: ") + saida + isql.errorString();
        return QString();
    }
    return path;
}

QString PdvDatabase::CreateWithRows(const QString& name, const std::vector<PontoVenda>& rows, QString* error)
{
    // The table comes first, then one INSERT per row; an empty vector gives just the empty table.
    QStringList statements{CriarTabelaPontosVenda()};
    for (const PontoVenda& r : rows)
        statements << InserirPontoVenda(r);
    return Create(name, statements, error);
}

}  // namespace fiscal::test
