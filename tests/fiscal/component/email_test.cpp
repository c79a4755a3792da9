/*
 * Exercises the NF-e component's e-mail path against a local SMTP capture server. The first test
 * checks that the component's link to a TRORuMail sender or TRORuIntegrador is cleared only when
 * that exact object is destroyed, and that a sender can outlive its component. The other two send
 * through EnviarEmail and check what arrives: recipients, headers, the XML taken from a stream, a
 * file attachment and an HTML body turned into plain text. They also check that a refused
 * connection raises an Exception. Status changes are recorded through OnStatusChange, and both
 * outcomes must produce stNFeEmail followed by stIdle.
 */
#include "fiscal/component/dfe_component.h"
#include "fiscal/security/integrador.h"
#include "fiscal/security/ror_mail.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace fiscal;
using test::ScopedCaFile;
using test::SmtpCapture;
using test::SmtpPki;

TEST(RORuNFeLinks, OnlyTheLinkedSenderOrIntegratorClearsItsLink)
{
    TRORuNFe nfe;
    auto mail1 = std::make_unique<TRORuMail>();
    auto mail2 = std::make_unique<TRORuMail>();
    nfe.SetMAIL(mail1.get());
    // Destroying a second sender of the same class must leave the link alone, so the component has
    // to tell senders apart by identity rather than by type.
    mail2.reset();  // another sender of the same class
    EXPECT_EQ(nfe.MAIL(), mail1.get());
    // Destroying the linked sender must null the component's pointer, so MAIL() never returns a
    // dangling address.
    mail1.reset();
    EXPECT_EQ(nfe.MAIL(), nullptr);

    auto int1 = std::make_unique<TRORuIntegrador>();
    auto int2 = std::make_unique<TRORuIntegrador>();
    nfe.SetIntegrador(int1.get());
    int2.reset();
    EXPECT_EQ(nfe.Integrador(), int1.get());
    int1.reset();
    EXPECT_EQ(nfe.Integrador(), nullptr);

    // A sender outliving the component it was linked to.
    auto mail3 = std::make_unique<TRORuMail>();
    {
        // The component dies first here. mail3.reset() below is harmless only if that destruction
        // dropped mail3's reference back to the component.
        TRORuNFe outro;
        outro.SetMAIL(mail3.get());
    }
    mail3.reset();  // must not reach the destroyed component
}

