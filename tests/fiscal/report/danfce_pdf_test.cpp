// The receipt as PDF, read back with tools of their own: pdfinfo, pdftotext, pdftoppm and zbarimg.
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/report/danfce_apurador.h"
#include "fiscal/report/danfce_fortes.h"
#include "platform/core/atomic_file.h"
#include "tests/fiscal/report/danfce_pdf_tools.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;
using fiscal::test::TempDir;

namespace {

using test::impresso::InfoPdf;
using test::impresso::LerQRCode;
using test::impresso::MensagemDe;
using test::impresso::Paginas;
using test::impresso::PixelsVermelhos;
using test::impresso::QRCodeDoXml;
using test::impresso::Renderizar;
using test::impresso::Rodar;
using test::impresso::TamanhoPagina;
using test::impresso::TextoPdf;

// The text with every run of blanks and line breaks made one blank.
QString Corrido(const QString& texto) { return texto.simplified(); }

class DanfcePdfTest : public test::impresso::ReceiptFixture<TRORuNFeDANFCeFortes> {
protected:
    // Prints the fixture's current invoice to PDF and returns the path the printer reports. Every
    // call prints again, so a test that changes the invoice between calls reads the new output.
    QString Pdf()
    {
        danfe.ImprimirDANFEPDF();
        return danfe.ArquivoPDF();
    }
};

// The file is named after the invoice's access key with the suffix "-nfe.pdf", and it lands in the
// fixture's PDF folder.
TEST_F(DanfcePdfTest, KeyNamedFileOnOnePageEightyMillimetresWide)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    const QString pdf = Pdf();
    EXPECT_EQ(pdf, PastaPdf() + QStringLiteral("/41200323285089000185650010000013051817822496-nfe.pdf"));
    ASSERT_TRUE(QFileInfo::exists(pdf));
    // After the print, the folder must hold no temporary or hidden file. A write that stopped
    // halfway or was left behind would show up here.
    EXPECT_TRUE(QDir(PastaPdf()).entryList({QStringLiteral("*.tmp*"), QStringLiteral(".*")}, QDir::Files |
                                           QDir::Hidden).isEmpty());
    const QString info = InfoPdf(pdf);
    EXPECT_EQ(Paginas(info), 1);
    // pdfinfo reports the page size in points. 80 mm is about 226.8 pt, which rounds to 227.
    EXPECT_EQ(TamanhoPagina(info).width(), 227);
    EXPECT_TRUE(info.contains(QStringLiteral("Title:           41200323285089000185650010000013051817822496-nfe.xml")))
        << info.toStdString();
    // The fonts travel with the file.
    const QString fontes = QString::fromUtf8(Rodar(QStringLiteral("pdffonts"), {pdf}));
    EXPECT_TRUE(fontes.contains(QStringLiteral("LiberationSans"))) << fontes.toStdString();
    // Matches the last five columns of a pdffonts row: emb, sub, uni, object number and
    // generation. Header lines and separator lines do not match and are skipped.
    const QRegularExpression colunas(QStringLiteral("(yes|no)\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$"));
    int linhas = 0;
    for (const QString& linha : fontes.split(QLatin1Char('\n'))) {
        const auto m = colunas.match(linha);
        if (!m.hasMatch())
            continue;
        ++linhas;
        // The first captured column is the "emb" flag, so every listed font must be embedded.
        EXPECT_EQ(m.captured(1), QStringLiteral("yes")) << linha.toStdString();
    }
    // Guards against a pdffonts output that could not be parsed, which would otherwise pass with
    // zero rows checked.
    EXPECT_GT(linhas, 0) << fontes.toStdString();
}

