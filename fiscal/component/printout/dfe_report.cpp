/*
 * Report base classes for the fiscal documents: shared decimal settings, PDF folder building and
 * the helpers that turn invoice fields into printable text. The DANFE report is linked both ways
 * with the invoice component and learns of its removal through notifications. Its print entry
 * points throw a "not implemented" error naming the run-time class unless a derived report
 * overrides them. The NFC-e class adds payment descriptions.
 */
#include "fiscal/component/printout/dfe_report.h"

#include "fiscal/base/formatting.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace fiscal {

namespace {

// The run-time class name of an object, without its namespace.
QString NomeDaClasse(const std::type_info& tipo)
{
    int status = 0;
    // Falls back to the raw type name when demangling fails, and the text after the last "::" is
    // kept, e.g. "fiscal::TFoo" gives "TFoo".
    std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(tipo.name(), nullptr, nullptr, &status), std::free);
    QString s = QString::fromLatin1(status == 0 && nome ? nome.get() : tipo.name());
    const qsizetype p = s.lastIndexOf(QStringLiteral("::"));
    return p < 0 ? s : s.mid(p + 2);
}

const QString kCRLF = QStringLiteral("\r\n");

}  // namespace

// The quantity decimals are clamped to 0–4 (7 gives 4, -1 gives 0) and the unit value decimals to
// 0–10.
void TCasasDecimais::SetqCom(int AValue) { FqCom = AValue >= 4 ? 4 : (AValue <= 0 ? 0 : AValue); }

void TCasasDecimais::SetvUnCom(int AValue) { FvUnCom = AValue >= 10 ? 10 : (AValue <= 0 ? 0 : AValue); }

// ---------------------------------------------------------------------------------------------
// TRORuDFeReport

TRORuDFeReport::TRORuDFeReport(TRORuComponent* AOwner)
    : TRORuComponent(AOwner),
      Sistema(QStringLiteral("Sistema de Notas Fiscais Eletrônicas")),
      FCasasDecimais(std::make_unique<TCasasDecimais>(this))
{
}

TRORuDFeReport::~TRORuDFeReport() = default;

void TRORuDFeReport::SetNumCopias(int AValue)
{
    // Negative copy counts are ignored.
    if (AValue >= 0)
        FNumCopias = AValue;
}

void TRORuDFeReport::SetPathPDF(const QString& AValue) { FPathPDF = PathWithDelim(AValue); }

// With no folder set, "pdf/" under the application path is used; the separator hook is applied
// only when UsaSeparadorPathPDF is on.
QString TRORuDFeReport::PathPDF()
{
    QString path = Trim(FPathPDF);
    if (path.isEmpty())
        path = ApplicationPath() + QStringLiteral("pdf/");
    if (UsaSeparadorPathPDF)
        path = PathWithDelim(GetSeparadorPathPDF(path));
    return path;
}

// The base class leaves the path unchanged; the DANFE report overrides this hook.
QString TRORuDFeReport::GetSeparadorPathPDF(const QString& aInitialPath) { return aInitialPath; }

QString TRORuDFeReport::FormatarQuantidade(double dValor, bool dForcarDecimais)
{
    // Only a positive fraction counts, so 3.0 and also -2.5 (fraction -0.5) go through FloatToStr
    // unless decimals are forced, while 2.5 uses the mask or the qCom decimal count.
    const double fracao = dValor - std::trunc(dValor);
    if (!(fracao > 0) && !dForcarDecimais)
        return FloatToStr(dValor);
    if (FCasasDecimais->Formato == TDetFormato::tdetMascara)
        return FormatFloatBr(dValor, FCasasDecimais->MaskqCom);
    return FormatFloatBr(dValor, FloatMask(FCasasDecimais->qCom(), true));
}

QString TRORuDFeReport::FormatarValorUnitario(double dValor)
{
    if (FCasasDecimais->Formato == TDetFormato::tdetMascara)
        return FormatFloatBr(dValor, FCasasDecimais->MaskvUnCom);
    return FormatFloatBr(dValor, FloatMask(FCasasDecimais->vUnCom(), true));
}

// ---------------------------------------------------------------------------------------------
// TRORuDFeDANFeReport

TRORuDFeDANFeReport::TRORuDFeDANFeReport(TRORuComponent* AOwner) : TRORuDFeReport(AOwner) {}