TEST(RORuNFeEmail, SendsThroughTheLinkedSender)
{
    SmtpCapture cap;
    // Every later step needs the capture server running. Its error text explains the failure
    // otherwise.
    ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
    ScopedCaFile ca(SmtpPki().caCert);
    test::TempDir dir;

    TRORuMail mail;
    mail.SetHost(QStringLiteral("localhost"));
    mail.SetPort(cap.PortText());
    mail.SetUsername(SmtpCapture::User());
    mail.SetPassword(SmtpCapture::Password());
    mail.From = QStringLiteral("loja@example.test");
    mail.TimeOut = 10000;

    TRORuNFe nfe;
    nfe.SetMAIL(&mail);
    std::vector<TStatusRORuNFe> status;
    // The lambda reads Status() at the moment of each change, so the vector ends up holding the
    // sequence of states in order.
    nfe.OnStatusChange = [&](TRORuComponent*) { status.push_back(nfe.Status()); };

    const QString anexo = dir.File(QStringLiteral("extra.txt"));
    QFile f(anexo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("anexo");
    f.close();
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc/>";
    QBuffer stream;
    stream.setData(xml);
    const QStringList mensagem{QStringLiteral("<p>Segue a nota</p>")};
    const QStringList cc{QStringLiteral("copia@example.test")};
    const QStringList anexos{anexo};
    const QStringList replyTo{QStringLiteral("resposta@example.test")};

    // The XML travels as a stream and is attached under the separate file name given. The body, cc
    // list, file attachments and reply-to are passed by pointer.
    nfe.EnviarEmail(QStringLiteral("cliente@example.test"), QStringLiteral("Sua nota fiscal"), &mensagem, &cc, &anexos,
                    &stream, QStringLiteral("35200112345678000195650010000000011000000010-nfe.xml"), &replyTo);
    EXPECT_EQ(status, (std::vector<TStatusRORuNFe>{TStatusRORuNFe::stNFeEmail, TStatusRORuNFe::stIdle}));

    const auto mails = cap.Messages();
    ASSERT_EQ(mails.size(), 1);
    // The envelope recipients are the main address followed by the cc address.
    EXPECT_EQ(mails[0].rcptTos, (QStringList{"cliente@example.test", "copia@example.test"}));
    const QJsonObject res = test::InspectMail(mails[0].emlPath);
    const QJsonObject h = res.value(QLatin1String("headers")).toObject();
    EXPECT_EQ(h.value(QLatin1String("subject")).toString(), QStringLiteral("Sua nota fiscal"));
    EXPECT_EQ(h.value(QLatin1String("to")).toString(), QStringLiteral("cliente@example.test"));
    EXPECT_EQ(h.value(QLatin1String("cc")).toString(), QStringLiteral("copia@example.test"));
    EXPECT_EQ(h.value(QLatin1String("reply-to")).toString(), QStringLiteral("resposta@example.test"));

    bool achouXml = false, achouArquivo = false, achouTexto = false;
    for (const QJsonValue& v : res.value(QLatin1String("parts")).toArray()) {
        const QJsonObject p = v.toObject();
        // InspectMail reports part payloads in base64, so they are decoded before being compared
        // byte for byte.
        const QByteArray dados = QByteArray::fromBase64(p.value(QLatin1String("payload_b64")).toString().toLatin1());
        const QString nome = p.value(QLatin1String("filename")).toString();
        if (nome == QLatin1String("35200112345678000195650010000000011000000010-nfe.xml")) {
            achouXml = true;
            EXPECT_EQ(dados, xml);
            EXPECT_EQ(p.value(QLatin1String("disposition")).toString(), QStringLiteral("attachment"));
        } else if (nome == QLatin1String("extra.txt")) {
            achouArquivo = true;
            EXPECT_EQ(dados, QByteArray("anexo"));
        } else if (p.value(QLatin1String("type")).toString() == QLatin1String("text/plain")) {
            achouTexto = true;
            EXPECT_TRUE(dados.contains("Segue a nota"));
            EXPECT_FALSE(dados.contains("<p>"));
        }
    }
    EXPECT_TRUE(achouXml);
    EXPECT_TRUE(achouArquivo);
    EXPECT_TRUE(achouTexto);
}

TEST(RORuNFeEmail, RefusedConnectionLeavesTheComponentIdle)
{
    quint16 porta = 0;
    {
        SmtpCapture cap;
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        // The port is kept after the server stops, so the next connection to it is refused.
        porta = cap.Port();
        cap.Stop();
    }
    TRORuMail mail;
    mail.SetHost(QStringLiteral("127.0.0.1"));
    mail.SetPort(QString::number(porta));
    // A single attempt makes the failure surface without retries.
    mail.SetAttempts(1);
    mail.TimeOut = 5000;
    mail.From = QStringLiteral("loja@example.test");
    TRORuNFe nfe;
    nfe.SetMAIL(&mail);
    std::vector<TStatusRORuNFe> status;
    nfe.OnStatusChange = [&](TRORuComponent*) { status.push_back(nfe.Status()); };

    bool levantou = false;
    try {
        nfe.EnviarEmail(QStringLiteral("a@example.test"), QStringLiteral("s"));
    } catch (const Exception& e) {
        levantou = true;
        // The refused connection is reported with the login-failure text, so only that prefix is
        // checked.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("SMTP Error: Unable to Login."))) << e.Message().toStdString();
    }
    EXPECT_TRUE(levantou);
    EXPECT_EQ(nfe.Status(), TStatusRORuNFe::stIdle);
    // The component returns to stIdle even though EnviarEmail threw.
    EXPECT_EQ(status, (std::vector<TStatusRORuNFe>{TStatusRORuNFe::stNFeEmail, TStatusRORuNFe::stIdle}));
}
