/*
 * Declares the base classes that invoice printouts derive from. TCasasDecimais holds the decimal
 * places and masks for the quantity and unit-value columns. TRORuDFeReport owns one TCasasDecimais
 * and carries the settings every printout shares: copies, PDF folder, margins, logo and contact
 * texts. TRORuDFeDANFeReport adds a link to an invoice component, the Imprimir entry points that
 * derived printouts override, and the virtual Manter helpers that build item and note texts.
 * TRORuNFeDANFCEClass adds settings for roll-paper receipts and for how payments are described.
 */
#pragma once

// Base classes of the printouts the invoice component links: copies, PDF folder, margins, decimal
// places of the item columns and the print calls every printout answers.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/component.h"
#include "platform/core/currency.h"
#include "fiscal/base/tax_code_tables.h"
#include "fiscal/formats/nfe.h"

#include <QString>

#include <set>

namespace fiscal {

// Only declared here, so this header can hold a TRORuNFe pointer without including the invoice
// component.
class TRORuNFe;

enum class TDetFormato { tdetInteger, tdetMascara };
enum class TpcnTributos { trbNenhum, trbNormal, trbSeparadamente };
enum class TinfAdcProd { infNenhum, infDescricao, infSeparadamente };
enum class TDescricaoPagamento { icaTipo, icaBandeira, icaAutorizacao };

// Decimal places of the item columns.
class TCasasDecimais : public TRORuComponent {
public:
    explicit TCasasDecimais(TRORuComponent* AOwner = nullptr) : TRORuComponent(AOwner) {}

    int qCom() const { return FqCom; }
    void SetqCom(int AValue);  // kept within 0..4
    int vUnCom() const { return FvUnCom; }
    void SetvUnCom(int AValue);  // kept within 0..10

    // Defaults to tdetInteger, and both masks default to ",0.00".
    TDetFormato Formato = TDetFormato::tdetInteger;
    QString MaskqCom = QStringLiteral(",0.00");
    QString MaskvUnCom = QStringLiteral(",0.00");

private:
    // Both counts start at 2, which is inside the ranges their setters keep.
    int FqCom = 2;
    int FvUnCom = 2;
};

class TRORuDFeReport : public TRORuComponent {
public:
    // CasasDecimais() dereferences FCasasDecimais without a check, so the object must hold one for
    // its whole life.
    explicit TRORuDFeReport(TRORuComponent* AOwner = nullptr);
    ~TRORuDFeReport() override;

    int NumCopias() const { return FNumCopias; }
    void SetNumCopias(int AValue);  // a negative value is ignored
    // The PDF folder: the stored one trimmed, else the program folder's "pdf"; with
    // UsaSeparadorPathPDF, its sub-folders too.
    QString PathPDF();
    void SetPathPDF(const QString& AValue);
    // There is no public setter; only derived classes write FArquivoPDF.
    const QString& ArquivoPDF() const { return FArquivoPDF; }
    TCasasDecimais& CasasDecimais() const { return *FCasasDecimais; }

    // Virtual so that the DANFe report can build the sub-folder from the linked invoice
    // component's data.
    virtual QString GetSeparadorPathPDF(const QString& aInitialPath);
    virtual QString FormatarQuantidade(double dValor, bool dForcarDecimais = true);
    virtual QString FormatarValorUnitario(double dValor);

    QString Impressora;
    QString NomeDocumento;
    bool MostraPreview = true;
    bool MostraSetup = false;
    bool MostraStatus = true;
    bool UsaSeparadorPathPDF = false;
    QString Logo;
    QString Sistema;
    QString Usuario;
    QString Fax;
    QString Site;
    QString Email;
    double MargemInferior = 0.8;
    double MargemSuperior = 0.8;
    double MargemEsquerda = 0.6;
    double MargemDireita = 0.51;
    bool ExpandeLogoMarca = false;

protected:
    QString FArquivoPDF;

private:
    // Starts at one copy; SetNumCopias leaves it unchanged when given a negative number.
    int FNumCopias = 1;
    QString FPathPDF;
    std::unique_ptr<TCasasDecimais> FCasasDecimais;
};

class TRORuDFeDANFeReport : public TRORuDFeReport {
public:
    explicit TRORuDFeDANFeReport(TRORuComponent* AOwner = nullptr);
    ~TRORuDFeDANFeReport() override;

    // Returns the raw link, which is nullptr until SetRORuNFe succeeds.
    TRORuNFe* RORuNFe() const { return FRORuNFe; }
    // Links both sides; a component that is not an invoice component raises ERORuNFeException.
    void SetRORuNFe(TRORuComponent* AValue);

    TpcnTipoImpressao TipoDANFE() const { return FTipoDANFE; }
    // Virtual so that a printout can react when the layout changes; the base only stores the
    // value.
    virtual void SetTipoDANFE(TpcnTipoImpressao AValue) { FTipoDANFE = AValue; }

    QString GetSeparadorPathPDF(const QString& aInitialPath) override;