TEST_F(DanfcePdfTest, SixtyItemsStayOnOneTallerPage)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // Trims the invoice to two items to get a baseline page height.
    while (n.Det.Count() > 2)
        n.Det.Delete(n.Det.Count() - 1);
    const double alturaDois = TamanhoPagina(InfoPdf(Pdf())).height();
    while (n.Det.Count() < 60) {
        TDetCollectionItem& item = n.Det.New();
        // Each new item copies the first one, so the text and layout of every added row are the
        // same.
        item.Assign(n.Det[0]);
        // Renumbers the copy to its own position, so items 3 to 60 follow each other.
        item.Prod.nItem = n.Det.Count();
    }
    const QString pdf = Pdf();
    const QString info = InfoPdf(pdf);
    EXPECT_EQ(Paginas(info), 1);
    EXPECT_EQ(TamanhoPagina(info).width(), 227);
    // Height must grow with the item count instead of breaking into pages. The 58 added items must
    // add more than 15 points each over the two-item baseline.
    EXPECT_GT(TamanhoPagina(info).height(), alturaDois + 58 * 15);
    // The total item count prints zero-padded to three digits: 60 becomes "060".
    EXPECT_TRUE(Corrido(TextoPdf(pdf)).contains(QStringLiteral("QTD. TOTAL DE ITENS 060")));
}

