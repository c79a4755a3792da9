// The real program, unattended, over a demo month: HTTPS with a client certificate to the
// tax-authority double, the point-of-sale database, e-mail to the SMTP capture.
#include "app/main_window_factory.h"
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"
#include "tests/support/kill_at.h"
#include "tests/support/month_generator.h"
#include "tests/support/soap_answers.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <ctime>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

const QString kPendentes = QStringLiteral("Atenção: Existem Notas Fiscais pendente de recuperação manual!");

bool TemArquivos(const QString& temp)
{
    return QFileInfo::exists(temp + QStringLiteral("/Emitidas.zip")) ||
           QFileInfo::exists(temp + QStringLiteral("/Eventos.zip")) ||
           QFileInfo::exists(temp + QStringLiteral("/Inutilizadas.zip"));
}

// The double's voiding request for one number (a regex; "\\d+" for any), with the request's fields
// as named groups for a templated answer.
QString PedidoInutilizacao(const QString& numero)
{
    return QStringLiteral(R"(<inutNFe\b.*?<tpAmb>(?P<tpAmb>\d)</tpAmb>.*?<cUF>(?P<cUF>\d+)</cUF>.*?<ano>(?P<ano>\d+)</ano>)"
                          R"(.*?<CNPJ>(?P<CNPJ>\d+)</CNPJ>.*?<mod>(?P<mod>\d+)</mod>.*?<serie>(?P<serie>\d+)</serie>)"
                          R"(.*?<nNFIni>(?P<nNFIni>%1)</nNFIni>.*?<nNFFin>(?P<nNFFin>\d+)</nNFFin>)")
        .arg(numero);
}

// A voiding answer, with a fresh protocol or none.
QJsonObject RespostaInutilizacao(int cStat, const QString& motivo, bool protocolo)
{
    const QString corpo =
        QStringLiteral("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                       "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4\">"
                       "<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut>"
                       "<tpAmb>{{tpAmb}}</tpAmb><verAplic>DEMO-1.00</verAplic><cStat>%1</cStat><xMotivo>%2</xMotivo>"
                       "<cUF>{{cUF}}</cUF><ano>{{ano}}</ano><CNPJ>{{CNPJ}}</CNPJ><mod>{{mod}}</mod>"
                       "<serie>{{serie}}</serie><nNFIni>{{nNFIni}}</nNFIni><nNFFin>{{nNFFin}}</nNFFin>"
                       "<dhRecbto>{{now}}</dhRecbto>%3</infInut></retInutNFe></nfeResultMsg></soap:Body></soap:Envelope>")
            .arg(cStat)
            .arg(motivo, protocolo ? QStringLiteral("<nProt>1{{cUF}}{{ano}}{{seq:10}}</nProt>") : QString());
    QJsonObject a = fiscal::test::HttpsDouble::Answer(200, corpo.toUtf8());
    a.insert(QStringLiteral("template"), true);
    return a;
}

// Replaces one key's line of the program's sistema.ini (or removes it, with an empty line).
void TrocarLinhaIni(DemoRun& demo, const QString& linha, const QString& nova)
{
    const QString ini = demo.Folder() + QStringLiteral("/sistema.ini");
    QString texto = QString::fromUtf8(fiscal::test::ReadBytes(ini));
    ASSERT_TRUE(texto.contains(linha + QLatin1Char('\n'))) << texto.toStdString();
    texto.replace(linha + QLatin1Char('\n'), nova.isEmpty() ? QString() : nova + QLatin1Char('\n'));
    fiscal::test::MonthGenerator::WriteFile(ini, texto.toUtf8());
}

}  // namespace

TEST(E2eAuto, FullMonth)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_FALSE(demo.Consultas().isEmpty()) << "the month has no unconfirmed invoice";
    const QList<int> pendentes = NumerosPendentes(demo);
    const QMap<QString, QByteArray> antes = Arquivos(demo.EmitidasDir());
    const QMap<QString, QByteArray> inutilizadasAntes = Arquivos(demo.InutilizadasDir());

    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << "killed after the time bound; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);

    // The double: one consultation per unconfirmed key, one voiding per pending number, no status.
    const Pedidos p = Ler(demo);
    QStringList consultadas = p.consultas;
    consultadas.sort();
    QStringList esperadas = demo.Consultas().keys();
    esperadas.sort();
    EXPECT_EQ(consultadas, esperadas);
    QList<int> inutilizadas = p.inutilizacoes;
    std::sort(inutilizadas.begin(), inutilizadas.end());
    EXPECT_EQ(inutilizadas, pendentes);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.outros, 0);
    for (const auto& req : demo.Double().Requests())
        EXPECT_TRUE(req.clientSubject.contains(demo.Cnpj())) << req.clientSubject.toStdString();

    // Each voiding request carries a signature the test CA vouches for.
    fiscal::test::TempDir tmp;
    for (int i = 0; i < p.corposInutilizacao.size(); ++i) {
        const QString f = tmp.File(QStringLiteral("inut%1.xml").arg(i));
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The signed document as the authority receives it: inutNFe alone, out of the envelope.
        const QByteArray& corpo = p.corposInutilizacao[i];
        const qsizetype ini = corpo.indexOf("<inutNFe");
        const qsizetype fim = corpo.indexOf("</inutNFe>");
        ASSERT_TRUE(ini >= 0 && fim > ini) << corpo.toStdString();
        out.write(corpo.mid(ini, fim + 10 - ini));
        out.close();
        const Saida s = Ferramenta(QStringLiteral("xmlsec1"),
                                   {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"),
                                    demo.PkiDir() + QStringLiteral("/ca.pem"), QStringLiteral("--id-attr:Id"),
                                    QStringLiteral("http://www.portalfiscal.inf.br/nfe:infInut"), f});
        EXPECT_EQ(s.code, 0) << "voiding of " << p.inutilizacoes[i] << ": " << Texto(s.out);
    }

    // Consulted files: the authorised one now holds nfeProc with the double's protocol; the
    // unknown one is as it was.
    const QMap<QString, QByteArray> depois = Arquivos(demo.EmitidasDir());
    EXPECT_EQ(depois.keys(), antes.keys()) << "files appeared or vanished beside the invoices";
    QStringList confirmadas;
    for (auto it = depois.begin(); it != depois.end(); ++it) {
        const QString chave = Chave(it.value());
        const QString texto = QString::fromUtf8(it.value());
        if (demo.Consultas().value(chave) == 100) {
            EXPECT_TRUE(texto.contains(QLatin1String("<nfeProc"))) << it.key().toStdString();
            EXPECT_TRUE(texto.contains(QLatin1String("<verAplic>DEMO-1.00</verAplic>"))) << it.key().toStdString();
        } else if (demo.Consultas().contains(chave)) {
            EXPECT_EQ(it.value(), antes.value(it.key())) << it.key().toStdString();
        }
        if (texto.contains(QLatin1String("<protNFe")))
            confirmadas << it.key();
    }

    // Voiding results of this month validate against their schema.
    const QString xsd = demo.Folder() + QStringLiteral("/Schemas/procInutNFe_v4.00.xsd");
    QStringList arquivosInut;
    const QMap<QString, QByteArray> inutDepois = Arquivos(demo.InutilizadasDir());
    for (auto it = inutDepois.begin(); it != inutDepois.end(); ++it) {
        arquivosInut << it.key();
        if (inutilizadasAntes.contains(it.key()))
            continue;
        EXPECT_TRUE(it.key().endsWith(QLatin1String("-procInutNFe.xml"))) << it.key().toStdString();
        const Saida s = Ferramenta(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                                               QStringLiteral("--schema"), xsd,
                                                               demo.InutilizadasDir() + QLatin1Char('/') + it.key()});
        EXPECT_EQ(s.code, 0) << Texto(s.out);
    }
    EXPECT_EQ(inutDepois.size() - inutilizadasAntes.size(), pendentes.size());

    // The three archives and their entries.
    const QString temp = demo.Folder() + QStringLiteral("/temp");
    QStringList emitidas = Entradas(temp + QStringLiteral("/Emitidas.zip"));
    emitidas.sort();
    confirmadas.sort();
    EXPECT_EQ(emitidas, confirmadas);
    QStringList eventos = Entradas(temp + QStringLiteral("/Eventos.zip"));
    QStringList eventosEsperados;
    for (const QFileInfo& fi :
         QDir(demo.Folder() + QStringLiteral("/NFe/Eventos/") + demo.Referencia()).entryInfoList(QDir::Files))
        eventosEsperados << fi.fileName();
    eventos.sort();
    eventosEsperados.sort();
    EXPECT_EQ(eventos, eventosEsperados);
    QStringList inut = Entradas(temp + QStringLiteral("/Inutilizadas.zip"));
    inut.sort();
    arquivosInut.sort();
    EXPECT_EQ(inut, arquivosInut);

    // One message, inside STARTTLS, to the three recipients, with the three archives.
    const auto mails = demo.Capture().Messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].tls);
    QStringList rcpt = mails[0].rcptTos;
    QStringList destinatarios = demo.Destinatarios();
    rcpt.sort();
    destinatarios.sort();
    EXPECT_EQ(rcpt, destinatarios);
    const QJsonObject mail = fiscal::test::InspectMail(mails[0].emlPath);
    EXPECT_EQ(mail.value(QStringLiteral("headers")).toObject().value(QStringLiteral("subject")).toString(),
              demo.Assunto());
    QMap<QString, QByteArray> anexos;
    for (const auto& v : mail.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = v.toObject();
        if (!part.value(QStringLiteral("filename")).toString().isEmpty())
            anexos.insert(part.value(QStringLiteral("filename")).toString(),
                          QByteArray::fromBase64(part.value(QStringLiteral("payload_b64")).toString().toLatin1()));
    }
    EXPECT_EQ(anexos.keys(), (QStringList{QStringLiteral("Emitidas.zip"), QStringLiteral("Eventos.zip"),
                                           QStringLiteral("Inutilizadas.zip")}));
    for (auto it = anexos.begin(); it != anexos.end(); ++it)
        EXPECT_TRUE(it.value() == fiscal::test::ReadBytes(temp + QLatin1Char('/') + it.key())) << it.key().toStdString();
}

// Each failure ends the unattended run with status 1 and its message on standard error; no
// e-mail leaves.
TEST(E2eAuto, FailuresEndWithStatusOne)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&)> preparar;
        const char* mensagem;  // part of standard error
        bool arquivos;         // archives written to temp
        QStringList smtpModes = {};
        int mailFrom = -1;  // MAIL and DATA commands the capture saw; -1: not checked
        int data = -1;
    };
    const Caso casos[] = {
        {"double answers HTTP 500",
         [](DemoRun& d) {
             d.SetAnswers(QJsonObject{{QStringLiteral("default"), fiscal::test::HttpsDouble::Answer(500, "falha")}});
         },
         "Erro HTTP: 500", false},
        {"double refuses connections", [](DemoRun& d) { d.Double().Stop(); }, "Erro Interno: 7", false},
        {"double never answers",
         [](DemoRun& d) {
             d.SetAnswers(
                 QJsonObject{{QStringLiteral("default"), fiscal::test::HttpsDouble::Answer(200, "<x/>", 120000)}});
         },
         "Erro Interno: 28", false},  // the transfer's time-out
        {"capture down", [](DemoRun& d) { d.Capture().Stop(); },
         "Erro: O e-mail do mês não foi enviado: a conexão com o servidor de e-mail", true},
        // The month's mail is larger than its server takes: said with the sizes and the folder,
        // never sent nor asked again.
        {"server announces a smaller size", [](DemoRun&) {},
         "e o servidor de e-mail aceita no máximo 2000 bytes: nada foi enviado", true,
         {QStringLiteral("size=2000")}, 0, 0},
        {"server refuses the data with 552", [](DemoRun&) {}, "pelo tamanho (552 5.3.4", true,
         {QStringLiteral("data-552")}, 1, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.smtpModes = c.smtpModes;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        c.preparar(demo);
        const DemoResult r = demo.Run(120000);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains(c.mensagem)) << Texto(r.err);
        EXPECT_FALSE(r.err.contains(kEnviados.toUtf8())) << Texto(r.err);
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());
        EXPECT_EQ(TemArquivos(demo.Folder() + QStringLiteral("/temp")), c.arquivos);
        if (c.mailFrom >= 0) {
            const QStringList eventos = demo.Capture().Events();
            EXPECT_EQ(eventos.filter(QRegularExpression(QStringLiteral("^MAIL "))).size(), c.mailFrom)
                << eventos.join(u'\n').toStdString();
            EXPECT_EQ(eventos.filter(QRegularExpression(QStringLiteral("^DATA "))).size(), c.data);
            EXPECT_TRUE(r.err.contains(QDir::toNativeSeparators(demo.Folder() + QStringLiteral("/temp")).toUtf8()))
                << Texto(r.err);
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QRegularExpression(QStringLiteral("\\d{5,} bytes"))))
                << Texto(r.err);
        }
    }
}

