// Real invoices read by TNFeR and written again by TNFeW: the same document comes out, except what
// the writer changes on purpose; the 4.00 ones, signed by xmlsec1, validate against the schemas.

#include "fiscal/formats/nfe_writer.h"

#include "fiscal/base/access_key.h"
#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <gtest/gtest.h>

#include <memory>

namespace fiscal {
namespace {

using test::Escrita;

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

DocPtr Parse(const QByteArray& xml)
{
    return DocPtr(xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                  xmlFreeDoc);
}

QString Nome(const xmlNode* n) { return QString::fromUtf8(reinterpret_cast<const char*>(n->name)); }

// Every leaf element and attribute under `node` as "path=trimmed text"; repeated siblings get [n].
void Folhas(const xmlNode* node, const QString& caminho, QMap<QString, QString>& out)
{
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
        out[caminho + QStringLiteral("/@") + Nome(reinterpret_cast<const xmlNode*>(a))] =
            QString::fromUtf8(reinterpret_cast<const char*>(v));
        xmlFree(v);
    }
    QMap<QString, int> contagem;
    bool temFilho = false;
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        temFilho = true;
        const QString nome = Nome(c);
        const int n = ++contagem[nome];
        Folhas(c, caminho + QLatin1Char('/') + nome + QStringLiteral("[%1]").arg(n), out);
    }
    if (!temFilho) {
        xmlChar* v = xmlNodeGetContent(node);
        out[caminho] = QString::fromUtf8(reinterpret_cast<const char*>(v)).trimmed();
        xmlFree(v);
    }
}

QMap<QString, QString> FolhasDoDocumento(const QByteArray& xml)
{
    QMap<QString, QString> out;
    DocPtr doc = Parse(xml);
    if (doc)
        Folhas(xmlDocGetRootElement(doc.get()), QStringLiteral("/") + Nome(xmlDocGetRootElement(doc.get())), out);
    return out;
}

// Differences between two leaf maps, one line each.
QStringList Diferencas(const QMap<QString, QString>& a, const QMap<QString, QString>& b)
{
    QStringList out;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (!b.contains(it.key()))
            out << it.key() + QStringLiteral(" missing (was \"") + it.value() + QStringLiteral("\")");
        else if (b.value(it.key()) != it.value())
            out << it.key() + QStringLiteral(": \"") + it.value() + QStringLiteral("\" -> \"") + b.value(it.key()) +
                       QLatin1Char('"');
    }
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            out << it.key() + QStringLiteral(" added (\"") + it.value() + QStringLiteral("\")");
    return out;
}

// Canonical XML 1.0 of the n-th (1-based) element named `nome`, as a document of its own.
QByteArray C14N(const QByteArray& xml, const char* nome, int n = 1)
{
    DocPtr doc = Parse(xml);
    if (!doc)
        return QByteArray();
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc.get()),
                                                                         xmlXPathFreeContext);
    const QByteArray expr = QByteArray("(//*[local-name()='") + nome + "'])[" + QByteArray::number(n) + "]";
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> r(
        xmlXPathEvalExpression(BAD_CAST expr.constData(), ctx.get()), xmlXPathFreeObject);
    if (!r || !r->nodesetval || r->nodesetval->nodeNr == 0)
        return QByteArray();
    DocPtr parte(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    xmlNode* copia = xmlDocCopyNode(r->nodesetval->nodeTab[0], parte.get(), 1);
    xmlDocSetRootElement(parte.get(), copia);
    xmlReconciliateNs(parte.get(), copia);
    xmlChar* texto = nullptr;
    const int tam = xmlC14NDocDumpMemory(parte.get(), nullptr, XML_C14N_1_0, nullptr, 0, &texto);
    QByteArray out(reinterpret_cast<const char*>(texto), tam);
    xmlFree(texto);
    return out;
}

struct Resultado {
    int rc = -1;
    QByteArray saida;
};

Resultado Rodar(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    Resultado r;
    if (!p.waitForFinished(60000))
        return r;
    r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.saida = p.readAllStandardOutput() + p.readAllStandardError();
    return r;
}

