// The month's mail as the unattended run sends it: what its archives carry, and whom it goes to.
#include "tests/app/e2e_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QProcess>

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
// temp, which the run says; the mailed archive holds them beside 5, voided before, and the run
// ends well.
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
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    for (const int n : {10, 14})
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(
            QRegularExpression(QStringLiteral("Número %1: inutilizado com o protocolo \\d+; o resultado está em \"[^\"]*/temp/").arg(n))))
            << n << "\n" << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    ASSERT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
    EXPECT_FALSE(TextoDoEmail(demo.Capture().Messages().first()).contains(QStringLiteral("Números não inutilizados")));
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

// A fault of the mail alone, found at start: said at once, the month consulted and voided all the
// same, step 4 refusing it (the first and the last error line hold `diz`) with the archives kept in
// temp; no connection to the mail server, status 1.
void ConferirCorreioRetido(DemoRun& demo, const DemoResult& r, const QList<QByteArray>& diz)
{
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Messages().isEmpty()) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Events().isEmpty()) << demo.Capture().Events().join(u'\n').toStdString();
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_TRUE(QFileInfo::exists(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"))) << Texto(r.err);
    const QList<QByteArray> erros = LinhasDeErro(r.err);
    ASSERT_GE(erros.size(), 2) << Texto(r.err);
    for (const QByteArray& d : diz) {
        EXPECT_TRUE(erros.first().contains(d)) << d.toStdString() << "\n" << Texto(r.err);
        EXPECT_TRUE(erros.last().contains(d)) << d.toStdString() << "\n" << Texto(r.err);
    }
    EXPECT_TRUE(erros.last().contains((demo.Folder() + QStringLiteral("/temp")).toUtf8())) << Texto(r.err);
}

}  // namespace

// Each recipient key read as an address list: display names and commas inside quotes make no
// recipient of their own, and an item that is no local@domain is said at start, its key and the
// item named, and holds only the mail.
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
            ConferirCorreioRetido(demo, r, c.diz);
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

// Nobody to mail: the unattended run says so at start, voids the month all the same, and step 4
// refuses, the archives kept in temp.
TEST(E2eCorreio, NobodyToMailIsSaidAtStartAndTheMonthIsVoided)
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
    ConferirCorreioRetido(demo, r, {"Nenhum destinatário"});
    // said once at start, not again at the collect
    EXPECT_EQ(QString::fromUtf8(r.err).count(QStringLiteral("Coletar, apurar e inutilizar seguem")), 1) << Texto(r.err);
}

