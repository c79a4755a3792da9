// The real program, unattended, over the demo month with the shop's event files in the shapes and
// places points of sale keep them.
#include "tests/app/e2e_support.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The invoice of the month with this number: its file is removed; answers its key.
QString RemoverNota(DemoRun& demo, int numero)
{
    const QString arquivo = ArquivoDaNota(demo, numero);
    const QString chave = Chave(fiscal::test::ReadBytes(arquivo));
    EXPECT_EQ(chave.size(), 44) << numero;
    EXPECT_TRUE(QFile::remove(arquivo)) << numero;
    return chave;
}

QString ChaveDaNota(DemoRun& demo, int numero) { return Chave(fiscal::test::ReadBytes(ArquivoDaNota(demo, numero))); }

// The processed event of the key of that type and registration status, taken out of the folder:
// its bytes.
QByteArray Evento(DemoRun& demo, const QString& chave, const QByteArray& tpEvento = "110111",
                  const QByteArray& cStat = "135")
{
    const QString caminho = EventoDoMes(demo, chave, tpEvento, cStat).path;
    const QByteArray bytes = fiscal::test::ReadBytes(caminho);
    QFile::remove(caminho);
    return bytes;
}

// The authority's answer to one batch holding these registrations (each a processed event's).
QByteArray Lote(const QList<QByteArray>& processados)
{
    QByteArray registros;
    for (const QByteArray& p : processados) {
        const QByteArray so = RegistroSozinho(p, false);
        registros += so.mid(so.indexOf("<retEvento")).replace(" xmlns=\"http://www.portalfiscal.inf.br/nfe\"", "");
    }
    const QByteArray um = RegistroSozinho(processados.first(), true);
    return um.left(um.indexOf("<retEvento")) + registros + "</retEnvEvento>";
}

// The event folder of the month after the demo's.
QString PastaSeguinte(DemoRun& demo)
{
    const QString pasta = GeradorDoMes(demo).EventFolder();
    const QDate mes = QDate::fromString(demo.Referencia() + QStringLiteral("01"), QStringLiteral("yyyyMMdd"));
    return QFileInfo(pasta).dir().filePath(mes.addMonths(1).toString(QStringLiteral("yyyyMM")));
}

QString Escrever(const QString& pasta, const QString& nome, const QByteArray& bytes)
{
    const QString caminho = pasta + QLatin1Char('/') + nome;
    fiscal::test::MonthGenerator::WriteFile(caminho, bytes);
    return caminho;
}

// The processed event turned into the authority's refusal of it with that status: no protocol.
QByteArray Recusado(QByteArray processado, const QByteArray& cStat, const QByteArray& motivo)
{
    const qsizetype inicio = processado.indexOf("<retEvento");
    QByteArray registro = processado.mid(inicio);
    static const QRegularExpression protocolo(QStringLiteral("<nProt>[^<]*</nProt>"));
    static const QRegularExpression status(QStringLiteral("<cStat>[^<]*</cStat><xMotivo>[^<]*</xMotivo>"));
    registro = QString::fromUtf8(registro)
                   .remove(protocolo)
                   .replace(status, QStringLiteral("<cStat>%1</cStat><xMotivo>%2</xMotivo>")
                                        .arg(QString::fromUtf8(cStat), QString::fromUtf8(motivo)))
                   .toUtf8();
    return processado.left(inicio) + registro;
}

// The demo's registered cancellation of 8: its file, after `EXPECT`ing it is the only one.
QString EventoDe8(DemoRun& demo)
{
    const QStringList eventos = EventosDaChave(demo, ChaveDaNota(demo, 8));
    EXPECT_EQ(eventos.size(), 1) << "the demo's cancellation of 8";
    return eventos.value(0);
}

// The line of step 2 naming the file whose key the authority knows while no file holds its
// invoice whole: the month's archive lacks the invoice, and the run ends with status 1.
QString NaoGuardaANota(const QString& arquivo, const QString& chave)
{
    return QStringLiteral("%1\" não guarda a nota (chave %2)").arg(QFileInfo(arquivo).fileName(), chave);
}

