// The unattended run over a demo month whose invoices are not all where, or as, the program expects
// them: an emptied own file (a whole copy of it beside it, or none), a second copy of an invoice,
// and the month's tree under another name or one level up. What the run archives is each invoice
// once, or it ends with status 1 naming what is missing.
#include "tests/app/e2e_support.h"

#include <QFile>

#include <functional>
#include <vector>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

// Invoice 7 of the demo month: unconfirmed, the double authorises it.
struct Sete {
    QString arquivo;
    QString nome;
    QByteArray xml;
    QString chave;
};

Sete LerSete(DemoRun& d)
{
    Sete s;
    s.arquivo = ArquivoDaNota(d, 7);
    EXPECT_FALSE(s.arquivo.isEmpty());
    s.nome = QFileInfo(s.arquivo).fileName();
    s.xml = fiscal::test::ReadBytes(s.arquivo);
    s.chave = Chave(s.xml);
    EXPECT_EQ(s.chave.size(), 44);
    EXPECT_FALSE(s.xml.contains("<protNFe")) << "invoice 7 of the demo is unconfirmed";
    return s;
}

QString Temporario(const Sete& s) { return QFileInfo(s.arquivo).path() + QStringLiteral("/.") + s.nome + QStringLiteral(".kontar-tmp-Ab12Z9"); }

QString Zip(DemoRun& d, const char* nome) { return d.Folder() + QStringLiteral("/temp/") + QString::fromLatin1(nome); }

// The bytes of one entry of an archive.
QByteArray Entrada(const QString& zip, const QString& entrada)
{
    return Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entrada}).out;
}

int VezesConsultada(DemoRun& d, const QString& chave) { return int(Ler(d).consultas.count(chave)); }

struct Caso {
    const char* nome;
    std::function<void(DemoRun&)> preparar;
    int status;
    QList<int> inutilizar;
    QStringList mensagens;  // parts of standard error
    bool enviado;
    std::function<void(DemoRun&, const DemoResult&)> depois;
};

void RodarCasos(const std::vector<Caso>& casos)
{
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RodarMesMudado([&](DemoRun& d, QStringList&) { c.preparar(d); }, c.status, c.mensagens, c.inutilizar,
                       c.enviado, c.depois);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// What an invoice's emptied or cut own file (named by its key) leaves in the archive: the
// authority's answer for its key, kept beside the file, with its protocol; never the file itself.
void RespostaGuardada(DemoRun& d, const QString& arquivo)
{
    const QString nome = QFileInfo(arquivo).fileName();
    const QString chave = nome.left(44);
    const QStringList entradas = Entradas(Zip(d, "Emitidas.zip"));
    EXPECT_FALSE(entradas.contains(nome)) << entradas.join(u' ').toStdString();
    QString guardada;
    for (const QString& e : entradas)
        if (e.startsWith(chave))
            guardada = e;
    ASSERT_FALSE(guardada.isEmpty()) << nome.toStdString() << ": " << entradas.join(u' ').toStdString();
    const QByteArray resposta = Entrada(Zip(d, "Emitidas.zip"), guardada);
    EXPECT_TRUE(resposta.contains("<protNFe")) << resposta.toStdString();
    EXPECT_TRUE(resposta.contains(chave.toLatin1()));
    EXPECT_EQ(fiscal::test::ReadBytes(QFileInfo(arquivo).path() + QLatin1Char('/') + guardada), resposta);
    for (const QString& e : entradas)
        EXPECT_FALSE(Entrada(Zip(d, "Emitidas.zip"), e).isEmpty()) << e.toStdString();
}

}  // namespace

