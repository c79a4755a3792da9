/*
 * Exercises the printout base class that DANFE/DANFC-e reports derive from, calling its public
 * helpers directly with no printer involved. The tests check default settings and clamped setters,
 * and number formatting in both decimal-count and mask modes. They check that print operations
 * raise an exception until a subclass overrides them, and that the cancelled flag is reset even
 * when printing throws. They also cover PDF folder building, including per-invoice sub-folders
 * taken from a linked component's file settings, and the text helpers for items, documents,
 * additional information and payments. Two local subclasses help: one overrides ImprimirDANFE to
 * record and optionally fail, the other exposes a protected path helper. The only state shared
 * between tests is the application path, which PathPDF sets and then resets.
 */
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/utils.h"
#include "platform/core/clock.h"
#include "tests/support/test_support.h"
#include "tests/support/exception_message.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace fiscal;

namespace {

using test::MensagemDe;

// A printout that fails while printing and records the cancelled flag it saw.
class ImpressaoQueFalha : public TRORuNFeDANFCEClass {
public:
    // When true, ImprimirDANFE throws after recording the flag, so the test can reach the failure
    // path first and then the normal path.
    bool falhar = true;
    // Holds NFeCancelada() as it stood inside the print call, because once the call returns the
    // flag has already been cleared.
    bool canceladaVista = false;
    // Replaces the base version, which raises the "não implementado" exception, so
    // ImprimirDANFECancelado reaches code the test controls.
    void ImprimirDANFE(const TNFe* = nullptr) override
    {
        // Recorded before the throw so the value seen during printing survives a failed print.
        canceladaVista = NFeCancelada();
        if (falhar)
            throw std::runtime_error("printer out of paper");
    }
};

// The using-declaration makes the protected SeparadorPathPDFDaNFe callable from the test without
// changing its behaviour.
class ImpressaoComPasta : public TRORuNFeDANFCEClass {
public:
    using TRORuDFeDANFeReport::SeparadorPathPDFDaNFe;
};

}  // namespace

// A fresh object's defaults, then the setters' range rules: NumCopias reads back 1 after -1 but
// keeps 0, qCom reads within 0..4 and vUnCom within 0..10.
TEST(DFeReport, DefaultsAndClamps)
{
    TRORuNFeDANFCEClass r;
    EXPECT_EQ(r.NumCopias(), 1);
    EXPECT_TRUE(r.MostraPreview);
    EXPECT_DOUBLE_EQ(r.MargemDireita, 0.51);
    EXPECT_EQ(r.TipoDANFE(), TpcnTipoImpressao::tiRetrato);
    EXPECT_EQ(r.LarguraBobina, 302);
    EXPECT_EQ(r.EspacoFinal, 38);
    EXPECT_FALSE(r.Sistema.isEmpty());

    // Starting from the default 1, setting -1 reads back 1 while 0 is stored as given, so zero
    // copies is an accepted value.
    r.SetNumCopias(-1);
    EXPECT_EQ(r.NumCopias(), 1);
    r.SetNumCopias(0);
    EXPECT_EQ(r.NumCopias(), 0);

    TCasasDecimais& cd = r.CasasDecimais();
    // Each pair is the value set and the value read back: 7 above the top reads 4, the bounds 4
    // and 0 stay, and -1 reads 0.
    for (auto [valor, lido] : {std::pair{7, 4}, {4, 4}, {3, 3}, {0, 0}, {-1, 0}}) {
        cd.SetqCom(valor);
        EXPECT_EQ(cd.qCom(), lido) << valor;
    }
    // Same rule with a top of 10: 12 reads 10 and -5 reads 0.
    for (auto [valor, lido] : {std::pair{12, 10}, {10, 10}, {9, 9}, {-5, 0}}) {
        cd.SetvUnCom(valor);
        EXPECT_EQ(cd.vUnCom(), lido) << valor;
    }
}

