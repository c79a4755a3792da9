// One decision per invoice number, taken once every trace of it is known: the table of traces and
// answers, each in both orders, and step 2 over invoice rows posted in both orders.
#include "app/passos_etapas.h"

#include "app/working_tables.h"
#include "fiscal/base/access_key.h"
#include "fiscal/base/code_tables.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMap>

#include <algorithm>

namespace fiscal::app {
namespace {

using dataset::TMemTable;

// Table tests for the choice made for each invoice number: `DecidirNumero` is checked on lists of
// traces built by small helpers, and `ApurarFalhas` on a fixture's two in-memory tables. Invoice
// rows go into `notas_` and gap rows into `inu_`. A lambda stands in for the authority's
// consultation and records every key it is asked about. Each table case rebuilds both tables
// before posting, and most run twice with the rows reversed, so any result that depends on posting
// order fails. After each run the tests read back the remaining gap rows, the pending and
// undecided lists and any contradicted stored results.
constexpr int kProducao = 1;
constexpr int kHomologacao = 2;

// The helpers differ only in the brace values: `Usada` and `Desconhecida` flip the second field,
// `Contingencia` sets the third, and `Incerta` adds a fourth set to true; the first is always the
// environment.
TTracoNumero Usada(int tpAmb = kProducao) { return {tpAmb, true, false}; }
TTracoNumero Desconhecida(int tpAmb = kProducao) { return {tpAmb, false, false}; }
TTracoNumero Contingencia(bool conhecida) { return {kProducao, conhecida, true}; }
// An answer that says nothing of the number (656, 108, 999, an answer to another question).
TTracoNumero Incerta(int tpAmb = kProducao) { return {tpAmb, false, false, true}; }

// Turns a destination into text so `EXPECT_STREQ` prints a readable name on failure; "?" covers
// any value outside the four listed.
const char* Nome(TDestinoNumero d)
{
    switch (d) {
    case TDestinoNumero::Usado:
        return "used";
    case TDestinoNumero::Inutilizar:
        return "void";
    case TDestinoNumero::Inutilizado:
        return "voided";
    case TDestinoNumero::Indeciso:
        return "undecided";
    }
    return "?";
}

// Each case gives the traces of one number, the kind of stored voiding result, and the destination
// expected in the production environment.
TEST(DecidirNumero, EveryKindOfTraceInBothOrders)
{
    using P = TProvaInutilizacao;
    using D = TDestinoNumero;
    struct Caso {
        const char* nome;
        QList<TTracoNumero> tracos;
        P prova;
        D destino;
    };
    // The table expects a production trace that shows use to win over everything, including a
    // whole stored result and an uncertain answer. Traces of the other environment count for
    // nothing. An uncertain production answer blocks voiding. Only `Inteira` turns a voiding into
    // `Inutilizado`.
    const Caso casos[] = {
        {"authorised beside a stale attempt the authority does not know", {Desconhecida(), Usada()}, P::Nenhuma, D::Usado},
        {"denied (known to the authority) beside an unknown attempt", {Usada(), Desconhecida()}, P::Nenhuma, D::Usado},
        {"cancelled", {Usada()}, P::Nenhuma, D::Usado},
        {"offline contingency known to the authority", {Desconhecida(), Contingencia(true)}, P::Nenhuma, D::Usado},
        {"offline contingency not transmitted yet, beside its failed normal attempt",
         {Desconhecida(), Contingencia(false)}, P::Nenhuma, D::Usado},
        {"a cut file the authority knows, beside a cut file it does not",
         {Desconhecida(), Usada()}, P::Nenhuma, D::Usado},
        {"a cut file the authority does not know", {Desconhecida()}, P::Nenhuma, D::Inutilizar},
        {"only attempts the authority does not know (217)", {Desconhecida(), Desconhecida()}, P::Nenhuma,
         D::Inutilizar},
        {"no trace at all: a gap", {}, P::Nenhuma, D::Inutilizar},
        {"unknown attempts and a whole stored result", {Desconhecida(), Desconhecida()}, P::Inteira, D::Inutilizado},
        {"unknown attempt and a damaged stored result", {Desconhecida()}, P::Danificada, D::Inutilizar},
        {"a used number keeps no stored voiding", {Usada(), Desconhecida()}, P::Inteira, D::Usado},
        {"authorised in the other environment only", {Desconhecida(), Usada(kHomologacao)}, P::Nenhuma,
         D::Inutilizar},
        {"contingency of the other environment", {Desconhecida(), {kHomologacao, false, true}}, P::Nenhuma,
         D::Inutilizar},
        {"an unknown answer alone", {Incerta()}, P::Nenhuma, D::Indeciso},
        {"an unknown answer beside one the authority does not know", {Desconhecida(), Incerta()}, P::Nenhuma,
         D::Indeciso},
        {"an unknown answer beside a used trace", {Incerta(), Usada(), Desconhecida()}, P::Nenhuma, D::Usado},
        {"an unknown answer beside a contingency invoice", {Incerta(), Contingencia(false)}, P::Nenhuma, D::Usado},
        {"an unknown answer and a whole stored result", {Incerta(), Desconhecida()}, P::Inteira, D::Indeciso},
        {"an unknown answer and a damaged stored result", {Incerta()}, P::Danificada, D::Indeciso},
        {"an unknown answer of the other environment only", {Desconhecida(), Incerta(kHomologacao)}, P::Nenhuma,
         D::Inutilizar},
    };
    // Both orders must give the same destination, so the decision may not depend on which trace
    // comes first.
    for (const Caso& c : casos) {
        for (const bool invertida : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (invertida ? ", reversed" : ""));
            QList<TTracoNumero> tracos = c.tracos;
            if (invertida)
                std::reverse(tracos.begin(), tracos.end());
            // Compares names rather than enum values so a mismatch prints as text.
            EXPECT_STREQ(Nome(DecidirNumero(tracos, kProducao, c.prova)), Nome(c.destino));
        }
    }
}

// A key of the shop for a number, with its series, emission type and code.
QString Chave(int numero, int serie = 1, int tpEmis = 1, const char* cNF = "12345678")
{
    // Fills the four placeholders: the series padded to one digit, the number padded to nine, the
    // emission type, then the code. Chave(7) gives the prefix, "1", "000000007", "1", "12345678".
    const QString base = QStringLiteral("352612112223330001816500%1%2%3%4")
                             .arg(serie, 1, 10, QLatin1Char('0'))
                             .arg(numero, 9, 10, QLatin1Char('0'))
                             .arg(tpEmis)
                             .arg(QString::fromLatin1(cNF));
    // `GerarDigito` computes the check digit over the base, and it is appended as the last
    // character.
    int digito = 0;
    GerarDigito(digito, base);
    return base + QString::number(digito);
}

// One invoice row to post; by default it is production, neither confirmed nor cancelled.
struct Linha {
    int numero;
    QString chave;
    int tpAmb = kProducao;
    bool confirmada = false;
    bool cancelada = false;
};

// Holds the invoice table and the gap table that `ApurarFalhas` reads and rewrites.
class ApurarNumeros : public ::testing::Test {
protected:
    // The field definitions must come before `CreateDataSet`, or the tables have no columns to
    // post to.
    void SetUp() override
    {
        DefinirNotasFiscais(notas_);
        DefinirInutilizacoes(inu_);
        notas_.CreateDataSet();
        inu_.CreateDataSet();
    }

