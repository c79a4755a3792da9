/*
 * Fills a TNFe from an INI document, with one group reader per invoice block. Every reader goes
 * through the Leitor helper, so all fields follow the same lookup rules. LerNFeIni sets the layout
 * version, then calls the readers in a fixed order: identification, parties, items with their
 * taxes, totals, transport, billing and payment, and the remaining groups. Most fields accept a
 * long descriptive key or the short tag, tried left to right, and many sections have two accepted
 * names chosen by Par. Repeated groups live in sections with three-digit suffixes from 001, read
 * until one lacks its marker key or NFE_INI_MAX_ENTRADAS is reached; readers write straight into
 * the passed TNFe, so a strict-integer failure leaves it partly filled.
 */
#include "fiscal/component/ini/nfe_ini.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "platform/core/exception.h"

#include <climits>
#include <initializer_list>

namespace fiscal {

namespace {

using Chaves = std::initializer_list<const char*>;

// Sentinel default: a lookup that returns FIM means none of the listed keys exists, which lets
// callers tell a missing key from an empty one. A key whose value is literally FIM is treated as
// missing as well.
const QString FIM = QStringLiteral("FIM");

// Builds the zero-padded suffix for numbered sections: 7 gives "007" and 42 gives "042". Values of
// 1000 or more are not cut, so 1000 gives "1000".
QString N3(int n) { return QString::number(n).rightJustified(3, QLatin1Char('0')); }

// Decimal digits or "0x" and hexadecimal digits, with an optional sign.
bool ParseInteiro(const QString& texto, int& valor)
{
    // Whitespace is trimmed first. Then one sign and one "0x"/"0X" prefix are stripped, in that
    // order, so "-0x1F" parses to -31 while "0x-1F" fails the character check.
    QString s = texto.trimmed();
    bool negativo = false;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        negativo = s.at(0) == QLatin1Char('-');
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s.remove(0, 2);
    }
    // Nothing left after the sign and prefix, as with "+", "0x" or an all-blank string, is
    // rejected.
    if (s.isEmpty())
        return false;
    // Each remaining character must be an ASCII digit, or an ASCII hex digit in base 16. This
    // rejects inner spaces, a second sign and non-ASCII digits that QChar::isDigit alone would
    // accept.
    for (QChar c : s) {
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128
                                   : (c.unicode() < 128 && QByteArray("0123456789abcdefABCDEF").contains(char(c.unicode())));
        if (!ok)
            return false;
    }
    // toLongLong still fails when the digits overflow 64 bits, for example twenty decimal nines,
    // and that also returns false.
    bool ok = false;
    const qlonglong v = s.toLongLong(&ok, base);
    if (!ok)
        return false;
    // v is never negative here because the sign was already stripped, so negating reaches INT_MIN.
    // "-2147483648" gives v = 2147483648 and r = INT_MIN, while "2147483648" is out of range and
    // returns false.
    const qlonglong r = negativo ? -v : v;
    if (r < INT_MIN || r > INT_MAX)
        return false;
    // valor is written only on success; on every false return the caller's variable keeps its
    // previous value.
    valor = static_cast<int>(r);
    return true;
}

// The reading rules every section follows.
class Leitor {
public:
    // Keeps only a reference to the INI, so the document must outlive the reader; every lookup is
    // const and only reads it.
    explicit Leitor(const TMemIniFile& ini) : ini_(ini) {}

    // A section holding at least one key line.
    bool Tem(const QString& secao) const { return !ini_.ReadSection(secao).isEmpty(); }
    // The first name when it holds keys, else the second.
    QString Par(const QString& primeira, const QString& segunda) const
    {
        // Tem counts key lines, so a section written with only its header falls through to the
        // second name. When neither name holds keys, the second is returned and later lookups in
        // it find nothing.
        return Tem(primeira) ? primeira : segunda;
    }

    // True when any listed key exists, whatever its value, an empty one included.
    bool Presente(const QString& secao, Chaves chaves) const
    {
        for (const char* k : chaves)
            if (ini_.ValueExists(secao, QLatin1String(k)))
                return true;
        return false;
    }

    // First present key wins, even when empty.
    QString Txt(const QString& secao, Chaves chaves, const QString& def = QString()) const
    {
        // Keys are tried in list order, so the long name shadows the short tag: with "Codigo=" and
        // "cNF=5", {"Codigo", "cNF"} yields an empty string. def is returned only when none of the
        // keys exists.
        for (const char* k : chaves)
            if (ini_.ValueExists(secao, QLatin1String(k)))
                return ini_.ReadString(secao, QLatin1String(k));
        return def;
    }
    // Single-key form delegates to the list form, so both follow the same presence rule.
    QString Txt(const QString& secao, const char* chave, const QString& def = QString()) const
    {
        return Txt(secao, {chave}, def);
    }

    // First key holding a valid integer wins.
    int Int(const QString& secao, Chaves chaves, int def = 0) const
    {
        // Unlike Txt, a present key whose value does not parse is skipped. With Codigo=abc and
        // cNF=12 the result is 12; with only Codigo=abc it is def.
        for (const char* k : chaves) {
            int v = 0;
            if (ini_.ValueExists(secao, QLatin1String(k)) && ParseInteiro(ini_.ReadString(secao, QLatin1String(k)), v))
                return v;
        }
        return def;
    }
    int Int(const QString& secao, const char* chave, int def = 0) const { return Int(secao, {chave}, def); }

    // A value that is not an integer makes the reading fail.
    static int Estrito(const QString& valor)
    {
        // Applies the same ParseInteiro rules as Int, so "0x10" gives 16 and surrounding blanks
        // are allowed. An empty value also throws.
        int v = 0;
        if (!ParseInteiro(valor, v))
            throw EConvertError(QStringLiteral("'%1' não é um valor inteiro válido").arg(valor));
        return v;
    }

    // The first present key decides even when its text is not a number. StringToFloatDef then
    // yields def rather than trying the next key, unlike Int.
    double Dec(const QString& secao, Chaves chaves, double def = 0) const
    {
        for (const char* k : chaves)
            if (ini_.ValueExists(secao, QLatin1String(k)))
                return StringToFloatDef(ini_.ReadString(secao, QLatin1String(k)), def);
        return def;
    }
    double Dec(const QString& secao, const char* chave, double def = 0) const { return Dec(secao, {chave}, def); }

    Currency Mon(const QString& secao, Chaves chaves, Currency def = Currency()) const
    {
        for (const char* k : chaves)
            if (ini_.ValueExists(secao, QLatin1String(k)))
                return Currency(StringToFloatDef(ini_.ReadString(secao, QLatin1String(k)), def.ToDouble()));
        return def;
    }
    // This single-key form always uses the default-constructed Currency as its fallback.
    Currency Mon(const QString& secao, const char* chave) const { return Mon(secao, {chave}); }

    // The first present key is handed to StringToDateTime; a present but empty value is passed on
    // rather than skipped.
    TDateTime Data(const QString& secao, Chaves chaves) const
    {
        for (const char* k : chaves)
            if (ini_.ValueExists(secao, QLatin1String(k)))
                return StringToDateTime(ini_.ReadString(secao, QLatin1String(k)));
        // Zero is the result when no listed key exists.
        return 0;
    }
    TDateTime Data(const QString& secao, const char* chave) const { return Data(secao, {chave}); }

    // Reads text under the usual Txt rule and hands it to a converter taking (bool&, QString); the
    // ok flag is discarded. When no key exists, the default text itself is converted, for example
    // "0" for indPag.
    template <class F>
    auto Cod(const QString& secao, Chaves chaves, const QString& def, F conv) const
    {
        bool ok = false;
        return conv(ok, Txt(secao, chaves, def));
    }
    // Lets a single key be given where the list form expects Chaves.
    template <class F>
    auto Cod(const QString& secao, const char* chave, const QString& def, F conv) const
    {
        return Cod(secao, {chave}, def, conv);
    }