TEST_F(DanfcePdfTest, FixturesReadBack)
{
    // One fixture and the phrases its printout must contain. The name labels failures through
    // SCOPED_TRACE.
    struct Caso {
        const char* nome;
        const char* arquivo;
        QStringList esperado;
    } casos[] = {
        {"online invoice in contingency",
         "fixtures/xml/nfce.xml",
         {QStringLiteral("DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA"),
          QStringLiteral("NFC-e nº 000001305 Série 001 11/03/2020 15:32:17 Via Empresa"),
          QStringLiteral("4120 0323 2850 8900 0185 6500 1000 0013 0518 1782 2496"),
          QStringLiteral("VALOR TOTAL R$ 30,00"), QStringLiteral("Cartão de Débito 30,00"),
          QStringLiteral("CONSUMIDOR CNPJ: 10.422.724/0001-87"),
          QStringLiteral("CNPJ: 23.285.089/0001-85 ANA F. ZCHROTKE MARTIN SORVETERIA"),
          QStringLiteral("EMITIDA EM CONTINGÊNCIA Pendente de Autorização"),
          QStringLiteral("Consulte pela Chave de Acesso em http://www.fazenda.pr.gov.br/nfce/consulta"),
          QStringLiteral("002 3 Gelato Grande")}},
        {"offline contingency in homologation",
         "fixtures/xml/nfce_com_qrcode.xml",
         {QStringLiteral("NFC-e nº 000165439 Série 001"),
          QStringLiteral("2918 1033 6576 7700 0156 6500 1000 1654 3990 0165 4399"),
          QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO SEM VALOR FISCAL"),
          QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO"), QStringLiteral("VALOR TOTAL R$ 150,00"),
          QStringLiteral("Tributos Totais Incidentes(Lei Federal 12.741/12): R$ 35,75"),
          // infCpl breaks at each ";"
          QStringLiteral("11899318 422-JERK DIONNY CLIENTE RECUSOU")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // SharedPath gives an empty string when the fixture is not found. The ASSERT then ends the
        // whole test, not just the case.
        const QString arq = test::SharedPath(QString::fromLatin1(c.arquivo));
        ASSERT_FALSE(arq.isEmpty());
        Carregar(arq);
        const QString texto = TextoPdf(Pdf());
        // pdftotext breaks lines where the layout wraps, so the checks run on the collapsed text.
        // This lets a phrase that spans lines still match.
        const QString corrido = Corrido(texto);
        for (const QString& e : c.esperado)
            EXPECT_TRUE(corrido.contains(e)) << e.toStdString() << "\n" << texto.toStdString();
    }
}

TEST_F(DanfcePdfTest, SaleLayoutRules)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    using Ajuste = std::function<void(TNFe&, TRORuNFeDANFCeFortes&)>;
    struct Caso {
        const char* nome;
        Ajuste ajuste;
        QStringList presentes;
        QStringList ausentes;
    };
    const QString chave = QStringLiteral("4120 0323 2850 8900 0185 6500 1000 0013 0518 1782 2496");
    // Each case lists phrases that must appear and phrases that must not appear in the collapsed
    // text of one print.
    const Caso casos[] = {
        {"base: no totals bands without discount or surcharge",
         [](TNFe&, TRORuNFeDANFCeFortes&) {},
         {QStringLiteral("VALOR TOTAL R$ 30,00"), QStringLiteral("Descrição")},
         {QStringLiteral("Acréscimos R$"), QStringLiteral("Descontos R$"), QStringLiteral("VALOR A PAGAR R$"),
          QStringLiteral("Troco R$"), QStringLiteral("Tributos")}},
        {"summary form through ImprimeItens",
         [](TNFe&, TRORuNFeDANFCeFortes& d) { d.ImprimeItens = false; },
         {QStringLiteral("VALOR TOTAL R$ 30,00"), QStringLiteral("Cartão de Débito 30,00"),
          QStringLiteral("CONSUMIDOR CNPJ")},
         {QStringLiteral("Gelato"), QStringLiteral("Descrição"), QStringLiteral("UN X")}},
        {"item discount",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.Det[1].Prod.vDesc = 5.0; },
         {QStringLiteral("Desconto -5,00 Valor Líquido 7,00")},
         {QStringLiteral("Acréscimo")}},
        {"item freight without discount",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.Det[1].Prod.vFrete = 2.0; },
         {QStringLiteral("Desconto -0,00 Acréscimo +2,00 Valor Líquido 14,00")},
         {}},
        {"item discount hidden by the setting",
         [](TNFe& n, TRORuNFeDANFCeFortes& d) {
             // The item's value is 12,00, and a 5,00 discount leaves a net value of 7,00. In the
             // case before it, a 2,00 freight gives 12,00 + 2,00 = 14,00 with a zero discount
             // shown.
             n.Det[1].Prod.vDesc = 5.0;
             // With the item adjustment setting off, no discount line or net value line prints,
             // even though the item has a discount.
             d.ImprimeDescAcrescItem = false;
         },
         {},
         {QStringLiteral("Desconto"), QStringLiteral("Valor Líquido")}},
        {"invoice discount, surcharge and amount to pay",
         [](TNFe& n, TRORuNFeDANFCeFortes&) {
             n.Total.ICMSTot.vDesc = 3.0;
             n.Total.ICMSTot.vOutro = 1.5;
             // vNF is set apart from the discount and surcharge. The amount to pay prints as given
             // (1.234,50), not as 30,00 − 3,00 + 1,50.
             n.Total.ICMSTot.vNF = 1234.5;
         },
         {QStringLiteral("Acréscimos R$ +1,50"), QStringLiteral("Descontos R$ -3,00"),
          QStringLiteral("VALOR A PAGAR R$ 1.234,50")},
         {}},
        {"change from the invoice, else from the printout",
         [](TNFe& n, TRORuNFeDANFCeFortes& d) {
             // With no change in the invoice, the printer's own vTroco is what prints.
             n.pag.vTroco = 0;
             d.vTroco = 2.25;
         },
         {QStringLiteral("Troco R$ 2,25")},
         {}},
        {"consumer by CPF",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.Dest.CNPJCPF = QStringLiteral("12345678909"); },
         {QStringLiteral("CONSUMIDOR CPF: 123.456.789-09 Lumer Informática")},
         {QStringLiteral("CNPJ: 10.422")}},
        {"consumer not identified",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.Dest.CNPJCPF.clear(); },
         {QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO")},
         {QStringLiteral("Lumer")}},
        {"foreign consumer",
         [](TNFe& n, TRORuNFeDANFCeFortes&) {
             n.Dest.CNPJCPF.clear();
             n.Dest.idEstrangeiro = QStringLiteral("AB123");
         },
         {QStringLiteral("CONSUMIDOR Id. Estrangeiro: AB123")},
         {}},
        {"consumer copy without protocol",
         [](TNFe&, TRORuNFeDANFCeFortes& d) { d.ViaConsumidor = true; },
         {QStringLiteral("15:32:17 Via Consumidor")},
         {QStringLiteral("Protocolo")}},
        {"authorised invoice",
         [](TNFe& n, TRORuNFeDANFCeFortes&) {
             // An authorised invoice needs normal emission, a protocol number and status 100. Its
             // printout carries the protocol and authorisation time but no copy label or
             // contingency text.
             n.Ide.tpEmis = TpcnTipoEmissao::teNormal;
             n.procNFe.nProt = QStringLiteral("141200000012345");
             n.procNFe.cStat = 100;
             // The expected text shows this time as "11/03/2020 15:33:01".
             n.procNFe.dhRecbto = EncodeDateTime(2020, 3, 11, 15, 33, 1);
         },
         {QStringLiteral("Protocolo de Autorização: 141200000012345"),
          QStringLiteral("Data de Autorização 11/03/2020 15:33:01"), chave},
         {QStringLiteral("Via"), QStringLiteral("CONTINGÊNCIA"), QStringLiteral("NÃO ENVIADA")}},
        {"contingency invoice with its protocol prints no contingency lines",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.procNFe.nProt = QStringLiteral("141200000012345"); },
         {chave},
         {QStringLiteral("CONTINGÊNCIA"), QStringLiteral("Pendente")}},
        {"never sent: status 0 with normal emission",
         [](TNFe& n, TRORuNFeDANFCeFortes&) {
             // Normal emission with status 0 means the invoice was never sent. The red warning
             // prints instead of the access key.
             n.Ide.tpEmis = TpcnTipoEmissao::teNormal;
             n.procNFe.cStat = 0;
         },
         {QStringLiteral("NFC-E NÃO ENVIADA PARA SEFAZ")},
         {chave}},
        {"homologation",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.Ide.tpAmb = TpcnTipoAmbiente::taHomologacao; },
         {QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO SEM VALOR FISCAL EMITIDA EM CONTINGÊNCIA"),
          QStringLiteral("Via Empresa EMITIDA EM CONTINGÊNCIA Pendente de Autorização EMITIDA EM AMBIENTE DE "
                         "HOMOLOGAÇÃO SEM VALOR FISCAL")},
         {}},
        {"lateral query code",
         [](TNFe&, TRORuNFeDANFCeFortes& d) { d.ImprimeQRCodeLateral = true; },
         {QStringLiteral("CONSUMIDOR CNPJ: 10.422.724/0001-87"), QStringLiteral("NFC-e nº 000001305")},
         {}},
        {"tax line from the invoice total",
         [](TNFe& n, TRORuNFeDANFCeFortes&) { n.Total.ICMSTot.vTotTrib = 4.56; },
         {QStringLiteral("Tributos Totais Incidentes(Lei Federal 12.741/12): R$ 4,56")},
         {}},
        {"tax line by level",
         [](TNFe& n, TRORuNFeDANFCeFortes& d) {
             // With taxes printed by level, the printout adds the printer's three values: 1,00 +
             // 2,50 + 0,25 = 3,75. The invoice's 4,56 must not appear.
             n.Total.ICMSTot.vTotTrib = 4.56;
             d.ImprimeTributos = TpcnTributos::trbSeparadamente;
             d.vTribFed = 1.0;
             d.vTribEst = 2.5;
             d.vTribMun = 0.25;
         },
         {QStringLiteral("Tributos Incidentes Lei Federal 12.741/12 - Total R$ 3,75 Federal R$ 1,00 Estadual R$ "
                         "2,50 Municipal R$ 0,25")},
         {QStringLiteral("4,56")}},
        {"no tax line",
         [](TNFe& n, TRORuNFeDANFCeFortes& d) {
             n.Total.ICMSTot.vTotTrib = 4.56;
             // trbNenhum suppresses the tax line even when the invoice carries a tax total.
             d.ImprimeTributos = TpcnTributos::trbNenhum;
         },
         {},
         {QStringLiteral("Tributos")}},
        {"observations break at semicolons",
         [](TNFe& n, TRORuNFeDANFCeFortes&) {
             // A semicolon in an observation's text becomes a line break. After collapsing,
             // "07;Operador Ana" reads "07 Operador Ana", and no ";" remains.
             TobsContCollectionItem& o = n.InfAdic.obsCont.New();
             o.xCampo = QStringLiteral("Caixa");
             o.xTexto = QStringLiteral("07;Operador Ana");
             n.InfAdic.infCpl = QStringLiteral("Volte sempre");
         },
         {QStringLiteral("Caixa: 07 Operador Ana Volte sempre")},
         {QStringLiteral(";")}},
        {"markup and ampersands print literally",
         [](TNFe& n, TRORuNFeDANFCeFortes&) {
             // Angle brackets and ampersands must reach the page as typed, not be read as markup
             // or dropped.
             n.Emit.xNome = QStringLiteral("<b>Doces & Cia</b>");
             n.Det[0].Prod.xProd = QStringLiteral("Pão & <i>queijo</i>");
         },
         {QStringLiteral("<b>Doces & Cia</b>"), QStringLiteral("Pão & <i>queijo</i>")},
         {}},
        {"system name with the fantasy name",
         [](TNFe&, TRORuNFeDANFCeFortes& d) {
             d.Sistema = QStringLiteral("Brivanta");
             d.ImprimeNomeFantasia = true;
         },
         {QStringLiteral("Brivanta"), QStringLiteral("TUTTINUTTI GELADOS COMESTIVEIS CNPJ")},
         {}},
        {"one line per item",
         [](TNFe&, TRORuNFeDANFCeFortes& d) { d.ImprimeEmUmaLinha = true; },
         {QStringLiteral("002 3 Gelato Grande"), QStringLiteral("1 UN X 12,00 12,00")},
         {}},
    };
    // Each case gets a fresh printer and a freshly loaded invoice, so no setting or edit leaks
    // into the next case.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFeDANFCeFortes d;
        // Links the new printer to the fixture's component and PDF folder, the same way the
        // fixture's own printer is linked.
        d.SetRORuNFe(&nfe);
        d.SetPathPDF(PastaPdf());
        TNFe& n = Carregar(arq);
        QString texto;
        // MensagemDe runs the block and returns the thrown message, or "<no exception>" when
        // nothing is thrown. The adjustment runs inside it, so a throwing adjustment is reported
        // too.
        const QString erro = MensagemDe([&] {
            c.ajuste(n, d);
            d.ImprimirDANFEPDF();
            texto = TextoPdf(d.ArquivoPDF());
        });
        // A failed print stops the loop, because the text checks would be meaningless.
        ASSERT_EQ(erro, QStringLiteral("<no exception>"));
        const QString corrido = Corrido(texto);
        for (const QString& e : c.presentes)
            EXPECT_TRUE(corrido.contains(e)) << "missing: " << e.toStdString() << "\n" << texto.toStdString();
        for (const QString& e : c.ausentes)
            EXPECT_FALSE(corrido.contains(e)) << "unexpected: " << e.toStdString() << "\n" << texto.toStdString();
    }
}

