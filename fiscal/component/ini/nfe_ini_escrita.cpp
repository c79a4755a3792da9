/*
 * Writes an invoice model as INI text, section by section, in a fixed order. GerarNFeIniTexto
 * first checks every list against NFE_INI_MAX_ENTRADAS, so an oversized list throws before
 * anything is built. The Gravar functions then fill one Escritor in this order: header, parties,
 * each item's product and tax sections, totals, transport, then billing, payment, extra data and
 * protocol. Escritor keeps sections and keys in first-write order, matches names without regard to
 * case and rewrites a repeated key in place; Texto joins everything with CR LF. Repeated groups
 * get three-digit suffixes from N3, with the item number first and the entry number after it.
 */
#include "fiscal/component/ini/nfe_ini.h"

#include "fiscal/base/format_settings.h"
#include "fiscal/component/dfe_component.h"

#include <QRegularExpression>

#include <vector>

namespace fiscal {

namespace {

// Pads to three digits, so 7 gives "007"; 1000 would give "1000", and the size check keeps every
// index within three digits.
QString N3(int n) { return QString::number(n).rightJustified(3, QLatin1Char('0')); }

// Line breaks become ";" and the backslash of a "\xHH" sequence "\x5C", so that a value stays on
// its line and reads back as written.
QString ValorSeguro(QString v)
{
    // Matches a backslash only when "x" and two hex digits follow; the lookahead leaves those
    // three characters in place. Example: a value "\x41" is written as "\x5Cx41", which
    // DecodificarEscapes reads back in one pass as "\x41" and not as "A".
    static const QRegularExpression escape(QStringLiteral("\\\\(?=x[0-9A-Fa-f]{2})"));
    v.replace(escape, QStringLiteral("\\x5C"));
    // CR LF is replaced before lone CR and LF, so a Windows line break becomes one ";" rather than
    // two.
    v.replace(QLatin1String("\r\n"), QLatin1String(";"));
    v.replace(QLatin1Char('\n'), QLatin1Char(';'));
    v.replace(QLatin1Char('\r'), QLatin1Char(';'));
    return v;
}

// Sections and keys in the order first written; names compare without regard to case.
class Escritor {
public:
    // A key already in the section, in any case, keeps its place and its first spelling and only
    // takes the new value; a new key goes to the end of the section.
    void Str(const QString& secao, const QString& chave, const QString& valor)
    {
        auto& chaves = Secao(secao);
        for (auto& [k, v] : chaves)
            if (SameTextAscii(k, chave)) {
                v = ValorSeguro(valor);
                return;
            }
        chaves.emplace_back(chave, ValorSeguro(valor));
    }
    void Int(const QString& secao, const QString& chave, qint64 valor) { Str(secao, chave, QString::number(valor)); }
    // Decimal and date text use the RORuConsts() settings, so separators and date layout follow
    // those settings.
    void Dec(const QString& secao, const QString& chave, double valor)
    {
        Str(secao, chave, FloatToStr(valor, RORuConsts()));
    }
    void Mon(const QString& secao, const QString& chave, Currency valor) { Dec(secao, chave, valor.ToDouble()); }
    void DataHora(const QString& secao, const QString& chave, TDateTime valor)
    {
        Str(secao, chave, FormatDateTime(QStringLiteral("c"), valor, RORuConsts()));
    }
    // Only the short date format is applied, so the time part is dropped; DataHora above writes
    // the "c" format instead.
    void Data(const QString& secao, const QString& chave, TDateTime valor)
    {
        Str(secao, chave, FormatDateTime(RORuConsts().ShortDateFormat, valor, RORuConsts()));
    }

