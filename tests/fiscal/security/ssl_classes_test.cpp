/*
 * Tests the certificate data holder, the certificate list and the base backend classes of the
 * security layer. Table rows feed subject and issuer strings to TDadosCertificado and compare the
 * holder name, tax number and authority it derives from them. Other tests check that setting the
 * same subject again keeps hand-set fields and that Clear empties what was set. The backend tests
 * derive empty subclasses so the unsupported-operation messages, raised as ERORuDFeException and
 * caught by Mensagem, can be shown to name the concrete class. The XML signing tests run
 * TDFeSSLXmlSignClass helpers over literal documents and compare bytes or messages.
 */
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/ssl_classes.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

// The CN value up to a colon becomes the holder name and the digits after it become the CNPJ.
// Without a colon, the name runs to the next comma or the end. The row with 12345678901234 has
// fourteen digits and still gives an empty CNPJ, so digits that form neither a CNPJ nor a CPF are
// dropped.
TEST(DadosCertificado, SubjectNameDerivesHolderAndTaxNumber)
{
    struct Row {
        const char* name;
        const char* subject;
        const char* razao;
        const char* cnpj;
    };
    const Row rows[] = {
        {"cnpj after colon, more attributes", "CN=EMPRESA TESTE LTDA:11222333000181, OU=AR, O=ICP-Brasil",
         "EMPRESA TESTE LTDA", "11222333000181"},
        {"cpf after colon then comma", "CN=FULANO DE TAL:90483926086, OU=AR", "FULANO DE TAL", "90483926086"},
        {"digits forming neither", "CN=FULANO:12345678901234, O=X", "FULANO", ""},
        {"no colon: name to the comma", "C=BR, CN=06.157.250/0001-16, O=X", "06.157.250/0001-16", ""},
        {"no colon, no comma: name to the end", "O=X, CN=SPED Projects in PHP", "SPED Projects in PHP", ""},
        {"no CN", "O=Empresa, C=BR", "", ""},
        {"name not trimmed", "CN= Nome :11222333000181", " Nome ", "11222333000181"},
    };
    // Each row gets a fresh object so no derived field from an earlier row can satisfy a later
    // one; the row name is streamed into any failure.
    for (const Row& r : rows) {
        TDadosCertificado d;
        d.SetSubjectName(QString::fromUtf8(r.subject));
        EXPECT_EQ(d.RazaoSocial(), QString::fromUtf8(r.razao)) << r.name;
        EXPECT_EQ(d.CNPJ(), QString::fromUtf8(r.cnpj)) << r.name;
    }
}

// The authority is the issuer's CN value cut before "RFB", at the next comma, or at the end, and
// trimmed. The subject's holder name is not trimmed ("CN= Nome :" keeps " Nome ").
TEST(DadosCertificado, IssuerNameDerivesAuthority)
{
    struct Row {
        const char* name;
        const char* issuer;
        const char* certificadora;
    };
    const Row rows[] = {
        {"cut before RFB", "C=BR, CN=AC SERASA RFB v5, O=ICP", "AC SERASA"},
        {"cut at comma", "CN=AC Teste, O=ICP", "AC Teste"},
        {"to the end, trimmed", "O=ICP, CN=  AC Final  ", "AC Final"},
        {"no CN", "O=ICP, C=BR", ""},
    };
    for (const Row& r : rows) {
        TDadosCertificado d;
        d.SetIssuerName(QString::fromUtf8(r.issuer));
        EXPECT_EQ(d.Certificadora(), QString::fromUtf8(r.certificadora)) << r.name;
    }
}

// A second SetSubjectName with the same text does not derive again, so CNPJ and RazaoSocial set by
// hand survive it. Clear empties the stored subject, so the same text counts as new afterwards and
// derives the CNPJ again.
TEST(DadosCertificado, SameSubjectTwiceKeepsFieldsAndClearEmptiesAll)
{
    TDadosCertificado d;
    d.SetSubjectName(QStringLiteral("CN=EMPRESA:11222333000181"));
    d.SetCNPJ(QStringLiteral("99999999999999"));
    d.SetRazaoSocial(QStringLiteral("outra"));
    d.SetSubjectName(QStringLiteral("CN=EMPRESA:11222333000181"));
    EXPECT_EQ(d.CNPJ(), QStringLiteral("99999999999999"));
    EXPECT_EQ(d.RazaoSocial(), QStringLiteral("outra"));

    d.SetThumbPrint(QStringLiteral("AB"));
    d.SetIssuerName(QStringLiteral("CN=AC"));
    d.SetNumeroSerie(QStringLiteral("01"));
    d.SetDataVenc(45000);
    d.SetTipo(TSSLTipoCertificado::tpcA3);
    d.SetDERBase64(QStringLiteral("MII="));
    d.Clear();
    EXPECT_TRUE(d.ThumbPrint().isEmpty());
    EXPECT_TRUE(d.Certificadora().isEmpty());
    EXPECT_TRUE(d.CNPJ().isEmpty());
    EXPECT_EQ(d.DataVenc(), 0);
    EXPECT_TRUE(d.IssuerName().isEmpty());
    EXPECT_TRUE(d.NumeroSerie().isEmpty());
    EXPECT_TRUE(d.RazaoSocial().isEmpty());
    EXPECT_TRUE(d.SubjectName().isEmpty());
    EXPECT_EQ(d.Tipo(), TSSLTipoCertificado::tpcDesconhecido);
    EXPECT_TRUE(d.DERBase64().isEmpty());
    // after Clear the same subject derives again
    d.SetSubjectName(QStringLiteral("CN=EMPRESA:11222333000181"));
    EXPECT_EQ(d.CNPJ(), QStringLiteral("11222333000181"));
}