    // The value read with the default "FIM": missing when "FIM" or empty.
    bool Existe(const QString& secao, Chaves chaves) const
    {
        // Missing key gives FIM and false, an empty value gives false, and any other text gives
        // true.
        const QString v = Txt(secao, chaves, FIM);
        return !v.isEmpty() && v != FIM;
    }
    bool Existe(const QString& secao, const char* chave) const { return Existe(secao, {chave}); }

    // Assigned only when one of the keys holds a non-empty value.
    void Mantido(QString& campo, const QString& secao, Chaves chaves) const
    {
        // Leaves campo untouched when every key is missing or empty, so a value already in the
        // field is kept.
        for (const char* k : chaves)
            if (!ini_.ReadString(secao, QLatin1String(k)).isEmpty()) {
                campo = Txt(secao, chaves);
                return;
            }
    }

private:
    // Non-owning reference; copies of a Leitor share the same document.
    const TMemIniFile& ini_;
};

// Wraps a two-argument converter in a lambda so it can be passed as Cod's template parameter F.
// The function name is resolved at each use, and the macro is undefined after the group readers.
#define COD(fn) [](bool& ok, const QString& s) { return fn(ok, s); }

// Reads the ide block, then the list of referenced documents. Codes fall back to fixed text such
// as "1" for tpNF, except tpAmb and tpEmis, which come from the caller's P.
void LerIdentificacao(const Leitor& L, TNFe& NFe, const TNFeIniPadroes& P)
{
    TIde& ide = NFe.Ide;
    // Identificacao is used when it holds keys, else ide; the same Par pattern picks every
    // two-named section below.
    const QString s = L.Par(QStringLiteral("Identificacao"), QStringLiteral("ide"));
    ide.cNF = L.Int(s, {"Codigo", "cNF"});
    ide.natOp = L.Txt(s, {"NaturezaOperacao", "natOp"});
    ide.indPag = L.Cod(s, {"FormaPag", "indPag"}, QStringLiteral("0"), COD(StrToIndpag));
    // Model defaults to 65 and series to 1 when no key holds an integer.
    ide.modelo = L.Int(s, {"Modelo", "mod"}, 65);
    ide.serie = L.Int(s, "Serie", 1);
    ide.nNF = L.Int(s, {"Numero", "nNF"});
    // Plain-date and date-time keys are both accepted; the first present one is converted.
    ide.dEmi = L.Data(s, {"Emissao", "dEmi", "dhEmi"});
    ide.dSaiEnt = L.Data(s, {"Saida", "dSaiEnt", "dhSaiEnt"});
    ide.tpNF = L.Cod(s, {"Tipo", "tpNF"}, QStringLiteral("1"), COD(StrToTpNF));
    ide.idDest = L.Cod(s, "idDest", QStringLiteral("1"), COD(StrToDestinoOperacao));
    // Environment and emission type fall back to the caller's defaults instead of fixed text.
    ide.tpAmb = L.Cod(s, "tpAmb", P.tpAmb, COD(StrToTpAmb));
    ide.tpImp = L.Cod(s, "tpImp", QStringLiteral("1"), COD(StrToTpImp));
    ide.tpEmis = L.Cod(s, "tpEmis", P.tpEmis, COD(StrToTpEmis));
    ide.finNFe = L.Cod(s, {"Finalidade", "finNFe"}, QStringLiteral("0"), COD(StrToFinNFe));
    ide.indFinal = L.Cod(s, "indFinal", QStringLiteral("0"), COD(StrToConsumidorFinal));
    ide.indPres = L.Cod(s, "indPres", QStringLiteral("0"), COD(StrToPresencaComprador));
    ide.procEmi = L.Cod(s, "procEmi", QStringLiteral("0"), COD(StrToprocEmi));
    ide.verProc = L.Txt(s, "verProc", QStringLiteral("RORuNFe"));
    ide.dhCont = L.Data(s, "dhCont");
    ide.xJust = L.Txt(s, "xJust");
    ide.hSaiEnt = L.Data(s, "hSaiEnt");

    // References are read from NFref001 upward and stop at the first section from which no type
    // can be found.
    for (int i = 1; i <= NFE_INI_MAX_ENTRADAS; ++i) {
        const QString r = QStringLiteral("NFref") + N3(i);
        // Tipo is upper-cased, so "nfe" and "NFe" both select NFE. A missing or empty Tipo comes
        // back as FIM or empty and triggers deduction.
        QString tipo = L.Txt(r, "Tipo", FIM).toUpper();
        if (tipo.isEmpty() || tipo == FIM) {
            tipo.clear();
            // Without Tipo, the type comes from the first of these keys that has a non-empty
            // value, in this order. A section holding both IE and CNPJ is read as NFP because IE
            // is checked first; one with only CNPJ is read as NF.
            static const std::pair<const char*, const char*> kDeduzidos[] = {
                {"refNFe", "NFE"}, {"refCTe", "CTE"}, {"nECF", "ECF"}, {"IE", "NFP"}, {"CNPJ", "NF"}};
            for (const auto& [chave, t] : kDeduzidos)
                if (!L.Txt(r, chave).isEmpty()) {
                    tipo = QLatin1String(t);
                    break;
                }
            // With no type and no deducing key, the list ends here, even if later numbered
            // sections exist.
            if (tipo.isEmpty())
                break;
        }
        TNFrefCollectionItem& ref = ide.NFref.New();
        if (tipo == QLatin1String("NFE")) {
            ref.refNFe = L.Txt(r, "refNFe");
        } else if (tipo == QLatin1String("NF")) {
            ref.RefNF.cUF = L.Int(r, "cUF");
            ref.RefNF.AAMM = L.Txt(r, "AAMM");
            ref.RefNF.CNPJ = L.Txt(r, "CNPJ");
            ref.RefNF.modelo = L.Int(r, {"Modelo", "mod"});
            ref.RefNF.serie = L.Int(r, "Serie");
            ref.RefNF.nNF = L.Int(r, "nNF");
        } else if (tipo == QLatin1String("NFP")) {
            ref.RefNFP.cUF = L.Int(r, "cUF");
            ref.RefNFP.AAMM = L.Txt(r, "AAMM");
            ref.RefNFP.CNPJCPF = L.Txt(r, {"CNPJ", "CPF", "CNPJCPF"});
            ref.RefNFP.IE = L.Txt(r, "IE");
            // The NFP model is kept as text, while the NF branch reads it as an integer.
            ref.RefNFP.modelo = L.Txt(r, {"Modelo", "mod"});
            ref.RefNFP.serie = L.Int(r, "Serie");
            ref.RefNFP.nNF = L.Int(r, "nNF");
        } else if (tipo == QLatin1String("CTE")) {
            ref.refCTe = L.Txt(r, "refCTe");
        } else if (tipo == QLatin1String("ECF")) {
            bool ok = false;
            // Presente guards the conversion so a missing key yields ECFModRefVazio instead of
            // converting an empty string. A present key is converted even when empty, and ok is
            // not checked.
            ref.RefECF.modelo = L.Presente(r, {"ModECF", "mod"})
                                    ? StrToECFModRef(ok, L.Txt(r, {"ModECF", "mod"}))
                                    : TpcnECFModRef::ECFModRefVazio;
            ref.RefECF.nECF = L.Txt(r, "nECF");
            ref.RefECF.nCOO = L.Txt(r, "nCOO");
        }
    }
}

// Reads the issuer, the optional Avulsa block, the recipient, the pickup and delivery places and
// the authorized XML readers. Besides Emit, it writes Ide.cUF and Ide.cMunFG, both derived from
// the issuer address.
void LerPartes(const Leitor& L, TNFe& NFe)
{
    TEmit& em = NFe.Emit;
    const QString e = L.Par(QStringLiteral("Emitente"), QStringLiteral("emit"));
    em.CNPJCPF = L.Txt(e, {"CNPJ", "CNPJCPF"});
    em.xNome = L.Txt(e, {"Razao", "xNome"});
    em.xFant = L.Txt(e, {"Fantasia", "xFant"});
    em.IE = L.Txt(e, "IE");
    em.IEST = L.Txt(e, "IEST");
    em.IM = L.Txt(e, "IM");
    em.CNAE = L.Txt(e, "CNAE");
    em.CRT = L.Cod(e, "CRT", QStringLiteral("3"), COD(StrToCRT));
    TenderEmit& ee = em.EnderEmit;
    ee.xLgr = L.Txt(e, {"Logradouro", "xLgr"});
    // nro and xCpl are overwritten only when one of their keys has a value.
    L.Mantido(ee.nro, e, {"Numero", "nro"});
    L.Mantido(ee.xCpl, e, {"Complemento", "xCpl"});
    ee.xBairro = L.Txt(e, {"Bairro", "xBairro"});
    ee.cMun = L.Int(e, {"CidadeCod", "cMun"});
    ee.xMun = L.Txt(e, {"Cidade", "xMun"});
    ee.UF = L.Txt(e, "UF");
    ee.CEP = L.Int(e, "CEP");
    // Country code and name default to Brazil when absent.
    ee.cPais = L.Int(e, {"PaisCod", "cPais"}, CODIGO_BRASIL);
    ee.xPais = L.Txt(e, {"Pais", "xPais"}, XPAIS_BRASIL);
    ee.fone = L.Txt(e, "Fone");
    // Must follow the UF read above: when no cUF key holds an integer, the state code is derived
    // from the issuer's UF.
    NFe.Ide.cUF = L.Int(e, "cUF", UFparaCodigo(ee.UF));
    // CidadeCod comes first in the list, so when it holds an integer cMunFG equals the cMun just
    // read. Otherwise cMunFG is tried, and cMun is the fallback.
    NFe.Ide.cMunFG = L.Int(e, {"CidadeCod", "cMunFG"}, ee.cMun);

    const QString a = QStringLiteral("Avulsa");
    // The Avulsa group is filled only when its CNPJ has a value; otherwise NFe.Avulsa keeps what
    // it had.
    if (!L.Txt(a, "CNPJ").isEmpty()) {
        TAvulsa& av = NFe.Avulsa;
        av.CNPJ = L.Txt(a, "CNPJ");
        av.xOrgao = L.Txt(a, "xOrgao");
        av.matr = L.Txt(a, "matr");
        av.xAgente = L.Txt(a, "xAgente");
        av.fone = L.Txt(a, "fone");
        av.UF = L.Txt(a, "UF");
        av.nDAR = L.Txt(a, "nDAR");
        av.dEmi = L.Data(a, "dEmi");
        av.vDAR = L.Mon(a, "vDAR");
        av.repEmi = L.Txt(a, "repEmi");
        av.dPag = L.Data(a, "dPag");
    }

    TDest& dest = NFe.Dest;
    const QString d = L.Par(QStringLiteral("Destinatario"), QStringLiteral("dest"));
    dest.idEstrangeiro = L.Txt(d, "idEstrangeiro");
    // The recipient's document may be under CNPJ, CNPJCPF or CPF, tried in that order.
    dest.CNPJCPF = L.Txt(d, {"CNPJ", "CNPJCPF", "CPF"});
    dest.xNome = L.Txt(d, {"NomeRazao", "xNome"});
    dest.indIEDest = L.Cod(d, "indIEDest", QStringLiteral("1"), COD(StrToindIEDest));
    dest.IE = L.Txt(d, "IE");
    dest.ISUF = L.Txt(d, "ISUF");
    dest.Email = L.Txt(d, "Email");
    TenderDest& ed = dest.EnderDest;
    ed.xLgr = L.Txt(d, {"Logradouro", "xLgr"});
    L.Mantido(ed.nro, d, {"Numero", "nro"});
    L.Mantido(ed.xCpl, d, {"Complemento", "xCpl"});
    ed.xBairro = L.Txt(d, {"Bairro", "xBairro"});
    ed.cMun = L.Int(d, {"CidadeCod", "cMun"});
    ed.xMun = L.Txt(d, {"Cidade", "xMun"});
    ed.UF = L.Txt(d, "UF");
    ed.CEP = L.Int(d, "CEP");
    ed.cPais = L.Int(d, {"PaisCod", "cPais"}, CODIGO_BRASIL);
    ed.xPais = L.Txt(d, {"Pais", "xPais"}, XPAIS_BRASIL);
    ed.fone = L.Txt(d, "Fone");

    // Generic lambda shared by Retirada and Entrega, whose types carry the same field names. A
    // section without a document leaves the target untouched.
    auto lerLocal = [&L](const QString& s, auto& local) {
        const QString doc = L.Txt(s, {"CNPJ", "CPF", "CNPJCPF"});
        if (doc.isEmpty())
            return;
        local.CNPJCPF = doc;
        local.xNome = L.Txt(s, "xNome");
        local.xLgr = L.Txt(s, "xLgr");
        local.nro = L.Txt(s, "nro");
        local.xCpl = L.Txt(s, "xCpl");
        local.xBairro = L.Txt(s, "xBairro");
        local.cMun = L.Int(s, "cMun");
        local.xMun = L.Txt(s, "xMun");
        local.UF = L.Txt(s, "UF");
        local.CEP = L.Int(s, "CEP");
        local.cPais = L.Int(s, {"PaisCod", "cPais"}, CODIGO_BRASIL);
        local.xPais = L.Txt(s, {"Pais", "xPais"}, XPAIS_BRASIL);
        local.fone = L.Txt(s, "Fone");
        local.Email = L.Txt(s, "Email");
        local.IE = L.Txt(s, "IE");
    };
    lerLocal(QStringLiteral("Retirada"), NFe.Retirada);
    lerLocal(QStringLiteral("Entrega"), NFe.Entrega);

    for (int i = 1; i <= NFE_INI_MAX_ENTRADAS; ++i) {
        // Each autXML section contributes its document after OnlyNumber; the loop ends at the
        // first section where that result is empty.
        const QString doc = OnlyNumber(L.Txt(QStringLiteral("autXML") + N3(i), {"CNPJ", "CPF", "CNPJCPF"}, FIM));
        if (doc.isEmpty())
            break;
        NFe.autXML.New().CNPJCPF = doc;
    }
}

// Fills one item's product block from section s. ii is the item's three-digit number, reused as
// the middle part of each sub-group name; for example, NVE001002 is the second NVE of item 1. Also
// sets pDevol, vIPIDevol and the item's vTotTrib.
void LerProduto(const Leitor& L, TDetCollectionItem& det, const QString& s, const QString& ii)
{
    TProd& p = det.Prod;
    det.infAdProd = L.Txt(s, "infAdProd");
    p.cProd = L.Txt(s, {"Codigo", "cProd"});
    p.cEAN = L.Txt(s, {"EAN", "cEAN"});
    p.xProd = L.Txt(s, {"Descricao", "xProd"});
    p.NCM = L.Txt(s, "NCM");
    p.CEST = L.Txt(s, "CEST");
    p.indEscala = L.Cod(s, "indEscala", QString(), COD(StrToIndEscala));
    p.CNPJFab = L.Txt(s, "CNPJFab");
    p.cBenef = L.Txt(s, "cBenef");
    p.EXTIPI = L.Txt(s, "EXTIPI");
    p.CFOP = L.Txt(s, "CFOP");
    p.uCom = L.Txt(s, {"Unidade", "uCom"});
    p.qCom = L.Mon(s, {"Quantidade", "qCom"});
    p.vUnCom = L.Dec(s, {"ValorUnitario", "vUnCom"});
    p.vProd = L.Mon(s, {"ValorTotal", "vProd"});
    p.cEANTrib = L.Txt(s, "cEANTrib");
    // Taxable unit, quantity and unit price default to the commercial values read just above, so
    // these lines must stay after uCom, qCom and vUnCom.
    p.uTrib = L.Txt(s, "uTrib", p.uCom);
    p.qTrib = L.Mon(s, {"qTrib"}, p.qCom);
    p.vUnTrib = L.Dec(s, "vUnTrib", p.vUnCom);
    p.vFrete = L.Mon(s, "vFrete");
    p.vSeg = L.Mon(s, "vSeg");
    p.vDesc = L.Mon(s, {"ValorDesconto", "vDesc"});
    p.vOutro = L.Mon(s, "vOutro");
    p.IndTot = L.Cod(s, "indTot", QStringLiteral("1"), COD(StrToindTot));
    p.xPed = L.Txt(s, "xPed");
    p.nItemPed = L.Txt(s, "nItemPed");
    p.nFCI = L.Txt(s, "nFCI");
    p.nRECOPI = L.Txt(s, "nRECOPI");
    // These devolution values are replaced further down when the impostoDevol section has a pDevol
    // value.
    det.pDevol = L.Mon(s, "pDevol");
    det.vIPIDevol = L.Mon(s, "vIPIDevol");
    det.Imposto.vTotTrib = L.Mon(s, "vTotTrib");

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        // An empty or missing NVE value ends the list.
        const QString v = L.Txt(QStringLiteral("NVE") + ii + N3(n), "NVE");
        if (v.isEmpty())
            break;
        p.NVE.New().NVE = v;
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString r = QStringLiteral("rastro") + ii + N3(n);
        const QString lote = L.Txt(r, "nLote");
        if (lote.isEmpty())
            break;
        TRastroCollectionItem& ra = p.rastro.New();
        ra.nLote = lote;
        ra.qLote = L.Mon(r, "qLote");
        ra.dFab = L.Data(r, "dFab");
        ra.dVal = L.Data(r, "dVal");
        ra.cAgreg = L.Txt(r, "cAgreg");
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString ds = QStringLiteral("DI") + ii + N3(n);
        // An import declaration needs its number; the first section without one ends the DI list.
        const QString nDi = L.Txt(ds, {"NumeroDI", "nDi"});
        if (nDi.isEmpty())
            break;
        TDICollectionItem& di = p.DI.New();
        di.nDi = nDi;
        di.dDi = L.Data(ds, {"DataRegistroDI", "dDi"});
        di.xLocDesemb = L.Txt(ds, {"LocalDesembaraco", "xLocDesemb"});
        di.UFDesemb = L.Txt(ds, {"UFDesembaraco", "UFDesemb"});
        di.dDesemb = L.Data(ds, {"DataDesembaraco", "dDesemb"});
        di.cExportador = L.Txt(ds, {"CodigoExportador", "cExportador"});
        di.tpViaTransp = L.Cod(ds, "tpViaTransp", QString(), COD(StrToTipoViaTransp));
        di.vAFRMM = L.Mon(ds, "vAFRMM");
        di.tpIntermedio = L.Cod(ds, "tpIntermedio", QString(), COD(StrToTipoIntermedio));
        di.CNPJ = L.Txt(ds, "CNPJ");
        di.UFTerceiro = L.Txt(ds, "UFTerceiro");
        for (int a = 1; a <= NFE_INI_MAX_ENTRADAS; ++a) {
            // Additions nest one level deeper. Item 1, declaration 2, addition 3 gives the suffix
            // 001002003, looked up as LADI001002003 or else adi001002003.
            const QString sufixo = ii + N3(n) + N3(a);
            const QString as = L.Par(QStringLiteral("LADI") + sufixo, QStringLiteral("adi") + sufixo);
            const QString num = L.Txt(as, {"NumeroAdicao", "nAdicao"}, FIM);
            if (num.isEmpty() || num == FIM)
                break;
            TAdiCollectionItem& adi = di.adi.New();
            // The addition number is strict: a non-integer value throws EConvertError and aborts
            // the whole reading.
            adi.nAdicao = Leitor::Estrito(num);
            // When no nSeqAdi key holds an integer, the sequence is the addition's position a.
            adi.nSeqAdi = L.Int(as, "nSeqAdi", a);
            adi.cFabricante = L.Txt(as, {"CodigoFabricante", "cFabricante"});
            adi.vDescDI = L.Mon(as, {"DescontoADI", "vDescDI"});
            adi.nDraw = L.Txt(as, "nDraw");
        }
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString es = QStringLiteral("detExport") + ii + N3(n);
        // An export entry needs either nRE or nDraw; the list ends at the first section with
        // neither.
        if (!L.Existe(es, "nRE") && !L.Existe(es, "nDraw"))
            break;
        TdetExportCollectionItem& ex = p.detExport.New();
        ex.nDraw = L.Txt(es, "nDraw");
        ex.nRE = L.Txt(es, "nRE");
        ex.chNFe = L.Txt(es, "chNFe");
        ex.qExport = L.Mon(es, "qExport");
    }