// The destructor unlinks the component so it keeps no pointer to this report.
TRORuDFeDANFeReport::~TRORuDFeDANFeReport() { SetRORuNFe(nullptr); }

// Links both ways: the old component drops this report only if it still points here, and the new
// one is told about it. The equality check returns early when the link already holds, and a
// component that is not TRORuNFe throws before anything changes.
void TRORuDFeDANFeReport::SetRORuNFe(TRORuComponent* AValue)
{
    if (AValue == static_cast<TRORuComponent*>(FRORuNFe))
        return;
    TRORuNFe* novo = nullptr;
    if (AValue != nullptr) {
        novo = dynamic_cast<TRORuNFe*>(AValue);
        if (novo == nullptr)
            throw ERORuNFeException(QStringLiteral("RORuDANFE.NFE deve ser do tipo TRORuNFe"));
    }
    TRORuNFe* anterior = FRORuNFe;
    if (anterior != nullptr)
        RemoveFreeNotification(anterior);
    FRORuNFe = novo;
    if (anterior != nullptr && anterior->DANFE() == this)
        anterior->SetDANFE(nullptr);
    if (novo != nullptr) {
        FreeNotification(novo);
        novo->SetDANFE(this);
    }
}

void TRORuDFeDANFeReport::Notification(TRORuComponent* AComponent, TOperation Operation)
{
    TRORuDFeReport::Notification(AComponent, Operation);
    // Clears the pointer when the linked component is removed, so it is never used afterwards.
    if (Operation == TOperation::opRemove && FRORuNFe != nullptr && AComponent == static_cast<TRORuComponent*>(FRORuNFe))
        FRORuNFe = nullptr;
}

QString TRORuDFeDANFeReport::GetSeparadorPathPDF(const QString& aInitialPath)
{
    // The first invoice of the linked component decides; without one the path stays as it is.
    if (FRORuNFe == nullptr || FRORuNFe->NotasFiscais().Count() == 0)
        return aInitialPath;
    return SeparadorPathPDFDaNFe(aInitialPath, FRORuNFe->NotasFiscais().Items(0).NFe());
}

QString TRORuDFeDANFeReport::SeparadorPathPDFDaNFe(const QString& aInitialPath, const TNFe& ANFe)
{
    if (FRORuNFe == nullptr)
        return aInitialPath;
    TArquivosConfNFe& arquivos = FRORuNFe->Configuracoes().Arquivos();
    // The folder date is the invoice's emission date when EmissaoPathNFe is set, otherwise the
    // current time.
    const TDateTime data = arquivos.EmissaoPathNFe ? ANFe.Ide.dEmi : Now();
    QString literal;
    if (arquivos.AdicionarLiteral) {
        // Model 55 adds "NFe" and 65 adds "NFCe", any other model uses the component's model name,
        // and no literal is added when AdicionarLiteral is off.
        if (ANFe.Ide.modelo == 55)
            literal = QStringLiteral("NFe");
        else if (ANFe.Ide.modelo == 65)
            literal = QStringLiteral("NFCe");
        else
            literal = FRORuNFe->GetNomeModeloDFe();
    }
    return arquivos.GetPath(aInitialPath, literal, ANFe.Emit.CNPJCPF, data);
}

void TRORuDFeDANFeReport::ErroAbstract(const QString& NomeProcedure) const
{
    // Names the run-time class, so a derived report that lacks an override is identified in the
    // message.
    throw ERORuNFeException(NomeProcedure + QStringLiteral(" não implementado em: ") + NomeDaClasse(typeid(*this)));
}

void TRORuDFeDANFeReport::ImprimirDANFE(const TNFe*) { ErroAbstract(QStringLiteral("ImprimirDANFE")); }

void TRORuDFeDANFeReport::ImprimirDANFECancelado(const TNFe* NFE)
{
    // The cancelled flag holds only while ImprimirDANFE runs and is reset whether it returns or
    // throws.
    FNFeCancelada = true;
    try {
        ImprimirDANFE(NFE);
    } catch (...) {
        FNFeCancelada = false;
        throw;
    }
    FNFeCancelada = false;
}

