// The items of the invoice: each det element, its product and its taxes.

#include "fiscal/formats/nfe_reader.h"

using namespace Qt::Literals::StringLiterals;

namespace fiscal {

namespace {

// Whole decimal number, optionally signed, nothing else.
int StrToIntEstrito(const QString& s)
{
    // Accepts only text that is a base-10 int in full and raises EConvertError otherwise; LerItens
    // relies on that raise to stop on an nItem that is absent or not a number.
    bool ok = false;
    const int n = s.toInt(&ok, 10);
    // Empty text already fails toInt, so front() and back() are reached only on non-empty text.
    // The edge checks turn away " 7" and "7 ", whatever toInt makes of them.
    if (!ok || s.isEmpty() || s.front().isSpace() || s.back().isSpace())
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    return n;
}

// The text form of a number read as a decimal, for the tables that take codes: 1 gives "1".
QString TextoNumero(double v) { return QString::number(v, 'g', 15); }

}  // namespace

// The text of an item with the CR LF pairs of its character data dropped; tags keep theirs.
QString SemQuebras(const QString& item)
{
    // The result is never longer than the input, so reserving the input's size avoids any
    // regrowth.
    QString out;
    out.reserve(item.size());
    // marca is true from a '<' up to the '>' that closes that tag. aspa holds the quote character
    // of an attribute value being crossed, and is null outside one.
    bool marca = false;
    QChar aspa;
    for (qsizetype i = 0; i < item.size(); ++i) {
        const QChar c = item.at(i);
        if (marca) {
            // Inside a quoted value only the same quote ends it, so a '>' or the other quote
            // character within it does not close the tag.
            if (!aspa.isNull())
                aspa = c == aspa ? QChar() : aspa;
            else if (c == u'"' || c == u'\'')
                aspa = c;
            else if (c == u'>')
                marca = false;
        } else if (c == u'<') {
            // Tag text, from '<' to its closing '>', is copied unchanged, CR LF pairs included.
            marca = true;
        } else if (c == u'\r' && i + 1 < item.size() && item.at(i + 1) == u'\n') {
            // In character data a CR followed by LF drops both: ++i steps over the LF and continue
            // skips appending the CR, so "<a>x\r\ny</a>" gives "<a>xy</a>". A lone CR or a lone LF
            // is kept.
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

// Fills FNFe->Det with one entry per det element, in document order. For each one it picks the
// text that the field reads will see, calls LerProd and then LerImposto, and puts the reader's
// text back if it was swapped.
void TNFeR::LerItens()
{
    TLeitor& l = *FLeitor;
    // Cleared first, so an invoice without a total group ends with no items rather than keeping
    // those of a previous read.
    FNFe->Det.Clear();
    // the items of an invoice with totals
    if (l.rElemento(1, u"total"_s).isEmpty())
        return;

    // Occurrences are counted from 1, and the loop ends at the first index for which rElemento
    // finds nothing.
    for (int i = 0;; ++i) {
        const QString det = l.rElemento(1, u"det"_s, i + 1);
        if (det.isEmpty())
            break;
        // the number as written: one that does not come back from its digits ("01") leaves every
        // field of the item absent
        l.Grupo = det.left(det.indexOf(u'>') + 1);
        // The group here is only the det start tag, up to and including its first '>'. So nItem is
        // taken from det's own attributes and never from an element inside it.
        const QString numero = l.rAtributo(u"nItem"_s);
        // An absent or non-numeric nItem makes StrToIntEstrito raise EConvertError. That ends
        // LerItens, leaving in Det only the items read before it.
        const int n = StrToIntEstrito(numero);
        // A number is readable when printing it gives back the same text. "3" is readable; "01"
        // parses to 1 but prints as "1", so it is not.
        const bool legivel = numero == QString::number(n);

        // line breaks inside the item's values go
        const bool quebras = legivel && det.contains(u"\r\n"_s);
        // Both texts are saved because the stripped path and the empty path replace them; they are
        // restored after the item's fields are read.
        const QString documento = l.Arquivo;
        const QString infNFe = l.Documento;
        // The stripped item becomes the reader's whole text and det is extracted afresh from it,
        // so the reads below see values without CR LF pairs.
        if (quebras) {
            l.Documento.clear();
            l.Arquivo = SemQuebras(det);
            l.rExtrai(1, u"det"_s);
        } else if (legivel) {
            // A readable item with no CR LF is read straight from the det text found in the
            // invoice; Arquivo and Documento stay untouched.
            l.Grupo = det;
        } else {
            // With an empty det element as the whole text, every read below comes back empty.
            l.Documento.clear();
            l.Arquivo = QStringLiteral("<det></det>");
            l.rExtrai(1, QStringLiteral("det"));
        }

        TDetCollectionItem& item = FNFe->Det.New();
        // nItem comes from the loop position, not from the attribute: the third det is item 3
        // whatever its nItem says. The parsed n only decides readability.
        item.Prod.nItem = i + 1;
        // infAdProd sits directly in det and is read before LerProd and LerImposto extract the
        // item's sub-groups.
        item.infAdProd = Str(QStringLiteral("infAdProd"));
        LerProd(item.Prod);
        LerImposto(item);

        // The readable path without line breaks never swapped the texts, so only the other two
        // paths restore them. This must happen before the next det is looked up in the invoice.
        if (!legivel || quebras) {
            l.Arquivo = documento;
            l.Documento = infNFe;
        }
    }
}

// Reads the prod group of the current item into prod. It reads the plain fields first, then the
// repeated groups (NVE, DI with its adi, detExport, rastro, med, arma), then the single optional
// groups veicProd and comb.
void TNFeR::LerProd(TProd& prod)
{
    TLeitor& l = *FLeitor;
    bool ok = false;

    const bool temProd = !l.rExtrai(2, QStringLiteral("prod")).isEmpty();
    prod.cProd = Str(QStringLiteral("cProd"));
    prod.cEAN = Str(QStringLiteral("cEAN"));
    prod.xProd = Str(QStringLiteral("xProd"));
    prod.NCM = Str(QStringLiteral("NCM"));
    prod.CEST = Str(QStringLiteral("CEST"));
    // These three fields are read only when Desde(4.00) holds; otherwise they keep whatever they
    // held.
    if (Desde(4.00)) {
        prod.indEscala = StrToIndEscala(ok, Str(QStringLiteral("indEscala")));
        prod.CNPJFab = Str(QStringLiteral("CNPJFab"));
        prod.cBenef = Str(QStringLiteral("cBenef"));
    }
    prod.EXTIPI = Str(QStringLiteral("EXTIPI"));
    prod.setCFOP(Esp(QStringLiteral("CFOP")));
    prod.uCom = Str(QStringLiteral("uCom"));
    prod.qCom = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qCom"));
    prod.vUnCom = Dbl(QStringLiteral("vUnCom"));
    prod.vProd = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vProd"));
    prod.cEANTrib = Str(QStringLiteral("cEANTrib"));
    prod.uTrib = Str(QStringLiteral("uTrib"));
    prod.qTrib = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qTrib"));
    prod.vUnTrib = Dbl(QStringLiteral("vUnTrib"));
    prod.vFrete = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vFrete"));
    prod.vSeg = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vSeg"));
    prod.vDesc = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDesc"));
    prod.vOutro = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vOutro"));
    // indTot is read as a number and written back with TextoNumero, so StrToindTot receives "1"
    // for a value of 1, however many decimals the field was written with.
    prod.IndTot = StrToindTot(ok, TextoNumero(l.rCampo(TpcnTipoCampo::tcDe2, QStringLiteral("indTot")).AsFloat()));
    prod.xPed = Str(QStringLiteral("xPed"));
    prod.nItemPed = Str(QStringLiteral("nItemPed"));
    prod.nRECOPI = Str(QStringLiteral("nRECOPI"));
    prod.nFCI = Str(QStringLiteral("nFCI"));

    // The six lists are cleared before the temProd check, so an item without prod ends with all of
    // them empty.
    prod.NVE.Clear();
    prod.DI.Clear();
    prod.detExport.Clear();
    prod.rastro.Clear();
    prod.med.Clear();
    prod.arma.Clear();
    // Without prod, nothing below may come from the groups of another item.
    if (!temProd)
        return;

    // Each pass extracts the next NVE occurrence at level 3 and adds one entry. The first missing
    // occurrence ends the loop, so the count equals the number of occurrences found in a row.
    for (int i = 0; !l.rExtrai(3, QStringLiteral("NVE"), QString(), i + 1).isEmpty(); ++i)
        prod.NVE.New().NVE = Str(QStringLiteral("NVE"));

    for (int i = 0; !l.rExtrai(3, QStringLiteral("DI"), QString(), i + 1).isEmpty(); ++i) {
        TDICollectionItem& di = prod.DI.New();
        di.nDi = Str(QStringLiteral("nDI"));
        di.dDi = Data(TpcnTipoCampo::tcDat, QStringLiteral("dDI"));
        di.xLocDesemb = Str(QStringLiteral("xLocDesemb"));
        di.UFDesemb = Str(QStringLiteral("UFDesemb"));
        di.dDesemb = Data(TpcnTipoCampo::tcDat, QStringLiteral("dDesemb"));
        // tpViaTransp and tpIntermedio pass through Int and QString::number, so their tables get
        // the digits of the parsed number rather than the text as written.
        di.tpViaTransp = StrToTipoViaTransp(ok, QString::number(Int(QStringLiteral("tpViaTransp"))));
        di.vAFRMM = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vAFRMM"));
        di.tpIntermedio = StrToTipoIntermedio(ok, QString::number(Int(QStringLiteral("tpIntermedio"))));
        di.CNPJ = l.rCampoCNPJCPF();
        di.UFTerceiro = Str(QStringLiteral("UFTerceiro"));
        di.cExportador = Str(QStringLiteral("cExportador"));

        // adi is cleared for each DI, so each DI holds only the additions found inside it at level
        // 4.
        di.adi.Clear();
        for (int j = 0; !l.rExtrai(4, QStringLiteral("adi"), QString(), j + 1).isEmpty(); ++j) {
            TAdiCollectionItem& adi = di.adi.New();
            adi.nAdicao = Int(QStringLiteral("nAdicao"));
            adi.nSeqAdi = Int(QStringLiteral("nSeqAdic"));
            adi.cFabricante = Str(QStringLiteral("cFabricante"));
            adi.vDescDI = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDescDI"));
            adi.nDraw = Str(QStringLiteral("nDraw"));
        }
    }

    for (int i = 0; !l.rExtrai(3, QStringLiteral("detExport"), QString(), i + 1).isEmpty(); ++i) {
        TdetExportCollectionItem& exp = prod.detExport.New();
        exp.nDraw = Str(QStringLiteral("nDraw"));
        // nDraw is read before exportInd is extracted; nRE, chNFe and qExport are read after that
        // extraction.
        l.rExtrai(4, QStringLiteral("exportInd"));
        exp.nRE = Str(QStringLiteral("nRE"));
        exp.chNFe = Str(QStringLiteral("chNFe"));
        exp.qExport = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qExport"));
    }

    for (int i = 0; !l.rExtrai(3, QStringLiteral("rastro"), QString(), i + 1).isEmpty(); ++i) {
        TRastroCollectionItem& r = prod.rastro.New();
        r.nLote = Str(QStringLiteral("nLote"));
        r.qLote = Valor(TpcnTipoCampo::tcDe3, QStringLiteral("qLote"));
        r.dFab = Data(TpcnTipoCampo::tcDat, QStringLiteral("dFab"));
        r.dVal = Data(TpcnTipoCampo::tcDat, QStringLiteral("dVal"));
        r.cAgreg = Str(QStringLiteral("cAgreg"));
    }

    // Only a present veicProd writes into the object behind prod.veicProd; otherwise that object
    // is left as it was.
    if (!l.rExtrai(3, QStringLiteral("veicProd")).isEmpty()) {
        TveicProd& v = *prod.veicProd;
        v.tpOP = StrTotpOP(ok, Str(QStringLiteral("tpOp")));
        v.chassi = Str(QStringLiteral("chassi"));
        v.cCor = Str(QStringLiteral("cCor"));
        v.xCor = Str(QStringLiteral("xCor"));
        v.pot = Str(QStringLiteral("pot"));
        v.Cilin = Str(QStringLiteral("cilin"));
        v.pesoL = Str(QStringLiteral("pesoL"));
        v.pesoB = Str(QStringLiteral("pesoB"));
        v.nSerie = Str(QStringLiteral("nSerie"));
        v.tpComb = Str(QStringLiteral("tpComb"));
        v.nMotor = Str(QStringLiteral("nMotor"));
        v.CMT = Str(QStringLiteral("CMT"));
        v.dist = Str(QStringLiteral("dist"));
        v.anoMod = Int(QStringLiteral("anoMod"));
        v.anoFab = Int(QStringLiteral("anoFab"));
        v.tpPint = Str(QStringLiteral("tpPint"));
        v.tpVeic = Int(QStringLiteral("tpVeic"));
        v.espVeic = Int(QStringLiteral("espVeic"));
        v.VIN = Str(QStringLiteral("VIN"));
        v.condVeic = StrTocondVeic(ok, Str(QStringLiteral("condVeic")));
        v.cMod = Str(QStringLiteral("cMod"));
        v.cCorDENATRAN = Str(QStringLiteral("cCorDENATRAN"));
        v.lota = Int(QStringLiteral("lota"));
        v.tpRest = Int(QStringLiteral("tpRest"));
    }

    for (int i = 0; !l.rExtrai(3, QStringLiteral("med"), QString(), i + 1).isEmpty(); ++i) {
        TmedCollectionItem& m = prod.med.New();
        m.cProdANVISA = Str(QStringLiteral("cProdANVISA"));
        m.xMotivoIsencao = Str(QStringLiteral("xMotivoIsencao"));
        m.nLote = Str(QStringLiteral("nLote"));
        m.qLote = Valor(TpcnTipoCampo::tcDe3, QStringLiteral("qLote"));
        m.dFab = Data(TpcnTipoCampo::tcDat, QStringLiteral("dFab"));
        m.dVal = Data(TpcnTipoCampo::tcDat, QStringLiteral("dVal"));
        m.vPMC = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vPMC"));
    }

    for (int i = 0; !l.rExtrai(3, QStringLiteral("arma"), QString(), i + 1).isEmpty(); ++i) {
        TarmaCollectionItem& a = prod.arma.New();
        a.tpArma = StrTotpArma(ok, Str(QStringLiteral("tpArma")));
        a.nSerie = Str(QStringLiteral("nSerie"));
        a.nCano = Str(QStringLiteral("nCano"));
        a.descr = Str(QStringLiteral("descr"));
    }

    // As with veicProd, the object behind prod.comb is written only when comb is present. Each of
    // its five inner groups is likewise read only when found at level 4.
    if (!l.rExtrai(3, QStringLiteral("comb")).isEmpty()) {
        TComb& c = *prod.comb;
        c.cProdANP = Int(QStringLiteral("cProdANP"));
        c.pMixGN = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qMixGN"));
        c.descANP = Str(QStringLiteral("descANP"));
        c.pGLP = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("pGLP"));
        c.pGNn = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("pGNn"));
        c.pGNi = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("pGNi"));
        c.vPart = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vPart"));
        c.CODIF = Esp(QStringLiteral("CODIF"));
        c.qTemp = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qTemp"));
        c.UFcons = Str(QStringLiteral("UFCons"));
        // The first UFCons of comb, replaced below when ICMSCons has its own.
        c.ICMSCons.UFcons = Str(QStringLiteral("UFcons"));

        if (!l.rExtrai(4, QStringLiteral("CIDE")).isEmpty()) {
            c.CIDE.qBCProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qBCProd"));
            c.CIDE.vAliqProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("vAliqProd"));
            c.CIDE.vCIDE = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vCIDE"));
        }
        if (!l.rExtrai(4, QStringLiteral("encerrante")).isEmpty()) {
            c.encerrante.nBico = Int(QStringLiteral("nBico"));
            c.encerrante.nBomba = Int(QStringLiteral("nBomba"));
            c.encerrante.nTanque = Int(QStringLiteral("nTanque"));
            c.encerrante.vEncIni = Valor(TpcnTipoCampo::tcDe3, QStringLiteral("vEncIni"));
            c.encerrante.vEncFin = Valor(TpcnTipoCampo::tcDe3, QStringLiteral("vEncFin"));
        }
        if (!l.rExtrai(4, QStringLiteral("ICMSComb")).isEmpty()) {
            c.ICMS.vBCICMS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCICMS"));
            c.ICMS.vICMS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMS"));
            c.ICMS.vBCICMSST = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCICMSST"));
            c.ICMS.vICMSST = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMSST"));
        }
        if (!l.rExtrai(4, QStringLiteral("ICMSInter")).isEmpty()) {
            c.ICMSInter.vBCICMSSTDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCICMSSTDest"));
            c.ICMSInter.vICMSSTDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMSSTDest"));
        }
        if (!l.rExtrai(4, QStringLiteral("ICMSCons")).isEmpty()) {
            c.ICMSCons.vBCICMSSTCons = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCICMSSTCons"));
            c.ICMSCons.vICMSSTCons = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMSSTCons"));
            // Overwrites the value set from "UFcons" above whenever ICMSCons is present.
            c.ICMSCons.UFcons = Str(QStringLiteral("UFCons"));
        }
    }
}

