// The month's mail as the unattended run sends it: what its archives carry, and whom it goes to.
#include "tests/app/e2e_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// The first numbers of the voiding results an archive holds, each result whole and with its protocol.
QList<int> NumerosDoArquivo(const QString& zip)
{
    QList<int> numeros;
    for (const QString& e : Entradas(zip)) {
        const QString xml = QString::fromUtf8(Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, e}).out);
        EXPECT_TRUE(xml.contains(QLatin1String("</ProcInutNFe>"))) << e.toStdString() << " is cut";
        EXPECT_FALSE(Tag(xml, QStringLiteral("nProt")).isEmpty()) << e.toStdString();
        numeros << Tag(xml, QStringLiteral("nNFIni")).toInt();
    }
    return Ordenadas(numeros);
}

}  // namespace

// The month's voiding folder refuses the results: 10 and 14 are voided, their results kept in
// temp; the run fails, and the mailed archive holds them beside 5, voided before.
TEST(E2eCorreio, TheArchiveHoldsTheVoidingsKeptInTemp)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    DemoResult r;
    QByteArray motivo;
    if (!RodarComPastaSemEscrita(demo, demo.InutilizadasDir(), demo.Environment(), r, motivo))
        GTEST_SKIP() << "the voiding folder cannot be made unwritable here: " << Texto(motivo);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("guardada em")) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    ASSERT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
    EXPECT_EQ(NumerosDoArquivo(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")), (QList<int>{5, 10, 14}))
        << Texto(r.err);
}

namespace {

// sistema.ini's line `linha` replaced by `nova`.
void TrocarLinhaDoIni(DemoRun& demo, const QString& linha, const QString& nova)
{
    const QString ini = demo.Folder() + QStringLiteral("/sistema.ini");
    QString texto = QString::fromUtf8(fiscal::test::ReadBytes(ini));
    ASSERT_TRUE(texto.contains(linha + QLatin1Char('\n'))) << texto.toStdString();
    texto.replace(linha + QLatin1Char('\n'), nova + QLatin1Char('\n'));
    fiscal::test::MonthGenerator::WriteFile(ini, texto.toUtf8());
}

const QString kFiscal = QStringLiteral("Email=fiscal@loja.demo.test");
const QString kContador = QStringLiteral("Email=contador1@escritorio.demo.test, contador2@escritorio.demo.test");

}  // namespace

// Each recipient key read as an address list: display names and commas inside quotes make no
// recipient of their own, and an item that is no local@domain stops the run before anything is
// asked or mailed, its key and the item named.
TEST(E2eCorreio, RecipientsAreReadAsAddressLists)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        QString linha;  // the demo's line changed
        QString nova;
        QStringList destinatarios;  // the envelope's; empty: refused
        QList<QByteArray> diz;      // what the refusal's line holds
    };
    const QStringList contadores = {QStringLiteral("contador1@escritorio.demo.test"),
                                    QStringLiteral("contador2@escritorio.demo.test")};
    const QString fiscal = QStringLiteral("fiscal@loja.demo.test");
    const Caso casos[] = {
        {"a bare name among the accountants", kContador,
         QStringLiteral("Email=contador1@escritorio.demo.test ; escritorio"), {},
         {"\"escritorio\"", "[Contador] Email", "nome@dominio"}},
        {"a fiscal address without its domain", kFiscal, QStringLiteral("Email=fiscal"), {},
         {"\"fiscal\"", "[Fiscal] Email", "falta o @"}},
        {"a display name that holds a comma", kContador,
         QStringLiteral("Email=\"Silva, Contabilidade\" <silva@x.test>, b@x.test"),
         {fiscal, QStringLiteral("silva@x.test"), QStringLiteral("b@x.test")}, {}},
        {"an accountant with a quoted display name", kContador,
         QStringLiteral("Email=\"Escritorio Silva\" <silva@x.test>"), {fiscal, QStringLiteral("silva@x.test")}, {}},
        {"the fiscal address in quotes", kFiscal, QStringLiteral("Email=\"fiscal@loja.demo.test\""),
         QStringList{fiscal} + contadores, {}},
        {"accountants separated by blanks and semicolons", kContador,
         QStringLiteral("Email=a@x.test b@x.test;c@x.test"),
         {fiscal, QStringLiteral("a@x.test"), QStringLiteral("b@x.test"), QStringLiteral("c@x.test")}, {}},
        {"a bracket left open", kContador, QStringLiteral("Email=Silva <silva@x.test"), {},
         {"[Contador] Email", "Silva <silva@x.test"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.smtpModes = {QStringLiteral("strict-rcpt")};
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        TrocarLinhaDoIni(demo, c.linha, c.nova);
        if (::testing::Test::HasFatalFailure())
            return;
        const DemoResult r = demo.Run(120000);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        const auto mails = demo.Capture().Messages();
        if (c.destinatarios.isEmpty()) {
            EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
            EXPECT_TRUE(demo.Double().Requests().isEmpty()) << Texto(r.err);
            EXPECT_TRUE(mails.isEmpty()) << Texto(r.err);
            const QList<QByteArray> erros = LinhasDeErro(r.err);
            ASSERT_FALSE(erros.isEmpty()) << Texto(r.err);
            for (const QByteArray& d : c.diz)
                EXPECT_TRUE(erros[0].contains(d)) << d.toStdString() << "\n" << Texto(r.err);
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        ASSERT_EQ(mails.size(), 1) << Texto(r.err);
        QStringList rcpt = mails[0].rcptTos;
        QStringList esperados = c.destinatarios;
        rcpt.sort();
        esperados.sort();
        EXPECT_EQ(rcpt, esperados) << Texto(r.err);
    }
}

// The program folder refuses writing (temp cannot be made): the run stops before the first
// request, naming the folder, the reason and the user; nothing is voided or mailed.
TEST(E2eCorreio, AProgramFolderThatRefusesWritingStopsBeforeAnyRequest)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_FALSE(QFileInfo::exists(demo.Folder() + QStringLiteral("/temp")));
    DemoResult r;
    QByteArray motivo;
    if (!RodarComPastaSemEscrita(demo, demo.Folder(), demo.Environment(), r, motivo))
        GTEST_SKIP() << "the program folder cannot be made unwritable here: " << Texto(motivo);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(demo.Double().Requests().isEmpty()) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Messages().isEmpty()) << Texto(r.err);
    const QList<QByteArray> erros = LinhasDeErro(r.err);
    ASSERT_FALSE(erros.isEmpty()) << Texto(r.err);
    const passwd* eu = ::getpwuid(::geteuid());
    ASSERT_NE(eu, nullptr);
    for (const QByteArray& d : {QByteArray(demo.Folder().toUtf8() + "/temp"), QByteArray("permissão negada"),
                                QByteArray("o usuário ") + eu->pw_name})
        EXPECT_TRUE(erros[0].contains(d)) << d.toStdString() << "\n" << Texto(r.err);
}