// New appends an owned item. Add takes the unique_ptr and returns its index, 1 here because one
// item is already present. Delete(0) shifts the remaining item down to index 0.
TEST(ListaCertificados, OwnsItems)
{
    TListaCertificados l;
    l.New()->SetNumeroSerie(QStringLiteral("01"));
    auto d = std::make_unique<TDadosCertificado>();
    d->SetNumeroSerie(QStringLiteral("02"));
    EXPECT_EQ(l.Add(std::move(d)), 1);
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l[1]->NumeroSerie(), QStringLiteral("02"));
    l.Delete(0);
    EXPECT_EQ(l.GetObject(0)->NumeroSerie(), QStringLiteral("02"));
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

// Runs f and answers the ERORuDFeException message (empty when nothing was raised).
template <typename F>
QString Mensagem(F f)
{
    // Only ERORuDFeException is caught; any other exception leaves the lambda and reaches the test
    // runner as an error.
    try {
        f();
    } catch (const ERORuDFeException& e) {
        return e.Message();
    }
    return QString();
}

// The empty subclasses only inherit the constructors, so any class name in a message must come
// from the runtime type, not from the base.
class MeuCrypt : public TDFeSSLCryptClass {
public:
    using TDFeSSLCryptClass::TDFeSSLCryptClass;
};
class MeuHttp : public TDFeSSLHttpClass {
public:
    using TDFeSSLHttpClass::TDFeSSLHttpClass;
};
class MeuSign : public TDFeSSLXmlSignClass {
public:
    using TDFeSSLXmlSignClass::TDFeSSLXmlSignClass;
};