    const QString dv = QStringLiteral("impostoDevol") + ii;
    if (L.Existe(dv, "pDevol")) {
        det.pDevol = L.Mon(dv, "pDevol");
        det.vIPIDevol = L.Mon(dv, "vIPIDevol");
    }

    const QString vs = L.Par(QStringLiteral("Veiculo") + ii, QStringLiteral("veicProd") + ii);
    // The vehicle group is filled only when Chassi has a value.
    if (L.Existe(vs, "Chassi")) {
        TveicProd& v = p.veicProd;
        v.tpOP = L.Cod(vs, "tpOP", QStringLiteral("0"), COD(StrTotpOP));
        v.chassi = L.Txt(vs, "Chassi");
        v.cCor = L.Txt(vs, "cCor");
        v.xCor = L.Txt(vs, "xCor");
        v.pot = L.Txt(vs, "pot");
        v.Cilin = L.Txt(vs, {"CM3", "Cilin"});
        v.pesoL = L.Txt(vs, "pesoL");
        v.pesoB = L.Txt(vs, "pesoB");
        v.nSerie = L.Txt(vs, "nSerie");
        v.tpComb = L.Txt(vs, "tpComb");
        v.nMotor = L.Txt(vs, "nMotor");
        v.CMT = L.Txt(vs, {"CMKG", "CMT"});
        v.dist = L.Txt(vs, "dist");
        v.anoMod = L.Int(vs, "anoMod");
        v.anoFab = L.Int(vs, "anoFab");
        v.tpPint = L.Txt(vs, "tpPint");
        v.tpVeic = L.Int(vs, "tpVeic");
        v.espVeic = L.Int(vs, "espVeic");
        v.VIN = L.Txt(vs, "VIN");
        v.condVeic = L.Cod(vs, "condVeic", QStringLiteral("1"), COD(StrTocondVeic));
        v.cMod = L.Txt(vs, "cMod");
        v.cCorDENATRAN = L.Txt(vs, "cCorDENATRAN");
        v.lota = L.Int(vs, "lota");
        v.tpRest = L.Int(vs, "tpRest");
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString ms = L.Par(QStringLiteral("Medicamento") + ii + N3(n), QStringLiteral("med") + ii + N3(n));
        // Medicine entries continue while cProdANVISA has a value under the section name Par
        // picked.
        if (!L.Existe(ms, "cProdANVISA"))
            break;
        TmedCollectionItem& m = p.med.New();
        m.cProdANVISA = L.Txt(ms, "cProdANVISA");
        m.xMotivoIsencao = L.Txt(ms, "xMotivoIsencao");
        m.nLote = L.Txt(ms, "nLote");
        m.qLote = L.Mon(ms, "qLote");
        m.dFab = L.Data(ms, "dFab");
        m.dVal = L.Data(ms, "dVal");
        m.vPMC = L.Mon(ms, "vPMC");
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString as = QStringLiteral("Arma") + ii + N3(n);
        // Weapon entries end at the first section whose nSerie is missing or empty.
        if (!L.Existe(as, "nSerie"))
            break;
        TarmaCollectionItem& a = p.arma.New();
        a.tpArma = L.Cod(as, "tpArma", QStringLiteral("0"), COD(StrTotpArma));
        a.nSerie = L.Txt(as, "nSerie");
        a.nCano = L.Txt(as, "nCano");
        a.descr = L.Txt(as, "descr");
    }

