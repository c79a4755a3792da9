#include "app/passos_etapas.h"

#include "app/working_tables.h"
#include "fiscal/security/ror_mail.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/exchange_stop.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QRandomGenerator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::app {
namespace {

using dataset::TMemTable;
using test::SmtpCapture;
namespace ps = test::passos;

// A month as step 1 leaves it, over files in a program folder of its own.
class PassosEnviar : public ::testing::Test {
public:
    void SetUp() override
    {
        DefinirNotasFiscais(notas_);
        DefinirEventos(eventos_);
        DefinirInutilizacoes(inu_);
        notas_.CreateDataSet();
        eventos_.CreateDataSet();
        inu_.CreateDataSet();
    }

    QString Arquivo(const QString& relativo)
    {
        const QString arquivo = dir_.File(relativo);
        QDir().mkpath(QFileInfo(arquivo).absolutePath());
        QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc>";
        for (int i = 0; i < 30; ++i)
            x += "<linha>" + relativo.toUtf8() + "</linha>";
        EXPECT_TRUE(ps::Gravar(arquivo, x + "</doc>"));
        QByteArray lido;  // as step 1 reads it
        EXPECT_TRUE(ReadRegularFileBytes(arquivo, lido));
        return arquivo;
    }

    void Nota(int id, bool confirmada, const QString& arquivo)
    {
        notas_.Append();
        notas_.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(id);
        notas_.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(confirmada);
        notas_.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        notas_.Post();
    }
    void Evento(const QString& chave, const QString& arquivo)
    {
        eventos_.Append();
        eventos_.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(chave);
        eventos_.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        eventos_.Post();
    }
    void Salto(int numero, const QString& arquivo)
    {
        inu_.Append();
        inu_.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
        inu_.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        inu_.Post();
    }

    void Configurar(TRORuMail& mail, const SmtpCapture& cap)
    {
        mail.SetHost(QStringLiteral("localhost"));
        mail.SetPort(cap.PortText());
        mail.SetUsername(SmtpCapture::User());
        mail.SetPassword(SmtpCapture::Password());
        mail.From = SmtpCapture::User();
        mail.FromName = QStringLiteral("Padaria São João");
        mail.TimeOut = 10000;
    }

    // What the window gives the sender before every send.
    static void Destinatarios(TRORuMail& mail)
    {
        mail.AddAddress(QStringLiteral("fiscal@example.test"));
        mail.AddAddress(QStringLiteral("contador1@example.test"));
        mail.AddAddress(QStringLiteral("contador2@example.test"));
    }