// Quantities use a comma for decimals and a dot between thousands. A whole value that is not
// forced prints with no decimals ("5"); forced, it pads to qCom places ("5,000").
TEST(DFeReport, NumberFormats)
{
    TRORuNFeDANFCEClass r;
    TCasasDecimais& cd = r.CasasDecimais();
    struct Caso {
        const char* nome;
        double valor;
        bool forcar;
        int qCom;
        const char* esperado;
    };
    // "no decimals" rounds 2.5 up to "3" at qCom 0, and "four decimals" shows that qCom 7 is
    // clamped to 4, so 0.12345 prints "0,1235".
    const Caso casos[] = {
        {"whole, not forced", 5, false, 2, "5"},
        {"whole, forced", 5, true, 3, "5,000"},
        {"thousands", 1234.5, false, 2, "1.234,50"},
        {"no decimals", 2.5, true, 0, "3"},
        {"four decimals", 0.12345, true, 7, "0,1235"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        cd.SetqCom(c.qCom);
        EXPECT_EQ(r.FormatarQuantidade(c.valor, c.forcar), QString::fromLatin1(c.esperado));
    }
    // Unit values always pad to vUnCom places, with no "forced" switch: 7 prints "7,000".
    cd.SetvUnCom(3);
    EXPECT_EQ(r.FormatarValorUnitario(1234.5), QStringLiteral("1.234,500"));
    EXPECT_EQ(r.FormatarValorUnitario(7), QStringLiteral("7,000"));

    // In mask mode the masks decide the output instead of the decimal counts. "0.0" has no
    // grouping, so 1234.56 prints "1234,6"; ",0.0000" groups thousands, so 1234.5 prints
    // "1.234,5000".
    cd.Formato = TDetFormato::tdetMascara;
    cd.MaskqCom = QStringLiteral("0.0");
    cd.MaskvUnCom = QStringLiteral(",0.0000");
    EXPECT_EQ(r.FormatarQuantidade(1234.56, true), QStringLiteral("1234,6"));
    EXPECT_EQ(r.FormatarValorUnitario(1234.5), QStringLiteral("1.234,5000"));
}

// Every print operation raises an exception whose message is the operation's name followed by "
// não implementado em: " and the class name. MensagemDe returns the message of whatever the
// callable threw.
TEST(DFeReport, PrintOperationsRaiseUntilOverridden)
{
    TRORuNFeDANFCEClass r;
    // The last entry calls ImprimirDANFECancelado but expects the name "ImprimirDANFE", because
    // the cancelled variant prints through ImprimirDANFE.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"ImprimirDANFE", [&] { r.ImprimirDANFE(); }},
        {"ImprimirDANFEResumido", [&] { r.ImprimirDANFEResumido(); }},
        {"ImprimirDANFEPDF", [&] { r.ImprimirDANFEPDF(); }},
        {"ImprimirDANFEResumidoPDF", [&] { r.ImprimirDANFEResumidoPDF(); }},
        {"ImprimirEVENTO", [&] { r.ImprimirEVENTO(); }},
        {"ImprimirEVENTOPDF", [&] { r.ImprimirEVENTOPDF(); }},
        {"ImprimirINUTILIZACAO", [&] { r.ImprimirINUTILIZACAO(); }},
        {"ImprimirINUTILIZACAOPDF", [&] { r.ImprimirINUTILIZACAOPDF(); }},
        {"ImprimirDANFE", [&] { r.ImprimirDANFECancelado(); }},
    };
    for (const auto& [nome, op] : ops)
        EXPECT_EQ(MensagemDe(op), QString::fromLatin1(nome) + QStringLiteral(" não implementado em: TRORuNFeDANFCEClass"));
    // The cancelled variant threw above, yet the flag reads false, so it was cleared even on the
    // exception path.
    EXPECT_FALSE(r.NFeCancelada());
}

// ImprimirDANFECancelado raises the cancelled flag only for the duration of its ImprimirDANFE
// call. canceladaVista proves the flag was set inside the call, and NFeCancelada() proves it was
// cleared afterwards, whether the call threw or not.
TEST(DFeReport, CancelledFlagIsClearedOnEveryPath)
{
    ImpressaoQueFalha r;
    EXPECT_THROW(r.ImprimirDANFECancelado(), std::runtime_error);
    EXPECT_TRUE(r.canceladaVista);
    EXPECT_FALSE(r.NFeCancelada());
    // The next ordinary receipt does not print as cancelled.
    r.falhar = false;
    // After the failed cancelled print, an ordinary print sees the flag down.
    r.ImprimirDANFE();
    EXPECT_FALSE(r.canceladaVista);
    r.ImprimirDANFECancelado();
    EXPECT_TRUE(r.canceladaVista);
    EXPECT_FALSE(r.NFeCancelada());
}