// A refused voiding is reported with its number and reason and leaves its row without a file; the
// archives still go, and the run ends with status 1.
TEST(E2eAuto, RefusedVoidingStillSends)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QList<int> pendentes = NumerosPendentes(demo);
    ASSERT_FALSE(pendentes.isEmpty());
    demo.Options().refuse = {pendentes.first()};
    ASSERT_TRUE(demo.WriteAnswers()) << demo.Error().toStdString();

    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << "a number left without voiding fails the run\n" << Texto(r.err);
    EXPECT_TRUE(r.err.contains(kPendentes.toUtf8())) << Texto(r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Número %1: 241 - ").arg(pendentes.first()).toUtf8())) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
    for (const QString& entrada : Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"))) {
        const QString t = QString::fromUtf8(
            fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + entrada));
        EXPECT_NE(Tag(t, QStringLiteral("nNFIni")).toInt(), pendentes.first()) << entrada.toStdString();
    }
}

// Killed at any moment while it consults and voids, the program never leaves a cut or stray file
// beside the invoices, and a later run completes the month.
TEST(E2eAuto, KilledDuringStepsTwoAndThreeLosesNothing)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    demo.Options().delayMs = 250;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QMap<QString, QByteArray> antes = Arquivos(demo.EmitidasDir());
    const qsizetype pedidos = demo.Consultas().size() + NumerosPendentes(demo).size();

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        demo.Double().ClearRequests();
        std::unique_ptr<QProcess> p = demo.Start();
        // Steps 2 and 3 begin with the first request; the kill falls somewhere in them.
        bool comecou = false;
        for (int t = 0; t < 600 && !comecou && p->state() != QProcess::NotRunning; ++t) {
            comecou = !demo.Double().Requests().isEmpty();
            if (!comecou)
                p->waitForFinished(50);
        }
        // The moment is printed, so that a failure can be run again.
        const int espera =
            comecou ? QRandomGenerator::global()->bounded(static_cast<int>(pedidos) * 250 + 1) : -1;
        std::printf("kill %d: %d ms after the first request\n", i, espera);
        std::fflush(stdout);
        SCOPED_TRACE(QStringLiteral("killed %1 ms after the first request").arg(espera).toStdString());
        if (comecou)
            p->waitForFinished(espera);
        p->kill();  // SIGKILL to its pid
        p->waitForFinished(5000);

        const QMap<QString, QByteArray> agora = Arquivos(demo.EmitidasDir());
        EXPECT_EQ(agora.keys(), antes.keys()) << "a stray or missing file beside the invoices";
        for (auto it = agora.begin(); it != agora.end(); ++it) {
            if (it.value() == antes.value(it.key()))
                continue;
            const Saida s = Ferramenta(QStringLiteral("xmllint"),
                                       {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                        demo.EmitidasDir() + QLatin1Char('/') + it.key()});
            EXPECT_EQ(s.code, 0) << it.key().toStdString() << " is cut: " << Texto(s.out);
            EXPECT_TRUE(it.value().contains("<nfeProc")) << it.key().toStdString();
        }
        for (const QString& nome : Arquivos(demo.InutilizadasDir()).keys())
            EXPECT_TRUE(nome.endsWith(QLatin1String(".xml"))) << "stray file " << nome.toStdString();
    }

    // Without the delay, one more run completes the month.
    QJsonObject answers = demo.Answers();
    QJsonArray rules;
    for (const auto& v : answers.value(QStringLiteral("rules")).toArray()) {
        QJsonObject rule = v.toObject();
        QJsonObject a = rule.value(QStringLiteral("answer")).toObject();
        a.remove(QStringLiteral("delay_ms"));
        rule.insert(QStringLiteral("answer"), a);
        rules.append(rule);
    }
    answers.insert(QStringLiteral("rules"), rules);
    demo.SetAnswers(answers);
    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    for (auto it = demo.Consultas().begin(); it != demo.Consultas().end(); ++it) {
        if (it.value() != 100)
            continue;
        for (const QByteArray& xml : Arquivos(demo.EmitidasDir())) {
            if (Chave(xml) == it.key()) {
                EXPECT_TRUE(xml.contains("<nfeProc")) << it.key().toStdString();
            }
        }
    }
    EXPECT_TRUE(NumerosPendentes(demo).isEmpty()) << "numbers left without a voiding after the last run";
}

// Files of another issuer or of model 55 in the month's folder are neither archived nor counted
// for the gaps (which would void the shop's next numbers), and each is named; one of the shop's
// in series 2 is archived without a voiding. A FIFO named like an invoice is named and skipped.
TEST(E2eAuto, OnlyTheShopsInvoicesAreTakenAndTheRestIsNamed)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QList<int> pendentes = NumerosPendentes(demo);
    ASSERT_FALSE(pendentes.isEmpty());

    const QString ref = demo.Referencia();
    fiscal::test::MonthGenerator gen(fiscal::test::DefaultMonthFolders(demo.Folder()), ref.left(4).toInt(),
                                     ref.mid(4).toInt());
    fiscal::test::MonthInvoice m;
    m.number = 30;
    const QString emitidas = demo.EmitidasDir();
    fiscal::test::MonthGenerator::WriteFile(emitidas + QStringLiteral("/outro-emitente.xml"),
                                            gen.InvoiceXml(m).replace(demo.Cnpj().toLatin1(), "11222333000181"));
    m.number = 31;
    fiscal::test::MonthGenerator::WriteFile(emitidas + QStringLiteral("/modelo-55.xml"),
                                            gen.InvoiceXml(m).replace("<mod>65</mod>", "<mod>55</mod>"));
    fiscal::test::MonthInvoice serie2;
    serie2.number = 32;
    serie2.serie = 2;
    serie2.tpAmb = 2;  // the demo month's environment
    const fiscal::test::GeneratedInvoice outraSerie = gen.AddInvoice(serie2);
    ASSERT_EQ(::mkfifo(QFile::encodeName(emitidas + QStringLiteral("/x.xml")).constData(), 0600), 0);

    const DemoResult r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    for (const char* nome : {"outro-emitente.xml: de outro emitente", "modelo-55.xml: modelo 55",
                             "x.xml: não é um arquivo comum"})
        EXPECT_TRUE(r.err.contains(nome)) << nome << "\n" << Texto(r.err);

    QList<int> pedidas = Ler(demo).inutilizacoes;
    std::sort(pedidas.begin(), pedidas.end());
    EXPECT_EQ(pedidas, pendentes) << "a number below a stray invoice was voided";
    const QStringList emitidasZip = Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"));
    EXPECT_FALSE(emitidasZip.contains(QStringLiteral("outro-emitente.xml")));
    EXPECT_FALSE(emitidasZip.contains(QStringLiteral("modelo-55.xml")));
    EXPECT_TRUE(emitidasZip.contains(QFileInfo(outraSerie.path).fileName())) << emitidasZip.join(u' ').toStdString();
    QFile::remove(emitidas + QStringLiteral("/x.xml"));
}

// A second complete run voids nothing again, the unknown invoice's number included (step 2 queues
// it again, and its stored result marks it done), and both runs archive every voided number.
TEST(E2eAuto, ASecondRunVoidsNothingAndArchivesTheSame)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    int desconhecida = 0;
    for (auto it = demo.Consultas().begin(); it != demo.Consultas().end(); ++it)
        if (it.value() != 100)
            desconhecida = NumeroDaChave(it.key());
    ASSERT_NE(desconhecida, 0) << "the month has no invoice unknown to the double";

    const DemoResult r1 = demo.Run();
    ASSERT_TRUE(r1.finished) << Texto(r1.err);
    ASSERT_EQ(r1.exitCode, 0) << Texto(r1.err);
    const QString zip = demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip");
    QStringList primeira = Entradas(zip);
    primeira.sort();
    const QStringList daDesconhecida = ArquivosDaInutilizacao(demo, desconhecida);
    ASSERT_EQ(daDesconhecida.size(), 1);
    EXPECT_TRUE(primeira.contains(daDesconhecida[0]));

    demo.Double().ClearRequests();
    const DemoResult r2 = demo.Run();
    ASSERT_TRUE(r2.finished) << Texto(r2.err);
    EXPECT_EQ(r2.exitCode, 0) << Texto(r2.err);
    EXPECT_TRUE(Ler(demo).inutilizacoes.isEmpty()) << "a number was voided twice";
    EXPECT_FALSE(r2.err.contains(kPendentes.toUtf8())) << Texto(r2.err);
    QStringList segunda = Entradas(zip);
    segunda.sort();
    EXPECT_EQ(segunda, primeira);
    EXPECT_EQ(demo.Capture().Messages().size(), 2);
}

// The authority saying a number was voided already (563 without a protocol, 256) leaves it
// voided: no error line, status 0.
TEST(E2eAuto, AlreadyVoidedAnswersEndTheRunWell)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QList<int> pendentes = NumerosPendentes(demo);
    ASSERT_GE(pendentes.size(), 2);
    Antepor(demo, {QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QString::number(pendentes[0]))},
                               {QStringLiteral("answer"),
                                RespostaInutilizacao(563, QStringLiteral("Rejeição: Numeração já inutilizada"), false)}},
                   QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QString::number(pendentes[1]))},
                               {QStringLiteral("answer"),
                                RespostaInutilizacao(256, QStringLiteral("Rejeição: Uma NF-e da faixa já está inutilizada"),
                                                     false)}}});

    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_FALSE(r.err.contains(kPendentes.toUtf8())) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    // Both answers are stored as the number's result and archived: the accountant gets proof of it.
    const QStringList zip = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
    for (const int n : {pendentes[0], pendentes[1]}) {
        const QStringList arquivos = ArquivosDaInutilizacao(demo, n);
        ASSERT_EQ(arquivos.size(), 1) << n;
        EXPECT_TRUE(zip.contains(arquivos[0])) << n << ": " << zip.join(u' ').toStdString();
    }
}

// The authority failing every voiding: each number is named with its reason, the archives are
// still e-mailed, and the run ends with status 1.
TEST(E2eAuto, FailedVoidingsAreNamedAndFailTheRun)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QList<int> pendentes = NumerosPendentes(demo);
    ASSERT_FALSE(pendentes.isEmpty());
    Antepor(demo, {QJsonObject{{QStringLiteral("match"), QStringLiteral("<inutNFe\\b")},
                               {QStringLiteral("answer"), fiscal::test::HttpsDouble::Answer(500, "falha")}}});

    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(r.err.contains(kPendentes.toUtf8())) << Texto(r.err);
    for (int n : pendentes)
        EXPECT_TRUE(r.err.contains(QStringLiteral("Número %1: ").arg(n).toUtf8())) << n << "\n" << Texto(r.err);
    EXPECT_TRUE(r.err.contains("Erro HTTP: 500")) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// Killed just before the atomic writer's link or rename (the two calls of a write), the program
// leaves its hidden temporary at most; after a complete rerun none remains and every file a
// complete run writes exists, but for the authorised invoice's copy under the standard name: it is
// written after the invoice's own file, and once that file holds the protocol no run writes the
// copy again.
TEST(E2eAuto, KilledAtTheWritersLinkOrRenameIsMendedByTheRerun)
{
    REQUER_PROGRAMA();
    const auto arquivos = [](DemoRun& d) {
        QStringList out;
        for (const char* pasta : {"NFe", "temp"})
            for (const QString& f : Arvore(d.Folder() + QLatin1Char('/') + QLatin1String(pasta)))
                out << QLatin1String(pasta) + QLatin1Char('/') + f;
        return out;
    };
    // What a complete run writes, in a month of its own.
    QStringList esperados;
    {
        DemoRun ref;
        ASSERT_TRUE(ref.Prepare()) << ref.Error().toStdString();
        const DemoResult r = ref.Run();
        ASSERT_TRUE(r.finished && r.exitCode == 0) << Texto(r.err);
        esperados = arquivos(ref);
        const QString chave = ref.Consultas().key(100);
        ASSERT_TRUE(esperados.removeOne(QStringLiteral("NFe/Emitidas/%1/%2-nfe.xml").arg(ref.MesAtual(), chave)))
            << esperados.join(u' ').toStdString();
    }

    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    // Each run comes hours after the one killed: what that one left is stale by then.
    const auto rodar = [&](const QString& ponto, int n) {
        for (const QString& f : arquivos(demo).filter(QRegularExpression(QStringLiteral("/\\.[^/]*$")))) {
            timespec t[2];
            ::clock_gettime(CLOCK_REALTIME, &t[0]);
            t[0].tv_sec -= 7 * 3600;
            t[1] = t[0];
            ::utimensat(AT_FDCWD, QFile::encodeName(demo.Folder() + QLatin1Char('/') + f).constData(), t,
                        AT_SYMLINK_NOFOLLOW);
        }
        return demo.Run(120000, fiscal::test::KillAtEnvironment(demo.Environment(), ponto, n));
    };
    const auto completa = [&] {
        const DemoResult r = rodar(QString(), 0);
        ASSERT_TRUE(r.finished) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_EQ(arquivos(demo), esperados);
        EXPECT_TRUE(NumerosPendentes(demo).isEmpty());
    };

    // The first rename replaces the consulted invoice's file; then each run dies at its k-th link
    // (the invoice's file and copy, the voidings, the archives) until one gets through.
    {
        const DemoResult r = rodar(QStringLiteral("rename"), 1);
        ASSERT_TRUE(r.crashed) << "no rename to die at\n" << Texto(r.err);
        const QStringList ocultos = arquivos(demo).filter(QRegularExpression(QStringLiteral("/\\.[^/]*$")));
        EXPECT_EQ(ocultos.size(), 1) << ocultos.join(u' ').toStdString();
    }
    int mortes = 0;
    for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(k);
        const DemoResult r = rodar(QStringLiteral("link"), k);
        ASSERT_TRUE(r.finished) << Texto(r.err);
        if (!r.crashed)
            break;
        ++mortes;
    }
    EXPECT_GE(mortes, 3);
    completa();

    // With the archives in place, each of their replacements dies at its rename in turn.
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const DemoResult r = rodar(QStringLiteral("rename"), k);
        ASSERT_TRUE(r.finished) << Texto(r.err);
        if (!r.crashed)
            break;
    }
    completa();
}