// Reads the item's imposto group into det.Imposto, and the impostoDevol group into det.pDevol and
// det.vIPIDevol.
void TNFeR::LerImposto(TDetCollectionItem& det)
{
    TLeitor& l = *FLeitor;
    TImposto& imp = det.Imposto;
    bool ok = false;

    const bool temImposto = !l.rExtrai(2, QStringLiteral("imposto")).isEmpty();
    // vTotTrib is read whether or not imposto was found.
    imp.vTotTrib = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vTotTrib"));

    // Each tax group is read only when present, so a tax the item does not carry leaves its fields
    // as they were.
    if (temImposto) {
        if (!l.rExtrai(3, QStringLiteral("ICMS")).isEmpty())
            LerICMS(imp.ICMS);

        if (!l.rExtrai(3, QStringLiteral("ICMSUFDest")).isEmpty()) {
            TICMSUFDest& u = *imp.ICMSUFDest;
            u.vBCUFDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCUFDest"));
            u.vBCFCPUFDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCFCPUFDest"));
            u.pFCPUFDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pFCPUFDest"));
            u.pICMSUFDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pICMSUFDest"));
            u.pICMSInter = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pICMSInter"));
            u.pICMSInterPart = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pICMSInterPart"));
            u.vFCPUFDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vFCPUFDest"));
            u.vICMSUFDest = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMSUFDest"));
            u.vICMSUFRemet = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMSUFRemet"));
        }

        // The IPI fields themselves, including the default CST, are filled by LerIPI.
        if (!l.rExtrai(3, QStringLiteral("IPI")).isEmpty())
            LerIPI(*imp.IPI);

        if (!l.rExtrai(3, QStringLiteral("II")).isEmpty()) {
            imp.II->vBc = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
            imp.II->vDespAdu = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDespAdu"));
            imp.II->vII = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vII"));
            imp.II->vIOF = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vIOF"));
        }

        if (!l.rExtrai(3, QStringLiteral("PIS")).isEmpty()) {
            TPIS& pis = imp.PIS;
            pis.CST = StrToCSTPIS(ok, Str(QStringLiteral("CST")));
            pis.vBC = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
            pis.pPIS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pPIS"));
            pis.vPIS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vPIS"));
            pis.qBCProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qBCProd"));
            pis.vAliqProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("vAliqProd"));
        }

        if (!l.rExtrai(3, QStringLiteral("PISST")).isEmpty()) {
            TPISST& st = *imp.PISST;
            st.vBc = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
            st.pPis = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pPIS"));
            st.qBCProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qBCProd"));
            st.vAliqProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("vAliqProd"));
            st.vPIS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vPIS"));
        }

        if (!l.rExtrai(3, QStringLiteral("COFINS")).isEmpty()) {
            TCOFINS& cof = imp.COFINS;
            cof.CST = StrToCSTCOFINS(ok, Str(QStringLiteral("CST")));
            cof.vBC = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
            cof.pCOFINS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pCOFINS"));
            cof.qBCProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qBCProd"));
            cof.vAliqProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("vAliqProd"));
            cof.vCOFINS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vCOFINS"));
        }

        if (!l.rExtrai(3, QStringLiteral("COFINSST")).isEmpty()) {
            TCOFINSST& st = *imp.COFINSST;
            st.vBC = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
            st.pCOFINS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pCOFINS"));
            st.qBCProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qBCProd"));
            st.vAliqProd = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("vAliqProd"));
            st.vCOFINS = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vCOFINS"));
        }

        if (!l.rExtrai(3, QStringLiteral("ISSQN")).isEmpty()) {
            TISSQN& iss = *imp.ISSQN;
            iss.vBC = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
            iss.vAliq = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vAliq"));
            iss.vISSQN = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vISSQN"));
            iss.cMunFG = Int(QStringLiteral("cMunFG"));
            iss.cListServ = Str(QStringLiteral("cListServ"));
            iss.cSitTrib = StrToISSQNcSitTrib(ok, Str(QStringLiteral("cSitTrib")));
            iss.vDeducao = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDeducao"));
            iss.vOutro = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vOutro"));
            iss.vDescIncond = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDescIncond"));
            iss.vDescCond = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDescCond"));
            iss.vISSRet = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vISSRet"));
            iss.indISS = StrToindISS(ok, Str(QStringLiteral("indISS")));
            iss.cServico = Str(QStringLiteral("cServico"));
            iss.cMun = Int(QStringLiteral("cMun"));
            iss.cPais = Int(QStringLiteral("cPais"));
            iss.nProcesso = Str(QStringLiteral("nProcesso"));
            iss.indIncentivo = StrToindIncentivo(ok, Str(QStringLiteral("indIncentivo")));
        }
    }

    // impostoDevol is looked for even when imposto is absent. The IPI extracted at level 3 below
    // is the one inside impostoDevol, not the IPI group of imposto.
    if (!l.rExtrai(2, QStringLiteral("impostoDevol")).isEmpty()) {
        det.pDevol = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pDevol"));
        if (!l.rExtrai(3, QStringLiteral("IPI")).isEmpty())
            det.vIPIDevol = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vIPIDevol"));
    }
}

