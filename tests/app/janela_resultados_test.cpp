// The window over a month whose numbers were voided, or used, where the collect of the month did
// not use to look: results filed under a later month, events of the shop's keys of other months.
#include "app/arquivos_do_mes.h"
#include "app/passos_etapas.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_pki.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>

#include <memory>
#include <tuple>

namespace fiscal::app {
namespace {

using test::passos::Caixas;
using test::passos::JanelaTest;
using test::passos::Kind;
using test::passos::RespostaInutilizacao;
using test::ScriptedDialogs;

// On the 15th of December 2026, November preselected.
class JanelaResultados : public JanelaTest {
protected:
    JanelaResultados() : JanelaTest(QDate(2026, 12, 15)) {}

    // The authority voids the number in production, in the year ano (two digits), for the shop.
    void Inutiliza(int numero, int ano) { Resposta("/inu", DaLoja(RespostaInutilizacao(102, numero, 1, ano))); }

    void Dia(QDate dia) { clock_.SetInstant(QDateTime(dia, QTime(15, 0), QTimeZone::utc())); }

    // Steps 1 to 3 with no box.
    void Passos123()
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    }

    // A new window, mailing to the capture, over a new month of invoices 1, 2, 3 and 5: steps 1 to 3
    // void 4; then 4's result file (resultado) or invoice 3's is moved into "fora". movido: where it
    // stood.
    void QuatroInutilizadoEMovido(bool resultado, test::SmtpCapture& cap, std::unique_ptr<test::ScopedCaFile>& ca,
                                  QString& movido)
    {
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("NFe"))).removeRecursively());
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("temp"))).removeRecursively());
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("fora"))).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir_.File(QStringLiteral("fora"))));
        CriarJanela();
        CertificadoDaLoja();
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap, ca));
        srv_.ClearRequests();
        QString nota3;
        for (const int n : {1, 2, 3, 5}) {
            test::MonthInvoice m;
            m.number = n;
            const test::GeneratedInvoice g = Mes().AddInvoice(m);
            if (n == 3)
                nota3 = g.path;
        }
        Inutiliza(4, 26);
        ASSERT_NO_FATAL_FAILURE(Passos123());
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 4));
        movido = resultado ? J().tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString() : nota3;
        ASSERT_TRUE(QFile::rename(movido, dir_.File(QStringLiteral("fora/")) + QFileInfo(movido).fileName()));
    }
};

// Number 4 is voided once: the window left open past the month's end (steps 1-2 on the 15th of
// December, step 3 twenty days later, its result filed under January 2027 with the year 27), or an
// older month chosen in the list (October in December, its result filed under December). Collected
// again, the month finds the result and asks nothing.
TEST_F(JanelaResultados, ANumberVoidedIsNeverAskedAgainWhereverItsResultWasFiled)
{
    struct Caso {
        const char* nome;
        int mes;       // the audited month of 2026
        int primeira;  // its invoices: primeira to primeira + 4, the fourth missing
        QDate passo3;  // the day of step 3
        int ano;       // the voiding's year
        const char* pasta;
    };
    const Caso casos[] = {
        {"step 3 twenty days after step 2", 11, 1, QDate(2027, 1, 4), 27, "NFe/Inutilizadas/202701"},
        {"October audited in December", 10, 101, QDate(2026, 12, 15), 26, "NFe/Inutilizadas/202612"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const int salto = c.primeira + 3;
        Dia(QDate(2026, 12, 15));
        CriarJanela();
        CertificadoDaLoja();
        srv_.ClearRequests();
        J().edtMes->setCurrentIndex(c.mes - 1);
        test::MonthGenerator mes(test::DefaultMonthFolders(dir_.Path()), 2026, c.mes);
        for (const int n : {c.primeira, c.primeira + 1, c.primeira + 2, c.primeira + 4}) {
            test::MonthInvoice m;
            m.number = n;
            mes.AddInvoice(m);
        }
        Inutiliza(salto, c.ano);
        {
            ScriptedDialogs dialogs;
            ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
            ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
            ASSERT_EQ(Saltos(), (QList<qint64>{salto}));
            Dia(c.passo3);
            ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
        }
        ASSERT_EQ(Pedidos("/inu"), 1);
        ASSERT_FALSE(QDir(dir_.File(QString::fromLatin1(c.pasta))).isEmpty()) << "the result was filed elsewhere";

        // The month again, from its collect.
        Passos123();
        EXPECT_EQ(Pedidos("/inu"), 1) << "number " << salto << " was asked again";
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), salto));
        EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(),
                  QStringLiteral("13526000000%1").arg(salto));
        EXPECT_TRUE(J().tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO"))
                        .AsString()
                        .contains(QString::fromLatin1(c.pasta)));
    }
}

