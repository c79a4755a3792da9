// Signed invoices checked the way an outside verifier checks them: each document is made here from
// a fixture invoice and keys of the test PKI (the shop's, a stranger's, the tax authority's), and
// every flavour's verdict must equal `xmlsec1 --verify` on the same bytes, pointed at the Signature
// whose reference names the element asked.
#include "fiscal/base/exception.h"
#include "fiscal/formats/nfe.h"
#include "fiscal/formats/nfe_reader.h"
#include "fiscal/formats/ret_evento_nfe.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/ssl_classes.h"
#include "platform/certstore/cert_store.h"
#include "platform/xmlsig/xml_document.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fiscal {
namespace {

using test::TestCert;
using test::TestCertSpec;
using test::TestPki;

#define kNFeUnsigned "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml"

const char* const kDsig = "http://www.w3.org/2000/09/xmldsig#";

struct Flavour {
    const char* name;
    TSSLXmlSignLib lib;
};
const Flavour kVerifiers[] = {
    {"xsMsXml", TSSLXmlSignLib::xsMsXml},
    {"xsMsXmlCapicom", TSSLXmlSignLib::xsMsXmlCapicom},
    {"xsXmlSec", TSSLXmlSignLib::xsXmlSec},
    {"xsLibXml2", TSSLXmlSignLib::xsLibXml2},
};

std::unique_ptr<TDFeSSL> Facade(TSSLXmlSignLib lib, const TestCert* c = nullptr)
{
    auto f = std::make_unique<TDFeSSL>();
    f->SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    f->SetSSLXmlSignLib(lib);
    if (c) {
        f->SetArquivoPFX(c->pfxFile);
        f->SetSenha(c->password);
    }
    return f;
}

struct Tool {
    int exitCode = -1;
    QString output;
};

Tool Run(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xmlsec1"), args);
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// The first Signature whose reference names the Id of the first element of that name: the one a
// document with several signatures is checked by.
QString SignatureOver(const QString& element)
{
    return QStringLiteral("//*[local-name()='Signature' and namespace-uri()='%1']"
                          "[*[local-name()='SignedInfo']/*[local-name()='Reference']"
                          "/@URI=concat('#',//*[local-name()='%2']/@Id)]")
        .arg(QLatin1String(kDsig), element);
}

// xmlsec1's verdict on the Signature over infElement: the certificate of the signature's KeyInfo,
// identifiers on infElement of the invoice namespace only.
Tool XmlSec1Verify(const QByteArray& xml, const QString& infElement = QStringLiteral("infNFe"))
{
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("doc.xml")));
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    return Run({QStringLiteral("--verify"), QStringLiteral("--insecure"), QStringLiteral("--id-attr:Id"),
                QStringLiteral("http://www.portalfiscal.inf.br/nfe:") + infElement,
                QStringLiteral("--node-xpath"), SignatureOver(infElement), f.fileName()});
}

// The template over idElement signed by xmlsec1 itself, identifiers registered on idElement; the
// template is the Signature whose reference names idElement's Id, or the one nodeXPath selects.
QByteArray XmlSec1Sign(const QByteArray& xml, const TestCert& c, const QString& idElement,
                       const QString& nodeXPath = QString())
{
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("tpl.xml")));
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    const QString out = dir.File(QStringLiteral("out.xml"));
    const Tool t = Run({QStringLiteral("--sign"), QStringLiteral("--privkey-pem"), c.keyFile + QLatin1Char(',') + c.certFile,
                        QStringLiteral("--id-attr:Id"), idElement, QStringLiteral("--node-xpath"),
                        nodeXPath.isEmpty() ? SignatureOver(idElement) : nodeXPath, QStringLiteral("--output"), out, f.fileName()});
    EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
    return test::ReadBytes(out);
}

const char* const kC14NTransform = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kEnvelopedTransform = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// The enveloped template with the given prefix ("" or "ds:") and reference.
QByteArray Template(const QByteArray& p, const QByteArray& uri)
{
    const QByteArray decl = p.isEmpty() ? QByteArray(" xmlns=\"") + kDsig + "\"" : " xmlns:ds=\"" + QByteArray(kDsig) + "\"";
    return "<" + p + "Signature" + decl + "><" + p + "SignedInfo><" + p +
           "CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><" + p +
           "SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><" + p + "Reference URI=\"" + uri +
           "\"><" + p + "Transforms><" + p +
           "Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><" + p +
           "Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></" + p + "Transforms><" + p +
           "DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><" + p + "DigestValue></" + p +
           "DigestValue></" + p + "Reference></" + p + "SignedInfo><" + p + "SignatureValue></" + p +
           "SignatureValue><" + p + "KeyInfo><" + p + "X509Data></" + p + "X509Data></" + p + "KeyInfo></" + p +
           "Signature>";
}

QByteArray Cert64(const TestCert& c) { return c.certDer.toBase64(); }

// The certificate of the signature's key information replaced by another one.
QByteArray ClaimedBy(QByteArray xml, const TestCert& real, const TestCert& claimed)
{
    const QByteArray from = "<X509Certificate>" + Cert64(real) + "</X509Certificate>";
    const qsizetype p = xml.lastIndexOf(from);
    EXPECT_GE(p, 0);
    return xml.replace(p, from.size(), "<X509Certificate>" + Cert64(claimed) + "</X509Certificate>");
}

QByteArray SignatureOf(const QByteArray& xml)
{
    const qsizetype a = xml.indexOf("<Signature");
    const qsizetype b = xml.indexOf("</Signature>");
    return xml.mid(a, b + 12 - a);
}

// The signed invoice as the tax authority returns it once authorised, the protocol after it.
QByteArray Authorised(const QByteArray& signedNFe, const QByteArray& protNFe)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
           signedNFe.mid(signedNFe.indexOf("<NFe")) + protNFe + "</nfeProc>";
}

const char* const kProtId = "ID135100000000001";

