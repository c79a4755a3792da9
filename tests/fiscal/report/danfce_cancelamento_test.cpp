// The cancellation receipt as PDF, read back with pdftotext, pdftoppm and zbarimg.
#include "fiscal/base/date_time.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/report/danfce_fortes.h"
#include "tests/fiscal/report/danfce_pdf_tools.h"
#include "tests/support/test_support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;
using namespace fiscal::test::impresso;
using fiscal::test::TempDir;

namespace {

// The printout with its cancelled flag settable, as a caller of the base's operation sets it.
class DANFCeMarcavel : public TRORuNFeDANFCeFortes {
public:
    // MarcarCancelada writes the base class's protected FNFeCancelada directly, so a test can
    // leave the printout in the cancelled state a caller of the base would set; the "cancelled
    // flag set by a caller" case depends on it.
    void MarcarCancelada(bool valor) { FNFeCancelada = valor; }
};

// The fixture is built on the subclass so its danfe member also offers MarcarCancelada; Carregar,
// PastaPdf and dir come from ReceiptFixture.
class DanfceCancelamentoTest : public test::impresso::ReceiptFixture<DANFCeMarcavel> {
protected:
    // Renders the fixture's printout through the event path and returns the file name ArquivoPDF
    // reports afterwards, so the name is only read once the render has run.
    QString Pdf()
    {
        danfe.ImprimirEVENTOPDF();
        return danfe.ArquivoPDF();
    }
};

// The access key as the receipt prints it: eleven groups of four digits, 44 in all. The file names
// below use the same digits with no spaces.
const QString kChave = QStringLiteral("4120 0323 2850 8900 0185 6500 1000 0013 0518 1782 2496");

// Turns the loaded contingency invoice into an authorised one: normal emission, a protocol, status
// 100 and a receipt time. The "authorised invoice" case expects that time back as "11/03/2020
// 15:33:01" after the protocol number.
void Autorizar(TNFe& n)
{
    n.Ide.tpEmis = TpcnTipoEmissao::teNormal;
    n.procNFe.nProt = QStringLiteral("141200000012345");
    n.procNFe.cStat = 100;
    n.procNFe.dhRecbto = EncodeDateTime(2020, 3, 11, 15, 33, 1);
}

TEST_F(DanfceCancelamentoTest, CancelledFileOnOnePageEightyMillimetresWide)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    const QString pdf = Pdf();
    // The PDF is named after the 44-digit key with the "-cancelado-nfe.pdf" suffix and is placed
    // in PastaPdf.
    EXPECT_EQ(pdf, PastaPdf() + QStringLiteral("/41200323285089000185650010000013051817822496-cancelado-nfe.pdf"));
    ASSERT_TRUE(QFileInfo::exists(pdf));
    const QString info = InfoPdf(pdf);
    EXPECT_EQ(Paginas(info), 1);
    // 227 points is an 80 mm roll, assuming the page size comes in PDF points: 80 / 25.4 × 72 ≈
    // 226.8, rounded to 227.
    EXPECT_EQ(TamanhoPagina(info).width(), 227);
    // The PDF's metadata names the invoice's XML file in its cancelled form, not the PDF file.
    EXPECT_TRUE(info.contains(QStringLiteral("41200323285089000185650010000013051817822496-cancelado-nfe.xml")))
        << info.toStdString();
    // The cancellation layout, not the sale's.
    const QString texto = TextoPdf(pdf);
    EXPECT_TRUE(texto.contains(QStringLiteral("DOCUMENTO CANCELADO")));
    // "VALOR TOTAL" is printed only in the sale layout, so finding it here would mean the wrong
    // layout was chosen.
    EXPECT_FALSE(texto.contains(QStringLiteral("VALOR TOTAL"))) << texto.toStdString();
}

