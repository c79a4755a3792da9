/*
 * Tests for two writers. TSignature writes an XML signature template and copies itself. TProcNFe
 * wraps one invoice and its authorisation protocol in an nfeProc document. The invoice comes from
 * XML_NFe or the file at PathNFe. The protocol comes from one of four places: fields set on the
 * object, a ready XML_prot text, a batch receipt at PathRetConsReciNFe, or a consultation answer
 * at PathRetConsSitNFe. Each result is read back through XPath and checked against the procNFe
 * schema, which may report only the errors the sample invoice already has alone. When there is
 * nothing to wrap, GerarXML returns false and leaves ArquivoFormatoXML empty.
 */
#include "fiscal/base/time_zone.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/proc_nfe.h"
#include "fiscal/formats/signature.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"
#include "platform/core/clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace fiscal;
namespace schema = fiscal::test::schema;

namespace {

// Access key the tests expect the sample invoice to carry: the output's chNFe must equal it, and
// the infNFe Id must equal "NFe" followed by it.
const QString kChave = QStringLiteral("41200323285089000185650010000013051817822496");

// A protocol filled as the component does after an authorisation answer.
void PreencherProtocolo(TProcNFe& proc)
{
    proc.Versao = QStringLiteral("4.00");
    proc.tpAmb = TpcnTipoAmbiente::taHomologacao;
    proc.verAplic = QStringLiteral("PR-v4_4_9");
    // Set without an offset: versions 3.10 and 4.00 write it with a UTC offset, while 2.00 writes
    // it bare (see ProtocolIdAndReceiptTimeByVersion).
    proc.dhRecbto = EncodeDateTime(2020, 3, 11, 15, 40, 2);
    proc.nProt = QStringLiteral("141200000012345");
    proc.digVal = QStringLiteral("OZImXzkhvK2D0ABoXkChyiO2KxQ=");
    proc.cStat = 100;
    // Holds &, < > and quotes, so the written protocol only reads back through XPath unchanged if
    // these were escaped.
    proc.xMotivo = QStringLiteral("Autorizado o uso da NF-e & <conferido> \"ok\"");
}

// What the schema finds in the invoice alone: the wrapped document must show nothing more
// (the sample invoice carries one element its schema does not allow).
QStringList ErrosDaNota(const QString& nfePath)
{
    const QString xsd = test::SharedPath(QStringLiteral("schemas/PL_009_V4/nfe_v4.00.xsd"));
    // Validate returns a list of messages, so comparing lists shows that wrapping added no error
    // of its own.
    return schema::Validate(test::ReadBytes(nfePath), xsd);
}

}  // namespace

TEST(Signature, EmptyValuesWriteTheTemplate)
{
    TSignature sig;
    // With every value empty, generation still succeeds and writes the full template with empty
    // text in each value element.
    EXPECT_TRUE(sig.GerarXML());
    const QString xml = sig.Gerador().ArquivoFormatoXML;
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Reference URI=\"\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<DigestValue></DigestValue>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<SignatureValue></SignatureValue>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<X509Certificate></X509Certificate>")));
    // The template is written on one line.
    EXPECT_FALSE(xml.contains(QLatin1Char('\n')));
    // The template carries exactly two Transform entries under its Reference.
    EXPECT_EQ(schema::XPathString(xml.toUtf8(), "count(/ds:Signature/ds:SignedInfo/ds:Reference/ds:Transforms/ds:Transform)"),
              QStringLiteral("2"));
}

TEST(Signature, LongCertificateIsWrittenWithAnAlertThatDoesNotOutliveTheCall)
{
    TSignature sig;
    sig.URI = QStringLiteral("#NFe") + kChave;
    // 1200 characters is over the length the writer allows, so GerarXML returns false with one
    // ERR_MSG_MAIOR alert but still writes the value into the text.
    sig.X509Certificate = QString(1200, QLatin1Char('A'));
    EXPECT_FALSE(sig.GerarXML());
    ASSERT_EQ(sig.Gerador().ListaDeAlertas.size(), 1);
    EXPECT_TRUE(sig.Gerador().ListaDeAlertas[0].contains(ERR_MSG_MAIOR));
    EXPECT_TRUE(sig.Gerador().ArquivoFormatoXML.contains(sig.X509Certificate));

    // A second call with a short certificate succeeds, which shows the alert list from the failed
    // call was cleared.
    sig.X509Certificate = QStringLiteral("MIIB");
    EXPECT_TRUE(sig.GerarXML());
    EXPECT_EQ(schema::XPathString(sig.Gerador().ArquivoFormatoXML.toUtf8(), "/ds:Signature/ds:SignedInfo/ds:Reference/@URI"),
              QStringLiteral("#NFe") + kChave);
}