// A registered cancellation of a key of the shop's of another month (the current month's filed in
// the next month's event folder, or October's in the month's own), with no invoice file of its
// number: that number typed for a manual voiding never reaches the authority.
TEST_F(JanelaResultados, ANumberARegisteredEventOfAnotherMonthShowsUsedIsNotSent)
{
    for (const int n : {1, 2, 3}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    QStringList chaves;
    for (const auto& [mesDaChave, numero, pasta] :
         {std::tuple{12, 15, "NFe/Eventos/202612"}, std::tuple{10, 16, "NFe/Eventos/202611"}}) {
        test::MonthGenerator outro(test::DefaultMonthFolders(dir_.Path()), 2026, mesDaChave);
        test::GeneratedInvoice nota;
        test::MonthInvoice m;
        m.number = numero;
        outro.InvoiceXml(m, &nota);
        test::MonthEvent cancelamento;
        cancelamento.key = nota.key;
        const test::GeneratedEvent evento = outro.AddEvent(cancelamento);
        // filed under the key's month: moved where the case has it
        const QString destino = dir_.File(QString::fromLatin1(pasta));
        ASSERT_TRUE(QDir().mkpath(destino));
        if (QFileInfo(evento.path).absolutePath() != destino) {
            ASSERT_TRUE(QFile::rename(evento.path, destino + QLatin1Char('/') + QFileInfo(evento.path).fileName()));
        }
        chaves << nota.key;
    }
    Resposta("/inu", RespostaInutilizacao(102, 15, 1));
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    }
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::InputBox, QString(), QStringLiteral("15, 16"));
        ASSERT_TRUE(Comando(&TfrmKontar::Inutilizaomanual1Click));
    }
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    Comando(&TfrmKontar::btnInutilizarClick);
    EXPECT_EQ(Pedidos("/inu"), 0) << "a number an event shows used was sent";
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    const QString texto = dialogs.Calls()[0].text;
    EXPECT_TRUE(texto.startsWith(kMsgRetidos)) << texto.toStdString();
    for (const QString& chave : chaves)
        EXPECT_TRUE(texto.contains(chave)) << texto.toStdString();
}