TEST_F(DanfcePdfTest, LongTextsWrapOrShrinkInsideThePage)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // The repeated phrase ends in a blank, so trimmed() removes the trailing one. Otherwise the
    // search in the collapsed text could not match.
    const QString longo = QStringLiteral("Produto de nome muito comprido ").repeated(6).trimmed();
    n.Det[0].Prod.xProd = longo;
    n.Dest.xNome = QStringLiteral("Cliente com razão social extensa ").repeated(4).trimmed();
    // Three copies of the address make a consultation URL longer than one line of the 80 mm page.
    n.infNFeSupl.urlChave = QStringLiteral("http://www.exemplo.gov.br/nfce/consulta/").repeated(3);
    const QString pdf = Pdf();
    const QString corrido = Corrido(TextoPdf(pdf));
    EXPECT_TRUE(corrido.contains(longo)) << corrido.toStdString();
    EXPECT_TRUE(corrido.contains(n.Dest.xNome)) << corrido.toStdString();
    // Nothing ink-bearing outside the page's margins.
    const QImage pagina = Renderizar(pdf, 96, dir);
    ASSERT_FALSE(pagina.isNull());
    // The rightmost pixel column must be pure white on every row. Any ink there means text ran
    // past the page instead of wrapping or shrinking.
    for (int y = 0; y < pagina.height(); ++y)
        ASSERT_EQ(pagina.pixel(pagina.width() - 1, y), qRgb(255, 255, 255)) << "row " << y;
}