// The authority's protocol, then the given signature (or template) as the last child of protNFe.
QByteArray ProtNFe(const QByteArray& signature)
{
    return QByteArray("<protNFe versao=\"4.00\"><infProt Id=\"") + kProtId +
           "\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL_005c</verAplic>"
           "<chNFe>35101158716523000119550010000000011003000000</chNFe><dhRecbto>2010-11-02T10:15:00</dhRecbto>"
           "<nProt>135100000000001</nProt><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>" +
           signature + "</protNFe>";
}

// One character of the text between open and close changed.
QByteArray Flipped(QByteArray xml, const char* open, int offset)
{
    const qsizetype p = xml.indexOf(open) + qstrlen(open) + offset;
    xml[p] = xml[p] == 'A' ? 'B' : 'A';
    return xml;
}

// The template with other transforms: each given as the whole Transform element.
QByteArray TemplateWith(const QByteArray& uri, const QByteArray& transforms)
{
    QByteArray t = Template("", uri);
    const qsizetype a = t.indexOf("<Transforms>") + 12;
    return t.replace(a, t.indexOf("</Transforms>") - a, transforms);
}

QByteArray Transform(const char* algorithm, const QByteArray& content = QByteArray())
{
    return QByteArray("<Transform Algorithm=\"") + algorithm + "\">" + content + "</Transform>";
}

const char* const kXPathTransform = "http://www.w3.org/TR/1999/REC-xpath-19991116";

// A signed document, whether xmlsec1 takes it, and whether the layout refuses it all the same.
struct Documento {
    const char* name;
    QByteArray xml;
    bool valid;  // what xmlsec1 must say too, so the row shows what it means
    const char* infElement = "infNFe";
    const char* why = nullptr;  // part of every flavour's message, when given
    bool layout = false;  // valid for xmlsec1, refused by the layout's rules
    const char* schema = nullptr;  // the published schema the document is valid against
};

// What a reader of the invoice takes from a document: the infNFe Id, vNF and the first item's
// vProd.
struct Valores {
    QString id;
    QString vNF;
    QString vProd;
};

// The invoice reader's values (the text as the invoice item hands it over).
Valores LidosPeloLeitor(const QByteArray& xml)
{
    TNFe nfe;
    TNFeR r(&nfe);
    r.Leitor().Arquivo = QString::fromUtf8(xml).remove(QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
    r.LerXml();
    return {nfe.infNFe.ID, QString::number(nfe.Total.ICMSTot.vNF.ToDouble(), 'f', 2),
            nfe.Det.Count() > 0 ? QString::number(nfe.Det[0].Prod.vProd.ToDouble(), 'f', 2) : QString()};
}

xmlNode* Primeiro(xmlNode* n, const char* nome, bool comId)
{
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(n->name, BAD_CAST nome) &&
            (!comId || (xmlHasNsProp(n, BAD_CAST "Id", nullptr) && n->ns &&
                        xmlStrEqual(n->ns->href, BAD_CAST "http://www.portalfiscal.inf.br/nfe"))))
            return n;
        if (xmlNode* f = Primeiro(n->children, nome, comId))
            return f;
    }
    return nullptr;
}

// The same values as libxml2 reads them from the element xmlsec1 checks: the first infNFe of the
// invoice namespace that carries an Id.
Valores LidosDoElementoVerificado(const QByteArray& xml)
{
    xmlsig::XmlDocPtr doc = xmlsig::ParseXml(xml);
    xmlNode* inf = doc ? Primeiro(xmlDocGetRootElement(doc.get()), "infNFe", true) : nullptr;
    if (!inf)
        return {};
    const auto numero = [](xmlNode* n) {
        return n ? QString::number(xmlsig::NodeText(n).trimmed().toDouble(), 'f', 2) : QString();
    };
    xmlChar* id = xmlGetNoNsProp(inf, BAD_CAST "Id");
    Valores v{QString::fromUtf8(reinterpret_cast<const char*>(id)),
              numero(Primeiro(Primeiro(inf->children, "ICMSTot", false), "vNF", false)),
              numero(Primeiro(Primeiro(inf->children, "det", false), "vProd", false))};
    xmlFree(id);
    return v;
}

const char* const kChaveEpec = "35101158716523000119550010000000011003000000";

// An EPEC event of the invoice (issued in contingency), the signature (or template) given after
// infEvento; the root declares the namespace when ns is set.
QByteArray EventoEpec(const QByteArray& assinatura, bool ns = true)
{
    return QByteArray("<evento") + (ns ? " xmlns=\"http://www.portalfiscal.inf.br/nfe\"" : "") +
           " versao=\"1.00\"><infEvento Id=\"ID110140" + kChaveEpec +
           "01\"><cOrgao>91</cOrgao><tpAmb>2</tpAmb><CNPJ>58716523000119</CNPJ><chNFe>" + kChaveEpec +
           "</chNFe><dhEvento>2010-11-03T10:00:00-03:00</dhEvento><tpEvento>110140</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>EPEC"
           "</descEvento><cOrgaoAutor>35</cOrgaoAutor><tpAutor>1</tpAutor><verAplic>1.0</verAplic>"
           "<dhEmi>2010-11-03T09:55:00-03:00</dhEmi><tpNF>1</tpNF><IE>123456789012</IE><dest><UF>SP</UF>"
           "<CNPJ>99999090910270</CNPJ><vNF>833.12</vNF><vICMS>0.00</vICMS><vST>0.00</vST></dest></detEvento>"
           "</infEvento>" +
           assinatura + "</evento>";
}

// The authority's reply to an EPEC: registered, and the keys of the shop's EPEC invoices not yet
// reconciled.
QByteArray RetornoEpec()
{
    return QByteArray("<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>AN_1.0</verAplic>"
                      "<cOrgao>91</cOrgao><cStat>136</cStat><xMotivo>Evento registrado, mas nao vinculado a NF-e"
                      "</xMotivo><chNFe>") +
           kChaveEpec +
           "</chNFe><tpEvento>110140</tpEvento><xEvento>EPEC autorizado</xEvento><nSeqEvento>1</nSeqEvento>"
           "<cOrgaoAutor>35</cOrgaoAutor><dhRegEvento>2010-11-03T10:00:05-03:00</dhRegEvento>"
           "<nProt>891100000000001</nProt><chNFePend>35101158716523000119550010000000021003000009</chNFePend>"
           "<chNFePend>35101158716523000119550010000000031003000004</chNFePend></infEvento></retEvento>";
}