// The default folder is the application path plus "/pdf/". A folder that is set explicitly is
// trimmed and gets a trailing slash.
TEST(DFeReport, PathPDF)
{
    test::TempDir dir;
    SetApplicationPath(dir.Path());
    TRORuNFeDANFCEClass r;
    EXPECT_EQ(r.PathPDF(), dir.Path() + QStringLiteral("/pdf/"));
    r.SetPathPDF(QStringLiteral("  /tmp/saida  "));
    EXPECT_EQ(r.PathPDF(), QStringLiteral("/tmp/saida/"));
    // Resets the application path so later tests do not see this test's temporary folder.
    SetApplicationPath(QString());

    // Sub-folders of one invoice, from the linked component's folder rules.
    FixedClock relogio(QDateTime(QDate(2026, 3, 4), QTime(9, 0), QTimeZone::utc()));
    // Pins the current date to March 2026, so a month folder taken from the clock (202603) can be
    // told apart from one taken from the emission date (202511).
    ScopedClock usar(&relogio);
    TRORuNFe nfe;
    ImpressaoComPasta p;
    TNFe nota;
    nota.Ide.modelo = 65;
    nota.Ide.dEmi = EncodeDate(2025, 11, 20);
    nota.Emit.CNPJCPF = QStringLiteral("12345678000195");
    // With no component linked, the base folder comes back unchanged, because the folder rules
    // live in the component's configuration.
    EXPECT_EQ(p.SeparadorPathPDFDaNFe(dir.File(QStringLiteral("pdf")), nota), dir.File(QStringLiteral("pdf")));  // unlinked
    p.SetRORuNFe(&nfe);
    TArquivosConfNFe& arq = nfe.Configuracoes().Arquivos();
    // With CNPJ, month and literal folders on, the path becomes base/CNPJ/yyyymm/NFCe. The month
    // here is the clock's (202603) because EmissaoPathNFe is off, and model 65 gives the literal
    // "NFCe".
    arq.SepararPorCNPJ = true;
    arq.SetSepararPorMes(true);
    arq.AdicionarLiteral = true;
    EXPECT_EQ(p.SeparadorPathPDFDaNFe(dir.File(QStringLiteral("pdf")), nota),
              dir.File(QStringLiteral("pdf/12345678000195/202603/NFCe")));
    // EmissaoPathNFe switches the month folder to the invoice's emission date: 2025-11-20 gives
    // 202511.
    arq.EmissaoPathNFe = true;
    EXPECT_EQ(p.SeparadorPathPDFDaNFe(dir.File(QStringLiteral("pdf")), nota),
              dir.File(QStringLiteral("pdf/12345678000195/202511/NFCe")));

    // PathPDF with sub-folders follows the collection's first invoice; an empty one adds none.
    p.SetPathPDF(dir.File(QStringLiteral("pdf")));
    // With UsaSeparadorPathPDF on but the collection empty, PathPDF adds no sub-folders, only the
    // trailing slash.
    p.UsaSeparadorPathPDF = true;
    EXPECT_EQ(p.PathPDF(), dir.File(QStringLiteral("pdf")) + QLatin1Char('/'));
    NotaFiscal& primeira = nfe.NotasFiscais().Add();
    primeira.NFe().Ide.modelo = 65;
    primeira.NFe().Ide.dEmi = EncodeDate(2025, 11, 20);
    primeira.NFe().Emit.CNPJCPF = QStringLiteral("12345678000195");
    // A second invoice with another CNPJ is added, and the expected path still uses the first
    // invoice's CNPJ and emission month.
    nfe.NotasFiscais().Add().NFe().Emit.CNPJCPF = QStringLiteral("99999999000191");
    EXPECT_EQ(p.PathPDF(), dir.File(QStringLiteral("pdf/12345678000195/202511/NFCe")) + QLatin1Char('/'));
}

