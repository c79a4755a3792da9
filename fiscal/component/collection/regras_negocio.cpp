/*
 * Checks one invoice against tables of business rules and collects the message of every rule it
 * breaks. Each table row pairs a rejection code, a predicate that returns true when the rule is
 * broken, and a message; the Aplicar overloads walk a table in order and append to the context's
 * message list. RegrasdeNegociosQuebradas runs the rules in a fixed order: document rules, then
 * the NFC-e or NF-e table, installments, authorised downloaders, then each item, which also fills
 * the running sums. Only after every item does it compute the expected total and compare totals
 * and payments. NotaFiscal builds the parameters from its configuration and turns the messages
 * into a report.
 */
#include "fiscal/component/collection/regras_negocio.h"

#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/collection/nota_fiscal.h"

#include "fiscal/base/access_key.h"
#include "platform/core/currency.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"

#include <cmath>
#include <initializer_list>
#include <span>

namespace fiscal {

namespace {

using TDet = TDetCollectionItem;

// Product code that the GLP rows (854, 855, 856, 461) compare with an item's comb.cProdANP.
constexpr int CPROD_ANP_GLP = 210203001;
// 24 × 3600 × 1000 = 86,400,000 milliseconds in a day. MaisDe30Dias multiplies it by 30, giving
// 2,592,000,000 ms.
constexpr qint64 MS_POR_DIA = 86400000;

// The sums of the items that make up the invoice totals, and what the item pass learns.
struct TSomas {
    // Running sums of the items whose IndTot says they count in the total. Somar fills them;
    // AplicarTotais compares each one with the field of the same meaning in ICMSTot.
    Currency vTotTrib, vBC, vICMS, vICMSDeson, vBCST, vST, vProd, vFrete, vSeg, vDesc, vII, vIPI, vPIS, vCOFINS,
        vOutro, vServ, vFCP, vFCPST, vFCPSTRet, vIPIDevol;
    // Expected invoice total. CalcularTotal derives it from the sums above once every item has
    // been summed; rule 610 compares it with the declared total.
    Currency vNF;
    // Set when any item's vehicle operation is direct billing, whether or not that item counts in
    // the total. It switches CalcularTotal to the formula without vST, vFCPST and vIPIDevol.
    bool FaturamentoDireto = false;
    // Set when any item's CFOP text starts with '3'. It switches off rule 610 for the whole
    // invoice.
    bool NFImportacao = false;
    // Set, from layout 4.00 only, when an item names a fuel consumer UF other than the issuer's.
    // Once set, it suppresses rule 772.
    bool UFCons = false;
};

// Everything a predicate may read. n and p are references, so the invoice and parameters must
// outlive the check. s and mensagens are written as the passes run, so later passes see what
// earlier ones accumulated.
struct TContexto {
    const TNFe& n;
    const TParametrosRegras& p;
    // Rule 701 rejects anything below 310.
    int versao;  // in hundredths: 4.00 is 400
    TSomas s;
    QStringList mensagens;