void TRORuDFeDANFeReport::ImprimirDANFEResumido(const TNFe*) { ErroAbstract(QStringLiteral("ImprimirDANFEResumido")); }
void TRORuDFeDANFeReport::ImprimirDANFEPDF(const TNFe*) { ErroAbstract(QStringLiteral("ImprimirDANFEPDF")); }
void TRORuDFeDANFeReport::ImprimirDANFEResumidoPDF(const TNFe*)
{
    ErroAbstract(QStringLiteral("ImprimirDANFEResumidoPDF"));
}
void TRORuDFeDANFeReport::ImprimirEVENTO(const TNFe*) { ErroAbstract(QStringLiteral("ImprimirEVENTO")); }
void TRORuDFeDANFeReport::ImprimirEVENTOPDF(const TNFe*) { ErroAbstract(QStringLiteral("ImprimirEVENTOPDF")); }
void TRORuDFeDANFeReport::ImprimirINUTILIZACAO(const TNFe*) { ErroAbstract(QStringLiteral("ImprimirINUTILIZACAO")); }
void TRORuDFeDANFeReport::ImprimirINUTILIZACAOPDF(const TNFe*)
{
    ErroAbstract(QStringLiteral("ImprimirINUTILIZACAOPDF"));
}

QString TRORuDFeDANFeReport::SeparadorDetalhamentos()
{
    return QuebraLinhaEmDetalhamentos ? kCRLF : QStringLiteral(" - ");
}

QString TRORuDFeDANFeReport::ManterCodigo(const QString& scEAN, const QString& scProd)
{
    const QString ean = Trim(scEAN);
    // The EAN is printed only when enabled, non-empty and not "SEM GTIN"; otherwise the product
    // code is used.
    if (ImprimeCodigoEan && !ean.isEmpty() && ean != QLatin1String("SEM GTIN"))
        return ean;
    return Trim(scProd);
}

QString TRORuDFeDANFeReport::ManterNomeImpresso(const QString& sXNome, const QString& sXFant)
{
    return (ImprimeNomeFantasia && !sXFant.isEmpty()) ? sXFant : sXNome;
}

QString TRORuDFeDANFeReport::ManterUnidades(const QString& sUCom, const QString& sUTrib)
{
    QString s = Trim(sUCom);
    // The taxable unit goes on a second line only when it is not blank.
    if (!Trim(sUTrib).isEmpty())
        s += kCRLF + Trim(sUTrib);
    return s;
}

QString TRORuDFeDANFeReport::ManterQuantidades(double dQCom, double dQTrib)
{
    QString s = FormatarQuantidade(dQCom, true);
    // The taxable quantity or value is added on a second line only when positive.
    if (dQTrib > 0)
        s += kCRLF + FormatarQuantidade(dQTrib, true);
    return s;
}

QString TRORuDFeDANFeReport::ManterValoresUnitarios(double dVCom, double dVTrib)
{
    QString s = FormatarValorUnitario(dVCom);
    if (dVTrib > 0)
        s += kCRLF + FormatarValorUnitario(dVTrib);
    return s;
}

QString TRORuDFeDANFeReport::ManterInfAdFisco(const TNFe& ANFe)
{
    QString s = ANFe.InfAdic.infAdFisco;
    // "; " is appended only when both texts exist and the fiscal text does not already end in ';'.
    if (!s.isEmpty() && !ANFe.InfAdic.infCpl.isEmpty() && !s.endsWith(QLatin1Char(';')))
        s += QStringLiteral("; ");
    return s;
}

QString TRORuDFeDANFeReport::TrataDocumento(const QString& sCNPJCPF)
{
    if (sCNPJCPF.isEmpty())
        return QString();
    // Exactly 14 characters label the number as CNPJ; any other non-empty length is labelled CPF.
    return (sCNPJCPF.size() == 14 ? QStringLiteral(" CNPJ: ") : QStringLiteral(" CPF: ")) + FormatarCNPJouCPF(sCNPJCPF);
}

QString TRORuDFeDANFeReport::ManterinfAdProd(const TNFe& ANFe, int inItem)
{
    // Text is added only in description mode and for a valid item index. Each ';' becomes the
    // separator, and the separator is also put in front, so "a;b" without line breaks gives " - a
    // - b".
    if (ExibeInforAdicProduto != TinfAdcProd::infDescricao || inItem < 0 || inItem >= ANFe.Det.Count())
        return QString();
    QString s = Trim(ANFe.Det[inItem].infAdProd);
    s.replace(QLatin1Char(';'), SeparadorDetalhamentos());
    if (!s.isEmpty())
        s.prepend(SeparadorDetalhamentos());
    return s;
}