// Fills icms from the item's ICMS group, then refines CST according to the variant element found
// at level 4.
void TNFeR::LerICMS(TICMS& icms)
{
    TLeitor& l = *FLeitor;
    bool ok = false;
    const auto de2 = [this](const QString& tag) { return Valor(TpcnTipoCampo::tcDe2, tag); };
    const auto de4 = [this](const QString& tag) { return Valor(TpcnTipoCampo::tcDe4, tag); };

    // Every element is searched in the whole group, whichever variant holds it.
    icms.orig = StrToOrig(ok, Str(QStringLiteral("orig")));
    icms.CST = StrToCSTICMS(ok, Str(QStringLiteral("CST")));
    // CSOSN goes through Int and QString::number, like the other numeric codes, so the table gets
    // the parsed digits.
    icms.CSOSN = StrToCSOSNIcms(ok, QString::number(Int(QStringLiteral("CSOSN"))));
    icms.modBC = StrTomodBC(ok, Str(QStringLiteral("modBC")));
    icms.pRedBC = de2(u"pRedBC"_s);
    icms.vBC = de2(u"vBC"_s);
    icms.pICMS = de2(u"pICMS"_s);
    icms.vICMSOp = de2(u"vICMSOp"_s);
    icms.pDif = de4(u"pDif"_s);
    icms.vICMSDif = de2(u"vICMSDif"_s);
    icms.vICMS = de2(u"vICMS"_s);
    icms.vBCFCP = de2(u"vBCFCP"_s);
    icms.pFCP = de4(u"pFCP"_s);
    icms.vFCP = de2(u"vFCP"_s);
    icms.modBCST = StrTomodBCST(ok, Str(QStringLiteral("modBCST")));
    icms.pMVAST = de2(u"pMVAST"_s);
    icms.pRedBCST = de2(u"pRedBCST"_s);
    icms.vBCST = de2(u"vBCST"_s);
    icms.pICMSST = de2(u"pICMSST"_s);
    icms.vICMSST = de2(u"vICMSST"_s);
    icms.vBCFCPST = de2(u"vBCFCPST"_s);
    icms.pFCPST = de4(u"pFCPST"_s);
    icms.vFCPST = de2(u"vFCPST"_s);
    icms.UFST = Str(QStringLiteral("UFST"));
    icms.pBCOp = de2(u"pBCOp"_s);
    icms.vBCSTRet = de2(u"vBCSTRet"_s);
    icms.vICMSSTRet = de2(u"vICMSSTRet"_s);
    icms.vICMSDeson = de2(u"vICMSDeson"_s);
    icms.vBCFCPSTRet = de2(u"vBCFCPSTRet"_s);
    icms.pFCPSTRet = de4(u"pFCPSTRet"_s);
    icms.vFCPSTRet = de2(u"vFCPSTRet"_s);
    icms.pST = de4(u"pST"_s);
    icms.motDesICMS = StrTomotDesICMS(ok, Str(QStringLiteral("motDesICMS")));
    icms.pCredSN = de2(u"pCredSN"_s);
    icms.vCredICMSSN = de2(u"vCredICMSSN"_s);
    icms.vBCSTDest = de2(u"vBCSTDest"_s);
    icms.vICMSSTDest = de2(u"vICMSSTDest"_s);
    icms.pRedBCEfet = de4(u"pRedBCEfet"_s);
    icms.vBCEfet = de2(u"vBCEfet"_s);
    icms.pICMSEfet = de4(u"pICMSEfet"_s);
    icms.vICMSEfet = de2(u"vICMSEfet"_s);
    icms.vICMSSubstituto = de2(u"vICMSSubstituto"_s);

    // The partition and retained-substitution variants share their codes with plain variants.
    if (!l.rExtrai(4, QStringLiteral("ICMSPart")).isEmpty()) {
        // Under ICMSPart, CST 10 becomes cstPart10 and CST 90 becomes cstPart90; any other CST
        // stays as read.
        if (icms.CST == TpcnCSTIcms::cst10)
            icms.CST = TpcnCSTIcms::cstPart10;
        else if (icms.CST == TpcnCSTIcms::cst90)
            icms.CST = TpcnCSTIcms::cstPart90;
    } else if (!l.rExtrai(4, QStringLiteral("ICMSST")).isEmpty()) {
        // ICMSST is checked only when there is no ICMSPart. CST 41 becomes cstRep41 and CST 60
        // becomes cstRep60; any other CST stays as read.
        if (icms.CST == TpcnCSTIcms::cst41)
            icms.CST = TpcnCSTIcms::cstRep41;
        else if (icms.CST == TpcnCSTIcms::cst60)
            icms.CST = TpcnCSTIcms::cstRep60;
    }
}