    QString Enviar(TRORuMail& mail, const QString& assunto = QStringLiteral("Notas Fiscais Dezembr/2025"),
                   const std::function<void()>& gravados = {})
    {
        try {
            EnviarArquivosDoMes(mail, dir_.Path(), notas_, eventos_, inu_, assunto, Destinatarios, gravados);
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    }

    QString Temp(const QString& nome) const { return dir_.File(QStringLiteral("temp/") + nome); }

    test::TempDir dir_;
    TMemTable notas_, eventos_, inu_;
};

#define START_CAPTURE(var, ...)   \
    SmtpCapture var{__VA_ARGS__}; \
    ASSERT_TRUE(var.Error().isEmpty()) << var.Error().toStdString()

TEST_F(PassosEnviar, ArchivesOfTheRowsGoToEveryRecipientAtEverySend)
{
    Nota(1002, true, Arquivo(QStringLiteral("NFe/Emitidas/202512/b/1002-nfe.xml")));
    Nota(1001, true, Arquivo(QStringLiteral("NFe/Emitidas/202512/a/1001-nfe.xml")));
    Nota(1003, false, dir_.File(QStringLiteral("NFe/Emitidas/202512/sumida.xml")));  // not packed
    Nota(1004, true, Arquivo(QStringLiteral("NFe/Emitidas/202512/outra/1001-nfe.xml")));
    Evento(QStringLiteral("3525"), Arquivo(QStringLiteral("NFe/Eventos/202512/ev-procEventoNFe.xml")));
    Salto(1005, Arquivo(QStringLiteral("NFe/Inutilizadas/202601/1005-procInutNFe.xml")));
    Salto(1006, QString());  // failed: no file

    START_CAPTURE(cap);
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail mail;
    Configurar(mail, cap);
    ASSERT_EQ(Enviar(mail), QString());
    ASSERT_EQ(Enviar(mail), QString());

    EXPECT_EQ(ps::EntradasZip(Temp(kZipEmitidas)), (QStringList{"1001-nfe.xml", "1002-nfe.xml", "1001-nfe (2).xml"}));
    EXPECT_EQ(ps::EntradasZip(Temp(kZipEventos)), QStringList{"ev-procEventoNFe.xml"});
    EXPECT_EQ(ps::EntradasZip(Temp(kZipInutilizadas)), QStringList{"1005-procInutNFe.xml"});

    const auto mensagens = cap.Messages();
    ASSERT_EQ(mensagens.size(), 2);
    for (const test::CapturedMail& m : mensagens) {
        EXPECT_EQ(m.rcptTos, (QStringList{"fiscal@example.test", "contador1@example.test", "contador2@example.test"}));
        EXPECT_TRUE(m.tls);
        const QJsonObject email = test::InspectMail(m.emlPath);
        EXPECT_EQ(email[QStringLiteral("headers")][QStringLiteral("subject")].toString(),
                  QStringLiteral("Notas Fiscais Dezembr/2025"));
        QStringList nomes;
        for (const auto parte : email[QStringLiteral("parts")].toArray()) {
            const QJsonObject p = parte.toObject();
            const QString nome = p[QStringLiteral("filename")].toString();
            if (nome.isEmpty())
                continue;
            nomes << nome;
            EXPECT_EQ(QByteArray::fromBase64(p[QStringLiteral("payload_b64")].toString().toLatin1()),
                      test::ReadBytes(Temp(nome)))
                << nome.toStdString();
        }
        EXPECT_EQ(nomes, (QStringList{kZipEmitidas, kZipEventos, kZipInutilizadas}));
    }
    // The sender forgets them after each send.
    EXPECT_EQ(mail.Attachments().Count(), 0);
}

TEST_F(PassosEnviar, NothingConfirmedSendsAnEmptyArchiveAndEmptyTablesSendNone)
{
    Nota(1001, false, dir_.File(QStringLiteral("x.xml")));
    START_CAPTURE(cap);
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail mail;
    Configurar(mail, cap);
    ASSERT_EQ(Enviar(mail), QString());

    const ps::Saida info = ps::Rodar(QStringLiteral("zipinfo"), {Temp(kZipEmitidas)});
    EXPECT_TRUE(info.out.contains("number of entries: 0")) << info.out.toStdString();
    ASSERT_EQ(cap.Messages().size(), 1);
    QStringList nomes;
    for (const auto parte : test::InspectMail(cap.Messages()[0].emlPath)[QStringLiteral("parts")].toArray()) {
        if (!parte.toObject()[QStringLiteral("filename")].toString().isEmpty())
            nomes << parte.toObject()[QStringLiteral("filename")].toString();
    }
    EXPECT_EQ(nomes, QStringList{kZipEmitidas});
}

TEST_F(PassosEnviar, AMissingFileStopsBeforeAnyArchiveOrMail)
{
    struct Caso {
        const char* nome;
        std::function<void(PassosEnviar&)> montar;
        QString arquivo;
    };
    const Caso casos[] = {
        {"confirmed invoice",
         [](PassosEnviar& t) { t.Nota(1001, true, t.dir_.File(QStringLiteral("NFe/1001-nfe.xml"))); },
         QStringLiteral("NFe/1001-nfe.xml")},
        {"event",
         [](PassosEnviar& t) { t.Evento(QStringLiteral("35"), t.dir_.File(QStringLiteral("NFe/ev.xml"))); },
         QStringLiteral("NFe/ev.xml")},
        {"voiding with a file name",
         [](PassosEnviar& t) { t.Salto(1001, t.dir_.File(QStringLiteral("NFe/1001-procInutNFe.xml"))); },
         QStringLiteral("NFe/1001-procInutNFe.xml")},
    };
    START_CAPTURE(cap);
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        notas_.CreateDataSet();
        eventos_.CreateDataSet();
        inu_.CreateDataSet();
        // Archives of an earlier send.
        Nota(1, true, Arquivo(QStringLiteral("antiga.xml")));
        TRORuMail mail;
        Configurar(mail, cap);
        ASSERT_EQ(Enviar(mail), QString());
        const QByteArray antigas[3] = {test::ReadBytes(Temp(kZipEmitidas)), test::ReadBytes(Temp(kZipEventos)),
                                       test::ReadBytes(Temp(kZipInutilizadas))};
        const int enviadas = int(cap.Messages().size());

        c.montar(*this);
        const QString erro = Enviar(mail);
        EXPECT_TRUE(erro.contains(QDir::toNativeSeparators(dir_.File(c.arquivo)))) << erro.toStdString();
        EXPECT_EQ(test::ReadBytes(Temp(kZipEmitidas)), antigas[0]);
        EXPECT_EQ(test::ReadBytes(Temp(kZipEventos)), antigas[1]);
        EXPECT_EQ(test::ReadBytes(Temp(kZipInutilizadas)), antigas[2]);
        EXPECT_EQ(cap.Messages().size(), enviadas);
    }
}

// A file of the month that is no longer the one read (a link to the certificate store's key put
// at an invoice's name, another file renamed over it, one changed in place) is named, and no
// archive holds it and nothing is sent.
TEST_F(PassosEnviar, AFileChangedSinceItWasReadIsNamedAndNothingIsSent)
{
    const QString chave = dir_.File(QStringLiteral("store/key.pem"));
    QDir().mkpath(QFileInfo(chave).absolutePath());
    ASSERT_TRUE(ps::Gravar(chave, "-----BEGIN PRIVATE KEY-----segredo"));
    const struct {
        const char* nome;
        std::function<void(const QString& arquivo)> trocar;
    } casos[] = {
        {"a link to the key", [&](const QString& a) { ASSERT_TRUE(QFile::remove(a)); ASSERT_TRUE(QFile::link(chave, a)); }},
        {"another file renamed over it", [&](const QString& a) {
             ASSERT_TRUE(ps::Gravar(a + QStringLiteral(".novo"), "-----BEGIN PRIVATE KEY-----segredo"));
             ASSERT_EQ(std::rename(QFile::encodeName(a + QStringLiteral(".novo")).constData(), QFile::encodeName(a).constData()), 0);
         }},
        {"rewritten in place", [&](const QString& a) { ASSERT_TRUE(ps::Gravar(a, "-----BEGIN PRIVATE KEY-----segredo")); }},
    };
    START_CAPTURE(cap);
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail mail;
    Configurar(mail, cap);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        notas_.CreateDataSet();
        eventos_.CreateDataSet();
        inu_.CreateDataSet();
        QFile::remove(Temp(kZipEmitidas));
        const QString pasta = QStringLiteral("NFe/%1/").arg(++n);
        Nota(1001, true, Arquivo(pasta + QStringLiteral("1001-nfe.xml")));
        const QString trocado = Arquivo(pasta + QStringLiteral("1002-nfe.xml"));
        Nota(1002, true, trocado);
        Evento(QStringLiteral("35"), Arquivo(pasta + QStringLiteral("ev.xml")));
        c.trocar(trocado);

        const QString erro = Enviar(mail);
        EXPECT_TRUE(erro.contains(QDir::toNativeSeparators(trocado))) << erro.toStdString();
        if (QFileInfo::exists(Temp(kZipEmitidas))) {
            const ps::Saida unzip = ps::Rodar(QStringLiteral("unzip"), {QStringLiteral("-p"), Temp(kZipEmitidas)});
            EXPECT_FALSE(unzip.out.contains("PRIVATE KEY"));
        }
        EXPECT_TRUE(cap.Messages().isEmpty());
    }
}