namespace {

// The demo's point-of-sale row changed by an SQL SET clause.
void MudarConta(DemoRun& demo, const QString& set)
{
    QProcess p;
    p.setProcessEnvironment(demo.Environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail")});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write(QStringLiteral("CONNECT '%1/pdv.fdb' USER 'SYSDBA';\nUPDATE STR_PONTOSVENDA SET %2;\nCOMMIT;\n")
                .arg(demo.Folder(), set)
                .toUtf8());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray saida = p.readAll();
    ASSERT_TRUE(p.exitCode() == 0 && !saida.contains("Statement failed")) << Texto(saida);
}

const QString kFiscalRcpt = QStringLiteral("TO:<fiscal@loja.demo.test>");

// What a recipient or account value becomes: the RCPT lines sent and what the To header holds, or
// the words of the refusal, said at start (the month voided all the same, step 4 refusing it) or
// at step 4.
struct CasoDeEndereco {
    const char* nome;
    QList<std::pair<QString, QString>> trocas;  // sistema.ini's lines replaced
    QString conta;                              // SET clause of the point-of-sale row; empty: the demo's
    QStringList modos;                          // more modes of the mail capture
    enum Fim { Enviado, NoInicio, NoPasso4 } fim;
    QStringList rcpt;        // Enviado: every RCPT's argument, in order
    QString para;            // Enviado: what the To header holds
    QList<QByteArray> diz;   // otherwise: what the first "Erro:" line holds
};

void RodarCasosDeEndereco(std::initializer_list<CasoDeEndereco> casos)
{
    for (const CasoDeEndereco& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.smtpModes = QStringList{QStringLiteral("raw-rcpt")} + c.modos;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        for (const auto& [linha, nova] : c.trocas)
            TrocarLinhaDoIni(demo, linha, nova);
        if (!c.conta.isEmpty())
            MudarConta(demo, c.conta);
        if (::testing::Test::HasFatalFailure())
            return;
        const DemoResult r = demo.Run(120000);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        const auto mails = demo.Capture().Messages();
        QStringList rcpt;
        for (const QString& e : demo.Capture().Events())
            if (e.startsWith(QLatin1String("RCPT-RAW ")))
                rcpt << e.mid(9);
        if (c.fim == CasoDeEndereco::Enviado) {
            EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
            EXPECT_EQ(rcpt.join(u'\n').toStdString(), c.rcpt.join(u'\n').toStdString()) << Texto(r.err);
            if (mails.size() != 1) {
                ADD_FAILURE() << mails.size() << " mails\n" << Texto(r.err);
                continue;
            }
            const QJsonObject m = fiscal::test::InspectMail(mails[0].emlPath);
            const QString para = m.value(QStringLiteral("headers")).toObject().value(QStringLiteral("to")).toString();
            EXPECT_TRUE(para.contains(c.para)) << para.toStdString();
            EXPECT_TRUE(m.value(QStringLiteral("defects")).toArray().isEmpty())
                << QJsonDocument(m.value(QStringLiteral("defects")).toArray()).toJson().toStdString();
            EXPECT_FALSE(mails[0].raw.contains("To: \"\\\"")) << Texto(mails[0].raw.left(600));
            continue;
        }
        if (c.fim == CasoDeEndereco::NoInicio) {
            ConferirCorreioRetido(demo, r, c.diz);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(mails.isEmpty()) << Texto(r.err);
        const QList<QByteArray> erros = LinhasDeErro(r.err);
        if (erros.isEmpty()) {
            ADD_FAILURE() << "no error line\n" << Texto(r.err);
            continue;
        }
        for (const QByteArray& d : c.diz)
            EXPECT_TRUE(erros[0].contains(d)) << d.toStdString() << "\n" << Texto(r.err);
    }
}

}  // namespace

// Each recipient goes out as RFC 5321 carries it, as it was read: a quoted local part quoted, a
// domain beyond ASCII in its ASCII form to a server without SMTPUTF8 (as written to one with it),
// the same address once.
TEST(E2eCorreio, EveryAddressGoesOutAsRead)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    RodarCasosDeEndereco({
        {"a quoted local part holding <", {{kContador, QStringLiteral("Email=\"a<b\"@x.test")}}, {}, {}, C::Enviado,
         {kFiscalRcpt, QStringLiteral("TO:<\"a<b\"@x.test>")}, QStringLiteral("\"a<b\"@x.test"), {}},
        {"a quoted local part holding a blank", {{kContador, QStringLiteral("Email=\"a b\"@escritorio.test")}}, {}, {},
         C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<\"a b\"@escritorio.test>")},
         QStringLiteral("\"a b\"@escritorio.test"), {}},
        {"the whole value in single quotes", {{kContador, QStringLiteral("Email='contador1@escritorio.demo.test'")}},
         {}, {}, C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<contador1@escritorio.demo.test>")},
         QStringLiteral("contador1@escritorio.demo.test"), {}},
        {"a domain beyond ASCII, a server without SMTPUTF8",
         {{kContador, QStringLiteral("Email=contato@escritório.com.br")}}, {}, {}, C::Enviado,
         {kFiscalRcpt, QStringLiteral("TO:<contato@xn--escritrio-b7a.com.br>")},
         QStringLiteral("contato@xn--escritrio-b7a.com.br"), {}},
        {"a domain beyond ASCII, a server with SMTPUTF8",
         {{kContador, QStringLiteral("Email=contato@escritório.com.br")}}, {}, {QStringLiteral("smtputf8")},
         C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<contato@escritório.com.br>")}, QStringLiteral("contato@"), {}},
        {"the same address twice, its domain in other letter case",
         {{kContador, QStringLiteral("Email=contador1@escritorio.demo.test, contador1@ESCRITORIO.Demo.test")}}, {}, {},
         C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<contador1@escritorio.demo.test>")},
         QStringLiteral("contador1@escritorio.demo.test"), {}},
        {"a display name ending in a backslash", {{kContador, QStringLiteral("Email=\"Fulano \\\\\" <f@x.test>")}},
         {}, {}, C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<f@x.test>")}, QStringLiteral("<f@x.test>"), {}},
    });
}