// Fills ipi from the IPI group. It reads the common fields first, then the CST and values from
// IPITrib, or the CST alone from IPINT.
void TNFeR::LerIPI(TIPI& ipi)
{
    TLeitor& l = *FLeitor;
    bool ok = false;

    ipi.clEnq = Str(QStringLiteral("clEnq"));
    ipi.CNPJProd = Str(QStringLiteral("CNPJProd"));
    ipi.cSelo = Str(QStringLiteral("cSelo"));
    ipi.qSelo = Int(QStringLiteral("qSelo"));
    ipi.cEnq = Str(QStringLiteral("cEnq"));

    // Kept only by a group that has neither IPITrib nor IPINT.
    ipi.CST = FNFe->Ide.tpNF == TpcnTipoNFe::tnEntrada ? TpcnCstIpi::ipi53 : TpcnCstIpi::ipi03;

    // IPITrib replaces the default CST and supplies the base, unit and rate values.
    if (!l.rExtrai(3, QStringLiteral("IPITrib")).isEmpty()) {
        ipi.CST = StrToCSTIPI(ok, Str(QStringLiteral("CST")));
        ipi.vBC = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBC"));
        ipi.qUnid = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("qUnid"));
        ipi.vUnid = Valor(TpcnTipoCampo::tcDe4, QStringLiteral("vUnid"));
        ipi.pIPI = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pIPI"));
        ipi.vIPI = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vIPI"));
    }
    // IPINT is read after IPITrib, so if both were present, IPINT's CST would be the one kept.
    if (!l.rExtrai(3, QStringLiteral("IPINT")).isEmpty())
        ipi.CST = StrToCSTIPI(ok, Str(QStringLiteral("CST")));
}

}  // namespace fiscal