TEST(BackendBases, UnsupportedOperationsNameTheConcreteClass)
{
    TDFeSSL ssl;
    // Each string both selects the type to build and is the class name the messages must end with.
    for (const QString& cls : {QStringLiteral("TDFeSSLCryptClass"), QStringLiteral("MeuCrypt")}) {
        std::unique_ptr<TDFeSSLCryptClass> c = cls == QLatin1String("MeuCrypt")
                                                   ? std::make_unique<MeuCrypt>(&ssl)
                                                   : std::make_unique<TDFeSSLCryptClass>(&ssl);
        // The buffer is opened so the stream passed is usable; the failure expected comes from the
        // base method itself.
        QByteArray dados("abc");
        QBuffer b(&dados);
        b.open(QIODevice::ReadOnly);
        EXPECT_EQ(Mensagem([&] { c->CalcHash(&b, TSSLDgst::dgstSHA1, false); }),
                  QStringLiteral("\"CalcHash\" não suportado em: ") + cls);
        EXPECT_EQ(Mensagem([&] { c->ValidarHash(&b, TSSLDgst::dgstSHA1, "x", false); }),
                  QStringLiteral("\"ValidarHash\" não suportado em: ") + cls);
        EXPECT_EQ(Mensagem([&] { c->SelecionarCertificado(); }),
                  QStringLiteral("\"SelecionarCertificado\" não suportado em: ") + cls);
        EXPECT_EQ(Mensagem([&] { c->LerCertificadosStore(); }),
                  QStringLiteral("\"LerCertificadosStore\" não suportado em: ") + cls);
        EXPECT_EQ(Mensagem([&] { c->CarregarCertificadoPublico("MII="); }),
                  QStringLiteral("\"CarregarCertificadoPublico\" não suportado em: ") + cls);
        // Unlike the other operations, this one returns null instead of raising.
        EXPECT_EQ(c->GetCertContextWinApi(), nullptr);
        // the base load only marks loaded; the accessors then do not load again
        EXPECT_FALSE(c->CertificadoLido());
        EXPECT_TRUE(c->CertCNPJ().isEmpty());
        EXPECT_TRUE(c->CertificadoLido());
        // Unloading clears the flag, so the next accessor would run the load again.
        c->DescarregarCertificado();
        EXPECT_FALSE(c->CertificadoLido());
    }

    // The HTTP base words its message differently ("Método … não implementado"), and both result
    // codes stay 0 when nothing was sent.
    MeuHttp h(&ssl);
    EXPECT_EQ(Mensagem([&] { h.Enviar("x", QStringLiteral("u"), QString(), QString()); }),
              QStringLiteral("Método \"Enviar\" não implementado em: MeuHttp"));
    EXPECT_EQ(Mensagem([&] { h.ConfigurarHTTP(QStringLiteral("u"), QString(), QString()); }),
              QStringLiteral("Método \"ConfigurarHTTP\" não implementado em: MeuHttp"));
    EXPECT_EQ(h.GetHTTPResultCode(), 0);
    EXPECT_EQ(h.GetInternalErrorCode(), 0);

    MeuSign s(&ssl);
    // msg starts non-empty so the test can show that Validar and VerificarAssinatura empty the
    // output message before raising. The message for VerificarAssinatura names
    // "ValidarAssinatura".
    QString msg = QStringLiteral("velho");
    EXPECT_EQ(Mensagem([&] { s.Assinar("<a/>", QStringLiteral("a"), QStringLiteral("a")); }),
              QStringLiteral("MeuSign.Assinar, não implementado"));
    EXPECT_EQ(Mensagem([&] { s.Validar("<a/>", QStringLiteral("x.xsd"), msg); }),
              QStringLiteral("\"Validar\" não suportado em: MeuSign"));
    EXPECT_TRUE(msg.isEmpty());
    msg = QStringLiteral("velho");
    EXPECT_EQ(Mensagem([&] { s.VerificarAssinatura("<a/>", msg); }),
              QStringLiteral("\"ValidarAssinatura\" não suportado em: MeuSign"));
    EXPECT_TRUE(msg.isEmpty());
}

// The template goes before the last closing tag of the named element, so the inner <a> is skipped.
// The reference is "#" plus the Id found in the document, "#ID1" here.
TEST(XmlSignBase, AdicionarSignatureElement)
{
    TDFeSSL ssl;
    // The digest set on the facade selects the signature method written into SignedInfo; SHA-256
    // gives rsa-sha256.
    ssl.SetSSLDgst(TSSLDgst::dgstSHA256);
    TDFeSSLXmlSignClass s(&ssl);
    // the element name occurs nested: the template goes before the last closing tag
    const QByteArray xml = "<a><inf Id=\"ID1\"><a>x</a></inf></a>";
    // The second argument true adds an X509Data with an empty X509Certificate; false leaves
    // KeyInfo empty, as the second call shows.
    const QByteArray r = s.AdicionarSignatureElement(xml, true, QStringLiteral("a"), QStringLiteral(" Id=\"S\""));
    EXPECT_TRUE(r.startsWith("<a><inf Id=\"ID1\"><a>x</a></inf><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" "
                             "Id=\"S\"><SignedInfo>"));
    EXPECT_TRUE(r.endsWith("</KeyInfo></Signature></a>"));
    EXPECT_TRUE(r.contains("<Reference URI=\"#ID1\">"));
    EXPECT_TRUE(r.contains("xmldsig-more#rsa-sha256"));
    EXPECT_TRUE(r.contains("<X509Data><X509Certificate></X509Certificate></X509Data>"));

    // another identifier attribute, no X509Data, UTF-8 bytes kept
    const QByteArray utf8 = "<doc><inf chave=\"K\">S\xC3\xA3o</inf></doc>";
    // The last argument names the identifier attribute, so chave="K" gives the reference "#K"; the
    // UTF-8 bytes of "São" pass through unchanged.
    const QByteArray r2 = s.AdicionarSignatureElement(utf8, false, QStringLiteral("doc"), QString(), QStringLiteral("chave"));
    EXPECT_TRUE(r2.startsWith("<doc><inf chave=\"K\">S\xC3\xA3o</inf><Signature"));
    EXPECT_TRUE(r2.contains("<Reference URI=\"#K\">"));
    EXPECT_TRUE(r2.contains("<KeyInfo></KeyInfo>"));

    // When the closing tag of the named element is absent, the message quotes that closing tag,
    // "</b>".
    EXPECT_EQ(Mensagem([&] { s.AdicionarSignatureElement(xml, true, QStringLiteral("b"), QString()); }),
              QStringLiteral("Não encontrei final do elemento: </b>"));
}

