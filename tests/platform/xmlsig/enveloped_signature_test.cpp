#include "platform/certstore/pkcs12.h"
#include "platform/xmlsig/enveloped_signature.h"
#include "platform/xmlsig/xml_document.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace fiscal::xmlsig {
namespace {

using fiscal::test::ReadBytes;

const QByteArray kTemplate =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
    "<Reference URI=\"#@ID@\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" /></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" /><DigestValue></DigestValue>"
    "</Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data><X509Certificate>"
    "</X509Certificate></X509Data></KeyInfo></Signature>";

// Signs the document: template before the last closing tag of docElement, identifiers of
// infElement registered.
QByteArray Sign(QByteArray xml, const QByteArray& docElement, const QString& infElement, const QString& id,
                const certstore::CertContext& ctx)
{
    QByteArray tpl = kTemplate;
    tpl.replace("@ID@", id.toUtf8());
    const QByteArray closing = "</" + docElement + ">";
    xml.insert(xml.lastIndexOf(closing), tpl);
    XmlError err;
    XmlDocPtr doc = ParseXml(xml, &err);
    EXPECT_TRUE(doc) << err.message.toStdString();
    if (!doc)
        return {};
    EXPECT_EQ(RegisterIds(doc.get(), infElement, QString()), IdStatus::Ok);
    xmlNode* sig = SelectSingleNode(doc.get(), QStringLiteral(".//ds:Signature"),
                                    QStringLiteral("xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""));
    EXPECT_NE(sig, nullptr);
    const SignOutcome r = SignEnveloped(sig, ctx.Key(), ctx.Cert());
    EXPECT_TRUE(r.Ok()) << r.code << " " << r.message.toStdString();
    QByteArray out = SerializeXml(doc.get(), false);
    out.replace("\n", "");
    return out;
}

TEST(EnvelopedSignature, SignsTheNFeVectorByteForByte)
{
    ASSERT_EQ(InitXmlSec(), XmlSecInit::Ok);
    FISCAL_REQUIRE_SHARED(unsigned_, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    FISCAL_REQUIRE_SHARED(signed_, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/certificado_teste.pfx");
    const auto p = certstore::ParsePfx(ReadBytes(pfx), "associacao");
    ASSERT_EQ(p.error, certstore::PfxError::None);
    const QByteArray out = Sign(ReadBytes(unsigned_), "NFe", "infNFe",
                                "NFe35101158716523000119550010000000011003000000", *p.context);
    EXPECT_EQ(out, ReadBytes(signed_));
}

}  // namespace
}  // namespace fiscal::xmlsig
