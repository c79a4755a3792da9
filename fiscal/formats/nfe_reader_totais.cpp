// The groups after the items: totals, transport, billing, payments, additional data, the
// signature, the consumer-invoice supplement and the authorisation protocol.

#include "fiscal/formats/nfe_reader.h"

using namespace Qt::Literals::StringLiterals;

namespace fiscal {

namespace {

// An integer written as text: empty or absent gives 0, anything but a whole number raises.
int TextoParaInteiro(const QString& s)
{
    // Surrounding whitespace is dropped first, so " 12 " gives 12 and text made only of spaces
    // gives 0.
    const QString t = s.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const int n = t.toInt(&ok, 10);
    // Text such as "1.5", "12a" or a value outside int range fails here. The message quotes the
    // text as received, before trimming.
    if (!ok)
        throw EConvertError(QStringLiteral("Could not convert variant of type (String) into type (Integer): '%1'").arg(s));
    return n;
}

}  // namespace

// Reads the ICMSTot, ISSQNtot and retTrib sub-groups of total. Without total it returns at once,
// and FNFe->Total keeps its previous content.
void TNFeR::LerTotal()
{
    TLeitor& l = *FLeitor;
    TTotal& total = FNFe->Total;
    bool ok = false;
    const auto de2 = [this](const QString& tag) { return Valor(TpcnTipoCampo::tcDe2, tag); };

    if (l.rExtrai(1, QStringLiteral("total")).isEmpty())
        return;

    if (!l.rExtrai(2, QStringLiteral("ICMSTot")).isEmpty()) {
        TICMSTot& t = total.ICMSTot;
        t.vBC = de2(u"vBC"_s);
        t.vICMS = de2(u"vICMS"_s);
        t.vICMSDeson = de2(u"vICMSDeson"_s);
        t.vFCPUFDest = de2(u"vFCPUFDest"_s);
        t.vICMSUFDest = de2(u"vICMSUFDest"_s);
        t.vICMSUFRemet = de2(u"vICMSUFRemet"_s);
        t.vFCP = de2(u"vFCP"_s);
        t.vBCST = de2(u"vBCST"_s);
        t.vST = de2(u"vST"_s);
        t.vFCPST = de2(u"vFCPST"_s);
        t.vFCPSTRet = de2(u"vFCPSTRet"_s);
        t.vProd = de2(u"vProd"_s);
        t.vFrete = de2(u"vFrete"_s);
        t.vSeg = de2(u"vSeg"_s);
        t.vDesc = de2(u"vDesc"_s);
        t.vII = de2(u"vII"_s);
        t.vIPI = de2(u"vIPI"_s);
        t.vIPIDevol = de2(u"vIPIDevol"_s);
        t.vPIS = de2(u"vPIS"_s);
        t.vCOFINS = de2(u"vCOFINS"_s);
        t.vOutro = de2(u"vOutro"_s);
        t.vNF = de2(u"vNF"_s);
        t.vTotTrib = de2(u"vTotTrib"_s);
    }

    if (!l.rExtrai(2, QStringLiteral("ISSQNtot")).isEmpty()) {
        TISSQNtot& t = total.ISSQNtot;
        t.vServ = de2(u"vServ"_s);
        t.vBC = de2(u"vBC"_s);
        t.vISS = de2(u"vISS"_s);
        t.vPIS = de2(u"vPIS"_s);
        t.vCOFINS = de2(u"vCOFINS"_s);
        // The later ISSQNtot fields, from dCompet to cRegTrib, are read only when Desde(3.00)
        // holds.
        if (Desde(3.00)) {
            t.dCompet = Data(TpcnTipoCampo::tcDat, QStringLiteral("dCompet"));
            t.vDeducao = de2(u"vDeducao"_s);
            t.vOutro = de2(u"vOutro"_s);
            t.vDescIncond = de2(u"vDescIncond"_s);
            t.vDescCond = de2(u"vDescCond"_s);
            t.vISSRet = de2(u"vISSRet"_s);
            t.cRegTrib = StrToRegTribISSQN(ok, Str(QStringLiteral("cRegTrib")));
        }
    }

    if (!l.rExtrai(2, QStringLiteral("retTrib")).isEmpty()) {
        TretTrib& t = total.retTrib;
        t.vRetPIS = de2(u"vRetPIS"_s);
        t.vRetCOFINS = de2(u"vRetCOFINS"_s);
        t.vRetCSLL = de2(u"vRetCSLL"_s);
        t.vBCIRRF = de2(u"vBCIRRF"_s);
        t.vIRRF = de2(u"vIRRF"_s);
        t.vBCRetPrev = de2(u"vBCRetPrev"_s);
        t.vRetPrev = de2(u"vRetPrev"_s);
    }
}

// Reads transp: freight mode, carrier, retained tax, vehicle, trailers, and volumes with their
// seals. Without transp nothing is touched, not even the two lists.
void TNFeR::LerTransp()
{
    TLeitor& l = *FLeitor;
    TTransp& transp = FNFe->Transp;
    bool ok = false;

    if (l.rExtrai(1, QStringLiteral("transp")).isEmpty())
        return;

    transp.modFrete = StrTomodFrete(ok, Str(QStringLiteral("modFrete")));
    transp.vagao = Str(QStringLiteral("vagao"));
    transp.balsa = Str(QStringLiteral("balsa"));

    if (!l.rExtrai(2, QStringLiteral("transporta")).isEmpty()) {
        TTransporta& t = transp.Transporta;
        t.CNPJCPF = l.rCampoCNPJCPF();
        t.xNome = Str(QStringLiteral("xNome"));
        t.IE = Str(QStringLiteral("IE"));
        t.xEnder = Str(QStringLiteral("xEnder"));
        t.xMun = Str(QStringLiteral("xMun"));
        t.UF = Str(QStringLiteral("UF"));
    }

    if (!l.rExtrai(2, QStringLiteral("retTransp")).isEmpty()) {
        TretTransp& r = transp.retTransp;
        r.vServ = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vServ"));
        r.vBCRet = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vBCRet"));
        r.pICMSRet = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("pICMSRet"));
        r.vICMSRet = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vICMSRet"));
        r.CFOP = Esp(QStringLiteral("CFOP"));
        // cMunFG goes through TextoParaInteiro, so an absent code gives 0 and a non-numeric one
        // raises EConvertError.
        r.cMunFG = TextoParaInteiro(Str(QStringLiteral("cMunFG")));
    }