// A line of sistema.ini that begins with "#" or ";" is a note: under [Fiscal] and [Contador] too it
// is passed over, the keys around it read, and the month goes as always.
TEST(E2eCorreio, ANoteInTheSettingsIsPassedOver)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    const QStringList todos = {kFiscalRcpt, QStringLiteral("TO:<contador1@escritorio.demo.test>"),
                               QStringLiteral("TO:<contador2@escritorio.demo.test>")};
    RodarCasosDeEndereco({
        {"a # note under [Contador]", {{kContador, QStringLiteral("# contador novo desde 2024\n") + kContador}}, {},
         {}, C::Enviado, todos, QStringLiteral("contador2@escritorio.demo.test"), {}},
        {"a ; note and an indented # note under [Fiscal]",
         {{kFiscal, QStringLiteral("; a loja\n   # o fiscal da loja, desde 2023\n") + kFiscal}}, {}, {}, C::Enviado,
         todos, QStringLiteral("fiscal@loja.demo.test"), {}},
        {"an address noted out, and a note after the key",
         {{kContador, QStringLiteral("#Email=antigo@escritorio.demo.test\n") + kContador +
                          QStringLiteral("\n# Email=outro@escritorio.demo.test")}},
         {}, {}, C::Enviado, todos, QStringLiteral("contador1@escritorio.demo.test"), {}},
    });
}

