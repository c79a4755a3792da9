#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace fiscal::test {

// One row of STR_PONTOSVENDA; an absent value is stored as NULL.
struct PontoVenda {
    int id = 1;
    std::optional<QString> nome;
    std::optional<QString> conta;
    std::optional<QString> usuario;
    std::optional<QString> senha;
    std::optional<QString> pop;
    std::optional<int> popPorta;
    std::optional<QString> smtp;
    std::optional<int> smtpPorta;
};

// The nine columns of the point-of-sale table, as the program reads them.
QString CriarTabelaPontosVenda();
QString InserirPontoVenda(const PontoVenda& row);

// Point-of-sale databases for tests: files made with isql-fb on the embedded engine (no server),
// in a temporary folder of their own. The engine's lock folder (FIREBIRD_LOCK) is one temporary
// folder per test process, set before the first database is made.
class PdvDatabase {
public:
    PdvDatabase();
    ~PdvDatabase();
    PdvDatabase(const PdvDatabase&) = delete;
    PdvDatabase& operator=(const PdvDatabase&) = delete;

    // Creates the file `name` (UTF-8 character set) and runs the statements in it; answers its
    // path, or an empty text with isql-fb's output in error.
    QString Create(const QString& name, const QStringList& statements, QString* error = nullptr);
    // The table and the given rows.
    QString CreateWithRows(const QString& name, const std::vector<PontoVenda>& rows, QString* error = nullptr);

    const QString& Folder() const { return folder_; }

private:
    QString folder_;
};

// isql-fb is installed (scripts/setup).
bool IsqlDisponivel();
// Why a test cannot open a database here; empty when it can. Besides a missing isql-fb: in
// AddressSanitizer builds the leak checker stops the process at exit while it scans the engine's
// thread-local blocks, so such tests run there only with leak detection off.
QString MotivoSemFirebird();

}  // namespace fiscal::test
