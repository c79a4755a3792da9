// The unattended run over months whose shop, environment or state is not what sistema.ini and the
// certificate lead it to expect: a key whose environment no file shows, a branch's month, a month of
// the other environment, a state written by hand.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

// Sets a key of section [Certificado] of the program's sistema.ini (the demo writes each once).
void TrocarChave(DemoRun& demo, const QString& chave, const QString& valor)
{
    const QString ini = demo.Folder() + QStringLiteral("/sistema.ini");
    QString texto = QString::fromUtf8(fiscal::test::ReadBytes(ini));
    const QRegularExpression linha(QStringLiteral("(?m)^%1=.*$").arg(chave));
    ASSERT_TRUE(texto.contains(linha)) << texto.toStdString();
    texto.replace(linha, chave + QLatin1Char('=') + valor);
    MonthGenerator::WriteFile(ini, texto.toUtf8());
}

QString ValorDaChave(DemoRun& demo, const QString& chave)
{
    const QString texto = QString::fromUtf8(fiscal::test::ReadBytes(demo.Folder() + QStringLiteral("/sistema.ini")));
    return QRegularExpression(QStringLiteral("(?m)^%1=(.*)$").arg(chave)).match(texto).captured(1).trimmed();
}

// A CNPJ with its two check digits.
QString Cnpj(const QString& doze)
{
    QString c = doze;
    for (const int n : {12, 13}) {
        int soma = 0;
        for (int i = 0; i < n; ++i)
            soma += c[i].digitValue() * ((n - 1 - i) % 8 + 2);
        const int resto = soma % 11;
        c += QString::number(resto < 2 ? 0 : 11 - resto);
    }
    return c;
}

// The shop's branch: the same root, establishment 0002.
QString Filial(DemoRun& demo) { return Cnpj(demo.Cnpj().left(8) + QStringLiteral("0002")); }

// The month's production invoices 1-9 and 11-14, all authorised, in place of the demo's homologation
// month, its events and its voidings; sistema.ini says Ambiente=<ambiente>. Number 10 is the gap.
void MesDeProducao(DemoRun& demo, const QString& ambiente)
{
    TrocarChave(demo, QStringLiteral("Ambiente"), ambiente);
    MonthGenerator gen = GeradorDoMes(demo);
    ASSERT_TRUE(QDir(gen.InvoiceFolder()).removeRecursively());
    ASSERT_TRUE(QDir(gen.EventFolder()).removeRecursively());
    ASSERT_TRUE(QDir(demo.InutilizadasDir()).removeRecursively());
    for (int n = 1; n <= 14; ++n) {
        if (n == 10)
            continue;
        fiscal::test::MonthInvoice m;
        m.number = n;
        m.tpAmb = 1;
        gen.AddInvoice(m);
    }
}

// An invoice never authorised, cut before its <tpAmb>: its key (in its name and Id) is all that is
// left; by default a homologation test invoice numbered 30. Answers the key and the whole invoice's
// digest.
QString TesteCortado(DemoRun& demo, QString* digest = nullptr, int numero = 30, int tpAmb = 2)
{
    MonthGenerator gen = GeradorDoMes(demo);
    fiscal::test::MonthInvoice m;
    m.number = numero;
    m.tpAmb = tpAmb;
    m.authorised = false;
    const fiscal::test::GeneratedInvoice g = gen.AddInvoice(m);
    const QByteArray bytes = fiscal::test::ReadBytes(g.path);
    const qsizetype corte = bytes.indexOf("<tpAmb>");
    EXPECT_GT(corte, bytes.indexOf(g.key.toLatin1()));
    MonthGenerator::WriteFile(g.path, bytes.left(corte));
    if (digest)
        *digest = DigestDe(bytes);
    return g.key;
}

// The production month (Ambiente=P) with a sale numbered `numero` cut before its environment, which
// the authority knows in production. Answers its key.
QString VendaCortadaConhecida(DemoRun& demo, int numero)
{
    MesDeProducao(demo, QStringLiteral("P"));
    QString digest;
    const QString chave = TesteCortado(demo, &digest, numero, 1);
    Antepor(demo, {RegraConsulta(chave, 100, 1, digest)});
    return chave;
}