    if (!l.rExtrai(2, QStringLiteral("veicTransp")).isEmpty()) {
        TveicTransp& v = transp.veicTransp;
        v.placa = Str(QStringLiteral("placa"));
        v.UF = Str(QStringLiteral("UF"));
        v.RNTC = Str(QStringLiteral("RNTC"));
    }

    // The list is cleared only after transp is found, then refilled from each reboque occurrence
    // in order.
    transp.Reboque.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("reboque"), QString(), i + 1).isEmpty(); ++i) {
        TreboqueCollectionItem& r = transp.Reboque.New();
        r.placa = Str(QStringLiteral("placa"));
        r.UF = Str(QStringLiteral("UF"));
        r.RNTC = Str(QStringLiteral("RNTC"));
    }

    transp.Vol.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("vol"), QString(), i + 1).isEmpty(); ++i) {
        TVolCollectionItem& v = transp.Vol.New();
        v.qVol = Int(QStringLiteral("qVol"));
        v.esp = Str(QStringLiteral("esp"));
        v.marca = Str(QStringLiteral("marca"));
        v.nVol = Str(QStringLiteral("nVol"));
        v.pesoL = Valor(TpcnTipoCampo::tcDe3, QStringLiteral("pesoL"));
        v.pesoB = Valor(TpcnTipoCampo::tcDe3, QStringLiteral("pesoB"));
        v.Lacres.Clear();
        // Seals are lacres elements at level 3, inside the current vol, and each vol's list starts
        // empty.
        for (int j = 0; !l.rExtrai(3, QStringLiteral("lacres"), QString(), j + 1).isEmpty(); ++j)
            v.Lacres.New().nLacre = Str(QStringLiteral("nLacre"));
    }
}