class Adversarial : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xmlsec1")).isEmpty())
            GTEST_SKIP() << "xmlsec1 is not installed (scripts/setup installs it)";
        const QString path = test::SharedPath(QStringLiteral(kNFeUnsigned));
        ASSERT_FALSE(path.isEmpty());
        TestCertSpec s;
        s.name = QStringLiteral("assinatura-loja");
        s.subject = QStringLiteral("/C=BR/O=Loja/CN=LOJA TESTE:11222333000181");
        loja_ = &TestPki::Shared().Issue(s);
        s.name = QStringLiteral("assinatura-estranho");
        s.subject = QStringLiteral("/C=BR/O=Outro/CN=ESTRANHO");
        s.bits = 1024;  // keys are shared per size: another size gives another key
        estranho_ = &TestPki::Shared().Issue(s);
        s.name = QStringLiteral("assinatura-autoridade");
        s.subject = QStringLiteral("/C=BR/O=Autoridade/CN=AUTORIDADE TESTE");
        s.bits = 1536;
        autoridade_ = &TestPki::Shared().Issue(s);
        base_ = test::ReadBytes(path).replace("</infAdFisco>", "</infAdFisco><infCpl>Obrigado</infCpl>");
    }

    QByteArray Sign(const TestCert& c, const QByteArray& xml, TSSLXmlSignLib lib = TSSLXmlSignLib::xsXmlSec)
    {
        return Facade(lib, &c)->Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe"));
    }

    // The documents of the adversarial table, made from the fixture invoice.
    std::vector<Documento> Documentos();

    const TestCert* loja_ = nullptr;
    const TestCert* estranho_ = nullptr;
    const TestCert* autoridade_ = nullptr;
    QByteArray base_;
};