    // Appends and posts one invoice row from a `Linha`, with the emission type taken from the key
    // itself.
    void Postar(const Linha& l)
    {
        notas_.Append();
        notas_.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(l.numero);
        notas_.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(l.chave);
        notas_.FieldByName(QStringLiteral("TP_AMBIENTE")).SetAsInteger(l.tpAmb);
        notas_.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(l.confirmada);
        notas_.FieldByName(QStringLiteral("TP_CANCELADA")).SetAsBoolean(l.cancelada);
        // A key with emission type 9 is stored as `teOffLine` (8, checked by the assert below);
        // every other key is stored as 0.
        notas_.FieldByName(QStringLiteral("TP_EMISSAO"))
            .SetAsInteger(ExtrairTipoEmissaoChaveAcesso(l.chave) == 9 ? 8 : 0);  // teOffLine
        notas_.Post();
    }

    // Lists the `NR_INU` of every gap row in table order, which is the order the expected lists
    // are written in.
    QList<qint64> Saltos()
    {
        QList<qint64> n;
        for (int i = 0; i < inu_.RecordCount(); ++i)
            n << inu_.ValueAt(i, inu_.FieldIndex(QStringLiteral("NR_INU"))).toLongLong();
        return n;
    }

    TMemTable notas_;
    TMemTable inu_;
};

TEST_F(ApurarNumeros, EachNumberIsDecidedAfterEveryRowIsConsulted)
{
    // Guards the literal 8 in `Postar`: if the enum value moves, contingency rows would stop being
    // marked offline.
    ASSERT_EQ(static_cast<int>(TpcnTipoEmissao::teOffLine), 8);
    // The trailing lists default to empty so most cases give only the first five values.
    struct Caso {
        const char* nome;
        QList<Linha> linhas;
        QStringList conhecidas;  // keys the authority knows
        QList<qint64> saltos;
        QList<qint64> naoTransmitidas;
        QStringList incertas = {};    // keys answered with something that says nothing (656, 108, 999)
        QStringList outraChave = {};  // keys whose number the authority holds under another key (613, 562)
        QList<qint64> indecisos = {};
    };
    const Caso casos[] = {
        {"contingency twin: a normal attempt unknown and its contingency reissue not transmitted",
         {{7, Chave(7)}, {7, Chave(7, 1, 9, "87654321")}},
         {},
         {},
         {7}},
        {"authorised at the authority (file without protocol) and a stale attempt under another key",
         {{7, Chave(7, 1, 1, "11111111")}, {7, Chave(7)}},
         {Chave(7)},
         {},
         {}},
        {"two attempts unknown: the number is voided once",
         {{7, Chave(7, 1, 1, "11111111")}, {7, Chave(7)}},
         {},
         {7},
         {}},
        {"confirmed in its file beside an unknown attempt",
         {{7, Chave(7), kProducao, true}, {7, Chave(7, 1, 1, "11111111")}},
         {},
         {},
         {}},
        {"cancelled in its file beside an unknown attempt",
         {{7, Chave(7), kProducao, false, true}, {7, Chave(7, 1, 1, "11111111")}},
         {},
         {},
         {}},
        {"unknown invoices of another environment and another series are never voided",
         {{7, Chave(7), kHomologacao}, {8, Chave(8, 2)}},
         {},
         {},
         {}},
        {"an authorised homologation invoice does not stand for production",
         {{7, Chave(7), kHomologacao, true}, {7, Chave(7, 1, 1, "11111111")}},
         {},
         {7},
         {}},
        {"unknown answers are left undecided beside a gap that is voided",
         {{6, Chave(6)}, {7, Chave(7)}, {7, Chave(7, 1, 1, "11111111")}, {8, Chave(8)}},
         {},
         {8},
         {},
         {Chave(6), Chave(7)},
         {},
         {6, 7}},
        {"an unknown answer beside an authorised attempt",
         {{7, Chave(7)}, {7, Chave(7, 1, 1, "11111111")}},
         {Chave(7, 1, 1, "11111111")},
         {},
         {},
         {Chave(7)}},
        {"the number used under another key is never voided",
         {{7, Chave(7)}, {8, Chave(8)}},
         {},
         {},
         {},
         {},
         {Chave(7), Chave(8)}},
        {"an unknown answer of another environment leaves the gap to be voided",
         {{7, Chave(7), kHomologacao}, {7, Chave(7, 1, 1, "11111111")}},
         {},
         {7},
         {},
         {Chave(7)}},
    };
    for (const Caso& c : casos) {
        for (const bool invertida : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (invertida ? ", posted reversed" : ""));
            // Rebuilt at each pass so that one case's rows and gaps do not carry into the next.
            notas_.CreateDataSet();
            inu_.CreateDataSet();
            QList<Linha> linhas = c.linhas;
            if (invertida)
                std::reverse(linhas.begin(), linhas.end());
            for (const Linha& l : linhas)
                Postar(l);
            // `consultadas` collects every key the step asks about; `indecisos` receives the
            // numbers it leaves undecided.
            QStringList consultadas;
            QList<TFalhaInutilizacao> indecisos;
            // The answer is built only from the case's key lists: a key in none of them comes back
            // neither known, uncertain nor under another key.
            const QList<TNotaNaoTransmitida> pendentes = ApurarFalhas(
                notas_, inu_,
                [&](const QString& chave) {
                    consultadas << chave;
                    TRespostaConsulta r;
                    r.conhecida = c.conhecidas.contains(chave);
                    r.incerta = c.incertas.contains(chave);
                    r.outraChave = c.outraChave.contains(chave);
                    // Every answer carries this reason, so each undecided entry must pass it on,
                    // as checked below.
                    r.motivo = QStringLiteral("656 - Rejeição: Consumo Indevido");
                    if (r.conhecida) {
                        // Only a known key gets a protocol and a receipt time.
                        r.protocolo = QStringLiteral("135260000000001");
                        r.dhRecbto = 46000;
                    }
                    return r;
                },
                kProducao, {}, {}, &indecisos);
            // Undecided numbers must come out in ascending order even when rows were posted
            // reversed.
            QList<qint64> numerosIndecisos;
            for (const TFalhaInutilizacao& f : indecisos) {
                numerosIndecisos << f.numero;
                EXPECT_TRUE(f.motivo.contains(QStringLiteral("656 - Rejeição: Consumo Indevido"))) << f.motivo.toStdString();
            }
            EXPECT_EQ(numerosIndecisos, c.indecisos);
            // An answer that proves nothing confirms nothing.
            for (int i = 0; i < notas_.RecordCount(); ++i) {
                // Rows whose answer was uncertain or named another key must stay unconfirmed after
                // the step.
                const QString chave = notas_.ValueAt(i, notas_.FieldIndex(QStringLiteral("CD_CHAVE"))).toString();
                if (c.incertas.contains(chave) || c.outraChave.contains(chave)) {
                    EXPECT_FALSE(notas_.ValueAt(i, notas_.FieldIndex(QStringLiteral("TP_CONFIRMADA"))).toBool())
                        << chave.toStdString();
                }
            }
            // Compared as ordered lists, so duplicates would fail: "voided once" means a single
            // row per number.
            EXPECT_EQ(Saltos(), c.saltos);
            QList<qint64> numeros;
            for (const TNotaNaoTransmitida& p : pendentes)
                numeros << p.numero;
            EXPECT_EQ(numeros, c.naoTransmitidas);
            // A row confirmed in its file is never consulted, and every other row is; this loops
            // over the case's own rows, not the reversed copy.
            for (const Linha& l : c.linhas)
                EXPECT_EQ(consultadas.contains(l.chave), !l.confirmada) << l.chave.toStdString();
        }
    }
}