// The UTC offset of the document's dhEmi, so the rewrite keeps it.
QString Fuso(const QString& xml)
{
    const QRegularExpression re(QStringLiteral("<dhEmi>[^<]*([+-]\\d\\d:\\d\\d)</dhEmi>"));
    const QRegularExpressionMatch m = re.match(xml);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("-03:00");
}

class FusoDoDocumento {
public:
    explicit FusoDoDocumento(const QString& offset)
        : modo_(TimeZoneConf().ModoDeteccao()), offset_(TimeZoneConf().TimeZoneStr())
    {
        TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
        TimeZoneConf().SetTimeZoneStr(offset);
    }
    ~FusoDoDocumento()
    {
        TimeZoneConf().SetModoDeteccao(modo_);
        if (!offset_.isEmpty())
            TimeZoneConf().SetTimeZoneStr(offset_);
    }

private:
    TTimeZoneModoDeteccao modo_;
    QString offset_;
};

struct Fixture {
    const char* arquivo;
    // differences the writer makes on purpose (regular expressions over the difference lines)
    QStringList mudancas;
    // alerts the fixture's own data draws
    QStringList alertas;
};

// The key is recomputed from the model: a stored key that disagrees with it changes.
const QString kChave = QStringLiteral("^/NFe/(infNFe\\[1\\]/@Id|infNFe\\[1\\]/ide\\[1\\]/cDV\\[1\\]|"
                                      "Signature\\[1\\]/SignedInfo\\[1\\]/Reference\\[1\\]/@URI):");
// Retained ST values go only into model 55 outside consumer sales.
const QString kRetidoModelo65 =
    QStringLiteral("^/NFe/infNFe\\[1\\]/det\\[\\d+\\]/imposto\\[1\\]/ICMS\\[1\\]/ICMS(60|SN500)\\[1\\]/"
                   "(vBCSTRet|pST|vICMSSubstituto|vICMSSTRet|vBCFCPSTRet|pFCPSTRet|vFCPSTRet)\\[1\\] missing");
// Zero values of optional elements are left out.
const QString kZeroOpcional = QStringLiteral("^/NFe/infNFe\\[1\\]/det\\[\\d+\\]/imposto\\[1\\]/vTotTrib\\[1\\] missing");
// Unit values have ten decimals from 2.00, rates four from 3.10 (the numbers themselves are equal).
const QString kDecimais = QStringLiteral("^/NFe/infNFe\\[1\\]/det\\[\\d+\\]/(prod\\[1\\]/(vUnCom|vUnTrib)|"
                                         "imposto\\[1\\]/(PIS|COFINS)\\[1\\]/\\w+\\[1\\]/(pPIS|pCOFINS))\\[1\\]: ");
// A consumer invoice in homologation describes its first item with the fixed text.
const QString kHomologacao65 = QStringLiteral("^/NFe/infNFe\\[1\\]/det\\[1\\]/prod\\[1\\]/xProd\\[1\\]: ");
// The emitter's municipality of these two fixtures fails its check digit.
const QString kMunicipio = QStringLiteral("ID:C10/cMun(Código do Município) - Conteúdo inválido");

const Fixture kFixtures[] = {
    // its key carries tpEmis 1 while ide says 7; its dest holds CNAE, CRT and xFant, which no
    // recipient has; indIEDest is written from 3.10 on; an empty infAdic is left out
    {"fixtures/xml/nfce.xml",
     {kChave, kRetidoModelo65, kZeroOpcional,
      QStringLiteral("^/NFe/infNFe\\[1\\]/dest\\[1\\]/(CNAE|CRT|xFant)\\[1\\] missing"),
      QStringLiteral("^/NFe/infNFe\\[1\\]/dest\\[1\\]/indIEDest\\[1\\] added"),
      QStringLiteral("^/NFe/infNFe\\[1\\]/infAdic\\[1\\] missing")},
     {}},
    // the stored key's check digit is wrong (9, the digits give 8)
    {"fixtures/xml/nfce_com_qrcode.xml", {kChave, kRetidoModelo65, kDecimais, kHomologacao65}, {kMunicipio}},
    {"fixtures/xml/signNFe_modelo_65.xml", {kChave, kRetidoModelo65, kDecimais, kHomologacao65}, {kMunicipio}},
    // tpAmb 2 writes the homologation name; street numbers of one or two digits get zeros
    {"fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml",
     {QStringLiteral("^/NFe/infNFe\\[1\\]/dest\\[1\\]/(xNome|enderDest\\[1\\]/nro)\\[1\\]: ")},
     {}},
    {"fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml",
     {QStringLiteral("^/NFe/infNFe\\[1\\]/dest\\[1\\]/(xNome|enderDest\\[1\\]/nro)\\[1\\]: ")},
     {}},
};