// Line breaks are removed throughout, while other blanks stay outside SignatureValue and
// X509Certificate. Blanks inside those two elements go, and only the last certificate is kept. A
// non-empty der replaces the X509Data content or creates X509Data inside KeyInfo. A declaration at
// the very start is dropped unless it declares UTF-8.
TEST(XmlSignBase, AjustarXMLAssinado)
{
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray der;
        QByteArray out;
    };
    const Row rows[] = {
        {"two certificates, keep the last",
         "<a><SignatureValue>AB\r\nCD</SignatureValue><KeyInfo><X509Data><X509Certificate>C1</X509Certificate>"
         "<X509Certificate>C 2</X509Certificate></X509Data></KeyInfo></a>",
         "",
         "<a><SignatureValue>ABCD</SignatureValue><KeyInfo><X509Data><X509Certificate>C2</X509Certificate>"
         "</X509Data></KeyInfo></a>"},
        {"der replaces X509Data content",
         "<a><SignatureValue>S</SignatureValue><KeyInfo><X509Data><X509Certificate>OLD</X509Certificate>"
         "</X509Data></KeyInfo></a>",
         "NEW",
         "<a><SignatureValue>S</SignatureValue><KeyInfo><X509Data><X509Certificate>NEW</X509Certificate>"
         "</X509Data></KeyInfo></a>"},
        {"der creates X509Data inside KeyInfo",
         "<a><SignatureValue>S</SignatureValue><KeyInfo><KeyValue>k</KeyValue></KeyInfo></a>", "NEW",
         "<a><SignatureValue>S</SignatureValue><KeyInfo><X509Data><X509Certificate>NEW</X509Certificate>"
         "</X509Data></KeyInfo></a>"},
        {"no SignatureValue: only line breaks go, blanks stay",
         "<?xml version=\"1.0\"?>\n<a b=\"1\">\r\n <c> x </c></a>", "",
         "<a b=\"1\"> <c> x </c></a>"},
        {"UTF-8 declaration kept", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", "",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
        {"bytes of other characters untouched",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>a\xC3\xA7\xC3\xA3o \xE2\x82\xAC</a><SignatureValue>S "
         "\xC3\xA9</SignatureValue><KeyInfo></KeyInfo>",
         "",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>a\xC3\xA7\xC3\xA3o \xE2\x82\xAC</a><SignatureValue>S"
         "\xC3\xA9</SignatureValue><KeyInfo></KeyInfo>"},
        // Only a declaration at the start of the text is one; a processing instruction in the body stays.
        {"no declaration: an instruction in the body stays",
         "<a><?pi dados?><b>1</b></a>", "", "<a><?pi dados?><b>1</b></a>"},
        {"non-UTF-8 declaration removed, an instruction after it stays",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><?pi x?></a>", "", "<a><?pi x?></a>"},
    };
    // The helper is static, so no facade is needed here.
    for (const Row& r : rows)
        EXPECT_EQ(TDFeSSLXmlSignClass::AjustarXMLAssinado(r.in, r.der), r.out) << r.name;
}

// The Algorithm attribute of SignatureMethod is matched without regard to case, since RSA-SHA256
// is accepted. sha384 raises a message quoting the fragment after '#', and a document without the
// attribute raises another message.
TEST(XmlSignBase, GetSignDigestAlgorithm)
{
    struct Row {
        const char* name;
        QByteArray xml;
        TSSLDgst dgst;
        const char* erro;
    };
    const Row rows[] = {
        {"sha1", "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />", TSSLDgst::dgstSHA1, ""},
        {"sha256 upper case", "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#RSA-SHA256\"/>",
         TSSLDgst::dgstSHA256, ""},
        {"sha512", "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512\"/>",
         TSSLDgst::dgstSHA512, ""},
        {"sha384 refused", "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384\"/>",
         TSSLDgst::dgstSHA1, "Digest Algorithm, \"rsa-sha384\" não suportado"},
        {"missing", "<a/>", TSSLDgst::dgstSHA1, "Não foi possivel recuperar o \"Digest Algorithm\" do XML"},
    };
    for (const Row& r : rows) {
        // dgstMD2 is only a starting value that no row expects. got is compared only when no
        // message was raised, because a throw leaves it at that value.
        TSSLDgst got = TSSLDgst::dgstMD2;
        const QString msg = Mensagem([&] { got = TDFeSSLXmlSignClass::GetSignDigestAlgorithm(r.xml); });
        EXPECT_EQ(msg, QString::fromUtf8(r.erro)) << r.name;
        if (msg.isEmpty()) {
            EXPECT_EQ(got, r.dgst) << r.name;
        }
    }
}

}  // namespace
}  // namespace fiscal