    const QString cs = L.Par(QStringLiteral("Combustivel") + ii, QStringLiteral("comb") + ii);
    // The fuel group is read only when cProdANP has a value. Inside it, the CIDE, encerrante and
    // ICMSComb sections are read unconditionally.
    if (L.Existe(cs, "cProdANP")) {
        TComb& c = p.comb;
        c.cProdANP = L.Int(cs, "cProdANP");
        c.pMixGN = L.Mon(cs, "pMixGN");
        c.descANP = L.Txt(cs, "descANP");
        c.pGLP = L.Mon(cs, "pGLP");
        c.pGNn = L.Mon(cs, "pGNn");
        c.pGNi = L.Mon(cs, "pGNi");
        c.vPart = L.Mon(cs, "vPart");
        c.CODIF = L.Txt(cs, "CODIF");
        c.qTemp = L.Mon(cs, "qTemp");
        c.UFcons = L.Txt(cs, "UFCons");
        const QString ci = QStringLiteral("CIDE") + ii;
        c.CIDE.qBCProd = L.Mon(ci, "qBCprod");
        c.CIDE.vAliqProd = L.Mon(ci, "vAliqProd");
        c.CIDE.vCIDE = L.Mon(ci, "vCIDE");
        const QString en = QStringLiteral("encerrante") + ii;
        c.encerrante.nBico = L.Int(en, "nBico");
        c.encerrante.nBomba = L.Int(en, "nBomba");
        c.encerrante.nTanque = L.Int(en, "nTanque");
        c.encerrante.vEncIni = L.Mon(en, "vEncIni");
        c.encerrante.vEncFin = L.Mon(en, "vEncFin");
        const QString ic = QStringLiteral("ICMSComb") + ii;
        c.ICMS.vBCICMS = L.Mon(ic, "vBCICMS");
        c.ICMS.vICMS = L.Mon(ic, "vICMS");
        c.ICMS.vBCICMSST = L.Mon(ic, "vBCICMSST");
        c.ICMS.vICMSST = L.Mon(ic, "vICMSST");
        const QString it = QStringLiteral("ICMSInter") + ii;
        // ICMSInter and ICMSCons are read only when their base key has a value.
        if (L.Existe(it, "vBCICMSSTDest")) {
            c.ICMSInter.vBCICMSSTDest = L.Mon(it, "vBCICMSSTDest");
            c.ICMSInter.vICMSSTDest = L.Mon(it, "vICMSSTDest");
        }
        const QString co = QStringLiteral("ICMSCons") + ii;
        if (L.Existe(co, "vBCICMSSTCons")) {
            c.ICMSCons.vBCICMSSTCons = L.Mon(co, "vBCICMSSTCons");
            c.ICMSCons.vICMSSTCons = L.Mon(co, "vICMSSTCons");
            c.ICMSCons.UFcons = L.Txt(co, "UFCons");
        }
    }
}