// Once cobr is found, reads fat and the dup list; both are searched at level 1, like cobr itself.
void TNFeR::LerCobr()
{
    TLeitor& l = *FLeitor;
    TCobr& cobr = FNFe->Cobr;

    if (l.rExtrai(1, QStringLiteral("cobr")).isEmpty())
        return;

    if (!l.rExtrai(1, QStringLiteral("fat")).isEmpty()) {
        cobr.Fat.nFat = Str(QStringLiteral("nFat"));
        cobr.Fat.vOrig = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vOrig"));
        cobr.Fat.vDesc = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDesc"));
        cobr.Fat.vLiq = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vLiq"));
    }

    cobr.Dup.Clear();
    for (int i = 0; !l.rExtrai(1, QStringLiteral("dup"), QString(), i + 1).isEmpty(); ++i) {
        TDupCollectionItem& d = cobr.Dup.New();
        d.nDup = Str(QStringLiteral("nDup"));
        d.dVenc = Data(TpcnTipoCampo::tcDat, QStringLiteral("dVenc"));
        d.vDup = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDup"));
    }
}

// Reads the payments. Before Desde(3.00) it returns with pag untouched, not even cleared.
void TNFeR::LerPag()
{
    TLeitor& l = *FLeitor;
    TpagCollection& pag = FNFe->pag;
    bool ok = false;

    if (!Desde(3.00))
        return;

    pag.Clear();
    QString grupo = QStringLiteral("pag");
    // From 4.00 on, vTroco comes from pag and the repeated group is detPag; below that, each pag
    // element is one payment. An invoice read as 3.10 therefore iterates pag, while one read as
    // 4.00 iterates detPag.
    if (Desde(4.00)) {
        if (!l.rExtrai(1, QStringLiteral("pag")).isEmpty())
            pag.vTroco = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vTroco"));
        grupo = QStringLiteral("detPag");
    }

    for (int i = 0; !l.rExtrai(1, grupo, QString(), i + 1).isEmpty(); ++i) {
        TpagCollectionItem& p = pag.New();
        p.indPag = StrToIndpag(ok, Str(QStringLiteral("indPag")));
        p.tPag = StrToFormaPagamento(ok, Str(QStringLiteral("tPag")));
        p.vPag = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vPag"));
        // card is optional inside a payment; without it, this code does not set the card fields.
        if (!l.rExtrai(2, QStringLiteral("card")).isEmpty()) {
            p.tpIntegra = StrTotpIntegra(ok, Str(QStringLiteral("tpIntegra")));
            p.CNPJ = Str(QStringLiteral("CNPJ"));
            p.tBand = StrToBandeiraCartao(ok, Str(QStringLiteral("tBand")));
            p.cAut = Str(QStringLiteral("cAut"));
        }
    }
}

// Reads infAdic: the two free texts and the obsCont, obsFisco and procRef lists. Each list is
// cleared only once infAdic is found.
void TNFeR::LerInfAdic()
{
    TLeitor& l = *FLeitor;
    TInfAdic& inf = FNFe->InfAdic;
    bool ok = false;

    if (l.rExtrai(1, QStringLiteral("infAdic")).isEmpty())
        return;

    inf.infAdFisco = Str(QStringLiteral("infAdFisco"));
    inf.infCpl = Str(QStringLiteral("infCpl"));

    inf.obsCont.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("obsCont"), QString(), i + 1).isEmpty(); ++i) {
        TobsContCollectionItem& o = inf.obsCont.New();
        // xCampo is an attribute of the obsCont element, while xTexto is a child element.
        o.xCampo = l.rAtributo(QStringLiteral("xCampo"));
        o.xTexto = Str(QStringLiteral("xTexto"));
    }

    inf.obsFisco.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("obsFisco"), QString(), i + 1).isEmpty(); ++i) {
        TobsFiscoCollectionItem& o = inf.obsFisco.New();
        o.xCampo = l.rAtributo(QStringLiteral("xCampo"));
        o.xTexto = Str(QStringLiteral("xTexto"));
    }

    inf.procRef.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("procRef"), QString(), i + 1).isEmpty(); ++i) {
        TprocRefCollectionItem& p = inf.procRef.New();
        p.nProc = Str(QStringLiteral("nProc"));
        p.indProc = StrToindProc(ok, Str(QStringLiteral("indProc")));
    }
}