TEST(Signature, AssignCopiesOnlyFromASignature)
{
    TSignature source;
    source.URI = QStringLiteral("#ID1");
    source.DigestValue = QStringLiteral("d");
    source.SignatureValue = QStringLiteral("s");
    source.X509Certificate = QStringLiteral("c");

    TSignature target;
    // Passed as a TPersistent pointer so the copy goes through the base-class Assign entry point.
    target.Assign(static_cast<const TPersistent*>(&source));
    EXPECT_EQ(target.URI, QStringLiteral("#ID1"));
    EXPECT_EQ(target.DigestValue, QStringLiteral("d"));
    EXPECT_EQ(target.SignatureValue, QStringLiteral("s"));
    EXPECT_EQ(target.X509Certificate, QStringLiteral("c"));

    TTimeZoneConf other;
    try {
        // Any other TPersistent kind throws EConvertError with a message naming both classes, and
        // the target keeps its earlier values.
        target.Assign(&other);
        ADD_FAILURE() << "no assignment error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot assign a TTimeZoneConf to a TSignature."));
    }
    EXPECT_EQ(target.URI, QStringLiteral("#ID1"));

    // Clear empties the copied fields.
    target.Clear();
    EXPECT_TRUE(target.URI.isEmpty() && target.X509Certificate.isEmpty());
}

TEST(ProcNFe, WrapsTheInvoiceAloneWithItsProtocol)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/nfce.xml");
    const QString nfe = QString::fromUtf8(test::ReadBytes(path));
    const QString prot = QStringLiteral("<protNFe versao=\"4.00\"><infProt Id=\"ID141200000012345\"><tpAmb>2</tpAmb>"
                                        "<verAplic>PR-v4_4_9</verAplic><chNFe>") +
                         kChave +
                         QStringLiteral("</chNFe><dhRecbto>2020-03-11T15:40:02-03:00</dhRecbto>"
                                        "<nProt>141200000012345</nProt><digVal>OZImXzkhvK2D0ABoXkChyiO2KxQ=</digVal>"
                                        "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>");

    TProcNFe proc;
    // Here the protocol is a ready text in XML_prot, so no protocol fields are set.
    proc.Versao = QStringLiteral("4.00");
    // an earlier wrapper and declaration around the invoice are dropped
    proc.XML_NFe = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\">") + nfe +
                   QStringLiteral("<protNFe>old</protNFe></nfeProc>");
    proc.XML_prot = prot;
    // On failure, the alerts are printed as the assertion message.
    ASSERT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.join(QLatin1Char('\n')).toStdString();

    const QString out = proc.Gerador().ArquivoFormatoXML;
    // Exactly one declaration, then nfeProc with its version and namespace, then the invoice
    // element with its own xmlns attribute.
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
                                        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe xmlns");
    EXPECT_TRUE(out.startsWith(head)) << out.left(200).toStdString();
    // The protocol text is appended verbatim right after the invoice closes.
    EXPECT_TRUE(out.endsWith(QStringLiteral("</NFe>") + prot + QStringLiteral("</nfeProc>")));
    // The inner declaration, the old nfeProc wrapper and its old protNFe are all gone.
    EXPECT_EQ(out.count(QStringLiteral("<?xml")), 1);
    EXPECT_FALSE(out.contains(QStringLiteral("old")));

    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/procNFe_v4.00.xsd");
    EXPECT_EQ(schema::Validate(out.toUtf8(), xsd), ErrosDaNota(path));
}

TEST(ProcNFe, ProtocolFromFieldsIsEscapedAndValid)
{
    // Shop time: the layout's date-times hold offsets from -11:00 to +12:00 only.
    FixedClock relogio(QDateTime::currentDateTimeUtc(), QTimeZone(-3 * 3600));
    ScopedClock escopo(&relogio);
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/nfce.xml");
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/procNFe_v4.00.xsd");

    TProcNFe proc;
    PreencherProtocolo(proc);
    // The invoice is read from the file. chNFe is left unset here and is filled from the invoice
    // during generation.
    proc.PathNFe = path;
    ASSERT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(proc.chNFe, kChave);

    const QByteArray out = proc.Gerador().ArquivoFormatoXML.toUtf8();
    EXPECT_EQ(schema::Validate(out, xsd), ErrosDaNota(path));
    // The parser unescapes the text, so an exact match means the special characters were escaped
    // when written.
    EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:xMotivo"), proc.xMotivo);
    // Id is "ID" followed by nProt.
    EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/@Id"), QStringLiteral("ID141200000012345"));
    EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:chNFe"), kChave);
    EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:NFe/n:infNFe/@Id"), QStringLiteral("NFe") + kChave);
    // the gathered texts stay for a second call, which wraps them again
    EXPECT_FALSE(proc.XML_NFe.isEmpty());
    EXPECT_TRUE(proc.XML_prot.startsWith(QStringLiteral("<protNFe versao=\"4.00\"><infProt")));
    // A second call, now starting from the texts the first call stored, yields the same bytes.
    ASSERT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML.toUtf8(), out);
}