QString TRORuDFeDANFeReport::ManterInfCompl(const TNFe& ANFe) { return ANFe.InfAdic.infCpl; }

namespace {

template <class Lista>
QString CamposTextos(const Lista& lista)
{
    QStringList partes;
    for (int i = 0; i < lista.Count(); ++i)
        partes << lista[i].xCampo + QStringLiteral(": ") + lista[i].xTexto;
    // Two entries give "A: 1;B: 2; ", and an empty list gives an empty string.
    return partes.isEmpty() ? QString() : partes.join(QLatin1Char(';')) + QStringLiteral("; ");
}

}  // namespace

QString TRORuDFeDANFeReport::ManterInfContr(const TNFe& ANFe) { return CamposTextos(ANFe.InfAdic.obsCont); }

QString TRORuDFeDANFeReport::ManterObsFisco(const TNFe& ANFe) { return CamposTextos(ANFe.InfAdic.obsFisco); }

QString TRORuDFeDANFeReport::ManterProcreferenciado(const TNFe& ANFe)
{
    QStringList partes;
    const TprocRefCollection& lista = ANFe.InfAdic.procRef;
    for (int i = 0; i < lista.Count(); ++i)
        partes << QStringLiteral("PROCESSO OU ATO CONCESSÓRIO Nº: ") + lista[i].nProc + QStringLiteral(" - ORIGEM: ") +
                      indProcToDescrStr(lista[i].indProc);
    return partes.isEmpty() ? QString() : partes.join(QLatin1Char(';')) + QStringLiteral("; ");
}

QString TRORuDFeDANFeReport::ManterVprod(double dVProd, double dvDesc)
{
    // The discount is subtracted only when ImprimeTotalLiquido is set.
    return FormatFloatBr(ImprimeTotalLiquido ? dVProd - dvDesc : dVProd);
}

QString TRORuDFeDANFeReport::ManterCst(TpcnCRT dCRT, TpcnCSOSNIcms dCSOSN, TpcnCSTIcms dCST)
{
    // Simples Nacional issuers show the CSOSN, all others the CST.
    return dCRT == TpcnCRT::crtSimplesNacional ? CSOSNIcmsToStr(dCSOSN) : CSTICMSToStr(dCST);
}

QString TRORuDFeDANFeReport::ManterdvTotTrib(double ADividaTotTrib)
{
    // Shows zero when item tax totals are disabled.
    return FormatFloatBr(ExibeTotalTributosItem ? ADividaTotTrib : 0.0, QStringLiteral(",0.00"));
}

QString TRORuDFeDANFeReport::ManterXProd(const TNFe& ANFe, int inItem)
{
    if (inItem < 0 || inItem >= ANFe.Det.Count())
        return QString();
    return ANFe.Det[inItem].Prod.xProd + ManterinfAdProd(ANFe, inItem);
}

// ---------------------------------------------------------------------------------------------
// TRORuNFeDANFCEClass

QString TRORuNFeDANFCEClass::ManterDescricaoPagamentos(const TpagCollectionItem& aPagto)
{
    QString bandeira, autorizacao;
    // Brand and authorization are filled only for integrated credit or debit card payments. With
    // icaBandeira selected, a space is still appended when the brand is empty.
    if ((aPagto.tPag == TpcnFormaPagamento::fpCartaoCredito || aPagto.tPag == TpcnFormaPagamento::fpCartaoDebito) &&
        aPagto.tpIntegra == TtpIntegra::tiPagIntegrado) {
        bandeira = BandeiraCartaoToDescStr(aPagto.tBand);
        autorizacao = QStringLiteral("- Aut: ") + aPagto.cAut;
    }
    QString s;
    if (DescricaoPagamentos.count(TDescricaoPagamento::icaTipo))
        s += FormaPagamentoToDescricao(aPagto.tPag) + QLatin1Char(' ');
    if (DescricaoPagamentos.count(TDescricaoPagamento::icaBandeira))
        s += bandeira + QLatin1Char(' ');
    if (DescricaoPagamentos.count(TDescricaoPagamento::icaAutorizacao))
        s += autorizacao;
    return s;
}

}  // namespace fiscal