// Default detail separator is CRLF, and " - " when line breaks are off. ManterCodigo prefers the
// trimmed EAN only when ImprimeCodigoEan is on and the EAN is neither blank nor "SEM GTIN";
// otherwise it returns the trimmed product code.
TEST(DFeReport, TextHelpers)
{
    TRORuNFeDANFCEClass r;
    EXPECT_EQ(r.SeparadorDetalhamentos(), QStringLiteral("\r\n"));
    r.QuebraLinhaEmDetalhamentos = false;
    EXPECT_EQ(r.SeparadorDetalhamentos(), QStringLiteral(" - "));

    r.ImprimeCodigoEan = true;
    EXPECT_EQ(r.ManterCodigo(QStringLiteral("SEM GTIN"), QStringLiteral(" P1 ")), QStringLiteral("P1"));
    EXPECT_EQ(r.ManterCodigo(QStringLiteral(" "), QStringLiteral("P1")), QStringLiteral("P1"));
    EXPECT_EQ(r.ManterCodigo(QStringLiteral(" 7891 "), QStringLiteral("P1")), QStringLiteral("7891"));
    r.ImprimeCodigoEan = false;
    EXPECT_EQ(r.ManterCodigo(QStringLiteral("7891"), QStringLiteral("P1")), QStringLiteral("P1"));

    // The fantasy name is printed when enabled and non-empty; an empty one falls back to the
    // corporate name.
    r.ImprimeNomeFantasia = true;
    EXPECT_EQ(r.ManterNomeImpresso(QStringLiteral("Razao"), QStringLiteral("Fantasia")), QStringLiteral("Fantasia"));
    EXPECT_EQ(r.ManterNomeImpresso(QStringLiteral("Razao"), QString()), QStringLiteral("Razao"));

    // Trade and taxable units are trimmed and joined with CRLF, and a blank second unit is
    // dropped. Quantities drop a second value of 0, but unit values show both.
    EXPECT_EQ(r.ManterUnidades(QStringLiteral(" UN "), QStringLiteral(" KG ")), QStringLiteral("UN\r\nKG"));
    EXPECT_EQ(r.ManterUnidades(QStringLiteral("UN"), QStringLiteral(" ")), QStringLiteral("UN"));
    EXPECT_EQ(r.ManterQuantidades(2, 0), QStringLiteral("2,00"));
    EXPECT_EQ(r.ManterQuantidades(2, 1.5), QStringLiteral("2,00\r\n1,50"));
    EXPECT_EQ(r.ManterValoresUnitarios(3, 4), QStringLiteral("3,00\r\n4,00"));

    // A CPF (11 digits) and a CNPJ (14 digits) each get their mask and a leading-space label; an
    // empty document yields an empty string.
    EXPECT_EQ(r.TrataDocumento(QString()), QString());
    EXPECT_EQ(r.TrataDocumento(QStringLiteral("12345678909")), QStringLiteral(" CPF: 123.456.789-09"));
    EXPECT_EQ(r.TrataDocumento(QStringLiteral("12345678000195")), QStringLiteral(" CNPJ: 12.345.678/0001-95"));

    // With ImprimeTotalLiquido at its default (on), the discount is subtracted: 100 - 10 prints
    // "90,00". Turned off, the gross 1000 prints "1.000,00".
    EXPECT_EQ(r.ManterVprod(100, 10), QStringLiteral("90,00"));
    r.ImprimeTotalLiquido = false;
    EXPECT_EQ(r.ManterVprod(1000, 10), QStringLiteral("1.000,00"));
    // The item's tax total prints as zero until ExibeTotalTributosItem is switched on.
    EXPECT_EQ(r.ManterdvTotTrib(12.3), QStringLiteral("0,00"));
    r.ExibeTotalTributosItem = true;
    EXPECT_EQ(r.ManterdvTotTrib(12.3), QStringLiteral("12,30"));

    // Simples Nacional issuers show the CSOSN, and the normal regime shows the CST, whichever code
    // the other argument holds.
    EXPECT_EQ(r.ManterCst(TpcnCRT::crtSimplesNacional, TpcnCSOSNIcms::csosn102, TpcnCSTIcms::cst00),
              CSOSNIcmsToStr(TpcnCSOSNIcms::csosn102));
    EXPECT_EQ(r.ManterCst(TpcnCRT::crtRegimeNormal, TpcnCSOSNIcms::csosn102, TpcnCSTIcms::cst60),
              CSTICMSToStr(TpcnCSTIcms::cst60));
}

