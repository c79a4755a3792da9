/*
 * Tests the file exchange between TRORuIntegrador, its TComandoIntegrador and a simulated
 * integrator program. The exchange writes a command file into the input folder and waits for an
 * answer in the output folder. The fixture's frozen clock turns each of the exchange's waits into
 * a call of IntegradorDuplo::Passo, which takes the command files and writes the answers, so
 * time-outs of 25 s or more run without real waiting. SetUp wires the folders, the clock hook, the
 * log handler and the session number handler. A test then fills numeros and calls Responde before
 * it sends. One test uses a real writer thread on the system clock, and a watchdog guards the test
 * that puts FIFOs in the output folder.
 */
#include "fiscal/security/integrador.h"

#include "integrador_xml_helper.h"
#include "platform/codepage/codepage.h"
#include "platform/core/clock.h"
#include "platform/core/trim.h"
#include "tests/support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace fiscal {
namespace {

using test::XmlDoc;

// Ends the run when the guarded scope has not finished within the given seconds: a hang is a
// failure, not a stuck test.
class Vigia {
public:
    // The thread starts as soon as the constructor runs and waits on fim_cv_. wait_for with a
    // predicate returns false only when the seconds have passed with fim_ still false. _Exit(3)
    // then ends the process at once, without destructors or gtest teardown, so a thread blocked in
    // a system call cannot keep the run alive.
    Vigia(int segundos, const char* oque)
        : fio_([this, segundos, oque] {
              std::unique_lock<std::mutex> trava(mutex_);
              if (!fim_cv_.wait_for(trava, std::chrono::seconds(segundos), [this] { return fim_; })) {
                  std::fprintf(stderr, "watchdog: %s still running after %d s\n", oque, segundos);
                  std::_Exit(3);
              }
          })
    {
    }
    // fim_ is set under the mutex so the waiting predicate cannot miss it between its check and
    // its sleep. The notify wakes the thread early, so a guarded scope that finishes in time costs
    // no waiting, and join keeps the thread from outliving the members it uses.
    ~Vigia()
    {
        {
            std::lock_guard<std::mutex> trava(mutex_);
            fim_ = true;
        }
        fim_cv_.notify_all();
        fio_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable fim_cv_;
    bool fim_ = false;
    // This member must stay declared after mutex_, fim_cv_ and fim_. Members are built in
    // declaration order, and the thread locks and reads them from its first instruction.
    std::thread fio_;
};

// A frozen clock (15:00 UTC, 12:00 local) whose Sleep lets the integrator double act.
class RelogioIntegrador : public FixedClock {
public:
    // The instant is given in UTC with a zone three hours behind. NowUtc therefore reads 15:00
    // while local time reads 12:00, which is the hhmmss the command file names (120005, 120010)
    // and the log stamps carry.
    RelogioIntegrador()
        : FixedClock(QDateTime(QDate(2026, 3, 10), QTime(15, 0, 0), QTimeZone::utc()), QTimeZone(-3 * 3600))
    {
    }
    // The base call moves the frozen time forward by ms, which is how the exchange's time-outs
    // elapse. The duration is recorded, and then AoDormir lets the simulated integrator act
    // between two looks of the exchange.
    void Sleep(int ms) override
    {
        FixedClock::Sleep(ms);
        sonos << ms;
        if (AoDormir)
            AoDormir();
    }
    // When this is empty, a sleep only advances the clock.
    std::function<void()> AoDormir;
    // Every sleep duration, in call order. Tests count the 500 and 50 ms entries to tell which
    // waits the exchange took, and an empty list shows it never waited.
    QList<int> sonos;
};

// ASSERT_TRUE in a void helper only returns from this helper, so the caller goes on after the
// failure is recorded. Truncate replaces what an earlier row left in the file.
void Gravar(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A path that cannot be opened, such as a folder or a removed file, gives empty bytes, so a
// comparison against expected content fails rather than throws.
QByteArray Ler(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An answer of the integrator for a command number.
QByteArray Resposta(int numero, const QString& corpo, const QString& codigo = QStringLiteral("AP"))
{
    // The multi-argument arg fills %2 and %3 in one pass, so a '%' inside corpo is not substituted
    // again. For example, Resposta(7, "<Resposta>…</Resposta>") gives
    // "<Integrador><Identificador><Valor>7</Valor></Identificador>…" encoded as CP-1252, like the
    // files the integrator writes.
    return StringToCp1252(QStringLiteral("<Integrador><Identificador><Valor>%1</Valor></Identificador>"
                                         "<IntegradorResposta><Codigo>%2</Codigo><Valor>v</Valor>"
                                         "</IntegradorResposta>%3</Integrador>")
                              .arg(numero)
                              .arg(codigo, corpo));
}

// Plays the integrator program: takes every command file from the input folder and, when
// Responder gives bytes, writes them as the answer into the output folder.
struct IntegradorDuplo {
    // Copied from the fixture in SetUp.
    QString entrada, saida;
    // While false, Passo leaves the command files in place, as when no integrator program runs.
    bool ativo = false;
    // Gives the answer bytes for a command number. Empty bytes mean no answer file, which lets a
    // test write its own file from inside this function.
    std::function<QByteArray(int numero)> Responder;
    QStringList nomes;        // command files taken
    // The raw bytes of each taken file, at the same index as its name in nomes.
    QList<QByteArray> comandos;

    // Only *.xml entries are taken, in name order, so the ".tmp" the exchange writes before
    // renaming is never picked up half-written. Each file is read, removed and recorded. Its
    // number comes from the first Identificador/Valor, and a file with no match yields toInt of an
    // empty string, which is 0. The answer goes to "resposta-<n>.xml" in the output folder.
    void Passo()
    {
        if (!ativo)
            return;
        const auto arquivos = QDir(entrada).entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
        for (const QFileInfo& fi : arquivos) {
            const QByteArray bytes = Ler(fi.filePath());
            QFile::remove(fi.filePath());
            nomes << fi.fileName();
            comandos << bytes;
            // Static, so the pattern is compiled once for every call and every test.
            static const QRegularExpression re(QStringLiteral("<Identificador><Valor>(\\d+)</Valor>"));
            const int numero = re.match(Cp1252ToString(bytes)).captured(1).toInt();
            const QByteArray r = Responder ? Responder(numero) : QByteArray();
            if (!r.isEmpty())
                Gravar(saida + QStringLiteral("/resposta-%1.xml").arg(numero), r);
        }
    }
};

class IntegradorTest : public ::testing::Test {
protected:
    // The exchange writes into and lists both folders, so they must exist first. The hook runs the
    // simulated integrator, then adds any command file still in the input folder to vistos. When
    // the integrator is inactive, nothing removes them, and vistos collects every rewritten name
    // in order.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(entrada));
        ASSERT_TRUE(QDir().mkpath(saida));
        duplo.entrada = entrada;
        duplo.saida = saida;
        relogio.AoDormir = [this] {
            duplo.Passo();
            for (const QString& n : QDir(entrada).entryList({QStringLiteral("*.xml")}, QDir::Files))
                if (!vistos.contains(n))
                    vistos << n;
        };
        integ.SetPastaInput(entrada);
        integ.SetPastaOutput(saida);
        // Collects every log line and leaves the handled flag as it comes in.
        integ.OnGravarLog = [this](const QString& linha, bool&) { log << linha; };
        // Hands out the queued numbers front first. Once numeros is empty, n is left alone and the
        // integrator keeps the number it chose itself.
        integ.OnGetNumeroSessao = [this](int& n) {
            if (!numeros.isEmpty())
                n = numeros.takeFirst();
        };
    }

    // The integrator answers every command with Resposta(numero, corpo, codigo).
    void Responde(const QString& corpo, const QString& codigo = QStringLiteral("AP"))
    {
        // corpo and codigo are captured by value, so the function outlives the caller's strings.
        duplo.ativo = true;
        duplo.Responder = [corpo, codigo](int n) { return Resposta(n, corpo, codigo); };
    }

    qint64 Decorrido() const { return inicio.msecsTo(relogio.NowUtc()); }
    // Folders are listed too, so a leftover ".tmp", ".xml" or folder shows in a failure message.
    QStringList Entrada() const { return QDir(entrada).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

    // Declaration order is construction order. dir comes before the paths built from it, and
    // relogio comes before escopo and inicio, which use it.
    test::TempDir dir;
    QString entrada = dir.File(QStringLiteral("in"));
    QString saida = dir.File(QStringLiteral("out"));
    RelogioIntegrador relogio;
    // While the fixture lives, this routes the clock calls of the code under test to relogio,
    // which is why the exchange's waits run AoDormir. integ is declared later, so it is destroyed
    // first.
    ScopedClock escopo{&relogio};
    QDateTime inicio = relogio.NowUtc();
    IntegradorDuplo duplo;
    // Filled only while the simulated integrator leaves files in place.
    QStringList vistos;  // command files seen in the input folder
    TRORuIntegrador integ;
    QStringList log;
    // Each session number request takes the first entry.
    QList<int> numeros;  // command numbers handed out next
};

// A new object starts with the Windows folders, a 30 s time-out, no log file and no time-out
// error.
TEST_F(IntegradorTest, DefaultsAndFolderSettings)
{
    TRORuIntegrador novo;
    EXPECT_EQ(novo.PastaInput(), "C:\\Integrador\\Input\\");
    EXPECT_EQ(novo.PastaOutput(), "C:\\Integrador\\Output\\");
    EXPECT_EQ(novo.Timeout(), 30);
    EXPECT_TRUE(novo.ArqLOG.isEmpty());
    EXPECT_FALSE(novo.ErroTimeout());

    const struct {
        const char* dado;
        const char* fica;
    } rows[] = {{"  /var/int/in  ", "/var/int/in/"}, {"/a/", "/a/"}, {"D:\\x\\", "D:\\x\\"}, {"   ", ""}};
    // The setters trim the value and add a trailing '/' when no separator ends it. For example, "
    // /var/int/in  " becomes "/var/int/in/", "D:\x\" keeps its backslash, and a blank value stays
    // empty with no separator added.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dado);
        novo.SetPastaInput(QString::fromUtf8(row.dado));
        novo.SetPastaOutput(QString::fromUtf8(row.dado));
        EXPECT_EQ(novo.PastaInput(), row.fica);
        EXPECT_EQ(novo.PastaOutput(), row.fica);
    }
}

// No integrator: the wait lasts the time-out (floored at 25 s, TimeOutComando first), then the
// last command file is deleted and the exchange raises.
TEST_F(IntegradorTest, TimeOutChoiceAndFloor)
{
    const struct {
        const char* name;
        int timeout;
        int timeOutComando;
        int segundos;
    } rows[] = {
        {"Timeout 10 waits 25 s", 10, 0, 25},
        {"Timeout 30 waits 30 s", 30, 0, 30},
        {"TimeOutComando above 0 wins", 10, 40, 40},
        {"TimeOutComando below the floor", 60, 5, 25},
        {"TimeOutComando 26 beats a longer Timeout", 60, 26, 26},
    };
    // Each row traced: Timeout 10 rises to the 25 s floor, a TimeOutComando of 40 replaces Timeout
    // 10, a TimeOutComando of 5 rises to 25 even though Timeout is 60, and 26 wins over 60 because
    // a positive TimeOutComando takes precedence.
    TComandoIntegrador& cmd = integ.ComandoIntegrador();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cmd.Timeout = row.timeout;
        const QDateTime antes = relogio.NowUtc();
        try {
            cmd.EnviaComando(7, QStringLiteral("Cmd"), "<x/>", row.timeOutComando);
            ADD_FAILURE() << "no exception";
        } catch (const EComandoIntegradorException& e) {
            EXPECT_EQ(e.Message(), "Sem Resposta do Integrador");
        }
        const qint64 ms = antes.msecsTo(relogio.NowUtc());
        // The 300 ms margin allows for the length of the last sleep before the deadline is seen.
        EXPECT_GE(ms, row.segundos * 1000);
        EXPECT_LT(ms, row.segundos * 1000 + 300);
        EXPECT_TRUE(cmd.ErroTimeout());
        // The command file is deleted on time-out, so the next row starts with an empty folder.
        EXPECT_TRUE(Entrada().isEmpty()) << Entrada().join(' ').toStdString();
    }
}

TEST_F(IntegradorTest, WithoutAnIntegratorTheCommandIsRewrittenEveryFiveSecondsThenDeleted)
{
    // A Timeout of 10 waits the 25 s floor.
    integ.SetTimeout(10);
    TComandoIntegrador& cmd = integ.ComandoIntegrador();
    EXPECT_THROW(cmd.EnviaComando(7, QStringLiteral("EnviarPagamento"), "<cmd>\xE7</cmd>"),
                 EComandoIntegradorException);

    // The name is the lowercased command plus its number. Every 5 s the command is written again
    // under a name carrying the local hhmmss. Over 25 s this makes five names, at 0, 5, 10, 15 and
    // 20 s.
    EXPECT_EQ(vistos, QStringList({"enviarpagamento-7.xml", "enviarpagamento-7-120005.xml",
                                   "enviarpagamento-7-120010.xml", "enviarpagamento-7-120015.xml",
                                   "enviarpagamento-7-120020.xml"}));
    EXPECT_TRUE(Entrada().isEmpty());
    EXPECT_TRUE(cmd.ErroTimeout());

    const QString ultimo = entrada + QStringLiteral("/enviarpagamento-7-120020.xml");
    // Each of the first four files is deleted when its successor is written. The fifth is deleted
    // at the time-out and logged with the plain "Apagando arquivo: " prefix.
    EXPECT_EQ(log.filter(QStringLiteral("Apagando arquivo não processado: ")).size(), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("Apagando arquivo: ") + ultimo));
    // Each rewrite also goes through a ".tmp" that is then renamed.
    EXPECT_TRUE(log.contains(QStringLiteral("Renomeando arquivo: ") + entrada +
                             QStringLiteral("/enviarpagamento-7-120005.tmp para: ") + entrada +
                             QStringLiteral("/enviarpagamento-7-120005.xml")));
    // The exception is logged, and it is the last line.
    EXPECT_EQ(log.last(), "EComandoIntegradorException: Sem Resposta do Integrador");
}

TEST_F(IntegradorTest, CommandFileCarriesTheBytesAndTheAnswerFileIsDeleted)
{
    numeros = {7};
    Responde(QStringLiteral("<Resposta><retorno>ok</retorno></Resposta>"));
    // An answer for another number and a file that is not XML sit in the output folder. Both must
    // stay untouched, and only the answer for our number is taken and deleted.
    const QByteArray outra = Resposta(8, QStringLiteral("<Resposta><retorno>de outro</retorno></Resposta>"));
    Gravar(saida + QStringLiteral("/outra.xml"), outra);
    Gravar(saida + QStringLiteral("/lixo.xml"), "isto n\xE3o \xE9 XML");

    const QByteArray comando("<Integrador><Identificador><Valor>7</Valor></Identificador><a>\xE7</a></Integrador>");
    TComandoIntegrador& cmd = integ.ComandoIntegrador();
    // The returned value is the retorno text.
    EXPECT_EQ(cmd.EnviaComando(7, QStringLiteral("Teste"), comando), "ok");

    EXPECT_EQ(duplo.nomes, QStringList{"teste-7.xml"});
    // The bytes reach the file unchanged, including the byte above 0x7F, with no re-encoding.
    EXPECT_EQ(duplo.comandos.value(0), comando);
    EXPECT_EQ(QDir(saida).entryList(QDir::Files, QDir::Name), QStringList({"lixo.xml", "outra.xml"}));
    EXPECT_EQ(Ler(saida + QStringLiteral("/outra.xml")), outra);
    EXPECT_TRUE(Entrada().isEmpty());
    EXPECT_EQ(cmd.IntegradorResposta().Identificador, 7);
    EXPECT_EQ(cmd.IntegradorResposta().Codigo, "AP");
    EXPECT_FALSE(cmd.ErroTimeout());
}

// Traced rows: entities in retorno are decoded, and the text is split on '|' with trailing empty
// fields kept, so "a|b & c||" gives four fields. A leading backslash and quote are stripped. Code
// EE, or an answer with no Resposta group, returns the whole answer. An Erro group shows up in
// ErroResposta while retorno is still returned.
TEST_F(IntegradorTest, AnswerExtraction)
{
    const struct {
        const char* name;
        QString corpo;
        QString codigo;
        bool inteira;  // the whole (trimmed) answer comes back
        QString resultado;
        QStringList respostas;
        QString erro;
    } rows[] = {
        {"retorno with entities", "<Resposta><retorno>a|b &amp; c||</retorno></Resposta>", "AP", false, "a|b & c||",
         {"a", "b & c", "", ""}, ""},
        {"Resposta leaf", "<Resposta>x|y</Resposta>", "AP", false, "x|y", {"x", "y"}, ""},
        {"leading backslash and quote", "<Resposta><retorno>\\\"p1|\"p2\"</retorno></Resposta>", "AP", false,
         "p1|\"p2\"", {"p1", "\"p2\""}, ""},
        {"EE is returned whole", "<Resposta><retorno>r</retorno></Resposta>", "EE", true, "", {}, ""},
        {"no groups: whole", "<Outra>z</Outra>", "AP", true, "", {}, ""},
        {"retorno and Erro", "<Resposta><retorno>ok</retorno></Resposta><Erro><m>e</m></Erro>", "AP", false, "ok",
         {"ok"}, "<Erro><m>e</m></Erro>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        numeros = {500};
        duplo.ativo = true;
        const QByteArray bytes = Resposta(500, row.corpo, row.codigo);
        // The padding with CRLF and spaces checks that UltimaResposta is the trimmed file, equal
        // to the unpadded bytes.
        duplo.Responder = [&](int n) { return "\r\n  " + Resposta(n, row.corpo, row.codigo) + "  \r\n"; };
        // Clear resets the state left by the previous row. The method name is set again after it.
        integ.Clear();
        integ.SetNomeMetodo(QStringLiteral("Metodo"), false);
        try {
            const QString r = integ.Enviar(true);
            const QString esperado = row.inteira ? Cp1252ToString(bytes) : row.resultado;
            EXPECT_EQ(r, esperado);
            // When the whole answer comes back, Respostas is that whole text split on '|'.
            EXPECT_EQ(integ.Respostas(), row.inteira ? esperado.split(QLatin1Char('|')) : row.respostas);
            EXPECT_EQ(integ.UltimaResposta(), Cp1252ToString(bytes));
            EXPECT_EQ(integ.ErroResposta(), row.erro);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// An answer with only an Erro group raises EIntegradorException whose message is that element's
// text. The exception is logged, and Respostas stays empty.
TEST_F(IntegradorTest, AnErrorOnlyAnswerRaisesWithItsTags)
{
    numeros = {9};
    Responde(QStringLiteral("<Erro><Codigo>99</Codigo><Msg>falhou</Msg></Erro>"));
    integ.SetNomeMetodo(QStringLiteral("M"), false);
    try {
        integ.Enviar(true);
        ADD_FAILURE() << "no exception";
    } catch (const EIntegradorException& e) {
        EXPECT_EQ(e.Message(), "<Erro><Codigo>99</Codigo><Msg>falhou</Msg></Erro>");
    }
    EXPECT_EQ(log.last(), "EIntegradorException: <Erro><Codigo>99</Codigo><Msg>falhou</Msg></Erro>");
    EXPECT_TRUE(integ.Respostas().isEmpty());
}

TEST_F(IntegradorTest, EnviarChecksTheMethodName)
{
    integ.NomeComponente = QStringLiteral("NFCE");
    // The inner try checks the message and rethrows, so that EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        {
            try {
                integ.Enviar(true);
            } catch (const EIntegradorException& e) {
                EXPECT_EQ(e.Message(), "NomeMetodo não definido");
                throw;
            }
        },
        EIntegradorException);
    // The check happens before any file is written or any wait begins.
    EXPECT_TRUE(Entrada().isEmpty());
    EXPECT_TRUE(relogio.sonos.isEmpty());
}

TEST_F(IntegradorTest, HomologationPrefixAndTheNumberQuery)
{
    numeros = {11, 12};
    Responde(QStringLiteral("<Resposta><retorno>r</retorno></Resposta>"));
    integ.NomeComponente = QStringLiteral("NFCE");
    // The true flag adds the H prefix for homologation.
    integ.SetNomeMetodo(QStringLiteral("NfeStatusServico2Soap12"), true);
    EXPECT_EQ(integ.NomeMetodo(), "HNfeStatusServico2Soap12");
    integ.Parametros << QStringLiteral("versaoDados=4.00") << QStringLiteral("cUF=35");
    integ.Enviar(true);
    // Sends a query with the next handler number (12), asking about session 11. NumeroSessao then
    // reports the query's own number.
    integ.ConsultarNumeroSessaoIntegrador(11);

    ASSERT_EQ(duplo.nomes.size(), 2);
    // The method name is lowercased and followed by the frozen local date-time to the second and
    // the number. For the query only the prefix up to the hour is checked, because the frozen time
    // has moved on during the first exchange.
    EXPECT_EQ(duplo.nomes[0], "hnfestatusservico2soap12-20260310120000-11.xml");
    EXPECT_TRUE(duplo.nomes[1].startsWith(QStringLiteral("numerosessao-2026031012"))) << duplo.nomes[1].toStdString();
    EXPECT_TRUE(duplo.nomes[1].endsWith(QStringLiteral("-12.xml"))) << duplo.nomes[1].toStdString();

    const XmlDoc primeiro(duplo.comandos[0]);
    ASSERT_TRUE(primeiro.Ok());
    EXPECT_EQ(primeiro.Str("string(/Integrador/Componente/@Nome)"), "NFCE");
    EXPECT_EQ(primeiro.Str("string(/Integrador/Componente/Metodo/@Nome)"), "HNfeStatusServico2Soap12");
    // numeroSessao is added ahead of the caller's parameters.
    EXPECT_EQ(primeiro.Strs("//Parametros/Parametro/Nome"), QStringList({"numeroSessao", "versaoDados", "cUF"}));

    const XmlDoc consulta(duplo.comandos[1]);
    EXPECT_EQ(consulta.Str("string(/Integrador/Componente/@Nome)"), "ConsultaNumeroSessao");
    EXPECT_EQ(consulta.Str("string(/Integrador/Componente/Metodo/@Nome)"), "numeroSessao");
    EXPECT_EQ(integ.NumeroSessao(), 12);
}

TEST_F(IntegradorTest, TwoSendsWithoutClearCarryBothNumbersNewerFirst)
{
    // The first send takes 101, the second 202 and the query 303.
    numeros = {101, 202, 303};
    Responde(QStringLiteral("<Resposta><retorno>r</retorno></Resposta>"));
    integ.SetNomeMetodo(QStringLiteral("M"), false);
    integ.Parametros << QStringLiteral("cUF=35");
    integ.Enviar(true);
    integ.Enviar(true);
    integ.ConsultarNumeroSessaoIntegrador(202);

    ASSERT_EQ(duplo.comandos.size(), 3);
    const XmlDoc segundo(duplo.comandos[1]);
    EXPECT_EQ(segundo.Str("string(/Integrador/Identificador/Valor)"), "202");
    // Without Clear, the second command carries both numbers, with the newer one inserted in front
    // of the older, followed by the caller's parameters.
    EXPECT_EQ(segundo.Strs("//Parametros/Parametro/Nome"), QStringList({"numeroSessao", "numeroSessao", "cUF"}));
    EXPECT_EQ(segundo.Strs("//Parametros/Parametro/Valor"), QStringList({"202", "101", "35"}));

    const XmlDoc consulta(duplo.comandos[2]);
    EXPECT_EQ(consulta.Str("string(/Integrador/Identificador/Valor)"), "303");
    // The query carries only the number it asks about, none of the parameters of the earlier
    // sends.
    EXPECT_EQ(consulta.Strs("//Parametros/Parametro/Nome"), QStringList{"numeroSessao"});
    EXPECT_EQ(consulta.Strs("//Parametros/Parametro/Valor"), QStringList{"202"});
}

// A handler number is used only when it is above 0. A value of 0, a negative value or no value at
// all falls back to the clock's random draw below 999999.
TEST_F(IntegradorTest, CommandNumberFromTheClockOrTheHandler)
{
    const struct {
        const char* name;
        QList<int> dado;  // what the handler gives; empty: no replacement
        int esperado;     // -1: the random number
    } rows[] = {{"handler 42", {42}, 42}, {"handler 0 discarded", {0}, -1}, {"handler -5 discarded", {-5}, -1},
                {"no replacement", {}, -1}};
    Responde(QStringLiteral("<Resposta><retorno>r</retorno></Resposta>"));
    integ.SetNomeMetodo(QStringLiteral("M"), false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        numeros = row.dado;
        // Seeding both clocks with 99 lets gemeo produce the number the exchange draws next from
        // relogio. This assumes the exchange draws once per send.
        FixedClock gemeo(relogio.NowUtc());  // same seed: the same next random number
        gemeo.SetRandomSeed(99);
        relogio.SetRandomSeed(99);
        const int aleatorio = static_cast<int>(gemeo.Random(999999));
        duplo.nomes.clear();
        integ.Clear();
        integ.SetNomeMetodo(QStringLiteral("M"), false);
        integ.Enviar(false);
        const int esperado = row.esperado < 0 ? aleatorio : row.esperado;
        EXPECT_EQ(integ.NumeroSessao(), esperado);
        ASSERT_EQ(duplo.nomes.size(), 1);
        EXPECT_TRUE(duplo.nomes[0].endsWith(QStringLiteral("-%1.xml").arg(esperado))) << duplo.nomes[0].toStdString();
    }
}

TEST_F(IntegradorTest, BadFoldersAndFailedRenames)
{
    TComandoIntegrador& cmd = integ.ComandoIntegrador();

    // A Windows path does not exist on this platform, so creating the ".tmp" fails and the message
    // names it.
    cmd.SetPastaInput(QStringLiteral("C:\\Integrador\\Input\\"));
    try {
        cmd.EnviaComando(7, QStringLiteral("Cmd"), "<x/>");
        ADD_FAILURE() << "no exception";
    } catch (const EComandoIntegradorException& e) {
        EXPECT_EQ(e.Message(), "Erro ao criar o arquivo: C:\\Integrador\\Input\\cmd-7.tmp");
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("C:\\Integrador\\Input\\cmd-7.tmp")));

    cmd.SetPastaInput(dir.File(QStringLiteral("nao-existe")));
    // The exchange does not create a missing input folder.
    EXPECT_THROW(cmd.EnviaComando(7, QStringLiteral("Cmd"), "<x/>"), EComandoIntegradorException);
    EXPECT_FALSE(QDir(dir.File(QStringLiteral("nao-existe"))).exists());

    // the ".xml" name is taken by a folder: the rename fails and the ".tmp" goes away
    cmd.SetPastaInput(entrada);
    // A folder holding the ".xml" name makes the rename fail. The ".tmp" is removed, the folder
    // stays, and the failure comes before any wait.
    ASSERT_TRUE(QDir().mkpath(entrada + QStringLiteral("/cmd-7.xml")));
    try {
        cmd.EnviaComando(7, QStringLiteral("Cmd"), "<x/>");
        ADD_FAILURE() << "no exception";
    } catch (const EComandoIntegradorException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Erro ao renomear o arquivo: %1/cmd-7.tmp para: %1/cmd-7.xml").arg(entrada));
    }
    EXPECT_EQ(Entrada(), QStringList{"cmd-7.xml"});
    EXPECT_TRUE(relogio.sonos.isEmpty()) << "nothing waited";
}

TEST_F(IntegradorTest, UnreadableAndOversizedAnswersAreSkippedAndLeftInPlace)
{
    numeros = {7};
    Responde(QStringLiteral("<Resposta><retorno>ok</retorno></Resposta>"));
    // A folder named like an answer is skipped without the 500 ms wait that precedes reading a
    // file again.
    ASSERT_TRUE(QDir().mkpath(saida + QStringLiteral("/x.xml")));
    integ.SetNomeMetodo(QStringLiteral("M"), false);
    EXPECT_EQ(integ.Enviar(true), "ok");
    EXPECT_TRUE(QFileInfo(saida + QStringLiteral("/x.xml")).isDir());
    EXPECT_EQ(relogio.sonos.count(500), 0) << "a folder is no file to read again";

    // an answer for our own number that is over the size cap is not taken
    duplo.Responder = nullptr;
    const QString grande = saida + QStringLiteral("/grande.xml");
    {
        QFile f(grande);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Resposta(8, QStringLiteral("<Resposta><retorno>grande</retorno></Resposta>")));
        // The file grows to one byte over TamanhoMaximoResposta, so size alone makes it
        // unacceptable even though its number (8) matches.
        ASSERT_TRUE(f.resize(TComandoIntegrador::TamanhoMaximoResposta + 1));
    }
    numeros = {8};
    // The handler hands out 8, so the oversized file is the answer for this send. It is skipped,
    // the exchange times out, and the file stays.
    EXPECT_THROW(integ.Enviar(true), EComandoIntegradorException);
    EXPECT_TRUE(integ.ErroTimeout());
    EXPECT_TRUE(QFile::exists(grande));
}

// Entries named *.xml that are no regular file (folders, FIFOs, dangling links) or are over the
// size cap cost nothing: the exchange answers within its time-out however many there are, and an
// answer beside them is taken without waiting on them. A FIFO is never opened in a way that blocks
// (the watchdog ends the run if it is).
TEST_F(IntegradorTest, EntriesThatAreNoAnswerCostNothing)
{
    // The watchdog runs on real time. A blocking open of a FIFO would never return, and the frozen
    // clock cannot advance while blocked.
    const Vigia vigia(120, "the integrator exchange");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(QDir().mkpath(saida + QStringLiteral("/pasta-%1.xml").arg(i)));
        // Each round adds a folder, a FIFO and a link to a target that does not exist, all named
        // *.xml: 60 such entries.
        ASSERT_EQ(::mkfifo(QFile::encodeName(saida + QStringLiteral("/fifo-%1.xml").arg(i)).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(saida + QStringLiteral("/nada-%1"), saida + QStringLiteral("/link-%1.xml").arg(i)));
    }
    {
        QFile f(saida + QStringLiteral("/grande.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Resposta(7, QStringLiteral("<Resposta><retorno>grande</retorno></Resposta>")));
        ASSERT_TRUE(f.resize(TComandoIntegrador::TamanhoMaximoResposta + 1));
    }
    // QDir::System is needed to list FIFOs and dangling links, so the snapshot covers every entry.
    const QStringList antes = QDir(saida).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    const QByteArray comando("<Integrador><Identificador><Valor>7</Valor></Identificador></Integrador>");
    TComandoIntegrador& cmd = integ.ComandoIntegrador();
    cmd.Timeout = 25;
    const struct {
        const char* name;
        bool responde;
    } rows[] = {{"no answer: the time-out holds", false}, {"an answer among them is taken", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        duplo.ativo = row.responde;
        duplo.Responder = [](int n) { return Resposta(n, QStringLiteral("<Resposta><retorno>ok</retorno></Resposta>")); };
        relogio.sonos.clear();
        const QDateTime t0 = relogio.NowUtc();
        if (row.responde) {
            try {
                EXPECT_EQ(cmd.EnviaComando(7, QStringLiteral("Teste"), comando), "ok");
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what();
            }
            // An answer among these entries is found without any 500 ms re-read wait.
            EXPECT_EQ(relogio.sonos.count(500), 0);
        } else {
            try {
                cmd.EnviaComando(7, QStringLiteral("Teste"), comando);
                ADD_FAILURE() << "no exception";
            } catch (const EComandoIntegradorException& e) {
                EXPECT_EQ(e.Message(), "Sem Resposta do Integrador");
            }
            EXPECT_TRUE(cmd.ErroTimeout());
        }
        // the clock is the test's: this is the exchange's own reckoning, not the machine's speed
        EXPECT_LE(t0.msecsTo(relogio.NowUtc()), 25 * 1000 + 2000);
        EXPECT_EQ(QDir(saida).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), antes)
            << "entries that are no answer stay where they are";
    }
}

// The integrator writes its answer in two writes. While only the first has landed the file is
// not a whole document: it stays where it is and is read again at the next look; the whole answer
// is returned once the second lands, and only then is the file deleted. One that never completes
// is left in place when the time-out comes.
TEST_F(IntegradorTest, AnAnswerWrittenInTwoPartsIsTakenOnlyWhenWhole)
{
    const QByteArray inteira = Resposta(7, QStringLiteral("<Resposta><retorno>completa</retorno></Resposta>"));
    const struct {
        const char* name;
        qsizetype corte;  // bytes in the first write
        bool completa;    // the second write comes
    } rows[] = {
        {"cut right after the command number", inteira.indexOf("</Identificador>") + 16, true},
        {"cut inside the answer", inteira.indexOf("</retorno>") + 3, true},
        {"only the last '>' missing", inteira.size() - 1, true},
        {"the second write never comes", inteira.indexOf("</Resposta>"), false},
    };
    const QByteArray comando("<Integrador><Identificador><Valor>7</Valor></Identificador></Integrador>");
    const QString arquivo = saida + QStringLiteral("/resposta-7.xml");
    TComandoIntegrador& cmd = integ.ComandoIntegrador();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(arquivo);
        const QByteArray metade = inteira.left(row.corte);
        // Stays -1 until the simulated integrator writes the first part, then counts the sleeps
        // after that. The second part is appended on the sixth.
        int sonosDesdeMetade = -1;
        int olhadasNaMetade = 0;  // looks that found the first write alone
        bool estavaLaAoCompletar = false;
        duplo.ativo = true;
        duplo.Responder = [&](int) {
            sonosDesdeMetade = 0;
            return metade;
        };
        relogio.AoDormir = [&] {
            if (sonosDesdeMetade >= 0) {
                ++sonosDesdeMetade;
                if (row.completa && sonosDesdeMetade == 6) {
                    // Records whether the first part was still in place just before the append.
                    estavaLaAoCompletar = Ler(arquivo) == metade;
                    QFile f(arquivo);
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
                    f.write(inteira.mid(row.corte));
                }
                // each look lists the folder, then sleeps 50 ms, then reads
                if (relogio.sonos.last() == 50 && Ler(arquivo) == metade)
                    ++olhadasNaMetade;
            }
            // Runs after the count, so the answer file is written during the sleep that first
            // starts the count.
            duplo.Passo();
        };
        cmd.Timeout = 25;
        if (row.completa) {
            try {
                EXPECT_EQ(cmd.EnviaComando(7, QStringLiteral("Teste"), comando), "completa");
                // Resposta holds the whole answer, not only the part present at the first look.
                EXPECT_EQ(cmd.Resposta(), Cp1252ToString(inteira));
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_TRUE(estavaLaAoCompletar) << "the first write was taken away before the second";
            EXPECT_FALSE(QFile::exists(arquivo)) << "a whole answer is deleted once read";
        } else {
            EXPECT_THROW(cmd.EnviaComando(7, QStringLiteral("Teste"), comando), EComandoIntegradorException);
            EXPECT_TRUE(cmd.ErroTimeout());
            // The answer stays in place when the time-out ends the exchange.
            EXPECT_EQ(Ler(arquivo), metade) << "an incomplete answer is left in place";
        }
        // At least two looks must have found the half-written file, so the wait on a partial file
        // is really exercised.
        EXPECT_GE(olhadasNaMetade, 2) << "the looks never saw the first write alone";
    }
}

// What makes an answer file ours and whole. The integrator writes its answer complete (a
// temporary, then a rename), so an answer whose root element is closed is taken even when it is
// not well-formed XML, and the text reading extracts from it what it can. The command number
// counts only outside comments: an answer for another command that quotes ours in a comment is
// not ours and stays in place.
TEST_F(IntegradorTest, AnswerFilesTakenOrLeftInPlace)
{
    const QByteArray outra = Resposta(8, QStringLiteral("<Resposta><retorno>segunda</retorno></Resposta>"));
    const struct {
        const char* name;
        QByteArray arquivo;  // written for command 7
        // Traced rows: a raw '&', a control character and a second root element are all taken
        // because the first root is closed. A declaration, a comment and blank lines around the
        // answer are trimmed. An answer cut two bytes short is not taken. Our number inside a
        // comment does not make another command's answer ours.
        const char* resultado;  // empty: not taken, the exchange times out
    } rows[] = {
        {"a raw & in retorno", Resposta(7, QStringLiteral("<Resposta><retorno>P&D|1</retorno></Resposta>")), "P&D|1"},
        {"a control character", Resposta(7, QStringLiteral("<Resposta><retorno>ok\x01|2</retorno></Resposta>")),
         "ok\x01|2"},
        {"two root elements", Resposta(7, QStringLiteral("<Resposta><retorno>primeira</retorno></Resposta>")) + outra,
         "primeira"},
        {"declaration, comment and blanks around",
         "<?xml version=\"1.0\"?>\r\n<!-- integrador -->\r\n" +
             Resposta(7, QStringLiteral("<Resposta><retorno>r & s</retorno></Resposta>")) + "\r\n\r\n",
         "r & s"},
        {"a raw & in a half-written answer",
         Resposta(7, QStringLiteral("<Resposta><retorno>P&D</retorno></Resposta>")).chopped(2), ""},
        {"a comment naming our number in another command's answer",
         "<!-- <Identificador><Valor>7</Valor></Identificador> -->" + outra, ""},
        {"our number only inside a comment of the header",
         StringToCp1252(QStringLiteral("<Integrador><!-- <Identificador><Valor>7</Valor></Identificador> -->"
                                       "<Identificador><Valor>8</Valor></Identificador>"
                                       "<Resposta><retorno>x</retorno></Resposta></Integrador>")),
         ""},
    };
    const QString arquivo = saida + QStringLiteral("/resposta.xml");
    TComandoIntegrador& cmd = integ.ComandoIntegrador();
    cmd.Timeout = 25;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(arquivo);
        duplo.ativo = true;
        duplo.Responder = [&](int) {
            // The row's file goes to a fixed name, and the empty return keeps the simulated
            // integrator from writing a second file.
            Gravar(arquivo, row.arquivo);
            return QByteArray();
        };
        const QString esperado = QString::fromLatin1(row.resultado);
        if (!esperado.isEmpty()) {
            try {
                EXPECT_EQ(cmd.EnviaComando(7, QStringLiteral("Teste"), "<x/>"), esperado);
                // Resposta is the trimmed text of the whole file, including the declaration, the
                // comment and any second root.
                EXPECT_EQ(cmd.Resposta(), Trim(Cp1252ToString(row.arquivo)));
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what();
            }
            EXPECT_FALSE(QFile::exists(arquivo)) << "a taken answer is deleted";
        } else {
            EXPECT_THROW(cmd.EnviaComando(7, QStringLiteral("Teste"), "<x/>"), EComandoIntegradorException);
            EXPECT_TRUE(cmd.ErroTimeout());
            EXPECT_EQ(Ler(arquivo), row.arquivo) << "the file stays as written";
        }
    }
}

// The same with a real writer: another thread keeps the answer file open across its two writes,
// with a pause between them, while the exchange waits on the system's clock.
TEST(IntegradorEscritor, AnswerWrittenInTwoWritesByAnotherThread)
{
    // There is no ScopedClock here, so the exchange waits on the system clock.
    test::TempDir dir;
    const QString entrada = dir.File(QStringLiteral("in"));
    const QString saida = dir.File(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(entrada));
    ASSERT_TRUE(QDir().mkpath(saida));
    TRORuIntegrador integ;
    integ.SetPastaInput(entrada);
    integ.SetPastaOutput(saida);
    TComandoIntegrador& cmd = integ.ComandoIntegrador();

    const QByteArray inteira = Resposta(42, QStringLiteral("<Resposta><retorno>inteira</retorno></Resposta>"));
    const QString arquivo = saida + QStringLiteral("/resposta-42.xml");
    // Atomic because the writer thread sets them while the main thread runs the exchange.
    std::atomic<bool> pegouComando{false}, estavaLa{false};
    std::thread integrador([&] {
        // Gives up after 10 s of real time if the command file never appears.
        const QDeadlineTimer prazo(10000);
        while (!prazo.hasExpired() && !QFile::exists(entrada + QStringLiteral("/teste-42.xml")))
            QThread::msleep(5);
        // A failed remove leaves pegouComando false, which the ASSERT below reports.
        if (!QFile::remove(entrada + QStringLiteral("/teste-42.xml")))
            return;
        pegouComando = true;
        QFile f(arquivo);
        if (!f.open(QIODevice::WriteOnly))
            return;
        // The first write stops before "<Resposta>", so the root is open across the pause.
        const qsizetype corte = inteira.indexOf("<Resposta>");
        f.write(inteira.left(corte));
        f.flush();
        QThread::msleep(400);  // the exchange looks about every 150 ms
        // The file must still exist after 400 ms. The exchange looked at it several times while it
        // was incomplete and must not have taken or deleted it.
        estavaLa = QFile::exists(arquivo);
        f.write(inteira.mid(corte));
        f.close();
    });

    QString resultado;
    try {
        resultado = cmd.EnviaComando(42, QStringLiteral("Teste"), "<x/>");
    } catch (const Exception& e) {
        ADD_FAILURE() << e.what();
    }
    // Joined before any assertion, so the thread never outlives the objects it captured by
    // reference.
    integrador.join();
    ASSERT_TRUE(pegouComando);
    EXPECT_EQ(resultado, "inteira");
    EXPECT_EQ(cmd.Resposta(), Cp1252ToString(inteira));
    EXPECT_TRUE(estavaLa) << "the answer was deleted while still being written";
    EXPECT_FALSE(QFile::exists(arquivo));
}

TEST_F(IntegradorTest, LogHandlerAndLogFile)
{
    numeros = {7};
    Responde(QStringLiteral("<Resposta><retorno>ok</retorno></Resposta>"));
    integ.ArqLOG = dir.File(QStringLiteral("integrador.log"));
    integ.OnGravarLog = [this](const QString& linha, bool& tratado) {
        log << linha;
        // Lines marked handled are kept out of ArqLOG, while every line still reaches this list.
        tratado = linha.startsWith(QStringLiteral("Criando arquivo"));
    };
    integ.SetNomeMetodo(QStringLiteral("M"), false);
    integ.Enviar(true);

    const QString arquivo = Cp1252ToString(Ler(integ.ArqLOG));
    QStringList linhas = arquivo.split(QStringLiteral("\r\n"));
    // Each file line ends in CRLF, so splitting leaves one empty last element.
    ASSERT_EQ(linhas.takeLast(), "");
    // Every line the handler did not mark reaches the file exactly once.
    EXPECT_EQ(linhas.size(), log.size() - log.filter(QRegularExpression(QStringLiteral("^Criando arquivo"))).size());
    EXPECT_TRUE(linhas.first().startsWith(QStringLiteral("10/03/26 12:00:00:000 - Sessão: 7, Dados: <Integrador>")))
        << linhas.first().toStdString();
    // Each file line starts with the local date, then the time with milliseconds after a colon,
    // then " - ".
    static const QRegularExpression prefixo(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d - "));
    for (const QString& l : linhas) {
        EXPECT_TRUE(prefixo.match(l).hasMatch()) << l.toStdString();
        EXPECT_FALSE(l.contains(QStringLiteral("Criando arquivo"))) << "handled lines stay out of the file";
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Sessão: 7, Resposta: ok")));
    // The waiting routine logs under the session number.
    EXPECT_FALSE(log.filter(QStringLiteral(" - AguardaArqResposta, sessao: 7")).isEmpty());
}

// The validator's key and the card holder's data stay out of the log, not out of the command.
TEST_F(IntegradorTest, PaymentCommandsMaskConfidentialValuesInTheLog)
{
    integ.ArqLOG = dir.File(QStringLiteral("integrador.log"));
    numeros = {31, 32};
    duplo.ativo = true;
    // The answer repeats the card values so the log of the answer is also checked for masking.
    duplo.Responder = [](int n) {
        return Resposta(n, QStringLiteral("<Resposta><retorno>OK</retorno><Bin>498765</Bin>"
                                          "<DonoCartao>MARIA SILVA</DonoCartao><DataExpiracao>12/29</DataExpiracao>"
                                          "<Parcelas>2</Parcelas></Resposta>"));
    };

    TStatusPagamento status;
    status.ChaveAcessoValidador = QStringLiteral("CHAVE-SECRETA");
    status.Bin = QStringLiteral("498765");
    status.DonoCartao = QStringLiteral("MARIA SILVA");
    status.DataExpiracao = QStringLiteral("12/29");
    // The handler gives 31 to this command and 32 to the next.
    const auto r1 = integ.EnviarStatusPagamento(status);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->Retorno, "OK");

    TVerificarStatusValidador verificar;
    verificar.ChaveAcessoValidador = QStringLiteral("CHAVE-SECRETA");
    const auto r2 = integ.VerificarStatusValidador(verificar);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->Bin, "498765");
    EXPECT_EQ(r2->DonoCartao, "MARIA SILVA");
    EXPECT_EQ(r2->DataExpiracao, "12/29");
    EXPECT_EQ(r2->Parcelas, 2);

    ASSERT_EQ(duplo.comandos.size(), 2);
    const QString comando = Cp1252ToString(duplo.comandos[0]);
    // The confidential values are sent to the integrator unmasked.
    for (const char* segredo : {"CHAVE-SECRETA", "498765", "MARIA SILVA", "12/29"})
        EXPECT_TRUE(comando.contains(QLatin1String(segredo))) << "the command keeps " << segredo;

    const QString arquivo = Cp1252ToString(Ler(integ.ArqLOG));
    // These values are absent from both the file and the handler lines, for the command and for
    // the answer alike.
    for (const char* segredo : {"CHAVE-SECRETA", "498765", "MARIA SILVA", "12/29"}) {
        EXPECT_FALSE(arquivo.contains(QLatin1String(segredo))) << segredo;
        EXPECT_TRUE(log.filter(QLatin1String(segredo)).isEmpty()) << segredo;
    }
    EXPECT_FALSE(log.filter(QStringLiteral("EnviarStatusPagamento( <Integrador>")).isEmpty());
    // A Nome/Valor parameter pair and a named leaf are masked with "***", while other leaves keep
    // their values.
    EXPECT_FALSE(log.filter(QStringLiteral("<Nome>Bin</Nome><Valor>***</Valor>")).isEmpty());
    EXPECT_FALSE(log.filter(QStringLiteral("<DonoCartao>***</DonoCartao>")).isEmpty());
    EXPECT_FALSE(log.filter(QStringLiteral("<Parcelas>2</Parcelas>")).isEmpty()) << "other values stay";
}

// Traced rows: in a Nome/Valor pair the value becomes "***". An empty <Valor/> is left as it is. A
// leaf tag matches in any case but only as the whole name, so BinX is untouched. The escaped
// &lt;…&gt; form is masked too. A line with no such tag is unchanged.
TEST(IntegradorLog, MaskingCoversEnvelopePairsLeavesAndEscapedXml)
{
    const struct {
        const char* name;
        QString linha;
        QString mascarada;
    } rows[] = {
        {"pair", "<Parametro><Nome>DataExpiracao</Nome><Valor>12/29</Valor></Parametro>",
         "<Parametro><Nome>DataExpiracao</Nome><Valor>***</Valor></Parametro>"},
        {"empty value", "<Nome>Bin</Nome><Valor/><Nome>X</Nome><Valor>1</Valor>",
         "<Nome>Bin</Nome><Valor/><Nome>X</Nome><Valor>1</Valor>"},
        {"leaf in any case", "<bin>1234</bin><BinX>5</BinX>", "<bin>***</bin><BinX>5</BinX>"},
        {"escaped", "&lt;DonoCartao&gt;ANA&lt;/DonoCartao&gt;", "&lt;DonoCartao&gt;***&lt;/DonoCartao&gt;"},
        {"nothing to mask", "Sessão: 1, Resposta: ok", "Sessão: 1, Resposta: ok"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TRORuIntegrador::MascararLog(row.linha), row.mascarada);
    }
}

TEST_F(IntegradorTest, PaymentCommandFillsItsAnswerAndLeavesRespostasAlone)
{
    // Enviar takes 1 and EnviarPagamento takes 64.
    numeros = {1, 64};
    Responde(QStringLiteral("<Resposta><retorno>a|b</retorno></Resposta>"));
    integ.SetNomeMetodo(QStringLiteral("M"), false);
    integ.Enviar(false);
    ASSERT_EQ(integ.Respostas(), QStringList({"a", "b"}));

    duplo.Responder = [](int n) {
        return Resposta(n, QStringLiteral("<Resposta><IDPagamento>555</IDPagamento><Mensagem>Opera\u00E7\u00E3o ok"
                                          "</Mensagem><StatusPagamento>APROVADO</StatusPagamento></Resposta>"));
    };
    TEnviarPagamento pagamento;
    pagamento.ChaveAcessoValidador = QStringLiteral("k");
    pagamento.ValorTotalVenda = 10;
    const auto r = integ.EnviarPagamento(pagamento);
    ASSERT_TRUE(r);
    // The payment object receives the number used for its command.
    EXPECT_EQ(pagamento.Identificador, 64);
    EXPECT_EQ(duplo.nomes.last(), "enviarpagamento-64.xml");
    // The command file holds exactly the bytes of AsXMLString.
    EXPECT_EQ(duplo.comandos.last(), pagamento.AsXMLString());
    EXPECT_EQ(r->IDPagamento, 555);
    EXPECT_EQ(r->Mensagem, QStringLiteral("Opera\u00E7\u00E3o ok"));
    EXPECT_EQ(r->StatusPagamento, "APROVADO");
    EXPECT_EQ(r->IntegradorResposta.Identificador, 64);
    // XML() returns the whole answer as the integrator wrote it.
    EXPECT_EQ(r->XML(), Resposta(64, QStringLiteral("<Resposta><IDPagamento>555</IDPagamento><Mensagem>Opera\u00E7"
                                                    "\u00E3o ok</Mensagem><StatusPagamento>APROVADO</StatusPagamento>"
                                                    "</Resposta>")));
    // The typed payment answer does not replace the split retorno fields of the earlier Enviar.
    EXPECT_EQ(integ.Respostas(), QStringList({"a", "b"}));
    EXPECT_FALSE(log.filter(QStringLiteral("EnviarPagamento( <Integrador>")).isEmpty());

    // an exchange that fails returns no document
    duplo.ativo = false;
    TRespostaFiscal fiscal;
    // With no integrator, RespostaFiscal raises on time-out instead of returning an empty answer.
    EXPECT_THROW(integ.RespostaFiscal(fiscal), EComandoIntegradorException);
}

}  // namespace
}  // namespace fiscal