// 8's processed cancellation under the name of its Id, its bytes cut by `cortar`, 8's file removed
// and the authority knowing 8: the line standard error must hold.
QStringList CortarEventoDe8(DemoRun& demo, QStringList& consultar, const std::function<QByteArray(QByteArray)>& cortar)
{
    const QString evento = EventoDe8(demo);
    const QByteArray nota = fiscal::test::ReadBytes(ArquivoDaNota(demo, 8));
    const QString c8 = RemoverNota(demo, 8);
    EXPECT_EQ(QFileInfo(evento).fileName(), QStringLiteral("110111") + c8 + QStringLiteral("01-procEventoNFe.xml"));
    consultar << c8;
    Antepor(demo, QJsonArray{RegraConsulta(c8, 100, 2, DigestDe(nota))});
    fiscal::test::MonthGenerator::WriteFile(evento, cortar(fiscal::test::ReadBytes(evento)));
    return {QFileInfo(evento).fileName() +
                QStringLiteral(": não pôde ser lido inteiro como evento; será consultada pela chave %1").arg(c8),
            NaoGuardaANota(evento, c8)};
}

}  // namespace

// The demo month: invoices 1-4, 6-9 and 11-14; 10 a gap; 14 unknown to the double (217); 8
// cancelled, its cancellation registered (135) in the month's event folder. Every registration an
// event file keeps is a trace of its own number, wherever the shop keeps it: in a batch answer with
// others, in the next month's folder, in a file cut short (then its invoice is consulted by its key);
// an event counts only in its own environment. Each case says the status the run ends with, the
// numbers asked to void, and what standard error names.
TEST(E2eEventos, EveryRegistrationEveryFileEveryFolder)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        // Prepares the month; answers the lines standard error must hold. `consultar` takes the keys
        // the run must consult.
        std::function<QStringList(DemoRun&, QStringList& consultar)> preparar;
        int status;
        QList<int> inutilizar;
        QStringList ausentes = {};  // none of these in standard error
        bool enviado = true;        // false: the month stops before anything is asked, and is mailed as it stands
    };
    const QString registrado = QStringLiteral("evento registrado da chave %1, mas o arquivo da nota %2 não está entre "
                                              "as notas do mês: o número conta como usado");
    const Caso casos[] = {
        {"a batch answer with the registered cancellations of removed 6 and 9",
         [&](DemoRun& d, QStringList&) {
             const QString c6 = RemoverNota(d, 6);
             const QString c9 = RemoverNota(d, 9);
             Escrever(GeradorDoMes(d).EventFolder(), QStringLiteral("lote-ret.xml"), Lote({Evento(d, c6), Evento(d, c9)}));
             return QStringList{QStringLiteral("lote-ret.xml: ") + registrado.arg(c6).arg(6),
                                QStringLiteral("lote-ret.xml: ") + registrado.arg(c9).arg(9)};
         },
         0,
         {10, 14}},
        {"a batch answer with 13's cancellation and an EPEC of pending 14, which the authority does not know",
         [&](DemoRun& d, QStringList& consultar) {
             const QString c14 = ChaveDaNota(d, 14);
             consultar << c14;
             Escrever(GeradorDoMes(d).EventFolder(), QStringLiteral("lote-ret.xml"),
                      Lote({Evento(d, ChaveDaNota(d, 13)), Evento(d, c14, "110140", "136")}));
             return QStringList{QStringLiteral("Número 14: chave %1: a SEFAZ não conhece a nota (217").arg(c14),
                                QStringLiteral("a nota emitida em EPEC ainda precisa ser transmitida")};
         },
         1,
         {10},
         {QStringLiteral("não conhece a nota ()")}},
        {"8's processed cancellation cut after its registration's status, 8's file removed",
         [&](DemoRun& d, QStringList& consultar) {
             const QString evento = EventoDe8(d);
             const QByteArray nota = fiscal::test::ReadBytes(ArquivoDaNota(d, 8));
             const QString c8 = RemoverNota(d, 8);
             consultar << c8;
             // The authority knows 8, as it knows every invoice the shop issued.
             Antepor(d, QJsonArray{RegraConsulta(c8, 100, 2, DigestDe(nota))});
             const QByteArray b = fiscal::test::ReadBytes(evento);
             fiscal::test::MonthGenerator::WriteFile(evento, b.left(b.indexOf("</cStat>", b.indexOf("<retEvento")) + 8));
             return QStringList{QFileInfo(evento).fileName() +
                                    QStringLiteral(": não pôde ser lido inteiro como evento; será consultada pela chave %1")
                                        .arg(c8),
                                NaoGuardaANota(evento, c8)};
         },
         1,
         {10, 14}},
        {"8's cancellation filed in the next month, 8's file removed",
         [&](DemoRun& d, QStringList&) {
             const QString evento = EventoDe8(d);
             const QString c8 = RemoverNota(d, 8);
             const QString novo = Escrever(PastaSeguinte(d), QFileInfo(evento).fileName(), fiscal::test::ReadBytes(evento));
             QFile::remove(evento);
             return QStringList{QFileInfo(novo).fileName() + QStringLiteral(": ") + registrado.arg(c8).arg(8)};
         },
         0,
         {10, 14}},
        {"pending 14's cancellation filed in the next month",
         [&](DemoRun& d, QStringList& consultar) {
             const QString c14 = ChaveDaNota(d, 14);
             consultar << c14;
             Escrever(PastaSeguinte(d), QStringLiteral("can.xml"), Evento(d, c14));
             return QStringList{QStringLiteral("Número 14: chave %1").arg(c14),
                                QStringLiteral("registrou o evento Cancelamento")};
         },
         1,
         {10}},
        // Every shape a registration was a trace in stays one.
        {"8's processed cancellation, 8's file removed",
         [&](DemoRun& d, QStringList&) {
             const QString evento = EventoDe8(d);
             return QStringList{QFileInfo(evento).fileName() + QStringLiteral(": ") +
                                registrado.arg(RemoverNota(d, 8)).arg(8)};
         },
         0,
         {10, 14}},
        {"8's registration kept alone, and in a batch answer of its own, 8's file removed",
         [&](DemoRun& d, QStringList&) {
             const QString evento = EventoDe8(d);
             const QByteArray b = fiscal::test::ReadBytes(evento);
             const QString c8 = RemoverNota(d, 8);
             fiscal::test::MonthGenerator::WriteFile(evento, RegistroSozinho(b, false));
             Escrever(GeradorDoMes(d).EventFolder(), QStringLiteral("lote-ret.xml"), RegistroSozinho(b, true));
             return QStringList{QFileInfo(evento).fileName() + QStringLiteral(": ") + registrado.arg(c8).arg(8)};
         },
         0,
         {10, 14}},
        // An event of production, while the shop audits homologation, keeps nothing and cancels
        // nothing.
        {"a production cancellation of pending 14 and a production registration of removed 6",
         [&](DemoRun& d, QStringList& consultar) {
             const QString c14 = ChaveDaNota(d, 14);
             consultar << c14;
             const QString c6 = RemoverNota(d, 6);
             for (const QString& c : {c14, c6}) {
                 const fiscal::test::GeneratedEvent g = EventoDoMes(d, c, "110111", "135");
                 fiscal::test::MonthGenerator::WriteFile(
                     g.path, fiscal::test::ReadBytes(g.path).replace("<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"));
             }
             return QStringList{QStringLiteral("evento registrado da chave %1, mas o arquivo da nota 6 não está entre as "
                                               "notas do mês: o evento é do ambiente 1")
                                    .arg(c6)};
         },
         0,
         {6, 10, 14},
         {QStringLiteral("conta como usado")}},

        // A link in the event folder is judged as one in the invoice folder: the month stops before
        // any number is asked. Passed over, the only trace of 8 would be lost and 8 voided.
        {"8's cancellation a link to a file outside the folder, 8's file removed",
         [&](DemoRun& d, QStringList&) {
             const QString evento = EventoDe8(d);
             RemoverNota(d, 8);
             const QString fora = d.Folder() + QStringLiteral("/fora/") + QFileInfo(evento).fileName();
             fiscal::test::MonthGenerator::WriteFile(fora, fiscal::test::ReadBytes(evento));
             EXPECT_TRUE(QFile::remove(evento));
             EXPECT_TRUE(QFile::link(fora, evento));
             return QStringList{QStringLiteral("Erro ao ler o arquivo \"%1\"").arg(QDir::toNativeSeparators(evento)),
                                QStringLiteral("é um link simbólico")};
         },
         1,
         {},
         {QStringLiteral("evento registrado da chave")},
         false},
        // A 573 ("Duplicidade de evento") says the same event was registered before: what a point of
        // sale keeps when it sent again after a lost answer. Its number is used, as with the
        // registration itself; it cancels nothing.
        {"the batch answer 573 alone for removed 6's cancellation",
         [&](DemoRun& d, QStringList&) {
             const QString c6 = RemoverNota(d, 6);
             Escrever(GeradorDoMes(d).EventFolder(), QStringLiteral("1-eve.xml"),
                      RegistroSozinho(Recusado(Evento(d, c6), "573", "Rejeicao: Duplicidade de evento"), true));
             return QStringList{QStringLiteral("1-eve.xml: ") + registrado.arg(c6).arg(6)};
         },
         0,
         {10, 14}},
        {"pending 14's cancellation answered 573, which the authority does not know",
         [&](DemoRun& d, QStringList& consultar) {
             const QString c14 = ChaveDaNota(d, 14);
             consultar << c14;
             Escrever(GeradorDoMes(d).EventFolder(), QStringLiteral("1-eve.xml"),
                      RegistroSozinho(Recusado(Evento(d, c14), "573", "Rejeicao: Duplicidade de evento"), true));
             return QStringList{QStringLiteral("Número 14: chave %1: a SEFAZ não conhece a nota (217").arg(c14),
                                QStringLiteral("registrou o evento Cancelamento")};
         },
         1,
         {10}},
        // Any other refusal is no trace: the numbers stay gaps, or are voided once the authority
        // answers it does not know them.
        {"refusals of removed 6's cancellation and pending 14's",
         [&](DemoRun& d, QStringList& consultar) {
             const QString c14 = ChaveDaNota(d, 14);
             consultar << c14;
             const QString c6 = RemoverNota(d, 6);
             Escrever(GeradorDoMes(d).EventFolder(), QStringLiteral("1-eve.xml"),
                      Lote({Recusado(Evento(d, c6), "580", "Rejeicao: NF-e nao autorizada"),
                            Recusado(Evento(d, c14), "494", "Rejeicao: Chave de Acesso inexistente")}));
             return QStringList{};
         },
         0,
         {6, 10, 14},
         {QStringLiteral("conta como usado"), QStringLiteral("Número 14")}},
        // A processed event's file is named by its Id, which holds its key: whatever is left of the
        // file, that key is consulted, never voided unseen.
        {"8's processed cancellation under its Id name, emptied, 8's file removed",
         [&](DemoRun& d, QStringList& consultar) {
             return CortarEventoDe8(d, consultar, [](const QByteArray&) { return QByteArray(); });
         },
         1,
         {10, 14}},
        {"8's processed cancellation under its Id name, cut before its key's element, 8's file removed",
         [&](DemoRun& d, QStringList& consultar) {
             return CortarEventoDe8(d, consultar, [](const QByteArray& b) { return b.left(b.indexOf("<chNFe>")); });
         },
         1,
         {10, 14}},
        {"8's processed cancellation under its Id name, cut after its key, 8's file removed",
         [&](DemoRun& d, QStringList& consultar) {
             return CortarEventoDe8(d, consultar, [](const QByteArray& b) { return b.left(b.indexOf("</chNFe>") + 8); });
         },
         1,
         {10, 14}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        QStringList consultar;
        const QStringList mensagens = c.preparar(demo, consultar);
        if (::testing::Test::HasFatalFailure())
            return;

        DemoResult r;
        RodarMes(demo, c.status, mensagens, c.inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        for (const QString& a : c.ausentes)
            EXPECT_FALSE(QString::fromUtf8(r.err).contains(a)) << a.toStdString() << "\n" << Texto(r.err);
        const Pedidos pedidos = Ler(demo);
        for (const QString& chave : consultar)
            EXPECT_TRUE(pedidos.consultas.contains(chave)) << chave.toStdString();
        if (!c.enviado) {
            // the collect stopped: nothing asked, the archives mailed as they stand, saying so
            EXPECT_TRUE(pedidos.consultas.isEmpty()) << pedidos.consultas.join(u' ').toStdString();
            EXPECT_EQ(pedidos.outros, 0);
            EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
            const auto mensagens = demo.Capture().Messages();
            EXPECT_EQ(mensagens.size(), 1);
            if (!mensagens.isEmpty()) {
                EXPECT_TRUE(TextoDoEmail(mensagens.first()).contains(QStringLiteral("O mês não foi auditado")));
            }
            continue;
        }
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
    }
}