TEST(E2eCopias, AnEmptiedInvoiceFileEndsTheRunWithTheAuthoritysAnswerKept)
{
    REQUER_PROGRAMA();
    Sete sete;
    RodarCasos({
        {"invoice 7's own file emptied",
         [&](DemoRun& d) {
             sete = LerSete(d);
             MonthGenerator::WriteFile(sete.arquivo, QByteArray());
         },
         1, {10, 14}, {QStringLiteral("Número 7")}, true,
         [&](DemoRun& d, const DemoResult& r) {
             EXPECT_TRUE(QString::fromUtf8(r.err).contains(sete.nome)) << Texto(r.err);
             EXPECT_EQ(VezesConsultada(d, sete.chave), 1);
             RespostaGuardada(d, sete.arquivo);
         }},
        // A run stopped while rewriting it left the whole invoice under the writer's temporary.
        {"invoice 7's own file emptied, a whole copy of it beside it under the writer's temporary name",
         [&](DemoRun& d) {
             sete = LerSete(d);
             MonthGenerator::WriteFile(Temporario(sete), sete.xml);
             MonthGenerator::WriteFile(sete.arquivo, QByteArray());
         },
         1, {10, 14}, {QStringLiteral("Número 7")}, true,
         [&](DemoRun& d, const DemoResult& r) {
             EXPECT_TRUE(QString::fromUtf8(r.err).contains(sete.nome)) << Texto(r.err);
             EXPECT_EQ(fiscal::test::ReadBytes(Temporario(sete)), sete.xml) << "the only whole copy is gone";
             RespostaGuardada(d, sete.arquivo);
         }},
        {"invoice 3's own file cut short and 4's emptied, both authorised",
         [](DemoRun& d) {
             QJsonArray regras;
             for (const int n : {3, 4}) {
                 const QString arquivo = ArquivoDaNota(d, n);
                 ASSERT_FALSE(arquivo.isEmpty()) << n;
                 const QByteArray bytes = fiscal::test::ReadBytes(arquivo);
                 MonthGenerator::WriteFile(arquivo, n == 3 ? bytes.left(bytes.size() / 2) : QByteArray());
                 regras.append(RegraConsulta(QFileInfo(arquivo).fileName().left(44), 100));
             }
             Antepor(d, regras);
         },
         1, {10, 14},
         {QStringLiteral("não contém uma Nota Fiscal completa"), QStringLiteral("Número 3: \""),
          QStringLiteral("Número 4: \"")},
         true,
         [](DemoRun& d, const DemoResult&) {
             for (const int n : {3, 4})
                 RespostaGuardada(d, ArquivoDaNota(d, n));
         }},
    });
}

TEST(E2eCopias, AnInvoiceIsArchivedOnceInItsConfirmedVersion)
{
    REQUER_PROGRAMA();
    Sete sete;
    const auto umaVez = [&](const QString& copia) {
        return [&, copia](DemoRun& d, const DemoResult& r) {
            EXPECT_EQ(VezesConsultada(d, sete.chave), 1);
            const QStringList entradas = Entradas(Zip(d, "Emitidas.zip"));
            EXPECT_TRUE(entradas.contains(sete.nome)) << entradas.join(u' ').toStdString();
            EXPECT_FALSE(entradas.contains(copia)) << entradas.join(u' ').toStdString();
            EXPECT_TRUE(Entrada(Zip(d, "Emitidas.zip"), sete.nome).contains("<protNFe"));
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(copia)) << Texto(r.err);
            // The next run finds 7 confirmed and asks nothing of it.
            const DemoResult again = d.Run(120000);
            ASSERT_TRUE(again.finished);
            EXPECT_EQ(again.exitCode, 0) << Texto(again.err);
            EXPECT_EQ(VezesConsultada(d, sete.chave), 1) << Texto(again.err);
        };
    };
    RodarCasos({
        {"a copy of invoice 7 beside its own file",
         [&](DemoRun& d) {
             sete = LerSete(d);
             MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/copia-7.xml"), sete.xml);
         },
         0, {10, 14}, {QStringLiteral("copia-7.xml")}, true, umaVez(QStringLiteral("copia-7.xml"))},
        // A backup extracted beside the files: its name sorts before the own file's.
        {"a backup of invoice 7 extracted beside its own file",
         [&](DemoRun& d) {
             sete = LerSete(d);
             QString nome = sete.nome;
             nome.insert(nome.size() - 4, QStringLiteral(" (2)"));
             MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + nome, sete.xml);
         },
         0, {10, 14}, {QStringLiteral(" (2).xml")}, true,
         [&](DemoRun& d, const DemoResult& r) {
             QString nome = sete.nome;
             nome.insert(nome.size() - 4, QStringLiteral(" (2)"));
             umaVez(nome)(d, r);
         }},
    });
}