// A number the authority knows now loses the pending voiding row an earlier run of the step queued;
// a gap keeps its row, and a number with a whole stored result is filled from it.
TEST_F(ApurarNumeros, APendingVoidingOfAUsedNumberIsTakenBackAndStoredResultsFillTheRest)
{
    // Numbers 7 and 9 have invoice rows, and 8 has none.
    Postar({7, Chave(7)});
    Postar({9, Chave(9)});
    // Gap rows for 7, 8 and 9 stand for a queue left by an earlier run.
    for (const int n : {7, 8, 9}) {
        inu_.Append();
        inu_.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(n);
        inu_.Post();
    }
    // Only 9 has a stored result; it gives no range, unlike the later tests.
    QMap<qint64, TInutilizacaoGravada> gravadas;
    TInutilizacaoGravada g;
    g.protocolo = QStringLiteral("135260000000009");
    g.dhRecbto = 46001;
    g.arquivo = QStringLiteral("/inu/9-procInutNFe.xml");
    gravadas.insert(9, g);
    // Only Chave(7) is known, so 7 is used, 8 is a plain gap, and 9 is unknown with a whole stored
    // result.
    ApurarFalhas(
        notas_, inu_,
        [&](const QString& chave) {
            TRespostaConsulta r;
            r.conhecida = chave == Chave(7);
            return r;
        },
        kProducao, gravadas);
    // 7's row is dropped, while 8 and 9 keep theirs.
    EXPECT_EQ(Saltos(), (QList<qint64>{8, 9}));
    ASSERT_TRUE(inu_.Locate(QStringLiteral("NR_INU"), 9));
    EXPECT_EQ(inu_.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), g.protocolo);
    EXPECT_EQ(inu_.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString(), g.arquivo);
    ASSERT_TRUE(inu_.Locate(QStringLiteral("NR_INU"), 8));
    // 8 had no stored result, so its row stays pending with no receipt date.
    EXPECT_TRUE(inu_.FieldByName(QStringLiteral("DT_RECIBO")).IsNull());
}

