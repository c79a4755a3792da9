#pragma once

// What the end-to-end tests of the unattended run share: the demo month's files, the requests the
// double saw, the archives sent, and the month run with its checks.

#include "app/main_window_factory.h"
#include "tests/support/demo_run.h"
#include "tests/support/https_double.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::test::e2e {

inline const QString kEnviados = QStringLiteral("Arquivos enviados com successo");

struct Saida {
    int code = -1;
    QByteArray out;
};

inline Saida Ferramenta(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(3000);
        return {-1, QByteArray(program.toUtf8() + " did not finish")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

inline QString Tag(const QString& xml, const QString& tag)
{
    const QRegularExpression re(QStringLiteral("<(?:[\\w.-]+:)?%1(?:\\s[^>]*)?>([^<]*)</(?:[\\w.-]+:)?%1>").arg(tag));
    const auto m = re.match(xml);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Files of a folder (no subfolders) by name.
inline QMap<QString, QByteArray> Arquivos(const QString& dir)
{
    QMap<QString, QByteArray> out;
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        out.insert(fi.fileName(), fiscal::test::ReadBytes(fi.filePath()));
    return out;
}

inline QString Chave(const QByteArray& xml)
{
    static const QRegularExpression re(QStringLiteral("<infNFe[^>]*\\sId=\"NFe(\\d{44})\""));
    const auto m = re.match(QString::fromUtf8(xml));
    return m.hasMatch() ? m.captured(1) : QString();
}

inline QList<int> Ordenadas(QList<int> l)
{
    std::sort(l.begin(), l.end());
    return l;
}

inline int NumeroDaChave(const QString& chave) { return chave.mid(25, 9).toInt(); }

// Numbers the run must void: every gap between the lowest and highest invoice number with no
// voiding filed yet, and each invoice the double does not know.
inline QList<int> NumerosPendentes(DemoRun& demo)
{
    QSet<int> notas;
    for (const QByteArray& xml : Arquivos(demo.EmitidasDir()))
        if (const QString c = Chave(xml); !c.isEmpty())
            notas.insert(NumeroDaChave(c));
    QSet<int> inutilizadas;
    for (const QByteArray& xml : Arquivos(demo.InutilizadasDir())) {
        const QString t = QString::fromUtf8(xml);
        if (Tag(t, QStringLiteral("nProt")).isEmpty())
            continue;
        for (int n = Tag(t, QStringLiteral("nNFIni")).toInt(); n <= Tag(t, QStringLiteral("nNFFin")).toInt(); ++n)
            inutilizadas.insert(n);
    }
    QList<int> out;
    if (!notas.isEmpty()) {
        const auto [mn, mx] = std::minmax_element(notas.begin(), notas.end());
        for (int n = *mn; n <= *mx; ++n)
            if (!notas.contains(n) && !inutilizadas.contains(n))
                out << n;
    }
    for (auto it = demo.Consultas().begin(); it != demo.Consultas().end(); ++it)
        if (it.value() != 100 && !out.contains(NumeroDaChave(it.key())) &&
            !inutilizadas.contains(NumeroDaChave(it.key())))
            out << NumeroDaChave(it.key());
    std::sort(out.begin(), out.end());
    return out;
}

struct Pedidos {
    QStringList consultas;  // keys
    QList<int> inutilizacoes;
    QList<QByteArray> corposInutilizacao;
    int status = 0;
    int outros = 0;
};

inline Pedidos Ler(DemoRun& demo)
{
    Pedidos p;
    for (const auto& r : demo.Double().Requests()) {
        const QString body = QString::fromUtf8(r.body);
        if (body.contains(QLatin1String("<consSitNFe"))) {
            p.consultas << Tag(body, QStringLiteral("chNFe"));
        } else if (body.contains(QLatin1String("<inutNFe"))) {
            p.inutilizacoes << Tag(body, QStringLiteral("nNFIni")).toInt();
            p.corposInutilizacao << r.body;
        } else if (body.contains(QLatin1String("<consStatServ"))) {
            ++p.status;
        } else {
            ++p.outros;
        }
    }
    return p;
}

inline QStringList Entradas(const QString& zip)
{
    const Saida s = Ferramenta(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    if (s.code != 0)
        return {QStringLiteral("<zipinfo failed: ") + QString::fromUtf8(s.out) + QLatin1Char('>')};
    return QString::fromUtf8(s.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Skips while the program cannot run the month yet (its tools not built); fails without the fixture
// the tests make their months from.
#define REQUER_PROGRAMA()                                                                                   \
    do {                                                                                                    \
        FISCAL_REQUIRE_SHARED(modelo_, "fixtures/xml/nfce.xml");                                           \
        if (!fiscal::app::CriarJanelaPrincipal({QStringLiteral("nfe_kontar")}))                             \
            GTEST_SKIP() << "the program has no main window yet: the unattended run cannot be tested";     \
        const QString faltam_ = DemoRun::MissingTools();                                                   \
        if (!faltam_.isEmpty())                                                                            \
            GTEST_SKIP() << "not built yet: " << faltam_.toStdString();                                    \
    } while (0)

inline std::string Texto(const QByteArray& b) { return b.toStdString(); }

// Voiding results of the current month whose first number is n.
inline QStringList ArquivosDaInutilizacao(DemoRun& demo, int n)
{
    QStringList out;
    const QMap<QString, QByteArray> arquivos = Arquivos(demo.InutilizadasDir());
    for (auto it = arquivos.begin(); it != arquivos.end(); ++it)
        if (Tag(QString::fromUtf8(it.value()), QStringLiteral("nNFIni")).toInt() == n)
            out << it.key();
    return out;
}

// Every file under the folder (relative paths), hidden ones included.
inline QStringList Arvore(const QString& raiz)
{
    QStringList out;
    QDirIterator it(raiz, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(raiz).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The month's generator of a demo, for files added after Prepare.
inline fiscal::test::MonthGenerator GeradorDoMes(DemoRun& demo)
{
    const QString ref = demo.Referencia();
    return fiscal::test::MonthGenerator(fiscal::test::DefaultMonthFolders(demo.Folder()), ref.left(4).toInt(),
                                        ref.mid(4).toInt());
}

// The stored invoice file of the month with this number (series 1), by its key (by its name when
// its text holds none).
inline QString ArquivoDaNota(DemoRun& demo, int numero)
{
    const QMap<QString, QByteArray> arquivos = Arquivos(demo.EmitidasDir());
    for (auto it = arquivos.begin(); it != arquivos.end(); ++it) {
        QString chave = Chave(it.value());
        if (chave.isEmpty() && it.key().endsWith(QLatin1String("-nfe.xml")))  // a file cut short
            chave = it.key().left(44);
        if (chave.size() == 44 && NumeroDaChave(chave) == numero && chave.mid(22, 3) == QLatin1String("001"))
            return demo.EmitidasDir() + QLatin1Char('/') + it.key();
    }
    return {};
}

// The plain text of a mail the capture took.
inline QString TextoDoEmail(const fiscal::test::CapturedMail& m)
{
    return fiscal::test::MailPlainText(m);
}

// The month's one mail, its text.
inline QString TextoDoUnicoEmail(DemoRun& demo)
{
    const auto mensagens = demo.Capture().Messages();
    EXPECT_EQ(mensagens.size(), 1);
    return mensagens.isEmpty() ? QString() : TextoDoEmail(mensagens.first());
}

// Runs the demo month unattended (under `env` when given); `aCada` runs every 50 ms while the
// program runs, with its process id. A program still running after two minutes is killed by its pid.
inline DemoResult RodarObservando(DemoRun& demo, const std::function<void(qint64 pid)>& aCada,
                                  const QProcessEnvironment* env = nullptr)
{
    DemoResult r;
    std::unique_ptr<QProcess> p = env ? demo.Start(*env) : demo.Start();
    const qint64 pid = p->processId();
    for (int t = 0; t < 2400 && p->state() != QProcess::NotRunning; ++t) {
        aCada(pid);
        p->waitForFinished(50);
    }
    r.finished = p->state() == QProcess::NotRunning;
    if (!r.finished) {
        p->kill();
        p->waitForFinished(5000);
    }
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.err = p->readAllStandardError();
    return r;
}

// Runs the prepared month unattended and checks what every month case checks: the run ends with
// the status, its standard error holds the messages, and exactly these numbers are sent for voiding.
inline void RodarMes(DemoRun& demo, int status, const QStringList& mensagens, const QList<int>& inutilizar,
                     DemoResult& r)
{
    r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, status) << Texto(r.err);
    for (const QString& m : mensagens)
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(m)) << m.toStdString() << "\n" << Texto(r.err);

    QList<int> pedidas = Ler(demo).inutilizacoes;
    std::sort(pedidas.begin(), pedidas.end());
    // Compared as vectors: QList's == passes a null pointer to memcmp when one empty list holds
    // no storage and the other does (a list emptied by clear()).
    EXPECT_EQ(std::vector<int>(pedidas.begin(), pedidas.end()), std::vector<int>(inutilizar.begin(), inutilizar.end()))
        << Texto(r.err);
}

// Runs the demo month (series 1, numbers 1-4, 6-9, 11-14; 5 voided before; 7 and 14 unconfirmed,
// the double knowing 7, not 14) as `preparar` changes it, which answers the keys that must be
// consulted. The run ends with `status`, its standard error holds `mensagens`, exactly `inutilizar`
// are sent for voiding, and the archives are mailed once; or, not `enviado`, the collect stops:
// nothing is consulted or voided, and the archives are mailed once as they stand, the mail saying
// the month was not audited. `depois`, when given, checks the month after the run.
inline void RodarMesMudado(const std::function<void(DemoRun&, QStringList& consultadas)>& preparar, int status,
                           const QStringList& mensagens, const QList<int>& inutilizar, bool enviado,
                           const std::function<void(DemoRun&, const DemoResult&)>& depois = {})
{
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    QStringList consultadas;
    preparar(demo, consultadas);
    if (::testing::Test::HasFatalFailure())
        return;

    DemoResult r;
    RodarMes(demo, status, mensagens, inutilizar, r);
    if (::testing::Test::HasFatalFailure())
        return;
    const QStringList pedidas = Ler(demo).consultas;
    for (const QString& chave : consultadas)
        EXPECT_TRUE(pedidas.contains(chave)) << chave.toStdString() << "\n" << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    const auto mensagensEnviadas = demo.Capture().Messages();
    EXPECT_EQ(mensagensEnviadas.size(), 1);
    if (!enviado) {
        EXPECT_TRUE(pedidas.isEmpty()) << pedidas.join(u' ').toStdString();
        if (!mensagensEnviadas.isEmpty()) {
            EXPECT_TRUE(TextoDoEmail(mensagensEnviadas.first()).contains(QStringLiteral("O mês não foi auditado")))
                << TextoDoEmail(mensagensEnviadas.first()).toStdString();
        }
    }
    if (depois)
        depois(demo, r);
}

// The month's event of `chave` (a registered cancellation as generated) turned into an event of
// type `tpEvento` with registration status `cStat`; the generated event, its file written so.
inline fiscal::test::GeneratedEvent EventoDoMes(DemoRun& demo, const QString& chave, const QByteArray& tpEvento,
                                                const QByteArray& cStat)
{
    fiscal::test::MonthEvent ev;
    ev.key = chave;
    ev.tpAmb = 2;
    const fiscal::test::GeneratedEvent g = GeradorDoMes(demo).AddEvent(ev);
    QByteArray bytes = fiscal::test::ReadBytes(g.path);
    bytes.replace("ID110111", "ID" + tpEvento)
        .replace("<tpEvento>110111</tpEvento>", "<tpEvento>" + tpEvento + "</tpEvento>")
        .replace("<cStat>135</cStat>", "<cStat>" + cStat + "</cStat>");
    fiscal::test::MonthGenerator::WriteFile(g.path, bytes);
    return g;
}

// The month's stored event files that name the key.
inline QStringList EventosDaChave(DemoRun& demo, const QString& chave)
{
    QStringList out;
    const QString pasta = GeradorDoMes(demo).EventFolder();
    for (const QString& rel : Arvore(pasta))
        if (fiscal::test::ReadBytes(pasta + QLatin1Char('/') + rel).contains(chave.toUtf8()))
            out << pasta + QLatin1Char('/') + rel;
    return out;
}

// The authority's registration of a processed event, as a file of its own: the bare retEvento, or
// the batch answer (retEnvEvento 128) holding it.
inline QByteArray RegistroSozinho(const QByteArray& procEvento, bool respostaDoLote)
{
    const qsizetype inicio = procEvento.indexOf("<retEvento");
    const QByteArray ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    QByteArray registro = procEvento.mid(inicio, procEvento.indexOf("</procEventoNFe>") - inicio);
    const QByteArray declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (!respostaDoLote)
        return declaracao + registro.insert(10, ns);
    const QString texto = QString::fromUtf8(registro);
    return declaracao + "<retEnvEvento versao=\"1.00\"" + ns + "><idLote>1</idLote><tpAmb>" +
           Tag(texto, QStringLiteral("tpAmb")).toUtf8() + "</tpAmb><verAplic>DEMO-1.00</verAplic><cOrgao>" +
           Tag(texto, QStringLiteral("cOrgao")).toUtf8() +
           "</cOrgao><cStat>128</cStat><xMotivo>Lote de evento processado</xMotivo>" + registro + "</retEnvEvento>";
}

// The demo's answers with these rules tried first.
inline void Antepor(DemoRun& demo, const QJsonArray& primeiras)
{
    QJsonObject answers = demo.Answers();
    QJsonArray rules = primeiras;
    for (const auto& v : answers.value(QStringLiteral("rules")).toArray())
        rules.append(v);
    answers.insert(QStringLiteral("rules"), rules);
    demo.SetAnswers(answers);
}

// A consultation result for the key in that environment; `depoisDoCStat` follows its own cStat and
// `grupos` its chNFe. Without `motivo`, xMotivo is "Situacao <cStat>".
inline QString ResultadoConsulta(const QString& chave, int cStat, const QString& grupos = QString(),
                                 const QString& depoisDoCStat = QString(), int tpAmb = 2,
                                 const QString& motivo = QString())
{
    return QStringLiteral("<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>%6</tpAmb>"
                          "<verAplic>DEMO-1.00</verAplic><cStat>%1</cStat>%2<xMotivo>%7</xMotivo>"
                          "<cUF>%3</cUF><dhRecbto>{{now}}</dhRecbto><chNFe>%4</chNFe>%5</retConsSitNFe>")
        .arg(QString::number(cStat), depoisDoCStat, chave.left(2), chave, grupos, QString::number(tpAmb),
             motivo.isEmpty() ? QStringLiteral("Situacao ") + QString::number(cStat) : motivo);
}

// The authorisation protocol of the key, in that environment, with that digest.
inline QString ProtocoloDaChave(const QString& chave, int tpAmb, const QString& digVal)
{
    return QStringLiteral("<protNFe versao=\"4.00\"><infProt><tpAmb>%1</tpAmb><verAplic>DEMO-1.00</verAplic>"
                          "<chNFe>%2</chNFe><dhRecbto>{{now}}</dhRecbto><nProt>1%3{{seq:12}}</nProt>"
                          "<digVal>%4</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
                          "</infProt></protNFe>")
        .arg(QString::number(tpAmb), chave, chave.left(2), digVal);
}

// The double's reply holding the result, and `aoLado` beside it in the SOAP body.
inline QJsonObject RespostaComo(const QString& resultado, const QString& aoLado = QString())
{
    const QString envelope =
        QStringLiteral("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                       "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">%1"
                       "</nfeResultMsg>%2</soap:Body></soap:Envelope>")
            .arg(resultado, aoLado);
    QJsonObject a = fiscal::test::HttpsDouble::Answer(200, envelope.toUtf8());
    a.insert(QStringLiteral("template"), true);
    return a;
}

// A consultation answer for one key in one environment: 100 authorised (with a protocol carrying
// the invoice's digest) or 217 unknown.
inline QJsonObject RespostaConsulta(const QString& chave, int cStat, int tpAmb = 2, const QString& digVal = QString())
{
    if (cStat == 100)
        return RespostaComo(ResultadoConsulta(chave, 100, ProtocoloDaChave(chave, tpAmb, digVal), QString(), tpAmb,
                                              QStringLiteral("Autorizado o uso da NF-e")));
    return RespostaComo(ResultadoConsulta(chave, cStat, QString(), QString(), tpAmb,
                                          QStringLiteral("Rejeição: NF-e não consta na base de dados da SEFAZ")));
}

// The double's answer to a consultation of the key in that environment; in the other one the key
// stays unknown.
inline QJsonObject RegraConsulta(const QString& chave, int cStat, int tpAmb = 2, const QString& digVal = QString())
{
    return QJsonObject{
        {QStringLiteral("match"),
         QStringLiteral("<consSitNFe\\b.*?<tpAmb>%2</tpAmb>.*?<chNFe>%1</chNFe>").arg(chave).arg(tpAmb)},
        {QStringLiteral("answer"), RespostaConsulta(chave, cStat, tpAmb, digVal)}};
}

// The invoice's DigestValue, which the authority's protocol carries as digVal.
inline QString DigestDe(const QByteArray& xml) { return Tag(QString::fromUtf8(xml), QStringLiteral("DigestValue")); }

// The environment a scheduler (cron, a systemd timer) gives the program: no display, no toolkit
// platform, no proxy, no locale; only HOME, PATH, SHELL and the certificate store's XDG_DATA_HOME.
inline QProcessEnvironment AmbienteDeAgendador(DemoRun& demo, const QString& home)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), demo.Folder() + QStringLiteral("/dados"));
    return env;
}

// Waits for a started program to end; kills it (by its pid) after timeoutMs.
inline DemoResult Esperar(QProcess& p, int timeoutMs = 120000)
{
    DemoResult r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();  // by its pid
        p.waitForFinished(5000);
    }
    r.crashed = r.finished && p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs a program with these arguments and environment from `pasta`; kills it after timeoutMs.
inline DemoResult RodarPrograma(const QString& programa, const QStringList& args, const QProcessEnvironment& env,
                                const QString& pasta, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(pasta);
    fiscal::test::StartWithDefaultSignals(p);
    p.start(programa, args);
    p.waitForStarted(10000);
    return Esperar(p, timeoutMs);
}

// What runs a program without the capabilities that let root write anywhere (empty when not root).
inline QStringList SemCapacidadesDeRoot()
{
    if (::geteuid() != 0)
        return {};
    return {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--inh-caps=-all"), QStringLiteral("--bounding-set=-all"),
            QStringLiteral("--")};
}

// Whether a program run with SemCapacidadesDeRoot() and `env` is refused writing in `pasta`.
inline bool EscritaRecusada(const QString& pasta, const QProcessEnvironment& env, QByteArray& saida)
{
    const QString sonda = pasta + QStringLiteral("/sonda");
    QStringList args = SemCapacidadesDeRoot();
    args << QStringLiteral("/bin/sh") << QStringLiteral("-c") << QStringLiteral("echo > \"$0\"") << sonda;
    const DemoResult t = RodarPrograma(args.takeFirst(), args, env, pasta, 30000);
    saida = t.err;
    const bool recusada = t.exitCode != 0 && !QFileInfo::exists(sonda);
    QFile::remove(sonda);
    return recusada;
}

// Runs the demo's program with AUTO while `pasta` refuses writing (mode 0555, and root without the
// capabilities that would write there anyway); the mode is given back afterwards. False, with the
// reason in `motivo`, when the folder cannot be made to refuse writing here (the test skips).
inline bool RodarComPastaSemEscrita(DemoRun& demo, const QString& pasta, const QProcessEnvironment& env,
                                    DemoResult& r, QByteArray& motivo)
{
    const QByteArray caminho = QFile::encodeName(pasta);
    if (::chmod(caminho.constData(), 0555) != 0) {
        motivo = "chmod failed";
        return false;
    }
    if (!EscritaRecusada(pasta, env, motivo)) {
        ::chmod(caminho.constData(), 0755);
        return false;
    }
    QStringList args = SemCapacidadesDeRoot();
    args << demo.Folder() + QStringLiteral("/nfe_kontar") << QStringLiteral("AUTO");
    r = RodarPrograma(args.takeFirst(), args, env, demo.Folder());
    ::chmod(caminho.constData(), 0755);
    return true;
}

// Waits (two minutes at most) until the running program has stored the voiding of `numero`;
// false when it ended, or the time ran out, first.
inline bool EsperarInutilizada(DemoRun& demo, QProcess& p, int numero)
{
    for (int t = 0; t < 2400 && p.state() != QProcess::NotRunning; ++t) {
        if (Ler(demo).inutilizacoes.contains(numero))
            return true;
        p.waitForFinished(50);
    }
    return Ler(demo).inutilizacoes.contains(numero);
}

// The names of a captured message's attachments.
inline QStringList Anexos(const fiscal::test::CapturedMail& mail)
{
    QStringList nomes;
    const QJsonObject m = fiscal::test::InspectMail(mail.emlPath);
    for (const auto& v : m.value(QStringLiteral("parts")).toArray())
        if (const QString nome = v.toObject().value(QStringLiteral("filename")).toString(); !nome.isEmpty())
            nomes << nome;
    nomes.sort();
    return nomes;
}

// The double's voiding request for one number, its fields as named groups for the templated answer.
inline QString PedidoInutilizacao(int numero)
{
    return QStringLiteral(R"(<inutNFe\b.*?<tpAmb>(?P<tpAmb>\d)</tpAmb>.*?<cUF>(?P<cUF>\d+)</cUF>.*?<ano>(?P<ano>\d+)</ano>)"
                          R"(.*?<CNPJ>(?P<CNPJ>\d+)</CNPJ>.*?<mod>(?P<mod>\d+)</mod>.*?<serie>(?P<serie>\d+)</serie>)"
                          R"(.*?<nNFIni>(?P<nNFIni>%1)</nNFIni>.*?<nNFFin>(?P<nNFFin>\d+)</nNFFin>)")
        .arg(numero);
}

// The authority's answer to a number it voided before: 563, no protocol.
inline QJsonObject JaInutilizada(int numero)
{
    const QString corpo = QStringLiteral(
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4\">"
        "<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut>"
        "<tpAmb>{{tpAmb}}</tpAmb><verAplic>DEMO-1.00</verAplic><cStat>563</cStat>"
        "<xMotivo>Rejeição: Numeração já inutilizada</xMotivo><cUF>{{cUF}}</cUF><ano>{{ano}}</ano>"
        "<CNPJ>{{CNPJ}}</CNPJ><mod>{{mod}}</mod><serie>{{serie}}</serie><nNFIni>{{nNFIni}}</nNFIni>"
        "<nNFFin>{{nNFFin}}</nNFFin><dhRecbto>{{now}}</dhRecbto></infInut></retInutNFe></nfeResultMsg>"
        "</soap:Body></soap:Envelope>");
    QJsonObject a = HttpsDouble::Answer(200, corpo.toUtf8());
    a.insert(QStringLiteral("template"), true);
    return QJsonObject{{QStringLiteral("match"), PedidoInutilizacao(numero)}, {QStringLiteral("answer"), a}};
}

// The demo's rule that voids every number (102 with a fresh protocol).
inline QJsonObject RegraDaInutilizacao(DemoRun& demo)
{
    for (const auto& v : demo.Answers().value(QStringLiteral("rules")).toArray()) {
        const QJsonObject regra = v.toObject();
        const QString match = regra.value(QStringLiteral("match")).toString();
        if (match.contains(QLatin1String("<inutNFe")) && match.contains(QLatin1String("\\d+)</nNFIni>")))
            return regra;
    }
    return {};
}

// That rule for one number only, answered as `answer` becomes it.
inline QJsonObject RegraDoNumero(const QJsonObject& regra, int numero, const std::function<void(QJsonObject&)>& mudar)
{
    QJsonObject r = regra;
    QString match = r.value(QStringLiteral("match")).toString();
    match.replace(QStringLiteral("\\d+)</nNFIni>"), QString::number(numero) + QStringLiteral(")</nNFIni>"));
    r.insert(QStringLiteral("match"), match);
    QJsonObject answer = r.value(QStringLiteral("answer")).toObject();
    mudar(answer);
    r.insert(QStringLiteral("answer"), answer);
    return r;
}

// The demo month prepared, its voiding of 10 answered after `atrasoMs`.
inline void PrepararComInutilizacaoDe10Atrasada(DemoRun& demo, int atrasoMs)
{
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QJsonObject regra = RegraDaInutilizacao(demo);
    ASSERT_FALSE(regra.isEmpty()) << "the demo's voiding rule changed";
    Antepor(demo, {RegraDoNumero(regra, 10, [&](QJsonObject& a) { a.insert(QStringLiteral("delay_ms"), atrasoMs); })});
}

// The voiding of 10 stored once, with the authority's 102 and a protocol; `arquivo` is its file's name.
inline void InutilizacaoDe10ComProtocolo(DemoRun& demo, const QByteArray& err, QString& arquivo)
{
    const QStringList resultados = ArquivosDaInutilizacao(demo, 10);
    ASSERT_EQ(resultados.size(), 1) << Texto(err);
    arquivo = resultados[0];
    const QString texto = QString::fromUtf8(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + arquivo));
    EXPECT_EQ(Tag(texto, QStringLiteral("cStat")), QStringLiteral("102")) << texto.toStdString();
    EXPECT_FALSE(Tag(texto, QStringLiteral("nProt")).isEmpty()) << texto.toStdString();
}

// Invoice 12 made an offline-contingency sale not transmitted yet (the double answers 217), its own
// file gone from the month: its document, and its key in `chave` when given.
inline QByteArray VendaEmContingencia12(DemoRun& d, QString* chave = nullptr)
{
    EXPECT_TRUE(QFile::remove(ArquivoDaNota(d, 12)));
    fiscal::test::MonthInvoice m;
    m.number = 12;
    m.tpAmb = 2;
    m.tpEmis = 9;
    m.authorised = false;
    fiscal::test::GeneratedInvoice g;
    const QByteArray xml = GeradorDoMes(d).InvoiceXml(m, &g);
    if (chave)
        *chave = g.key;
    Antepor(d, {RegraConsulta(g.key, 217)});
    return xml;
}

// The lines of standard error that begin with "Erro:".
inline QList<QByteArray> LinhasDeErro(const QByteArray& err)
{
    QList<QByteArray> out;
    for (const QByteArray& l : err.split('\n'))
        if (l.startsWith("Erro:"))
            out << l;
    return out;
}

// Whether the mail capture has logged `evento` ("DATA 250", ...).
inline bool EventoVisto(DemoRun& demo, const QString& evento) { return demo.Capture().Events().contains(evento); }

}  // namespace fiscal::test::e2e