// exporta is written only when present; otherwise the object behind FNFe->exporta is left as it
// was.
void TNFeR::LerExporta()
{
    if (FLeitor->rExtrai(1, QStringLiteral("exporta")).isEmpty())
        return;
    TExporta& e = *FNFe->exporta;
    e.UFembarq = Str(QStringLiteral("UFEmbarq"));
    e.xLocEmbarq = Str(QStringLiteral("xLocEmbarq"));
    e.UFSaidaPais = Str(QStringLiteral("UFSaidaPais"));
    e.xLocExporta = Str(QStringLiteral("xLocExporta"));
    e.xLocDespacho = Str(QStringLiteral("xLocDespacho"));
}

// As with exporta, the object behind FNFe->compra changes only when compra is found.
void TNFeR::LerCompra()
{
    if (FLeitor->rExtrai(1, QStringLiteral("compra")).isEmpty())
        return;
    TCompra& c = *FNFe->compra;
    c.xNEmp = Str(QStringLiteral("xNEmp"));
    c.xPed = Str(QStringLiteral("xPed"));
    c.xCont = Str(QStringLiteral("xCont"));
}

// Reads cana with its forDia and deduc lists; both lists are cleared only once cana is found.
void TNFeR::LerCana()
{
    TLeitor& l = *FLeitor;

    if (l.rExtrai(1, QStringLiteral("cana")).isEmpty())
        return;
    TCana& cana = *FNFe->cana;

    cana.safra = Str(QStringLiteral("safra"));
    cana.ref = Str(QStringLiteral("ref"));
    cana.qTotMes = Dbl(QStringLiteral("qTotMes"));
    cana.qTotAnt = Dbl(QStringLiteral("qTotAnt"));
    cana.qTotGer = Dbl(QStringLiteral("qTotGer"));
    cana.vFor = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vFor"));
    cana.vTotDed = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vTotDed"));
    cana.vLiqFor = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vLiqFor"));

    cana.fordia.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("forDia"), QString(), i + 1).isEmpty(); ++i) {
        TForDiaCollectionItem& f = cana.fordia.New();
        // dia is an attribute of forDia, and an absent one gives 0 through TextoParaInteiro.
        f.dia = TextoParaInteiro(l.rAtributo(QStringLiteral("dia")));
        f.qtde = Valor(TpcnTipoCampo::tcDe10, QStringLiteral("qtde"));
    }

    cana.deduc.Clear();
    for (int i = 0; !l.rExtrai(2, QStringLiteral("deduc"), QString(), i + 1).isEmpty(); ++i) {
        TDeducCollectionItem& d = cana.deduc.New();
        d.xDed = Str(QStringLiteral("xDed"));
        d.vDed = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDed"));
    }
}

// infRespTec is read only when present. idCSRT is read as an integer and the other fields as text.
void TNFeR::LerInfRespTec()
{
    if (FLeitor->rExtrai(1, QStringLiteral("infRespTec")).isEmpty())
        return;
    TinfRespTec& r = FNFe->infRespTec;
    r.CNPJ = Str(QStringLiteral("CNPJ"));
    r.xContato = Str(QStringLiteral("xContato"));
    r.email = Str(QStringLiteral("email"));
    r.fone = Str(QStringLiteral("fone"));
    r.idCSRT = Int(QStringLiteral("idCSRT"));
    r.hashCSRT = Str(QStringLiteral("hashCSRT"));
}