TEST_F(DanfceCancelamentoTest, LayoutRules)
{
    using Ajuste = std::function<void(TNFe&, DANFCeMarcavel&)>;
    // Each case changes the loaded invoice or the printout and then checks the rendered text three
    // ways. Every entry of linhas has to appear as consecutive whole lines. The presentes and
    // ausentes entries are matched against the text with its whitespace collapsed, so they hold
    // across line breaks.
    struct Caso {
        const char* nome;
        const char* arquivo;
        Ajuste ajuste;
        std::vector<QStringList> linhas;  // consecutive whole lines
        QStringList presentes;            // anywhere in the running text
        QStringList ausentes;
    };
    // Leaves the fixture as loaded: a contingency invoice that was never sent. The first case
    // shows the not-sent line where the key would be, and the protocol label printed with no
    // number after it.
    const auto nada = [](TNFe&, DANFCeMarcavel&) {};
    const Caso casos[] = {
        {"contingency invoice never sent",
         "fixtures/xml/nfce.xml",
         nada,
         {{QStringLiteral("TUTTINUTTI GELADOS COMESTIVEIS"), QStringLiteral("ANA F. ZCHROTKE MARTIN SORVETERIA"),
           QStringLiteral("CNPJ:23285089000185 IE:9077361720")},
          {QStringLiteral("DANFE NFC-e - Documento Auxiliar"),
           QStringLiteral("da Nota Fiscal Eletrônica para Consumidor Final"), QStringLiteral("DOCUMENTO CANCELADO")},
          {QStringLiteral("CONSUMIDOR"), QStringLiteral("CONSUMIDOR CNPJ: 10.422.724/0001-87"),
           QStringLiteral("Lumer Informática Serviços Digitais LTDA")},
          {QStringLiteral("EMITIDA EM CONTINGÊNCIA"), QStringLiteral("Número 000001305 - Série 001"),
           QStringLiteral("Emissão 11/03/2020 15:32:17 - Via Estabelecimento")},
          {QStringLiteral("CHAVE DE ACESSO"), QStringLiteral("NFC-E NÃO ENVIADA PARA SEFAZ")},
          {QStringLiteral("Consulta via leitor de QR Code")},
          {QStringLiteral("Protocolo de Autorização:")}},
         {QStringLiteral("AV CEL OTAVIO TOSTA, 177 SALA Centro - GUAIRA - PR 85980-000 Fone: (44)9976-4041 I.E.: "
                         "907.73617-20"),
          QStringLiteral("Consulte pela Chave de Acesso em http://www.fazenda.pr.gov.br/nfce/consulta"),
          QStringLiteral("Av. Rio de Janeiro")},
         {QStringLiteral("AREA DE MENSAGEM"), QStringLiteral("NFC-e CANCELADA"), kChave, QStringLiteral("HOMOLOGAÇÃO"),
          QStringLiteral("Gelato"), QStringLiteral("Via Consumidor"), QStringLiteral("IM:")}},
        {"municipal registration without a state one",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             // With no state registration and a municipal one set, the header has to show IM in
             // place of IE. Neither "IE:" nor the address line's "I.E.:" may appear anywhere in
             // the text.
             n.Emit.IE.clear();
             n.Emit.IM = QStringLiteral("14058");
         },
         {{QStringLiteral("CNPJ:23285089000185 IM:14058")}},
         {},
         {QStringLiteral("IE:"), QStringLiteral("I.E.:")}},
        {"homologation with the taxpayer's message",
         "fixtures/xml/nfce_com_qrcode.xml",
         nada,
         {{QStringLiteral("AREA DE MENSAGEM DE INTERESSE DO CONTRIBUINTE"), QStringLiteral("11899318"),
           QStringLiteral("422-JERK DIONNY"), QStringLiteral("CLIENTE RECUSOU INFORMAR CPF/CNPJ NO CUPOM")},
          {QStringLiteral("CONSUMIDOR"), QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO")},
          {QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"),
           QStringLiteral("Número 000165439 - Série 001")}},
         {},
         {QStringLiteral("CONTINGÊNCIA"), QStringLiteral(";")}},
        {"authorised invoice",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) { Autorizar(n); },
         {{QStringLiteral("CHAVE DE ACESSO"), kChave},
          {QStringLiteral("Protocolo de Autorização: 141200000012345 11/03/2020 15:33:01")}},
         {},
         {QStringLiteral("CONTINGÊNCIA"), QStringLiteral("NÃO ENVIADA")}},
        {"protocol without receipt time",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             Autorizar(n);
             // A receipt time of 0 counts as absent: the protocol line has to end right after the
             // number, with no date.
             n.procNFe.dhRecbto = 0;
         },
         {{QStringLiteral("Protocolo de Autorização: 141200000012345")}},
         {},
         {}},
        {"contingency with a status keeps the key and the contingency line",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) { n.procNFe.cStat = 100; },
         {{QStringLiteral("EMITIDA EM CONTINGÊNCIA")}, {QStringLiteral("CHAVE DE ACESSO"), kChave}},
         {},
         {QStringLiteral("NÃO ENVIADA")}},
        {"never sent with normal emission",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) { n.Ide.tpEmis = TpcnTipoEmissao::teNormal; },
         {{QStringLiteral("CHAVE DE ACESSO"), QStringLiteral("NFC-E NÃO ENVIADA PARA SEFAZ")}},
         {},
         {QStringLiteral("CONTINGÊNCIA"), kChave}},
        {"foreign consumer on one line",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             n.Dest.CNPJCPF.clear();
             // With the CPF/CNPJ cleared, the foreign identifier and the name go on the same line
             // as the CONSUMIDOR label.
             n.Dest.idEstrangeiro = QStringLiteral("AB123");
             n.Dest.xNome = QStringLiteral("John Smith");
         },
         {{QStringLiteral("CONSUMIDOR"), QStringLiteral("CONSUMIDOR ID Estrangeiro: AB123 John Smith")}},
         {},
         {QStringLiteral("CNPJ: 10.422")}},
        {"foreign identifier wins over a CNPJ",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             // The fixture's CNPJ is kept here. The case expects the foreign identifier to be
             // printed and the CNPJ digits to be absent.
             n.Dest.idEstrangeiro = QStringLiteral("P-778");
             n.Dest.xNome = QStringLiteral("Jane Roe");
         },
         {{QStringLiteral("CONSUMIDOR ID Estrangeiro: P-778 Jane Roe")}},
         {},
         {QStringLiteral("10.422.724")}},
        {"consumer by CPF, the name on the next line",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             // The CPF is given with blanks around it. The expectation shows they are trimmed and
             // the digits masked as 123.456.789-09, with the name on the line after.
             n.Dest.CNPJCPF = QStringLiteral(" 12345678909 ");
             n.Dest.xNome = QStringLiteral("Ana Souza");
         },
         {{QStringLiteral("CONSUMIDOR CPF: 123.456.789-09"), QStringLiteral("Ana Souza")}},
         {},
         {}},
        {"consumer not identified",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) { n.Dest.CNPJCPF.clear(); },
         {{QStringLiteral("CONSUMIDOR"), QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO")}},
         {},
         {QStringLiteral("Lumer")}},
        {"consumer's copy",
         "fixtures/xml/nfce.xml",
         [](TNFe&, DANFCeMarcavel& d) { d.ViaConsumidor = true; },
         {{QStringLiteral("Emissão 11/03/2020 15:32:17 - Via Consumidor")}},
         {},
         {QStringLiteral("Estabelecimento")}},
        {"markup, ampersands and semicolons print literally",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             // These values hold tag-like text and ampersands. They must print exactly as typed:
             // an escaped rendering would show "&amp;" or "&lt;", and a rich-text rendering would
             // drop the tags.
             n.Dest.xNome = QStringLiteral("<b>Doces & Cia</b>");
             n.Dest.EnderDest.xLgr = QStringLiteral("Rua <A> & B;C");
             n.InfAdic.infCpl = QStringLiteral("Troca em 7 dias;<i>obrigado</i> & volte");
         },
         {{QStringLiteral("AREA DE MENSAGEM DE INTERESSE DO CONTRIBUINTE"), QStringLiteral("Troca em 7 dias"),
           QStringLiteral("<i>obrigado</i> & volte")},
          {QStringLiteral("CONSUMIDOR CNPJ: 10.422.724/0001-87"), QStringLiteral("<b>Doces & Cia</b>")}},
         // The semicolon breaks the taxpayer's message only.
         {QStringLiteral("Rua <A> & B;C 1060 Comercial Centro")},
         {QStringLiteral("&amp;"), QStringLiteral("&lt;")}},
        {"empty consumer address",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel&) {
             n.Dest.CNPJCPF.clear();
             // A default-constructed address and no consumer id: "CONSUMIDOR NÃO IDENTIFICADO"
             // must be followed directly by the contingency line, with no empty address line
             // between them.
             n.Dest.EnderDest = TenderDest();
         },
         {{QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO"), QStringLiteral("EMITIDA EM CONTINGÊNCIA")}},
         {},
         {}},
        {"cancelled flag set by a caller",
         "fixtures/xml/nfce.xml",
         [](TNFe& n, DANFCeMarcavel& d) {
             Autorizar(n);
             // Authorised and then flagged as cancelled, the key line has to be followed by "NFC-e
             // CANCELADA". The first case lists that line as absent for an invoice that is not
             // flagged.
             d.MarcarCancelada(true);
         },
         {{kChave, QStringLiteral("NFC-e CANCELADA")}},
         {},
         {}},
        {"system name and the fantasy name printed whatever the setting",
         "fixtures/xml/nfce.xml",
         [](TNFe&, DANFCeMarcavel& d) {
             d.Sistema = QStringLiteral("Brivanta");
             // Turning ImprimeNomeFantasia off does not remove the fantasy name line. A non-empty
             // Sistema replaces the default "Projeto RORu" text, which the next case shows staying
             // when Sistema is empty.
             d.ImprimeNomeFantasia = false;
         },
         {{QStringLiteral("TUTTINUTTI GELADOS COMESTIVEIS")}, {QStringLiteral("Brivanta")}},
         {},
         {QStringLiteral("Projeto RORu")}},
        {"no system name keeps the label's text",
         "fixtures/xml/nfce.xml",
         [](TNFe&, DANFCeMarcavel& d) { d.Sistema.clear(); },
         {{QStringLiteral("Protocolo de Autorização:"), QStringLiteral("Projeto RORu")}},
         {},
         {}},
        {"items setting does not matter",
         "fixtures/xml/nfce.xml",
         [](TNFe&, DANFCeMarcavel& d) { d.ImprimeItens = true; },
         {{QStringLiteral("DOCUMENTO CANCELADO")}},
         {},
         {QStringLiteral("Gelato"), QStringLiteral("FORMA DE PAGAMENTO")}},
    };
    // Each case builds a fresh printout linked to the fixture's component and PDF folder and
    // reloads the invoice. This way the settings and invoice changes of one case never reach the
    // next. The last case shows ImprimeItens has no effect on the cancellation layout.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString arq = test::SharedPath(QString::fromLatin1(c.arquivo));
        ASSERT_FALSE(arq.isEmpty());
        DANFCeMarcavel d;
        d.SetRORuNFe(&nfe);
        d.SetPathPDF(PastaPdf());
        TNFe& n = Carregar(arq);
        QString texto;
        // The adjustment runs inside MensagemDe together with the printing. Whatever the helper
        // reports for either step is then compared with kSemExcecao.
        const QString erro = MensagemDe([&] {
            c.ajuste(n, d);
            d.ImprimirEVENTOPDF();
            texto = TextoPdf(d.ArquivoPDF());
        });
        ASSERT_EQ(erro, kSemExcecao);
        // Linhas gives the whole lines used for the sequence checks. simplified() collapses every
        // run of whitespace to one space, so the phrase checks ignore wrapping and column spacing.
        const QStringList linhas = Linhas(texto);
        const QString corrido = texto.simplified();
        for (const QStringList& seq : c.linhas)
            EXPECT_TRUE(TemSequencia(linhas, seq)) << "missing lines: " << seq.join(QStringLiteral(" / ")).toStdString()
                                                   << "\n" << texto.toStdString();
        for (const QString& e : c.presentes)
            EXPECT_TRUE(corrido.contains(e)) << "missing: " << e.toStdString() << "\n" << texto.toStdString();
        for (const QString& e : c.ausentes)
            EXPECT_FALSE(corrido.contains(e)) << "unexpected: " << e.toStdString() << "\n" << texto.toStdString();
    }
}