TEST(E2eCopias, AMonthFolderNotWhereTheProgramLooksStopsTheRun)
{
    REQUER_PROGRAMA();
    const auto pastaDoMes = [](DemoRun& d) { return QStringLiteral("/NFe/Emitidas/") + d.Referencia(); };
    QString procurada;
    RodarCasos({
        // A folder is found in any letter case: the tree copied as NFE is the month's.
        {"the tree copied as NFE instead of NFe",
         [&](DemoRun& d) { ASSERT_TRUE(QDir(d.Folder()).rename(QStringLiteral("NFe"), QStringLiteral("NFE"))); }, 0,
         {10, 14}, {}, true, nullptr},
        {"the month's invoices one level up, without their month folder",
         [&](DemoRun& d) {
             procurada = pastaDoMes(d);
             const QString base = QFileInfo(d.EmitidasDir()).path();
             for (const QString& rel : Arvore(d.EmitidasDir()))
                 ASSERT_TRUE(QFile::rename(d.EmitidasDir() + QLatin1Char('/') + rel, base + QLatin1Char('/') + rel));
             ASSERT_TRUE(QDir(d.EmitidasDir()).removeRecursively());
         },
         1, {}, {QStringLiteral("Erro")}, false,
         [&](DemoRun&, const DemoResult& r) { EXPECT_TRUE(QString::fromUtf8(r.err).contains(procurada)) << Texto(r.err); }},
        {"the month's invoice folder gone, its events in place",
         [&](DemoRun& d) {
             procurada = pastaDoMes(d);
             ASSERT_FALSE(Arvore(GeradorDoMes(d).EventFolder()).isEmpty()) << "the demo month has no event";
             ASSERT_TRUE(QDir(d.EmitidasDir()).removeRecursively());
         },
         1, {}, {QStringLiteral("Erro")}, false,
         [&](DemoRun&, const DemoResult& r) { EXPECT_TRUE(QString::fromUtf8(r.err).contains(procurada)) << Texto(r.err); }},
        // The control: a shop that sold nothing that month filed nothing for it.
        {"a month without sales",
         [](DemoRun& d) {
             ASSERT_TRUE(QDir(d.EmitidasDir()).removeRecursively());
             ASSERT_TRUE(QDir(GeradorDoMes(d).EventFolder()).removeRecursively());
             ASSERT_TRUE(QDir(d.InutilizadasDir()).removeRecursively());
         },
         0, {}, {}, true,
         [](DemoRun& d, const DemoResult&) { EXPECT_TRUE(Ler(d).consultas.isEmpty()); }},
    });
}

namespace {

// Invoice 7 signed again after an edit: the same key, another DigestValue.
QByteArray OutraVersao(const Sete& s, const QString& digest)
{
    QByteArray xml = s.xml;
    xml.replace("<DigestValue>" + DigestDe(s.xml).toUtf8() + "</DigestValue>", "<DigestValue>" + digest.toUtf8() + "</DigestValue>");
    EXPECT_NE(xml, s.xml);
    return xml;
}

}  // namespace

// Two versions of unconfirmed invoice 7 (the same key, different DigestValues), in either reading
// order, beside each other or in a subfolder: the version whose digest the authority's protocol
// carries takes the protocol and the archive's entry, and the other is named and left as it is.
// When no version's digest is the protocol's, the authority's answer is kept as received and the
// number is named.
TEST(E2eCopias, TheVersionWhoseDigestTheProtocolCarriesTakesTheProtocol)
{
    REQUER_PROGRAMA();
    const QString outroDigest = QStringLiteral("Zm9pIGVkaXRhZGEgZSBhc3NpbmFkYSBkZSBub3ZvIQ==");
    Sete sete;
    QString vencedora;  // the version the protocol is for
    QString vencida;    // the other one
    QByteArray bytesVencida;
    const auto versoes = [&](const QString& outra, bool autorizadaAOutra) {
        return [&, outra, autorizadaAOutra](DemoRun& d) {
            sete = LerSete(d);
            const QString caminho = d.EmitidasDir() + QLatin1Char('/') + outra;
            MonthGenerator::WriteFile(caminho, OutraVersao(sete, outroDigest));
            vencedora = autorizadaAOutra ? caminho : sete.arquivo;
            vencida = autorizadaAOutra ? sete.arquivo : caminho;
            bytesVencida = fiscal::test::ReadBytes(vencida);
            Antepor(d, {RegraConsulta(sete.chave, 100, 2, autorizadaAOutra ? outroDigest : DigestDe(sete.xml))});
        };
    };
    const auto conferir = [&](DemoRun& d, const DemoResult& r) {
        EXPECT_EQ(VezesConsultada(d, sete.chave), 1);
        const QString nome = QFileInfo(vencedora).fileName();
        const QStringList entradas = Entradas(Zip(d, "Emitidas.zip"));
        EXPECT_TRUE(entradas.contains(nome)) << entradas.join(u' ').toStdString();
        const QByteArray arquivada = Entrada(Zip(d, "Emitidas.zip"), nome);
        EXPECT_TRUE(arquivada.contains("<protNFe")) << arquivada.toStdString();
        EXPECT_EQ(DigestDe(arquivada), Tag(QString::fromUtf8(arquivada), QStringLiteral("digVal")));
        EXPECT_EQ(fiscal::test::ReadBytes(vencedora), arquivada);
        EXPECT_EQ(fiscal::test::ReadBytes(vencida), bytesVencida) << "the other version was written";
        if (QFileInfo(vencida).fileName() != nome) {
            EXPECT_FALSE(entradas.contains(QFileInfo(vencida).fileName())) << entradas.join(u' ').toStdString();
        }
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QFileInfo(vencida).fileName())) << Texto(r.err);
        // The next run finds 7 confirmed and asks nothing of it.
        const DemoResult again = d.Run(120000);
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(again.exitCode, 0) << Texto(again.err);
        EXPECT_EQ(VezesConsultada(d, sete.chave), 1) << Texto(again.err);
    };
    RodarCasos({
        {"the protocol carries the digest of the version beside the own file, read after it",
         versoes(QStringLiteral("venda-7.xml"), true), 0, {10, 14}, {}, true, conferir},
        {"the protocol carries the digest of the version beside the own file, read before it",
         versoes(QStringLiteral("0-venda-7.xml"), true), 0, {10, 14}, {}, true, conferir},
        {"the protocol carries the own file's digest, another version read before it",
         versoes(QStringLiteral("0-venda-7.xml"), false), 0, {10, 14}, {}, true, conferir},
        {"the protocol carries the digest of the version in a subfolder, under the same name",
         [&](DemoRun& d) {
             sete = LerSete(d);
             versoes(QStringLiteral("caixa2/") + sete.nome, true)(d);
         },
         0, {10, 14}, {}, true, conferir},
        {"the protocol carries the digest of neither version",
         [&](DemoRun& d) {
             sete = LerSete(d);
             MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/venda-7.xml"), OutraVersao(sete, outroDigest));
             Antepor(d, {RegraConsulta(sete.chave, 100, 2, QStringLiteral("YWluZGEgb3V0cmEgdmVyc2FvIGRhIG5vdGEgc2V0ZQ=="))});
         },
         1, {10, 14}, {QStringLiteral("Número 7")}, true,
         [&](DemoRun& d, const DemoResult&) {
             EXPECT_EQ(VezesConsultada(d, sete.chave), 1);
             const QStringList entradas = Entradas(Zip(d, "Emitidas.zip"));
             EXPECT_FALSE(entradas.contains(sete.nome)) << entradas.join(u' ').toStdString();
             EXPECT_FALSE(entradas.contains(QStringLiteral("venda-7.xml"))) << entradas.join(u' ').toStdString();
             const QString guardada = sete.chave + QStringLiteral("-sit.xml");
             ASSERT_TRUE(entradas.contains(guardada)) << entradas.join(u' ').toStdString();
             EXPECT_TRUE(Entrada(Zip(d, "Emitidas.zip"), guardada).contains("<protNFe"));
             EXPECT_FALSE(fiscal::test::ReadBytes(sete.arquivo).contains("<protNFe"));
         }},
    });
}