// Whether a difference line of kDecimais compares equal numbers.
bool MesmoNumero(const QString& linha)
{
    const QRegularExpression re(QStringLiteral(": \"([^\"]*)\" -> \"([^\"]*)\"$"));
    const QRegularExpressionMatch m = re.match(linha);
    bool a = false;
    bool b = false;
    return m.hasMatch() && m.captured(1).toDouble(&a) == m.captured(2).toDouble(&b) && a && b;
}

TEST(NFeWriterFixtures, ReadWriteReadKeepsTheDocument)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.arquivo);
        const QString caminho = test::SharedPath(QString::fromLatin1(f.arquivo));
        ASSERT_FALSE(caminho.isEmpty());
        const QByteArray bytes = test::ReadBytes(caminho);
        const QString original = DecodeText(bytes);
        FusoDoDocumento fuso(Fuso(original));

        TNFe lido;
        test::Ler(original, lido);
        const Escrita e = test::Escrever(lido);
        EXPECT_EQ(e.alertas.size(), f.alertas.size()) << e.alertas.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < f.alertas.size() && i < e.alertas.size(); ++i)
            EXPECT_TRUE(e.alertas[i].contains(f.alertas[i])) << e.alertas[i].toStdString();

        // every element and attribute as it stood, except the deliberate changes
        const QMap<QString, QString> antes = FolhasDoDocumento(bytes);
        const QMap<QString, QString> depois = FolhasDoDocumento(e.Utf8());
        ASSERT_FALSE(depois.isEmpty()) << e.xml.toStdString();
        QStringList restantes;
        for (const QString& d : Diferencas(antes, depois)) {
            bool prevista = false;
            for (const QString& m : f.mudancas) {
                if (!QRegularExpression(m).match(d).hasMatch())
                    continue;
                prevista = m != kDecimais || MesmoNumero(d);
            }
            if (!prevista)
                restantes << d;
        }
        EXPECT_TRUE(restantes.isEmpty()) << restantes.join(QLatin1Char('\n')).toStdString();

        // the model read back writes the same text again
        TNFe relido;
        test::Ler(e.xml, relido);
        const Escrita e2 = test::Escrever(relido);
        EXPECT_EQ(e2.xml, e.xml);
        EXPECT_EQ(relido.infNFe.ID, lido.infNFe.ID);
    }
}

TEST(NFeWriterFixtures, SignedNFe200KeepsItsCanonicalFormAndSignature)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/certificado_teste.pfx");
    FusoDoDocumento fuso(QStringLiteral("-03:00"));
    const QByteArray bytes = test::ReadBytes(caminho);
    TNFe nfe;
    test::Ler(DecodeText(bytes), nfe);
    const Escrita e = test::Escrever(nfe);
    const QByteArray escrito = e.Utf8();

    EXPECT_EQ(C14N(escrito, "ide"), C14N(bytes, "ide"));
    EXPECT_EQ(C14N(escrito, "emit"), C14N(bytes, "emit"));
    for (int i = 1; i <= nfe.Det.Count(); ++i)
        EXPECT_EQ(C14N(escrito, "prod", i), C14N(bytes, "prod", i)) << i;
    QByteArray dest = C14N(escrito, "dest");
    EXPECT_TRUE(dest.contains(HOM_NOME_DEST.toUtf8()));
    EXPECT_TRUE(dest.contains("<nro>073</nro>"));

    // with the two deliberate changes put back, the fixture's own signature holds over the output
    QByteArray devolvido = escrito;
    devolvido.replace("<xNome>" + HOM_NOME_DEST.toUtf8() + "</xNome>", "<xNome>WARDY CONFECCOES LTDA</xNome>");
    devolvido.replace("<nro>073</nro>", "<nro>73</nro>");
    EXPECT_EQ(C14N(devolvido, "infNFe"), C14N(bytes, "infNFe"));
    test::TempDir dir;
    const QString arquivo = dir.File(QStringLiteral("nfe.xml"));
    QFile out(arquivo);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(devolvido);
    out.close();
    const Resultado r = Rodar(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--pkcs12"), pfx,
                                                          QStringLiteral("--pwd"), QStringLiteral("associacao"),
                                                          QStringLiteral("--id-attr:Id"), QStringLiteral("infNFe"), arquivo});
    EXPECT_EQ(r.rc, 0) << r.saida.toStdString();
}