TEST(ProcNFe, ProtocolIdAndReceiptTimeByVersion)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/nfce.xml");
    struct Case {
        const char* versao;
        const char* nProt;
        const char* id;
        bool offset;
    };
    // With 3.10, an nProt that already starts with "ID" still gives a single prefix. 4.00 and 2.00
    // add the prefix. Only 2.00 writes the receipt time without an offset.
    const Case cases[] = {
        {"4.00", "141200000012345", "ID141200000012345", true},
        {"3.10", "ID141200000012345", "ID141200000012345", true},
        {"2.00", "141200000012345", "ID141200000012345", false},
    };
    // Any ±hh:mm offset is accepted, so this check does not depend on the offset in force.
    const QRegularExpression withOffset(QStringLiteral("^2020-03-11T15:40:02[+-]\\d\\d:\\d\\d$"));
    for (const Case& c : cases) {
        TProcNFe proc;
        PreencherProtocolo(proc);
        proc.PathNFe = path;
        proc.Versao = QString::fromLatin1(c.versao);
        proc.nProt = QString::fromLatin1(c.nProt);
        ASSERT_TRUE(proc.GerarXML()) << c.versao;
        const QByteArray out = proc.Gerador().ArquivoFormatoXML.toUtf8();
        EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/@Id"), QString::fromLatin1(c.id));
        const QString dh = schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:dhRecbto");
        if (c.offset) {
            EXPECT_TRUE(withOffset.match(dh).hasMatch()) << dh.toStdString();
        } else {
            EXPECT_EQ(dh, QStringLiteral("2020-03-11T15:40:02"));
        }
    }
}

TEST(ProcNFe, NothingToWrapIsAFailure)
{
    test::TempDir dir;
    TProcNFe missing;
    PreencherProtocolo(missing);
    missing.chNFe = kChave;
    // A file name inside the temporary directory that is never created.
    missing.PathNFe = dir.File(QStringLiteral("absent-nfe.xml"));
    EXPECT_FALSE(missing.GerarXML());
    // A failed call writes nothing and reports the missing file among its alerts.
    EXPECT_TRUE(missing.Gerador().ArquivoFormatoXML.isEmpty());
    EXPECT_TRUE(missing.Gerador().ListaDeAlertas.join(QLatin1Char('\n')).contains(ERR_MSG_ARQUIVO_NAO_ENCONTRADO));

    struct Case {
        const char* nfe;
        const char* prot;
    };
    // Each case has an invoice or protocol that cannot be wrapped, so each must fail.
    const Case cases[] = {
        {"<nfeProc><infNFe Id=\"NFe1\"/></nfeProc>", "<protNFe/>"},  // no invoice element
        {"<NFe xmlns=\"x\"><infNFe/>", "<protNFe/>"},                 // invoice not closed
        {"<NFe xmlns=\"x\"></NFe>", " "},                             // blank protocol
    };
    for (const Case& c : cases) {
        TProcNFe proc;
        proc.Versao = QStringLiteral("4.00");
        // Stale output from before the call must be cleared by the failing call.
        proc.Gerador().ArquivoFormatoXML = QStringLiteral("<left over/>");
        proc.XML_NFe = QString::fromLatin1(c.nfe);
        proc.XML_prot = QString::fromLatin1(c.prot);
        EXPECT_FALSE(proc.GerarXML()) << c.nfe;
        EXPECT_TRUE(proc.Gerador().ArquivoFormatoXML.isEmpty()) << c.nfe;
        EXPECT_FALSE(proc.Gerador().ListaDeAlertas.isEmpty()) << c.nfe;
    }
}