std::vector<Documento> Adversarial::Documentos()
{
    const TestCert& a = *loja_;
    const TestCert& b = *estranho_;
    const QByteArray good = Sign(a, base_);
    const QByteArray certB = "<X509Certificate>" + Cert64(b) + "</X509Certificate>";

    // Signed by the stranger over a text that also holds the stranger's certificate, then the
    // key information made to claim the shop's certificate.
    const QByteArray cdata = ClaimedBy(
        Sign(b, QByteArray(base_).replace("<infCpl>Obrigado</infCpl>", "<infCpl><![CDATA[" + certB + "]]></infCpl>")),
        b, a);
    const QByteArray byStranger = ClaimedBy(Sign(b, base_), b, a);
    const QByteArray commentInside = QByteArray(byStranger).replace("<ide>", "<!--" + certB + "--><ide>");
    const QByteArray commentBefore = QByteArray(byStranger).replace("?><NFe", "?><!--" + certB + "--><NFe");

    // A genuine signature gone stale, then a valid one by another key.
    const QByteArray alteredByB = Sign(b, QByteArray(base_).replace("FIMATEC TEXTIL LTDA", "OUTRA EMPRESA LTDA"));
    QByteArray twoSignatures = alteredByB;
    twoSignatures.insert(twoSignatures.indexOf("<Signature"), SignatureOf(good));

    // A valid signature of another element of the invoice.
    const QByteArray otherId = XmlSec1Sign(QByteArray(base_)
                                               .replace("<emit>", "<emit Id=\"outro\">")
                                               .replace("</NFe>", Template("", "#outro") + "</NFe>"),
                                           a, QStringLiteral("emit"));

    // The signed element moved under a wrapper, a forged copy in its place.
    const qsizetype i = good.indexOf("<infNFe");
    const qsizetype j = good.indexOf("</infNFe>") + 9;
    const QByteArray genuine = good.mid(i, j - i);
    const QByteArray wrapped = good.left(i) + QByteArray(genuine).replace("FIMATEC TEXTIL LTDA", "OUTRA EMPRESA LTDA") +
                               "<Extra>" + genuine + "</Extra>" + good.mid(j);

    QByteArray spaced = good;
    spaced.replace("<Signature xmlns", "\n    <Signature xmlns")
        .replace("</Signature>", "</Signature>\n")
        .replace("<infNFe", "\n  <infNFe");

    const QByteArray prefixed = XmlSec1Sign(QByteArray(base_).replace("</NFe>", Template("ds:", "#NFe35101158716523000119550010000000011003000000") + "</NFe>"),
                                            a, QStringLiteral("infNFe"));
    EXPECT_TRUE(prefixed.contains("<ds:X509Certificate>"));

    // The authorised invoice: the shop's signature over infNFe, the authority's over infProt.
    const QByteArray proc = XmlSec1Sign(Authorised(good, ProtNFe(Template("", QByteArray("#") + kProtId))),
                                        *autoridade_, QStringLiteral("infProt"));
    const QByteArray procChanged = QByteArray(proc).replace("<cStat>100</cStat>", "<cStat>101</cStat>");
    // The shop's signature gone stale in its place, a valid one by another key over the same
    // infNFe after the authority's.
    const QByteArray procTwoOverNFe =
        Authorised(QByteArray(alteredByB).replace(SignatureOf(alteredByB), SignatureOf(good)),
                   ProtNFe(SignatureOf(proc.mid(proc.indexOf("<protNFe"))) + SignatureOf(alteredByB)));
    // The invoice's signature copied where the protocol's belongs.
    const QByteArray procNFeSignatureInProt = Authorised(good, ProtNFe(SignatureOf(good)));

    // Values the signature covers, written otherwise or hidden from the canonical form.
    const QByteArray vNF = "<vNF>833.12</vNF>";
    const QByteArray commentTotal = QByteArray(good).replace("<ICMSTot>", "<ICMSTot><!--<vNF>0.01</vNF>-->");
    const QByteArray commentSplit = QByteArray(good).replace(vNF, "<vNF>8<!---->33.12</vNF>");
    const QByteArray characterReference = QByteArray(good).replace(vNF, "<vNF>&#56;33.12</vNF>");
    const QByteArray hexReference = QByteArray(good).replace(vNF, "<vNF>&#x38;&#x33;3.12</vNF>");
    const QByteArray cdataValue = QByteArray(good).replace(vNF, "<vNF><![CDATA[833.12]]></vNF>");
    // where a consumer invoice carries its query code
    const QByteArray cdataAfter = QByteArray(good).replace(
        "</infNFe>", "</infNFe><infNFeSupl><qrCode><![CDATA[http://nfce/qr?p=1&v=2]]></qrCode></infNFeSupl>");
    // Signed with it: a processing instruction is part of the canonical form, its text is not.
    const QByteArray processingInstruction =
        Sign(a, QByteArray(base_).replace("<ICMSTot>", "<ICMSTot><?nota <vNF>0.01</vNF>?>"));

    // A forged first infNFe whose identifier is another attribute, the genuine one moved after it.
    const QByteArray forged = QByteArray(genuine).replace("<infNFe Id=", "<infNFe xId=").replace(vNF, "<vNF>0.01</vNF>");
    const QByteArray xIdFirst = good.left(i) + forged + "<infNFeSupl>" + genuine + "</infNFeSupl>" + good.mid(j);
    const QByteArray prefixedIdFirst =
        good.left(i) + QByteArray(forged).replace("<infNFe xId=", "<infNFe xmlns:a=\"urn:a\" a:Id=") + "<infNFeSupl>" +
        genuine + "</infNFeSupl>" + good.mid(j);
    // An infNFe of another namespace, signed.
    const QByteArray foreign = Sign(a, QByteArray(base_).replace("<infNFe Id=", "<infNFe xmlns=\"urn:outro\" Id="));

    // Decoys inside Signature.
    const QByteArray nfeId = "#NFe35101158716523000119550010000000011003000000";
    const QByteArray decoySignedInfo = QByteArray(good).replace(
        "<SignedInfo>", "<SignedInfo xmlns=\"urn:outro\"><Reference URI=\"" + nfeId + "\"/></SignedInfo><SignedInfo>");
    const QByteArray objectInside = QByteArray(good).replace("</SignedInfo>", "</SignedInfo><Object>x</Object>");

    // References and transforms outside the layout, signed by xmlsec1.
    const auto signedWith = [&](const QByteArray& uri, const QByteArray& transforms) {
        return XmlSec1Sign(QByteArray(base_).replace("</NFe>", TemplateWith(uri, transforms) + "</NFe>"), a,
                           QStringLiteral("infNFe"));
    };
    const QByteArray xpath = signedWith(nfeId, Transform(kEnvelopedTransform) +
                                                   Transform(kXPathTransform, "<XPath>1</XPath>") +
                                                   Transform(kC14NTransform));
    const QByteArray noEnveloped = signedWith(nfeId, Transform(kC14NTransform));

    // Fake groups where the signature covers nothing, the real group's tags written with a tab
    // (canonical XML writes them without it, so the signature holds).
    const QByteArray totalFalso = "<total><ICMSTot><vNF>0.01</vNF></ICMSTot></total>";
    const QByteArray tabulado = QByteArray(good).replace("<total>", "<total\t>").replace("</total>", "</total\t>");
    const QByteArray procNFeRoot =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
        totalFalso + tabulado.mid(tabulado.indexOf("<NFe")) + "</procNFe>";
    const QByteArray emKeyInfo = QByteArray(tabulado).replace("<KeyInfo>", "<KeyInfo>" + totalFalso);
    const QByteArray emX509Data = QByteArray(tabulado).replace("<X509Data>", "<X509Data>" + totalFalso);
    const QByteArray emQrCode = QByteArray(tabulado).replace(
        "</infNFe>", "</infNFe><infNFeSupl><qrCode>http://nfce/qr?p=1" + totalFalso +
                         "</qrCode><urlChave>http://nfce</urlChave></infNFeSupl>");
    const QByteArray emXMotivo =
        QByteArray(proc).replace("<total>", "<total\t>").replace("</total>", "</total\t>")
            .replace("<xMotivo>Autorizado o uso da NF-e", "<xMotivo>Autorizado o uso da NF-e" + totalFalso);
    // The real vNF written with a prefix of the invoice namespace, signed so.
    const QByteArray vNFPrefixado = Sign(
        a, QByteArray(base_).replace(vNF, "<n:vNF xmlns:n=\"http://www.portalfiscal.inf.br/nfe\">833.12</n:vNF>"));
    // An attribute of NFe with an undeclared prefix, named infNFe and carrying another Id.
    const QByteArray prefixoNaoDeclarado = QByteArray(good).replace(
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">",
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" a:infNFe =' Id=\"NFe35101158716523000119550010000000021003000009\"'>");

    // A genuine correction letter of the invoice, a cancellation of another invoice inside its
    // KeyInfo.
    const auto evento = [](const char* tipo, const char* chave, const QByteArray& det) {
        return QByteArray("<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento Id=\"ID") +
               tipo + chave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>58716523000119</CNPJ><chNFe>" + chave +
               "</chNFe><dhEvento>2010-11-03T10:00:00-03:00</dhEvento><tpEvento>" + tipo +
               "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">" + det +
               "</detEvento></infEvento></evento>";
    };
    const QByteArray cartaDeCorrecao = Facade(TSSLXmlSignLib::xsXmlSec, &a)->Assinar(
        evento("110110", "35101158716523000119550010000000011003000000",
               "<descEvento>Carta de Correcao</descEvento><xCorrecao>Volumes: 4</xCorrecao>"),
        QStringLiteral("evento"), QStringLiteral("infEvento"));
    const QByteArray eventoNoKeyInfo = QByteArray(cartaDeCorrecao).replace(
        "<KeyInfo>", "<KeyInfo>" + evento("110111", "35101158716523000119550010000000021003000009",
                                          "<descEvento>Cancelamento</descEvento><nProt>135100000000002</nProt>"
                                          "<xJust>Cancelada a pedido</xJust>"));
    const QByteArray cancelamento =
        evento("110111", "35101158716523000119550010000000021003000009",
               "<descEvento>Cancelamento</descEvento><nProt>135100000000002</nProt><xJust>Cancelada a pedido</xJust>");
    const QByteArray noLote = "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>" +
                              cartaDeCorrecao.mid(cartaDeCorrecao.indexOf("<evento")) + "</envEvento>";
    const auto mensagem = [](const QByteArray& corpo) {
        return "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">" + corpo +
               "</nfeDadosMsg>";
    };
    // The reply of the authority after the letter, a cancellation inside its xMotivo.
    const QByteArray registrado =
        "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">" +
        cartaDeCorrecao.mid(cartaDeCorrecao.indexOf("<evento")) +
        "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP</verAplic><cOrgao>35</cOrgao>"
        "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>35101158716523000119550010000000011003000000"
        "</chNFe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2010-11-03T10:00:05-03:00"
        "</dhRegEvento><nProt>135100000000003</nProt></infEvento></retEvento></procEventoNFe>";
    // An EPEC signed by the shop; the processed event with the reply listing pending keys; the
    // event in its batch inheriting the namespace; one whose enveloped transform carries an XPath
    // element (the signature schema allows it, the transform takes no parameter).
    const QByteArray epec = Facade(TSSLXmlSignLib::xsXmlSec, &a)->Assinar(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + EventoEpec(QByteArray()), QStringLiteral("evento"),
        QStringLiteral("infEvento"));
    const QByteArray eventoEpec = epec.mid(epec.indexOf("<evento"));
    const QByteArray procEpec = "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">" +
                                eventoEpec + RetornoEpec() + "</procEventoNFe>";
    const QByteArray loteEpecHerdado =
        "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>" +
        QByteArray(eventoEpec).replace("<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" ", "<evento ") +
        "</envEvento>";
    const QByteArray idEpec = QByteArray("#ID110140") + kChaveEpec + "01";
    const QByteArray xpathNoEnveloped =
        Transform(kEnvelopedTransform, "<XPath>not(ancestor-or-self::Signature)</XPath>") + Transform(kC14NTransform);
    const QByteArray epecXPath =
        XmlSec1Sign(EventoEpec(TemplateWith(idEpec, xpathNoEnveloped)), a, QStringLiteral("infEvento"));
    // The authority's signature of an authorised invoice with a second reference.
    QByteArray procDuasReferencias = proc;
    procDuasReferencias.insert(procDuasReferencias.lastIndexOf("</SignedInfo>"),
                               QByteArray("<Reference URI=\"#") + kProtId + "\"><Transforms>" + Transform(kEnvelopedTransform) +
                                   Transform(kC14NTransform) +
                                   "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
                                   "<DigestValue>AAAA</DigestValue></Reference>");

    // A value of the invoice written with a prefix nothing declares, signed so.
    const QByteArray vNFNaoDeclarado = Sign(a, QByteArray(base_).replace(vNF, "<a:vNF>833.12</a:vNF>"));

    return {
        {"processed EPEC, the reply listing pending keys", procEpec, true, "infEvento", nullptr, false,
         "procEPEC_v1.00.xsd"},
        {"EPEC in its batch, the event inheriting the namespace", loteEpecHerdado, true, "infEvento", nullptr, false,
         "envEPEC_v1.00.xsd"},
        {"EPEC whose enveloped-signature transform holds an XPath element", epecXPath, true, "infEvento", nullptr,
         false, "EPEC_v1.00.xsd"},
        {"authorised invoice, a second Reference in the authority's signature", procDuasReferencias, true, "infNFe",
         "<Reference> fora do leiaute em <SignedInfo>", true},
        {"vNF with an undeclared prefix", vNFNaoDeclarado, true, "infNFe", "a:vNF", true},
        {"correction letter in its batch, inside the web-service message", mensagem(noLote), true, "infEvento"},
        {"a cancellation beside the batch in the web-service message", mensagem(noLote + cancelamento), true,
         "infEvento", "<nfeDadosMsg>", true},
        {"correction letter with the authority's reply", registrado, true, "infEvento"},
        {"a cancellation inside the reply's xMotivo",
         QByteArray(registrado).replace("</xMotivo>", cancelamento + "</xMotivo>"), true, "infEvento",
         "<evento> fora do leiaute em <xMotivo>", true},
        {"genuine correction letter", cartaDeCorrecao, true, "infEvento"},
        {"a cancellation of another invoice inside the correction letter's KeyInfo", eventoNoKeyInfo, true,
         "infEvento", "<evento> fora do leiaute em <KeyInfo>", true},
        {"fake total in a procNFe root", procNFeRoot, true, "infNFe", "<procNFe>", true},
        {"fake total inside KeyInfo", emKeyInfo, true, "infNFe", "<total> fora do leiaute em <KeyInfo>", true},
        {"fake total inside X509Data", emX509Data, true, "infNFe", "<total> fora do leiaute em <X509Data>", true},
        {"fake total inside qrCode", emQrCode, true, "infNFe", "<total> fora do leiaute em <qrCode>", true},
        {"fake total inside xMotivo: the shop's signature", emXMotivo, true, "infNFe",
         "<total> fora do leiaute em <xMotivo>", true},
        {"fake total inside xMotivo: the authority's signature", emXMotivo, false, "infProt",
         "<total> fora do leiaute em <xMotivo>", true},
        {"vNF with a prefix of the invoice namespace", vNFPrefixado, true, "infNFe", "<n:vNF>", true},
        {"undeclared prefix on an attribute named infNFe", prefixoNaoDeclarado, true, "infNFe", "a:infNFe", true},
        {"genuine", good, true},
        {"stranger's certificate in a CDATA section of infCpl", cdata, false},
        {"stranger's certificate in a comment inside infNFe", commentInside, false},
        {"stranger's certificate in a comment before the root", commentBefore, false},
        {"stranger's signature claiming the shop's certificate", byStranger, false},
        {"two Signature elements, a stale one first", twoSignatures, false},
        {"reference to an Id other than the signed element's", otherId, false},
        {"signed element under a wrapper beside a forged copy", wrapped, false},
        {"changed byte in DigestValue", Flipped(good, "<DigestValue>", 3), false},
        {"changed byte in SignatureValue", Flipped(good, "<SignatureValue>", 10), false},
        {"changed byte in the signed text", QByteArray(good).replace("FIMATEC TEXTIL LTDA", "FIMATEC TEXTIL LTDB"), false},
        {"whitespace before and after Signature and between elements", spaced, true},
        {"line break at the end of the file", good + "\n", true},
        {"ds: prefix", prefixed, true},
        {"authorised invoice: the shop's signature", proc, true},
        {"authorised invoice: the authority's signature", proc, true, "infProt"},
        {"authorised invoice, protocol changed: the shop's signature", procChanged, true},
        {"authorised invoice, protocol changed: the authority's signature", procChanged, false, "infProt"},
        {"authorised invoice, a second Signature over infNFe, a stale one first", procTwoOverNFe, false, "infNFe",
         "Erro: O XML contém mais de um elemento de Assinatura"},
        {"authorised invoice, a second Signature over infNFe: the authority's signature", procTwoOverNFe, true,
         "infProt", "<Signature> fora do leiaute em <protNFe>", true},
        {"authorised invoice, the shop's signature where the authority's belongs", procNFeSignatureInProt, false,
         "infProt", "Erro: A referência da Assinatura não aponta para \"infProt\""},
        {"comment with another vNF inside ICMSTot", commentTotal, true, "infNFe", "comentário", true},
        {"comment splitting vNF", commentSplit, true, "infNFe", "comentário", true},
        {"CDATA section holding vNF", cdataValue, true, "infNFe", "CDATA", true},
        {"CDATA section in infNFeSupl, after the signed element", cdataAfter, true},
        {"processing instruction inside ICMSTot", processingInstruction, true, "infNFe", "instrução de processamento",
         true},
        {"decimal character reference in vNF", characterReference, true},
        {"hexadecimal character references in vNF", hexReference, true},
        {"forged first infNFe with xId, the signed one inside infNFeSupl", xIdFirst, true, "infNFe",
         "Erro: A referência da Assinatura não aponta para \"infNFe\"", true},
        {"forged first infNFe with a:Id, the signed one inside infNFeSupl", prefixedIdFirst, false, "infNFe",
         "Erro: A referência da Assinatura não aponta para \"infNFe\""},
        {"signed infNFe of another namespace", foreign, false},
        {"a SignedInfo of another namespace first in Signature", decoySignedInfo, false},
        {"an Object between SignedInfo and SignatureValue", objectInside, false},
        {"XPath transform before the canonical form", xpath, true, "infNFe", kXPathTransform, true},
        {"no enveloped-signature transform", noEnveloped, true, "infNFe", kC14NTransform, true},
    };
}

TEST_F(Adversarial, EveryFlavourAgreesWithXmlSec1)
{
    for (const Documento& r : Documentos()) {
        SCOPED_TRACE(r.name);
        const QString infElement = QString::fromLatin1(r.infElement);
        const Tool t = XmlSec1Verify(r.xml, infElement);
        const bool xmlsec1 = t.exitCode == 0;
        EXPECT_EQ(xmlsec1, r.valid) << t.output.toStdString();
        if (r.schema) {
            const QString xsd = test::SharedPath(QStringLiteral("schemas/PL_009_V4/") + QLatin1String(r.schema));
            ASSERT_FALSE(xsd.isEmpty()) << r.schema;
            const QStringList erros = test::schema::Validate(r.xml, xsd);
            EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
        }
        for (const Flavour& f : kVerifiers) {
            SCOPED_TRACE(f.name);
            QString msg;
            bool ok = false;
            try {
                ok = Facade(f.lib)->VerificarAssinatura(r.xml, msg, infElement);
            } catch (const Exception& e) {
                ADD_FAILURE() << "raised: " << e.what();
            }
            EXPECT_EQ(ok, xmlsec1 && !r.layout) << msg.toStdString();
            if (ok) {
                EXPECT_TRUE(msg.isEmpty()) << msg.toStdString();
            }
            if (r.why) {
                EXPECT_TRUE(msg.contains(QString::fromUtf8(r.why))) << msg.toStdString();
            }
        }
    }
}

// Whatever a flavour takes as valid, the invoice reader reads from it what the signature covers.
TEST_F(Adversarial, ValidMeansTheValuesReadWereSigned)
{
    for (const Documento& r : Documentos()) {
        if (qstrcmp(r.infElement, "infNFe") != 0)
            continue;
        SCOPED_TRACE(r.name);
        for (const Flavour& f : kVerifiers) {
            SCOPED_TRACE(f.name);
            QString msg;
            if (!Facade(f.lib)->VerificarAssinatura(r.xml, msg, QStringLiteral("infNFe")))
                continue;
            const Valores assinados = LidosDoElementoVerificado(r.xml);
            Valores lidos;
            try {
                lidos = LidosPeloLeitor(r.xml);
            } catch (const Exception& e) {
                ADD_FAILURE() << "the reader raised: " << e.what();
                continue;
            }
            EXPECT_EQ(lidos.id, assinados.id);
            EXPECT_EQ(lidos.vNF, assinados.vNF);
            EXPECT_EQ(lidos.vProd, assinados.vProd);
        }
    }
}

// A transform outside the layout is refused before any reference is processed: an XPath that
// takes minutes to evaluate ends the check at once (its time is a figure of bench/xmlsig).
TEST_F(Adversarial, TransformsOutsideTheLayoutAreRefusedFirst)
{
    const QByteArray good = Sign(*loja_, base_);
    const QByteArray c14n = Transform(kC14NTransform);
    ASSERT_TRUE(good.contains(c14n));
    const QByteArray slow = QByteArray(good).replace(
        c14n, Transform(kXPathTransform,
                        "<XPath>count(//node()/following::node()/preceding::node()) &gt;= 0</XPath>") + c14n);
    // An XPointer reference, signed by xmlsec1 (which takes it).
    const QByteArray xpointer = XmlSec1Sign(
        QByteArray(base_).replace("</NFe>", Template("", "#xpointer(id('NFe35101158716523000119550010000000011003000000'))") +
                                                "</NFe>"),
        *loja_, QStringLiteral("infNFe"), QStringLiteral("//*[local-name()='Signature']"));
    ASSERT_TRUE(xpointer.contains("<SignatureValue>"));
    const struct {
        const char* name;
        QByteArray xml;
        const char* why;
    } rows[] = {
        {"XPath that takes minutes", slow, kXPathTransform},
        {"XPointer reference", xpointer, "#xpointer("},
    };
    for (const auto& r : rows) {
        for (const Flavour& f : kVerifiers) {
            SCOPED_TRACE(std::string(r.name) + " / " + f.name);
            QString msg;
            EXPECT_FALSE(Facade(f.lib)->VerificarAssinatura(r.xml, msg, QStringLiteral("infNFe")));
            EXPECT_TRUE(msg.contains(QLatin1String(r.why))) << msg.toStdString();
        }
    }
}

// A line feed or carriage return written as a character reference is dropped before the digest,
// as a raw one is: every signed result verifies and carries no such character.
TEST_F(Adversarial, CharacterReferencesOfLineBreaksAreSignedAway)
{
    test::TempDir raiz;
    certstore::SetStoreRoot(raiz.Path());
    certstore::CertStore(false, QStringLiteral("My")).ImportFile(loja_->pfxFile, loja_->password);
    struct Fim {
        ~Fim() { certstore::SetStoreRoot(QString()); }
    } fim;
    const char* refs[] = {"&#10;", "&#xA;", "&#13;", "&#xd;"};
    for (const char* ref : refs) {
        const QByteArray r(ref);
        const QByteArray xml = QByteArray(base_)
                                   .replace("<infCpl>Obrigado</infCpl>", "<infCpl>linha 1" + r + "linha 2</infCpl>")
                                   .replace("xCampo=\"EMAIL\"", "xCampo=\"E" + r + "MAIL\"");
        for (const Flavour& s : kVerifiers) {
            SCOPED_TRACE(std::string(ref) + " / " + s.name);
            QByteArray out;
            try {
                if (s.lib == TSSLXmlSignLib::xsMsXmlCapicom) {
                    // the application's signer takes the certificate from the store
                    auto f = Facade(s.lib);
                    f->SetSSLCryptLib(TSSLCryptLib::cryCapicom);
                    f->SetNumeroSerie(loja_->serialHex);
                    out = f->Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe"));
                } else {
                    out = Sign(*loja_, xml, s.lib);
                }
            } catch (const Exception& e) {
                ADD_FAILURE() << "raised: " << e.what();
                continue;
            }
            const Tool t = XmlSec1Verify(out);
            EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
            EXPECT_TRUE(out.contains("<infCpl>linha 1linha 2</infCpl>"));
            EXPECT_TRUE(out.contains("xCampo=\"EMAIL\""));
            EXPECT_FALSE(out.contains('\n') || out.contains('\r') || out.contains("&#"));
            for (const Flavour& f : kVerifiers) {
                QString msg;
                EXPECT_TRUE(Facade(f.lib)->VerificarAssinatura(out, msg, QStringLiteral("infNFe")))
                    << f.name << ": " << msg.toStdString();
            }
        }
    }
}

// What the readers take from a document against what the element xmlsec1 verified holds: the
// invoice's Id, vNF, issuer CNPJ and every item's vProd; an event's Id, key and type.
struct Lidos {
    QString id;
    QString vNF;
    QString cnpj;
    QStringList itens;
    bool operator==(const Lidos&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lidos& v)
{
    return os << "{" << v.id.toStdString() << ", " << v.vNF.toStdString() << ", " << v.cnpj.toStdString() << ", ["
              << v.itens.join(QLatin1Char(' ')).toStdString() << "]}";
}

QString Valor(double v) { return QString::number(v, 'f', 2); }

Lidos LidosDaNota(const QByteArray& xml)
{
    TNFe nfe;
    TNFeR r(&nfe);
    r.Leitor().Arquivo = QString::fromUtf8(xml).remove(QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
    r.LerXml();
    Lidos v{nfe.infNFe.ID, Valor(nfe.Total.ICMSTot.vNF.ToDouble()), nfe.Emit.CNPJCPF, {}};
    for (int i = 0; i < nfe.Det.Count(); ++i)
        v.itens << Valor(nfe.Det[i].Prod.vProd.ToDouble());
    return v;
}

Lidos LidosDoEvento(const QByteArray& xml)
{
    TRetEventoNFe r;
    r.Leitor.Arquivo = QString::fromUtf8(xml);
    EXPECT_TRUE(r.LerXml());
    return {r.InfEvento.id, QString(), r.InfEvento.chNFe, {TpEventoToStr(r.InfEvento.tpEvento)}};
}

QString Texto(xmlNode* n) { return n ? xmlsig::NodeText(n).trimmed() : QString(); }

// The values of the element xmlsec1 checks: the first infElement of the invoice namespace that
// carries an Id.
Lidos LidosDoVerificado(const QByteArray& xml, const char* infElement)
{
    xmlsig::XmlDocPtr doc = xmlsig::ParseXml(xml);
    xmlNode* inf = doc ? Primeiro(xmlDocGetRootElement(doc.get()), infElement, true) : nullptr;
    if (!inf)
        return {};
    xmlChar* id = xmlGetNoNsProp(inf, BAD_CAST "Id");
    Lidos v{QString::fromUtf8(reinterpret_cast<const char*>(id)), {}, {}, {}};
    xmlFree(id);
    if (qstrcmp(infElement, "infEvento") == 0) {
        v.cnpj = Texto(Primeiro(inf->children, "chNFe", false));
        v.itens << Texto(Primeiro(inf->children, "tpEvento", false));
        return v;
    }
    v.vNF = Valor(Texto(Primeiro(Primeiro(inf->children, "ICMSTot", false), "vNF", false)).toDouble());
    v.cnpj = Texto(Primeiro(Primeiro(inf->children, "emit", false), "CNPJ", false));
    for (xmlNode* n = inf->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "det"))
            v.itens << Valor(Texto(Primeiro(n->children, "vProd", false)).toDouble());
    return v;
}

// Whatever xmlsec1 takes as valid, the readers read from it the values of the element it
// verified: tags written with whitespace are read, and a group standing outside the signed
// element (in a wrapper, KeyInfo, X509Data, qrCode, xMotivo) or an attribute named like it is not.
TEST_F(Adversarial, ValidForXmlSec1MeansTheReaderReadsTheVerifiedElement)
{
    const QByteArray good = Sign(*loja_, base_);
    const QByteArray proc = XmlSec1Sign(Authorised(good, ProtNFe(Template("", QByteArray("#") + kProtId))),
                                        *autoridade_, QStringLiteral("infProt"));
    const QByteArray vNF = "<vNF>833.12</vNF>";
    const QByteArray total = "<total><ICMSTot><vNF>0.01</vNF></ICMSTot></total>";
    const QByteArray emitente = "<emit><CNPJ>99999999000191</CNPJ></emit>";
    const QByteArray det = "<det nItem=\"1\"><prod><vProd>0.01</vProd></prod></det>";
    const QByteArray falsos = total + emitente + det;
    // the genuine groups' tags written with a tab, which the canonical form drops
    const auto comTab = [](QByteArray xml) {
        return xml.replace("<total>", "<total\t>").replace("<emit>", "<emit\t>").replace("<det nItem", "<det\tnItem");
    };
    const auto emKeyInfo = [](QByteArray xml, const QByteArray& dentro) {
        return xml.replace("</X509Data></KeyInfo>", "</X509Data>" + dentro + "</KeyInfo>");
    };
    const auto emX509Data = [](QByteArray xml, const QByteArray& dentro) {
        return xml.replace("</X509Certificate></X509Data>", "</X509Certificate>" + dentro + "</X509Data>");
    };

    // a correction letter signed by the shop, a cancellation of another invoice inside its KeyInfo
    const QByteArray idEvento = "ID1101103510115871652300011955001000000001100300000001";
    const auto evento = [&](const QByteArray& id, const QByteArray& chave, const QByteArray& tipo) {
        return "<infEvento Id=\"" + id + "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>58716523000119</CNPJ><chNFe>" +
               chave + "</chNFe><dhEvento>2010-11-03T10:00:00-03:00</dhEvento><tpEvento>" + tipo +
               "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
               "<descEvento>Carta de Correcao</descEvento><xCorrecao>Texto corrigido</xCorrecao></detEvento></infEvento>";
    };
    const QByteArray cce = XmlSec1Sign("<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">" +
                                           evento(idEvento, "35101158716523000119550010000000011003000000", "110110") +
                                           Template("", "#" + idEvento) + "</evento>",
                                       *loja_, QStringLiteral("infEvento"));
    // an EPEC signed by the shop, the authority's reply listing keys of other invoices
    const QByteArray idEpec = QByteArray("#ID110140") + kChaveEpec + "01";
    const QByteArray epec = XmlSec1Sign(EventoEpec(Template("", idEpec)), *loja_, QStringLiteral("infEvento"));
    const QByteArray procEpec = "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">" +
                                epec.mid(epec.indexOf("<evento")) + RetornoEpec() + "</procEventoNFe>";
    const QByteArray decoy = "<evento>" +
                             evento("ID1101113524019362305700012855001000000123112345678001",
                                    "35240193623057000128550010000001231123456780", "110111") +
                             "</evento>";

    struct Caso {
        const char* nome;
        QByteArray xml;
        const char* infElement = "infNFe";
    };
    const Caso casos[] = {
        {"whitespace before > in vNF's tags", QByteArray(good).replace(vNF, "<vNF >833.12</vNF\n>")},
        {"a line break between <det and nItem", QByteArray(good).replace("<det nItem", "<det\nnItem")},
        {"fake groups in a procNFe root",
         "<procNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + falsos + comTab(good.mid(good.indexOf("<NFe"))) +
             "</procNFe>"},
        {"fake groups inside KeyInfo", emKeyInfo(comTab(good), falsos)},
        {"fake groups inside X509Data", emX509Data(comTab(good), falsos)},
        {"fake groups inside qrCode",
         QByteArray(comTab(good)).replace("</infNFe>", "</infNFe><infNFeSupl><qrCode>http://nfce/qr?p=1" + falsos +
                                                           "</qrCode><urlChave>http://nfce</urlChave></infNFeSupl>")},
        {"fake groups inside the protocol's xMotivo",
         QByteArray(comTab(proc)).replace("Autorizado o uso da NF-e</xMotivo>", "Autorizado" + falsos + "</xMotivo>")},
        {"an undeclared-prefix attribute named infNFe carrying another Id",
         QByteArray(good).replace("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">",
                                  "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" a:infNFe =\"1\" "
                                  "Id=\"NFe99999999999999999999999999999999999999999999\" versao=\"9.00\">")},
        {"a prefixed vNF of the invoice namespace",
         QByteArray(good).replace(vNF, "<n:vNF xmlns:n=\"http://www.portalfiscal.inf.br/nfe\">0.01</n:vNF>" + vNF)},
        {"a processed EPEC whose reply lists pending keys", procEpec, "infEvento"},
        {"a decoy event inside KeyInfo of a genuine event", emKeyInfo(cce, decoy), "infEvento"},
        {"a decoy event inside KeyInfo of a genuine event, its tags written with whitespace",
         emKeyInfo(QByteArray(cce).replace("<infEvento Id", "<infEvento\nId").replace("<chNFe>", "<chNFe >"), decoy),
         "infEvento"},
    };
    int validos = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Tool t = XmlSec1Verify(c.xml, QString::fromLatin1(c.infElement));
        if (t.exitCode != 0)
            continue;
        ++validos;
        const Lidos assinados = LidosDoVerificado(c.xml, c.infElement);
        ASSERT_FALSE(assinados.id.isEmpty());
        try {
            const bool evento = qstrcmp(c.infElement, "infEvento") == 0;
            EXPECT_EQ(evento ? LidosDoEvento(c.xml) : LidosDaNota(c.xml), assinados);
        } catch (const Exception& e) {
            ADD_FAILURE() << "the reader raised: " << e.what();
        }
    }
    EXPECT_GT(validos, 0) << "xmlsec1 took none of the documents";
}

}  // namespace
}  // namespace fiscal