// Every invoice and event of the month as the branch's: its CNPJ in the text, in each key (with its
// check digit) and in the files' names.
void MesDaFilial(DemoRun& demo)
{
    const QString loja = demo.Cnpj();
    const QString filial = Filial(demo);
    const QStringList pastas = {demo.EmitidasDir(), GeradorDoMes(demo).EventFolder()};
    QMap<QString, QString> chaves;
    for (const QByteArray& xml : Arquivos(demo.EmitidasDir())) {
        const QString chave = Chave(xml);
        ASSERT_EQ(chave.mid(6, 14), loja);
        const QString corpo = chave.left(6) + filial + chave.mid(20, 23);
        chaves.insert(chave, corpo + QString::number(MonthGenerator::KeyCheckDigit(corpo)));
    }
    ASSERT_FALSE(chaves.isEmpty());
    for (const QString& pasta : pastas) {
        const QMap<QString, QByteArray> arquivos = Arquivos(pasta);
        for (auto it = arquivos.begin(); it != arquivos.end(); ++it) {
            QByteArray bytes = it.value();
            QString nome = it.key();
            for (auto c = chaves.begin(); c != chaves.end(); ++c) {
                bytes.replace(c.key().toLatin1(), c.value().toLatin1());
                nome.replace(c.key(), c.value());
            }
            bytes.replace(loja.toLatin1(), filial.toLatin1());
            ASSERT_TRUE(QFile::remove(pasta + QLatin1Char('/') + it.key()));
            MonthGenerator::WriteFile(pasta + QLatin1Char('/') + nome, bytes);
        }
    }
}

// The environments each key was asked in, in order.
QMap<QString, QList<int>> ConsultasPorAmbiente(DemoRun& demo)
{
    QMap<QString, QList<int>> out;
    for (const auto& r : demo.Double().Requests()) {
        const QString corpo = QString::fromUtf8(r.body);
        if (corpo.contains(QLatin1String("<consSitNFe")))
            out[Tag(corpo, QStringLiteral("chNFe"))] << Tag(corpo, QStringLiteral("tpAmb")).toInt();
    }
    return out;
}

}  // namespace

