#pragma once

// Code tables: every coded field is an enumeration that travels in XML as a short code text.
// A table is an array of rows (code, value); the generic lookups below serve every table.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <span>

// Lookup rules:
//  - writing (value -> code): the last row holding the value wins; a value in no row gives "";
//  - reading (code -> value): the whole text is compared with ASCII case folding, nothing is
//    trimmed; the last matching row wins; no match gives the first row's value and ok = false.
//
// Enumerations keep their declared order: stored settings and databases hold the positions.
namespace fiscal {

template <class E>
struct CodeRow {
    QStringView code;
    E value;
};

namespace detail {

constexpr char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

constexpr bool SameCode(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i].unicode()) != FoldAscii(b[i].unicode()))
            return false;
    return true;
}

}  // namespace detail

// Rows of a table laid out in the ordinal order of its enumeration (row i holds ordinal i).
template <class E, std::size_t N>
consteval bool RowsInOrdinalOrder(const CodeRow<E> (&rows)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].value) != i)
            return false;
    return true;
}

// Value to code: the code of the last row holding t, or "" when no row does.
template <class E>
QString EnumeradoToStr(E t, std::span<const CodeRow<E>> rows)
{
    QStringView result;
    for (const CodeRow<E>& row : rows)
        if (row.value == t)
            result = row.code;
    return result.toString();
}

template <class E, std::size_t N>
QString EnumeradoToStr(E t, const CodeRow<E> (&rows)[N])
{
    return EnumeradoToStr(t, std::span<const CodeRow<E>>(rows));
}

// Code to value: the value of the last row whose code equals s (ASCII case folding, no trimming);
// ok tells whether any row matched; without a match the first row's value.
template <class E>
E StrToEnumerado(bool& ok, QStringView s, std::span<const CodeRow<E>> rows)
{
    const CodeRow<E>* found = nullptr;
    for (const CodeRow<E>& row : rows)
        if (detail::SameCode(s, row.code))
            found = &row;
    ok = found != nullptr;
    if (found)
        return found->value;
    return rows.empty() ? E{} : rows.front().value;
}

template <class E, std::size_t N>
E StrToEnumerado(bool& ok, QStringView s, const CodeRow<E> (&rows)[N])
{
    return StrToEnumerado(ok, s, std::span<const CodeRow<E>>(rows));
}

// The text at the value's ordinal; "" for an ordinal outside the list.
template <class E>
QString EnumeradoToStr2(E t, std::span<const QStringView> texts)
{
    const auto i = static_cast<std::int64_t>(t);
    if (i < 0 || i >= static_cast<std::int64_t>(texts.size()))
        return QString();
    return texts[static_cast<std::size_t>(i)].toString();
}

// ---- Identification group of the invoice ----

enum class TpcnIndicadorPagamento { ipVista, ipPrazo, ipOutras, ipNenhum };
static_assert(static_cast<int>(TpcnIndicadorPagamento::ipNenhum) == 3);

enum class TpcnTipoImpressao { tiSemGeracao, tiRetrato, tiPaisagem, tiSimplificado, tiNFCe, tiMsgEletronica };
static_assert(static_cast<int>(TpcnTipoImpressao::tiMsgEletronica) == 5);

enum class TpcnTipoEmissao { teNormal, teContingencia, teSCAN, teDPEC, teFSDA, teSVCAN, teSVCRS, teSVCSP, teOffLine };
static_assert(static_cast<int>(TpcnTipoEmissao::teOffLine) == 8);

enum class TpcnTipoAmbiente { taProducao, taHomologacao };
static_assert(static_cast<int>(TpcnTipoAmbiente::taHomologacao) == 1);

enum class TpcnProcessoEmissao {
    peAplicativoContribuinte,
    peAvulsaFisco,
    peAvulsaContribuinte,
    peContribuinteAplicativoFisco
};
static_assert(static_cast<int>(TpcnProcessoEmissao::peContribuinteAplicativoFisco) == 3);