// Month folders as real shops leave them: several checkouts issuing in their own series, invoices
// of another environment, files cut short by a crash of the point of sale, offline contingency,
// settings without the fiscal address. No number an invoice used is ever sent for voiding, every
// authorised invoice is archived, and the accountants get the mail.
TEST(E2eAuto, UsedNumbersAreNeverVoided)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        // Changes the prepared month; answers the extra files archived and the numbers voided.
        std::function<void(DemoRun&, QStringList& arquivados, QList<int>& inutilizar)> preparar;
        int status;
        QStringList mensagens;   // parts of standard error
        QStringList destinatarios;  // empty: the demo's
        bool enviado = true;
    };
    // The demo month: series 1, numbers 1-4, 6-9, 11-14; 5 voided before; 7 and 14 unconfirmed
    // (the double knows 7, not 14).
    const Caso casos[] = {
        {"another series and another environment share numbers",
         [](DemoRun& d, QStringList& arquivados, QList<int>& inutilizar) {
             fiscal::test::MonthGenerator gen = GeradorDoMes(d);
             for (const int n : {3, 10}) {  // 10 is a gap of series 1, voided there all the same
                 fiscal::test::MonthInvoice m;
                 m.number = n;
                 m.serie = 2;
                 m.tpAmb = 2;
                 arquivados << QFileInfo(gen.AddInvoice(m).path).fileName();
             }
             fiscal::test::MonthInvoice producao;
             producao.number = 4;
             producao.tpAmb = 1;
             producao.fileName = QStringLiteral("producao-4.xml");
             arquivados << QFileInfo(gen.AddInvoice(producao).path).fileName();
             // the month is not audited: nothing of it is voided
             inutilizar.clear();
         },
         // A production sale in a month audited in homologation: the month is not audited, and the
         // run says so.
         1, {QStringLiteral("mas o mês tem 1 Nota Fiscal do ambiente de Produção (e 14 do ambiente de Homologação)")},
         {}},
        {"an offline-contingency sale the authority does not know yet",
         [](DemoRun& d, QStringList&, QList<int>&) {
             fiscal::test::MonthGenerator gen = GeradorDoMes(d);
             fiscal::test::MonthInvoice m;
             m.number = 15;
             m.tpAmb = 2;
             m.tpEmis = 9;
             m.authorised = false;
             const fiscal::test::GeneratedInvoice g = gen.AddInvoice(m);
             Antepor(d, {RegraConsulta(g.key, 217)});
         },
         1, {QStringLiteral("contingência"), QStringLiteral("Número 15")}, {}},
        {"no fiscal address",
         [](DemoRun& d, QStringList&, QList<int>&) {
             TrocarLinhaIni(d, QStringLiteral("Email=fiscal@loja.demo.test"), QString());
         },
         0, {}, {QStringLiteral("contador1@escritorio.demo.test"), QStringLiteral("contador2@escritorio.demo.test")}},
        {"an empty fiscal address and a blank item among the accountants",
         [](DemoRun& d, QStringList&, QList<int>&) {
             TrocarLinhaIni(d, QStringLiteral("Email=fiscal@loja.demo.test"), QStringLiteral("Email="));
             TrocarLinhaIni(d, QStringLiteral("Email=contador1@escritorio.demo.test, contador2@escritorio.demo.test"),
                            QStringLiteral("Email=contador1@escritorio.demo.test;;, \"\""));
         },
         0, {}, {QStringLiteral("contador1@escritorio.demo.test")}},
        // Said at start; it holds only the mail: the month is voided all the same.
        {"nobody to mail",
         [](DemoRun& d, QStringList&, QList<int>&) {
             TrocarLinhaIni(d, QStringLiteral("Email=fiscal@loja.demo.test"), QString());
             TrocarLinhaIni(d, QStringLiteral("Email=contador1@escritorio.demo.test, contador2@escritorio.demo.test"),
                            QString());
         },
         1, {QStringLiteral("destinatário")}, {}, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.smtpModes = {QStringLiteral("strict-rcpt")};  // RCPT TO:<> refused, as RFC 5321 servers do
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        QStringList arquivados;
        QList<int> inutilizar = {10, 14};
        c.preparar(demo, arquivados, inutilizar);
        if (::testing::Test::HasFatalFailure())
            return;

        DemoResult r;
        RodarMes(demo, c.status, c.mensagens, inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        for (const QByteArray& corpo : Ler(demo).corposInutilizacao)
            EXPECT_EQ(Tag(QString::fromUtf8(corpo), QStringLiteral("serie")), QStringLiteral("1"));

        if (!c.enviado) {
            EXPECT_TRUE(demo.Capture().Messages().isEmpty());
            EXPECT_FALSE(r.err.contains(kEnviados.toUtf8())) << Texto(r.err);
            continue;
        }
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        const QStringList emitidas = Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"));
        for (const int n : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13}) {
            const QString arquivo = QFileInfo(ArquivoDaNota(demo, n)).fileName();
            EXPECT_TRUE(emitidas.contains(arquivo)) << n << ": " << emitidas.join(u' ').toStdString();
        }
        for (const QString& a : arquivados)
            EXPECT_TRUE(emitidas.contains(a)) << a.toStdString() << ": " << emitidas.join(u' ').toStdString();

        const auto mails = demo.Capture().Messages();
        EXPECT_EQ(mails.size(), 1);
        if (mails.size() != 1)
            continue;
        QStringList rcpt = mails[0].rcptTos;
        QStringList esperados = c.destinatarios.isEmpty() ? demo.Destinatarios() : c.destinatarios;
        rcpt.sort();
        esperados.sort();
        EXPECT_EQ(rcpt, esperados);
        EXPECT_FALSE(demo.Capture().Events().contains(QStringLiteral("RCPT <> refused")))
            << demo.Capture().Events().join(u'\n').toStdString();
    }
}

namespace {

// Another access key for the same invoice: another code (cNF), its check digit recomputed.
QString OutraChave(const QString& chave, const char* cNF)
{
    const QString base = chave.left(35) + QString::fromLatin1(cNF);
    return base + QString::number(fiscal::test::MonthGenerator::KeyCheckDigit(base));
}

// The tag's value in every request the double received whose body holds `elemento`.
QStringList Valores(DemoRun& demo, const char* elemento, const char* tag)
{
    QStringList out;
    for (const auto& r : demo.Double().Requests()) {
        const QString body = QString::fromUtf8(r.body);
        if (body.contains(QLatin1String(elemento)))
            out << Tag(body, QString::fromLatin1(tag));
    }
    return out;
}

}  // namespace

// Each number is decided once every trace of it is known, as shops leave their folders: a sale
// reissued in offline contingency after a failed attempt, a sale retried under a new key (its
// stale attempt read before or after it), batch files, files cut short under any name, a sale of
// the month's last day filed in the next month, homologation invoices in a production shop's
// folder, a stored result cut short, a voiding folder that refuses the result. No number an
// invoice used is ever sent for voiding, and no voiding whose proof was lost counts as done.
TEST(E2eAuto, EveryTraceOfANumberIsSeenBeforeItIsVoided)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&, QStringList& arquivados)> preparar;
        QList<int> inutilizar;
        int status;
        QStringList mensagens;  // parts of standard error
        int resultados = 3;     // voiding results archived
        int tpAmb = 2;          // of every voiding request
    };
    // The demo month: series 1, numbers 1-4, 6-9, 11-14; 5 voided before; 7 and 14 unconfirmed
    // (the double knows 7, not 14). Every case ends up voiding only numbers nothing shows used.
    const auto tentativa = [](DemoRun& d, int numero, const QString& nome) {
        const QString arquivo = ArquivoDaNota(d, numero);
        ASSERT_FALSE(arquivo.isEmpty()) << numero;
        const QString chave = QFileInfo(arquivo).fileName().left(44);
        fiscal::test::MonthInvoice m;
        m.number = numero;
        m.authorised = false;
        m.tpAmb = 2;
        QByteArray xml = GeradorDoMes(d).InvoiceXml(m);
        xml.replace(chave.toLatin1(), OutraChave(chave, "00000001").toLatin1());
        fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + nome, xml);
    };
    const Caso casos[] = {
        {"a failed attempt and its offline-contingency reissue, not transmitted yet",
         [](DemoRun& d, QStringList&) {
             fiscal::test::MonthInvoice m;
             m.number = 14;
             m.tpAmb = 2;
             m.tpEmis = 9;
             m.authorised = false;
             GeradorDoMes(d).AddInvoice(m);
         },
         {10}, 1, {QStringLiteral("contingência"), QStringLiteral("Número 14")}, 2},
        {"a stale attempt of an authorised sale, read first",
         [&](DemoRun& d, QStringList&) { tentativa(d, 7, QStringLiteral("0-tentativa.xml")); }, {10, 14}, 0, {}},
        {"a stale attempt of an authorised sale, read last",
         [&](DemoRun& d, QStringList&) { tentativa(d, 7, QStringLiteral("z-tentativa.xml")); }, {10, 14}, 0, {}},
        {"a batch file of two invoices",
         [](DemoRun& d, QStringList& arquivados) {
             QByteArray lote = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><enviNFe versao=\"4.00\" "
                               "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote><indSinc>0</indSinc>";
             QJsonArray regras;
             for (const int n : {3, 4}) {
                 const QString arquivo = ArquivoDaNota(d, n);
                 ASSERT_FALSE(arquivo.isEmpty()) << n;
                 fiscal::test::MonthInvoice m;
                 m.number = n;
                 m.authorised = false;
                 m.tpAmb = 2;
                 fiscal::test::GeneratedInvoice g;
                 const QByteArray xml = GeradorDoMes(d).InvoiceXml(m, &g);
                 lote += xml.mid(xml.indexOf("<NFe"));
                 ASSERT_TRUE(QFile::remove(arquivo));
                 regras.append(RegraConsulta(g.key, 100, 2, DigestDe(xml)));
                 arquivados << g.key + QStringLiteral("-nfe.xml");
             }
             fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/lote.xml"), lote + "</enviNFe>");
             Antepor(d, regras);
         },
         {10, 14}, 0, {}},
        {"a cut copy named with another invoice's key, and an empty file under a key's name",
         [](DemoRun& d, QStringList&) {
             const QString onze = ArquivoDaNota(d, 11);
             const QString doze = ArquivoDaNota(d, 12);
             const QString tres = ArquivoDaNota(d, 3);
             ASSERT_FALSE(onze.isEmpty() || doze.isEmpty() || tres.isEmpty());
             const QByteArray bytes = fiscal::test::ReadBytes(onze);
             fiscal::test::MonthGenerator::WriteFile(
                 d.EmitidasDir() + QStringLiteral("/recuperadas/") + QFileInfo(doze).fileName(),
                 bytes.left(bytes.size() / 2));
             ASSERT_TRUE(QFile::remove(onze));
             const QString chaveTres = QFileInfo(tres).fileName().left(44);
             ASSERT_TRUE(QFile::remove(tres));
             fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + chaveTres +
                                                         QStringLiteral("-procNFe.xml"),
                                                     QByteArray());
             Antepor(d, {RegraConsulta(QFileInfo(onze).fileName().left(44), 100), RegraConsulta(chaveTres, 100)});
         },
         {10, 14}, 1,
         {QStringLiteral("não contém uma Nota Fiscal completa"), QStringLiteral("Número 3: \""),
          QStringLiteral("Número 11: \""), QStringLiteral("não guarda a nota")}},
        {"a sale of the month filed in the next month's folder, beside that month's own",
         [](DemoRun& d, QStringList& arquivados) {
             const QString treze = ArquivoDaNota(d, 13);
             ASSERT_FALSE(treze.isEmpty());
             const QString seguinte = d.Folder() + QStringLiteral("/NFe/Emitidas/") + d.MesAtual();
             fiscal::test::MonthGenerator::WriteFile(seguinte + QLatin1Char('/') + QFileInfo(treze).fileName(),
                                                     fiscal::test::ReadBytes(treze));
             ASSERT_TRUE(QFile::remove(treze));
             arquivados << QFileInfo(treze).fileName();
             const QString atual = d.MesAtual();
             fiscal::test::MonthGenerator proximo(fiscal::test::DefaultMonthFolders(d.Folder()), atual.left(4).toInt(),
                                                  atual.mid(4).toInt());
             fiscal::test::MonthInvoice m;
             m.number = 40;  // next month's: it never widens this month's range
             m.tpAmb = 2;
             proximo.AddInvoice(m);
         },
         {10, 14}, 0, {}},
        {"a production shop with homologation invoices and a homologation voiding in its folders",
         [](DemoRun& d, QStringList& arquivados) {
             TrocarLinhaIni(d, QStringLiteral("Ambiente=T"), QStringLiteral("Ambiente=P"));
             fiscal::test::MonthGenerator gen = GeradorDoMes(d);
             for (const int n : {1, 2, 4}) {
                 fiscal::test::MonthInvoice m;
                 m.number = n;
                 m.tpAmb = 1;
                 m.fileName = QStringLiteral("producao-%1.xml").arg(n);
                 gen.AddInvoice(m);
                 arquivados << m.fileName;
             }
             fiscal::test::MonthInvoice teste;
             teste.number = 30;  // a test invoice numbered past the shop's production numbers
             teste.tpAmb = 2;
             gen.AddInvoice(teste);
             fiscal::test::MonthVoiding v;  // voided in homologation: says nothing of production
             v.first = 3;
             v.tpAmb = 2;
             gen.AddVoiding(v);
         },
         {3}, 0, {}, 1, 1},
        {"a stored voiding result cut short",
         [](DemoRun& d, QStringList&) {
             const QStringList cinco = ArquivosDaInutilizacao(d, 5);
             ASSERT_EQ(cinco.size(), 1);
             const QString arquivo = d.InutilizadasDir() + QLatin1Char('/') + cinco[0];
             const QByteArray bytes = fiscal::test::ReadBytes(arquivo);
             ASSERT_TRUE(bytes.contains("<nProt>"));
             fiscal::test::MonthGenerator::WriteFile(arquivo, bytes.left(bytes.size() - 30));
             Antepor(d, {QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QStringLiteral("5"))},
                                     {QStringLiteral("answer"),
                                      RespostaInutilizacao(256, QStringLiteral("Rejeição: Uma NF-e da faixa já está "
                                                                               "inutilizada na Base de dados da SEFAZ"),
                                                           false)}}});
         },
         {5, 10, 14}, 0, {QStringLiteral("resultado de inutilização incompleto")}},
        {"a voiding folder that refuses the results",
         [](DemoRun& d, QStringList&) {
             ASSERT_TRUE(QDir(d.InutilizadasDir()).removeRecursively());
             fiscal::test::MonthGenerator::WriteFile(d.InutilizadasDir(), "no lugar da pasta");
         },
         {5, 10, 14}, 0, {QStringLiteral("inutilizado com o protocolo"), QStringLiteral("o resultado está em")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        QStringList arquivados;
        c.preparar(demo, arquivados);
        if (::testing::Test::HasFatalFailure())
            return;

        DemoResult r;
        RodarMes(demo, c.status, c.mensagens, c.inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        for (const QString& tpAmb : Valores(demo, "<inutNFe", "tpAmb"))
            EXPECT_EQ(tpAmb, QString::number(c.tpAmb));
        // Each invoice is consulted in its own environment: the demo's are homologation ones.
        for (const QString& tpAmb : Valores(demo, "<consSitNFe", "tpAmb"))
            EXPECT_EQ(tpAmb, QStringLiteral("2"));

        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        const QStringList emitidas = Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"));
        for (const QString& a : arquivados)
            EXPECT_TRUE(emitidas.contains(a)) << a.toStdString() << ": " << emitidas.join(u' ').toStdString();
        // Every voided number's result is archived whole, wherever it was kept.
        const QString inutilizadas = demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip");
        QStringList resultados = Entradas(inutilizadas);
        if (resultados.size() == 1 && resultados[0].contains(QLatin1String("Empty zipfile")))
            resultados.clear();
        for (const QString& e : resultados) {
            const Saida s = Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), inutilizadas, e});
            EXPECT_TRUE(s.out.contains("</ProcInutNFe>")) << e.toStdString() << " is cut";
        }
        EXPECT_EQ(resultados.size(), c.resultados) << resultados.join(u' ').toStdString();
    }
}