// Writes the model with an empty signature template, signs it with xmlsec1, checks the signature
// and validates it against the schema; the errors found, empty when all is well.
QStringList AssinarEValidar(TNFe& nfe, const QString& xsd)
{
    const QString pfx = test::SharedPath(QStringLiteral("fixtures/certs/novo_test_certificate.pfx"));
    nfe.signature.Clear();
    const Escrita e = test::Escrever(nfe, [](TNFeW& w) { w.Opcoes().GerarTagAssinatura = TpcnTagAssinatura::taSempre; });
    QStringList erros;
    test::TempDir dir;
    const QString entrada = dir.File(QStringLiteral("in.xml"));
    const QString assinado = dir.File(QStringLiteral("out.xml"));
    QFile f(entrada);
    if (!f.open(QIODevice::WriteOnly))
        return {QStringLiteral("cannot write")};
    f.write(e.Utf8());
    f.close();
    const QStringList chave = {QStringLiteral("--pkcs12"), pfx, QStringLiteral("--pwd"), QStringLiteral("nfephp"),
                               QStringLiteral("--id-attr:Id"), QStringLiteral("infNFe")};
    Resultado r = Rodar(QStringLiteral("xmlsec1"), QStringList{QStringLiteral("--sign")} + chave +
                                                       QStringList{QStringLiteral("--output"), assinado, entrada});
    if (r.rc != 0)
        return {QStringLiteral("xmlsec1 --sign: ") + QString::fromUtf8(r.saida)};
    r = Rodar(QStringLiteral("xmlsec1"), QStringList{QStringLiteral("--verify")} + chave + QStringList{assinado});
    if (r.rc != 0)
        erros << QStringLiteral("xmlsec1 --verify: ") + QString::fromUtf8(r.saida);
    erros << test::schema::Validate(test::ReadBytes(assinado), xsd);
    return erros;
}

TEST(NFeWriterFixtures, Written400InvoicesAreSchemaValid)
{
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/nfe_v4.00.xsd");
    FISCAL_REQUIRE_SHARED(xsdProc, "schemas/PL_009_V4/procNFe_v4.00.xsd");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_test_certificate.pfx");
    for (const char* arquivo : {"fixtures/xml/nfce.xml", "fixtures/xml/nfce_com_qrcode.xml", "fixtures/xml/signNFe_modelo_65.xml"}) {
        SCOPED_TRACE(arquivo);
        const QString original = DecodeText(test::ReadBytes(test::SharedPath(QString::fromLatin1(arquivo))));
        FusoDoDocumento fuso(Fuso(original));
        TNFe nfe;
        test::Ler(original, nfe);
        const QStringList erros = AssinarEValidar(nfe, xsd);
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();

        // with its protocol, the nfeProc document
        nfe.procNFe.tpAmb = nfe.Ide.tpAmb;
        nfe.procNFe.verAplic = QStringLiteral("PR-v4_5_11");
        nfe.procNFe.chNFe = nfe.infNFe.ID.mid(3);
        nfe.procNFe.dhRecbto = nfe.Ide.dEmi;
        nfe.procNFe.nProt = QStringLiteral("141200000123456");
        nfe.procNFe.digVal = QStringLiteral("4Kq0w3uQeAtTL6oF0pr0n4kzZNo=");
        nfe.procNFe.cStat = 100;
        nfe.procNFe.xMotivo = QStringLiteral("Autorizado o uso da NF-e");
        const QStringList errosProc = AssinarEValidar(nfe, xsdProc);
        EXPECT_TRUE(errosProc.isEmpty()) << errosProc.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace fiscal
