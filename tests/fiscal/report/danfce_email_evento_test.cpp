// The invoice component's event e-mail with the consumer receipt linked, sent to the SMTP capture.
#include "fiscal/base/text_utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/report/danfce_fortes.h"
#include "fiscal/security/ror_mail.h"
#include "tests/fiscal/report/danfce_pdf_tools.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace fiscal;

namespace {

using test::ScopedCaFile;
using test::SmtpCapture;
using test::SmtpPki;

class DanfceEmailEventoTest : public test::impresso::ReceiptFixture<TRORuNFeDANFCeFortes> {};

TEST_F(DanfceEmailEventoTest, EventMailCarriesTheCancellationReceiptAndTheAttachments)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    // The capture is an SMTP server the test runs itself. An empty Error() means it came up and is
    // listening on PortText().
    SmtpCapture cap;
    ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
    // Installs the capture's CA certificate for the rest of this scope, so the sender can verify
    // the capture's certificate.
    ScopedCaFile ca(SmtpPki().caCert);

    TRORuMail mail;
    mail.SetHost(QStringLiteral("localhost"));
    mail.SetPort(cap.PortText());
    mail.SetUsername(SmtpCapture::User());
    mail.SetPassword(SmtpCapture::Password());
    mail.From = QStringLiteral("loja@example.test");
    mail.TimeOut = 10000;
    nfe.SetMAIL(&mail);

    TNFe& nota = Carregar(arq);
    const QString chave = OnlyNumber(nota.infNFe.ID);
    // Builds one cancellation event for the loaded invoice. The id joins a fixed prefix, the key
    // and the two-digit sequence "01", which matches nSeqEvento 1.
    TInfEvento& ev = nfe.EventoNFe().Evento.New().InfEvento;
    ev.id = QStringLiteral("ID110111") + chave + QStringLiteral("01");
    ev.chNFe = chave;
    ev.tpEvento = TpcnTpEvento::teCancelamento;
    ev.nSeqEvento = 1;
    ev.detEvento.nProt = QStringLiteral("141200000012345");
    ev.detEvento.xJust = QStringLiteral("Cancelamento por falha tecnica");

    const QString extra = dir.File(QStringLiteral("extra.xml"));
    QFile f(extra);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<procEventoNFe/>");
    f.close();
    const QStringList mensagem{QStringLiteral("Segue o cancelamento")};
    const QStringList anexos{extra};
    // One recipient, one line of message text, and the extra file as the only attachment the
    // caller gives. The receipt PDF is expected to be added to it.
    nfe.EnviarEmailEvento(QStringLiteral("cliente@example.test"), QStringLiteral("Cancelamento"), &mensagem, nullptr,
                          &anexos);

    const auto mails = cap.Messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].rcptTos, QStringList{QStringLiteral("cliente@example.test")});
    const QJsonObject res = test::InspectMail(mails[0].emlPath);
    EXPECT_EQ(res.value(QLatin1String("headers")).toObject().value(QLatin1String("subject")).toString(),
              QStringLiteral("Cancelamento"));
    QStringList nomes;
    // Parts without a file name are the message body and are skipped. Each attachment is compared
    // byte for byte: the PDF with the file the printout wrote, anything else with the extra XML.
    for (const QJsonValue& v : res.value(QLatin1String("parts")).toArray()) {
        const QJsonObject p = v.toObject();
        const QString nome = p.value(QLatin1String("filename")).toString();
        if (nome.isEmpty())
            continue;
        nomes << nome;
        const QByteArray dados = QByteArray::fromBase64(p.value(QLatin1String("payload_b64")).toString().toLatin1());
        if (nome.endsWith(QLatin1String(".pdf"))) {
            EXPECT_TRUE(dados.startsWith("%PDF"));
            EXPECT_EQ(dados, test::ReadBytes(danfe.ArquivoPDF()));
        } else {
            EXPECT_EQ(dados, QByteArray("<procEventoNFe/>"));
        }
    }
    // Sorting makes the check independent of the order of the parts. The PDF carries the key with
    // the "-cancelado-nfe.pdf" suffix.
    nomes.sort();
    EXPECT_EQ(nomes, (QStringList{chave + QStringLiteral("-cancelado-nfe.pdf"), QStringLiteral("extra.xml")}));
    // The sender keeps nothing for the next mail.
    EXPECT_EQ(mail.Attachments().Count(), 0);
}

}  // namespace