// Number 4 voided by the window (invoices 1, 2, 3 and 5), then its result moved out of the voiding
// folder, or rewritten without its protocol. Steps 1 to 3 again never ask 4, and 4.Enviar mails the
// result the window stored, protocol and all, naming the file that changed.
TEST_F(JanelaResultados, ANumberTheWindowVoidedIsKeptForItsSession)
{
    struct Caso {
        const char* nome;
        bool mover;        // moved out, else rewritten without its protocol
        bool enviarAntes;  // 4.Enviar before steps 1 to 3 again, else after them
    };
    const Caso casos[] = {
        {"moved out, 4.Enviar, then steps 1 to 3 again", true, true},
        {"rewritten without its protocol, steps 1 to 3 again, then 4.Enviar", false, false},
    };
    test::SmtpCapture cap;
    std::unique_ptr<test::ScopedCaFile> ca;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("NFe"))).removeRecursively());
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("temp"))).removeRecursively());
        CriarJanela();
        CertificadoDaLoja();
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap, ca));
        const qsizetype enviados = cap.Messages().size();
        srv_.ClearRequests();
        for (const int n : {1, 2, 3, 5}) {
            test::MonthInvoice m;
            m.number = n;
            Mes().AddInvoice(m);
        }
        Inutiliza(4, 26);
        Passos123();
        ASSERT_EQ(Pedidos("/inu"), 1);
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 4));
        const QString arquivo = J().tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString();
        const QString protocolo = J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString();
        ASSERT_EQ(protocolo, QStringLiteral("135260000004"));
        const QString nome = QFileInfo(arquivo).fileName();
        if (c.mover) {
            ASSERT_TRUE(QDir().mkpath(dir_.File(QStringLiteral("fora"))));
            ASSERT_TRUE(QFile::rename(arquivo, dir_.File(QStringLiteral("fora/")) + nome));
        } else {
            QByteArray xml = test::ReadBytes(arquivo);
            ASSERT_TRUE(xml.contains(protocolo.toUtf8()));
            xml.replace(QByteArray("<nProt>") + protocolo.toUtf8() + "</nProt>", QByteArray());
            ASSERT_TRUE(test::passos::Gravar(arquivo, xml));
        }

        const auto enviar = [&] {
            Caixas caixas;
            EXPECT_TRUE(Comando(&TfrmKontar::btnEnviarClick)) << caixas.Todos().toStdString();
            // named by the step that found it gone
            if (c.enviarAntes) {
                EXPECT_TRUE(caixas.Todos().contains(nome)) << caixas.Todos().toStdString();
            }
            EXPECT_EQ(cap.Messages().size(), enviados + 1);
            // the result as the window stored it
            const QString zip = dir_.File(QStringLiteral("temp/")) + kZipInutilizadas;
            const QStringList entradas = test::passos::EntradasZip(zip);
            ASSERT_EQ(entradas.size(), 1) << entradas.join(u' ').toStdString();
            EXPECT_TRUE(test::passos::LerEntrada(zip, entradas[0]).contains(protocolo.toUtf8()));
        };
        if (c.enviarAntes)
            enviar();
        {
            Caixas caixas;
            ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick)) << caixas.Todos().toStdString();
            ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick)) << caixas.Todos().toStdString();
            ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick)) << caixas.Todos().toStdString();
            if (!c.enviarAntes) {
                EXPECT_TRUE(caixas.Todos().contains(nome)) << caixas.Todos().toStdString();
                EXPECT_FALSE(caixas.Todos().contains(QStringLiteral("será pedido de novo")))
                    << caixas.Todos().toStdString();
            }
        }
        EXPECT_EQ(Pedidos("/inu"), 1) << "number 4 was asked again";
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 4));
        EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), protocolo);
        if (!c.enviarAntes)
            enviar();
    }
}

// A stored result voiding 4 to 6 (invoices 1, 2, 3 and 7) moved out of the voiding folder after the
// window read it: collected again, the result is written back once, as read, for its three
// numbers; the change is said once, and the archive has one entry of it.
TEST_F(JanelaResultados, ARangesResultIsKeptOnceForAllItsNumbers)
{
    test::SmtpCapture cap;
    std::unique_ptr<test::ScopedCaFile> ca;
    CriarJanela();
    CertificadoDaLoja();
    ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap, ca));
    for (const int n : {1, 2, 3, 7}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    test::MonthVoiding v;
    v.first = 4;
    v.last = 6;
    const test::GeneratedVoiding faixa = Mes().AddVoiding(v);
    Passos123();
    ASSERT_EQ(Pedidos("/inu"), 0);
    ASSERT_TRUE(QDir().mkpath(dir_.File(QStringLiteral("fora"))));
    const QString nome = QFileInfo(faixa.path).fileName();
    ASSERT_TRUE(QFile::rename(faixa.path, dir_.File(QStringLiteral("fora/")) + nome));

    Caixas caixas;
    ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick)) << caixas.Todos().toStdString();
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick)) << caixas.Todos().toStdString();
    ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick)) << caixas.Todos().toStdString();
    EXPECT_EQ(Pedidos("/inu"), 0);
    EXPECT_EQ(caixas.Todos().count(nome), 1) << caixas.Todos().toStdString();
    QStringList copias;
    for (const QString& f : QDir(dir_.File(QStringLiteral("temp"))).entryList(QDir::Files))
        if (f.contains(QStringLiteral("-procInutNFe")))
            copias << f;
    EXPECT_EQ(copias.size(), 1) << copias.join(u' ').toStdString();
    for (const int n : {4, 5, 6}) {
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), n));
        EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), faixa.protocol) << n;
    }

    ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick)) << caixas.Todos().toStdString();
    ASSERT_EQ(cap.Messages().size(), 1);
    const QString ultimo = test::MailPlainText(cap.Messages().last());
    EXPECT_EQ(ultimo.count(nome), 1) << ultimo.toStdString();
    const QStringList entradas = test::passos::EntradasZip(dir_.File(QStringLiteral("temp/")) + kZipInutilizadas);
    EXPECT_EQ(entradas.size(), 1) << entradas.join(u' ').toStdString();
}

