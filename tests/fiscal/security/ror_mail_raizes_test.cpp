// The extra trusted roots of the mail's TLS, when they give no certificate: the send stops before
// connecting, saying so in Portuguese and naming the setting and the path.
#include "fiscal/security/ror_mail.h"

#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using test::SmtpCapture;
using test::SmtpPki;

TEST(RORuMailRaizes, RootsThatGiveNoCertificateAreNamedBeforeConnecting)
{
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    const QString vazia = pasta.path() + QStringLiteral("/vazia");
    ASSERT_TRUE(QDir().mkpath(vazia));
    const QString texto = pasta.path() + QStringLiteral("/LEIAME.txt");
    {
        QFile f(texto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("as raízes da ICP-Brasil vão aqui\n");
    }
    const QString comUma = pasta.path() + QStringLiteral("/com-uma");
    ASSERT_TRUE(QDir().mkpath(comUma));
    ASSERT_TRUE(QFile::copy(texto, comUma + QStringLiteral("/LEIAME.txt")));
    ASSERT_TRUE(QFile::copy(SmtpPki().caCert, comUma + QStringLiteral("/ca.pem")));

    struct Caso {
        const char* nome;
        QString raizes;
        QString porque;  // empty: sent
    };
    const Caso casos[] = {
        {"missing", pasta.path() + QStringLiteral("/nada"), QStringLiteral("arquivo ou pasta inexistente")},
        {"empty folder", vazia, QStringLiteral("nenhum certificado legível")},
        {"a file with no certificate", texto, QStringLiteral("nenhum certificado legível")},
        {"a folder with one among other files", comUma, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        SmtpCapture cap;
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        TRORuMail mail;
        mail.SetHost(QStringLiteral("localhost"));
        mail.SetPort(cap.PortText());
        mail.SetUsername(SmtpCapture::User());
        mail.SetPassword(SmtpCapture::Password());
        mail.From = QStringLiteral("loja@example.test");
        mail.TimeOut = 10000;
        mail.SMTP().ExtraRoots = c.raizes;
        mail.Subject = QStringLiteral("s");
        mail.AddAddress(QStringLiteral("t@example.test"));
        QString erro;
        try {
            mail.Send();
        } catch (const EMailSmtp& e) {
            erro = e.Message();
            EXPECT_EQ(e.Step, TMailStatus::pmsLoginSMTP);
            EXPECT_EQ(e.Code, 0);
        } catch (const Exception& e) {
            erro = QStringLiteral("not an SMTP error: ") + e.Message();
        }
        if (c.porque.isEmpty()) {
            EXPECT_TRUE(erro.isEmpty()) << erro.toStdString();
            EXPECT_EQ(cap.Messages().size(), 1);
            continue;
        }
        const QString ultima = erro.section(QStringLiteral("\r\n"), -1);
        EXPECT_EQ(ultima, QStringLiteral("As raízes confiáveis da configuração RaizesConfiaveis (%1) não puderam ser "
                                         "lidas: %2")
                              .arg(c.raizes, c.porque))
            << erro.toStdString();
        EXPECT_TRUE(cap.Events().isEmpty()) << cap.Events().join(u'\n').toStdString();
    }
}

}  // namespace
}  // namespace fiscal
