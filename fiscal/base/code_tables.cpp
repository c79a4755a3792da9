/*
 * Pairs each enumeration used in invoice fields with its code text through constexpr row tables.
 * Conversion in both directions hands the matching table to EnumeradoToStr or StrToEnumerado. Each
 * table except the CRT one must pass RowsInOrdinalOrder at compile time, so a row that fails the
 * check stops the build. The file also holds the 27 state codes and abbreviations as two parallel
 * arrays, which CUFtoUF searches.
 */
#include "fiscal/base/code_tables.h"

namespace fiscal {

namespace {

using IP = TpcnIndicadorPagamento;
// The empty code stands for ipNenhum, so that value is written as empty text.
constexpr CodeRow<IP> kIndPag[] = {
    {u"0", IP::ipVista}, {u"1", IP::ipPrazo}, {u"2", IP::ipOutras}, {u"", IP::ipNenhum},
};
static_assert(RowsInOrdinalOrder(kIndPag));

using TI = TpcnTipoImpressao;
constexpr CodeRow<TI> kTpImp[] = {
    {u"0", TI::tiSemGeracao},   {u"1", TI::tiRetrato}, {u"2", TI::tiPaisagem},
    {u"3", TI::tiSimplificado}, {u"4", TI::tiNFCe},    {u"5", TI::tiMsgEletronica},
};
static_assert(RowsInOrdinalOrder(kTpImp));

using TE = TpcnTipoEmissao;
// Codes start at 1; no row has code 0.
constexpr CodeRow<TE> kTpEmis[] = {
    {u"1", TE::teNormal}, {u"2", TE::teContingencia}, {u"3", TE::teSCAN},
    {u"4", TE::teDPEC},   {u"5", TE::teFSDA},         {u"6", TE::teSVCAN},
    {u"7", TE::teSVCRS},  {u"8", TE::teSVCSP},        {u"9", TE::teOffLine},
};
static_assert(RowsInOrdinalOrder(kTpEmis));

using TA = TpcnTipoAmbiente;
constexpr CodeRow<TA> kTpAmb[] = {
    {u"1", TA::taProducao},
    {u"2", TA::taHomologacao},
};
static_assert(RowsInOrdinalOrder(kTpAmb));

using PE = TpcnProcessoEmissao;
constexpr CodeRow<PE> kProcEmi[] = {
    {u"0", PE::peAplicativoContribuinte},
    {u"1", PE::peAvulsaFisco},
    {u"2", PE::peAvulsaContribuinte},
    {u"3", PE::peContribuinteAplicativoFisco},
};
static_assert(RowsInOrdinalOrder(kProcEmi));

using DO = TpcnDestinoOperacao;
constexpr CodeRow<DO> kIdDest[] = {
    {u"1", DO::doInterna},
    {u"2", DO::doInterestadual},
    {u"3", DO::doExterior},
};
static_assert(RowsInOrdinalOrder(kIdDest));

using CF = TpcnConsumidorFinal;
constexpr CodeRow<CF> kIndFinal[] = {
    {u"0", CF::cfNao},
    {u"1", CF::cfConsumidorFinal},
};
static_assert(RowsInOrdinalOrder(kIndFinal));

using PC = TpcnPresencaComprador;
// Codes 6 to 8 have no row; pcOutros is 9.
constexpr CodeRow<PC> kIndPres[] = {
    {u"0", PC::pcNao},
    {u"1", PC::pcPresencial},
    {u"2", PC::pcInternet},
    {u"3", PC::pcTeleatendimento},
    {u"4", PC::pcEntregaDomicilio},
    {u"5", PC::pcPresencialForaEstabelecimento},
    {u"9", PC::pcOutros},
};
static_assert(RowsInOrdinalOrder(kIndPres));

using TN = TpcnTipoNFe;
constexpr CodeRow<TN> kTpNF[] = {
    {u"0", TN::tnEntrada},
    {u"1", TN::tnSaida},
};
static_assert(RowsInOrdinalOrder(kTpNF));

// crtRegimeNormal stands first (empty code, the reading fallback) and again last with "3".
using CRT = TpcnCRT;
// Because crtRegimeNormal appears twice, this is the one table here with no RowsInOrdinalOrder
// assertion.
constexpr CodeRow<CRT> kCRT[] = {
    {u"", CRT::crtRegimeNormal},
    {u"1", CRT::crtSimplesNacional},
    {u"2", CRT::crtSimplesExcessoReceita},
    {u"3", CRT::crtRegimeNormal},
};

using IE = TpcnindIEDest;
// The codes are 1, 2 and 9; there are no rows for 3 to 8.
constexpr CodeRow<IE> kIndIEDest[] = {
    {u"1", IE::inContribuinte},
    {u"2", IE::inIsento},
    {u"9", IE::inNaoContribuinte},
};
static_assert(RowsInOrdinalOrder(kIndIEDest));

}  // namespace

// Each function below only forwards to EnumeradoToStr or StrToEnumerado with its table. A new
// enumeration needs a table above and one such pair of functions.
QString IndpagToStr(TpcnIndicadorPagamento t) { return EnumeradoToStr(t, kIndPag); }
TpcnIndicadorPagamento StrToIndpag(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndPag); }
QString TpImpToStr(TpcnTipoImpressao t) { return EnumeradoToStr(t, kTpImp); }
TpcnTipoImpressao StrToTpImp(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpImp); }
QString TpEmisToStr(TpcnTipoEmissao t) { return EnumeradoToStr(t, kTpEmis); }
TpcnTipoEmissao StrToTpEmis(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpEmis); }
QString TpAmbToStr(TpcnTipoAmbiente t) { return EnumeradoToStr(t, kTpAmb); }
TpcnTipoAmbiente StrToTpAmb(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpAmb); }
QString procEmiToStr(TpcnProcessoEmissao t) { return EnumeradoToStr(t, kProcEmi); }
TpcnProcessoEmissao StrToprocEmi(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kProcEmi); }
QString DestinoOperacaoToStr(TpcnDestinoOperacao t) { return EnumeradoToStr(t, kIdDest); }
TpcnDestinoOperacao StrToDestinoOperacao(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIdDest); }
QString ConsumidorFinalToStr(TpcnConsumidorFinal t) { return EnumeradoToStr(t, kIndFinal); }
TpcnConsumidorFinal StrToConsumidorFinal(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndFinal); }
QString PresencaCompradorToStr(TpcnPresencaComprador t) { return EnumeradoToStr(t, kIndPres); }
TpcnPresencaComprador StrToPresencaComprador(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndPres); }
QString tpNFToStr(TpcnTipoNFe t) { return EnumeradoToStr(t, kTpNF); }
TpcnTipoNFe StrToTpNF(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpNF); }
QString CRTToStr(TpcnCRT t) { return EnumeradoToStr(t, kCRT); }
TpcnCRT StrToCRT(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCRT); }
QString indIEDestToStr(TpcnindIEDest t) { return EnumeradoToStr(t, kIndIEDest); }
TpcnindIEDest StrToindIEDest(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndIEDest); }

// Parallel to DFeUF: the code at index i belongs to the abbreviation at the same index. The order
// is that of CODIGOS_UFS in access_key.cpp, without 90 and 91.
const int DFeUFCodigo[kDFeUFCount] = {12, 27, 16, 13, 29, 23, 53, 32, 52, 21, 51, 50, 31, 15,
                                      25, 41, 26, 22, 33, 24, 43, 11, 14, 42, 35, 28, 17};

const QStringView DFeUF[kDFeUFCount] = {u"AC", u"AL", u"AP", u"AM", u"BA", u"CE", u"DF", u"ES", u"GO",
                                        u"MA", u"MT", u"MS", u"MG", u"PA", u"PB", u"PR", u"PE", u"PI",
                                        u"RJ", u"RN", u"RS", u"RO", u"RR", u"SC", u"SP", u"SE", u"TO"};

// A linear search over the 27 codes. An unknown code gives an empty string, and that includes 90
// and 91, which CodigoParaUF maps to DF.
QString CUFtoUF(std::int32_t CUF)
{
    for (int i = 0; i < kDFeUFCount; ++i)
        if (DFeUFCodigo[i] == CUF)
            return DFeUF[i].toString();
    return QString();
}

}  // namespace fiscal