    // True for 4.00 and for any later layout, since it compares with at least 400.
    bool Versao400() const { return versao >= 400; }
    // An invoice of any model other than 65 or 55 runs neither model-specific table; it still runs
    // the document, downloader, item, total and payment passes.
    bool NFCe() const { return n.Ide.modelo == 65; }
    bool NFe() const { return n.Ide.modelo == 55; }
    // Gates the billing scope of the NF-e rows and the 4.00 payment rows: a devolution or
    // adjustment skips them.
    bool NormalOuComplementar() const
    {
        return n.Ide.finNFe == TpcnFinalidadeNFe::fnNormal || n.Ide.finNFe == TpcnFinalidadeNFe::fnComplementar;
    }
};

// ---- terms of the rules ---------------------------------------------------------------------

// Date-times compare at whole milliseconds, so 300 s before is not taken for 300.000001 s.
qint64 Ms(TDateTime dt) { return std::llround(dt * MSecsPerDay); }
// True only when a is at least one whole millisecond after b; two values that round to the same
// millisecond are not after each other.
bool Posterior(TDateTime a, TDateTime b) { return Ms(a) > Ms(b); }
// Strictly more than 30 days: a gap of exactly 2,592,000,000 ms passes. A zero (unset) first
// argument gives a large negative gap, so it never breaks.
bool MaisDe30Dias(TDateTime depois, TDateTime antes) { return Ms(depois) - Ms(antes) > 30 * MS_POR_DIA; }
// Seconds become a fraction of a day: 600 s is 600 / 86400 ≈ 0.00694 days subtracted from dt.
TDateTime MenosSegundos(TDateTime dt, qint64 segundos) { return dt - static_cast<double>(segundos) / 86400.0; }

// Whitespace-only text counts as blank, since Trim runs first.
bool Branco(const QString& s) { return Trim(s).isEmpty(); }
// Counts the digits, so punctuation is ignored: "12.345.678/0001-90" gives 14. The rules use this
// to tell a CPF (up to 11) from a CNPJ (more than 11 or 13).
int TamanhoDigitos(const QString& s) { return static_cast<int>(Trim(OnlyNumber(s)).size()); }

// The first two characters of the code's decimal text, as a number (0 when they are not one).
int DoisPrimeiros(int codigo)
{
    // For a municipality code such as 3550308 the text is "3550308", its first two characters
    // "35", giving 35. The result is compared with UFparaCodigo of a UF in rules 271, 273, 277 and
    // 279.
    bool ok = false;
    const int v = QString::number(codigo).left(2).toInt(&ok);
    return ok ? v : 0;
}

// Strictly above a default-constructed Currency, the value every sum starts from; zero and
// negatives are not positive.
bool Positivo(Currency v) { return v > Currency(); }
// Returns at the first positive value; an empty list or a list of zeros and negatives gives false.
bool AlgumPositivo(std::initializer_list<Currency> vs)
{
    for (Currency v : vs)
        if (Positivo(v))
            return true;
    return false;
}
// Takes pointers to the fields; each must point at a live string. True as soon as one is not
// blank.
bool AlgumPreenchido(std::initializer_list<const QString*> ts)
{
    for (const QString* t : ts)
        if (!Branco(*t))
            return true;
    return false;
}

// The SCAN and both SVC emission types: the contingencies served by another authority. Rules 570
// and 704 use this set.
bool Contingencia(TpcnTipoEmissao t)
{
    return t == TpcnTipoEmissao::teSCAN || t == TpcnTipoEmissao::teSVCAN || t == TpcnTipoEmissao::teSVCRS;
}

// Exact comparison with UF_EXTERIOR, without trimming or case folding.
bool Exterior(const QString& UF) { return UF == UF_EXTERIOR; }

// Blank or, after trimming, the literal "SEM GTIN": both mean no code was given. The GTIN rows of
// layout 4.00 run only when this is false.
bool SemGTIN(const QString& gtin) { return Branco(gtin) || Trim(gtin) == QStringLiteral("SEM GTIN"); }

// States that take no off-line NFC-e, and those that forbid home delivery ("XX" matches none).
const QStringList& UFSemOffLine()
{
    // Consulted by rule 712: an off-line NFC-e from a UF in this list is rejected.
    static const QStringList l{QStringLiteral("SP")};
    return l;
}
const QStringList& UFSemEntregaDomicilio()
{
    // Consulted by rule 785 against the issuer's UF.
    static const QStringList l{QStringLiteral("XX")};
    return l;
}

// CFOPs an NFC-e may carry, compared as whole codes.
const QStringList& CFOPsNFCe()
{
    // Built once on first use. Splitting at commas gives nine codes. Rule 725 compares them with
    // OnlyNumber of the item's CFOP, so "5.102" matches "5102".
    static const QStringList l = QStringLiteral("5101,5102,5103,5104,5115,5405,5656,5667,5933").split(QLatin1Char(','));
    return l;
}

bool ComplementarComUmaReferencia(const TNFe& n)
{
    // Guard for rules 269 and 678: with exactly one reference, NFref[0] exists and is the only one
    // to check.
    return n.Ide.finNFe == TpcnFinalidadeNFe::fnComplementar && n.Ide.NFref.Count() == 1;
}

// ---- rule tables ----------------------------------------------------------------------------

struct TRegra {
    int codigo;
    // Returns true when the invoice breaks the rule.
    bool (*quebra)(const TContexto&);
    // UTF-8 text that starts with the rejection code; Aplicar decodes it with fromUtf8.
    const char* mensagem;
};

// Every row is tested, in table order, with no early exit, so one invoice can collect many
// messages. The codigo field is not read here.
void Aplicar(TContexto& c, std::span<const TRegra> regras)
{
    for (const TRegra& r : regras)
        if (r.quebra(c))
            c.mensagens << QString::fromUtf8(r.mensagem);
}

// Every invoice.
const TRegra kRegrasDocumento[] = {
    {701, [](const TContexto& c) { return c.versao < 310; }, "701-Rejeição: Versão inválida"},
    {502, [](const TContexto& c) { return !c.p.ChaveConcatenadaOk; },
     "502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
    {897, [](const TContexto& c) { return !ValidarCodigoDFe(c.n.Ide.cNF, c.n.Ide.nNF); },
     "897-Rejeição: Código numérico em formato inválido "},
    {226,
     [](const TContexto& c) {
         // Compared as text: cMun 3550308 gives "35", and UFCodigo 35 gives "35", so it passes.
         // Any other leading pair breaks the rule.
         return QString::number(c.n.Emit.EnderEmit.cMun).left(2) != QString::number(c.p.UFCodigo);
     },
     "226-Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
    {703, [](const TContexto& c) { return Posterior(c.n.Ide.dEmi, c.p.Agora); },
     "703-Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
    {228, [](const TContexto& c) { return MaisDe30Dias(c.p.Agora, c.n.Ide.dEmi); },
     "228-Rejeição: Data de Emissão muito atrasada"},
    {253, [](const TContexto& c) { return !ValidarChave(c.n.infNFe.ID); },
     "253-Rejeição: Digito Verificador da chave de acesso composta inválida"},
    {270, [](const TContexto& c) { return !ValidarMunicipio(c.n.Ide.cMunFG); },
     "270-Rejeição: Código Município do Fato Gerador: dígito inválido"},
    {271, [](const TContexto& c) { return DoisPrimeiros(c.n.Ide.cMunFG) != UFparaCodigo(c.n.Emit.EnderEmit.UF); },
     "271-Rejeição: Código Município do Fato Gerador: difere da UF do emitente"},
    {570,
     [](const TContexto& c) {
         // The invoice claims an SCAN or SVC type while the configuration emits normally.
         return Contingencia(c.n.Ide.tpEmis) && c.p.FormaEmissao == TpcnTipoEmissao::teNormal;
     },
     "570-Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC"},
    {571,
     [](const TContexto& c) {
         // With the configuration in SCAN, any other type on the invoice breaks the rule.
         return c.p.FormaEmissao == TpcnTipoEmissao::teSCAN && c.n.Ide.tpEmis != TpcnTipoEmissao::teSCAN;
     },
     "571-Rejeição: Tipo de Emissão informado diferente de 3 para contingência SCAN"},
    {713,
     [](const TContexto& c) {
         // Either SVC variant satisfies either side; SVCAN is not told apart from SVCRS.
         const auto svc = [](TpcnTipoEmissao t) {
             return t == TpcnTipoEmissao::teSVCAN || t == TpcnTipoEmissao::teSVCRS;
         };
         // Breaks only when the configuration is in SVC and the invoice is not; the reverse case
         // belongs to rule 570.
         return svc(c.p.FormaEmissao) && !svc(c.n.Ide.tpEmis);
     },
     "713-Rejeição: Tipo de Emissão diferente de 6 ou 7 para contingência da SVC acessada"},
    {252, [](const TContexto& c) { return c.n.Ide.tpAmb != c.p.Ambiente; },
     "252-Rejeição: Ambiente informado diverge do Ambiente de recebimento (Tipo do ambiente da NF-e difere do "
     "ambiente do Web Service)"},
    {370,
     [](const TContexto& c) {
         // A standalone invoice issued by the tax authority or by a taxpayer must use the normal
         // emission type.
         return (c.n.Ide.procEmi == TpcnProcessoEmissao::peAvulsaFisco ||
                 c.n.Ide.procEmi == TpcnProcessoEmissao::peAvulsaContribuinte) &&
                c.n.Ide.tpEmis != TpcnTipoEmissao::teNormal;
     },
     "370-Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido"},
    {556,
     [](const TContexto& c) {
         // A nonzero dhCont counts as informed, just as a non-empty justification does.
         return c.n.Ide.tpEmis == TpcnTipoEmissao::teNormal && (!c.n.Ide.xJust.isEmpty() || c.n.Ide.dhCont != 0);
     },
     "556-Justificativa de entrada em contingência não deve ser informada para tipo de emissão normal"},
    {557,
     [](const TContexto& c) {
         const TpcnTipoEmissao t = c.n.Ide.tpEmis;
         // These three types need a justification. The SCAN/SVC types are not in this list.
         return (t == TpcnTipoEmissao::teContingencia || t == TpcnTipoEmissao::teFSDA ||
                 t == TpcnTipoEmissao::teOffLine) &&
                c.n.Ide.xJust.isEmpty();
     },
     "557-A Justificativa de entrada em contingência deve ser informada"},
    {558, [](const TContexto& c) { return Posterior(c.n.Ide.dhCont, c.p.Agora); },
     "558-Rejeição: Data de entrada em contingência posterior a data de recebimento"},
    {569, [](const TContexto& c) { return c.n.Ide.dhCont > 0 && MaisDe30Dias(c.p.Agora, c.n.Ide.dhCont); },
     "569-Rejeição: Data de entrada em contingência muito atrasada"},
    {207, [](const TContexto& c) { return !checks::ValidarCNPJouCPF(c.n.Emit.CNPJCPF); },
     "207-Rejeição: CNPJ do emitente inválido"},
    {272, [](const TContexto& c) { return !ValidarMunicipio(c.n.Emit.EnderEmit.cMun); },
     "272-Rejeição: Código Município do Emitente: dígito inválido"},
    {273,
     [](const TContexto& c) {
         // Same test as 271, but for the issuer's own municipality.
         return DoisPrimeiros(c.n.Emit.EnderEmit.cMun) != UFparaCodigo(c.n.Emit.EnderEmit.UF);
     },
     "273-Rejeição: Código Município do Emitente: difere da UF do emitente"},
    {229, [](const TContexto& c) { return c.n.Emit.IE.isEmpty(); }, "229-Rejeição: IE do emitente não informada"},
    {209, [](const TContexto& c) { return !checks::ValidarIE(c.n.Emit.IE, c.n.Emit.EnderEmit.UF); },
     "209-Rejeição: IE do emitente inválida "},
    {208,
     [](const TContexto& c) {
         // Only more than 13 digits is taken as a CNPJ. A recipient with a CPF-sized number is
         // left to NF-e rule 237.
         return TamanhoDigitos(c.n.Dest.CNPJCPF) > 13 && !checks::ValidarCNPJ(c.n.Dest.CNPJCPF);
     },
     "208-Rejeição: CNPJ do destinatário inválido"},
    {513, [](const TContexto& c) { return Exterior(c.n.Retirada.UF) && c.n.Retirada.cMun != CMUN_EXTERIOR; },
     "513-Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF retirada = \"EX\""},
    {276,
     [](const TContexto& c) {
         // Checked only for a place in Brazil that gives a municipality name. A blank xMun skips
         // the digit check.
         return !Exterior(c.n.Retirada.UF) && !c.n.Retirada.xMun.isEmpty() && !ValidarMunicipio(c.n.Retirada.cMun);
     },
     "276-Rejeição: Código Município do Local de Retirada: dígito inválido"},
    {277,
     [](const TContexto& c) {
         // Skipped when the UF is empty or "EX" or the code is zero; otherwise the code's first
         // two digits must equal the UF's code.
         const TRetirada& r = c.n.Retirada;
         return !r.UF.isEmpty() && !Exterior(r.UF) && r.cMun > 0 && DoisPrimeiros(r.cMun) != UFparaCodigo(r.UF);
     },
     "277-Rejeição: Código Município do Local de Retirada: difere da UF do Local de Retirada"},
    {515, [](const TContexto& c) { return Exterior(c.n.Entrega.UF) && c.n.Entrega.cMun != CMUN_EXTERIOR; },
     "515-Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF entrega = \"EX\""},
    {278,
     [](const TContexto& c) {
         // Same as 276, for the delivery place.
         return !Exterior(c.n.Entrega.UF) && !c.n.Entrega.xMun.isEmpty() && !ValidarMunicipio(c.n.Entrega.cMun);
     },
     "278-Rejeição: Código Município do Local de Entrega: dígito inválido"},
    {279,
     [](const TContexto& c) {
         const TEntrega& e = c.n.Entrega;
         // Same as 277, for the delivery place.
         return !e.UF.isEmpty() && !Exterior(e.UF) && e.cMun > 0 && DoisPrimeiros(e.cMun) != UFparaCodigo(e.UF);
     },
     "279-Rejeição: Código Município do Local de Entrega: difere da UF do Local de Entrega"},
    {542,
     [](const TContexto& c) {
         const QString& d = c.n.Transp.Transporta.CNPJCPF;
         // More than 13 digits is checked as a CNPJ; 543 takes fewer than 12. A number of 12 or 13
         // digits is checked by neither.
         return !Branco(d) && TamanhoDigitos(d) > 13 && !checks::ValidarCNPJ(d);
     },
     "542-Rejeição: CNPJ do Transportador inválido"},
    {543,
     [](const TContexto& c) {
         const QString& d = c.n.Transp.Transporta.CNPJCPF;
         // Fewer than 12 digits is checked as a CPF.
         return !Branco(d) && TamanhoDigitos(d) < 12 && !checks::ValidarCPF(d);
     },
     "543-Rejeição: CPF do Transportador inválido"},
    {559,
     [](const TContexto& c) {
         // A carrier's state registration needs its UF, because 544 validates the IE against that
         // UF.
         return !Branco(c.n.Transp.Transporta.IE) && Branco(c.n.Transp.Transporta.UF);
     },
     "559-Rejeição: UF do Transportador não informada"},
    {544,
     [](const TContexto& c) {
         const TTransporta& t = c.n.Transp.Transporta;
         // Runs even when the UF is blank, in which case ValidarIE receives an empty UF; rule 559
         // reports the blank UF separately.
         return !Branco(t.IE) && !checks::ValidarIE(t.IE, t.UF);
     },
     "544-Rejeição: IE do Transportador inválida"},
};

// Consumer invoice (model 65).
const TRegra kRegrasNFCe[] = {
    {704,
     [](const TContexto& c) {
         const TpcnTipoEmissao t = c.n.Ide.tpEmis;
         // Agora is now plus 300 s, so 600 s before it is 300 s before now. A normal or SCAN/SVC
         // NFC-e emitted earlier than that is late. Other contingency types are exempt.
         return Ms(c.n.Ide.dEmi) < Ms(MenosSegundos(c.p.Agora, 600)) &&
                (t == TpcnTipoEmissao::teNormal || Contingencia(t));
     },
     "704-Rejeição: NFC-e com Data-Hora de emissão atrasada"},
    {705, [](const TContexto& c) { return c.n.Ide.dSaiEnt != 0; }, "705-Rejeição: NFC-e com data de entrada/saída"},
    {706, [](const TContexto& c) { return c.n.Ide.tpNF == TpcnTipoNFe::tnEntrada; },
     "706-Rejeição: NFC-e para operação de entrada"},
    {707, [](const TContexto& c) { return c.n.Ide.idDest != TpcnDestinoOperacao::doInterna; },
     "707-NFC-e para operação interestadual ou com o exterior"},
    {709,
     [](const TContexto& c) {
         // An NFC-e must print as NFC-e or be sent as an electronic message; rule 710 is its NF-e
         // mirror.
         return c.n.Ide.tpImp != TpcnTipoImpressao::tiNFCe && c.n.Ide.tpImp != TpcnTipoImpressao::tiMsgEletronica;
     },
     "709-Rejeição: NFC-e com formato de DANFE inválido"},
    {712,
     [](const TContexto& c) {
         // Off-line contingency is refused only for the UFs in UFSemOffLine.
         return c.n.Ide.tpEmis == TpcnTipoEmissao::teOffLine && UFSemOffLine().contains(c.n.Emit.EnderEmit.UF);
     },
     "712-Rejeição: NF-e com contingência off-line"},
    {782, [](const TContexto& c) { return c.n.Ide.tpEmis == TpcnTipoEmissao::teSCAN; },
     "782-Rejeição: NFC-e não é autorizada pelo SCAN"},
    {783,
     [](const TContexto& c) {
         // Both SVC variants refuse an NFC-e.
         return c.n.Ide.tpEmis == TpcnTipoEmissao::teSVCAN || c.n.Ide.tpEmis == TpcnTipoEmissao::teSVCRS;
     },
     "783-Rejeição: NFC-e não é autorizada pela SVC"},
    {715, [](const TContexto& c) { return c.n.Ide.finNFe != TpcnFinalidadeNFe::fnNormal; },
     "715-Rejeição: Rejeição: NFC-e com finalidade inválida"},
    {716, [](const TContexto& c) { return c.n.Ide.indFinal == TpcnConsumidorFinal::cfNao; },
     "716-Rejeição: NFC-e em operação não destinada a consumidor final"},
    {717,
     [](const TContexto& c) {
         // Only in-person sales and home delivery are allowed.
         return c.n.Ide.indPres != TpcnPresencaComprador::pcPresencial &&
                c.n.Ide.indPres != TpcnPresencaComprador::pcEntregaDomicilio;
     },
     "717-Rejeição: NFC-e em operação não presencial"},
    {785,
     [](const TContexto& c) {
         // Home delivery is refused for the UFs in UFSemEntregaDomicilio.
         return c.n.Ide.indPres == TpcnPresencaComprador::pcEntregaDomicilio &&
                UFSemEntregaDomicilio().contains(c.n.Emit.EnderEmit.UF);
     },
     "785-Rejeição: NFC-e com entrega a domicílio não permitida pela UF"},
    {708, [](const TContexto& c) { return c.n.Ide.NFref.Count() > 0; },
     "708-Rejeição: NFC-e não pode referenciar documento fiscal"},
    {718, [](const TContexto& c) { return !Branco(c.n.Emit.IEST); },
     "718-Rejeição: NFC-e não deve informar IE de Substituto Tributário"},
    {787,
     [](const TContexto& c) {
         // Either the delivery street or the recipient's street is enough to identify where to
         // deliver.
         return c.n.Ide.indPres == TpcnPresencaComprador::pcEntregaDomicilio && Branco(c.n.Entrega.xLgr) &&
                Branco(c.n.Dest.EnderDest.xLgr);
     },
     "787-Rejeição: NFC-e de entrega a domicílio sem a identificação do destinatário"},
    {789, [](const TContexto& c) { return c.n.Dest.indIEDest != TpcnindIEDest::inNaoContribuinte; },
     "789-Rejeição: NFC-e para destinatário contribuinte de ICMS"},
    {729, [](const TContexto& c) { return !Branco(c.n.Dest.IE); },
     "729-Rejeição: NFC-e com informação da IE do destinatário"},
    {730, [](const TContexto& c) { return !Branco(c.n.Dest.ISUF); }, "730-Rejeição: NFC-e com Inscrição Suframa"},
    {753,
     [](const TContexto& c) {
         // Any freight mode other than none is allowed only for home delivery.
         return c.n.Transp.modFrete != TpcnModalidadeFrete::mfSemFrete &&
                c.n.Ide.indPres != TpcnPresencaComprador::pcEntregaDomicilio;
     },
     "753-Rejeição: NFC-e com Frete"},
    {754,
     [](const TContexto& c) {
         const TTransporta& t = c.n.Transp.Transporta;
         // Carrier fields are allowed only with home delivery; any one non-blank field breaks the
         // rule otherwise.
         return c.n.Ide.indPres != TpcnPresencaComprador::pcEntregaDomicilio &&
                AlgumPreenchido({&t.CNPJCPF, &t.xNome, &t.IE, &t.xEnder, &t.xMun, &t.UF});
     },
     "754-Rejeição: NFC-e com dados do Transportador"},
    {786,
     [](const TContexto& c) {
         const TTransporta& t = c.n.Transp.Transporta;
         // With home delivery the carrier needs both its number and its name.
         return c.n.Ide.indPres == TpcnPresencaComprador::pcEntregaDomicilio && (Branco(t.CNPJCPF) || Branco(t.xNome));
     },
     "786-Rejeição: NFC-e de entrega a domicílio sem dados do Transportador"},
    {755,
     [](const TContexto& c) {
         const TretTransp& r = c.n.Transp.retTransp;
         // Any positive retention value, a CFOP or a municipality code marks the retention group
         // as present.
         return AlgumPositivo({r.vServ, r.vBCRet, r.pICMSRet, r.vICMSRet}) || !Branco(r.CFOP) || r.cMunFG > 0;
     },
     "755-Rejeição: NFC-e com dados de Retenção do ICMS no Transporte"},
    {756,
     [](const TContexto& c) {
         const TveicTransp& v = c.n.Transp.veicTransp;
         // Placa, UF or RNTC, any one, marks a vehicle group.
         return AlgumPreenchido({&v.placa, &v.UF, &v.RNTC});
     },
     "756-Rejeição: NFC-e com dados do veículo de Transporte"},
    {757, [](const TContexto& c) { return c.n.Transp.Reboque.Count() > 0; },
     "757-Rejeição: NFC-e com dados de Reboque do veículo de Transporte"},
    {758, [](const TContexto& c) { return !Branco(c.n.Transp.vagao); },
     "758-Rejeição: NFC-e com dados do Vagão de Transporte"},
    {759, [](const TContexto& c) { return !Branco(c.n.Transp.balsa); },
     "759-Rejeição: NFC-e com dados da Balsa de Transporte"},
    {760,
     [](const TContexto& c) {
         const TFat& f = c.n.Cobr.Fat;
         // An invoice number, a positive invoice value or any installment counts as billing data.
         return !Branco(f.nFat) || AlgumPositivo({f.vOrig, f.vDesc, f.vLiq}) || c.n.Cobr.Dup.Count() > 0;
     },
     "760-Rejeição: NFC-e com dados de cobrança (Fatura, Duplicata)"},
    {769, [](const TContexto& c) { return c.n.pag.Count() == 0; },
     "769-Rejeição: NFC-e deve possuir o grupo de Formas de Pagamento"},
    {762,
     [](const TContexto& c) {
         const TCompra& k = c.n.compra;
         // The concatenation of the trimmed texts is empty only when all three are blank.
         return !(Trim(k.xNEmp) + Trim(k.xPed) + Trim(k.xCont)).isEmpty();
     },
     "762-Rejeição: NFC-e com dados de compras (Empenho, Pedido, Contrato)"},
    {763,
     [](const TContexto& c) {
         const TCana& k = c.n.cana;
         // Any cane datum, textual or as a list entry, breaks the rule.
         return !Branco(k.safra) || !Branco(k.ref) || k.fordia.Count() > 0 || k.deduc.Count() > 0;
     },
     "763-Rejeição: NFC-e com dados de aquisição de Cana"},
};

// Invoice (model 55): rows for every version, from 4.00, below 4.00, and for billing (4.00,
// normal or complementary purpose).
enum class TEscopoNFe { Sempre, V400, AbaixoV400, Cobranca };

// Like TRegra, with the scope that NoEscopo tests before the predicate runs.
struct TRegraNFe {
    int codigo;
    TEscopoNFe escopo;
    bool (*quebra)(const TContexto&);
    const char* mensagem;
};

// Maps a row's scope to the invoice. For example, a 4.00 devolution is in V400 but not in
// Cobranca, so the billing rows 895 and 896 skip it.
bool NoEscopo(const TContexto& c, TEscopoNFe e)
{
    switch (e) {
    case TEscopoNFe::Sempre: return true;
    case TEscopoNFe::V400: return c.Versao400();
    case TEscopoNFe::AbaixoV400: return !c.Versao400();
    case TEscopoNFe::Cobranca: return c.Versao400() && c.NormalOuComplementar();
    }
    // Reached only for a value outside the enumerators listed; such a row never applies.
    return false;
}

// The predicate runs only when the scope matches, so a predicate may assume its scope holds.
void Aplicar(TContexto& c, std::span<const TRegraNFe> regras)
{
    for (const TRegraNFe& r : regras)
        if (NoEscopo(c, r.escopo) && r.quebra(c))
            c.mensagens << QString::fromUtf8(r.mensagem);
}

using E = TEscopoNFe;

// NF-e rows, run only for model 55, after the document rules and before the installments.
const TRegraNFe kRegrasNFe[] = {
    {504, E::Sempre, [](const TContexto& c) { return MaisDe30Dias(c.n.Ide.dSaiEnt, c.p.Agora); },
     "504-Rejeição: Data de Entrada/Saída posterior ao permitido"},
    {505, E::Sempre,
     [](const TContexto& c) { return c.n.Ide.dSaiEnt != 0 && MaisDe30Dias(c.p.Agora, c.n.Ide.dSaiEnt); },
     "505-Rejeição: Data de Entrada/Saída anterior ao permitido"},
    {506, E::Sempre,
     [](const TContexto& c) { return c.n.Ide.dSaiEnt != 0 && Ms(c.n.Ide.dSaiEnt) < Ms(c.n.Ide.dEmi); },
     "506-Rejeição: Data de Saída menor que a Data de Emissão"},
    {710, E::Sempre,
     [](const TContexto& c) {
         // The NFC-e print formats are not allowed on an NF-e.
         return c.n.Ide.tpImp == TpcnTipoImpressao::tiNFCe || c.n.Ide.tpImp == TpcnTipoImpressao::tiMsgEletronica;
     },
     "710-Rejeição: NF-e com formato de DANFE inválido"},
    {711, E::Sempre, [](const TContexto& c) { return c.n.Ide.tpEmis == TpcnTipoEmissao::teOffLine; },
     "711-Rejeição: NF-e com contingência off-line"},
    {254, E::Sempre,
     [](const TContexto& c) {
         // A complementary invoice needs a reference; 255 covers the case of more than one.
         return c.n.Ide.finNFe == TpcnFinalidadeNFe::fnComplementar && c.n.Ide.NFref.Count() == 0;
     },
     "254-Rejeição: NF-e complementar não possui NF referenciada"},
    {255, E::Sempre,
     [](const TContexto& c) {
         return c.n.Ide.finNFe == TpcnFinalidadeNFe::fnComplementar && c.n.Ide.NFref.Count() > 1;
     },
     "255-Rejeição: NF-e complementar possui mais de uma NF referenciada"},
    {269, E::Sempre,
     [](const TContexto& c) {
         // Both referenced groups are tested; only the one that is filled can break the rule.
         if (!ComplementarComUmaReferencia(c.n))
             return false;
         const TNFrefCollectionItem& r = c.n.Ide.NFref[0];
         const QString& emitente = c.n.Emit.CNPJCPF;
         // Compared as plain text, so "12.345.678/0001-90" and "12345678000190" differ.
         return (!r.RefNF.CNPJ.isEmpty() && r.RefNF.CNPJ != emitente) ||
                (!r.RefNFP.CNPJCPF.isEmpty() && r.RefNFP.CNPJCPF != emitente);
     },
     "269-Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada"},
    {678, E::Sempre,
     [](const TContexto& c) {
         // Same guard as 269, so index 0 exists.
         if (!ComplementarComUmaReferencia(c.n))
             return false;
         const TNFrefCollectionItem& r = c.n.Ide.NFref[0];
         const int uf = UFparaCodigo(c.n.Emit.EnderEmit.UF);
         // A referenced invoice counts as given when its number is positive; its UF code must
         // equal the issuer's.
         return (r.RefNF.nNF > 0 && r.RefNF.cUF != uf) || (r.RefNFP.nNF > 0 && r.RefNFP.cUF != uf);
     },
     "678-Rejeição: NF referenciada com UF diferente da NF-e complementar"},
    {321, E::Sempre,
     [](const TContexto& c) {
         // A devolution must reference the invoice it returns.
         return c.n.Ide.finNFe == TpcnFinalidadeNFe::fnDevolucao && c.n.Ide.NFref.Count() == 0;
     },
     "321-Rejeição: NF-e devolução não possui NF referenciada"},
    {794, E::Sempre,
     [](const TContexto& c) { return c.n.Ide.indPres == TpcnPresencaComprador::pcEntregaDomicilio; },
     "794-Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio"},
    {237, E::Sempre,
     [](const TContexto& c) {
         const int t = TamanhoDigitos(c.n.Dest.CNPJCPF);
         // From 1 to 11 digits counts as a CPF; a blank number, with 0 digits, is not checked
         // here.
         return t > 0 && t <= 11 && !checks::ValidarCPF(c.n.Dest.CNPJCPF);
     },
     "237-Rejeição: CPF do destinatário inválido"},
    {721, E::Sempre,
     [](const TContexto& c) {
         // An interstate operation needs the recipient's CNPJ or CPF.
         return c.n.Ide.idDest == TpcnDestinoOperacao::doInterestadual && Branco(c.n.Dest.CNPJCPF);
     },
     "721-Rejeição: Operação interestadual deve informar CNPJ ou CPF"},
    {723, E::Sempre,
     [](const TContexto& c) {
         // A foreign recipient in an internal operation must be a final consumer.
         return c.n.Ide.idDest == TpcnDestinoOperacao::doInterna && !Branco(c.n.Dest.idEstrangeiro) &&
                c.n.Ide.indFinal != TpcnConsumidorFinal::cfConsumidorFinal;
     },
     "723-Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final"},
    {724, E::Sempre, [](const TContexto& c) { return Branco(c.n.Dest.xNome); },
     "724-Rejeição: NF-e sem o nome do destinatário"},
    {726, E::Sempre, [](const TContexto& c) { return Branco(c.n.Dest.EnderDest.xLgr); },
     "726-Rejeição: NF-e sem a informação de endereço do destinatário"},
    // A recipient abroad takes the exterior municipality, as the pick-up and delivery places do.
    {509, E::Sempre,
     [](const TContexto& c) {
         // A recipient whose UF is "EX" must take the exterior municipality code.
         return Exterior(c.n.Dest.EnderDest.UF) && c.n.Dest.EnderDest.cMun != CMUN_EXTERIOR;
     },
     "509-Rejeição: Informado código de município diferente de \"9999999\" para operação com o exterior"},
    {727, E::Sempre,
     [](const TContexto& c) {
         // Operation type and recipient UF must agree in both directions: 727 here and 771 below.
         return c.n.Ide.idDest == TpcnDestinoOperacao::doExterior && !Exterior(c.n.Dest.EnderDest.UF);
     },
     "727-Rejeição: Operação com Exterior e UF diferente de EX"},
    {771, E::Sempre,
     [](const TContexto& c) {
         return c.n.Ide.idDest == TpcnDestinoOperacao::doInterestadual && Exterior(c.n.Dest.EnderDest.UF);
     },
     "771-Rejeição: Operação Interestadual e UF de destino com EX"},
    {773, E::Sempre,
     [](const TContexto& c) {
         // An internal operation with a recipient in another UF is allowed only in person.
         return c.n.Ide.idDest == TpcnDestinoOperacao::doInterna &&
                c.n.Dest.EnderDest.UF != c.n.Emit.EnderEmit.UF &&
                c.n.Ide.indPres != TpcnPresencaComprador::pcPresencial;
     },
     "773-Rejeição: Operação Interna e UF de destino difere da UF do emitente - não presencial"},
    {790, E::Sempre,
     [](const TContexto& c) {
         // An operation abroad needs a recipient who does not pay ICMS.
         return c.n.Ide.idDest == TpcnDestinoOperacao::doExterior &&
                c.n.Dest.indIEDest != TpcnindIEDest::inNaoContribuinte;
     },
     "790-Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS"},
    {769, E::V400, [](const TContexto& c) { return c.n.pag.Count() == 0; },
     "769-Rejeição: NF-e deve possuir o grupo de Formas de Pagamento"},
    {768, E::AbaixoV400, [](const TContexto& c) { return c.n.pag.Count() > 0; },
     "768-Rejeição: NF-e não deve possuir o grupo de Formas de Pagamento"},
    {864, E::V400,
     [](const TContexto& c) {
         // An in-person sale outside the establishment needs a referenced invoice.
         return c.n.Ide.indPres == TpcnPresencaComprador::pcPresencialForaEstabelecimento &&
                c.n.Ide.NFref.Count() == 0;
     },
     "864-Rejeição: NF-e com indicativo de Operação presencial, fora do estabelecimento e não informada NF "
     "referenciada"},
    {868, E::V400,
     [](const TContexto& c) {
         const TveicTransp& v = c.n.Transp.veicTransp;
         // An interstate operation from 4.00 may give neither vehicle nor trailer data.
         return c.n.Ide.idDest == TpcnDestinoOperacao::doInterestadual &&
                (AlgumPreenchido({&v.placa, &v.UF, &v.RNTC}) || c.n.Transp.Reboque.Count() > 0);
     },
     "868-Rejeição: Grupos Veiculo Transporte e Reboque não devem ser informados"},
    {895, E::Cobranca, [](const TContexto& c) { return c.n.Cobr.Fat.vOrig < c.n.Cobr.Fat.vDesc; },
     "895-Rejeição: Valor do Desconto da Fatura maior que Valor Original da Fatura"},
    {896, E::Cobranca,
     [](const TContexto& c) {
         const TFat& f = c.n.Cobr.Fat;
         // Exact Currency arithmetic: vOrig 100.00 with vDesc 10.00 needs vLiq 90.00, and 89.99
         // breaks the rule.
         return f.vLiq != f.vOrig - f.vDesc;
     },
     "896-Rejeição: Valor Liquido da Fatura difere do Valor Original menos o Valor do Desconto"},
};

// The installments, in order, with the due date of the one before (the emission date for the first).
struct TRegraParcela {
    int codigo;
    // anterior is the previous installment's due date, or the emission date for the first
    // installment.
    bool (*quebra)(const TDupCollectionItem& dup, TDateTime emissao, TDateTime anterior);
    const char* mensagem;
};

// Each installment is tested against every row, so one installment can yield several messages.
const TRegraParcela kRegrasParcela[] = {
    {857, [](const TDupCollectionItem& d, TDateTime, TDateTime) { return d.nDup.isEmpty(); },
     "857-Rejeição: Número da parcela inválido ou não informado"},
    {894, [](const TDupCollectionItem& d, TDateTime emissao, TDateTime) { return Ms(d.dVenc) < Ms(emissao); },
     "894-Rejeição: Data de vencimento da parcela não informada ou menor que Data de Emissão"},
    {867, [](const TDupCollectionItem& d, TDateTime, TDateTime anterior) { return Ms(d.dVenc) < Ms(anterior); },
     "867-Rejeição: Data de vencimento da parcela não informada ou menor que a Data de vencimento da parcela "
     "anterior"},
};

// Kept out of the table because it tests the sum of every installment, after the loop.
const char* const kMensagem872 = "872-Rejeição: Soma do valor das parcelas difere do Valor Líquido da Fatura";

// Runs only in the billing scope: layout 4.00 and a normal or complementary purpose.
void AplicarParcelas(TContexto& c)
{
    if (!NoEscopo(c, E::Cobranca))
        return;
    const TCobr& cobr = c.n.Cobr;
    // DateOf drops the time of day, so a due date on the emission day is not earlier than the
    // emission date.
    const TDateTime emissao = DateOf(c.n.Ide.dEmi);
    // The first installment is compared with the emission date for 867 as well; an early first due
    // date therefore breaks 894 and 867 together.
    TDateTime anterior = emissao;
    Currency soma;
    for (int i = 0; i < cobr.Dup.Count(); ++i) {
        const TDupCollectionItem& d = cobr.Dup[i];
        // Summed before the rules run, and summed even when an installment breaks them.
        soma += d.vDup;
        for (const TRegraParcela& r : kRegrasParcela)
            if (r.quebra(d, emissao, anterior))
                c.mensagens << QString::fromUtf8(r.mensagem);
        // The next installment is compared with this due date even if this one broke a rule.
        anterior = d.dVenc;
    }
    // Only with at least one installment. Example: vOrig 100, vDesc 0, vLiq 100 and installments
    // 60 + 30 = 90 break the rule, since 100 > 90. A sum at or above both vLiq and vOrig − vDesc
    // passes.
    if (cobr.Dup.Count() > 0 &&
        ((Positivo(cobr.Fat.vLiq) && cobr.Fat.vLiq > soma) || soma < cobr.Fat.vOrig - cobr.Fat.vDesc))
        c.mensagens << QString::fromUtf8(kMensagem872);
}

// Authorised downloaders, both rows for each entry.
struct TRegraAutXML {
    int codigo;
    // Receives the downloader's number as written; the rows count its digits themselves.
    bool (*quebra)(const QString& CNPJCPF);
    const char* mensagem;
};

// Both rows run for every entry. The digit count chooses which one can break: up to 11 is a CPF,
// more is a CNPJ. A blank entry has 0 digits, so it goes to the CPF check.
const TRegraAutXML kRegrasAutXML[] = {
    {325, [](const QString& d) { return TamanhoDigitos(d) <= 11 && !checks::ValidarCPF(d); },
     "325-Rejeição: CPF autorizado para download inválido"},
    {323, [](const QString& d) { return TamanhoDigitos(d) > 11 && !checks::ValidarCNPJ(d); },
     "323-Rejeição: CNPJ autorizado para download inválido"},
};

// ---- items ----------------------------------------------------------------------------------

enum class TEscopoItem { Todos, NFCe, NFe400, V400, GtinA, GtinB };

struct TRegraItem {
    int codigo;
    TEscopoItem escopo;
    // Receives the item as well, and its scope is tested against that item.
    bool (*quebra)(const TContexto&, const TDet&);
    // The nItem number and "]" are appended by AdicionarItem.
    const char* mensagem;  // ends in "[nItem: "
};

// GtinA and GtinB require layout 4.00 and a given cEAN or cEANTrib, so the GTIN validators never
// see a blank or "SEM GTIN".
bool NoEscopo(const TContexto& c, const TDet& d, TEscopoItem e)
{
    switch (e) {
    case TEscopoItem::Todos: return true;
    case TEscopoItem::NFCe: return c.NFCe();
    case TEscopoItem::NFe400: return c.NFe() && c.Versao400();
    case TEscopoItem::V400: return c.Versao400();
    case TEscopoItem::GtinA: return c.Versao400() && !SemGTIN(d.Prod.cEAN);
    case TEscopoItem::GtinB: return c.Versao400() && !SemGTIN(d.Prod.cEANTrib);
    }
    return false;
}

// Example: item 3 with rule 611 gives "611-Rejeição: GTIN (cEAN) inválido [nItem: 3]".
void AdicionarItem(TContexto& c, const TDet& d, const char* mensagem)
{
    c.mensagens << QString::fromUtf8(mensagem) + QString::number(d.Prod.nItem) + QLatin1Char(']');
}

// Like the NF-e overload: scope first, then the predicate, with the item passed to both.
void Aplicar(TContexto& c, const TDet& d, std::span<const TRegraItem> regras)
{
    for (const TRegraItem& r : regras)
        if (NoEscopo(c, d, r.escopo) && r.quebra(c, d))
            AdicionarItem(c, d, r.mensagem);
}

using I = TEscopoItem;

// The CSTs for which rule 528 recomputes the ICMS from base and rate.
bool CSTIcmsCalculado(TpcnCSTIcms cst)
{
    return cst == TpcnCSTIcms::cst00 || cst == TpcnCSTIcms::cst10 || cst == TpcnCSTIcms::cst20 ||
           cst == TpcnCSTIcms::cst70;
}

const TRegraItem kRegrasItem[] = {
    {777, I::Todos,
     [](const TContexto&, const TDet& d) {
         // The NCM is trimmed before the test; "00" marks a service and is accepted.
         const QString ncm = Trim(d.Prod.NCM);
         // Fewer than 8 characters breaks the rule; 8 or more pass.
         return ncm != QStringLiteral("00") && ncm.size() < 8;
     },
     "777-Rejeição: Obrigatória a informação do NCM completo [nItem: "},
    {725, I::NFCe, [](const TContexto&, const TDet& d) { return !CFOPsNFCe().contains(OnlyNumber(d.Prod.CFOP)); },
     "725-Rejeição: NFC-e com CFOP inválido [nItem: "},
    {774, I::NFCe, [](const TContexto&, const TDet& d) { return d.Prod.IndTot == TpcnIndicadorTotal::itNaoSomaTotalNFe; },
     "774-Rejeição: NFC-e com indicador de item não participante do total [nItem: "},
    {736, I::NFCe, [](const TContexto&, const TDet& d) { return !d.Prod.veicProd.chassi.isEmpty(); },
     "736-Rejeição: NFC-e com grupo de Veículos novos [nItem: "},
    {737, I::NFCe, [](const TContexto&, const TDet& d) { return d.Prod.med.Count() > 0; },
     "737-Rejeição: NFC-e com grupo de Medicamentos [nItem: "},
    {738, I::NFCe, [](const TContexto&, const TDet& d) { return d.Prod.arma.Count() > 0; },
     "738-Rejeição: NFC-e com grupo de Armamentos [nItem: "},
    {348, I::NFCe, [](const TContexto&, const TDet& d) { return !d.Prod.nRECOPI.isEmpty(); },
     "348-Rejeição: NFC-e com grupo RECOPI [nItem: "},
    {766, I::NFCe, [](const TContexto&, const TDet& d) { return d.Imposto.ICMS.CST == TpcnCSTIcms::cst50; },
     "766-Rejeição: NFC-e com CST 50-Suspensão [nItem: "},
    {740, I::NFCe, [](const TContexto&, const TDet& d) { return d.Imposto.ICMS.CST == TpcnCSTIcms::cst51; },
     "740-Rejeição: NFC-e com CST 51-Diferimento [nItem: "},
    {741, I::NFCe,
     [](const TContexto&, const TDet& d) {
         // Either ICMS-sharing CST refuses an NFC-e.
         return d.Imposto.ICMS.CST == TpcnCSTIcms::cstPart10 || d.Imposto.ICMS.CST == TpcnCSTIcms::cstPart90;
     },
     "741-Rejeição: NFC-e com Partilha de ICMS entre UF [nItem: "},
    {742, I::NFCe,
     [](const TContexto&, const TDet& d) {
         const TIPI& ipi = d.Imposto.IPI;
         // IsZero also catches negatives, unlike AlgumPositivo. An enquadramento code alone is
         // enough.
         return !ipi.cEnq.isEmpty() || !ipi.vBC.IsZero() || !ipi.qUnid.IsZero() || !ipi.vUnid.IsZero() ||
                !ipi.pIPI.IsZero() || !ipi.vIPI.IsZero();
     },
     "742-Rejeição: NFC-e com grupo do IPI [nItem: "},
    {743, I::NFCe,
     [](const TContexto&, const TDet& d) {
         const TII& ii = d.Imposto.II;
         // Positive import-tax values or an import CFOP (starting with '3') both count as the II
         // group.
         return AlgumPositivo({ii.vBc, ii.vDespAdu, ii.vII, ii.vIOF}) || d.Prod.CFOP.startsWith(QLatin1Char('3'));
     },
     "743-Rejeição: NFC-e com grupo do II [nItem: "},
    {746, I::NFCe,
     [](const TContexto&, const TDet& d) {
         const TPISST& p = d.Imposto.PISST;
         return AlgumPositivo({p.vBc, p.pPis, p.qBCProd, p.vAliqProd, p.vPIS});
     },
     "746-Rejeição: NFC-e com grupo do PIS-ST [nItem: "},
    {749, I::NFCe,
     [](const TContexto&, const TDet& d) {
         const TCOFINSST& k = d.Imposto.COFINSST;
         return AlgumPositivo({k.vBC, k.pCOFINS, k.qBCProd, k.vAliqProd, k.vCOFINS});
     },
     "749-Rejeição: NFC-e com grupo da COFINS-ST [nItem: "},
    {856, I::NFe400,
     [](const TContexto&, const TDet& d) {
         // A GLP item from 4.00 on an NF-e needs a positive starting value.
         return d.Prod.comb.cProdANP == CPROD_ANP_GLP && !Positivo(d.Prod.comb.vPart);
     },
     "856-Rejeição: Campo valor de partida não preenchido para produto GLP [nItem: "},
    {528, I::Todos,
     [](const TContexto& c, const TDet& d) {
         const TICMS& icms = d.Imposto.ICMS;
         // Only for a normal invoice and a computed CST. Example: vBC 100.00 at pICMS 18 gives
         // 18.00; vICMS is compared with it by ComparaValor, with a tolerance of 0.01.
         return CSTIcmsCalculado(icms.CST) && c.n.Ide.finNFe == TpcnFinalidadeNFe::fnNormal &&
                ComparaValor(icms.vICMS.ToDouble(), icms.vBC.ToDouble() * icms.pICMS.ToDouble() / 100.0, 0.01) != 0;
     },
     "528-Rejeição: Valor do ICMS difere do produto BC e Alíquota [nItem: "},
    {625, I::Todos,
     [](const TContexto& c, const TDet& d) {
         // A SUFRAMA exemption reason needs the recipient's SUFRAMA registration.
         return d.Imposto.ICMS.motDesICMS == TpcnMotivoDesoneracaoICMS::mdiSuframa && c.n.Dest.ISUF.isEmpty();
     },
     "625-Rejeição: Inscrição SUFRAMA deve ser informada na venda com isenção para ZFM [nItem: "},
    {530, I::Todos,
     [](const TContexto& c, const TDet& d) {
         const TISSQN& iss = d.Imposto.ISSQN;
         // Any ISSQN base, rate, value, municipality or service code needs the issuer's municipal
         // registration.
         return c.n.Emit.IM.isEmpty() &&
                (AlgumPositivo({iss.vBC, iss.vAliq, iss.vISSQN}) || iss.cMunFG > 0 || !iss.cListServ.isEmpty());
     },
     "530-Rejeição: Operação com tributação de ISSQN sem informar a Inscrição Municipal [nItem: "},
    {287, I::Todos,
     [](const TContexto&, const TDet& d) {
         // Checked only when a municipality is given.
         return d.Imposto.ISSQN.cMunFG > 0 && !ValidarMunicipio(d.Imposto.ISSQN.cMunFG);
     },
     "287-Rejeição: Código Município do FG - ISSQN: dígito inválido [nItem: "},
};

// Layout 4.00: GTINs, manufacturer and fuel unit.
const TRegraItem kRegrasItem400[] = {
    {611, I::GtinA, [](const TContexto&, const TDet& d) { return !checks::ValidarGTIN(d.Prod.cEAN); },
     "611-Rejeição: GTIN (cEAN) inválido [nItem: "},
    {882, I::GtinA, [](const TContexto&, const TDet& d) { return !checks::ValidarPrefixoGTIN(d.Prod.cEAN); },
     "882-Rejeição: GTIN (cEAN) com prefixo inválido [nItem: "},
    {885, I::GtinA, [](const TContexto&, const TDet& d) { return SemGTIN(d.Prod.cEANTrib); },
     "885-Rejeição: GTIN informado, mas não informado o GTIN da unidade tributável [nItem: "},
    {612, I::GtinB, [](const TContexto&, const TDet& d) { return !checks::ValidarGTIN(d.Prod.cEANTrib); },
     "612-Rejeição: GTIN da unidade tributável (cEANTrib) inválido [nItem: "},
    {884, I::GtinB, [](const TContexto&, const TDet& d) { return !checks::ValidarPrefixoGTIN(d.Prod.cEANTrib); },
     "884-Rejeição: GTIN da unidade tributável (cEANTrib) com prefixo inválido [nItem: "},
    {886, I::GtinB, [](const TContexto&, const TDet& d) { return SemGTIN(d.Prod.cEAN); },
     "886-Rejeição: GTIN da unidade tributável informado, mas não informado o GTIN [nItem: "},
    {889, I::V400, [](const TContexto&, const TDet& d) { return Branco(d.Prod.cEAN); },
     "889-Rejeição: Obrigatória a informação do GTIN para o produto [nItem: "},
    {879, I::V400,
     [](const TContexto&, const TDet& d) {
         // Production at non-relevant scale needs the manufacturer's CNPJ.
         return d.Prod.indEscala == TpcnIndEscala::ieNaoRelevante && d.Prod.CNPJFab.isEmpty();
     },
     "879-Rejeição: Informado item Produzido em Escala NÃO Relevante e não informado CNPJ do Fabricante [nItem: "},
    {489, I::V400,
     [](const TContexto&, const TDet& d) { return !d.Prod.CNPJFab.isEmpty() && !checks::ValidarCNPJ(d.Prod.CNPJFab); },
     "489-Rejeição: CNPJFab informado inválido (DV ou zeros) [nItem: "},
    {854, I::V400,
     [](const TContexto&, const TDet& d) {
         // UpperAscii folds case, so "kg" and "Kg" pass.
         return d.Prod.comb.cProdANP == CPROD_ANP_GLP && UpperAscii(d.Prod.uTrib) != QStringLiteral("KG");
     },
     "854-Rejeição: Unidade Tributável (tag:uTrib) incompatível com produto informado [nItem: "},
};

struct TRegraRastro {
    int codigo;
    // Runs once for each traceability entry of the item.
    bool (*quebra)(const TContexto&, const TRastroCollectionItem&);
    const char* mensagem;
};

// A manufacture date after the emission date, or after the expiry date, breaks these rules.
// Posterior ignores differences below a millisecond.
const TRegraRastro kRegrasRastro[] = {
    {877, [](const TContexto& c, const TRastroCollectionItem& r) { return Posterior(r.dFab, c.n.Ide.dEmi); },
     "877-Rejeição: Data de fabricação maior que a data de processamento [nItem: "},
    {870, [](const TContexto&, const TRastroCollectionItem& r) { return Posterior(r.dFab, r.dVal); },
     "870-Rejeição: Data de validade incompatível com data de fabricação [nItem: "},
};

struct TRegraMed {
    int codigo;
    // Receives the item too, because rule 873 reads its traceability list.
    bool (*quebra)(const TDet&, const TmedCollectionItem&);
    const char* mensagem;
};

// One message per medicine entry with an ANVISA code, when the item has no traceability at all.
const TRegraMed kRegrasMed[] = {
    {873, [](const TDet& d, const TmedCollectionItem& m) { return !m.cProdANVISA.isEmpty() && d.Prod.rastro.Count() == 0; },
     "873-Rejeição: Operação com medicamentos e não informado os campos de rastreabilidade [nItem: "},
};

const TRegraItem kRegrasItemGLP[] = {
    {461, I::V400,
     [](const TContexto&, const TDet& d) {
         const TComb& k = d.Prod.comb;
         // The percentage fields are only for GLP; any positive value on another product breaks
         // the rule.
         return k.cProdANP != CPROD_ANP_GLP && AlgumPositivo({k.pGLP, k.pGNn, k.pGNi});
     },
     "461-Rejeição: Informado campos de percentual de GLP e/ou GLGNn e/ou GLGNi para produto diferente de GLP "
     "[nItem: "},
    {855, I::V400,
     [](const TContexto&, const TDet& d) {
         const TComb& k = d.Prod.comb;
         // Exact Currency comparison: 60 + 30 + 10 passes, and 60 + 30 + 9.99 breaks.
         return k.cProdANP == CPROD_ANP_GLP && k.pGLP + k.pGNn + k.pGNi != Currency(100);
     },
     "855-Rejeição: Somatório percentuais de GLP derivado do petróleo, GLGNn e GLGNi diferente de 100 [nItem: "},
};

// Adds an item to the running sums only when it counts in the total. The direct-billing and import
// flags are set from every item, counted or not.
void Somar(TContexto& c, const TDet& d)
{
    const TProd& p = d.Prod;
    const TImposto& t = d.Imposto;
    TSomas& s = c.s;
    if (p.IndTot == TpcnIndicadorTotal::itSomaTotalNFe) {
        s.vTotTrib += t.vTotTrib;
        s.vBC += t.ICMS.vBC;
        s.vICMS += t.ICMS.vICMS;
        s.vICMSDeson += t.ICMS.vICMSDeson;
        s.vBCST += t.ICMS.vBCST;
        s.vST += t.ICMS.vICMSST;
        // a service item (NCM "00") is no product, except in an adjustment
        if (p.NCM != QStringLiteral("00") || c.n.Ide.finNFe == TpcnFinalidadeNFe::fnAjuste)
            s.vProd += p.vProd;
        s.vFrete += p.vFrete;
        s.vSeg += p.vSeg;
        s.vDesc += p.vDesc;
        s.vII += t.II.vII;
        s.vIPI += t.IPI.vIPI;
        s.vPIS += t.PIS.vPIS;
        s.vCOFINS += t.COFINS.vCOFINS;
        s.vOutro += p.vOutro;
        // The service total takes the item's ISSQN base, not a product value.
        s.vServ += t.ISSQN.vBC;
        s.vFCP += t.ICMS.vFCP;
        s.vFCPST += t.ICMS.vFCPST;
        s.vFCPSTRet += t.ICMS.vFCPSTRet;
        // vIPIDevol is read from the item itself, not from its Imposto group.
        s.vIPIDevol += d.vIPIDevol;
    }
    // A single direct-billing item switches the whole invoice's total formula.
    if (p.veicProd.tpOP == TpcnTipoOperacao::toFaturamentoDireto)
        s.FaturamentoDireto = true;
    // A single import CFOP exempts the whole invoice from rule 610.
    if (p.CFOP.startsWith(QLatin1Char('3')))
        s.NFImportacao = true;
}

// Runs the item rules first and sums the item last, so no item rule sees this item's own
// contribution to the sums.
void AplicarItem(TContexto& c, const TDet& d)
{
    Aplicar(c, d, kRegrasItem);
    if (c.Versao400()) {
        Aplicar(c, d, kRegrasItem400);
        // Tested only until the first item sets it.
        if (!c.s.UFCons && !d.Prod.comb.UFcons.isEmpty() && d.Prod.comb.UFcons != c.n.Emit.EnderEmit.UF)
            c.s.UFCons = true;
        // Each traceability entry is tested against every rastro row, so an item can yield several
        // such messages.
        for (int i = 0; i < d.Prod.rastro.Count(); ++i)
            for (const TRegraRastro& r : kRegrasRastro)
                if (r.quebra(c, d.Prod.rastro[i]))
                    AdicionarItem(c, d, r.mensagem);
        for (int i = 0; i < d.Prod.med.Count(); ++i)
            for (const TRegraMed& r : kRegrasMed)
                if (r.quebra(d, d.Prod.med[i]))
                    AdicionarItem(c, d, r.mensagem);
        Aplicar(c, d, kRegrasItemGLP);
    }
    Somar(c, d);
}

// ---- totals ---------------------------------------------------------------------------------

const char* const kMensagem772 = "772-Rejeição: Operação Interestadual e UF de destino igual à UF do emitente";

// Example: vProd 100, vFrete 10, vST 8, vDesc 5 and nothing else give 113 normally. Under direct
// billing vST is left out, giving 105.
void CalcularTotal(TSomas& s)
{
    if (s.FaturamentoDireto)
        s.vNF = s.vProd + s.vFrete + s.vSeg + s.vOutro + s.vII + s.vIPI + s.vServ - (s.vDesc + s.vICMSDeson);
    else
        s.vNF = s.vProd + s.vST + s.vFrete + s.vSeg + s.vOutro + s.vII + s.vIPI + s.vServ + s.vFCPST + s.vIPIDevol -
                (s.vDesc + s.vICMSDeson);
}

// Each row compares a sum of the items with the invoice's total; 610 has a condition of its own.
struct TRegraTotal {
    int codigo;
    // True for rows 862, 859 and 863, which only an NF-e (model 55) runs.
    bool soNFe;
    // Member pointers select the pair to compare; both are null for a row that brings its own
    // predicate.
    Currency TSomas::*soma;
    Currency TICMSTot::*total;
    // Used instead of the pair when set; only 610 sets it.
    bool (*quebra)(const TSomas&, const TICMSTot&);
    const char* mensagem;
};

// Each row compares exactly, in Currency, one item sum with the invoice's declared total. All of
// them depend on Somar having seen every item.
const TRegraTotal kRegrasTotal[] = {
    {531, false, &TSomas::vBC, &TICMSTot::vBC, nullptr, "531-Rejeição: Total da BC ICMS difere do somatório dos itens"},
    {532, false, &TSomas::vICMS, &TICMSTot::vICMS, nullptr, "532-Rejeição: Total do ICMS difere do somatório dos itens"},
    {795, false, &TSomas::vICMSDeson, &TICMSTot::vICMSDeson, nullptr,
     "795-Rejeição: Total do ICMS desonerado difere do somatório dos itens"},
    {533, false, &TSomas::vBCST, &TICMSTot::vBCST, nullptr,
     "533-Rejeição: Total da BC ICMS-ST difere do somatório dos itens"},
    {534, false, &TSomas::vST, &TICMSTot::vST, nullptr, "534-Rejeição: Total do ICMS-ST difere do somatório dos itens"},
    {564, false, &TSomas::vProd, &TICMSTot::vProd, nullptr,
     "564-Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
    {535, false, &TSomas::vFrete, &TICMSTot::vFrete, nullptr,
     "535-Rejeição: Total do Frete difere do somatório dos itens"},
    {536, false, &TSomas::vSeg, &TICMSTot::vSeg, nullptr, "536-Rejeição: Total do Seguro difere do somatório dos itens"},
    {537, false, &TSomas::vDesc, &TICMSTot::vDesc, nullptr,
     "537-Rejeição: Total do Desconto difere do somatório dos itens"},
    {601, false, &TSomas::vII, &TICMSTot::vII, nullptr, "601-Rejeição: Total do II difere do somatório dos itens"},
    {538, false, &TSomas::vIPI, &TICMSTot::vIPI, nullptr, "538-Rejeição: Total do IPI difere do somatório dos itens"},
    {602, false, &TSomas::vPIS, &TICMSTot::vPIS, nullptr,
     "602-Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ICMS"},
    {603, false, &TSomas::vCOFINS, &TICMSTot::vCOFINS, nullptr,
     "603-Rejeição: Total da COFINS difere do somatório dos itens sujeitos ao ICMS"},
    {604, false, &TSomas::vOutro, &TICMSTot::vOutro, nullptr,
     "604-Rejeição: Total do vOutro difere do somatório dos itens"},
    {861, false, &TSomas::vFCP, &TICMSTot::vFCP, nullptr, "861-Rejeição: Total do FCP difere do somatório dos itens"},
    {862, true, &TSomas::vFCPST, &TICMSTot::vFCPST, nullptr,
     "862-Rejeição: Total do FCP ST difere do somatório dos itens"},
    {859, true, &TSomas::vFCPSTRet, &TICMSTot::vFCPSTRet, nullptr,
     "859-Rejeição: Total do FCP retido anteriormente por Substituição Tributária difere do somatório dos itens"},
    {863, true, &TSomas::vIPIDevol, &TICMSTot::vIPIDevol, nullptr,
     "863-Rejeição: Total do IPI devolvido difere do somatório dos itens"},
    {610, false, nullptr, nullptr,
     [](const TSomas& s, const TICMSTot& t) {
         // an invoice that leaves the exempted ICMS in its total passes too
         return !s.NFImportacao && s.vNF != t.vNF && t.vNF != s.vNF + s.vICMSDeson;
     },
     "610-Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF."},
    {685, false, &TSomas::vTotTrib, &TICMSTot::vTotTrib, nullptr,
     "685-Rejeição: Total do Valor Aproximado dos Tributos difere do somatório dos itens"},
};

// Runs once, after CalcularTotal. A row with a predicate uses it; the others compare the selected
// fields directly.
void AplicarTotais(TContexto& c)
{
    const TICMSTot& t = c.n.Total.ICMSTot;
    for (const TRegraTotal& r : kRegrasTotal) {
        if (r.soNFe && !c.NFe())
            continue;
        // The .* operators read the selected member of the sums and of ICMSTot.
        const bool quebra = r.quebra ? r.quebra(c.s, t) : c.s.*r.soma != t.*r.total;
        if (quebra)
            c.mensagens << QString::fromUtf8(r.mensagem);
    }
}

// ---- payments -------------------------------------------------------------------------------

enum class TEscopoPag { NFCeAbaixoV400, NFCeV400, V400 };

struct TRegraPagamento {
    int codigo;
    TEscopoPag escopo;
    // S is the sum of every payment's vPag, computed once by AplicarPagamentos.
    bool (*quebra)(const TContexto&, Currency S);
    const char* mensagem;
};

// Below 4.00 only the NFC-e row applies. From 4.00, the purpose must be normal or complementary.
bool NoEscopo(const TContexto& c, TEscopoPag e)
{
    switch (e) {
    case TEscopoPag::NFCeAbaixoV400: return c.NFCe() && !c.Versao400();
    case TEscopoPag::NFCeV400: return c.NFCe() && c.Versao400() && c.NormalOuComplementar();
    case TEscopoPag::V400: return (c.NFCe() || c.NFe()) && c.Versao400() && c.NormalOuComplementar();
    }
    return false;
}

// The payment means stating that nothing was paid.
bool SemPagamento(const TpagCollectionItem& p) { return p.tPag.Valor() == TpcnFormaPagamento::fpSemPagamento; }

// Example for 866: vNF 50 with payments of 100 and no change breaks the rule. For 865, payments of
// 40 against vNF 50 break it.
const TRegraPagamento kRegrasPagamento[] = {
    {767, TEscopoPag::NFCeAbaixoV400, [](const TContexto& c, Currency S) { return S != c.n.Total.ICMSTot.vNF; },
     "767-Rejeição: NFC-e com somatório dos pagamentos diferente do total da Nota Fiscal"},
    {899, TEscopoPag::NFCeV400,
     [](const TContexto& c, Currency) {
         // A single "no payment" entry on a normal or complementary NFC-e breaks the rule.
         for (int i = 0; i < c.n.pag.Count(); ++i)
             if (SemPagamento(c.n.pag[i]))
                 return true;
         return false;
     },
     "899-Rejeição: Informado incorretamente o campo meio de pagamento"},
    {865, TEscopoPag::NFCeV400, [](const TContexto& c, Currency S) { return c.n.Total.ICMSTot.vNF > S; },
     "865-Rejeição: Total dos pagamentos menor que o total da nota"},
    {866, TEscopoPag::V400,
     [](const TContexto& c, Currency S) { return c.n.pag.vTroco.IsZero() && c.n.Total.ICMSTot.vNF < S; },
     "866-Rejeição: Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota"},
    {869, TEscopoPag::V400,
     [](const TContexto& c, Currency S) {
         // Checked only with positive change: vNF 50, payments 100, change 50 passes, since 100 −
         // 50 = 50.
         return Positivo(c.n.pag.vTroco) && c.n.Total.ICMSTot.vNF != S - c.n.pag.vTroco;
     },
     "869-Rejeição: Valor do troco incorreto"},
};

// Kept out of the table because it is added once for each offending payment entry.
const char* const kMensagem871 =
    "871-Rejeição: O campo Meio de Pagamento deve ser preenchido com a opção Sem Pagamento";

// Sums the payments, runs the table rows in scope, then applies the devolution check.
void AplicarPagamentos(TContexto& c)
{
    // Starts from a default-constructed Currency; with no payments S stays there.
    Currency S;
    for (int i = 0; i < c.n.pag.Count(); ++i)
        S += c.n.pag[i].vPag;
    for (const TRegraPagamento& r : kRegrasPagamento)
        if (NoEscopo(c, r.escopo) && r.quebra(c, S))
            c.mensagens << QString::fromUtf8(r.mensagem);
    // a devolution is paid with nothing: one message for each entry that names a means of payment
    if ((c.NFCe() || c.NFe()) && c.Versao400() && c.n.Ide.finNFe == TpcnFinalidadeNFe::fnDevolucao)
        for (int i = 0; i < c.n.pag.Count(); ++i)
            if (!SemPagamento(c.n.pag[i]))
                c.mensagens << QString::fromUtf8(kMensagem871);
}

}  // namespace

// Returns the messages in the order the passes found them; an empty list means no rule broke. The
// order of the calls below matters: items fill the sums and flags that the 772, total and payment
// checks read.
QStringList RegrasdeNegociosQuebradas(const TNFe& NFe, const TParametrosRegras& Parametros)
{
    // The version is rounded to hundredths: 3.10 becomes 310. The sums and the message list start
    // empty.
    TContexto c{NFe, Parametros, static_cast<int>(std::lround(NFe.infNFe.Versao() * 100)), {}, {}};

    // Document rules run for every model.
    Aplicar(c, std::span<const TRegra>(kRegrasDocumento));
    if (c.NFCe()) {
        Aplicar(c, std::span<const TRegra>(kRegrasNFCe));
    } else if (c.NFe()) {
        Aplicar(c, std::span<const TRegraNFe>(kRegrasNFe));
        // Installments are checked only for model 55, and only in the billing scope.
        AplicarParcelas(c);
    }
    // Every authorised downloader is tested against both rows.
    for (int i = 0; i < NFe.autXML.Count(); ++i)
        for (const TRegraAutXML& r : kRegrasAutXML)
            if (r.quebra(NFe.autXML[i].CNPJCPF))
                c.mensagens << QString::fromUtf8(r.mensagem);

    // Each item runs its rules and adds to the sums; the totals below need all of them.
    for (int i = 0; i < NFe.Det.Count(); ++i)
        AplicarItem(c, NFe.Det[i]);

    const TDest& dest = NFe.Dest;
    // An interstate operation to the issuer's own UF, for a recipient other than the issuer,
    // breaks 772. A fuel item consumed in another UF suppresses it.
    if (!c.s.UFCons && NFe.Ide.idDest == TpcnDestinoOperacao::doInterestadual &&
        dest.EnderDest.UF == NFe.Emit.EnderEmit.UF && dest.CNPJCPF != NFe.Emit.CNPJCPF)
        c.mensagens << QString::fromUtf8(kMensagem772);

    // The expected total must exist before rule 610 compares it.
    CalcularTotal(c.s);
    AplicarTotais(c);
    AplicarPagamentos(c);
    return c.mensagens;
}

// Empty text when there are no messages. Otherwise it is a header with the invoice number, then
// one message per line, each line ending in CRLF.
QString RelatorioRegrasdeNegocios(int nNF, const QStringList& Mensagens)
{
    if (Mensagens.isEmpty())
        return QString();
    const QString quebra = QStringLiteral("\r\n");
    QString r = QStringLiteral("Erro(s) nas Regras de negócios da nota: ") + QString::number(nNF) + quebra;
    for (const QString& m : Mensagens)
        r += m + quebra;
    return r;
}

// The check of one invoice; the model is only read.
bool NotaFiscal::ValidarRegrasdeNegocios()
{
    // Only read, to fill the parameters below.
    TConfiguracoesNFe& conf = Configuracoes();
    TParametrosRegras p;
    p.FormaEmissao = conf.Geral().FormaEmissao;
    p.Ambiente = conf.WebServices().Ambiente;
    p.UFCodigo = conf.WebServices().UFCodigo();
    // The access-key concatenation check runs here; rule 502 only reads its result.
    p.ChaveConcatenadaOk = ValidarConcatChave();
    // the moment of reception at the authority
    p.Agora = IncSecond(Now(), 300);
    // The rules read the invoice held by this item.
    const QStringList mensagens = RegrasdeNegociosQuebradas(*FNFe, p);
    // Kept for ErroRegrasdeNegocios; a pass leaves it empty.
    FErroRegrasdeNegocios = RelatorioRegrasdeNegocios(FNFe->Ide.nNF, mensagens);
    return mensagens.isEmpty();
}

// Checks every invoice without stopping at the first failure; Erros gathers each failed invoice's
// report followed by CRLF.
bool TNotasFiscais::ValidarRegrasdeNegocios(QString& Erros)
{
    Erros.clear();
    bool ok = true;
    for (const auto& nota : FItems) {
        // Each invoice stores its own report, which is read back just below.
        if (!nota->ValidarRegrasdeNegocios()) {
            Erros += nota->ErroRegrasdeNegocios() + QStringLiteral("\r\n");
            ok = false;
        }
    }
    return ok;
}

}  // namespace fiscal