// A stored voiding result whose range covers a number the month shows used proves nothing for any
// number of its range, however the use came to light (in its file, or only once consulted); one
// the month does not contradict still counts, and so does the other result beside it.
TEST_F(ApurarNumeros, AStoredResultTheMonthContradictsProvesNothing)
{
    // 9 and 13 authorised, 10 and 12 gaps, 11 as each case has it. "a" is a stored result for
    // `inicialA` to 11 (it filled row 10 at the collect), "b" one for 12 alone.
    struct Caso {
        // `onze` holds the rows for 11; `inicialA` moves the start of "a" so the last case can put
        // authorised 9 inside it.
        const char* nome;
        QList<Linha> onze;
        QStringList saltos;  // "number:result letter", "-" for a pending row
        qint64 usado;        // the number that contradicts "a"; 0: "a" stands
        QStringList conhecidas = {};
        QStringList incertas = {};
        QStringList outraChave = {};
        qint64 inicialA = 10;
        QList<qint64> indecisos = {};
    };
    const Caso casos[] = {
        {"authorised in its file", {{11, Chave(11), kProducao, true}}, {"10:-", "12:b"}, 11},
        {"authorised at the authority only", {{11, Chave(11)}}, {"10:-", "12:b"}, 11, {Chave(11)}},
        {"cancelled in its file", {{11, Chave(11), kProducao, false, true}}, {"10:-", "12:b"}, 11},
        {"used under another key", {{11, Chave(11)}}, {"10:-", "12:b"}, 11, {}, {}, {Chave(11)}},
        {"issued in offline contingency, not transmitted yet", {{11, Chave(11, 1, 9)}}, {"10:-", "12:b"}, 11},
        {"a failed attempt the authority does not know: the result voids it", {{11, Chave(11)}},
         {"10:a", "11:a", "12:b"}, 0},
        {"an answer that says nothing contradicts nothing", {{11, Chave(11)}}, {"10:a", "12:b"}, 0, {}, {Chave(11)},
         {}, 10, {11}},
        {"authorised in the other environment only", {{11, Chave(11), kHomologacao, true}}, {"10:a", "12:b"}, 0},
        {"authorised in another series", {{11, Chave(11, 2), kProducao, true}}, {"10:a", "12:b"}, 0},
        {"the range's first number authorised", {{11, Chave(11)}}, {"10:-", "11:-", "12:b"}, 9, {}, {}, {}, 9},
    };
    // Builds a stored result named by a letter; the letter's character code goes into the protocol
    // so "a" and "b" differ.
    const auto resultado = [](const char* letra, qint64 inicial, qint64 final) {
        TInutilizacaoGravada g;
        g.protocolo = QStringLiteral("13526000000%1").arg(static_cast<int>(letra[0]));
        g.justificativa = kJustificativaSalto;
        g.dhRecbto = 46001;
        g.arquivo = QStringLiteral("/inu/%1-procInutNFe.xml").arg(QLatin1String(letra));
        g.motivo = QStringLiteral("Inutilização de número homologado");
        g.inicial = inicial;
        g.final = final;
        return g;
    };
    for (const Caso& c : casos) {
        for (const bool invertida : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (invertida ? ", posted reversed" : ""));
            notas_.CreateDataSet();
            inu_.CreateDataSet();
            QList<Linha> linhas = {{9, Chave(9), kProducao, true}, {13, Chave(13), kProducao, true}};
            linhas += c.onze;
            if (invertida)
                std::reverse(linhas.begin(), linhas.end());
            for (const Linha& l : linhas)
                Postar(l);
            // "a" covers `inicialA` to 11 and "b" covers 12 alone; `gravadas` maps every number of
            // each range to its result.
            const TInutilizacaoGravada a = resultado("a", c.inicialA, 11);
            const TInutilizacaoGravada b = resultado("b", 12, 12);
            QMap<qint64, TInutilizacaoGravada> gravadas;
            for (qint64 n = a.inicial; n <= a.final; ++n)
                gravadas.insert(n, a);
            gravadas.insert(12, b);
            // Queues 10 and 12 and fills them from the stored results, as the collect would,
            // before the step runs.
            MarcarParaInutilizar(inu_, 10);
            MarcarParaInutilizar(inu_, 12);
            AplicarInutilizacoesGravadas(inu_, gravadas);

            QList<TFalhaInutilizacao> indecisos;
            QList<TInutilizacaoDesmentida> desmentidas;
            ApurarFalhas(
                notas_, inu_,
                [&](const QString& chave) {
                    TRespostaConsulta r;
                    r.conhecida = c.conhecidas.contains(chave);
                    r.incerta = c.incertas.contains(chave);
                    r.outraChave = c.outraChave.contains(chave);
                    if (r.conhecida) {
                        r.protocolo = QStringLiteral("135260000000001");
                        r.dhRecbto = 46000;
                    }
                    return r;
                },
                kProducao, gravadas, {}, &indecisos, &desmentidas);

            // Rewrites each gap row as "number:letter" so the whole table can be compared with one
            // expected list.
            QStringList saltos;
            for (int i = 0; i < inu_.RecordCount(); ++i) {
                const auto campo = [&](const char* nome) {
                    return inu_.ValueAt(i, inu_.FieldIndex(QString::fromLatin1(nome)));
                };
                const QString arquivo = campo("TX_ARQUIVO").toString();
                const QString numero = campo("NR_INU").toString();
                // A row without a file must also have no receipt date and no protocol, which shows
                // the stored result was taken back in full.
                if (arquivo.isEmpty()) {
                    EXPECT_TRUE(campo("DT_RECIBO").isNull()) << numero.toStdString();
                    EXPECT_TRUE(campo("CD_PROTOCOLO").toString().isEmpty()) << numero.toStdString();
                    saltos << numero + QStringLiteral(":-");
                    continue;
                }
                // The file picks which result the row should match, so its protocol is checked
                // against that same result.
                const TInutilizacaoGravada& g = arquivo == a.arquivo ? a : b;
                EXPECT_EQ(arquivo, g.arquivo) << numero.toStdString();
                EXPECT_EQ(campo("CD_PROTOCOLO").toString(), g.protocolo) << numero.toStdString();
                // The letter is the first character of the file name: "/inu/a-procInutNFe.xml"
                // gives "a".
                saltos << numero + QLatin1Char(':') + QFileInfo(arquivo).fileName().left(1);
            }
            EXPECT_EQ(saltos, c.saltos);
            // A contradicted result is reported once, with "a" and the first number found used
            // inside its range.
            if (c.usado == 0) {
                EXPECT_TRUE(desmentidas.isEmpty());
            } else {
                ASSERT_EQ(desmentidas.size(), 1);
                EXPECT_EQ(desmentidas[0].resultado.arquivo, a.arquivo);
                EXPECT_EQ(desmentidas[0].usado, c.usado);
            }
            QList<qint64> numerosIndecisos;
            for (const TFalhaInutilizacao& f : indecisos)
                numerosIndecisos << f.numero;
            EXPECT_EQ(numerosIndecisos, c.indecisos);
        }
    }
}