    // Until a printout overrides them these raise ERORuNFeException "<name> não implementado em: <class>".
    virtual void ImprimirDANFE(const TNFe* NFE = nullptr);
    // Prints with the cancelled flag set; the flag is cleared again however printing ends.
    virtual void ImprimirDANFECancelado(const TNFe* NFE = nullptr);
    // Each of these raises through ErroAbstract until a derived printout overrides it.
    virtual void ImprimirDANFEResumido(const TNFe* NFE = nullptr);
    virtual void ImprimirDANFEPDF(const TNFe* NFE = nullptr);
    virtual void ImprimirDANFEResumidoPDF(const TNFe* NFE = nullptr);
    virtual void ImprimirEVENTO(const TNFe* NFE = nullptr);
    virtual void ImprimirEVENTOPDF(const TNFe* NFE = nullptr);
    virtual void ImprimirINUTILIZACAO(const TNFe* NFE = nullptr);
    virtual void ImprimirINUTILIZACAOPDF(const TNFe* NFE = nullptr);

    // The Manter helpers are virtual, so a printout can change how one field is turned into text
    // without rewriting the layout that calls them.
    virtual QString SeparadorDetalhamentos();
    virtual QString ManterCodigo(const QString& scEAN, const QString& scProd);
    virtual QString ManterNomeImpresso(const QString& sXNome, const QString& sXFant);
    virtual QString ManterUnidades(const QString& sUCom, const QString& sUTrib);
    virtual QString ManterQuantidades(double dQCom, double dQTrib);
    virtual QString ManterValoresUnitarios(double dVCom, double dVTrib);
    virtual QString ManterInfAdFisco(const TNFe& ANFe);
    virtual QString TrataDocumento(const QString& sCNPJCPF);
    virtual QString ManterinfAdProd(const TNFe& ANFe, int inItem);
    virtual QString ManterInfCompl(const TNFe& ANFe);
    virtual QString ManterInfContr(const TNFe& ANFe);
    virtual QString ManterObsFisco(const TNFe& ANFe);
    virtual QString ManterProcreferenciado(const TNFe& ANFe);
    virtual QString ManterVprod(double dVProd, double dvDesc);
    virtual QString ManterCst(TpcnCRT dCRT, TpcnCSOSNIcms dCSOSN, TpcnCSTIcms dCST);
    virtual QString ManterdvTotTrib(double ADividaTotTrib);
    // Not virtual, unlike the other helpers, so a printout cannot replace it.
    QString ManterXProd(const TNFe& ANFe, int inItem);

    // Public code can only read this flag; ImprimirDANFECancelado sets and clears it through the
    // protected FNFeCancelada.
    bool NFeCancelada() const { return FNFeCancelada; }

    bool QuebraLinhaEmDetalhamentos = true;
    bool ImprimeTotalLiquido = true;
    TpcnTributos ImprimeTributos = TpcnTributos::trbNormal;
    bool ExibeTotalTributosItem = false;
    TinfAdcProd ExibeInforAdicProduto = TinfAdcProd::infDescricao;
    bool ImprimeCodigoEan = false;
    bool ImprimeNomeFantasia = false;
    bool ImprimeEmUmaLinha = false;

    // A public field, even though its name has the F prefix used elsewhere for private state.
    QString FProtocoloNFe;
    // Tax totals held as Currency values rather than double.
    Currency vTribFed;
    Currency vTribEst;
    Currency vTribMun;
    QString FonteTributos;
    QString ChaveTributos;

protected:
    void Notification(TRORuComponent* AComponent, TOperation Operation) override;
    // Declared noreturn, so callers need no return value after calling it.
    [[noreturn]] void ErroAbstract(const QString& NomeProcedure) const;
    // The folder of GetSeparadorPathPDF for one invoice of the linked component.
    QString SeparadorPathPDFDaNFe(const QString& aInitialPath, const TNFe& ANFe);

    bool FNFeCancelada = false;

private:
    TRORuNFe* FRORuNFe = nullptr;
    // New reports start in portrait layout (tiRetrato).
    TpcnTipoImpressao FTipoDANFE = TpcnTipoImpressao::tiRetrato;
};

class TRORuNFeDANFCEClass : public TRORuDFeDANFeReport {
public:
    explicit TRORuNFeDANFCEClass(TRORuComponent* AOwner = nullptr) : TRORuDFeDANFeReport(AOwner) {}

    virtual QString ManterDescricaoPagamentos(const TpagCollectionItem& aPagto);

    int LarguraBobina = 302;
    bool ImprimeDescAcrescItem = true;
    bool ImprimeItens = true;
    bool ImprimeQRCodeLateral = false;
    bool ImprimeLogoLateral = false;
    int EspacoFinal = 38;
    // By default a payment is described by its type and card brand; icaAutorizacao has to be added
    // to the set.
    std::set<TDescricaoPagamento> DescricaoPagamentos{TDescricaoPagamento::icaTipo, TDescricaoPagamento::icaBandeira};
    bool ViaConsumidor = false;
    Currency vTroco;
};

}  // namespace fiscal