// A number voided in an earlier month's run, answered "already voided" (563) now: the row takes the
// stored result (its protocol), no file holding only the rejection is written, and the archive
// carries the earlier result.
TEST(E2eAuto, VoidedInAnEarlierMonthKeepsItsResult)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QList<int> pendentes = NumerosPendentes(demo);
    ASSERT_FALSE(pendentes.isEmpty());
    const int n = pendentes.first();

    // Filed under the voiding folder of the month before the reference month (which the audit
    // does not read), with this year in its identifier (as a run made then would have it when the
    // year is the same).
    fiscal::test::MonthGenerator gen = GeradorDoMes(demo);
    fiscal::test::MonthVoiding v;
    v.first = n;
    v.followingMonth = false;
    v.tpAmb = 2;
    v.receipt = QDateTime(QDate(QDate::currentDate().year(), 1, 1), QTime(10, 0), Qt::UTC);
    fiscal::test::GeneratedVoiding anterior = gen.AddVoiding(v);
    const QDate referencia(demo.Referencia().left(4).toInt(), demo.Referencia().mid(4).toInt(), 1);
    const QString pasta = QFileInfo(demo.InutilizadasDir()).absolutePath() + QLatin1Char('/') +
                          referencia.addMonths(-1).toString(QStringLiteral("yyyyMM"));
    ASSERT_TRUE(QDir().mkpath(pasta));
    const QString movido = pasta + QLatin1Char('/') + QFileInfo(anterior.path).fileName();
    ASSERT_TRUE(QFile::rename(anterior.path, movido));
    anterior.path = movido;
    ASSERT_NE(QFileInfo(anterior.path).absolutePath(), QFileInfo(demo.InutilizadasDir()).absoluteFilePath());
    const QByteArray bytesAnteriores = fiscal::test::ReadBytes(anterior.path);
    Antepor(demo, {QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QString::number(n))},
                               {QStringLiteral("answer"),
                                RespostaInutilizacao(563, QStringLiteral("Rejeição: Numeração já inutilizada"), false)}}});

    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_FALSE(r.err.contains(kPendentes.toUtf8())) << Texto(r.err);
    EXPECT_EQ(Ler(demo).inutilizacoes.count(n), 1);
    EXPECT_TRUE(ArquivosDaInutilizacao(demo, n).isEmpty()) << "a result holding only the rejection was written";
    EXPECT_EQ(fiscal::test::ReadBytes(anterior.path), bytesAnteriores);
    const QStringList zip = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
    EXPECT_TRUE(zip.contains(QFileInfo(anterior.path).fileName())) << zip.join(u' ').toStdString();
}

namespace {

// An invoice of the month the authority has not confirmed in its file; answers its key.
QString NotaSemProtocolo(DemoRun& d, int numero)
{
    fiscal::test::MonthInvoice m;
    m.number = numero;
    m.tpAmb = 2;
    m.authorised = false;
    return GeradorDoMes(d).AddInvoice(m).key;
}

// The double answers the consultation of `chave` with `resposta`, whatever it says.
QJsonObject Consultada(const QString& chave, const QJsonObject& resposta)
{
    return QJsonObject{{QStringLiteral("match"), QStringLiteral("<consSitNFe\\b.*?<chNFe>%1</chNFe>").arg(chave)},
                       {QStringLiteral("answer"), resposta}};
}

QString ChaveDaNota(DemoRun& d, int numero) { return QFileInfo(ArquivoDaNota(d, numero)).fileName().left(44); }

}  // namespace