// A number a registered event of the shop shows used is never voided, whatever the consultation of
// its invoice answered and though no invoice row has it; a stored result over it proves nothing.
TEST_F(ApurarNumeros, ANumberARegisteredEventShowsUsedIsNeverVoided)
{
    // 7 and 9 have invoice rows but no known answer; 8 has no invoice row.
    Postar({7, Chave(7)});
    Postar({9, Chave(9)});
    // 8 is queued and filled from a result whose range is 8 to 9.
    MarcarParaInutilizar(inu_, 8);
    TInutilizacaoGravada g;
    g.protocolo = QStringLiteral("135260000000008");
    g.dhRecbto = 46001;
    g.arquivo = QStringLiteral("/inu/8-procInutNFe.xml");
    g.inicial = 8;
    g.final = 9;
    // Both numbers of the range point to the same result, so the use of 8 discredits it for 9 as
    // well.
    const QMap<qint64, TInutilizacaoGravada> gravadas = {{8, g}, {9, g}};
    AplicarInutilizacoesGravadas(inu_, gravadas);
    QList<TInutilizacaoDesmentida> desmentidas;
    // Every answer is default-built and says nothing; `nullptr` skips the undecided list; the last
    // argument lists 7 and 8 as numbers an event shows used.
    ApurarFalhas(
        notas_, inu_, [](const QString&) { return TRespostaConsulta{}; }, kProducao, gravadas, {}, nullptr,
        &desmentidas, {7, 8});
    // 8 loses its row through the event alone, and 7 is never queued; 9 stays a gap.
    EXPECT_EQ(Saltos(), (QList<qint64>{9}));
    ASSERT_TRUE(inu_.Locate(QStringLiteral("NR_INU"), 9));
    // 9 keeps its row, but the discredited result must not fill it.
    EXPECT_TRUE(inu_.FieldByName(QStringLiteral("DT_RECIBO")).IsNull());
    ASSERT_EQ(desmentidas.size(), 1);
    EXPECT_EQ(desmentidas[0].usado, 8);
}