// The mail carries the archives as they were written, whatever is put at their names afterwards
// (another file, or a FIFO, which must not hold the send).
TEST_F(PassosEnviar, TheMailCarriesTheArchivesAsWritten)
{
    Nota(1001, true, Arquivo(QStringLiteral("NFe/1001-nfe.xml")));
    Nota(1002, true, Arquivo(QStringLiteral("NFe/1002-nfe.xml")));
    START_CAPTURE(cap);
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    const struct {
        const char* nome;
        bool fifo;
    } casos[] = {{"another file", false}, {"a FIFO", true}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuMail mail;
        Configurar(mail, cap);
        const int antes = int(cap.Messages().size());
        const QString zip = Temp(kZipEmitidas);
        const QString posto = Temp(QStringLiteral("posto"));
        QByteArray escrito;
        const auto trocar = [&] {
            escrito = test::ReadBytes(zip);
            if (c.fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(posto).constData(), 0600), 0);
            } else {
                ASSERT_TRUE(ps::Gravar(posto, "outro"));
            }
            ASSERT_EQ(std::rename(QFile::encodeName(posto).constData(), QFile::encodeName(zip).constData()), 0);
        };
        auto envio = std::async(std::launch::async, [&] { return Enviar(mail, QStringLiteral("Notas Fiscais Dezembr/2025"), trocar); });
        if (envio.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the send waits on the FIFO";
            const int fd = ::open(QFile::encodeName(zip).constData(), O_WRONLY | O_NONBLOCK);  // lets it go
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_EQ(envio.get(), QString());
        ASSERT_FALSE(escrito.isEmpty());
        ASSERT_EQ(int(cap.Messages().size()), antes + 1);
        QByteArray anexo;
        for (const auto parte : test::InspectMail(cap.Messages().last().emlPath)[QStringLiteral("parts")].toArray()) {
            if (parte.toObject()[QStringLiteral("filename")].toString() == kZipEmitidas)
                anexo = QByteArray::fromBase64(parte.toObject()[QStringLiteral("payload_b64")].toString().toLatin1());
        }
        EXPECT_EQ(anexo, escrito);
        QFile::remove(zip);
    }
}