// A consultation has three outcomes: used, not found (217) and unknown (anything else, or an answer
// not for the key and environment asked). Only "not found" lets a number be voided; an unknown one
// is named and left undecided, the run ends with status 1, and the archives are still mailed.
TEST(E2eAuto, OnlyANumberTheAuthorityDoesNotKnowIsVoided)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&)> preparar;
        QList<int> inutilizar;
        int status;
        QStringList mensagens;  // parts of standard error
        QList<int> intactas = {};  // numbers whose file stays as it was and is not archived as authorised
        QList<int> consultadas = {};  // numbers whose invoice must be consulted
    };
    // The demo month: 1-4, 6-9, 11-14; 10 a gap; 7 and 14 unconfirmed (the double knows 7, not 14).
    const Caso casos[] = {
        {"656, 108 and 999 beside 217",
         [](DemoRun& d) {
             QJsonArray regras;
             const int cStats[] = {656, 108, 999, 217};
             for (int i = 0; i < 4; ++i) {
                 const QString chave = NotaSemProtocolo(d, 15 + i);
                 regras.append(Consultada(chave, RespostaConsulta(chave, cStats[i])));
             }
             Antepor(d, regras);
         },
         {10, 14, 18},
         1,
         {QStringLiteral("Número 15: 656"), QStringLiteral("Número 16: 108"), QStringLiteral("Número 17: 999")}},
        {"613 and 562: the number is used under another key",
         [](DemoRun& d) {
             QJsonArray regras;
             const int cStats[] = {613, 562};
             for (int i = 0; i < 2; ++i) {
                 const QString chave = NotaSemProtocolo(d, 15 + i);
                 regras.append(Consultada(chave, RespostaConsulta(chave, cStats[i])));
             }
             Antepor(d, regras);
         },
         {10, 14},
         0,
         {}},
        {"a 100 and a 217 naming another invoice's key",
         [](DemoRun& d) {
             const QString treze = ChaveDaNota(d, 13);
             const QString quinze = NotaSemProtocolo(d, 15);
             Antepor(d, {Consultada(ChaveDaNota(d, 14), RespostaConsulta(treze, 100)),
                         Consultada(quinze, RespostaConsulta(treze, 217))});
         },
         {10},
         1,
         {QStringLiteral("Número 14: "), QStringLiteral("Número 15: ")},
         {14, 15}},
        {"a stored protocol of another digest is consulted",
         [](DemoRun& d) {
             const QString arquivo = ArquivoDaNota(d, 12);
             QByteArray bytes = fiscal::test::ReadBytes(arquivo);
             Antepor(d, {RegraConsulta(ChaveDaNota(d, 12), 100, 2, DigestDe(bytes))});
             const qsizetype i = bytes.indexOf("<digVal>");
             ASSERT_GE(i, 0);
             bytes.replace(i, bytes.indexOf("</digVal>") - i, "<digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
             fiscal::test::MonthGenerator::WriteFile(arquivo, bytes);
         },
         {10, 14},
         0,
         {QStringLiteral("não é desta nota")},
         {},
         {12}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        c.preparar(demo);
        if (::testing::Test::HasFatalFailure())
            return;
        QMap<int, QByteArray> antes;
        for (const int n : c.intactas)
            antes.insert(n, fiscal::test::ReadBytes(ArquivoDaNota(demo, n)));

        DemoResult r;
        RodarMes(demo, c.status, c.mensagens, c.inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        const QStringList consultas = Ler(demo).consultas;
        for (const int n : c.consultadas)
            EXPECT_TRUE(consultas.contains(ChaveDaNota(demo, n))) << n;
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        const QStringList emitidas = Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"));
        for (auto it = antes.constBegin(); it != antes.constEnd(); ++it) {
            const QString arquivo = ArquivoDaNota(demo, it.key());
            EXPECT_EQ(fiscal::test::ReadBytes(arquivo), it.value()) << it.key();
            EXPECT_FALSE(emitidas.contains(QFileInfo(arquivo).fileName())) << it.key();
        }
    }
}

namespace {

// The key's cancellation, registered with 135, in homologation.
QString CancelamentoDaChave(const QString& chave)
{
    return QStringLiteral("<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110111%4\">"
                          "<cOrgao>%2</cOrgao><tpAmb>2</tpAmb><CNPJ>%3</CNPJ><chNFe>%1</chNFe>"
                          "<dhEvento>{{now}}</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
                          "<verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
                          "<nProt>1%2000000000001</nProt><xJust>Cancelamento por falha tecnica</xJust></detEvento>"
                          "</infEvento></evento><retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb>"
                          "<verAplic>DEMO-1.00</verAplic><cOrgao>%2</cOrgao><cStat>135</cStat>"
                          "<xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>%1</chNFe>"
                          "<tpEvento>110111</tpEvento><xEvento>Cancelamento registrado</xEvento><nSeqEvento>1</nSeqEvento>"
                          "<dhRegEvento>{{now}}</dhRegEvento><nProt>1%2{{seq:12}}</nProt></infEvento></retEvento>"
                          "</procEventoNFe>")
        .arg(chave, chave.left(2), chave.mid(6, 14), chave + QStringLiteral("01"));
}

}  // namespace

namespace {

// Runs the demo month after `preparar` (which gives the lines standard error must hold), with that
// status and those numbers voided; then the month was mailed, each invoice of `intactas` was
// consulted and stays as it was, not archived, with no copy holding the answer's protocol anywhere,
// and each of `arquivadas` was written with its own protocol, well-formed, and archived.
void RodarConsultadas(DemoRun& demo, const std::function<QStringList(DemoRun&)>& preparar,
                      const QList<int>& intactas, int status, const QList<int>& inutilizar,
                      const QList<int>& arquivadas)
{
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QStringList mensagens = preparar(demo);
    if (::testing::Test::HasFatalFailure())
        return;
    QMap<int, QByteArray> antes;
    for (const int n : intactas)
        antes.insert(n, fiscal::test::ReadBytes(ArquivoDaNota(demo, n)));

    DemoResult r;
    RodarMes(demo, status, mensagens, inutilizar, r);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    const QStringList consultas = Ler(demo).consultas;
    const QStringList emitidas = Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"));
    const QStringList arvore = Arvore(demo.Folder());
    for (auto it = antes.constBegin(); it != antes.constEnd(); ++it) {
        const QString arquivo = ArquivoDaNota(demo, it.key());
        const QString chave = QFileInfo(arquivo).fileName().left(44);
        EXPECT_TRUE(consultas.contains(chave)) << it.key();
        EXPECT_EQ(fiscal::test::ReadBytes(arquivo), it.value()) << it.key();
        EXPECT_FALSE(emitidas.contains(QFileInfo(arquivo).fileName())) << it.key();
        for (const QString& rel : arvore) {
            if (rel.contains(chave) && rel.endsWith(QLatin1String("-nfe.xml"))) {
                EXPECT_EQ(demo.Folder() + QLatin1Char('/') + rel, arquivo) << it.key();
            }
        }
    }
    for (const int n : arquivadas) {
        const QString arquivo = ArquivoDaNota(demo, n);
        const QByteArray bytes = fiscal::test::ReadBytes(arquivo);
        EXPECT_TRUE(bytes.contains("<nfeProc")) << n;
        EXPECT_EQ(Tag(QString::fromUtf8(bytes), QStringLiteral("digVal")), DigestDe(bytes)) << n;
        EXPECT_TRUE(emitidas.contains(QFileInfo(arquivo).fileName())) << n << " " << emitidas.join(u' ').toStdString();
        const Saida xmllint = Ferramenta(QStringLiteral("xmllint"), {QStringLiteral("--noout"), arquivo});
        EXPECT_EQ(xmllint.code, 0) << n << ": " << xmllint.out.toStdString();
    }
}

}  // namespace

// An answer that says two things says nothing, and a protocol counts only when it is exactly the
// invoice's: a 217 carrying the key's protocol or cancellation, a second cStat, a SOAP Fault beside
// the result, an authorised status beside the key's registered cancellation, a digVal in another
// letter case and a protocol of the other environment leave the number undecided (named, not
// voided, status 1) and the invoice's file as it was; the exact protocol beside them is written and
// archived.
TEST(E2eAuto, AnAnswerThatSaysTwoThingsOrAnotherInvoicesProtocolIsUnknown)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        // Adds the invoices and their answers; gives the lines standard error must hold.
        std::function<QStringList(DemoRun&)> preparar;
        QList<int> intactas;    // numbers whose file stays as it was and is not archived
        QList<int> arquivadas;  // numbers confirmed, written with their protocol and archived
    };
    const auto linha = [](int numero, const QString& chave, const QString& motivo) {
        return QStringLiteral("Número %1: Resposta da SEFAZ não corresponde à consulta da chave %2: %3.")
            .arg(numero)
            .arg(chave, motivo);
    };
    // The demo month: 1-4, 6-9, 11-14; 10 a gap; 14 unknown to the double.
    const Caso casos[] = {
        {"217 answers that show the number used",
         [&](DemoRun& d) {
             QStringList chaves;
             for (int n = 15; n <= 18; ++n)
                 chaves << NotaSemProtocolo(d, n);
             const QString digest = DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, 15)));
             const QString fault = QStringLiteral(
                 "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
                 "<soap:Text xml:lang=\"pt\">Erro interno</soap:Text></soap:Reason></soap:Fault>");
             Antepor(d, {Consultada(chaves[0], RespostaComo(ResultadoConsulta(
                                                    chaves[0], 217, ProtocoloDaChave(chaves[0], 2, digest)))),
                         Consultada(chaves[1],
                                    RespostaComo(ResultadoConsulta(chaves[1], 217, CancelamentoDaChave(chaves[1])))),
                         Consultada(chaves[2], RespostaComo(ResultadoConsulta(chaves[2], 217, QString(),
                                                                              QStringLiteral("<cStat>100</cStat>")))),
                         Consultada(chaves[3], RespostaComo(ResultadoConsulta(chaves[3], 217), fault))});
             return QStringList{
                 linha(15, chaves[0], QStringLiteral("a resposta 217 (não encontrada) traz um protocolo de autorização")),
                 linha(16, chaves[1], QStringLiteral("a resposta 217 (não encontrada) traz um evento")),
                 linha(17, chaves[2], QStringLiteral("a resposta traz mais de um cStat")),
                 linha(18, chaves[3], QStringLiteral("a resposta traz uma SOAP Fault ao lado do resultado"))};
         },
         {15, 16, 17, 18},
         {}},
        {"protocols that are not exactly the invoice's, beside the exact one",
         [&](DemoRun& d) {
             QStringList chaves;
             QStringList digests;
             for (int n = 15; n <= 17; ++n) {
                 chaves << NotaSemProtocolo(d, n);
                 digests << DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, n)));
             }
             QString outraCaixa = digests[0];
             for (QChar& ch : outraCaixa)
                 ch = ch.isUpper() ? ch.toLower() : ch.toUpper();
             EXPECT_NE(outraCaixa, digests[0]);
             Antepor(d, {Consultada(chaves[0], RespostaComo(ResultadoConsulta(
                                                    chaves[0], 100, ProtocoloDaChave(chaves[0], 2, outraCaixa)))),
                         Consultada(chaves[1], RespostaComo(ResultadoConsulta(
                                                    chaves[1], 100, ProtocoloDaChave(chaves[1], 1, digests[1])))),
                         Consultada(chaves[2], RespostaComo(ResultadoConsulta(
                                                    chaves[2], 100, ProtocoloDaChave(chaves[2], 2, digests[2]))))});
             return QStringList{
                 linha(15, chaves[0], QStringLiteral("o digVal do protocolo não é o DigestValue da nota")),
                 linha(16, chaves[1], QStringLiteral("o protocolo é do ambiente 1"))};
         },
         {15, 16},
         {17}},
        {"an authorised status beside the key's registered cancellation",
         [&](DemoRun& d) {
             const QString chave = NotaSemProtocolo(d, 15);
             const QString digest = DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, 15)));
             const QString grupos = ProtocoloDaChave(chave, 2, digest) + CancelamentoDaChave(chave);
             Antepor(d, {Consultada(chave, RespostaComo(ResultadoConsulta(chave, 100, grupos)))});
             return QStringList{
                 linha(15, chave, QStringLiteral("a resposta 100 (autorizada) traz um cancelamento registrado"))};
         },
         {15},
         {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        RodarConsultadas(demo, c.preparar, c.intactas, 1, {10, 14}, c.arquivadas);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

namespace {

// The consultation's result wrapper around `documento`.
QString Envolto(const QString& documento)
{
    return fiscal::test::ResultMsg(QStringLiteral("NFeConsultaProtocolo4"), documento);
}

// A SOAP 1.2 envelope whose body is `corpo` and, when given, whose header is `cabecalho`, after `antes`.
QString TextoEnvelope(const QString& corpo, const QString& cabecalho = QString(), const QString& antes = QString())
{
    return antes + QString::fromUtf8(fiscal::test::SoapEnvelope(corpo, cabecalho));
}

// The double's reply with this text.
QJsonObject RespostaTexto(const QString& texto)
{
    QJsonObject a = fiscal::test::HttpsDouble::Answer(200, texto.toUtf8());
    a.insert(QStringLiteral("template"), true);
    return a;
}

QJsonObject RespostaEnvelope(const QString& corpo, const QString& cabecalho = QString(), const QString& antes = QString())
{
    return RespostaTexto(TextoEnvelope(corpo, cabecalho, antes));
}

// A correction letter of the key, registered with 135, in homologation.
QString CartaDeCorrecao(const QString& chave, int sequencia)
{
    return QStringLiteral("<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110110%1%5\">"
                          "<cOrgao>%2</cOrgao><tpAmb>2</tpAmb><CNPJ>%3</CNPJ><chNFe>%1</chNFe>"
                          "<dhEvento>{{now}}</dhEvento><tpEvento>110110</tpEvento><nSeqEvento>%4</nSeqEvento>"
                          "<verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Carta de Correcao</descEvento>"
                          "<xCorrecao>Endereco do destinatario corrigido</xCorrecao><xCondUso>A Carta de Correcao e "
                          "disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de dezembro de 1970 e "
                          "pode ser utilizada para regularizacao de erro ocorrido na emissao de documento fiscal, desde "
                          "que o erro nao esteja relacionado com: I - as variaveis que determinam o valor do imposto "
                          "tais como: base de calculo, aliquota, diferenca de preco, quantidade, valor da operacao ou "
                          "da prestacao; II - a correcao de dados cadastrais que implique mudanca do remetente ou do "
                          "destinatario; III - a data de emissao ou de saida.</xCondUso></detEvento>"
                          "</infEvento></evento><retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb>"
                          "<verAplic>DEMO-1.00</verAplic><cOrgao>%2</cOrgao><cStat>135</cStat>"
                          "<xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>%1</chNFe>"
                          "<tpEvento>110110</tpEvento><xEvento>Carta de Correcao registrada</xEvento>"
                          "<nSeqEvento>%4</nSeqEvento><dhRegEvento>{{now}}</dhRegEvento>"
                          "<nProt>1%2{{seq:12}}</nProt></infEvento></retEvento></procEventoNFe>")
        .arg(chave, chave.left(2), chave.mid(6, 14), QString::number(sequencia),
             QString::number(sequencia).rightJustified(2, QLatin1Char('0')));
}

}  // namespace

// A reply is one XML document: the one result in the one wrapper of the SOAP body. Anything else
// that the body or the header says (a second wrapper, a bare result or protocol, an unknown element
// holding a status or the key) leaves the number undecided: named, never voided, its file as it
// was, and the run ends with status 1 after the mail; a voiding answered the same way fails. A
// comment is never read, a prefix is only a prefix, and a pretty-printed reply is the same reply.
TEST(E2eAuto, EveryReplyIsReadAsOneDocument)
{
    REQUER_PROGRAMA();
    const auto linha = [](int numero, const QString& chave) {
        return QStringLiteral("Número %1: Resposta da SEFAZ não corresponde à consulta da chave %2: ").arg(numero).arg(chave);
    };
    struct Caso {
        const char* nome;
        // Adds the invoices and the double's answers; gives the lines standard error must hold.
        std::function<QStringList(DemoRun&)> preparar;
        int status;
        QList<int> inutilizar;
        QList<int> intactas;    // consulted; the file stays as it was and is not archived
        QList<int> arquivadas;  // confirmed, written with their protocol and archived
        QList<int> semResultado = {};  // voidings asked whose result must not be stored
    };
    // The demo month: 1-4, 6-9, 11-14; 10 a gap; 14 unknown to the double.
    const Caso casos[] = {
        {"replies that say more than one result",
         [&](DemoRun& d) {
             QStringList c;
             QStringList prot;
             for (int n = 15; n <= 22; ++n) {
                 c << NotaSemProtocolo(d, n);
                 prot << ProtocoloDaChave(c.last(), 2, DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, n))));
             }
             const QString cem = QStringLiteral("Autorizado o uso da NF-e");
             const auto autorizada = [&](int i) { return ResultadoConsulta(c[i], 100, prot[i], QString(), 2, cem); };
             const auto naoEncontrada = [&](int i) { return ResultadoConsulta(c[i], 217); };
             QString desconhecido = autorizada(5);
             desconhecido.replace(QStringLiteral("<cStat>100</cStat>"),
                                  QStringLiteral("<xObs><cStat>217</cStat></xObs><cStat>100</cStat>"));
             const QString outra = ChaveDaNota(d, 13);
             QString outraChave = ResultadoConsulta(outra, 217);
             outraChave.replace(QStringLiteral("<chNFe>"),
                                QStringLiteral("<extra><chNFe>") + c[6] + QStringLiteral("</chNFe></extra><chNFe>"));
             const QString cabecalho = QStringLiteral(
                 "<nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\"><cUF>%1</cUF>"
                 "<versaoDados>4.00</versaoDados></nfeCabecMsg>").arg(c[4].left(2));
             // The voiding of 10 answers a rejection after a comment holding an acceptance.
             const QString inutilizacao = QStringLiteral(
                 "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4\">"
                 "<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut>"
                 "<tpAmb>{{tpAmb}}</tpAmb><verAplic>DEMO-1.00</verAplic><cStat>%1</cStat><xMotivo>%2</xMotivo>"
                 "<cUF>{{cUF}}</cUF><ano>{{ano}}</ano><CNPJ>{{CNPJ}}</CNPJ><mod>{{mod}}</mod>"
                 "<serie>{{serie}}</serie><nNFIni>{{nNFIni}}</nNFIni><nNFFin>{{nNFFin}}</nNFFin>"
                 "<dhRecbto>{{now}}</dhRecbto>%3</infInut></retInutNFe></nfeResultMsg>");
             Antepor(d, {Consultada(c[0], RespostaEnvelope(Envolto(naoEncontrada(0)) + Envolto(autorizada(0)))),
                         Consultada(c[1], RespostaEnvelope(autorizada(1) + Envolto(naoEncontrada(1)))),
                         Consultada(c[2], RespostaEnvelope(Envolto(naoEncontrada(2)) + autorizada(2))),
                         Consultada(c[3], RespostaEnvelope(Envolto(naoEncontrada(3)) + prot[3])),
                         Consultada(c[4], RespostaEnvelope(Envolto(naoEncontrada(4)), cabecalho + prot[4])),
                         Consultada(c[5], RespostaEnvelope(Envolto(desconhecido))),
                         Consultada(c[6], RespostaEnvelope(Envolto(outraChave))),
                         Consultada(c[7], RespostaEnvelope(Envolto(autorizada(7)) + Envolto(naoEncontrada(7)))),
                         QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QStringLiteral("10"))},
                                     {QStringLiteral("answer"),
                                      RespostaEnvelope(QStringLiteral("<!--") +
                                                       inutilizacao.arg(QStringLiteral("102"),
                                                                        QStringLiteral("Inutilizacao homologada"),
                                                                        QStringLiteral("<nProt>1{{cUF}}{{ano}}{{seq:10}}</nProt>")) +
                                                       QStringLiteral("-->") +
                                                       inutilizacao.arg(QStringLiteral("241"),
                                                                        QStringLiteral("Rejeicao: um numero da faixa ja foi utilizado"),
                                                                        QString()))}}});
             QStringList linhas;
             for (int i = 0; i < c.size(); ++i)
                 linhas << linha(15 + i, c[i]);
             return linhas;
         },
         1,
         {10, 14},
         {15, 16, 17, 18, 19, 20, 21, 22},
         {},
         {10}},
        {"replies read whole: correction letters, a prefix, a pretty-printed reply and a comment",
         [&](DemoRun& d) {
             QStringList c;
             QStringList prot;
             for (int n = 15; n <= 19; ++n) {
                 c << NotaSemProtocolo(d, n);
                 prot << ProtocoloDaChave(c.last(), 2, DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, n))));
             }
             const QString cem = QStringLiteral("Autorizado o uso da NF-e");
             const QString cabecalho = QStringLiteral(
                 "<nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\"><cUF>%1</cUF>"
                 "<versaoDados>4.00</versaoDados></nfeCabecMsg>").arg(c[3].left(2));
             QString bonita = TextoEnvelope(Envolto(ResultadoConsulta(c[3], 217)), cabecalho);
             bonita.replace(QStringLiteral("><"), QStringLiteral(">\r\n\t\t<"));
             QString envelope12 =
                 TextoEnvelope(Envolto(fiscal::test::ComPrefixoNFe(ResultadoConsulta(c[1], 100, prot[1], QString(), 2, cem))));
             envelope12.replace(QStringLiteral("soap:"), QStringLiteral("soap12:"))
                 .replace(QStringLiteral("xmlns:soap="), QStringLiteral("xmlns:soap12="));
             Antepor(d, {Consultada(c[0], RespostaEnvelope(Envolto(ResultadoConsulta(
                                                  c[0], 100, prot[0] + CartaDeCorrecao(c[0], 1) + CartaDeCorrecao(c[0], 2),
                                                  QString(), 2, cem)))),
                         Consultada(c[1], RespostaTexto(envelope12)),
                         Consultada(c[2], RespostaEnvelope(Envolto(fiscal::test::ComPrefixoNFe(ResultadoConsulta(c[2], 217))))),
                         Consultada(c[3], RespostaTexto(bonita)),
                         Consultada(c[4], RespostaEnvelope(
                                              QStringLiteral("<!--") + Envolto(ResultadoConsulta(c[4], 217)) +
                                                  QStringLiteral("-->") +
                                                  Envolto(ResultadoConsulta(c[4], 100, prot[4], QString(), 2, cem)),
                                              QString(), QStringLiteral("<!-- ") + Envolto(ResultadoConsulta(c[4], 217)) +
                                                             QStringLiteral(" -->")))});
             return QStringList{};
         },
         0,
         {10, 14, 17, 18},
         {},
         {15, 16, 19}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        RodarConsultadas(demo, c.preparar, c.intactas, c.status, c.inutilizar, c.arquivadas);
        if (::testing::Test::HasFatalFailure())
            return;
        const QStringList inutilizadas = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
        for (const int n : c.semResultado) {
            const QStringList arquivos = ArquivosDaInutilizacao(demo, n);
            EXPECT_TRUE(arquivos.isEmpty()) << n << ": " << arquivos.join(u' ').toStdString();
            for (const QString& a : arquivos)
                EXPECT_FALSE(inutilizadas.contains(a)) << a.toStdString();
        }
    }
}