    // Sections come out in creation order, each as a "[name]" line followed by its key lines.
    // Every line ends with CR LF, with no blank line between sections.
    QString Texto() const
    {
        QString out;
        for (const auto& [nome, chaves] : secoes_) {
            out += QLatin1Char('[') + nome + QLatin1String("]\r\n");
            for (const auto& [k, v] : chaves)
                out += k + QLatin1Char('=') + v + QLatin1String("\r\n");
        }
        return out;
    }

private:
    using Chaves = std::vector<std::pair<QString, QString>>;
    // Returns a reference into secoes_. Adding another section may reallocate the vector, so Str
    // uses the reference before any new section is made.
    Chaves& Secao(const QString& nome)
    {
        for (auto& [n, c] : secoes_)
            if (SameTextAscii(n, nome))
                return c;
        // A new section goes to the end, so section order is the order of first write.
        secoes_.emplace_back(nome, Chaves());
        return secoes_.back().second;
    }
    // An ordered list of sections, each with its ordered key-value pairs; the vectors keep write
    // order, which the output depends on.
    std::vector<std::pair<QString, Chaves>> secoes_;
};

// Throws for more than NFE_INI_MAX_ENTRADAS entries and names the list and both numbers in the
// message; exactly the maximum passes.
void VerificarTamanho(int quantidade, const char* lista)
{
    if (quantidade > NFE_INI_MAX_ENTRADAS)
        throw ERORuNFeException(QStringLiteral("Lista %1 com %2 entradas: o INI comporta no máximo %3.")
                                    .arg(QLatin1String(lista))
                                    .arg(quantidade)
                                    .arg(NFE_INI_MAX_ENTRADAS));
}

// Covers every list that gets numbered sections, including the nested per-item and per-volume
// ones. It runs before the writer exists, so an oversized list yields an exception and no partial
// text.
void VerificarListas(const TNFe& NFe)
{
    VerificarTamanho(NFe.Ide.NFref.Count(), "NFRef");
    VerificarTamanho(NFe.Det.Count(), "Produto");
    for (const TDetCollectionItem& det : NFe.Det) {
        const TProd& p = det.Prod;
        VerificarTamanho(p.NVE.Count(), "NVE");
        VerificarTamanho(p.rastro.Count(), "Rastro");
        VerificarTamanho(p.DI.Count(), "DI");
        // Each DI's additions are checked separately, because each DI gets its own three-digit
        // range of additions.
        for (const TDICollectionItem& di : p.DI)
            VerificarTamanho(di.adi.Count(), "LADI");
        VerificarTamanho(p.detExport.Count(), "detExport");
        VerificarTamanho(p.med.Count(), "Medicamento");
        VerificarTamanho(p.arma.Count(), "Arma");
    }
    VerificarTamanho(NFe.Transp.Reboque.Count(), "Reboque");
    VerificarTamanho(NFe.Transp.Vol.Count(), "Volume");
    for (const TVolCollectionItem& vol : NFe.Transp.Vol)
        VerificarTamanho(vol.Lacres.Count(), "Lacre");
    VerificarTamanho(NFe.Cobr.Dup.Count(), "Duplicata");
    VerificarTamanho(NFe.pag.Count(), "pag");
    VerificarTamanho(NFe.InfAdic.obsCont.Count(), "InfAdic");
    VerificarTamanho(NFe.InfAdic.obsFisco.Count(), "ObsFisco");
    VerificarTamanho(NFe.InfAdic.procRef.Count(), "procRef");
    VerificarTamanho(NFe.cana.fordia.Count(), "forDia");
    VerificarTamanho(NFe.cana.deduc.Count(), "deduc");
}

// Writes infNFe and Identificacao, both always, then one NFRefnnn section for each referenced
// document that has a key field.
void GravarCabecalho(Escritor& W, const TNFe& NFe)
{
    QString s = QStringLiteral("infNFe");
    W.Str(s, QStringLiteral("ID"), NFe.infNFe.ID);
    W.Dec(s, QStringLiteral("Versao"), NFe.infNFe.GetVersao());

    const TIde& ide = NFe.Ide;
    s = QStringLiteral("Identificacao");
    W.Int(s, QStringLiteral("cUF"), ide.cUF);
    W.Int(s, QStringLiteral("Codigo"), ide.cNF);
    W.Str(s, QStringLiteral("natOp"), ide.natOp);
    W.Str(s, QStringLiteral("indPag"), IndpagToStr(ide.indPag));
    W.Int(s, QStringLiteral("Modelo"), ide.modelo);
    W.Int(s, QStringLiteral("Serie"), ide.serie);
    W.Int(s, QStringLiteral("nNF"), ide.nNF);
    // dEmi and dSaiEnt keep their time; dhCont below is written as a date only.
    W.DataHora(s, QStringLiteral("dEmi"), ide.dEmi);
    W.DataHora(s, QStringLiteral("dSaiEnt"), ide.dSaiEnt);
    W.Str(s, QStringLiteral("tpNF"), tpNFToStr(ide.tpNF));
    W.Str(s, QStringLiteral("idDest"), DestinoOperacaoToStr(ide.idDest));
    W.Int(s, QStringLiteral("cMunFG"), ide.cMunFG);
    W.Str(s, QStringLiteral("tpAmb"), TpAmbToStr(ide.tpAmb));
    W.Str(s, QStringLiteral("tpImp"), TpImpToStr(ide.tpImp));
    W.Str(s, QStringLiteral("tpemis"), TpEmisToStr(ide.tpEmis));
    W.Str(s, QStringLiteral("finNFe"), FinNFeToStr(ide.finNFe));
    W.Str(s, QStringLiteral("indFinal"), ConsumidorFinalToStr(ide.indFinal));
    W.Str(s, QStringLiteral("indPres"), PresencaCompradorToStr(ide.indPres));
    W.Str(s, QStringLiteral("procEmi"), procEmiToStr(ide.procEmi));
    W.Str(s, QStringLiteral("verProc"), ide.verProc);
    W.Data(s, QStringLiteral("dhCont"), ide.dhCont);
    W.Str(s, QStringLiteral("xJust"), ide.xJust);

    // The first non-blank field among refNFe, RefNF.CNPJ, RefNFP.CNPJCPF, refCTe and RefECF.nCOO
    // decides the Tipo and the keys written. An entry with all of them blank writes no section.
    for (int i = 0; i < ide.NFref.Count(); ++i) {
        const TNFrefCollectionItem& r = ide.NFref[i];
        // The suffix follows the list index, not a count of written sections, so a blank second
        // entry gives NFRef001 then NFRef003.
        s = QStringLiteral("NFRef") + N3(i + 1);
        if (!r.refNFe.trimmed().isEmpty()) {
            W.Str(s, QStringLiteral("Tipo"), QStringLiteral("NFe"));
            W.Str(s, QStringLiteral("refNFe"), r.refNFe);
        } else if (!r.RefNF.CNPJ.trimmed().isEmpty()) {
            W.Str(s, QStringLiteral("Tipo"), QStringLiteral("NF"));
            W.Int(s, QStringLiteral("cUF"), r.RefNF.cUF);
            W.Str(s, QStringLiteral("AAMM"), r.RefNF.AAMM);
            W.Str(s, QStringLiteral("CNPJ"), r.RefNF.CNPJ);
            W.Int(s, QStringLiteral("Modelo"), r.RefNF.modelo);
            W.Int(s, QStringLiteral("Serie"), r.RefNF.serie);
            W.Int(s, QStringLiteral("nNF"), r.RefNF.nNF);
        } else if (!r.RefNFP.CNPJCPF.trimmed().isEmpty()) {
            W.Str(s, QStringLiteral("Tipo"), QStringLiteral("NFP"));
            W.Int(s, QStringLiteral("cUF"), r.RefNFP.cUF);
            W.Str(s, QStringLiteral("AAMM"), r.RefNFP.AAMM);
            // The NFP reference's CNPJCPF is written under the key CNPJ, and its model is written
            // as text.
            W.Str(s, QStringLiteral("CNPJ"), r.RefNFP.CNPJCPF);
            W.Str(s, QStringLiteral("IE"), r.RefNFP.IE);
            W.Str(s, QStringLiteral("Modelo"), r.RefNFP.modelo);
            W.Int(s, QStringLiteral("Serie"), r.RefNFP.serie);
            W.Int(s, QStringLiteral("nNF"), r.RefNFP.nNF);
        } else if (!r.refCTe.trimmed().isEmpty()) {
            W.Str(s, QStringLiteral("Tipo"), QStringLiteral("CTe"));
            W.Str(s, QStringLiteral("refCTe"), r.refCTe);
        } else if (!r.RefECF.nCOO.trimmed().isEmpty()) {
            W.Str(s, QStringLiteral("Tipo"), QStringLiteral("ECF"));
            W.Str(s, QStringLiteral("modelo"), ECFModRefToStr(r.RefECF.modelo));
            W.Str(s, QStringLiteral("nECF"), r.RefECF.nECF);
            W.Str(s, QStringLiteral("nCOO"), r.RefECF.nCOO);
        }
    }
}

// Emitente and Destinatario are always written. Avulsa is written only when its CNPJ is set, and
// Retirada and Entrega only when their CNPJCPF is set.
void GravarPartes(Escritor& W, const TNFe& NFe)
{
    QString s = QStringLiteral("Emitente");
    const TEmit& e = NFe.Emit;
    W.Str(s, QStringLiteral("CNPJCPF"), e.CNPJCPF);
    W.Str(s, QStringLiteral("xNome"), e.xNome);
    W.Str(s, QStringLiteral("xFant"), e.xFant);
    W.Str(s, QStringLiteral("IE"), e.IE);
    W.Str(s, QStringLiteral("IEST"), e.IEST);
    W.Str(s, QStringLiteral("IM"), e.IM);
    W.Str(s, QStringLiteral("CNAE"), e.CNAE);
    W.Str(s, QStringLiteral("CRT"), CRTToStr(e.CRT));
    W.Str(s, QStringLiteral("xLgr"), e.EnderEmit.xLgr);
    W.Str(s, QStringLiteral("nro"), e.EnderEmit.nro);
    W.Str(s, QStringLiteral("xCpl"), e.EnderEmit.xCpl);
    W.Str(s, QStringLiteral("xBairro"), e.EnderEmit.xBairro);
    W.Int(s, QStringLiteral("cMun"), e.EnderEmit.cMun);
    W.Str(s, QStringLiteral("xMun"), e.EnderEmit.xMun);
    W.Str(s, QStringLiteral("UF"), e.EnderEmit.UF);
    W.Int(s, QStringLiteral("CEP"), e.EnderEmit.CEP);
    W.Int(s, QStringLiteral("cPais"), e.EnderEmit.cPais);
    W.Str(s, QStringLiteral("xPais"), e.EnderEmit.xPais);
    W.Str(s, QStringLiteral("Fone"), e.EnderEmit.fone);

    const TAvulsa& a = NFe.Avulsa;
    // An empty CNPJ means no Avulsa section at all, not an empty one.
    if (!a.CNPJ.isEmpty()) {
        s = QStringLiteral("Avulsa");
        W.Str(s, QStringLiteral("CNPJ"), a.CNPJ);
        W.Str(s, QStringLiteral("xOrgao"), a.xOrgao);
        W.Str(s, QStringLiteral("matr"), a.matr);
        W.Str(s, QStringLiteral("xAgente"), a.xAgente);
        W.Str(s, QStringLiteral("fone"), a.fone);
        W.Str(s, QStringLiteral("UF"), a.UF);
        W.Str(s, QStringLiteral("nDAR"), a.nDAR);
        W.Data(s, QStringLiteral("dEmi"), a.dEmi);
        W.Mon(s, QStringLiteral("vDAR"), a.vDAR);
        W.Str(s, QStringLiteral("repEmi"), a.repEmi);
        W.Data(s, QStringLiteral("dPag"), a.dPag);
    }

    s = QStringLiteral("Destinatario");
    const TDest& d = NFe.Dest;
    // idEstrangeiro is written only when present, ahead of CNPJCPF.
    if (!d.idEstrangeiro.isEmpty())
        W.Str(s, QStringLiteral("idEstrangeiro"), d.idEstrangeiro);
    W.Str(s, QStringLiteral("CNPJCPF"), d.CNPJCPF);
    W.Str(s, QStringLiteral("xNome"), d.xNome);
    W.Str(s, QStringLiteral("indIEDest"), indIEDestToStr(d.indIEDest));
    W.Str(s, QStringLiteral("IE"), d.IE);
    W.Str(s, QStringLiteral("ISUF"), d.ISUF);
    W.Str(s, QStringLiteral("IM"), d.IM);
    W.Str(s, QStringLiteral("Email"), d.Email);
    W.Str(s, QStringLiteral("xLgr"), d.EnderDest.xLgr);
    W.Str(s, QStringLiteral("nro"), d.EnderDest.nro);
    W.Str(s, QStringLiteral("xCpl"), d.EnderDest.xCpl);
    W.Str(s, QStringLiteral("xBairro"), d.EnderDest.xBairro);
    W.Int(s, QStringLiteral("cMun"), d.EnderDest.cMun);
    W.Str(s, QStringLiteral("xMun"), d.EnderDest.xMun);
    W.Str(s, QStringLiteral("UF"), d.EnderDest.UF);
    W.Int(s, QStringLiteral("CEP"), d.EnderDest.CEP);
    W.Int(s, QStringLiteral("cPais"), d.EnderDest.cPais);
    W.Str(s, QStringLiteral("xPais"), d.EnderDest.xPais);
    W.Str(s, QStringLiteral("Fone"), d.EnderDest.fone);

    // A generic lambda, so one key list serves both location types; they only need the members
    // read here.
    auto gravarLocal = [&W](const QString& sec, const auto& local) {
        if (local.CNPJCPF.isEmpty())
            return;
        W.Str(sec, QStringLiteral("CNPJCPF"), local.CNPJCPF);
        W.Str(sec, QStringLiteral("xLgr"), local.xLgr);
        W.Str(sec, QStringLiteral("nro"), local.nro);
        W.Str(sec, QStringLiteral("xCpl"), local.xCpl);
        W.Str(sec, QStringLiteral("xBairro"), local.xBairro);
        W.Int(sec, QStringLiteral("cMun"), local.cMun);
        W.Str(sec, QStringLiteral("xMun"), local.xMun);
        W.Str(sec, QStringLiteral("UF"), local.UF);
    };
    gravarLocal(QStringLiteral("Retirada"), NFe.Retirada);
    gravarLocal(QStringLiteral("Entrega"), NFe.Entrega);
}

// Writes the ProdutoNNN section and the item's groups, all keyed by the item suffix ii; versao
// selects the medicine layout. pDevol and vIPIDevol appear in the product section and again, when
// pDevol is positive, in impostoDevol.
void GravarProduto(Escritor& W, const TDetCollectionItem& det, const QString& ii, double versao)
{
    const TProd& p = det.Prod;
    // s is reused for each sub-group below, so every W call takes its section from the most recent
    // assignment.
    QString s = QStringLiteral("Produto") + ii;
    W.Int(s, QStringLiteral("nItem"), p.nItem);
    W.Str(s, QStringLiteral("infAdProd"), det.infAdProd);
    W.Str(s, QStringLiteral("cProd"), p.cProd);
    W.Str(s, QStringLiteral("cEAN"), p.cEAN);
    W.Str(s, QStringLiteral("xProd"), p.xProd);
    W.Str(s, QStringLiteral("NCM"), p.NCM);
    W.Str(s, QStringLiteral("CEST"), p.CEST);
    W.Str(s, QStringLiteral("indEscala"), IndEscalaToStr(p.indEscala));
    W.Str(s, QStringLiteral("CNPJFab"), p.CNPJFab);
    W.Str(s, QStringLiteral("cBenef"), p.cBenef);
    W.Str(s, QStringLiteral("EXTIPI"), p.EXTIPI);
    W.Str(s, QStringLiteral("CFOP"), p.CFOP);
    W.Str(s, QStringLiteral("uCom"), p.uCom);
    W.Mon(s, QStringLiteral("qCom"), p.qCom);
    W.Dec(s, QStringLiteral("vUnCom"), p.vUnCom);
    W.Mon(s, QStringLiteral("vProd"), p.vProd);
    W.Str(s, QStringLiteral("cEANTrib"), p.cEANTrib);
    W.Str(s, QStringLiteral("uTrib"), p.uTrib);
    W.Mon(s, QStringLiteral("qTrib"), p.qTrib);
    W.Dec(s, QStringLiteral("vUnTrib"), p.vUnTrib);
    W.Mon(s, QStringLiteral("vFrete"), p.vFrete);
    W.Mon(s, QStringLiteral("vSeg"), p.vSeg);
    W.Mon(s, QStringLiteral("vDesc"), p.vDesc);
    W.Mon(s, QStringLiteral("vOutro"), p.vOutro);
    W.Str(s, QStringLiteral("IndTot"), indTotToStr(p.IndTot));
    W.Str(s, QStringLiteral("xPed"), p.xPed);
    W.Str(s, QStringLiteral("nItemPed"), p.nItemPed);
    W.Str(s, QStringLiteral("nFCI"), p.nFCI);
    W.Str(s, QStringLiteral("nRECOPI"), p.nRECOPI);
    W.Mon(s, QStringLiteral("pDevol"), det.pDevol);
    W.Mon(s, QStringLiteral("vIPIDevol"), det.vIPIDevol);
    W.Mon(s, QStringLiteral("vTotTrib"), det.Imposto.vTotTrib);

    // The NVE, Rastro and DI loops stop at the first entry with an empty key field, so later
    // entries are not written even when filled.
    for (int n = 0; n < p.NVE.Count() && !p.NVE[n].NVE.isEmpty(); ++n)
        W.Str(QStringLiteral("NVE") + ii + N3(n + 1), QStringLiteral("NVE"), p.NVE[n].NVE);

    for (int n = 0; n < p.rastro.Count() && !p.rastro[n].nLote.isEmpty(); ++n) {
        const TRastroCollectionItem& r = p.rastro[n];
        s = QStringLiteral("Rastro") + ii + N3(n + 1);
        W.Str(s, QStringLiteral("nLote"), r.nLote);
        W.Mon(s, QStringLiteral("qLote"), r.qLote);
        W.DataHora(s, QStringLiteral("dFab"), r.dFab);
        W.DataHora(s, QStringLiteral("dVal"), r.dVal);
        W.Str(s, QStringLiteral("cAgreg"), r.cAgreg);
    }

    for (int n = 0; n < p.DI.Count() && !p.DI[n].nDi.isEmpty(); ++n) {
        const TDICollectionItem& di = p.DI[n];
        s = QStringLiteral("DI") + ii + N3(n + 1);
        W.Str(s, QStringLiteral("nDi"), di.nDi);
        W.Data(s, QStringLiteral("dDi"), di.dDi);
        W.Str(s, QStringLiteral("xLocDesemb"), di.xLocDesemb);
        W.Str(s, QStringLiteral("UFDesemb"), di.UFDesemb);
        W.Data(s, QStringLiteral("dDesemb"), di.dDesemb);
        W.Str(s, QStringLiteral("cExportador"), di.cExportador);
        W.Str(s, QStringLiteral("tpViaTransp"), TipoViaTranspToStr(di.tpViaTransp));
        // vAFRMM is written only for maritime transport, and CNPJ and UFTerceiro only when the
        // intermediation is not on own account.
        if (di.tpViaTransp == TpcnTipoViaTransp::tvMaritima)
            W.Mon(s, QStringLiteral("vAFRMM"), di.vAFRMM);
        W.Str(s, QStringLiteral("tpIntermedio"), TipoIntermedioToStr(di.tpIntermedio));
        if (di.tpIntermedio != TpcnTipoIntermedio::tiContaPropria) {
            W.Str(s, QStringLiteral("CNPJ"), di.CNPJ);
            W.Str(s, QStringLiteral("UFTerceiro"), di.UFTerceiro);
        }
        for (int a = 0; a < di.adi.Count(); ++a) {
            const TAdiCollectionItem& adi = di.adi[a];
            // Addition sections carry the item, DI and addition numbers: item 1, DI 2, addition 3
            // gives "LADI001002003".
            const QString as = QStringLiteral("LADI") + ii + N3(n + 1) + N3(a + 1);
            W.Int(as, QStringLiteral("nAdicao"), adi.nAdicao);
            W.Int(as, QStringLiteral("nSeqAdi"), adi.nSeqAdi);
            W.Str(as, QStringLiteral("cFabricante"), adi.cFabricante);
            W.Mon(as, QStringLiteral("vDescDI"), adi.vDescDI);
            W.Str(as, QStringLiteral("nDraw"), adi.nDraw);
        }
    }

    // Entries without nDraw are skipped and the loop goes on. Numbering still follows the entry
    // index, so a skipped entry leaves a gap.
    for (int n = 0; n < p.detExport.Count(); ++n) {
        const TdetExportCollectionItem& ex = p.detExport[n];
        if (ex.nDraw.isEmpty())
            continue;
        s = QStringLiteral("detExport") + ii + N3(n + 1);
        W.Str(s, QStringLiteral("nDraw"), ex.nDraw);
        W.Str(s, QStringLiteral("nRe"), ex.nRE);
        W.Str(s, QStringLiteral("chNFe"), ex.chNFe);
        W.Mon(s, QStringLiteral("qExport"), ex.qExport);
    }

    // Currency() is zero, so impostoDevol appears only for a positive percentage.
    if (det.pDevol > Currency()) {
        s = QStringLiteral("impostoDevol") + ii;
        W.Mon(s, QStringLiteral("pDevol"), det.pDevol);
        W.Mon(s, QStringLiteral("vIPIDevol"), det.vIPIDevol);
    }

    const TveicProd& v = p.veicProd;
    // A vehicle section is written only when the chassis is set.
    if (!v.chassi.isEmpty()) {
        s = QStringLiteral("Veiculo") + ii;
        W.Str(s, QStringLiteral("tpOP"), tpOPToStr(v.tpOP));
        W.Str(s, QStringLiteral("Chassi"), v.chassi);
        W.Str(s, QStringLiteral("cCor"), v.cCor);
        W.Str(s, QStringLiteral("xCor"), v.xCor);
        W.Str(s, QStringLiteral("pot"), v.pot);
        W.Str(s, QStringLiteral("Cilin"), v.Cilin);
        W.Str(s, QStringLiteral("pesoL"), v.pesoL);
        W.Str(s, QStringLiteral("pesoB"), v.pesoB);
        W.Str(s, QStringLiteral("nSerie"), v.nSerie);
        W.Str(s, QStringLiteral("tpComb"), v.tpComb);
        W.Str(s, QStringLiteral("nMotor"), v.nMotor);
        W.Str(s, QStringLiteral("CMT"), v.CMT);
        W.Str(s, QStringLiteral("dist"), v.dist);
        W.Int(s, QStringLiteral("anoMod"), v.anoMod);
        W.Int(s, QStringLiteral("anoFab"), v.anoFab);
        W.Str(s, QStringLiteral("tpPint"), v.tpPint);
        W.Int(s, QStringLiteral("tpVeic"), v.tpVeic);
        W.Int(s, QStringLiteral("espVeic"), v.espVeic);
        W.Str(s, QStringLiteral("VIN"), v.VIN);
        W.Str(s, QStringLiteral("condVeic"), condVeicToStr(v.condVeic));
        W.Str(s, QStringLiteral("cMod"), v.cMod);
        W.Str(s, QStringLiteral("cCorDENATRAN"), v.cCorDENATRAN);
        W.Int(s, QStringLiteral("lota"), v.lota);
        W.Int(s, QStringLiteral("tpRest"), v.tpRest);
    }

    for (int n = 0; n < p.med.Count(); ++n) {
        const TmedCollectionItem& m = p.med[n];
        s = QStringLiteral("Medicamento") + ii + N3(n + 1);
        // For layout 4.0 and later, medicine entries carry cProdANVISA and xMotivoIsencao; earlier
        // layouts carry lot, quantity and dates. vPMC is written for both.
        if (versao >= 4.0) {
            W.Str(s, QStringLiteral("cProdANVISA"), m.cProdANVISA);
            W.Str(s, QStringLiteral("xMotivoIsencao"), m.xMotivoIsencao);
        } else {
            W.Str(s, QStringLiteral("nLote"), m.nLote);
            W.Mon(s, QStringLiteral("qLote"), m.qLote);
            W.Data(s, QStringLiteral("dFab"), m.dFab);
            W.Data(s, QStringLiteral("dVal"), m.dVal);
        }
        W.Mon(s, QStringLiteral("vPMC"), m.vPMC);
    }

    for (int n = 0; n < p.arma.Count(); ++n) {
        const TarmaCollectionItem& a = p.arma[n];
        s = QStringLiteral("Arma") + ii + N3(n + 1);
        W.Str(s, QStringLiteral("tpArma"), tpArmaToStr(a.tpArma));
        W.Str(s, QStringLiteral("nSerie"), a.nSerie);
        W.Str(s, QStringLiteral("nCano"), a.nCano);
        W.Str(s, QStringLiteral("descr"), a.descr);
    }

    const TComb& c = p.comb;
    // A positive cProdANP turns on the whole fuel block. Combustivel, CIDE, encerrante and
    // ICMSComb are always written together, and ICMSInter and ICMSCons only when their bases are
    // positive.
    if (c.cProdANP > 0) {
        s = QStringLiteral("Combustivel") + ii;
        W.Int(s, QStringLiteral("cProdANP"), c.cProdANP);
        W.Mon(s, QStringLiteral("pMixGN"), c.pMixGN);
        W.Str(s, QStringLiteral("descANP"), c.descANP);
        W.Mon(s, QStringLiteral("pGLP"), c.pGLP);
        W.Mon(s, QStringLiteral("pGNn"), c.pGNn);
        W.Mon(s, QStringLiteral("pGNi"), c.pGNi);
        W.Mon(s, QStringLiteral("vPart"), c.vPart);
        W.Str(s, QStringLiteral("CODIF"), c.CODIF);
        W.Mon(s, QStringLiteral("qTemp"), c.qTemp);
        W.Str(s, QStringLiteral("UFCons"), c.UFcons);
        s = QStringLiteral("CIDE") + ii;
        W.Mon(s, QStringLiteral("qBCprod"), c.CIDE.qBCProd);
        W.Mon(s, QStringLiteral("vAliqProd"), c.CIDE.vAliqProd);
        W.Mon(s, QStringLiteral("vCIDE"), c.CIDE.vCIDE);
        s = QStringLiteral("encerrante") + ii;
        W.Int(s, QStringLiteral("nBico"), c.encerrante.nBico);
        W.Int(s, QStringLiteral("nBomba"), c.encerrante.nBomba);
        W.Int(s, QStringLiteral("nTanque"), c.encerrante.nTanque);
        W.Mon(s, QStringLiteral("vEncIni"), c.encerrante.vEncIni);
        W.Mon(s, QStringLiteral("vEncFin"), c.encerrante.vEncFin);
        s = QStringLiteral("ICMSComb") + ii;
        W.Mon(s, QStringLiteral("vBCICMS"), c.ICMS.vBCICMS);
        W.Mon(s, QStringLiteral("vICMS"), c.ICMS.vICMS);
        W.Mon(s, QStringLiteral("vBCICMSST"), c.ICMS.vBCICMSST);
        W.Mon(s, QStringLiteral("vICMSST"), c.ICMS.vICMSST);
        if (c.ICMSInter.vBCICMSSTDest > Currency()) {
            s = QStringLiteral("ICMSInter") + ii;
            W.Mon(s, QStringLiteral("vBCICMSSTDest"), c.ICMSInter.vBCICMSSTDest);
            W.Mon(s, QStringLiteral("vICMSSTDest"), c.ICMSInter.vICMSSTDest);
        }
        if (c.ICMSCons.vBCICMSSTCons > Currency()) {
            s = QStringLiteral("ICMSCons") + ii;
            W.Mon(s, QStringLiteral("vBCICMSSTCons"), c.ICMSCons.vBCICMSSTCons);
            W.Mon(s, QStringLiteral("vICMSSTCons"), c.ICMSCons.vICMSSTCons);
            W.Str(s, QStringLiteral("UFCons"), c.ICMSCons.UFcons);
        }
    }
}

// ICMS and ICMSUFDEST are written for every item with all keys, whatever the CST or CSOSN. IPI,
// II, PISST, COFINSST and ISSQN are written only when their condition holds. PIS and COFINS always
// carry CST plus only the value keys their CST uses.
void GravarImpostos(Escritor& W, const TImposto& imp, const QString& ii)
{
    // A default Currency is zero; every "> zero" test below treats negative values the same as
    // zero.
    const Currency zero;
    QString s = QStringLiteral("ICMS") + ii;
    const TICMS& c = imp.ICMS;
    W.Str(s, QStringLiteral("orig"), OrigToStr(c.orig));
    W.Str(s, QStringLiteral("CST"), CSTICMSToStr(c.CST));
    W.Str(s, QStringLiteral("CSOSN"), CSOSNIcmsToStr(c.CSOSN));
    W.Str(s, QStringLiteral("modBC"), modBCToStr(c.modBC));
    W.Mon(s, QStringLiteral("pRedBC"), c.pRedBC);
    W.Mon(s, QStringLiteral("vBC"), c.vBC);
    W.Mon(s, QStringLiteral("pICMS"), c.pICMS);
    W.Mon(s, QStringLiteral("vICMS"), c.vICMS);
    W.Mon(s, QStringLiteral("vBCFCP"), c.vBCFCP);
    W.Mon(s, QStringLiteral("pFCP"), c.pFCP);
    W.Mon(s, QStringLiteral("vFCP"), c.vFCP);
    W.Str(s, QStringLiteral("modBCST"), modBCSTToStr(c.modBCST));
    W.Mon(s, QStringLiteral("pMVAST"), c.pMVAST);
    W.Mon(s, QStringLiteral("pRedBCST"), c.pRedBCST);
    W.Mon(s, QStringLiteral("vBCST"), c.vBCST);
    W.Mon(s, QStringLiteral("pICMSST"), c.pICMSST);
    W.Mon(s, QStringLiteral("vICMSST"), c.vICMSST);
    W.Mon(s, QStringLiteral("vBCFCPST"), c.vBCFCPST);
    W.Mon(s, QStringLiteral("pFCPST"), c.pFCPST);
    W.Mon(s, QStringLiteral("vFCPST"), c.vFCPST);
    W.Str(s, QStringLiteral("UFST"), c.UFST);
    W.Mon(s, QStringLiteral("pBCOp"), c.pBCOp);
    W.Mon(s, QStringLiteral("vBCSTRet"), c.vBCSTRet);
    W.Mon(s, QStringLiteral("pST"), c.pST);
    W.Mon(s, QStringLiteral("vICMSSTRet"), c.vICMSSTRet);
    W.Mon(s, QStringLiteral("vBCFCPSTRet"), c.vBCFCPSTRet);
    W.Mon(s, QStringLiteral("pFCPSTRet"), c.pFCPSTRet);
    W.Mon(s, QStringLiteral("vFCPSTRet"), c.vFCPSTRet);
    W.Str(s, QStringLiteral("motDesICMS"), motDesICMSToStr(c.motDesICMS));
    W.Mon(s, QStringLiteral("pCredSN"), c.pCredSN);
    W.Mon(s, QStringLiteral("vCredICMSSN"), c.vCredICMSSN);
    W.Mon(s, QStringLiteral("vBCSTDest"), c.vBCSTDest);
    W.Mon(s, QStringLiteral("vICMSSTDest"), c.vICMSSTDest);
    W.Mon(s, QStringLiteral("vICMSDeson"), c.vICMSDeson);
    W.Mon(s, QStringLiteral("vICMSOp"), c.vICMSOp);
    W.Mon(s, QStringLiteral("pDif"), c.pDif);
    W.Mon(s, QStringLiteral("vICMSDif"), c.vICMSDif);
    W.Mon(s, QStringLiteral("pRedBCEfet"), c.pRedBCEfet);
    W.Mon(s, QStringLiteral("vBCEfet"), c.vBCEfet);
    W.Mon(s, QStringLiteral("pICMSEfet"), c.pICMSEfet);
    W.Mon(s, QStringLiteral("vICMSEfet"), c.vICMSEfet);
    W.Mon(s, QStringLiteral("vICMSSubstituto"), c.vICMSSubstituto);

    s = QStringLiteral("ICMSUFDEST") + ii;
    const TICMSUFDest& u = imp.ICMSUFDest;
    W.Mon(s, QStringLiteral("vBCUFDest"), u.vBCUFDest);
    W.Mon(s, QStringLiteral("vBCFCPUFDest"), u.vBCFCPUFDest);
    W.Mon(s, QStringLiteral("pICMSUFDest"), u.pICMSUFDest);
    W.Mon(s, QStringLiteral("pICMSInter"), u.pICMSInter);
    W.Mon(s, QStringLiteral("pICMSInterPart"), u.pICMSInterPart);
    W.Mon(s, QStringLiteral("vICMSUFDest"), u.vICMSUFDest);
    W.Mon(s, QStringLiteral("vICMSUFRemet"), u.vICMSUFRemet);
    W.Mon(s, QStringLiteral("pFCPUFDest"), u.pFCPUFDest);
    W.Mon(s, QStringLiteral("vFCPUFDest"), u.vFCPUFDest);

    const TIPI& i = imp.IPI;
    // IPI is written when any of base, quantity or tax is positive, or when cEnq is "999", even if
    // all values are zero.
    if (i.vBC > zero || i.qUnid > zero || i.vIPI > zero || i.cEnq == QLatin1String("999")) {
        s = QStringLiteral("IPI") + ii;
        W.Str(s, QStringLiteral("CST"), CSTIPIToStr(i.CST));
        W.Str(s, QStringLiteral("cEnq"), i.cEnq);
        W.Str(s, QStringLiteral("clEnq"), i.clEnq);
        W.Str(s, QStringLiteral("CNPJProd"), i.CNPJProd);
        W.Str(s, QStringLiteral("cSelo"), i.cSelo);
        W.Int(s, QStringLiteral("qSelo"), i.qSelo);
        W.Mon(s, QStringLiteral("vBC"), i.vBC);
        W.Mon(s, QStringLiteral("qUnid"), i.qUnid);
        W.Mon(s, QStringLiteral("vUnid"), i.vUnid);
        W.Mon(s, QStringLiteral("pIPI"), i.pIPI);
        W.Mon(s, QStringLiteral("vIPI"), i.vIPI);
    }

    if (imp.II.vBc > zero) {
        s = QStringLiteral("II") + ii;
        W.Mon(s, QStringLiteral("vBc"), imp.II.vBc);
        W.Mon(s, QStringLiteral("vDespAdu"), imp.II.vDespAdu);
        W.Mon(s, QStringLiteral("vII"), imp.II.vII);
        W.Mon(s, QStringLiteral("vIOF"), imp.II.vIOF);
    }

    s = QStringLiteral("PIS") + ii;
    const TPIS& p = imp.PIS;
    W.Str(s, QStringLiteral("CST"), CSTPISToStr(p.CST));
    // CST 01 and 02 write base and rate, 03 writes quantity and unit rate, and 99 writes both
    // pairs. vPIS goes with any of these; other CSTs write only the CST key. Example: pis03 gives
    // CST, qBCProd, vAliqProd and vPIS.
    const bool pisAliq = p.CST == TpcnCstPis::pis01 || p.CST == TpcnCstPis::pis02;
    const bool pisOutras = p.CST == TpcnCstPis::pis99;
    if (pisAliq || pisOutras) {
        W.Mon(s, QStringLiteral("vBC"), p.vBC);
        W.Mon(s, QStringLiteral("pPIS"), p.pPIS);
    }
    if (p.CST == TpcnCstPis::pis03 || pisOutras) {
        W.Mon(s, QStringLiteral("qBCProd"), p.qBCProd);
        W.Mon(s, QStringLiteral("vAliqProd"), p.vAliqProd);
    }
    if (pisAliq || pisOutras || p.CST == TpcnCstPis::pis03)
        W.Mon(s, QStringLiteral("vPIS"), p.vPIS);

    if (imp.PISST.vBc > zero) {
        s = QStringLiteral("PISST") + ii;
        W.Mon(s, QStringLiteral("vBc"), imp.PISST.vBc);
        W.Mon(s, QStringLiteral("pPis"), imp.PISST.pPis);
        W.Mon(s, QStringLiteral("qBCProd"), imp.PISST.qBCProd);
        W.Mon(s, QStringLiteral("vAliqProd"), imp.PISST.vAliqProd);
        W.Mon(s, QStringLiteral("vPIS"), imp.PISST.vPIS);
    }

    s = QStringLiteral("COFINS") + ii;
    const TCOFINS& f = imp.COFINS;
    W.Str(s, QStringLiteral("CST"), CSTCOFINSToStr(f.CST));
    // The same CST grouping as PIS, applied to the COFINS codes.
    const bool cofAliq = f.CST == TpcnCstCofins::cof01 || f.CST == TpcnCstCofins::cof02;
    const bool cofOutras = f.CST == TpcnCstCofins::cof99;
    if (cofAliq || cofOutras) {
        W.Mon(s, QStringLiteral("vBC"), f.vBC);
        W.Mon(s, QStringLiteral("pCOFINS"), f.pCOFINS);
    }
    if (f.CST == TpcnCstCofins::cof03 || cofOutras) {
        W.Mon(s, QStringLiteral("qBCProd"), f.qBCProd);
        W.Mon(s, QStringLiteral("vAliqProd"), f.vAliqProd);
    }
    if (cofAliq || cofOutras || f.CST == TpcnCstCofins::cof03)
        W.Mon(s, QStringLiteral("vCOFINS"), f.vCOFINS);

    if (imp.COFINSST.vBC > zero) {
        s = QStringLiteral("COFINSST") + ii;
        W.Mon(s, QStringLiteral("vBC"), imp.COFINSST.vBC);
        W.Mon(s, QStringLiteral("pCOFINS"), imp.COFINSST.pCOFINS);
        W.Mon(s, QStringLiteral("qBCProd"), imp.COFINSST.qBCProd);
        W.Mon(s, QStringLiteral("vAliqProd"), imp.COFINSST.vAliqProd);
        W.Mon(s, QStringLiteral("vCOFINS"), imp.COFINSST.vCOFINS);
    }

    const TISSQN& q = imp.ISSQN;
    // The ISSQN section depends on a positive base alone; the other ISSQN values do not decide it.
    if (q.vBC > zero) {
        s = QStringLiteral("ISSQN") + ii;
        W.Mon(s, QStringLiteral("vBC"), q.vBC);
        W.Mon(s, QStringLiteral("vAliq"), q.vAliq);
        W.Mon(s, QStringLiteral("vISSQN"), q.vISSQN);
        W.Int(s, QStringLiteral("cMunFG"), q.cMunFG);
        W.Str(s, QStringLiteral("cListServ"), q.cListServ);
        W.Str(s, QStringLiteral("cSitTrib"), ISSQNcSitTribToStr(q.cSitTrib));
        W.Mon(s, QStringLiteral("vDeducao"), q.vDeducao);
        W.Mon(s, QStringLiteral("vOutro"), q.vOutro);
        W.Mon(s, QStringLiteral("vDescIncond"), q.vDescIncond);
        W.Mon(s, QStringLiteral("vDescCond"), q.vDescCond);
        W.Mon(s, QStringLiteral("vISSRet"), q.vISSRet);
        W.Str(s, QStringLiteral("indISS"), indISSToStr(q.indISS));
        W.Str(s, QStringLiteral("cServico"), q.cServico);
        W.Int(s, QStringLiteral("cMun"), q.cMun);
        W.Int(s, QStringLiteral("cPais"), q.cPais);
        W.Str(s, QStringLiteral("nProcesso"), q.nProcesso);
        W.Str(s, QStringLiteral("indIncentivo"), indIncentivoToStr(q.indIncentivo));
    }
}

// Total is always written with every key; ISSQNtot and retTrib follow, also unconditionally.
void GravarTotais(Escritor& W, const TNFe& NFe)
{
    QString s = QStringLiteral("Total");
    const TICMSTot& t = NFe.Total.ICMSTot;
    // This table fixes the order of the Total keys in the output; a new total added here appears
    // at that position.
    const std::pair<const char*, Currency> totais[] = {
        {"vBC", t.vBC},           {"vICMS", t.vICMS},       {"vICMSDeson", t.vICMSDeson},
        {"vFCP", t.vFCP},         {"vICMSUFDest", t.vICMSUFDest}, {"vICMSUFRemet", t.vICMSUFRemet},
        {"vFCPUFDest", t.vFCPUFDest}, {"vBCST", t.vBCST}, {"vST", t.vST},
        {"vFCPST", t.vFCPST},     {"vFCPSTRet", t.vFCPSTRet}, {"vProd", t.vProd},
        {"vFrete", t.vFrete},     {"vSeg", t.vSeg},         {"vDesc", t.vDesc},
        {"vII", t.vII},           {"vIPI", t.vIPI},         {"vIPIDevol", t.vIPIDevol},
        {"vPIS", t.vPIS},         {"vCOFINS", t.vCOFINS},   {"vOutro", t.vOutro},
        {"vNF", t.vNF},           {"vTotTrib", t.vTotTrib},
    };
    // Each literal name is wrapped as a QLatin1String and written through Mon in table order.
    for (const auto& [k, v] : totais)
        W.Mon(s, QLatin1String(k), v);

    s = QStringLiteral("ISSQNtot");
    const TISSQNtot& i = NFe.Total.ISSQNtot;
    W.Mon(s, QStringLiteral("vServ"), i.vServ);
    W.Mon(s, QStringLiteral("vBC"), i.vBC);
    W.Mon(s, QStringLiteral("vISS"), i.vISS);
    W.Mon(s, QStringLiteral("vPIS"), i.vPIS);
    W.Mon(s, QStringLiteral("vCOFINS"), i.vCOFINS);
    W.DataHora(s, QStringLiteral("dCompet"), i.dCompet);
    W.Mon(s, QStringLiteral("vDeducao"), i.vDeducao);
    W.Mon(s, QStringLiteral("vOutro"), i.vOutro);
    W.Mon(s, QStringLiteral("vDescIncond"), i.vDescIncond);
    W.Mon(s, QStringLiteral("vDescCond"), i.vDescCond);
    W.Mon(s, QStringLiteral("vISSRet"), i.vISSRet);
    W.Str(s, QStringLiteral("cRegTrib"), RegTribISSQNToStr(i.cRegTrib));

    s = QStringLiteral("retTrib");
    const TretTrib& r = NFe.Total.retTrib;
    W.Mon(s, QStringLiteral("vRetPIS"), r.vRetPIS);
    W.Mon(s, QStringLiteral("vRetCOFINS"), r.vRetCOFINS);
    W.Mon(s, QStringLiteral("vRetCSLL"), r.vRetCSLL);
    W.Mon(s, QStringLiteral("vBCIRRF"), r.vBCIRRF);
    W.Mon(s, QStringLiteral("vIRRF"), r.vIRRF);
    W.Mon(s, QStringLiteral("vBCRetPrev"), r.vBCRetPrev);
    W.Mon(s, QStringLiteral("vRetPrev"), r.vRetPrev);
}

// Transportador is always written; each trailer gets ReboqueNNN, and each volume gets VolumeNNN
// followed by its seals.
void GravarTransporte(Escritor& W, const TNFe& NFe)
{
    const TTransp& t = NFe.Transp;
    QString s = QStringLiteral("Transportador");
    // Freight mode, retained transport tax and vehicle keys all share the one Transportador
    // section.
    W.Str(s, QStringLiteral("modFrete"), modFreteToStr(t.modFrete));
    W.Str(s, QStringLiteral("CNPJCPF"), t.Transporta.CNPJCPF);
    W.Str(s, QStringLiteral("xNome"), t.Transporta.xNome);
    W.Str(s, QStringLiteral("IE"), t.Transporta.IE);
    W.Str(s, QStringLiteral("xEnder"), t.Transporta.xEnder);
    W.Str(s, QStringLiteral("xMun"), t.Transporta.xMun);
    W.Str(s, QStringLiteral("UF"), t.Transporta.UF);
    W.Mon(s, QStringLiteral("vServ"), t.retTransp.vServ);
    W.Mon(s, QStringLiteral("vBCRet"), t.retTransp.vBCRet);
    W.Mon(s, QStringLiteral("pICMSRet"), t.retTransp.pICMSRet);
    W.Mon(s, QStringLiteral("vICMSRet"), t.retTransp.vICMSRet);
    W.Str(s, QStringLiteral("CFOP"), t.retTransp.CFOP);
    W.Int(s, QStringLiteral("cMunFG"), t.retTransp.cMunFG);
    W.Str(s, QStringLiteral("Placa"), t.veicTransp.placa);
    W.Str(s, QStringLiteral("UFPlaca"), t.veicTransp.UF);
    W.Str(s, QStringLiteral("RNTC"), t.veicTransp.RNTC);
    W.Str(s, QStringLiteral("vagao"), t.vagao);
    W.Str(s, QStringLiteral("balsa"), t.balsa);

    for (int n = 0; n < t.Reboque.Count(); ++n) {
        s = QStringLiteral("Reboque") + N3(n + 1);
        W.Str(s, QStringLiteral("placa"), t.Reboque[n].placa);
        W.Str(s, QStringLiteral("UF"), t.Reboque[n].UF);
        W.Str(s, QStringLiteral("RNTC"), t.Reboque[n].RNTC);
    }

    for (int n = 0; n < t.Vol.Count(); ++n) {
        const TVolCollectionItem& v = t.Vol[n];
        s = QStringLiteral("Volume") + N3(n + 1);
        W.Int(s, QStringLiteral("qVol"), v.qVol);
        W.Str(s, QStringLiteral("esp"), v.esp);
        W.Str(s, QStringLiteral("marca"), v.marca);
        W.Str(s, QStringLiteral("nVol"), v.nVol);
        W.Mon(s, QStringLiteral("pesoL"), v.pesoL);
        W.Mon(s, QStringLiteral("pesoB"), v.pesoB);
        // Seal sections carry the volume and seal numbers: volume 2, seal 1 gives "Lacre002001".
        for (int l = 0; l < v.Lacres.Count(); ++l)
            W.Str(QStringLiteral("Lacre") + N3(n + 1) + N3(l + 1), QStringLiteral("nLacre"), v.Lacres[l].nLacre);
    }
}

void GravarRestante(Escritor& W, const TNFe& NFe)
{
    // Fatura is always written, followed by one DuplicataNNN per installment.
    QString s = QStringLiteral("Fatura");
    const TFat& f = NFe.Cobr.Fat;
    W.Str(s, QStringLiteral("nFat"), f.nFat);
    W.Mon(s, QStringLiteral("vOrig"), f.vOrig);
    W.Mon(s, QStringLiteral("vDesc"), f.vDesc);
    W.Mon(s, QStringLiteral("vLiq"), f.vLiq);
    for (int n = 0; n < NFe.Cobr.Dup.Count(); ++n) {
        const TDupCollectionItem& d = NFe.Cobr.Dup[n];
        s = QStringLiteral("Duplicata") + N3(n + 1);
        W.Str(s, QStringLiteral("nDup"), d.nDup);
        W.Data(s, QStringLiteral("dVenc"), d.dVenc);
        W.Mon(s, QStringLiteral("vDup"), d.vDup);
    }

    // One pagNNN section per payment; tPag, indPag, tpIntegra and tBand are written as codes
    // through their ToStr functions.
    for (int n = 0; n < NFe.pag.Count(); ++n) {
        const TpagCollectionItem& p = NFe.pag[n];
        s = QStringLiteral("pag") + N3(n + 1);
        W.Str(s, QStringLiteral("tPag"), FormaPagamentoToStr(p.tPag));
        W.Mon(s, QStringLiteral("vPag"), p.vPag);
        W.Str(s, QStringLiteral("indPag"), IndpagToStr(p.indPag));
        W.Str(s, QStringLiteral("tpIntegra"), tpIntegraToStr(p.tpIntegra));
        W.Str(s, QStringLiteral("CNPJ"), p.CNPJ);
        W.Str(s, QStringLiteral("tBand"), BandeiraCartaoToStr(p.tBand));
        W.Str(s, QStringLiteral("cAut"), p.cAut);
        // vTroco is written once, in the last payment section; with no payment entries it is not
        // written at all.
        if (n == NFe.pag.Count() - 1)
            W.Mon(s, QStringLiteral("vTroco"), NFe.pag.vTroco);
    }

    const TInfAdic& a = NFe.InfAdic;
    s = QStringLiteral("DadosAdicionais");
    W.Str(s, QStringLiteral("infAdFisco"), a.infAdFisco);
    W.Str(s, QStringLiteral("infCpl"), a.infCpl);
    // obsCont, obsFisco and procRef each get their own numbered range starting at 001.
    for (int n = 0; n < a.obsCont.Count(); ++n) {
        s = QStringLiteral("InfAdic") + N3(n + 1);
        W.Str(s, QStringLiteral("xCampo"), a.obsCont[n].xCampo);
        W.Str(s, QStringLiteral("xTexto"), a.obsCont[n].xTexto);
    }
    for (int n = 0; n < a.obsFisco.Count(); ++n) {
        s = QStringLiteral("ObsFisco") + N3(n + 1);
        W.Str(s, QStringLiteral("xCampo"), a.obsFisco[n].xCampo);
        W.Str(s, QStringLiteral("xTexto"), a.obsFisco[n].xTexto);
    }
    for (int n = 0; n < a.procRef.Count(); ++n) {
        s = QStringLiteral("procRef") + N3(n + 1);
        W.Str(s, QStringLiteral("nProc"), a.procRef[n].nProc);
        W.Str(s, QStringLiteral("indProc"), indProcToStr(a.procRef[n].indProc));
    }

    const TExporta& ex = NFe.exporta;
    // Exporta appears when either UF is set, and Compra when xNEmp is set; cana and procNFe below
    // are always written.
    if (!ex.UFembarq.isEmpty() || !ex.UFSaidaPais.isEmpty()) {
        s = QStringLiteral("Exporta");
        W.Str(s, QStringLiteral("UFembarq"), ex.UFembarq);
        W.Str(s, QStringLiteral("xLocEmbarq"), ex.xLocEmbarq);
        W.Str(s, QStringLiteral("UFSaidaPais"), ex.UFSaidaPais);
        W.Str(s, QStringLiteral("xLocExporta"), ex.xLocExporta);
        W.Str(s, QStringLiteral("xLocDespacho"), ex.xLocDespacho);
    }
    if (!NFe.compra.xNEmp.isEmpty()) {
        s = QStringLiteral("Compra");
        W.Str(s, QStringLiteral("xNEmp"), NFe.compra.xNEmp);
        W.Str(s, QStringLiteral("xPed"), NFe.compra.xPed);
        W.Str(s, QStringLiteral("xCont"), NFe.compra.xCont);
    }

    const TCana& c = NFe.cana;
    s = QStringLiteral("cana");
    W.Str(s, QStringLiteral("safra"), c.safra);
    W.Str(s, QStringLiteral("ref"), c.ref);
    // The cana quantities are plain doubles and go through Dec; the money fields after them use
    // Mon.
    W.Dec(s, QStringLiteral("qTotMes"), c.qTotMes);
    W.Dec(s, QStringLiteral("qTotAnt"), c.qTotAnt);
    W.Dec(s, QStringLiteral("qTotGer"), c.qTotGer);
    W.Mon(s, QStringLiteral("vFor"), c.vFor);
    W.Mon(s, QStringLiteral("vTotDed"), c.vTotDed);
    W.Mon(s, QStringLiteral("vLiqFor"), c.vLiqFor);
    for (int n = 0; n < c.fordia.Count(); ++n) {
        s = QStringLiteral("forDia") + N3(n + 1);
        W.Int(s, QStringLiteral("dia"), c.fordia[n].dia);
        W.Mon(s, QStringLiteral("qtde"), c.fordia[n].qtde);
    }
    for (int n = 0; n < c.deduc.Count(); ++n) {
        s = QStringLiteral("deduc") + N3(n + 1);
        W.Str(s, QStringLiteral("xDed"), c.deduc[n].xDed);
        W.Mon(s, QStringLiteral("vDed"), c.deduc[n].vDed);
    }

    // The protocol fields are always written, with tpAmb as a code and dhRecbto with its time.
    const TProcNFe& p = NFe.procNFe;
    s = QStringLiteral("procNFe");
    W.Str(s, QStringLiteral("tpAmb"), TpAmbToStr(p.tpAmb));
    W.Str(s, QStringLiteral("verAplic"), p.verAplic);
    W.Str(s, QStringLiteral("chNFe"), p.chNFe);
    W.DataHora(s, QStringLiteral("dhRecbto"), p.dhRecbto);
    W.Str(s, QStringLiteral("nProt"), p.nProt);
    W.Str(s, QStringLiteral("digVal"), p.digVal);
    W.Int(s, QStringLiteral("cStat"), p.cStat);
    W.Str(s, QStringLiteral("xMotivo"), p.xMotivo);
}

}  // namespace

// The size checks run first, so a throw leaves no half-built text. The order of the calls below is
// the order of the sections in the output.
QString GerarNFeIniTexto(const TNFe& NFe)
{
    VerificarListas(NFe);
    Escritor W;
    GravarCabecalho(W, NFe);
    GravarPartes(W, NFe);
    // The layout version read from infNFe affects only which medicine keys each item writes.
    const double versao = NFe.infNFe.GetVersao();
    for (int i = 0; i < NFe.Det.Count(); ++i) {
        // The product and tax sections of one item share the suffix ii, so item 1 gives Produto001
        // and ICMS001.
        const QString ii = N3(i + 1);
        GravarProduto(W, NFe.Det[i], ii, versao);
        GravarImpostos(W, NFe.Det[i].Imposto, ii);
    }
    GravarTotais(W, NFe);
    GravarTransporte(W, NFe);
    GravarRestante(W, NFe);
    return W.Texto();
}

}  // namespace fiscal