TEST_F(DanfceCancelamentoTest, ConsultationAddressFromTheComponentAndShrunkToFit)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // With the invoice's own address cleared, the consultation address must still be printed. The
    // test name says it comes from the component. The lines are joined with spaces so the phrase
    // matches even when it wraps.
    n.infNFeSupl.urlChave.clear();
    EXPECT_TRUE(Linhas(TextoPdf(Pdf())).join(QLatin1Char(' ')).contains(QStringLiteral("Consulte pela Chave de Acesso em http")));

    // A long address shrinks and wraps inside the page.
    n.infNFeSupl.urlChave = QStringLiteral("http://www.exemplo.gov.br/nfce/consulta/").repeated(3);
    const QString pdf = Pdf();
    // The long address is three copies of one URL. Removing all whitespace from the text lets it
    // match in one piece however it was wrapped.
    EXPECT_TRUE(TextoPdf(pdf).remove(QRegularExpression(QStringLiteral("\\s"))).contains(
        QStringLiteral("ConsultepelaChavedeAcessoem") + n.infNFeSupl.urlChave));
    // At 96 dpi, the rightmost pixel column has to be white in every row. Any text running off the
    // page would leave dark pixels at that edge.
    const QImage pagina = Renderizar(pdf, 96, dir);
    ASSERT_FALSE(pagina.isNull());
    for (int y = 0; y < pagina.height(); ++y)
        ASSERT_EQ(pagina.pixel(pagina.width() - 1, y), qRgb(255, 255, 255)) << "row " << y;
}