TEST(ProcNFe, GathersTheProtocolOfThisInvoiceFromABatchReceipt)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/nfce.xml");
    test::TempDir dir;
    // Another invoice's key. Its protocol comes first in the receipt, so taking the first protNFe
    // would be wrong.
    const QString outra = QStringLiteral("41200323285089000185650010000013061817822490");
    auto protNFe = [](const QString& chave, const QString& nProt) {
        return QStringLiteral("<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>PR</verAplic><chNFe>") + chave +
               QStringLiteral("</chNFe><dhRecbto>2020-03-11T15:40:02-03:00</dhRecbto><nProt>") + nProt +
               QStringLiteral("</nProt><cStat>100</cStat><xMotivo>Autorizado</xMotivo></infProt></protNFe>");
    };
    const QString recibo = dir.File(QStringLiteral("recibo.xml"));
    // A batch receipt holding two protocols, one for each key.
    WriteFileAtomic(recibo, (QStringLiteral("<retConsReciNFe versao=\"4.00\"><cStat>104</cStat>") +
                             protNFe(outra, QStringLiteral("141200000000001")) +
                             protNFe(kChave, QStringLiteral("141200000000002")) + QStringLiteral("</retConsReciNFe>"))
                                .toUtf8());

    TProcNFe proc;
    proc.Versao = QStringLiteral("4.00");
    proc.nProt = QStringLiteral("999");  // a stale number must not pick another invoice's protocol
    proc.PathNFe = path;
    proc.PathRetConsReciNFe = recibo;
    ASSERT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.join(QLatin1Char('\n')).toStdString();
    // nProt and XML_prot are replaced by those of the protocol whose chNFe matches the invoice
    // being wrapped.
    EXPECT_EQ(proc.nProt, QStringLiteral("141200000000002"));
    EXPECT_EQ(proc.XML_prot, protNFe(kChave, QStringLiteral("141200000000002")));
    EXPECT_TRUE(proc.Gerador().ArquivoFormatoXML.endsWith(proc.XML_prot + QStringLiteral("</nfeProc>")));

    TProcNFe semProtocolo;
    semProtocolo.Versao = QStringLiteral("4.00");
    semProtocolo.PathNFe = path;
    // A receipt path that does not exist leaves no protocol, so generation fails with empty
    // output.
    semProtocolo.PathRetConsReciNFe = dir.File(QStringLiteral("absent.xml"));
    EXPECT_FALSE(semProtocolo.GerarXML());
    EXPECT_TRUE(semProtocolo.Gerador().ArquivoFormatoXML.isEmpty());
}

TEST(ProcNFe, BuildsTheProtocolFromAConsultationAnswer)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/nfce.xml");
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/procNFe_v4.00.xsd");
    test::TempDir dir;
    struct Case {
        int cStat;
        const char* nProt;
        const char* dhRecbto;
    };
    // The answer carries both an infProt and an infCanc. Its cStat decides which one supplies
    // nProt and dhRecbto. cStat 101 takes the cancellation's number and time.
    const Case cases[] = {
        {100, "141200000012345", "2020-03-11T15:40:02-03:00"},  // authorised: infProt
        {101, "141200000099999", "2020-03-12T09:00:00-03:00"},  // cancelled: infCanc
    };
    for (const Case& c : cases) {
        // %1 takes the case's cStat and %2 the invoice key. xMotivo is escaped here and must come
        // out as plain "Texto & mais".
        const QString resposta =
            QStringLiteral("<retConsSitNFe versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>PR-v4</verAplic><cStat>%1</cStat>"
                           "<xMotivo>Texto &amp; mais</xMotivo><chNFe>%2</chNFe>"
                           "<protNFe versao=\"4.00\"><infProt><dhRecbto>2020-03-11T15:40:02-03:00</dhRecbto>"
                           "<nProt>141200000012345</nProt><digVal>OZIm</digVal></infProt></protNFe>"
                           "<retCancNFe><infCanc><dhRecbto>2020-03-12T09:00:00-03:00</dhRecbto>"
                           "<nProt>141200000099999</nProt></infCanc></retCancNFe></retConsSitNFe>")
                .arg(c.cStat)
                .arg(kChave);
        const QString arquivo = dir.File(QStringLiteral("sit%1.xml").arg(c.cStat));
        WriteFileAtomic(arquivo, resposta.toUtf8());

        TProcNFe proc;
        proc.Versao = QStringLiteral("4.00");
        proc.PathNFe = path;
        proc.PathRetConsSitNFe = arquivo;
        // The protocol's tpAmb, verAplic, cStat and xMotivo are taken from the answer's top level,
        // and the Id is built as "ID" plus the chosen nProt.
        ASSERT_TRUE(proc.GerarXML()) << c.cStat;
        const QByteArray out = proc.Gerador().ArquivoFormatoXML.toUtf8();
        EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/@Id"),
                  QStringLiteral("ID") + QString::fromLatin1(c.nProt));
        EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:nProt"), QString::fromLatin1(c.nProt));
        EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:dhRecbto"),
                  QString::fromLatin1(c.dhRecbto));
        EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:xMotivo"), QStringLiteral("Texto & mais"));
        EXPECT_EQ(schema::XPathString(out, "/n:nfeProc/n:protNFe/n:infProt/n:cStat"), QString::number(c.cStat));
        // the answer has no message pair: none is written, and the authorised document passes the schema
        EXPECT_EQ(schema::XPathString(out, "count(//n:cMsg | //n:xMsg)"), QStringLiteral("0"));
        // Only the authorised answer is checked against the schema.
        if (c.cStat == 100) {
            EXPECT_EQ(schema::Validate(out, xsd), ErrosDaNota(path));
        }
    }
}