TEST_F(DanfcePdfTest, QueryCodeDecodesToTheInvoicesText)
{
    // Both fixtures are checked. One of them is the fixture that FixturesReadBack prints in
    // homologation.
    for (const char* fixture : {"fixtures/xml/nfce.xml", "fixtures/xml/nfce_com_qrcode.xml"}) {
        SCOPED_TRACE(fixture);
        const QString arq = test::SharedPath(QString::fromLatin1(fixture));
        ASSERT_FALSE(arq.isEmpty());
        Carregar(arq);
        // The expected text is read from the fixture's XML itself, not from the loaded invoice.
        const QString esperado = QRCodeDoXml(test::ReadBytes(arq));
        ASSERT_FALSE(esperado.isEmpty());
        EXPECT_EQ(LerQRCode(Pdf(), dir), esperado);
        // The same code must decode when printed beside the text.
        danfe.ImprimeQRCodeLateral = true;
        EXPECT_EQ(LerQRCode(Pdf(), dir), esperado) << "lateral";
        // The setting is reset so the next fixture starts from the default layout.
        danfe.ImprimeQRCodeLateral = false;
    }
}

TEST_F(DanfcePdfTest, MissingQueryCodeIsBuiltByTheComponent)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // Sets a new access key, state, production environment and normal emission. Clearing the code
    // and the consultation address forces the component to build both.
    n.infNFe.ID = QStringLiteral("NFe28170800156225000131650110000151341562040824");
    n.Ide.cUF = 28;
    n.Ide.tpAmb = TpcnTipoAmbiente::taProducao;
    n.Ide.tpEmis = TpcnTipoEmissao::teNormal;
    n.infNFeSupl.qrCode.clear();
    n.infNFeSupl.urlChave.clear();
    // Version 2.00 with CSC id "1" and a CSC value is what the component needs to build the code
    // itself.
    nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
    nfe.Configuracoes().Geral().SetIdCSC(QStringLiteral("1"));
    nfe.Configuracoes().Geral().SetCSC(QStringLiteral("SEU-CODIGO-CSC-CONTRIBUINTE-36-CARACTERES"));
    const QString pdf = Pdf();
    const QString codigo = LerQRCode(pdf, dir);
    // The code must end with the key's digits, without the "NFe" prefix, followed by the fields
    // and hash the component computes.
    EXPECT_TRUE(codigo.endsWith(
        QStringLiteral("?p=28170800156225000131650110000151341562040824|2|1|1|DC6AE2C2B9A992BE59679AC365E29922DE6B7511")))
        << codigo.toStdString();
    // The consultation address comes from the endpoint table as well.
    EXPECT_TRUE(Corrido(TextoPdf(pdf)).contains(QStringLiteral("Consulte pela Chave de Acesso em http")));
}