// Reads the reference URI, digest, signature value and certificate from the invoice's Signature
// element.
void TNFeR::LerSignature()
{
    TLeitor& l = *FLeitor;
    TSignature& s = FNFe->signature;
    // The invoice's own Signature, beside its infNFe; a prefixed one is read from the NFe element.
    const int nivel = CortarNFe();
    // When nivel is 0 the group is empty, so the reads below run on an empty group.
    l.Grupo = nivel > 0 ? l.rElemento(nivel + 1, QStringLiteral("Signature")) : QString();
    if (l.Grupo.isEmpty() && nivel > 0)
        l.Grupo = l.FNivel[nivel];
    s.URI = l.rAtributo(QStringLiteral("Reference URI="));
    s.DigestValue = Str(QStringLiteral("DigestValue"));
    s.SignatureValue = Str(QStringLiteral("SignatureValue"));
    // One certificate signs a shop's invoices for months: equal texts share one copy, so a
    // month of models held at once does not keep thousands of copies of it.
    thread_local QString ultimoCertificado;
    const QString certificado = Str(QStringLiteral("X509Certificate"));
    // thread_local keeps one cached text per thread, so reads on different threads never touch
    // each other's copy; a new certificate text replaces the cache.
    if (certificado != ultimoCertificado)
        ultimoCertificado = certificado;
    s.X509Certificate = ultimoCertificado;
}

// Reads qrCode and urlChave from infNFeSupl, and returns at once when CortarNFe gives 0 or no
// infNFeSupl is found at the next level.
void TNFeR::LerInfNFeSupl()
{
    const int nivel = CortarNFe();
    if (nivel == 0 || FLeitor->rElemento(nivel + 1, QStringLiteral("infNFeSupl")).isEmpty())
        return;
    TinfNFeSupl& s = FNFe->infNFeSupl;
    QString qr = Str(QStringLiteral("qrCode"));
    // A QR-code text written as character data arrives bare.
    const qsizetype a = qr.indexOf(QLatin1String("<![CDATA["));
    if (a >= 0)
        qr.remove(a, 9);
    const qsizetype b = qr.indexOf(QLatin1String("]]>"));
    if (b >= 0)
        qr.remove(b, 3);
    s.qrCode = qr;
    s.urlChave = Str(QStringLiteral("urlChave"));
}

// Reads the authorisation protocol. The reads need CortarNFe to return 2 and both protNFe and
// infProt to be found; otherwise procNFe is left as it was.
void TNFeR::LerProtNFe()
{
    // the protocol beside the invoice in an nfeProc, its fields inside infProt
    if (CortarNFe() != 2 || FLeitor->rElemento(2, QStringLiteral("protNFe")).isEmpty() ||
        FLeitor->rElemento(3, QStringLiteral("infProt")).isEmpty())
        return;
    TProcNFe& p = FNFe->procNFe;
    bool ok = false;
    p.tpAmb = StrToTpAmb(ok, Str(QStringLiteral("tpAmb")));
    p.verAplic = Str(QStringLiteral("verAplic"));
    p.chNFe = Str(QStringLiteral("chNFe"));
    p.dhRecbto = Data(TpcnTipoCampo::tcDatHor, QStringLiteral("dhRecbto"));
    p.nProt = Str(QStringLiteral("nProt"));
    p.digVal = Str(QStringLiteral("digVal"));
    p.cStat = Int(QStringLiteral("cStat"));
    p.xMotivo = Str(QStringLiteral("xMotivo"));
    // cStat and cMsg are read as integers; tpAmb goes through its table and dhRecbto is read as a
    // date and time.
    p.cMsg = Int(QStringLiteral("cMsg"));
    p.xMsg = Str(QStringLiteral("xMsg"));
}

}  // namespace fiscal