// A key whose environment no file shows takes the one its answer names; answered in neither, its
// number is undecided in the audited environment: never voided, whatever gap row it sits in.
TEST_F(ApurarNumeros, AKeyOfUnknownEnvironmentTakesTheOneItsAnswerNames)
{
    struct Caso {
        const char* nome;
        int tpAmbResposta;  // 0: known in neither
        bool conhecida;
        bool outraChave;
        int tpAmbFinal;
        QList<qint64> saltos;
        QList<qint64> indecisos;
    };
    // `tpAmbFinal` is the environment row 7 must carry afterwards; `saltos` and `indecisos` are
    // what the step leaves for 7 and 8.
    const Caso casos[] = {
        {"known in neither", 0, false, false, kAmbienteDesconhecido, {8}, {7}},
        {"known in the other environment", kHomologacao, true, false, kHomologacao, {7, 8}, {}},
        {"known in the audited environment", kProducao, true, false, kProducao, {8}, {}},
        {"its number used under another key in the other environment", kHomologacao, false, true, kHomologacao,
         {7, 8}, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        notas_.CreateDataSet();
        inu_.CreateDataSet();
        // 6 and 9 are confirmed in production and bound the range; 7's row carries no known
        // environment.
        Postar({6, Chave(6), kProducao, true});
        Postar({7, Chave(7), kAmbienteDesconhecido});
        Postar({9, Chave(9), kProducao, true});
        // The collect's gaps: 7 has no row of the audited environment.
        MarcarParaInutilizar(inu_, 7);
        MarcarParaInutilizar(inu_, 8);
        QList<TFalhaInutilizacao> indecisos;
        ApurarFalhas(
            notas_, inu_,
            [&](const QString&) {
                TRespostaConsulta r;
                r.conhecida = c.conhecida;
                r.outraChave = c.outraChave;
                // A zero environment in the answer is sent as uncertain, which is the "known in
                // neither" case.
                r.incerta = c.tpAmbResposta == 0;
                r.tpAmb = c.tpAmbResposta;
                r.motivo = QStringLiteral("não conhecida em nenhum dos dois ambientes");
                if (r.conhecida) {
                    r.protocolo = QStringLiteral("135260000000001");
                    r.dhRecbto = 46000;
                }
                return r;
            },
            kProducao, {}, {}, &indecisos);
        ASSERT_TRUE(notas_.Locate(QStringLiteral("ID_NOTA"), 7));
        // The answer's environment is written onto the row, and the row is confirmed only when the
        // key is known.
        EXPECT_EQ(notas_.FieldByName(QStringLiteral("TP_AMBIENTE")).AsInteger(), c.tpAmbFinal);
        EXPECT_EQ(notas_.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean(), c.conhecida);
        // Known in homologation, 7 stays a production gap; known in production it leaves; known in
        // neither it leaves the gaps and becomes undecided.
        EXPECT_EQ(Saltos(), c.saltos);
        QList<qint64> numerosIndecisos;
        for (const TFalhaInutilizacao& f : indecisos) {
            numerosIndecisos << f.numero;
            EXPECT_EQ(f.motivo, QStringLiteral("não conhecida em nenhum dos dois ambientes"));
        }
        EXPECT_EQ(numerosIndecisos, c.indecisos);
    }
}

// A key of unknown environment widens the audited range only once the authority places it there.
TEST_F(ApurarNumeros, AKeyOfUnknownEnvironmentWidensTheRangeOnlyWhereTheAuthorityKnowsIt)
{
    // Each case gives only the environment named by the answer for key 12; both rows are fixed.
    const struct {
        const char* nome;
        int tpAmbResposta;  // 0: known in neither
        QList<qint64> saltos;
        QList<qint64> indecisos;
    } casos[] = {
        {"known in the audited environment", kProducao, {7, 8, 9, 10, 11}, {}},
        {"known in the other environment", kHomologacao, {}, {}},
        {"known in neither", 0, {}, {12}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        notas_.CreateDataSet();
        inu_.CreateDataSet();
        // With only 6 known in production, 12 extends the range to 12 only if the answer places it
        // in production.
        Postar({6, Chave(6), kProducao, true});
        Postar({12, Chave(12), kAmbienteDesconhecido});
        QList<TFalhaInutilizacao> indecisos;
        ApurarFalhas(
            notas_, inu_,
            [&](const QString&) {
                TRespostaConsulta r;
                // Known and uncertain are set as opposites; a protocol and a receipt time come
                // only with a known answer.
                r.conhecida = c.tpAmbResposta != 0;
                r.incerta = c.tpAmbResposta == 0;
                r.tpAmb = c.tpAmbResposta;
                r.protocolo = r.conhecida ? QStringLiteral("135260000000001") : QString();
                r.dhRecbto = r.conhecida ? 46000 : 0;
                return r;
            },
            kProducao, {}, {}, &indecisos);
        // Placed in production, the range becomes 6 to 12 and 7 to 11 become gaps; otherwise no
        // gap appears, and when known in neither, 12 is undecided.
        EXPECT_EQ(Saltos(), c.saltos);
        QList<qint64> numerosIndecisos;
        for (const TFalhaInutilizacao& f : indecisos)
            numerosIndecisos << f.numero;
        EXPECT_EQ(numerosIndecisos, c.indecisos);
    }
}

}  // namespace
}  // namespace fiscal::app