// "ValorBase"+"Quantidade", else "vBC"+"qBCProd", joined with the defaults "F" and "IM".
bool ExisteST(const Leitor& L, const QString& s)
{
    // The defaults join to "FIM" only when both keys are missing. ValorBase=100 with no Quantidade
    // gives "100IM" and counts as present, while two missing keys fall back to the short tags.
    QString v = L.Txt(s, "ValorBase", QStringLiteral("F")) + L.Txt(s, "Quantidade", QStringLiteral("IM"));
    if (v == FIM)
        v = L.Txt(s, "vBC", QStringLiteral("F")) + L.Txt(s, "qBCProd", QStringLiteral("IM"));
    // Two keys present but empty give "" and false.
    return !v.isEmpty() && v != FIM;
}

// Reads one item's tax groups from sections named after the tax plus ii, for example ICMS001. Each
// group is filled only when its marker key has a value; otherwise its fields keep their prior
// values.
void LerImpostos(const Leitor& L, TImposto& imp, const QString& ii)
{
    const QString is = QStringLiteral("ICMS") + ii;
    // ICMS is read under either regime marker, CST or CSOSN. Both codes are then read, with CST
    // defaulting to "00".
    if (L.Existe(is, "CST") || L.Existe(is, "CSOSN")) {
        TICMS& c = imp.ICMS;
        c.orig = L.Cod(is, {"Origem", "orig"}, QStringLiteral("0"), COD(StrToOrig));
        c.CST = L.Cod(is, "CST", QStringLiteral("00"), COD(StrToCSTICMS));
        c.CSOSN = L.Cod(is, "CSOSN", QString(), COD(StrToCSOSNIcms));
        c.modBC = L.Cod(is, {"Modalidade", "modBC"}, QStringLiteral("0"), COD(StrTomodBC));
        c.pRedBC = L.Mon(is, {"PercentualReducao", "pRedBC"});
        c.vBC = L.Mon(is, {"ValorBase", "vBC"});
        c.pICMS = L.Mon(is, {"Aliquota", "pICMS"});
        c.vICMS = L.Mon(is, {"Valor", "vICMS"});
        c.vBCFCP = L.Mon(is, {"ValorBaseFCP", "vBCFCP"});
        c.pFCP = L.Mon(is, {"PercentualFCP", "pFCP"});
        c.vFCP = L.Mon(is, {"ValorFCP", "vFCP"});
        c.modBCST = L.Cod(is, {"ModalidadeST", "modBCST"}, QStringLiteral("0"), COD(StrTomodBCST));
        c.pMVAST = L.Mon(is, {"PercentualMargemST", "pMVAST"});
        c.pRedBCST = L.Mon(is, {"PercentualReducaoST", "pRedBCST"});
        c.vBCST = L.Mon(is, {"ValorBaseST", "vBCST"});
        c.pICMSST = L.Mon(is, {"AliquotaST", "pICMSST"});
        c.vICMSST = L.Mon(is, {"ValorST", "vICMSST"});
        c.vBCFCPST = L.Mon(is, {"ValorBaseFCPST", "vBCFCPST"});
        c.pFCPST = L.Mon(is, {"PercentualFCPST", "pFCPST"});
        c.vFCPST = L.Mon(is, {"ValorFCPST", "vFCPST"});
        c.UFST = L.Txt(is, "UFST");
        c.pBCOp = L.Mon(is, "pBCOp");
        c.vBCSTRet = L.Mon(is, "vBCSTRet");
        c.pST = L.Mon(is, "pST");
        c.vICMSSTRet = L.Mon(is, "vICMSSTRet");
        c.vBCFCPSTRet = L.Mon(is, {"ValorBaseFCPSTRes", "vBCFCPSTRet"});
        c.pFCPSTRet = L.Mon(is, {"PercentualFCPSTRet", "pFCPSTRet"});
        c.vFCPSTRet = L.Mon(is, {"ValorFCPSTRet", "vFCPSTRet"});
        c.motDesICMS = L.Cod(is, "motDesICMS", QStringLiteral("0"), COD(StrTomotDesICMS));
        c.pCredSN = L.Mon(is, "pCredSN");
        c.vCredICMSSN = L.Mon(is, "vCredICMSSN");
        c.vBCSTDest = L.Mon(is, "vBCSTDest");
        c.vICMSSTDest = L.Mon(is, "vICMSSTDest");
        c.vICMSDeson = L.Mon(is, "vICMSDeson");
        c.vICMSOp = L.Mon(is, "vICMSOp");
        c.pDif = L.Mon(is, "pDif");
        c.vICMSDif = L.Mon(is, "vICMSDif");
        c.pRedBCEfet = L.Mon(is, "pRedBCEfet");
        c.vBCEfet = L.Mon(is, "vBCEfet");
        c.pICMSEfet = L.Mon(is, "pICMSEfet");
        c.vICMSEfet = L.Mon(is, "vICMSEfet");
        c.vICMSSubstituto = L.Mon(is, "vICMSSubstituto");
    }

    const QString us = QStringLiteral("ICMSUFDest") + ii;
    if (L.Existe(us, "vBCUFDest")) {
        TICMSUFDest& u = imp.ICMSUFDest;
        u.vBCUFDest = L.Mon(us, "vBCUFDest");
        u.vBCFCPUFDest = L.Mon(us, "vBCFCPUFDest");
        u.pFCPUFDest = L.Mon(us, "pFCPUFDest");
        u.pICMSUFDest = L.Mon(us, "pICMSUFDest");
        u.pICMSInter = L.Mon(us, "pICMSInter");
        u.pICMSInterPart = L.Mon(us, "pICMSInterPart");
        u.vFCPUFDest = L.Mon(us, "vFCPUFDest");
        u.vICMSUFDest = L.Mon(us, "vICMSUFDest");
        u.vICMSUFRemet = L.Mon(us, "vICMSUFRemet");
    }

    const QString ps = QStringLiteral("IPI") + ii;
    if (L.Existe(ps, "CST")) {
        TIPI& i = imp.IPI;
        bool ok = false;
        // The remaining IPI fields are read only when the CST text converts; otherwise i.CST holds
        // the converter's result and the rest is untouched.
        i.CST = StrToCSTIPI(ok, L.Txt(ps, "CST"));
        if (ok) {
            i.cEnq = L.Txt(ps, {"CodigoEnquadramento", "cEnq"});
            i.clEnq = L.Txt(ps, {"ClasseEnquadramento", "clEnq"});
            i.CNPJProd = L.Txt(ps, {"CNPJProdutor", "CNPJProd"});
            i.cSelo = L.Txt(ps, {"CodigoSeloIPI", "cSelo"});
            i.qSelo = L.Int(ps, {"QuantidadeSelos", "qSelo"});
            i.vBC = L.Mon(ps, {"ValorBase", "vBC"});
            i.qUnid = L.Mon(ps, {"Quantidade", "qUnid"});
            i.vUnid = L.Mon(ps, {"ValorUnidade", "vUnid"});
            i.pIPI = L.Mon(ps, {"Aliquota", "pIPI"});
            i.vIPI = L.Mon(ps, {"Valor", "vIPI"});
        }
    }

    const QString xs = QStringLiteral("II") + ii;
    // Import tax is read when either base key has a value.
    if (L.Existe(xs, {"ValorBase", "vBC"})) {
        imp.II.vBc = L.Mon(xs, {"ValorBase", "vBC"});
        imp.II.vDespAdu = L.Mon(xs, {"ValorDespAduaneiras", "vDespAdu"});
        imp.II.vII = L.Mon(xs, {"ValorII", "vII"});
        imp.II.vIOF = L.Mon(xs, {"ValorIOF", "vIOF"});
    }

    const QString pis = QStringLiteral("PIS") + ii;
    if (L.Existe(pis, "CST")) {
        bool ok = false;
        imp.PIS.CST = StrToCSTPIS(ok, L.Txt(pis, "CST"));
        if (ok) {
            imp.PIS.vBC = L.Mon(pis, {"ValorBase", "vBC"});
            imp.PIS.pPIS = L.Mon(pis, {"Aliquota", "pPIS"});
            imp.PIS.qBCProd = L.Mon(pis, {"Quantidade", "qBCProd"});
            imp.PIS.vAliqProd = L.Mon(pis, {"ValorAliquota", "vAliqProd"});
            imp.PIS.vPIS = L.Mon(pis, {"Valor", "vPIS"});
        }
    }

    const QString pst = QStringLiteral("PISST") + ii;
    // PIS ST has no CST; presence is decided by the joined base-and-quantity check in ExisteST.
    if (ExisteST(L, pst)) {
        imp.PISST.vBc = L.Mon(pst, {"ValorBase", "vBC"});
        imp.PISST.pPis = L.Mon(pst, {"AliquotaPerc", "pPis"});
        imp.PISST.qBCProd = L.Mon(pst, {"Quantidade", "qBCProd"});
        imp.PISST.vAliqProd = L.Mon(pst, {"AliquotaValor", "vAliqProd"});
        imp.PISST.vPIS = L.Mon(pst, {"ValorPISST", "vPIS"});
    }

    const QString cof = QStringLiteral("COFINS") + ii;
    if (L.Existe(cof, "CST")) {
        bool ok = false;
        imp.COFINS.CST = StrToCSTCOFINS(ok, L.Txt(cof, "CST"));
        if (ok) {
            imp.COFINS.vBC = L.Mon(cof, {"ValorBase", "vBC"});
            imp.COFINS.pCOFINS = L.Mon(cof, {"Aliquota", "pCOFINS"});
            imp.COFINS.qBCProd = L.Mon(cof, {"Quantidade", "qBCProd"});
            imp.COFINS.vAliqProd = L.Mon(cof, {"ValorAliquota", "vAliqProd"});
            imp.COFINS.vCOFINS = L.Mon(cof, {"Valor", "vCOFINS"});
        }
    }

    const QString cst = QStringLiteral("COFINSST") + ii;
    if (ExisteST(L, cst)) {
        imp.COFINSST.vBC = L.Mon(cst, {"ValorBase", "vBC"});
        imp.COFINSST.pCOFINS = L.Mon(cst, {"AliquotaPerc", "pCOFINS"});
        imp.COFINSST.qBCProd = L.Mon(cst, {"Quantidade", "qBCProd"});
        imp.COFINSST.vAliqProd = L.Mon(cst, {"AliquotaValor", "vAliqProd"});
        imp.COFINSST.vCOFINS = L.Mon(cst, {"ValorCOFINSST", "vCOFINS"});
    }

    const QString ss = QStringLiteral("ISSQN") + ii;
    // The base must be present and also above zero, so ValorBase=0 skips the whole group.
    if (L.Existe(ss, {"ValorBase", "vBC"}) && L.Dec(ss, {"ValorBase", "vBC"}) > 0) {
        TISSQN& s = imp.ISSQN;
        s.vBC = L.Mon(ss, {"ValorBase", "vBC"});
        s.vAliq = L.Mon(ss, {"Aliquota", "vAliq"});
        s.vISSQN = L.Mon(ss, {"ValorISSQN", "vISSQN"});
        // INT_MIN marks that no key parsed. Estrito then re-reads the text and throws
        // EConvertError, so an ISSQN group without a usable municipality code aborts the reading.
        // A literal INT_MIN value also reaches Estrito, which returns it unchanged.
        s.cMunFG = L.Int(ss, {"MunicipioFatoGerador", "cMunFG"}, INT_MIN);
        if (s.cMunFG == INT_MIN)  // no key holds an integer
            s.cMunFG = Leitor::Estrito(L.Txt(ss, {"MunicipioFatoGerador", "cMunFG"}));
        s.cListServ = L.Txt(ss, {"CodigoServico", "cListServ"});
        s.cSitTrib = L.Cod(ss, "cSitTrib", QString(), COD(StrToISSQNcSitTrib));
        s.vDeducao = L.Mon(ss, {"ValorDeducao", "vDeducao"});
        s.vOutro = L.Mon(ss, {"ValorOutro", "vOutro"});
        s.vDescIncond = L.Mon(ss, {"ValorDescontoIncondicional", "vDescIncond"});
        s.vDescCond = L.Mon(ss, {"vDescontoCondicional", "vDescCond"});
        s.vISSRet = L.Mon(ss, {"ValorISSRetido", "vISSRet"});
        s.indISS = L.Cod(ss, "indISS", QString(), COD(StrToindISS));
        s.cServico = L.Txt(ss, "cServico");
        s.cMun = L.Int(ss, "cMun");
        s.cPais = L.Int(ss, "cPais", CODIGO_BRASIL);
        s.nProcesso = L.Txt(ss, "nProcesso");
        s.indIncentivo = L.Cod(ss, "indIncentivo", QString(), COD(StrToindIncentivo));
    }
}