// Voiding results are taken by what they say, and an answer for another request is no proof:
// a voiding answered for another range fails the number, stores nothing and the number is asked
// again next run; a stored range result covers every number in it; of two results for one number
// the authority's protocol wins; an answer kept apart (a voiding folder that refuses results) is
// read back as the number's proof next run and never replaced.
TEST(E2eAuto, VoidingResultsCountByWhatTheySay)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&)> preparar;
        QList<int> inutilizar;
        int status;
        QStringList mensagens;  // parts of standard error
        std::function<void(DemoRun&, int rodada)> verificar;
        // A second run after `segunda` (when set) voids these numbers and ends with this status.
        std::function<void(DemoRun&)> segunda = {};
        QList<int> inutilizar2 = {};
        int status2 = 0;
    };
    // The demo month: 1-4, 6-9, 11-14; 10 a gap; 14 unknown to the double; 5 voided before.
    const Caso casos[] = {
        {"a voiding answered for another range",
         [](DemoRun& d) {
             QJsonObject resposta = RespostaInutilizacao(102, QStringLiteral("Inutilização de número homologado"), true);
             const QString corpo = QString::fromUtf8(QByteArray::fromBase64(
                 resposta.value(QStringLiteral("body_base64")).toString().toLatin1()));
             QString outra = corpo;
             outra.replace(QStringLiteral("<nNFIni>{{nNFIni}}</nNFIni><nNFFin>{{nNFFin}}</nNFFin>"),
                           QStringLiteral("<nNFIni>15</nNFIni><nNFFin>15</nNFFin>"));
             ASSERT_NE(outra, corpo) << corpo.toStdString();
             QJsonObject a = fiscal::test::HttpsDouble::Answer(200, outra.toUtf8());
             a.insert(QStringLiteral("template"), true);
             Antepor(d, {QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QStringLiteral("10"))},
                                     {QStringLiteral("answer"), a}}});
         },
         {10, 14},
         1,
         {kPendentes, QStringLiteral("Número 10: "), QStringLiteral("faixa 15 a 15")},
         [](DemoRun& d, int rodada) {
             EXPECT_EQ(ArquivosDaInutilizacao(d, 10).size(), rodada == 1 ? 0 : 1);
             EXPECT_TRUE(ArquivosDaInutilizacao(d, 15).isEmpty());
         },
         [](DemoRun& d) {
             QJsonObject answers = d.Answers();
             QJsonArray rules = answers.value(QStringLiteral("rules")).toArray();
             rules.removeFirst();
             answers.insert(QStringLiteral("rules"), rules);
             d.SetAnswers(answers);
         },
         {10},
         0},
        {"a stored range result",
         [](DemoRun& d) {
             const QString onze = ArquivoDaNota(d, 11);
             ASSERT_TRUE(QFile::remove(onze));
             fiscal::test::MonthVoiding v;
             v.first = 10;
             v.last = 11;
             v.tpAmb = 2;
             GeradorDoMes(d).AddVoiding(v);
         },
         {14},
         0,
         {},
         [](DemoRun& d, int) {
             const QStringList zip = Entradas(d.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
             EXPECT_EQ(zip.filter(QStringLiteral("000000010000000011")).size(), 1) << zip.join(u' ').toStdString();
         }},
        {"two results for one number: 102 with protocol and 563 without",
         [](DemoRun& d) {
             fiscal::test::MonthVoiding aceita;
             aceita.first = 10;
             aceita.tpAmb = 2;
             aceita.fileName = QStringLiteral("a-aceita-procInutNFe.xml");
             GeradorDoMes(d).AddVoiding(aceita);
             fiscal::test::MonthVoiding ja;
             ja.first = 10;
             ja.tpAmb = 2;
             ja.cStat = 563;
             ja.fileName = QStringLiteral("z-ja-procInutNFe.xml");
             const fiscal::test::GeneratedVoiding g = GeradorDoMes(d).AddVoiding(ja);
             QByteArray bytes = fiscal::test::ReadBytes(g.path);
             bytes.replace("<nProt>" + g.protocol.toLatin1() + "</nProt>", "");
             fiscal::test::MonthGenerator::WriteFile(g.path, bytes);
         },
         {14},
         0,
         {},
         [](DemoRun& d, int) {
             const QStringList zip = Entradas(d.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
             EXPECT_TRUE(zip.contains(QStringLiteral("a-aceita-procInutNFe.xml"))) << zip.join(u' ').toStdString();
             EXPECT_FALSE(zip.contains(QStringLiteral("z-ja-procInutNFe.xml"))) << zip.join(u' ').toStdString();
         }},
        {"a result that cannot be stored, run twice",
         [](DemoRun& d) {
             ASSERT_TRUE(QDir(d.InutilizadasDir()).removeRecursively());
             fiscal::test::MonthGenerator::WriteFile(d.InutilizadasDir(), "no lugar da pasta");
         },
         {5, 10, 14},
         0,
         {QStringLiteral("inutilizado com o protocolo"), QStringLiteral("o resultado está em")},
         [](DemoRun& d, int) {
             const QStringList guardadas =
                 QDir(d.Folder() + QStringLiteral("/temp")).entryList({QStringLiteral("*-procInutNFe*.xml")});
             EXPECT_EQ(guardadas.size(), 3) << guardadas.join(u' ').toStdString();
             for (const QString& g : guardadas)
                 EXPECT_TRUE(fiscal::test::ReadBytes(d.Folder() + QStringLiteral("/temp/") + g).contains("<nProt>")) << g.toStdString();
         },
         [](DemoRun&) {},
         {},
         0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        c.preparar(demo);
        if (::testing::Test::HasFatalFailure())
            return;
        DemoResult r;
        RodarMes(demo, c.status, c.mensagens, c.inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        c.verificar(demo, 1);
        if (!c.segunda)
            continue;
        SCOPED_TRACE("second run");
        c.segunda(demo);
        demo.Double().ClearRequests();
        RodarMes(demo, c.status2, {}, c.inutilizar2, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        c.verificar(demo, 2);
    }
}

// A stored 102 result over 10 to 12, where 11 and 12 are authorised invoices of its series and
// environment (in their files, or known once the authority is asked): it proves nothing, not even
// for the gap 10. It is named and left as it is, not archived; 10 is asked again and the
// authority's "already voided" answer proves it; the mail goes, and the run ends with status 1.
TEST(E2eAuto, AStoredResultTheMonthContradictsProvesNothing)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&)> preparar;  // beyond the stored result
    };
    // The demo month: 1-4, 6-9, 11-14; 10 a gap; 14 unknown to the double; 5 voided before.
    const Caso casos[] = {
        {"both authorised in their files", [](DemoRun&) {}},
        {"both authorised at the authority only, their files without protocol",
         [](DemoRun& d) {
             QJsonArray regras;
             for (const int n : {11, 12}) {
                 ASSERT_TRUE(QFile::remove(ArquivoDaNota(d, n))) << n;
                 fiscal::test::MonthInvoice m;
                 m.number = n;
                 m.tpAmb = 2;
                 m.authorised = false;
                 fiscal::test::GeneratedInvoice g;
                 const QByteArray xml = GeradorDoMes(d).InvoiceXml(m, &g);
                 fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + g.key +
                                                             QStringLiteral("-nfe.xml"),
                                                         xml);
                 regras.append(RegraConsulta(g.key, 100, 2, DigestDe(xml)));
             }
             Antepor(d, regras);
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        fiscal::test::MonthVoiding v;
        v.first = 10;
        v.last = 12;
        v.tpAmb = 2;
        const fiscal::test::GeneratedVoiding mentira = GeradorDoMes(demo).AddVoiding(v);
        const QByteArray bytes = fiscal::test::ReadBytes(mentira.path);
        const QString nome = QFileInfo(mentira.path).fileName();
        c.preparar(demo);
        if (::testing::Test::HasFatalFailure())
            return;
        Antepor(demo, {QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QStringLiteral("10"))},
                                   {QStringLiteral("answer"),
                                    RespostaInutilizacao(563, QStringLiteral("Rejeição: Numeração já inutilizada"),
                                                         false)}}});

        DemoResult r;
        RodarMes(demo, 1, {nome, QStringLiteral("faixa 10 a 12 desmentida pelas notas do mês")}, {10, 14}, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_FALSE(r.err.contains(kPendentes.toUtf8())) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
        EXPECT_EQ(fiscal::test::ReadBytes(mentira.path), bytes);

        const QStringList inutilizadas = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
        EXPECT_FALSE(inutilizadas.contains(nome)) << inutilizadas.join(u' ').toStdString();
        QStringList dez = ArquivosDaInutilizacao(demo, 10);
        EXPECT_TRUE(dez.removeOne(nome));
        ASSERT_EQ(dez.size(), 1) << "10's own answer was not stored";
        EXPECT_TRUE(inutilizadas.contains(dez[0])) << inutilizadas.join(u' ').toStdString();
        const QStringList emitidas = Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"));
        for (const int n : {11, 12}) {
            const QString arquivo = QFileInfo(ArquivoDaNota(demo, n)).fileName();
            EXPECT_TRUE(emitidas.contains(arquivo)) << n << ": " << emitidas.join(u' ').toStdString();
        }
    }
}