TEST_F(DanfcePdfTest, MissingQueryCodeWithoutCscFailsWithoutWriting)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // A first print that succeeds leaves a file whose bytes are kept for the check below.
    const QString anterior = Pdf();
    const QByteArray conteudo = test::ReadBytes(anterior);
    // With no code in the invoice and no CSC, the component cannot build one, so the print must
    // fail with a message naming the CSC.
    n.infNFeSupl.qrCode.clear();
    nfe.Configuracoes().Geral().SetCSC(QString());
    const QString erro = MensagemDe([&] { danfe.ImprimirDANFEPDF(); });
    EXPECT_TRUE(erro.contains(QStringLiteral("CSC"))) << erro.toStdString();
    // The earlier file keeps its bytes. The failed print did not overwrite it or leave a partial
    // one.
    EXPECT_EQ(test::ReadBytes(anterior), conteudo);
    // Only the first print's file is in the folder, with no stray temporary file.
    EXPECT_EQ(QDir(PastaPdf()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(DanfcePdfTest, NotSentLineIsPureRed)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // The contingency printout has no red. The never-sent case below must show more than 20 red
    // pixels at 150 dpi.
    EXPECT_EQ(PixelsVermelhos(Renderizar(Pdf(), 150, dir)), 0);
    n.Ide.tpEmis = TpcnTipoEmissao::teNormal;
    n.procNFe.cStat = 0;
    EXPECT_GT(PixelsVermelhos(Renderizar(Pdf(), 150, dir)), 20);
}

TEST_F(DanfcePdfTest, DocumentNameKeepsItsBaseNameOnly)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    struct Caso {
        const char* nome;
        QString documento;
        QString arquivo;
    } casos[] = {
        {"other extension", QStringLiteral("X.txt"), QStringLiteral("X.pdf")},
        {"no extension", QStringLiteral("Recibo"), QStringLiteral("Recibo.pdf")},
        {"folders dropped", QStringLiteral("../../fora/Y.txt"), QStringLiteral("Y.pdf")},
        {"absolute path dropped", dir.File(QStringLiteral("Z.doc")), QStringLiteral("Z.pdf")},
        {"backslashes dropped", QStringLiteral("C:\\temp\\W.txt"), QStringLiteral("W.pdf")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        danfe.NomeDocumento = c.documento;
        const QString erro = MensagemDe([&] { danfe.ImprimirDANFEPDF(); });
        EXPECT_EQ(erro, QStringLiteral("<no exception>"));
        EXPECT_EQ(danfe.ArquivoPDF(), PastaPdf() + QLatin1Char('/') + c.arquivo);
        EXPECT_TRUE(QFileInfo::exists(danfe.ArquivoPDF()));
    }
    // The relative and absolute names wrote nothing outside the PDF folder.
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("fora"))));
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("Z.pdf"))));
    // "../.." leaves no base name, so the print must fail.
    danfe.NomeDocumento = QStringLiteral("../..");
    EXPECT_NE(MensagemDe([&] { danfe.ImprimirDANFEPDF(); }), QStringLiteral("<no exception>"));

    // Without a document name, the key's digits alone name the file.
    danfe.NomeDocumento.clear();
    // Only the key's digits are kept. Slashes, dots and the prefix are dropped, leaving the 44
    // digits of the usual file name.
    nfe.NotasFiscais().Items(0).NFe().infNFe.ID = QStringLiteral("NFe/../4120032328508900018565001000001305181782249/6");
    EXPECT_EQ(MensagemDe([&] { danfe.ImprimirDANFEPDF(); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(danfe.ArquivoPDF(), PastaPdf() + QStringLiteral("/41200323285089000185650010000013051817822496-nfe.pdf"));
}

TEST_F(DanfcePdfTest, PdfFolderDefaultsToTheProgramFolderAndIsCreated)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    // With no PDF folder set, the folder is "pdf" under the program's folder. It does not exist
    // yet and must be created.
    SetApplicationPath(dir.File(QStringLiteral("programa")));
    danfe.SetPathPDF(QString());
    const QString erro = MensagemDe([&] { danfe.ImprimirDANFEPDF(); });
    // Reset before the checks run, so a failed expectation cannot leave the program path changed
    // for other tests.
    SetApplicationPath(QString());
    EXPECT_EQ(erro, QStringLiteral("<no exception>"));
    EXPECT_EQ(danfe.ArquivoPDF(),
              dir.File(QStringLiteral("programa/pdf/41200323285089000185650010000013051817822496-nfe.pdf")));
    EXPECT_TRUE(QFileInfo::exists(danfe.ArquivoPDF()));
}

TEST_F(DanfcePdfTest, UnwritableFolderReportsAndLeavesNoFile)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    // A plain file sits where a parent folder is needed, so creating the PDF folder fails.
    const QString bloqueio = dir.File(QStringLiteral("arquivo"));
    WriteFileAtomic(bloqueio, "x");
    danfe.SetPathPDF(bloqueio + QStringLiteral("/pdf"));
    EXPECT_NE(MensagemDe([&] { danfe.ImprimirDANFEPDF(); }), QStringLiteral("<no exception>"));
    // After the failure the printer reports no output file.
    EXPECT_TRUE(danfe.ArquivoPDF().isEmpty());
}