// Items are numbered from 001. Each Produto or det section becomes one Det entry with its position
// as nItem, and its taxes are read right after its product data.
void LerItens(const Leitor& L, TNFe& NFe)
{
    for (int i = 1; i <= NFE_INI_MAX_ENTRADAS; ++i) {
        const QString ii = N3(i);
        const QString s = L.Par(QStringLiteral("Produto") + ii, QStringLiteral("det") + ii);
        // Only a missing product code ends the list; an empty Codigo still creates an item.
        if (L.Txt(s, {"Codigo", "cProd"}, FIM) == FIM)
            break;
        TDetCollectionItem& det = NFe.Det.New();
        det.Prod.nItem = i;
        LerProduto(L, det, s, ii);
        LerImpostos(L, det.Imposto, ii);
    }
}

// Reads the ICMS, ISSQN and retained-tax totals as given in the INI; nothing is summed from the
// items.
void LerTotais(const Leitor& L, TNFe& NFe)
{
    const QString t = QStringLiteral("Total");
    TICMSTot& tot = NFe.Total.ICMSTot;
    tot.vBC = L.Mon(t, {"BaseICMS", "vBC"});
    tot.vICMS = L.Mon(t, {"ValorICMS", "vICMS"});
    tot.vICMSDeson = L.Mon(t, "vICMSDeson");
    tot.vFCP = L.Mon(t, {"ValorFCP", "vFCP"});
    tot.vICMSUFDest = L.Mon(t, "vICMSUFDest");
    tot.vICMSUFRemet = L.Mon(t, "vICMSUFRemet");
    tot.vFCPUFDest = L.Mon(t, "vFCPUFDest");
    tot.vBCST = L.Mon(t, {"BaseICMSSubstituicao", "vBCST"});
    tot.vST = L.Mon(t, {"ValorICMSSubstituicao", "vST"});
    tot.vFCPST = L.Mon(t, {"ValorFCPST", "vFCPST"});
    tot.vFCPSTRet = L.Mon(t, {"ValorFCPSTRet", "vFCPSTRet"});
    tot.vProd = L.Mon(t, {"ValorProduto", "vProd"});
    tot.vFrete = L.Mon(t, {"ValorFrete", "vFrete"});
    tot.vSeg = L.Mon(t, {"ValorSeguro", "vSeg"});
    tot.vDesc = L.Mon(t, {"ValorDesconto", "vDesc"});
    tot.vII = L.Mon(t, {"ValorII", "vII"});
    tot.vIPI = L.Mon(t, {"ValorIPI", "vIPI"});
    tot.vIPIDevol = L.Mon(t, {"ValorIPIDevol", "vIPIDevol"});
    tot.vPIS = L.Mon(t, {"ValorPIS", "vPIS"});
    tot.vCOFINS = L.Mon(t, {"ValorCOFINS", "vCOFINS"});
    tot.vOutro = L.Mon(t, {"ValorOutrasDespesas", "vOutro"});
    tot.vNF = L.Mon(t, {"ValorNota", "vNF"});
    tot.vTotTrib = L.Mon(t, "vTotTrib");

    const QString is = QStringLiteral("ISSQNtot");
    TISSQNtot& iss = NFe.Total.ISSQNtot;
    // ISSQN totals may carry a long key in the Total section. When that key exists, even empty, it
    // wins over the short tag in ISSQNtot.
    auto deTotal = [&](const char* chaveTotal, const char* chave) {
        return L.Presente(t, {chaveTotal}) ? L.Mon(t, chaveTotal) : L.Mon(is, chave);
    };
    iss.vServ = deTotal("ValorServicos", "vServ");
    iss.vBC = deTotal("ValorBaseISS", "vBC");
    iss.vISS = deTotal("ValorISSQN", "vISS");
    iss.vPIS = deTotal("ValorPISISS", "vPIS");
    iss.vCOFINS = deTotal("ValorCONFINSISS", "vCOFINS");
    iss.dCompet = L.Data(is, "dCompet");
    iss.vDeducao = L.Mon(is, "vDeducao");
    iss.vOutro = L.Mon(is, "vOutro");
    iss.vDescIncond = L.Mon(is, "vDescIncond");
    iss.vDescCond = L.Mon(is, "vDescCond");
    iss.vISSRet = L.Mon(is, "vISSRet");
    // Tax regime defaults to "1" when cRegTrib is missing.
    iss.cRegTrib = L.Cod(is, "cRegTrib", QStringLiteral("1"), COD(StrToRegTribISSQN));

    const QString rt = QStringLiteral("retTrib");
    TretTrib& r = NFe.Total.retTrib;
    r.vRetPIS = L.Mon(rt, "vRetPIS");
    r.vRetCOFINS = L.Mon(rt, "vRetCOFINS");
    r.vRetCSLL = L.Mon(rt, "vRetCSLL");
    r.vBCIRRF = L.Mon(rt, "vBCIRRF");
    r.vIRRF = L.Mon(rt, "vIRRF");
    r.vBCRetPrev = L.Mon(rt, "vBCRetPrev");
    r.vRetPrev = L.Mon(rt, "vRetPrev");
}