// A month with no sale, no event and no voiding mails a message that says so in its text.
TEST(E2eCorreio, AMonthWithNothingToAttachSaysSoInItsText)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString nfe = demo.Folder() + QStringLiteral("/NFe");
    for (const QString& arquivo : Arvore(nfe))
        ASSERT_TRUE(QFile::remove(nfe + QLatin1Char('/') + arquivo)) << arquivo.toStdString();
    const DemoResult r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    const auto mails = demo.Capture().Messages();
    ASSERT_EQ(mails.size(), 1) << Texto(r.err);
    EXPECT_TRUE(Anexos(mails[0]).isEmpty()) << Anexos(mails[0]).join(u' ').toStdString();
    QString texto;
    for (const auto& v : fiscal::test::InspectMail(mails[0].emlPath).value(QStringLiteral("parts")).toArray())
        if (v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text/plain"))
            texto += QString::fromUtf8(
                QByteArray::fromBase64(v.toObject().value(QStringLiteral("payload_b64")).toString().toLatin1()));
    EXPECT_TRUE(texto.contains(QLatin1String("nenhum arquivo vai anexo"))) << texto.toStdString() << Texto(r.err);
}

// Nobody to mail: step 4 says so and where the month's archives are.
TEST(E2eCorreio, NobodyToMailSaysWhereTheArchivesAre)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    TrocarLinhaDoIni(demo, kFiscal, QStringLiteral("Email="));
    TrocarLinhaDoIni(demo, kContador, QStringLiteral("Email="));
    if (::testing::Test::HasFatalFailure())
        return;
    const DemoResult r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Messages().isEmpty());
    bool achou = false;
    for (const QByteArray& l : LinhasDeErro(r.err))
        achou = achou || (l.contains("Nenhum destinatário") && l.contains(demo.Folder().toUtf8() + "/temp") &&
                          l.contains("Inutilizadas.zip"));
    EXPECT_TRUE(achou) << Texto(r.err);
}