// Steps 1 to 3 voided 4 (invoices 1, 2, 3 and 5); then 4's result is moved out of the voiding
// folder, or invoice 3's file is; October is collected and November chosen again. What the session
// read and stored of November stays its record: steps 1 to 3 again never ask 4 or 3, the file that
// went is named, and 4.Enviar mails 4's result with its protocol.
TEST_F(JanelaResultados, AnotherMonthCollectedKeepsTheSessionsRecordOfThisOne)
{
    struct Caso {
        const char* nome;
        bool resultado;  // 4's result moved out, else invoice 3's file
    };
    const Caso casos[] = {{"4's result moved out", true}, {"invoice 3's file moved out", false}};
    test::SmtpCapture cap;
    std::unique_ptr<test::ScopedCaFile> ca;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const qsizetype enviados = cap.Messages().size();
        QString movido;
        ASSERT_NO_FATAL_FAILURE(QuatroInutilizadoEMovido(c.resultado, cap, ca, movido));
        ASSERT_EQ(Pedidos("/inu"), 1);
        const QString protocolo = J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString();
        ASSERT_EQ(protocolo, QStringLiteral("135260000004"));
        const QString nome = QFileInfo(movido).fileName();

        const int novembro = J().edtMes->currentIndex();
        J().edtMes->setCurrentIndex(novembro - 1);
        {
            Caixas caixas;
            Comando(&TfrmKontar::btnColetarClick);
        }
        J().edtMes->setCurrentIndex(novembro);
        Caixas caixas;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick)) << caixas.Todos().toStdString();
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick)) << caixas.Todos().toStdString();
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick)) << caixas.Todos().toStdString();
        EXPECT_EQ(Pedidos("/inu"), 1) << "a number of the session's record was asked\n" << caixas.Todos().toStdString();
        EXPECT_TRUE(caixas.Todos().contains(nome)) << caixas.Todos().toStdString();
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 4));
        EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), protocolo);
        EXPECT_FALSE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 3)) << "invoice 3's number listed to void";

        EXPECT_TRUE(Comando(&TfrmKontar::btnEnviarClick)) << caixas.Todos().toStdString();
        ASSERT_EQ(cap.Messages().size(), enviados + 1);
        const QString texto = test::MailPlainText(cap.Messages().last());
        EXPECT_TRUE(texto.contains(nome)) << texto.toStdString();
        const QString zip = dir_.File(QStringLiteral("temp/")) + kZipInutilizadas;
        const QStringList entradas = test::passos::EntradasZip(zip);
        ASSERT_EQ(entradas.size(), 1) << entradas.join(u' ').toStdString();
        EXPECT_TRUE(test::passos::LerEntrada(zip, entradas[0]).contains(protocolo.toUtf8()));
    }
}

// 4 voided by the window (invoices 1, 2, 3 and 5), then 4's result, or invoice 3's file, moved out:
// steps 1 to 4 name the change in the mail. Put back as it was and collected again, the month's
// next mail no longer says it.
TEST_F(JanelaResultados, AFilePutBackIsNoLongerNamedAsChanged)
{
    struct Caso {
        const char* nome;
        bool resultado;  // 4's result, else invoice 3's file
    };
    const Caso casos[] = {{"4's result", true}, {"invoice 3's file", false}};
    test::SmtpCapture cap;
    std::unique_ptr<test::ScopedCaFile> ca;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString movido;
        ASSERT_NO_FATAL_FAILURE(QuatroInutilizadoEMovido(c.resultado, cap, ca, movido));
        const QString nome = QFileInfo(movido).fileName();
        const QString fora = dir_.File(QStringLiteral("fora/")) + nome;

        const auto mes = [&] {
            Caixas caixas;
            EXPECT_TRUE(Comando(&TfrmKontar::btnColetarClick)) << caixas.Todos().toStdString();
            EXPECT_TRUE(Comando(&TfrmKontar::btnApurarClick)) << caixas.Todos().toStdString();
            EXPECT_TRUE(Comando(&TfrmKontar::btnInutilizarClick)) << caixas.Todos().toStdString();
            const qsizetype antes = cap.Messages().size();
            EXPECT_TRUE(Comando(&TfrmKontar::btnEnviarClick)) << caixas.Todos().toStdString();
            EXPECT_EQ(cap.Messages().size(), antes + 1);
            return cap.Messages().size() > antes ? test::MailPlainText(cap.Messages().last()) : QString();
        };
        const QString mudado = mes();
        EXPECT_TRUE(mudado.contains(nome)) << mudado.toStdString();
        ASSERT_TRUE(QFile::rename(fora, movido));
        const QString devolvido = mes();
        EXPECT_FALSE(devolvido.contains(nome)) << devolvido.toStdString();
        EXPECT_EQ(Pedidos("/inu"), 1);
    }
}