// An event the authority registered (135, 136 or 155) for one of the shop's keys, of any type,
// shows the key's number used though the invoice's file is gone: the number is never asked for
// voiding, and the event's file is named with the number and key, so the shop can recover the
// invoice. A stored 102 over such a number proves nothing: it is named, left as it is and not
// archived, and the run ends with status 1. Without one the run ends with status 0: every number
// is decided (the missing one used, 10 and 14 voided), and the missing file is named as every file
// the collect does not take is, which fails no run.
TEST(E2eAuto, ARegisteredEventIsATraceOfItsNumber)
{
    REQUER_PROGRAMA();
    struct Removida {
        int numero;            // its invoice file is removed
        const char* tpEvento;  // of the event added for its key; null: the demo's cancellation of 8
        const char* cStat;     // of that event's registration
    };
    struct Caso {
        const char* nome;
        QList<Removida> removidas;
        bool guardada;  // a stored 102 over the first removed number
        int status;
    };
    // The demo month: 1-4, 6-9, 11-14; 10 a gap; 14 unknown to the double; 5 voided before; 8
    // cancelled, its cancellation registered with 135.
    const Caso casos[] = {
        {"invoice 8's file removed, its cancellation kept", {{8, nullptr, nullptr}}, false, 0},
        {"the same, with a stored 102 over 8", {{8, nullptr, nullptr}}, true, 1},
        {"an EPEC (136), a late cancellation (155) and a correction letter (135), their invoices' files removed",
         {{3, "110140", "136"}, {6, "110111", "155"}, {12, "110110", "135"}},
         false,
         0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        QStringList mensagens;
        for (const Removida& m : c.removidas) {
            const QString arquivo = ArquivoDaNota(demo, m.numero);
            ASSERT_FALSE(arquivo.isEmpty()) << m.numero;
            const QString chave = Chave(fiscal::test::ReadBytes(arquivo));
            ASSERT_EQ(chave.size(), 44) << m.numero;
            ASSERT_TRUE(QFile::remove(arquivo)) << m.numero;
            mensagens << QStringLiteral("evento registrado da chave %1, mas o arquivo da nota %2 não está entre as "
                                        "notas do mês")
                             .arg(chave)
                             .arg(m.numero);
            if (!m.tpEvento)
                continue;
            const fiscal::test::GeneratedEvent g = EventoDoMes(demo, chave, m.tpEvento, m.cStat);
            ASSERT_TRUE(fiscal::test::ReadBytes(g.path).contains("<cStat>" + QByteArray(m.cStat) + "</cStat>"))
                << m.numero;
        }
        const int primeira = c.removidas.first().numero;
        QString nome;
        QByteArray guardada;
        if (c.guardada) {
            fiscal::test::MonthVoiding v;
            v.first = primeira;
            v.tpAmb = 2;
            const fiscal::test::GeneratedVoiding g = GeradorDoMes(demo).AddVoiding(v);
            nome = QFileInfo(g.path).fileName();
            guardada = fiscal::test::ReadBytes(g.path);
            mensagens << nome
                      << QStringLiteral("faixa %1 a %1 desmentida pelas notas do mês (número %1 usado)").arg(primeira);
        }

        DemoResult r;
        RodarMes(demo, c.status, mensagens, {10, 14}, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);

        const QStringList inutilizadas = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
        for (const Removida& m : c.removidas) {
            const QStringList resultados = ArquivosDaInutilizacao(demo, m.numero);
            EXPECT_EQ(resultados, m.numero == primeira && c.guardada ? QStringList{nome} : QStringList{}) << m.numero;
            for (const QString& a : resultados)
                EXPECT_FALSE(inutilizadas.contains(a)) << a.toStdString();
        }
        if (c.guardada) {
            EXPECT_EQ(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + nome), guardada);
        }
    }
}

// SIGTERM or SIGINT while the window's thread is blocked in a call that never returns (here an
// open in step 4 held for good, as a FIFO would hold it) ends the program within a few seconds,
// with status 1.
TEST(E2eAuto, ASignalEndsTheProgramWhileItIsBlocked)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString marca = demo.Folder() + QStringLiteral("/bloqueado");
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_BLOCK_OPEN"), QStringLiteral("/temp"));
    env.insert(QStringLiteral("KONTAR_BLOCKED_MARK"), marca);
    for (const int sinal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sinal == SIGTERM ? "SIGTERM" : "SIGINT");
        QFile::remove(marca);
        std::unique_ptr<QProcess> p = demo.Start(env);
        for (int t = 0; t < 2400 && !QFileInfo::exists(marca) && p->state() != QProcess::NotRunning; ++t)
            p->waitForFinished(50);
        ASSERT_TRUE(QFileInfo::exists(marca)) << Texto(p->readAllStandardError());
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), sinal), 0);
        const bool terminou = p->waitForFinished(10000);
        if (!terminou) {
            p->kill();
            p->waitForFinished(5000);
        }
        ASSERT_TRUE(terminou) << "the program did not stop";
        const QByteArray err = p->readAllStandardError();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1) << Texto(err);
        EXPECT_TRUE(err.contains(sinal == SIGTERM ? "interrompida pelo sinal SIGTERM" : "interrompida pelo sinal SIGINT"))
            << Texto(err);
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());
    }
}

// SIGTERM (a scheduler, a shutdown) or SIGINT while the program waits for the tax authority ends
// it within a few seconds with status 1; every file it wrote is whole, none is left half-made.
TEST(E2eAuto, StoppedBySignalEndsWithStatusOne)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    demo.Options().delayMs = 400;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    for (const int sinal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sinal == SIGTERM ? "SIGTERM" : "SIGINT");
        demo.Double().ClearRequests();
        std::unique_ptr<QProcess> p = demo.Start();
        bool comecou = false;
        for (int t = 0; t < 600 && !comecou && p->state() != QProcess::NotRunning; ++t) {
            comecou = demo.Double().Requests().size() >= 2;
            if (!comecou)
                p->waitForFinished(50);
        }
        ASSERT_TRUE(comecou) << Texto(p->readAllStandardError());
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), sinal), 0);
        const bool terminou = p->waitForFinished(5000);
        if (!terminou) {
            p->kill();
            p->waitForFinished(5000);
        }
        ASSERT_TRUE(terminou) << "the program did not stop";
        const QByteArray err = p->readAllStandardError();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1) << Texto(err);
        EXPECT_TRUE(err.contains(sinal == SIGTERM ? "interrompida pelo sinal SIGTERM" : "interrompida pelo sinal SIGINT"))
            << Texto(err);

        for (const QString& dir : {demo.EmitidasDir(), demo.InutilizadasDir()}) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
                EXPECT_TRUE(fi.fileName().endsWith(QLatin1String(".xml")) && !fi.fileName().startsWith(QLatin1Char('.')))
                    << "stray file " << fi.filePath().toStdString();
                const Saida s = Ferramenta(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                                                       fi.filePath()});
                EXPECT_EQ(s.code, 0) << fi.filePath().toStdString() << ": " << Texto(s.out);
            }
        }
        for (const QFileInfo& fi :
             QDir(demo.Folder() + QStringLiteral("/temp")).entryInfoList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(fi.fileName().endsWith(QLatin1String(".zip"))) << "stray file " << fi.filePath().toStdString();
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());
    }
}

// The authority's registration is a trace of its number wherever the shop keeps it: invoice 8's
// file gone and its cancellation's registration kept alone (the bare result or the batch answer),
// 8 is never asked for voiding, and the registration's file is named; a stored 102 over 8 proves
// nothing: named, not archived, status 1.
TEST(E2eAuto, ARegistrationKeptAloneIsATraceOfItsNumber)
{
    REQUER_PROGRAMA();
    for (const bool lote : {false, true}) {
        for (const bool guardada : {false, true}) {
            SCOPED_TRACE(std::string(lote ? "the batch answer" : "the bare result") +
                         (guardada ? ", a stored 102 over 8" : ""));
            DemoRun demo;
            ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
            ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
            const QString nota = ArquivoDaNota(demo, 8);
            const QString chave = Chave(fiscal::test::ReadBytes(nota));
            ASSERT_EQ(chave.size(), 44);
            const QStringList eventos = EventosDaChave(demo, chave);
            ASSERT_EQ(eventos.size(), 1) << "the demo's cancellation of 8";
            const QByteArray registro = RegistroSozinho(fiscal::test::ReadBytes(eventos[0]), lote);
            ASSERT_TRUE(registro.contains("<cStat>135</cStat>") && !registro.contains("<evento")) << Texto(registro);
            fiscal::test::MonthGenerator::WriteFile(eventos[0], registro);
            ASSERT_TRUE(QFile::remove(nota));
            QStringList mensagens = {
                QFileInfo(eventos[0]).fileName() +
                QStringLiteral(": evento registrado da chave %1, mas o arquivo da nota 8 não está entre as notas do mês")
                    .arg(chave)};
            QString nome;
            if (guardada) {
                fiscal::test::MonthVoiding v;
                v.first = 8;
                v.tpAmb = 2;
                nome = QFileInfo(GeradorDoMes(demo).AddVoiding(v).path).fileName();
                mensagens << nome << QStringLiteral("faixa 8 a 8 desmentida pelas notas do mês (número 8 usado)");
            }

            DemoResult r;
            RodarMes(demo, guardada ? 1 : 0, mensagens, {10, 14}, r);
            if (::testing::Test::HasFatalFailure())
                return;
            EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
            EXPECT_FALSE(Ler(demo).consultas.contains(chave));
            EXPECT_EQ(ArquivosDaInutilizacao(demo, 8), guardada ? QStringList{nome} : QStringList{});
            const QStringList inutilizadas = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
            if (guardada) {
                EXPECT_FALSE(inutilizadas.contains(nome)) << inutilizadas.join(u' ').toStdString();
            }
            EXPECT_TRUE(Entradas(demo.Folder() + QStringLiteral("/temp/Eventos.zip"))
                            .contains(QFileInfo(eventos[0]).fileName()));
        }
    }
}