// Additional-information helpers. The tax-authority text gets "; " appended only when a complement
// follows and the text does not already end in ";".
TEST(DFeReport, InvoiceTextHelpers)
{
    TRORuNFeDANFCEClass r;
    TNFe n;
    n.InfAdic.infAdFisco = QStringLiteral("fisco");
    EXPECT_EQ(r.ManterInfAdFisco(n), QStringLiteral("fisco"));
    n.InfAdic.infCpl = QStringLiteral("compl");
    EXPECT_EQ(r.ManterInfAdFisco(n), QStringLiteral("fisco; "));
    n.InfAdic.infAdFisco = QStringLiteral("fisco;");
    EXPECT_EQ(r.ManterInfAdFisco(n), QStringLiteral("fisco;"));
    EXPECT_EQ(r.ManterInfCompl(n), QStringLiteral("compl"));

    // Contributor and authority observations become "campo: texto" pairs joined by ";" and ended
    // with "; "; with no entries the result is empty.
    EXPECT_EQ(r.ManterInfContr(n), QString());
    auto& a = n.InfAdic.obsCont.New();
    a.xCampo = QStringLiteral("A");
    a.xTexto = QStringLiteral("x");
    auto& b = n.InfAdic.obsCont.New();
    b.xCampo = QStringLiteral("B");
    b.xTexto = QStringLiteral("y");
    EXPECT_EQ(r.ManterInfContr(n), QStringLiteral("A: x;B: y; "));
    auto& f = n.InfAdic.obsFisco.New();
    f.xCampo = QStringLiteral("F");
    f.xTexto = QStringLiteral("z");
    EXPECT_EQ(r.ManterObsFisco(n), QStringLiteral("F: z; "));

    // Referenced processes follow the same joining, each naming its number and its origin's
    // description.
    auto& p1 = n.InfAdic.procRef.New();
    p1.nProc = QStringLiteral("111");
    p1.indProc = TpcnIndicadorProcesso::ipSEFAZ;
    auto& p2 = n.InfAdic.procRef.New();
    p2.nProc = QStringLiteral("222");
    p2.indProc = TpcnIndicadorProcesso::ipOutros;
    EXPECT_EQ(r.ManterProcreferenciado(n),
              QStringLiteral("PROCESSO OU ATO CONCESSÓRIO Nº: 111 - ORIGEM: ") + indProcToDescrStr(TpcnIndicadorProcesso::ipSEFAZ) +
                  QStringLiteral(";PROCESSO OU ATO CONCESSÓRIO Nº: 222 - ORIGEM: ") +
                  indProcToDescrStr(TpcnIndicadorProcesso::ipOutros) + QStringLiteral("; "));

    // infAdProd is trimmed and split on ";", and each piece is trimmed and placed on its own CRLF
    // line. ManterXProd appends that to the product name, and indices outside the item list (1,
    // -1) yield empty strings.
    auto& item = n.Det.New();
    item.Prod.xProd = QStringLiteral("Cafe");
    item.infAdProd = QStringLiteral(" lote 1;validade 2 ");
    EXPECT_EQ(r.ManterinfAdProd(n, 0), QStringLiteral("\r\nlote 1\r\nvalidade 2"));
    EXPECT_EQ(r.ManterXProd(n, 0), QStringLiteral("Cafe\r\nlote 1\r\nvalidade 2"));
    EXPECT_EQ(r.ManterinfAdProd(n, 1), QString());
    EXPECT_EQ(r.ManterXProd(n, -1), QString());
    // With the information shown separately, it is no longer merged into the product text.
    r.ExibeInforAdicProduto = TinfAdcProd::infSeparadamente;
    EXPECT_EQ(r.ManterinfAdProd(n, 0), QString());
    EXPECT_EQ(r.ManterXProd(n, 0), QStringLiteral("Cafe"));
}

// Without card data a payment prints its description followed by two spaces.
TEST(DFeReport, PaymentDescription)
{
    TRORuNFeDANFCEClass r;
    TpagCollectionItem dinheiro;
    dinheiro.tPag = TpcnFormaPagamento::fpDinheiro;
    EXPECT_EQ(r.ManterDescricaoPagamentos(dinheiro), FormaPagamentoToDescricao(TpcnFormaPagamento::fpDinheiro) + QStringLiteral("  "));

    TpagCollectionItem cartao;
    cartao.tPag = TpcnFormaPagamento::fpCartaoCredito;
    cartao.tpIntegra = TtpIntegra::tiPagIntegrado;
    cartao.tBand = TpcnBandeiraCartao::bcVisa;
    cartao.cAut = QStringLiteral("123");
    // Enables the authorisation part, so an integrated card adds its brand and " - Aut: " with
    // cAut.
    r.DescricaoPagamentos.insert(TDescricaoPagamento::icaAutorizacao);
    EXPECT_EQ(r.ManterDescricaoPagamentos(cartao), FormaPagamentoToDescricao(TpcnFormaPagamento::fpCartaoCredito) +
                                                       QLatin1Char(' ') + BandeiraCartaoToDescStr(TpcnBandeiraCartao::bcVisa) +
                                                       QStringLiteral(" - Aut: 123"));
    // A card paid outside the integration shows no brand and no authorisation.
    cartao.tpIntegra = TtpIntegra::tiPagNaoIntegrado;
    // Switched to non-integrated, the same card falls back to the bare form, dropping brand and
    // authorisation even though both are still filled.
    EXPECT_EQ(r.ManterDescricaoPagamentos(cartao), FormaPagamentoToDescricao(TpcnFormaPagamento::fpCartaoCredito) + QStringLiteral("  "));
}