enum class TpcnDestinoOperacao { doInterna, doInterestadual, doExterior };
static_assert(static_cast<int>(TpcnDestinoOperacao::doExterior) == 2);

enum class TpcnConsumidorFinal { cfNao, cfConsumidorFinal };
static_assert(static_cast<int>(TpcnConsumidorFinal::cfConsumidorFinal) == 1);

enum class TpcnPresencaComprador {
    pcNao,
    pcPresencial,
    pcInternet,
    pcTeleatendimento,
    pcEntregaDomicilio,
    pcPresencialForaEstabelecimento,
    pcOutros
};
static_assert(static_cast<int>(TpcnPresencaComprador::pcOutros) == 6);

enum class TpcnTipoNFe { tnEntrada, tnSaida };
static_assert(static_cast<int>(TpcnTipoNFe::tnSaida) == 1);

enum class TpcnCRT { crtSimplesNacional, crtSimplesExcessoReceita, crtRegimeNormal };
static_assert(static_cast<int>(TpcnCRT::crtRegimeNormal) == 2);

enum class TpcnindIEDest { inContribuinte, inIsento, inNaoContribuinte };
static_assert(static_cast<int>(TpcnindIEDest::inNaoContribuinte) == 2);

QString IndpagToStr(TpcnIndicadorPagamento t);
TpcnIndicadorPagamento StrToIndpag(bool& ok, const QString& s);
QString TpImpToStr(TpcnTipoImpressao t);
TpcnTipoImpressao StrToTpImp(bool& ok, const QString& s);
QString TpEmisToStr(TpcnTipoEmissao t);
TpcnTipoEmissao StrToTpEmis(bool& ok, const QString& s);
QString TpAmbToStr(TpcnTipoAmbiente t);
TpcnTipoAmbiente StrToTpAmb(bool& ok, const QString& s);
QString procEmiToStr(TpcnProcessoEmissao t);
TpcnProcessoEmissao StrToprocEmi(bool& ok, const QString& s);
QString DestinoOperacaoToStr(TpcnDestinoOperacao t);
TpcnDestinoOperacao StrToDestinoOperacao(bool& ok, const QString& s);
QString ConsumidorFinalToStr(TpcnConsumidorFinal t);
TpcnConsumidorFinal StrToConsumidorFinal(bool& ok, const QString& s);
QString PresencaCompradorToStr(TpcnPresencaComprador t);
TpcnPresencaComprador StrToPresencaComprador(bool& ok, const QString& s);
QString tpNFToStr(TpcnTipoNFe t);
TpcnTipoNFe StrToTpNF(bool& ok, const QString& s);
// crtRegimeNormal writes "3" and reads from both "" and "3".
QString CRTToStr(TpcnCRT t);
TpcnCRT StrToCRT(bool& ok, const QString& s);
QString indIEDestToStr(TpcnindIEDest t);
TpcnindIEDest StrToindIEDest(bool& ok, const QString& s);

// ---- Invoice writer options ----

// When the invoice writer writes the Signature element.
enum class TpcnTagAssinatura { taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada };
static_assert(static_cast<int>(TpcnTagAssinatura::taSomenteParaNaoAssinada) == 3);

// When a group that the tax authority may refuse is written all the same.
enum class TForcarGeracaoTag { fgtNunca, fgtSomenteProducao, fgtSomenteHomologacao, fgtSempre };
static_assert(static_cast<int>(TForcarGeracaoTag::fgtSempre) == 3);

// ---- State codes ----

inline constexpr int kDFeUFCount = 27;
extern const int DFeUFCodigo[kDFeUFCount];
extern const QStringView DFeUF[kDFeUFCount];

// The state's abbreviation for its IBGE code; "" for a code outside the table.
QString CUFtoUF(std::int32_t CUF);

}  // namespace fiscal