// Of the pending invoice 14, which the authority answers it does not know (217): a cancellation it
// refused (580) is no trace, so 14 is voided and the run ends well; a cancellation or an EPEC it
// registered disagrees with its answer: 14 is not voided, it is named with the reason, and the run
// ends with status 1.
TEST(E2eAuto, ARefusalIsNoTraceAndARegistrationTheAnswerDeniesIsNamed)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        const char* tpEvento;
        const char* cStat;
        int status;
        QList<int> inutilizar;
        QStringList mensagens;
    };
    const Caso casos[] = {
        {"a cancellation refused", "110111", "580", 0, {10, 14}, {}},
        {"a cancellation registered",
         "110111",
         "135",
         1,
         {10},
         {QStringLiteral("a SEFAZ registrou eventos de notas que diz não conhecer"), QStringLiteral("Número 14: chave"),
          QStringLiteral("registrou o evento Cancelamento")}},
        {"an EPEC registered",
         "110140",
         "136",
         1,
         {10},
         {QStringLiteral("Número 14: chave"), QStringLiteral("a nota emitida em EPEC ainda precisa ser transmitida")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        const QString chave = Chave(fiscal::test::ReadBytes(ArquivoDaNota(demo, 14)));
        ASSERT_EQ(chave.size(), 44);
        EventoDoMes(demo, chave, c.tpEvento, c.cStat);

        DemoResult r;
        RodarMes(demo, c.status, c.mensagens, c.inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        EXPECT_TRUE(Ler(demo).consultas.contains(chave));
        if (c.status == 0) {
            EXPECT_FALSE(r.err.contains("Número 14")) << Texto(r.err);
        }
        EXPECT_EQ(ArquivosDaInutilizacao(demo, 14).size(), c.inutilizar.contains(14) ? 1 : 0);
    }
}

// An invoice whose infCpl holds "</NFe>" in a CDATA (7, not confirmed in its file, which the
// authority knows) never stops the month: the run ends well, the file is read or named, its number
// is not voided and it is archived.
TEST(E2eAuto, AnOddInvoiceFileNeverStopsTheMonth)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QString arquivo = ArquivoDaNota(demo, 7);
    QByteArray bytes = fiscal::test::ReadBytes(arquivo);
    const QString chave = Chave(bytes);
    ASSERT_EQ(chave.size(), 44);
    const QByteArray cdata = "<infCpl><![CDATA[Troca em 7 dias </NFe> obrigado]]></infCpl>";
    if (bytes.contains("<infAdic/>"))
        bytes.replace("<infAdic/>", "<infAdic>" + cdata + "</infAdic>");
    else if (bytes.contains("<infCpl>"))
        bytes.replace(bytes.indexOf("<infCpl>"), bytes.indexOf("</infCpl>") + 9 - bytes.indexOf("<infCpl>"), cdata);
    else
        bytes.replace("</infNFe>", "<infAdic>" + cdata + "</infAdic></infNFe>");
    ASSERT_TRUE(bytes.contains(cdata));
    ASSERT_FALSE(bytes.contains("<nfeProc"));
    fiscal::test::MonthGenerator::WriteFile(arquivo, bytes);

    DemoResult r;
    RodarMes(demo, 0, {}, {10, 14}, r);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_FALSE(r.err.contains("Erro ao ler o arquivo")) << Texto(r.err);
    if (r.err.contains(QFileInfo(arquivo).fileName().toUtf8())) {
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QFileInfo(arquivo).fileName() +
                                                      QStringLiteral(": não pôde ser lido como Nota Fiscal")))
            << Texto(r.err);
    }
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
    EXPECT_TRUE(Entradas(demo.Folder() + QStringLiteral("/temp/Emitidas.zip")).contains(QFileInfo(arquivo).fileName()));
}

namespace {

const QString kNsNFe = QStringLiteral("http://www.portalfiscal.inf.br/nfe");

// The voiding result of `numero` for the demo's shop, under the nfe prefix, pretty-printed, in
// ISO-8859-1, signed by a certificate of the test CA with xmlsec1: the signed document's bytes
// with CRLF line ends (empty, with the reason in `erro`, when it cannot be made).
QByteArray InutilizacaoAssinada(DemoRun& demo, int numero, QString& erro)
{
    const QString cUF = ChaveDaNota(demo, 13).left(2);
    const QString ano = QString::number(QDate::currentDate().year() % 100).rightJustified(2, QLatin1Char('0'));
    // The authority names its result by its protocol.
    const QString protocolo = QStringLiteral("1") + cUF + ano + QStringLiteral("0000000123");
    const QString id = QStringLiteral("ID") + protocolo;
    const QString modelo = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<nfe:retInutNFe xmlns:nfe=\"%1\" versao=\"4.00\">\n"
        "\t<nfe:infInut Id=\"%2\">\n\t\t<nfe:tpAmb>2</nfe:tpAmb>\n\t\t<nfe:verAplic>SVRS-1.00</nfe:verAplic>\n"
        "\t\t<nfe:cStat>102</nfe:cStat>\n\t\t<nfe:xMotivo>Inutilização de número homologada</nfe:xMotivo>\n"
        "\t\t<nfe:cUF>%3</nfe:cUF>\n\t\t<nfe:ano>%4</nfe:ano>\n\t\t<nfe:CNPJ>%5</nfe:CNPJ>\n\t\t<nfe:mod>65</nfe:mod>\n"
        "\t\t<nfe:serie>1</nfe:serie>\n\t\t<nfe:nNFIni>%6</nfe:nNFIni>\n\t\t<nfe:nNFFin>%6</nfe:nNFFin>\n"
        "\t\t<nfe:dhRecbto>2026-12-12T18:00:00-03:00</nfe:dhRecbto>\n\t\t<nfe:nProt>%7</nfe:nProt>\n"
        "\t</nfe:infInut>\n"
        "\t<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#%2\"><Transforms>"
        "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference></SignedInfo>"
        "<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>\n"
        "</nfe:retInutNFe>\n")
                               .arg(kNsNFe, id, cUF, ano, demo.Cnpj(), QString::number(numero),
                                    protocolo);
    fiscal::test::TestCertSpec spec;
    spec.name = QStringLiteral("sefaz-assinante");
    spec.subject = QStringLiteral("/C=BR/O=SEFAZ Teste/CN=nfe.sefaz.teste");
    const fiscal::test::TestCert& cert = fiscal::test::TestPki::Shared().Issue(spec);
    fiscal::test::TempDir tmp;
    const QString entrada = tmp.File(QStringLiteral("modelo.xml"));
    const QString saida = tmp.File(QStringLiteral("assinado.xml"));
    fiscal::test::MonthGenerator::WriteFile(entrada, QStringEncoder(QStringEncoder::Latin1)(modelo));
    const Saida s = Ferramenta(QStringLiteral("xmlsec1"),
                               {QStringLiteral("--sign"), QStringLiteral("--privkey-pem"), cert.keyFile + QLatin1Char(',') + cert.certFile,
                                QStringLiteral("--id-attr:Id"), kNsNFe + QStringLiteral(":infInut"), QStringLiteral("--output"),
                                saida, entrada});
    if (s.code != 0) {
        erro = QStringLiteral("xmlsec1 --sign: ") + QString::fromUtf8(s.out);
        return {};
    }
    return fiscal::test::ReadBytes(saida).replace("\n", "\r\n");
}

// The signed element of a document: from the start tag of `nome` (with its prefix) to its end tag.
QString Elemento(const QString& documento, const QString& nome)
{
    const qsizetype inicio = documento.indexOf(QLatin1Char('<') + nome);
    const qsizetype fim = documento.indexOf(QStringLiteral("</") + nome + QLatin1Char('>'));
    return inicio < 0 || fim < 0 ? QString() : documento.mid(inicio, fim + nome.size() + 3 - inicio);
}

}  // namespace

// A reply is the authority's bytes: a voiding result signed by the authority under a prefix,
// pretty-printed and in ISO-8859-1 is stored as it was sent (its signature verifies, its accents
// are right, it is valid); a consultation answered in ISO-8859-1 archives the invoice with its
// accents; a reply with a deep signature ends the run by itself with the number undecided.
TEST(E2eAuto, AReplyIsTheAuthoritysBytes)
{
    REQUER_PROGRAMA();
    if (QStandardPaths::findExecutable(QStringLiteral("xmlsec1")).isEmpty())
        GTEST_SKIP() << "xmlsec1 is not installed (scripts/setup installs it)";
    const auto latin1 = [](const QString& texto) {
        QJsonObject a = fiscal::test::HttpsDouble::Answer(200, QStringEncoder(QStringEncoder::Latin1)(texto));
        return a;
    };
    QByteArray assinado;  // the voiding result as the authority signed it
    struct Caso {
        const char* nome;
        std::function<QStringList(DemoRun&)> preparar;
        int status;
        QList<int> intactas;
        QList<int> arquivadas;
    };
    const Caso casos[] = {
        {"a signed voiding result under the nfe prefix, pretty-printed, in ISO-8859-1",
         [&](DemoRun& d) {
             QString erro;
             assinado = InutilizacaoAssinada(d, 10, erro);
             EXPECT_FALSE(assinado.isEmpty()) << erro.toStdString();
             QString elemento = Elemento(QString::fromLatin1(assinado), QStringLiteral("nfe:retInutNFe"));
             elemento.remove(QStringLiteral(" xmlns:nfe=\"%1\"").arg(kNsNFe));
             const QString resposta =
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<soap:Envelope "
                                "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:nfe=\"%1\">\r\n\t<soap:Body>\r\n"
                                "\t\t<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4\">\r\n\t\t\t")
                     .arg(kNsNFe) +
                 elemento + QStringLiteral("\r\n\t\t</nfeResultMsg>\r\n\t</soap:Body>\r\n</soap:Envelope>\r\n");
             Antepor(d, {QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(QStringLiteral("10"))},
                                     {QStringLiteral("answer"), latin1(resposta)}}});
             return QStringList{};
         },
         0, {}, {}},
        {"a consultation of an authorised invoice answered in ISO-8859-1",
         [&](DemoRun& d) {
             const QString chave = NotaSemProtocolo(d, 15);
             const QString digest = DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, 15)));
             QString resultado = ResultadoConsulta(chave, 100, ProtocoloDaChave(chave, 2, digest), QString(), 2,
                                                   QStringLiteral("Autorizado o uso da NF-e após análise"));
             resultado.replace(QStringLiteral("{{now}}"), QStringLiteral("2026-12-12T18:00:00-03:00"))
                 .replace(QStringLiteral("{{seq:12}}"), QStringLiteral("000000000777"))
                 .replace(QStringLiteral("<xMotivo>Autorizado o uso da NF-e</xMotivo>"),
                          QStringLiteral("<xMotivo>Autorização de uso concedida</xMotivo>"));
             Antepor(d, {Consultada(chave, latin1(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") +
                                                  TextoEnvelope(Envolto(resultado))))});
             return QStringList{};
         },
         0, {}, {15}},
        {"a consultation answered with a 100,000-deep signature and a named accent",
         [&](DemoRun& d) {
             const QString chave = NotaSemProtocolo(d, 15);
             const QString digest = DigestDe(fiscal::test::ReadBytes(ArquivoDaNota(d, 15)));
             QString protocolo = ProtocoloDaChave(chave, 2, digest);
             protocolo.replace(QStringLiteral("</protNFe>"),
                               QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">") +
                                   QStringLiteral("<Object>").repeated(100000) + QStringLiteral("Jos&eacute;") +
                                   QStringLiteral("</Object>").repeated(100000) + QStringLiteral("</Signature></protNFe>"));
             Antepor(d, {Consultada(chave, RespostaComo(ResultadoConsulta(chave, 100, protocolo)))});
             return QStringList{QStringLiteral("Número 15: Resposta da SEFAZ não corresponde à consulta da chave %1: "
                                               "a resposta passa de 64 níveis de elementos.")
                                    .arg(chave)};
         },
         1, {15}, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        RodarConsultadas(demo, c.preparar, c.intactas, c.status, {10, 14}, c.arquivadas);
        if (::testing::Test::HasFatalFailure())
            return;
        for (const int n : c.arquivadas) {
            const QString nota = QString::fromUtf8(fiscal::test::ReadBytes(ArquivoDaNota(demo, n)));
            EXPECT_TRUE(nota.contains(QStringLiteral("<xMotivo>Autorização de uso concedida</xMotivo>"))) << n;
        }
        if (assinado.isEmpty())
            continue;
        // The voiding of 10 is stored as the authority sent it, and archived.
        const QStringList arquivos = ArquivosDaInutilizacao(demo, 10);
        ASSERT_EQ(arquivos.size(), 1) << Arvore(demo.Folder()).join(u' ').toStdString();
        const QString arquivo = demo.InutilizadasDir() + QLatin1Char('/') + arquivos[0];
        EXPECT_TRUE(Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")).contains(arquivos[0]));
        const QString gravado = QString::fromUtf8(fiscal::test::ReadBytes(arquivo));
        EXPECT_TRUE(gravado.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")));
        QString elemento = Elemento(gravado, QStringLiteral("nfe:retInutNFe"));
        EXPECT_EQ(elemento.remove(QStringLiteral(" xmlns=\"\"")),
                  Elemento(QString::fromLatin1(assinado), QStringLiteral("nfe:retInutNFe")));
        EXPECT_TRUE(gravado.contains(QStringLiteral("<nfe:xMotivo>Inutilização de número homologada</nfe:xMotivo>")));
        const Saida verificada = Ferramenta(
            QStringLiteral("xmlsec1"),
            {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), fiscal::test::TestPki::Shared().CaCertFile(),
             QStringLiteral("--id-attr:Id"), kNsNFe + QStringLiteral(":infInut"), QStringLiteral("--node-xpath"),
             QStringLiteral("//*[local-name()='retInutNFe']/*[local-name()='Signature']"), arquivo});
        EXPECT_EQ(verificada.code, 0) << Texto(verificada.out);
        const Saida valida = Ferramenta(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                                                    QStringLiteral("--schema"),
                                                                    fiscal::test::SharedPath(QStringLiteral("schemas/PL_009_V4/procInutNFe_v4.00.xsd")), arquivo});
        EXPECT_EQ(valida.code, 0) << Texto(valida.out);
        assinado.clear();
    }
}