TEST_F(DanfcePdfTest, InvoiceChoiceAndUnsupportedOutputs)
{
    // No invoice given and no component linked.
    TRORuNFeDANFCeFortes solto;
    // A printer with no component linked fails with this message before looking for an invoice.
    EXPECT_EQ(MensagemDe([&] { solto.ImprimirDANFEPDF(); }), QStringLiteral("Componente RORuNFe não atribuído"));
    // A linked component with no invoice: the collection's index error.
    EXPECT_TRUE(MensagemDe([&] { danfe.ImprimirDANFEPDF(); }).contains(QStringLiteral("Índice fora dos limites")));
    // The voiding printouts keep the base's error.
    EXPECT_EQ(MensagemDe([&] { danfe.ImprimirINUTILIZACAOPDF(); }),
              QStringLiteral("ImprimirINUTILIZACAOPDF não implementado em: TRORuNFeDANFCeFortes"));
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // The HTML output is not supported by this printer and must throw.
    EXPECT_NE(MensagemDe([&] { danfe.Imprimir(false, TRORuNFeDANFCeFiltro::fiHTML); }),
              QStringLiteral("<no exception>"));
    // An invoice given directly is printed, and stays the current one.
    TNFe outra(n);
    outra.Ide.nNF = 77;
    danfe.ImprimirDANFEPDF(&outra);
    // The invoice given becomes the printer's current invoice.
    EXPECT_EQ(danfe.NFe(), &outra);
    EXPECT_TRUE(Corrido(TextoPdf(danfe.ArquivoPDF())).contains(QStringLiteral("NFC-e nº 000000077")));
}