// Step 2 writes the confirmed invoice 7 into the current month's folder too: a rerun finds that
// copy, byte for byte the month's own file, and says nothing of it.
TEST(E2eCopias, TheProgramsOwnCopyOfAnInvoiceIsNotNamed)
{
    REQUER_PROGRAMA();
    Sete sete;
    RodarCasos({
        {"invoice 7 confirmed by a first run, then the month run again",
         [&](DemoRun& d) { sete = LerSete(d); }, 0, {10, 14}, {}, true,
         [&](DemoRun& d, const DemoResult&) {
             const DemoResult again = d.Run(120000);
             ASSERT_TRUE(again.finished);
             EXPECT_EQ(again.exitCode, 0) << Texto(again.err);
             EXPECT_FALSE(QString::fromUtf8(again.err).contains(QStringLiteral("cópia da Nota Fiscal 7")))
                 << Texto(again.err);
             EXPECT_TRUE(Entradas(Zip(d, "Emitidas.zip")).contains(sete.nome));
         }},
    });
}

// Identical copies of one event (a backup extracted beside it, one in a subfolder) go once into
// the event archive, as an invoice's do.
TEST(E2eCopias, AnEventIsArchivedOnce)
{
    REQUER_PROGRAMA();
    QString evento;
    for (const char* copia : {"copia-evento.xml", "caixa2/copia-evento.xml"}) {
        RodarCasos({
            {copia,
             [&](DemoRun& d) {
                 const QString pasta = GeradorDoMes(d).EventFolder();
                 const QStringList eventos = Arvore(pasta);
                 ASSERT_FALSE(eventos.isEmpty()) << "the demo month has no event";
                 evento = QFileInfo(eventos.first()).fileName();
                 MonthGenerator::WriteFile(pasta + QLatin1Char('/') + QString::fromLatin1(copia),
                                           fiscal::test::ReadBytes(pasta + QLatin1Char('/') + eventos.first()));
             },
             0, {10, 14}, {}, true,
             [&](DemoRun& d, const DemoResult& r) {
                 const QStringList entradas = Entradas(Zip(d, "Eventos.zip"));
                 EXPECT_TRUE(entradas.contains(evento)) << entradas.join(u' ').toStdString();
                 EXPECT_FALSE(entradas.contains(QStringLiteral("copia-evento.xml"))) << entradas.join(u' ').toStdString();
                 EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("copia-evento.xml"))) << Texto(r.err);
             }},
        });
    }
}