// A branch's month, its voiding of 5 with the authority's protocol in the voiding folder, under the
// head office's certificate (another CNPJ's certificate chosen): the month is not audited and has no
// invoice row, yet its voiding folder is read; the mail names that voiding and carries it, and says
// only that this run voided none.
TEST(E2eAmbiente, AnotherShopsCertificateStillNamesTheVoidingsOnDisk)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString loja = demo.Cnpj();
    const QString filial = Filial(demo);
    MesDaFilial(demo);
    if (HasFatalFailure())
        return;
    QString cinco;
    const QMap<QString, QByteArray> inutilizadas = Arquivos(demo.InutilizadasDir());
    for (auto it = inutilizadas.begin(); it != inutilizadas.end(); ++it) {
        if (Tag(QString::fromUtf8(it.value()), QStringLiteral("nNFIni")).toInt() != 5)
            continue;
        cinco = QString(it.key()).replace(loja, filial);
        ASSERT_TRUE(QFile::remove(demo.InutilizadasDir() + QLatin1Char('/') + it.key()));
        MonthGenerator::WriteFile(demo.InutilizadasDir() + QLatin1Char('/') + cinco,
                                  QByteArray(it.value()).replace(loja.toLatin1(), filial.toLatin1()));
    }
    ASSERT_FALSE(cinco.isEmpty()) << "the demo's voiding of 5 is gone";

    DemoResult r;
    RodarMes(demo, 1, {QStringLiteral("Nenhuma Nota Fiscal do mês é do CNPJ")}, {}, r);
    ASSERT_FALSE(HasFatalFailure());
    const auto mensagens = demo.Capture().Messages();
    ASSERT_EQ(mensagens.size(), 1);
    const QString texto = TextoDoEmail(mensagens.first());
    EXPECT_FALSE(texto.contains(QStringLiteral("Nenhuma inutilização foi lida"))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("Nenhum número foi inutilizado"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Esta execução não inutilizou nenhum número"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("número 5")) && texto.contains(cinco) && texto.contains(filial))
        << texto.toStdString();
    EXPECT_TRUE(Anexos(mensagens.first()).contains(QStringLiteral("Inutilizadas.zip")))
        << Anexos(mensagens.first()).join(u' ').toStdString();
    EXPECT_EQ(Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")), QStringList{cinco});
}

// A number is decided only on what the month shows of the shop, in the configured environment; a
// month that shows nothing of either, or a setting not understood, fails the run and says why.
TEST(E2eAmbiente, AMonthIsDecidedOnlyOnWhatIsKnown)
{
    REQUER_PROGRAMA();
    struct Esperado {
        QMap<QString, QList<int>> consultas;  // keys and the environments each must be asked in
        QStringList mensagens;                // parts of standard error
    };
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&, Esperado&)> preparar;
        int status;
        QList<int> inutilizar;
        QStringList ausentes;  // never on standard error
        bool enviado = true;   // false: no request at all, nothing mailed
    };
    const QString semLoja = QStringLiteral("Nenhuma Nota Fiscal do mês é do CNPJ");
    const QString outroAmbiente = QStringLiteral("mas as Notas Fiscais do mês são todas do ambiente");
    const Caso casos[] = {
        {"a homologation test key cut before its environment, in a production month, unknown in both",
         [](DemoRun& d, Esperado& e) {
             MesDeProducao(d, QStringLiteral("P"));
             const QString chave = TesteCortado(d);
             e.consultas.insert(chave, {1, 2});
             e.mensagens << QStringLiteral("Número 30: nenhum arquivo mostra o ambiente da chave ") + chave;
         },
         1, {10}, {outroAmbiente}},
        {"the same key, known to the authority in homologation",
         [](DemoRun& d, Esperado& e) {
             MesDeProducao(d, QStringLiteral("P"));
             QString digest;
             const QString chave = TesteCortado(d, &digest);
             Antepor(d, {RegraConsulta(chave, 100, 2, digest)});
             e.consultas.insert(chave, {1, 2});
         },
         0, {10}, {QStringLiteral("Número 30"), outroAmbiente}},
        {"a production sale cut before its environment, past the month's last, known in production",
         [](DemoRun& d, Esperado& e) {
             const QString chave = VendaCortadaConhecida(d, 17);
             e.consultas.insert(chave, {1});
             // no file holds the sale whole: the authority's answer is archived in its place
             e.mensagens << QStringLiteral("não guarda a nota (chave %1)").arg(chave);
         },
         1, {10, 15, 16}, {QStringLiteral("nenhum arquivo mostra o ambiente"), outroAmbiente}},
        {"the same sale numbered past the cap of gaps a month can hold",
         [](DemoRun& d, Esperado& e) {
             e.consultas.insert(VendaCortadaConhecida(d, 100030), {1});
             e.mensagens << QStringLiteral("Faltam 100016 números entre a nota 1 e a nota 100030, mais que o limite "
                                           "de 100000");
         },
         1, {10}, {outroAmbiente}},
        {"a whole homologation test invoice in a production month",
         [](DemoRun& d, Esperado&) {
             MesDeProducao(d, QStringLiteral("P"));
             fiscal::test::MonthInvoice m;
             m.number = 30;
             m.tpAmb = 2;
             GeradorDoMes(d).AddInvoice(m);
         },
         0, {10}, {outroAmbiente}},
        {"a production month read as homologation (Ambiente=p)",
         [](DemoRun& d, Esperado& e) {
             MesDeProducao(d, QStringLiteral("p"));
             e.mensagens << QStringLiteral("Erro: sistema.ini está configurado para o ambiente de Homologação, mas as "
                                           "Notas Fiscais do mês são todas do ambiente de Produção")
                         << QStringLiteral("altere [Certificado] Ambiente para P (lido agora: \"p\")");
         },
         1, {}, {}},
        {"a production month with one homologation test invoice, read as homologation",
         [](DemoRun& d, Esperado& e) {
             MesDeProducao(d, QStringLiteral("T"));
             fiscal::test::MonthInvoice m;
             m.number = 30;
             m.tpAmb = 2;
             GeradorDoMes(d).AddInvoice(m);
             e.mensagens << QStringLiteral("Erro: sistema.ini está configurado para o ambiente de Homologação, mas o "
                                           "mês tem 13 Notas Fiscais do ambiente de Produção (e 1 do ambiente de "
                                           "Homologação)")
                         << QStringLiteral("altere [Certificado] Ambiente para P (lido agora: \"T\")");
         },
         1, {}, {}},
        {"a branch's month under the head office's certificate",
         [](DemoRun& d, Esperado& e) {
             MesDaFilial(d);
             e.mensagens << QStringLiteral("Erro: Nenhuma Nota Fiscal do mês é do CNPJ %1 do certificado: as notas "
                                           "das pastas do mês são do CNPJ %2.")
                                .arg(d.Cnpj(), Filial(d));
         },
         1, {}, {}},
        {"a branch's month holding one registered event of the shop",
         [](DemoRun& d, Esperado& e) {
             const QString pasta = GeradorDoMes(d).EventFolder();
             const QMap<QString, QByteArray> daLoja = Arquivos(pasta);
             ASSERT_FALSE(daLoja.isEmpty());
             MesDaFilial(d);
             MonthGenerator::WriteFile(pasta + QStringLiteral("/loja.xml"), daLoja.first());
             e.mensagens << QStringLiteral("Erro: Nenhuma Nota Fiscal do mês é do CNPJ %1 do certificado: as notas "
                                           "das pastas do mês são do CNPJ %2.")
                                .arg(d.Cnpj(), Filial(d));
         },
         1, {}, {}},
        {"one invoice of the branch among the shop's",
         [](DemoRun& d, Esperado& e) {
             fiscal::test::MonthInvoice m;
             m.number = 30;
             MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/filial.xml"),
                                       GeradorDoMes(d).InvoiceXml(m).replace(d.Cnpj().toLatin1(),
                                                                             Filial(d).toLatin1()));
             e.mensagens << QStringLiteral("filial.xml: de outro emitente (CNPJ %1)").arg(Filial(d));
         },
         0, {10, 14}, {semLoja}},
        {"the state's abbreviation in lower case",
         [](DemoRun& d, Esperado&) { TrocarChave(d, QStringLiteral("Estado"), ValorDaChave(d, QStringLiteral("Estado")).toLower()); },
         0, {10, 14}, {QStringLiteral("Erro:")}},
        {"a state's name instead of its abbreviation",
         [](DemoRun& d, Esperado& e) {
             TrocarChave(d, QStringLiteral("Estado"), QStringLiteral("Paraná"));
             e.mensagens << QStringLiteral("Erro: O estado \"Paraná\" de sistema.ini ([Certificado] Estado) não é a "
                                           "sigla de um estado");
         },
         1, {}, {}, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        Esperado e;
        c.preparar(demo, e);
        if (::testing::Test::HasFatalFailure())
            return;

        DemoResult r;
        RodarMes(demo, c.status, e.mensagens, c.inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        const QString err = QString::fromUtf8(r.err);
        for (const QString& m : c.ausentes)
            EXPECT_FALSE(err.contains(m)) << m.toStdString() << "\n" << Texto(r.err);
        const QMap<QString, QList<int>> consultas = ConsultasPorAmbiente(demo);
        for (auto it = e.consultas.begin(); it != e.consultas.end(); ++it)
            EXPECT_EQ(consultas.value(it.key()), it.value()) << it.key().toStdString();
        // Each voiding in the configured environment's series 1.
        const int tpAmb = ValorDaChave(demo, QStringLiteral("Ambiente")) == QStringLiteral("P") ? 1 : 2;
        for (const QByteArray& corpo : Ler(demo).corposInutilizacao)
            EXPECT_EQ(Tag(QString::fromUtf8(corpo), QStringLiteral("tpAmb")).toInt(), tpAmb);

        if (!c.enviado) {
            EXPECT_TRUE(demo.Double().Requests().isEmpty()) << demo.Double().Requests().size();
            EXPECT_TRUE(demo.Capture().Messages().isEmpty());
            EXPECT_FALSE(err.contains(kEnviados)) << Texto(r.err);
            continue;
        }
        EXPECT_TRUE(err.trimmed().endsWith(kEnviados)) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
    }
}

// The numbers a key of unknown environment adds past the month's last are voided once: the next
// run finds their stored results and asks nothing more of them.
TEST(E2eAmbiente, AWidenedRangeIsVoidedOnce)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    VendaCortadaConhecida(demo, 17);
    if (::testing::Test::HasFatalFailure())
        return;

    // Each run ends with status 1: no file holds sale 17 whole.
    DemoResult r;
    RodarMes(demo, 1, {}, {10, 15, 16}, r);
    if (::testing::Test::HasFatalFailure())
        return;
    for (const int n : {10, 15, 16})
        ASSERT_EQ(ArquivosDaInutilizacao(demo, n).size(), 1) << n << "\n" << Texto(r.err);

    demo.Double().ClearRequests();
    RodarMes(demo, 1, {}, {}, r);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 2);
    // The second archive carries the first run's results, each once.
    QStringList entradas = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
    entradas.sort();
    QStringList esperadas;
    for (const int n : {10, 15, 16})
        esperadas += ArquivosDaInutilizacao(demo, n);
    esperadas.sort();
    EXPECT_EQ(entradas, esperadas) << Texto(r.err);
}