void LerTransporte(const Leitor& L, TNFe& NFe)
{
    TTransp& tr = NFe.Transp;
    const QString s = L.Par(QStringLiteral("Transportador"), QStringLiteral("transp"));
    // Freight mode defaults to "0" when neither key exists.
    tr.modFrete = L.Cod(s, {"FretePorConta", "modFrete"}, QStringLiteral("0"), COD(StrTomodFrete));
    tr.Transporta.CNPJCPF = L.Txt(s, "CNPJCPF");
    tr.Transporta.xNome = L.Txt(s, {"NomeRazao", "xNome"});
    tr.Transporta.IE = L.Txt(s, "IE");
    tr.Transporta.xEnder = L.Txt(s, {"Endereco", "xEnder"});
    tr.Transporta.xMun = L.Txt(s, {"Cidade", "xMun"});
    tr.Transporta.UF = L.Txt(s, "UF");
    tr.retTransp.vServ = L.Mon(s, {"ValorServico", "vServ"});
    tr.retTransp.vBCRet = L.Mon(s, {"ValorBase", "vBCRet"});
    tr.retTransp.pICMSRet = L.Mon(s, {"Aliquota", "pICMSRet"});
    tr.retTransp.vICMSRet = L.Mon(s, {"Valor", "vICMSRet"});
    tr.retTransp.CFOP = L.Txt(s, "CFOP");
    tr.retTransp.cMunFG = L.Int(s, {"CidadeCod", "cMunFG"});
    tr.veicTransp.placa = L.Txt(s, "Placa");
    tr.veicTransp.UF = L.Txt(s, "UFPlaca");
    tr.veicTransp.RNTC = L.Txt(s, "RNTC");
    tr.vagao = L.Txt(s, "vagao");
    tr.balsa = L.Txt(s, "balsa");

    // Trailers continue while placa has a value.
    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString r = QStringLiteral("Reboque") + N3(n);
        if (!L.Existe(r, "placa"))
            break;
        TreboqueCollectionItem& rb = tr.Reboque.New();
        rb.placa = L.Txt(r, "placa");
        rb.UF = L.Txt(r, "UF");
        rb.RNTC = L.Txt(r, "RNTC");
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString vv = N3(n);
        const QString v = L.Par(QStringLiteral("Volume") + vv, QStringLiteral("vol") + vv);
        // A volume needs a quantity; the list ends at the first missing or empty one. A
        // non-integer quantity throws through Estrito.
        const QString q = L.Txt(v, {"Quantidade", "qVol"}, FIM);
        if (q.isEmpty() || q == FIM)
            break;
        TVolCollectionItem& vol = tr.Vol.New();
        vol.qVol = Leitor::Estrito(q);
        vol.esp = L.Txt(v, {"Especie", "esp"});
        vol.marca = L.Txt(v, "Marca");
        vol.nVol = L.Txt(v, {"Numeracao", "nVol"});
        vol.pesoL = L.Mon(v, {"PesoLiquido", "pesoL"});
        vol.pesoB = L.Mon(v, {"PesoBruto", "pesoB"});
        for (int l = 1; l <= NFE_INI_MAX_ENTRADAS; ++l) {
            // Seals try the names in the reverse order of the other pairs: lacres first, Lacre
            // second.
            const QString ls = L.Par(QStringLiteral("lacres") + vv + N3(l), QStringLiteral("Lacre") + vv + N3(l));
            if (!L.Existe(ls, "nLacre"))
                break;
            vol.Lacres.New().nLacre = L.Txt(ls, "nLacre");
        }
    }
}