// What SMTP cannot carry, a recipients line the settings would not read, no recipient at all and
// an account that cannot send are said at start, naming the key, line or column; they hold only
// the mail: the month is consulted and voided, and step 4 refuses, the archives kept in temp.
TEST(E2eCorreio, WhatOnlyTheMailNeedsHoldsOnlyTheMail)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    const QString c1 = QStringLiteral("Email=contador1@escritorio.demo.test");
    const QString rotulos = QString(61, QLatin1Char('b')) + QLatin1Char('.') + QString(61, QLatin1Char('c')) +
                            QLatin1Char('.') + QString(61, QLatin1Char('d')) + QStringLiteral(".test");
    RodarCasosDeEndereco({
        // What pasting leaves, and what the domain's mapping drops: never sent, named.
        {"a zero-width space after the domain, a server with SMTPUTF8",
         {{kContador, c1 + QStringLiteral("\u200B")}}, {}, {QStringLiteral("smtputf8")}, C::NoInicio, {}, {},
         {"[Contador] Email", "U+200B"}},
        {"a soft hyphen inside a label, a server with SMTPUTF8",
         {{kFiscal, QStringLiteral("Email=fiscal@lo\u00ADja.demo.test")}}, {}, {QStringLiteral("smtputf8")},
         C::NoInicio, {}, {}, {"[Fiscal] Email", "U+00AD"}},
        // RFC 5321's limits: 64 octets before the @, 254 in the whole address.
        {"a local part of 65 octets", {{kContador, QStringLiteral("Email=") + QString(65, QLatin1Char('a')) +
                                                      QStringLiteral("@escritorio.demo.test")}},
         {}, {}, C::NoInicio, {}, {}, {"[Contador] Email", "64"}},
        {"an address of 255 octets",
         {{kContador, QStringLiteral("Email=") + QString(64, QLatin1Char('a')) + QLatin1Char('@') + rotulos}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador] Email", "254"}},
        {"an underscore in the domain", {{kContador, QStringLiteral("Email=a@gmail_com.br")}}, {}, {}, C::NoInicio,
         {}, {}, {"[Contador] Email", "\"a@gmail_com.br\"", "domínio"}},
        {"a domain label starting with a hyphen", {{kFiscal, QStringLiteral("Email=a@-x.com")}}, {}, {}, C::NoInicio,
         {}, {}, {"[Fiscal] Email", "\"a@-x.com\""}},
        {"an item in single quotes", {{kContador, QStringLiteral("Email='contador@x.test', b@x.test")}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador] Email", "'contador@x.test'"}},
        {"a wrapped list", {{kContador, c1 + QStringLiteral(",\n   contador2@escritorio.demo.test")}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador]", "contador2@escritorio.demo.test", "não é lida"}},
        {"a second Email line", {{kContador, c1 + QStringLiteral("\nEmail=contador2@escritorio.demo.test")}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador]", "Email=contador2@escritorio.demo.test", "não é lida"}},
        {"a second [Contador] section",
         {{kContador, c1 + QStringLiteral("\n[Contador]\nEmail=contador2@escritorio.demo.test")}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador]", "Email=contador2@escritorio.demo.test", "não é lida"}},
        {"no recipient, the accountants under a misspelt section",
         {{kFiscal, QStringLiteral("Email=")}, {QStringLiteral("[Contador]"), QStringLiteral("[Contadr]")}}, {}, {},
         C::NoInicio, {}, {}, {"[Contadr]", "Email=", "não é lida"}},
        {"an empty sender", {}, QStringLiteral("TX_EMAIL_USUARIO = ''"), {}, C::NoInicio, {}, {},
         {"TX_EMAIL_USUARIO", "remetente"}},
        {"no mail server", {}, QStringLiteral("TX_EMAIL_SMTP = ''"), {}, C::NoInicio, {}, {}, {"TX_EMAIL_SMTP"}},
        {"port 0", {}, QStringLiteral("TX_EMAIL_SMTP_PORTA = 0"), {}, C::NoInicio, {}, {}, {"TX_EMAIL_SMTP_PORTA"}},
        {"a port written in the host", {}, QStringLiteral("TX_EMAIL_SMTP = '127.0.0.1:2525'"), {}, C::NoInicio, {},
         {}, {"TX_EMAIL_SMTP", "127.0.0.1:2525", "TX_EMAIL_SMTP_PORTA"}},
    });
}

// Every line of [Fiscal] and [Contador] is read or named: a key the section does not read, a key
// holding a character that cannot be seen (as pasting leaves it), a line holding only one, and
// a section of another name holding an address key are said at start naming the line (and the
// code point), and hold only the mail; the same line written right is read and delivered.
TEST(E2eCorreio, EveryLineOfTheRecipientsSectionsIsReadOrNamed)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    const QString c1 = QStringLiteral("contador1@escritorio.demo.test");
    const QString c3 = QStringLiteral("contador3@escritorio.demo.test");
    const QString umContador = QStringLiteral("Email=") + c1;
    const QString rcpt1 = QStringLiteral("TO:<%1>").arg(c1);
    RodarCasosDeEndereco({
        {"a zero-width space before the key", {{kContador, QStringLiteral("\u200B") + umContador}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador]", "U+200B", "não é lida"}},
        {"a zero-width space before the =", {{kContador, QStringLiteral("Email\u200B=") + c1}}, {}, {}, C::NoInicio,
         {}, {}, {"[Contador]", "U+200B", "não é lida"}},
        {"a no-break space before the =", {{kContador, QStringLiteral("Email\u00A0=") + c1}}, {}, {}, C::NoInicio,
         {}, {}, {"[Contador]", "U+00A0", "não é lida"}},
        {"the key written right", {{kContador, umContador}}, {}, {}, C::Enviado, {kFiscalRcpt, rcpt1}, c1, {}},
        {"E-mail for Email", {{kContador, QStringLiteral("E-mail=") + c1}}, {}, {}, C::NoInicio, {}, {},
         {"[Contador]", "E-mail=contador1@escritorio.demo.test", "não é lida", "Email"}},
        {"EmailCC under [Contador]", {{kContador, umContador + QStringLiteral("\nEmailCC=") + c3}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador]", "EmailCC=contador3@escritorio.demo.test", "não é lida", "[Fiscal]"}},
        {"EmailCC under [Fiscal]", {{kContador, umContador}, {kFiscal, kFiscal + QStringLiteral("\nEmailCC=") + c3}},
         {}, {}, C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<%1>").arg(c3), rcpt1}, c3, {}},
        {"a key [Fiscal] does not read", {{kFiscal, kFiscal + QStringLiteral("\nEmails=gerencia@loja.demo.test")}},
         {}, {}, C::NoInicio, {}, {}, {"[Fiscal]", "Emails=gerencia@loja.demo.test", "não é lida"}},
        {"the accountants under [Contadores]", {{QStringLiteral("[Contador]"), QStringLiteral("[Contadores]")}}, {},
         {}, C::NoInicio, {}, {}, {"[Contadores]", "Email=", "não é lida"}},
        {"a zero-width space in the section's name",
         {{QStringLiteral("[Contador]"), QStringLiteral("[Contador\u200B]")}}, {}, {}, C::NoInicio, {}, {},
         {"U+200B", "não é lida"}},
        {"a line holding only a zero-width space", {{kContador, umContador + QStringLiteral("\n\u200B")}}, {}, {},
         C::NoInicio, {}, {}, {"[Contador]", "U+200B", "não é lida"}},
    });
}

// What cannot be seen is judged by Unicode's properties, and a domain by IDNA2008: a letter drawn
// blank in the local part is refused at start even by a server with SMTPUTF8, while a zero-width
// non-joiner that a Persian domain needs goes, in its ASCII form to a server without SMTPUTF8. An
// address given in both forms of its domain goes once.
TEST(E2eCorreio, WhatCannotBeSeenIsJudgedByUnicodesProperties)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    const QString persa = QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.test");
    RodarCasosDeEndereco({
        {"a Hangul filler in the local part, a server with SMTPUTF8",
         {{kContador, QStringLiteral("Email=contador1\u3164@escritorio.demo.test")}}, {}, {QStringLiteral("smtputf8")},
         C::NoInicio, {}, {}, {"[Contador] Email", "U+3164"}},
        {"a Braille blank in the local part, a server with SMTPUTF8",
         {{kFiscal, QStringLiteral("Email=fiscal\u2800@loja.demo.test")}}, {}, {QStringLiteral("smtputf8")},
         C::NoInicio, {}, {}, {"[Fiscal] Email", "U+2800"}},
        {"a zero-width non-joiner IDNA2008 takes", {{kContador, QStringLiteral("Email=contato@") + persa}}, {}, {},
         C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<contato@xn--mgbn2ecje63gr19l.test>")},
         QStringLiteral("contato@xn--mgbn2ecje63gr19l.test"), {}},
        {"a zero-width non-joiner between Latin letters",
         {{kContador, QStringLiteral("Email=contato@escri\u200Ctorio.test")}}, {}, {QStringLiteral("smtputf8")},
         C::NoInicio, {}, {}, {"[Contador] Email", "U+200C"}},
        {"one address in both forms of its domain",
         {{kContador, QStringLiteral("Email=contato@escritório.test, contato@xn--escritrio-b7a.test")}}, {}, {},
         C::Enviado, {kFiscalRcpt, QStringLiteral("TO:<contato@xn--escritrio-b7a.test>")},
         QStringLiteral("contato@xn--escritrio-b7a.test"), {}},
    });
}

// The address sent is the address checked: a domain mapped by IDNA2008 (ideographic full stops,
// as an East Asian keyboard leaves them; a fullwidth letter) goes in the form the mapping gave, so
// beside its ASCII twin it goes once, to the ASCII address, and nothing unmapped goes; the two forms
// of one local part (NFC and NFD) are one address, sent once, in NFC. With SMTPUTF8 and without.
TEST(E2eCorreio, TheAddressSentIsTheAddressChecked)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    const QString c1 = QStringLiteral("contador1@escritorio.demo.test");
    const QStringList umaVez = {kFiscalRcpt, QStringLiteral("TO:<%1>").arg(c1)};
    const QString pontos = QStringLiteral("Email=contador1@escritorio\u3002demo\u3002test, ") + c1;
    const QString largo = QStringLiteral("Email=contador1@\uFF45scritorio.demo.test, ") + c1;
    // NFD first: the address goes in NFC, not as first written
    const QString nfc = QStringLiteral("jo\u00e3o@escritorio.demo.test");
    const QString formas = QStringLiteral("Email=joa\u0303o@escritorio.demo.test, ") + nfc;
    const QStringList utf8 = {QStringLiteral("smtputf8")};
    RodarCasosDeEndereco({
        {"ideographic full stops beside the ASCII twin, a server with SMTPUTF8", {{kContador, pontos}}, {}, utf8,
         C::Enviado, umaVez, c1, {}},
        {"ideographic full stops beside the ASCII twin, a server without SMTPUTF8", {{kContador, pontos}}, {}, {},
         C::Enviado, umaVez, c1, {}},
        {"a fullwidth e beside the ASCII twin, a server with SMTPUTF8", {{kContador, largo}}, {}, utf8, C::Enviado,
         umaVez, c1, {}},
        {"a fullwidth e beside the ASCII twin, a server without SMTPUTF8", {{kContador, largo}}, {}, {}, C::Enviado,
         umaVez, c1, {}},
        {"a local part in NFD and in NFC, a server with SMTPUTF8", {{kContador, formas}}, {}, utf8, C::Enviado,
         {kFiscalRcpt, QStringLiteral("TO:<%1>").arg(nfc)}, nfc, {}},
        {"a local part in NFD and in NFC, a server without SMTPUTF8", {{kContador, formas}}, {}, {}, C::NoPasso4,
         {}, {}, {"SMTPUTF8", nfc.toUtf8(), "[Contador] Email"}},
    });
}

// Recipients written as shops write INI files are read: a whole list in double quotes, a header
// with a comment after it, a key of another section whose value is no address. With SMTPUTF8 and
// without.
TEST(E2eCorreio, RecipientsWrittenAsShopsWriteThemAreRead)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    const QStringList todos = {kFiscalRcpt, QStringLiteral("TO:<contador1@escritorio.demo.test>"),
                               QStringLiteral("TO:<contador2@escritorio.demo.test>")};
    const QString aspas =
        QStringLiteral("Email=\"contador1@escritorio.demo.test, contador2@escritorio.demo.test\"");
    const QList<std::pair<QString, QString>> cabecalhos = {
        {QStringLiteral("[Fiscal]"), QStringLiteral("[Fiscal] ; loja")},
        {QStringLiteral("[Contador]"), QStringLiteral("[Contador] # escrit\u00f3rio")}};
    const QList<std::pair<QString, QString>> backup = {
        {kContador, kContador + QStringLiteral("\n[Backup]\nE_mail_log=x")}};
    for (const QStringList& modos : {QStringList{}, QStringList{QStringLiteral("smtputf8")}}) {
        SCOPED_TRACE(modos.isEmpty() ? "without SMTPUTF8" : "with SMTPUTF8");
        RodarCasosDeEndereco({
            {"a list in double quotes", {{kContador, aspas}}, {}, modos, C::Enviado, todos,
             QStringLiteral("contador2@escritorio.demo.test"), {}},
            {"headers with a comment after them", cabecalhos, {}, modos, C::Enviado, todos,
             QStringLiteral("fiscal@loja.demo.test"), {}},
            {"a key of another section holding no address", backup, {}, modos, C::Enviado, todos,
             QStringLiteral("contador1@escritorio.demo.test"), {}},
        });
    }
}

// What only the server can say fails step 4 naming the address and its key: a local part beyond
// ASCII to a server without SMTPUTF8, a recipient the server refuses. Nothing is mailed.
TEST(E2eCorreio, AnAddressTheServerCannotTakeIsNamedWithItsKey)
{
    REQUER_PROGRAMA();
    using C = CasoDeEndereco;
    RodarCasosDeEndereco({
        {"a local part beyond ASCII, a server without SMTPUTF8",
         {{kContador, QStringLiteral("Email=joão@escritorio.demo.test")}}, {}, {}, C::NoPasso4, {}, {},
         {"joão@escritorio.demo.test", "[Contador] Email", "SMTPUTF8"}},
        {"a recipient the server refuses", {}, {}, {QStringLiteral("refuse-rcpt=contador2@escritorio.demo.test")},
         C::NoPasso4, {}, {}, {"contador2@escritorio.demo.test", "[Contador] Email", "550"}},
    });
}

// What the server answers is told for what it is: a login refused (535) names the account's user
// and password and their columns, never the connection; a recipient put off (451) is to be tried
// later, not refused. The month is voided all the same, and its archives kept in temp.
TEST(E2eCorreio, TheServersAnswerIsToldForWhatItIs)
{
    REQUER_PROGRAMA();
    const struct {
        const char* nome;
        QString modo;
        QList<QByteArray> diz;
        QList<QByteArray> naoDiz;
    } casos[] = {
        {"a wrong password", QStringLiteral("refuse-login"),
         {"recusou o usuário e a senha", "TX_EMAIL_USUARIO", "TX_EMAIL_SENHA", "STR_PONTOSVENDA", "\"535"},
         {"conexão"}},
        {"an accountant put off", QStringLiteral("rcpt-451=contador2@escritorio.demo.test"),
         {"contador2@escritorio.demo.test", "[Contador] Email", "mais tarde", "\"451"}, {"recusou"}},
        // A server that weighs the sender only at the first RCPT names the sender in its refusal.
        {"the sender refused at RCPT", QStringLiteral("refuse-sender-at-rcpt"),
         {"recusou o remetente", "user@example.test", "TX_EMAIL_USUARIO", "Sender address rejected"},
         {"[Fiscal] Email", "destinatário"}},
        {"a 421 to the end of the message", QStringLiteral("data-421"),
         {"\"421 4.4.2 Closing connection: timeout exceeded\""}, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.smtpModes = {c.modo};
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        const DemoResult r = demo.Run(120000);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(demo.Capture().Messages().isEmpty()) << Texto(r.err);
        EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
        const QList<QByteArray> erros = LinhasDeErro(r.err);
        ASSERT_FALSE(erros.isEmpty()) << Texto(r.err);
        for (const QByteArray& d : c.diz)
            EXPECT_TRUE(erros.last().contains(d)) << d.toStdString() << "\n" << Texto(r.err);
        for (const QByteArray& d : c.naoDiz)
            EXPECT_FALSE(erros.last().contains(d)) << d.toStdString() << "\n" << Texto(r.err);
        EXPECT_TRUE(erros.last().contains((demo.Folder() + QStringLiteral("/temp")).toUtf8())) << Texto(r.err);
    }
}