// The unattended run's steps one by one (invoices 1, 2, 3 and 5): while step 3 asks 4, a file
// stands where the voiding folder and temp should be, so 4's result, answered 102, is kept nowhere
// and its protocol only printed. With the room back, step 4 stores it in temp (where a run reads
// it), archives it, and no text says 4 is not voided; the next session asks 4 no more.
TEST_F(JanelaResultados, AResultKeptNowhereIsStoredOnceThereIsRoom)
{
    test::SmtpCapture cap;
    std::unique_ptr<test::ScopedCaFile> ca;
    CriarJanela({QStringLiteral("nfe_kontar"), QStringLiteral("auto")});
    ASSERT_TRUE(J().Automatico);
    CertificadoDaLoja();
    ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap, ca));
    for (const int n : {1, 2, 3, 5}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    Inutiliza(4, 26);
    const QString protocolo = QStringLiteral("135260000004");
    {
        Caixas caixas;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick)) << caixas.Todos().toStdString();
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick)) << caixas.Todos().toStdString();
    }
    const QString pastaInu = J().RORuNFe.Configuracoes().Arquivos().GetPathInu();
    const QString temp = dir_.File(QStringLiteral("temp"));
    const QString tempFora = dir_.File(QStringLiteral("temp-fora"));
    QDir(pastaInu).removeRecursively();
    ASSERT_TRUE(QDir().rename(temp, tempFora));
    for (const QString& noCaminho : {pastaInu, temp})
        ASSERT_TRUE(test::passos::Gravar(noCaminho, "no caminho"));
    {
        Caixas caixas;
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick)) << caixas.Todos().toStdString();
        ASSERT_TRUE(caixas.Todos().contains(QStringLiteral("só existe nesta saída"))) << caixas.Todos().toStdString();
    }
    ASSERT_EQ(Pedidos("/inu"), 1);
    for (const QString& noCaminho : {pastaInu, temp})
        ASSERT_TRUE(QFile::remove(noCaminho));
    ASSERT_TRUE(QDir().rename(tempFora, temp));
    {
        Caixas caixas;
        ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick)) << caixas.Todos().toStdString();
    }
    ASSERT_EQ(cap.Messages().size(), 1);
    const QString texto = test::MailPlainText(cap.Messages().first());
    EXPECT_TRUE(texto.contains(QStringLiteral("Números inutilizados: 4."))) << texto.toStdString();
    // named only where its result went
    for (const QString& linha : texto.split(u'\n'))
        if (linha.startsWith(QStringLiteral("Número 4:")))
            EXPECT_TRUE(linha.contains(QStringLiteral("inutilizado com o protocolo ") + protocolo)) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("não inutilizados: 4"))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("arquivos do mês mudaram"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(protocolo)) << texto.toStdString();
    const QString zip = temp + QLatin1Char('/') + kZipInutilizadas;
    const QStringList entradas = test::passos::EntradasZip(zip);
    ASSERT_EQ(entradas.size(), 1) << entradas.join(u' ').toStdString();
    EXPECT_TRUE(test::passos::LerEntrada(zip, entradas[0]).contains(protocolo.toUtf8()));

    // The next session reads it and asks nothing.
    CriarJanela();
    CertificadoDaLoja();
    Passos123();
    EXPECT_EQ(Pedidos("/inu"), 1) << "number 4 was asked again";
    ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 4));
    EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), protocolo);
}

}  // namespace
}  // namespace fiscal::app