TEST_F(DanfceCancelamentoTest, QueryCodeDecodesToTheInvoicesText)
{
    // One fixture already carries a QR code in its XML and the other does not. In both, the code
    // read from the PDF has to match the text QRCodeDoXml takes from the same file's bytes.
    for (const char* fixture : {"fixtures/xml/nfce.xml", "fixtures/xml/nfce_com_qrcode.xml"}) {
        SCOPED_TRACE(fixture);
        const QString arq = test::SharedPath(QString::fromLatin1(fixture));
        ASSERT_FALSE(arq.isEmpty());
        Carregar(arq);
        const QString esperado = QRCodeDoXml(test::ReadBytes(arq));
        ASSERT_FALSE(esperado.isEmpty());
        EXPECT_EQ(LerQRCode(Pdf(), dir), esperado);
    }
}

TEST_F(DanfceCancelamentoTest, NotSentLineIsPureRedWhateverTheEmissionType)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    struct Caso {
        const char* nome;
        TpcnTipoEmissao tpEmis;
        int cStat;
        bool vermelho;
    } casos[] = {
        {"contingency, status 0", TpcnTipoEmissao::teOffLine, 0, true},
        {"normal, status 0", TpcnTipoEmissao::teNormal, 0, true},
        {"normal, authorised", TpcnTipoEmissao::teNormal, 100, false},
    };
    // Both emission types with status 0 must draw the not-sent line in red, more than 20 red
    // pixels at 150 dpi. An authorised invoice must leave no red pixel at all.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe& n = Carregar(arq);
        n.Ide.tpEmis = c.tpEmis;
        n.procNFe.cStat = c.cStat;
        QString pdf;
        ASSERT_EQ(MensagemDe([&] { pdf = Pdf(); }), kSemExcecao);
        const int vermelhos = PixelsVermelhos(Renderizar(pdf, 150, dir));
        if (c.vermelho) {
            EXPECT_GT(vermelhos, 20);
        } else {
            EXPECT_EQ(vermelhos, 0);
        }
    }
}

TEST_F(DanfceCancelamentoTest, OperationsThatChooseTheCancellationReceipt)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TNFe& n = Carregar(arq);
    // A copy renumbered to 77 is passed straight to the operation in place of the loaded invoice.
    // The receipt pads the number to nine digits, 000000077.
    TNFe outra(n);
    outra.Ide.nNF = 77;
    // An invoice given directly is printed.
    danfe.ImprimirEVENTOPDF(&outra);
    const QStringList linhas = Linhas(TextoPdf(danfe.ArquivoPDF()));
    EXPECT_TRUE(TemSequencia(linhas, {QStringLiteral("Número 000000077 - Série 001")})) << linhas.join('\n').toStdString();
    // The component's own cancellation operation does not set the cancelled flag.
    EXPECT_FALSE(danfe.NFeCancelada());
    // Without a linked component and invoice.
    TRORuNFeDANFCeFortes solto;
    // A printout that was never linked to a component fails with this message rather than
    // printing.
    EXPECT_EQ(MensagemDe([&] { solto.ImprimirEVENTOPDF(); }), QStringLiteral("Componente RORuNFe não atribuído"));
}

}  // namespace