// A production voiding result for 10 (tpAmb 1, 102, its protocol) lies in the voiding folder under
// the name the program gives its own result of 10, as a technician testing in homologation in a
// production shop's folder would find it. The homologation run voids 10 and keeps its result under
// a name of its own beside it: the production result stays as it was, named and not archived as
// the month's, and the run's own goes in the archive.
TEST(E2eAmbiente, AResultOfTheOtherEnvironmentUnderTheSameNameIsKept)
{
    REQUER_PROGRAMA();
    // 10's own result, as a run of the demo month names and writes it.
    QString nome;
    QByteArray proprio;
    {
        DemoRun ref;
        ASSERT_TRUE(ref.Prepare()) << ref.Error().toStdString();
        const DemoResult r = ref.Run();
        ASSERT_TRUE(r.finished && r.exitCode == 0) << Texto(r.err);
        InutilizacaoDe10ComProtocolo(ref, r.err, nome);
        ASSERT_FALSE(HasFatalFailure());
        proprio = fiscal::test::ReadBytes(ref.InutilizadasDir() + QLatin1Char('/') + nome);
    }
    const QString protocolo = Tag(QString::fromUtf8(proprio), QStringLiteral("nProt"));
    QByteArray producao = proprio;
    producao.replace("<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>")
        .replace(QByteArray("<nProt>") + protocolo.toUtf8() + "</nProt>", "<nProt>135999999999010</nProt>");
    ASSERT_EQ(producao.count("<tpAmb>1</tpAmb>"), 2) << producao.toStdString();

    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString caminho = demo.InutilizadasDir() + QLatin1Char('/') + nome;
    MonthGenerator::WriteFile(caminho, producao);
    const DemoResult r = demo.Run();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_EQ(fiscal::test::ReadBytes(caminho), producao) << "the production result was written over";

    const QStringList de10 = ArquivosDaInutilizacao(demo, 10);
    ASSERT_EQ(de10.size(), 2) << de10.join(u' ').toStdString() << "\n" << Texto(r.err);
    const QString nosso = de10[0] == nome ? de10[1] : de10[0];
    const QString texto = QString::fromUtf8(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + nosso));
    EXPECT_EQ(Tag(texto, QStringLiteral("tpAmb")), QStringLiteral("2")) << texto.toStdString();
    EXPECT_EQ(Tag(texto, QStringLiteral("cStat")), QStringLiteral("102")) << texto.toStdString();
    EXPECT_FALSE(Tag(texto, QStringLiteral("nProt")).isEmpty()) << texto.toStdString();

    const QStringList entradas = Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip"));
    EXPECT_TRUE(entradas.contains(nosso)) << entradas.join(u' ').toStdString();
    EXPECT_FALSE(entradas.contains(nome)) << entradas.join(u' ').toStdString();
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(nome)) << Texto(r.err);
}