void LerCobrancaPagamento(const Leitor& L, TNFe& NFe)
{
    // Invoice fields are always read. Duplicates follow from Duplicata001 or dup001.
    const QString f = L.Par(QStringLiteral("Fatura"), QStringLiteral("fat"));
    TFat& fat = NFe.Cobr.Fat;
    fat.nFat = L.Txt(f, {"Numero", "nFat"});
    fat.vOrig = L.Mon(f, {"ValorOriginal", "vOrig"});
    fat.vDesc = L.Mon(f, {"ValorDesconto", "vDesc"});
    fat.vLiq = L.Mon(f, {"ValorLiquido", "vLiq"});

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString d = L.Par(QStringLiteral("Duplicata") + N3(n), QStringLiteral("dup") + N3(n));
        // Duplicates end at the first section whose number is missing or empty under both keys.
        if (!L.Existe(d, {"Numero", "nDup"}))
            break;
        TDupCollectionItem& dup = NFe.Cobr.Dup.New();
        dup.nDup = L.Txt(d, {"Numero", "nDup"});
        dup.dVenc = L.Data(d, {"DataVencimento", "dVenc"});
        dup.vDup = L.Mon(d, {"Valor", "vDup"});
    }

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString p = QStringLiteral("pag") + N3(n);
        // Payment entries end at the first section without a tpag value.
        if (!L.Existe(p, "tpag"))
            break;
        TpagCollectionItem& pag = NFe.pag.New();
        pag.tPag = L.Cod(p, "tpag", QString(), COD(StrToFormaPagamento));
        pag.vPag = L.Mon(p, "vPag");
        pag.indPag = L.Cod(p, "indPag", QStringLiteral("0"), COD(StrToIndpag));
        pag.tpIntegra = L.Cod(p, "tpIntegra", QString(), COD(StrTotpIntegra));
        pag.CNPJ = L.Txt(p, "CNPJ");
        pag.tBand = L.Cod(p, "tBand", QStringLiteral("99"), COD(StrToBandeiraCartao));
        pag.cAut = L.Txt(p, "cAut");
        // vTroco is one value on the whole list, assigned on every pass, so the last payment
        // section read decides it. If that section lacks vTroco, the default replaces any earlier
        // value.
        NFe.pag.vTroco = L.Mon(p, "vTroco");
    }
}

// Reads additional information, observations, process references, and the export, purchase,
// sugar-cane and technical-responsible groups.
void LerRestante(const Leitor& L, TNFe& NFe)
{
    TInfAdic& ad = NFe.InfAdic;
    const QString a = L.Par(QStringLiteral("DadosAdicionais"), QStringLiteral("infAdic"));
    ad.infAdFisco = L.Txt(a, {"Fisco", "infAdFisco"});
    ad.infCpl = L.Txt(a, {"Complemento", "infCpl"});

    // An empty second name means the section has a single name, so Par is skipped. With a second
    // name, obsCont001 is tried before InfAdic001.
    auto lerObs = [&L](auto& lista, const QString& primeira, const QString& segunda) {
        for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
            const QString s = segunda.isEmpty() ? primeira + N3(n) : L.Par(primeira + N3(n), segunda + N3(n));
            if (!L.Existe(s, {"Campo", "xCampo"}))
                break;
            auto& o = lista.New();
            o.xCampo = L.Txt(s, {"Campo", "xCampo"});
            o.xTexto = L.Txt(s, {"Texto", "xTexto"});
        }
    };
    lerObs(ad.obsCont, QStringLiteral("obsCont"), QStringLiteral("InfAdic"));
    lerObs(ad.obsFisco, QStringLiteral("obsFisco"), QString());

    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString s = QStringLiteral("procRef") + N3(n);
        // Process references end at the first section without an nProc value.
        if (!L.Existe(s, "nProc"))
            break;
        TprocRefCollectionItem& pr = ad.procRef.New();
        pr.nProc = L.Txt(s, "nProc");
        pr.indProc = L.Cod(s, "indProc", QStringLiteral("0"), COD(StrToindProc));
    }

    const QString ex = QStringLiteral("exporta");
    // either key may carry the group: the writer writes both, the older one empty on 4.00 invoices
    if (L.Existe(ex, "UFembarq") || L.Existe(ex, "UFSaidaPais")) {
        NFe.exporta.UFembarq = L.Txt(ex, "UFembarq");
        NFe.exporta.xLocEmbarq = L.Txt(ex, "xLocEmbarq");
        NFe.exporta.UFSaidaPais = L.Txt(ex, "UFSaidaPais");
        NFe.exporta.xLocExporta = L.Txt(ex, "xLocExporta");
        NFe.exporta.xLocDespacho = L.Txt(ex, "xLocDespacho");
    }

    const QString co = QStringLiteral("compra");
    // The purchase group is filled when any of its three keys has a value.
    if (!L.Txt(co, "xNEmp").isEmpty() || !L.Txt(co, "xPed").isEmpty() || !L.Txt(co, "xCont").isEmpty()) {
        NFe.compra.xNEmp = L.Txt(co, "xNEmp");
        NFe.compra.xPed = L.Txt(co, "xPed");
        NFe.compra.xCont = L.Txt(co, "xCont");
    }

    const QString ca = QStringLiteral("cana");
    TCana& cana = NFe.cana;
    // The cana values are always read, whether or not the section exists.
    cana.safra = L.Txt(ca, "safra");
    cana.ref = L.Txt(ca, "ref");
    cana.qTotMes = L.Dec(ca, "qTotMes");
    cana.qTotAnt = L.Dec(ca, "qTotAnt");
    cana.qTotGer = L.Dec(ca, "qTotGer");
    cana.vFor = L.Mon(ca, "vFor");
    cana.vTotDed = L.Mon(ca, "vTotDed");
    cana.vLiqFor = L.Mon(ca, "vLiqFor");
    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString s = QStringLiteral("forDia") + N3(n);
        // The day number is strict: a non-integer dia throws EConvertError.
        const QString dia = L.Txt(s, "dia", FIM);
        if (dia.isEmpty() || dia == FIM)
            break;
        TForDiaCollectionItem& fd = cana.fordia.New();
        fd.dia = Leitor::Estrito(dia);
        fd.qtde = L.Mon(s, "qtde");
    }
    for (int n = 1; n <= NFE_INI_MAX_ENTRADAS; ++n) {
        const QString s = QStringLiteral("deduc") + N3(n);
        // Deductions end at the first section without an xDed value.
        if (!L.Existe(s, "xDed"))
            break;
        TDeducCollectionItem& de = cana.deduc.New();
        de.xDed = L.Txt(s, "xDed");
        de.vDed = L.Mon(s, "vDed");
    }

    const QString rt = QStringLiteral("infRespTec");
    // Technical-responsible data is read whenever the section has at least one key, even if its
    // values are empty.
    if (L.Tem(rt)) {
        NFe.infRespTec.CNPJ = L.Txt(rt, "CNPJ");
        NFe.infRespTec.xContato = L.Txt(rt, "xContato");
        NFe.infRespTec.email = L.Txt(rt, "email");
        NFe.infRespTec.fone = L.Txt(rt, "fone");
    }
}

#undef COD

}  // namespace

// Entry point: fills NFe in place from Ini. Padroes supplies the fallback version and the defaults
// for tpAmb and tpEmis.
void LerNFeIni(const TMemIniFile& Ini, TNFe& NFe, const TNFeIniPadroes& Padroes)
{
    const Leitor L(Ini);
    const QString inf = QStringLiteral("infNFe");
    // The infNFe versao key wins; otherwise Padroes.Versao is parsed, giving 0 when it is not a
    // number. The version is set before any group reader runs.
    NFe.infNFe.SetVersao(L.Dec(inf, "versao", StringToFloatDef(Padroes.Versao, 0)));
    // LerIdentificacao runs first; LerPartes then sets Ide.cUF and Ide.cMunFG from the issuer
    // address.
    LerIdentificacao(L, NFe, Padroes);
    LerPartes(L, NFe);
    LerItens(L, NFe);
    LerTotais(L, NFe);
    LerTransporte(L, NFe);
    LerCobrancaPagamento(L, NFe);
    LerRestante(L, NFe);
}

}  // namespace fiscal