// A failed mail is said on one line, in Portuguese: what failed and why, and where the archives
// wait. A server that had the whole message and gave no reply may have delivered it: the error says
// so, never that the mail was not sent. (The month's file is large and does not compress, so a drop
// during the message finds it still going out.)
TEST_F(PassosEnviar, AnSmtpFailureSaysWhatAndWhyAndKeepsTheArchives)
{
    const QString grande = dir_.File(QStringLiteral("1001-nfe.xml"));
    QByteArray bytes(12 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    ASSERT_TRUE(ps::Gravar(grande, bytes));
    QByteArray lido;  // as step 1 reads it
    ASSERT_TRUE(ReadRegularFileBytes(grande, lido));
    Nota(1001, true, grande);
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    enum class Antes { Nada, SemServidor, PortaZero, Parada };
    const struct {
        const char* modo;
        QStringList partes;
        bool talvezEntregue;
        bool guardada;
        Antes antes = Antes::Nada;
    } casos[] = {
        // A refused login is the account's user and password, not the connection.
        {"refuse-login",
         {QStringLiteral("o servidor de e-mail localhost recusou o usuário e a senha da conta de e-mail do ponto de "
                         "venda (TX_EMAIL_USUARIO e TX_EMAIL_SENHA na tabela STR_PONTOSVENDA)"),
          QStringLiteral("o servidor respondeu \"535")},
         false, false},
        {"drop-in-data",
         {QStringLiteral("a mensagem não chegou inteira ao servidor de e-mail"), QStringLiteral("fechou a conexão")},
         false, false},
        {"drop-before-reply", {QStringLiteral("não confirmou o recebimento"), QStringLiteral("fechou a conexão")}, true,
         true},
        {"", {QStringLiteral("nenhum servidor de e-mail foi informado")}, false, false, Antes::SemServidor},
        // No connection was tried: none is said to have failed.
        {"",
         {QStringLiteral("nenhuma conexão com o servidor de e-mail localhost foi tentada"),
          QStringLiteral("(a porta do servidor de e-mail (TX_EMAIL_SMTP_PORTA) não é uma porta: 0)")},
         false, false, Antes::PortaZero},
        {"",
         {QStringLiteral("nenhuma conexão com o servidor de e-mail localhost foi tentada"),
          QStringLiteral("(a execução foi interrompida)")},
         false, false, Antes::Parada},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(::testing::Message() << c.modo << " " << static_cast<int>(c.antes));
        START_CAPTURE(cap, *c.modo ? QStringList{QString::fromLatin1(c.modo)} : QStringList{});
        TRORuMail mail;
        Configurar(mail, cap);
        if (c.antes == Antes::SemServidor)
            mail.SetHost(QString());
        if (c.antes == Antes::PortaZero)
            mail.SetPort(QStringLiteral("0"));
        if (c.antes == Antes::Parada)
            StopExchanges(0);
        const QString erro = Enviar(mail);
        ResumeExchanges();
        if (c.antes != Antes::Nada) {
            EXPECT_FALSE(erro.contains(QStringLiteral("falhou"))) << erro.toStdString();
        }
        EXPECT_EQ(erro.contains(QStringLiteral("O e-mail do mês não foi enviado: ")), !c.talvezEntregue)
            << erro.toStdString();
        EXPECT_EQ(erro.contains(QStringLiteral("o e-mail pode ter sido entregue")), c.talvezEntregue)
            << erro.toStdString();
        for (const QString& parte : c.partes)
            EXPECT_TRUE(erro.contains(parte)) << erro.toStdString();
        EXPECT_TRUE(erro.contains(QStringLiteral("Os arquivos do mês estão em \"%1\"")
                                      .arg(QDir::toNativeSeparators(dir_.File(QStringLiteral("temp"))))))
            << erro.toStdString();
        EXPECT_FALSE(erro.contains(QLatin1Char('\n')) || erro.contains(QLatin1Char('\r'))) << erro.toStdString();
        EXPECT_FALSE(erro.contains(QStringLiteral("SMTP Error"))) << erro.toStdString();
        EXPECT_FALSE(erro.contains(SmtpCapture::Password()));
        EXPECT_EQ(ps::EntradasZip(Temp(kZipEmitidas)), QStringList{"1001-nfe.xml"});
        EXPECT_EQ(cap.Messages().size(), c.guardada ? 1 : 0);
    }
}

// A server that takes the connection and never greets may expect TLS from the first byte, which
// this sender does not speak: the error says so, and that 587 takes STARTTLS.
TEST_F(PassosEnviar, AGreetingThatNeverComesPointsToTheTlsPort)
{
    Nota(1001, true, Arquivo(QStringLiteral("1001-nfe.xml")));
    START_CAPTURE(cap, {QStringLiteral("silent")});
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail mail;
    Configurar(mail, cap);
    mail.TimeOut = 1000;
    const QString erro = Enviar(mail);
    for (const QString& parte : {QStringLiteral("O e-mail do mês não foi enviado: "),
                                 QStringLiteral("não respondeu a tempo"), QStringLiteral("TLS desde o primeiro byte"),
                                 QStringLiteral("TX_EMAIL_SMTP_PORTA"), QStringLiteral("587"),
                                 QStringLiteral("STARTTLS")})
        EXPECT_TRUE(erro.contains(parte)) << parte.toStdString() << "\n" << erro.toStdString();
}

// A recipient's reply that does not come in time: the error says the server did not answer in time,
// never that it refused the recipient, and the recipient is not asked again on the closed connection.
TEST_F(PassosEnviar, ALateReplyIsATimeOutNotARefusal)
{
    Nota(1001, true, Arquivo(QStringLiteral("1001-nfe.xml")));
    START_CAPTURE(cap, {QStringLiteral("rcpt-delay=4000")});
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail mail;
    Configurar(mail, cap);
    mail.TimeOut = 1000;
    const QString erro = Enviar(mail);
    EXPECT_TRUE(erro.startsWith(QStringLiteral("O e-mail do mês não foi enviado: "))) << erro.toStdString();
    EXPECT_TRUE(erro.contains(QStringLiteral("o servidor de e-mail não respondeu a tempo"))) << erro.toStdString();
    EXPECT_FALSE(erro.contains(QStringLiteral("recusou"))) << erro.toStdString();
    EXPECT_FALSE(erro.contains(QStringLiteral("Not connected"))) << erro.toStdString();
    EXPECT_EQ(cap.Events().filter(QStringLiteral(" late")).size(), 1) << cap.Events().join(u'|').toStdString();
    EXPECT_TRUE(cap.Messages().isEmpty());
}

// A month too large for the mail server: one that announces a smaller size gets no MAIL FROM;
// one that refuses the message with 552 after its data is not asked again. The error names the
// message's size, the server's limit when known, and where the archives stay.
TEST_F(PassosEnviar, AMessageTooLargeForTheServerSaysItsSizeAndWhereTheArchivesAre)
{
    Nota(1001, true, Arquivo(QStringLiteral("1001-nfe.xml")));
    Nota(1002, true, Arquivo(QStringLiteral("1002-nfe.xml")));
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    const struct {
        const char* nome;
        QString modo;
        QString limite;  // as the error gives it
        int mail, data;
    } casos[] = {
        {"SIZE announced below the message", QStringLiteral("size=600"),
         QStringLiteral("aceita no máximo 600 bytes"), 0, 0},
        {"552 after the data", QStringLiteral("data-552"), QStringLiteral("552 5.3.4"), 1, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        START_CAPTURE(cap, {c.modo});
        TRORuMail mail;
        Configurar(mail, cap);
        const QString erro = Enviar(mail);
        EXPECT_TRUE(erro.contains(QStringLiteral("tem %1 bytes").arg(mail.LastMessageSize())) ||
                    erro.contains(QStringLiteral("de %1 bytes").arg(mail.LastMessageSize())))
            << erro.toStdString();
        EXPECT_GT(mail.LastMessageSize(), 600);
        EXPECT_TRUE(erro.contains(c.limite)) << erro.toStdString();
        EXPECT_TRUE(erro.contains(QDir::toNativeSeparators(dir_.File(QStringLiteral("temp"))))) << erro.toStdString();
        EXPECT_EQ(ps::EntradasZip(Temp(kZipEmitidas)), (QStringList{"1001-nfe.xml", "1002-nfe.xml"}));
        const QStringList eventos = cap.Events();
        EXPECT_EQ(eventos.filter(QRegularExpression(QStringLiteral("^MAIL "))).size(), c.mail) << eventos.join(u'\n').toStdString();
        EXPECT_EQ(eventos.filter(QRegularExpression(QStringLiteral("^DATA "))).size(), c.data);
        EXPECT_TRUE(cap.Messages().isEmpty());
    }
}

// The server puts "250" in the write of its "354" to DATA and rejects the message after its end: the
// send fails naming the early reply, so the step does not report the archives as sent.
TEST_F(PassosEnviar, AReplyAheadOfItsCommandIsNoSuccess)
{
    Nota(1001, true, Arquivo(QStringLiteral("1001-nfe.xml")));
    START_CAPTURE(cap, {QStringLiteral("early-250")});
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail mail;
    Configurar(mail, cap);
    const QString erro = Enviar(mail);
    EXPECT_TRUE(erro.startsWith(QStringLiteral("O e-mail do mês não foi enviado: "))) << erro.toStdString();
    EXPECT_TRUE(erro.contains(QStringLiteral("250 2.0.0 Queued"))) << erro.toStdString();
    EXPECT_TRUE(cap.Messages().isEmpty());
}

}  // namespace
}  // namespace fiscal::app