// A print without an invoice named takes the collection's first invoice as it is at that moment;
// with the collection emptied there is none, and the print says so.
TEST_F(DanfcePdfTest, PrintWithoutACurrentInvoiceAfterTheCollectionIsCleared)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    danfe.ImprimirDANFEPDF();
    ASSERT_TRUE(QFileInfo::exists(danfe.ArquivoPDF()));
    // Clearing the collection leaves no current invoice, because the printer looks it up again
    // each time.
    nfe.NotasFiscais().Clear();
    EXPECT_EQ(danfe.NFe(), nullptr);
    // Both the normal print and the cancelled print give the same message.
    const std::function<void()> impressoes[] = {
        [&] { danfe.Imprimir(false, TRORuNFeDANFCeFiltro::fiPDF); },
        [&] { danfe.ImprimirCancelado(false, TRORuNFeDANFCeFiltro::fiPDF); },
    };
    for (const auto& imprimir : impressoes)
        EXPECT_EQ(MensagemDe(imprimir), QStringLiteral("Nenhuma nota fiscal para imprimir"));

    // Loaded again, the collection's first invoice is the one printed.
    TNFe& outra = Carregar(arq);
    outra.Ide.nNF = 88;
    // Printing without naming an invoice picks the collection's first invoice as loaded now.
    danfe.Imprimir(false, TRORuNFeDANFCeFiltro::fiPDF);
    EXPECT_EQ(danfe.NFe(), &outra);
    EXPECT_TRUE(Corrido(TextoPdf(danfe.ArquivoPDF())).contains(QStringLiteral("NFC-e nº 000000088")));
}

TEST(DanfceApurador, WindowSettingsAndLink)
{
    TRORuNFe nfe;
    TRORuNFeDANFCeFortes danfe;
    // Links printer and component both ways and applies the window's print settings.
    ConfigurarDANFCeApurador(danfe, nfe);
    EXPECT_EQ(nfe.DANFE(), &danfe);
    EXPECT_EQ(danfe.RORuNFe(), &nfe);
    EXPECT_EQ(danfe.TipoDANFE(), TpcnTipoImpressao::tiNFCe);
    EXPECT_EQ(danfe.Sistema, QStringLiteral("Brivanta"));
    EXPECT_TRUE(danfe.ImprimeNomeFantasia);
    EXPECT_EQ(danfe.FonteLinhaItem.Name, QStringLiteral("Lucida Console"));
    EXPECT_EQ(danfe.FonteLinhaItem.Height, 9);
    // The expected roll width is 302.
    EXPECT_EQ(danfe.LarguraBobina, 302);
}

}  // namespace
