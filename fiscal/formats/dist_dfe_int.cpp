/*
 * Builds the distDFeInt distribution request as XML text and reads the retDistDFeInt answer,
 * turning each Base64, compressed docZip into a typed collection item. GerarXML writes through
 * Gerador and reports success by an empty alert list. LerXml walks Leitor over the answer, then
 * for each docZip decodes it, unzips it under the MaxDocumento and MaxResposta byte limits, and
 * hands the text to LerDocumento, which fills resDFe, resEvento or procEvento from whichever known
 * root the text holds. One running total of unpacked bytes is shared by all documents of an
 * answer, so each unpacking shrinks what the next may use. With DeixarDeLado, Desempacotar unpacks
 * first and records failures in DeixadosDeLado instead of raising.
 */
#include "fiscal/formats/dist_dfe_int.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/compression.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/xml_utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exception.h"

#include <algorithm>
#include <limits>

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// Put in front of each element LerDocumento takes out of a docZip, so item.XML stands alone as a
// document.
const QString kDeclaracaoUTF8 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// The number in the text; 0 when it is not one.
qint64 NumeroOuZero(const QString& s)
{
    // Blanks around the number are trimmed first; text that does not parse as a whole number, such
    // as "12a", yields 0, which GerarXML then pads to fifteen zeros.
    bool ok = false;
    const qint64 n = s.trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// Base64 as XML Schema reads it: the blanks, tabs and line breaks it may be wrapped with say nothing.
QByteArray DecodificarBase64(const QString& texto)
{
    // Characters outside Latin-1 become '?', which is not a Base64 character, so they make the
    // decoding below fail.
    QByteArray semEspacos = texto.toLatin1();
    // Only these four whitespace characters are dropped; any other byte outside the Base64
    // alphabet aborts the decoding.
    semEspacos.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    const auto resultado = QByteArray::fromBase64Encoding(semEspacos, QByteArray::AbortOnBase64DecodingErrors);
    // Input made only of whitespace decodes to nothing without a decoding error, so the empty
    // check turns it into an exception as well.
    if (!resultado || semEspacos.isEmpty())
        throw Exception(QStringLiteral("Conteúdo Base64 inválido no docZip"));
    return *resultado;
}

// The most a deflate stream expands: some 1032 bytes out per byte in.
constexpr qint64 kRazaoMaximaDeflate = 1032;

std::int8_t Int8(int n)
{
    // The range is checked before narrowing: 127 passes, while 128 raises EConvertError instead of
    // wrapping to -128.
    if (n < std::numeric_limits<std::int8_t>::min() || n > std::numeric_limits<std::int8_t>::max())
        throw EConvertError(QStringLiteral("Valor fora do intervalo: %1").arg(n));
    return static_cast<std::int8_t>(n);
}

}  // namespace

// ---- Request ----

TDistDFeInt::TDistDFeInt(const QString& AVersao, const QString& ANameSpace, const QString& AtagGrupoMsg,
                         const QString& AtagconsChDFe, const QString& AtagchDFe, bool AGerarcUFAutor)
    : Versao(AVersao),
      NameSpace(ANameSpace),
      tagGrupoMsg(AtagGrupoMsg),
      tagconsChDFe(AtagconsChDFe),
      tagchDFe(AtagchDFe),
      GerarcUFAutor(AGerarcUFAutor)
{
}

// Writes exactly one of three query groups, chosen in order: a non-empty NSU wins over Chave, and
// ultNSU is used only when both are empty.
bool TDistDFeInt::GerarXML()
{
    TGerador& g = Gerador;
    // Both buffers are reset, so a second call yields a fresh request and a fresh alert list
    // instead of appending to the old ones.
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    // The wrapper is opened and, further down, closed under the same test, so the two tags always
    // match.
    if (!tagGrupoMsg.isEmpty())
        g.wGrupo(tagGrupoMsg);
    // NameSpace goes in unescaped because it carries whole attribute text; only the version value
    // is escaped.
    g.wGrupo(QStringLiteral("distDFeInt ") + NameSpace + QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wCampo(tcStr, QStringLiteral("A03"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(tpAmb),
             QStringLiteral("Identificação do Ambiente"));
    // cUFAutor is written only when the constructor asked for it.
    if (GerarcUFAutor)
        g.wCampo(tcInt, QStringLiteral("A04"), QStringLiteral("cUFAutor"), 2, 2, 0, cUFAutor,
                 QStringLiteral("Sigla da UF"));
    g.wCampoCNPJCPF(QStringLiteral("A05"), QStringLiteral("A06"), CNPJCPF, true, true);

    if (!NSU.isEmpty()) {
        g.wGrupo(QStringLiteral("consNSU"));
        // The NSU is left-padded to fifteen digits: "42" becomes "000000000000042".
        g.wCampo(tcStr, QStringLiteral("A10"), QStringLiteral("NSU"), 1, 15, 1,
                 checks::IntToStrZero(NumeroOuZero(NSU), 15), QStringLiteral("NSU específico"));
        g.wGrupo(QStringLiteral("/consNSU"));
    } else if (!Chave.isEmpty()) {
        g.wGrupo(tagconsChDFe);
        // The key is written even when it fails validation; the alert added next makes GerarXML
        // return false, but the request is still complete.
        g.wCampo(tcStr, QStringLiteral("A12"), tagchDFe, 44, 44, 1, Chave, QStringLiteral("Chave do DFe"));
        if (!ValidarChave(Chave))
            g.wAlerta(QStringLiteral("A12"), tagchDFe, QStringLiteral("Chave do DFe"),
                      QStringLiteral("Chave do DFe inválida"));
        g.wGrupo(QLatin1Char('/') + tagconsChDFe);
    } else {
        g.wGrupo(QStringLiteral("distNSU"));
        g.wCampo(tcStr, QStringLiteral("A08"), QStringLiteral("ultNSU"), 1, 15, 1,
                 checks::IntToStrZero(NumeroOuZero(ultNSU), 15), QStringLiteral("Último NSU recebido pela Empresa"));
        g.wGrupo(QStringLiteral("/distNSU"));
    }

    g.wGrupo(QStringLiteral("/distDFeInt"));
    if (!tagGrupoMsg.isEmpty())
        g.wGrupo(QLatin1Char('/') + tagGrupoMsg);
    // Any alert recorded during this call, whether a field error or an invalid key, turns the
    // result false.
    return g.ListaDeAlertas.isEmpty();
}

QString TDistDFeInt::ObterNomeArquivo() const
{
    return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), Now()) + QStringLiteral("-con-dist-dfe.xml");
}

// ---- Answer ----

TRetDistDFeInt::TRetDistDFeInt(const QString& AtpDFe)
    : tpDFe(AtpDFe)
{
}

bool TRetDistDFeInt::LerXMLFromFile(const QString& ArqDist)
{
    // Loading replaces Leitor.Arquivo, so any text set there before is discarded.
    Leitor.CarregarArquivo(ArqDist);
    return LerXml();
}

// Reads the answer's header fields, then loops over the docZip elements, creating one item per
// document that is kept.
bool TRetDistDFeInt::LerXml()
{
    TLeitor& l = Leitor;
    bool ok = false;
    try {
        // The whole answer is kept before Leitor narrows its Grupo.
        XML = l.Arquivo;
        // Grupo must start as the whole text so the level-1 search looks through all of it.
        l.Grupo = l.Arquivo;
        // Without a retDistDFeInt root the method returns false and leaves the fields from any
        // earlier read untouched.
        if (l.rExtrai(1, QStringLiteral("retDistDFeInt")).isEmpty())
            return false;
        versao = l.rAtributoDaMarca(QStringLiteral("versao"));
        tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, QStringLiteral("tpAmb")).AsString());
        verAplic = l.rCampo(tcStr, QStringLiteral("verAplic")).AsString();
        cStat = l.rCampo(tcInt, QStringLiteral("cStat")).AsInteger();
        xMotivo = l.rCampo(tcStr, QStringLiteral("xMotivo")).AsString();
        dhResp = l.rCampo(tcDatHor, QStringLiteral("dhResp")).AsFloat();
        ultNSU = l.rCampo(tcStr, QStringLiteral("ultNSU")).AsString();
        maxNSU = l.rCampo(tcStr, QStringLiteral("maxNSU")).AsString();

        // Counts unpacked bytes across every docZip of this answer. With MaxResposta at 128 MiB,
        // after three documents of 40 MiB only 8 MiB remain for the fourth.
        qint64 descompactado = 0;
        // Occurrences are counted from 1; the loop ends at the first one that is not found.
        for (int i = 1;; ++i) {
            const QString grupo = l.rExtrai(2, QStringLiteral("docZip"), QString(), i);
            if (grupo.isEmpty())
                break;
            const QString nsu = l.rAtributo(QStringLiteral("NSU"));
            // The Base64 text lies between the end of the opening tag and the closing docZip tag.
            const QString infZip = RetornarConteudoEntre(grupo, QStringLiteral(">"), QStringLiteral("</docZip"));
            QByteArray bytes;
            // In DeixarDeLado mode the unpacking happens before the item is created, so a document
            // that is set aside leaves no item in docZip.
            if (DeixarDeLado && !Desempacotar(infZip, descompactado, bytes, nsu))
                continue;

            TdocZipCollectionItem& item = docZip.New();
            item.NSU = nsu;
            bool conhecido = true;
            try {
                // An unknown schema name makes the conversion raise; that case, like an explicit
                // schNaoMapeado, keeps the document unread.
                item.schema = StrToSchemaDFe(l.rAtributo(QStringLiteral("schema")));
            } catch (const Exception&) {
                conhecido = false;
            }
            if (item.schema == TSchemaDFe::schNaoMapeado)
                conhecido = false;
            if (!conhecido)
                item.schema = TSchemaDFe::schNaoMapeado;
            item.InfZip = infZip;
            if (!DeixarDeLado) {
                // The cap is the smaller of MaxDocumento and what is left of MaxResposta, never
                // below 0: with 120 MiB already unpacked it is min(16 MiB, 8 MiB) = 8 MiB.
                const qint64 limite = std::max<qint64>(0, std::min(MaxDocumento, MaxResposta - descompactado));
                bytes = UnZip(DecodificarBase64(infZip), limite);
                descompactado += bytes.size();
            }
            // In DeixarDeLado mode the bytes were already filled by Desempacotar.
            const QString documento = DecodeText(bytes);
            // For an unknown schema only the raw unpacked text is stored; no field is parsed.
            if (!conhecido) {
                item.XML = documento;
                continue;
            }
            try {
                LerDocumento(item, documento);
                // LerDocumento sets XML only when it finds one of its roots, so an empty XML means
                // the text held no document the reader knows.
                if (item.XML.isEmpty())
                    throw Exception(QStringLiteral("Nenhum documento reconhecido no conteúdo descompactado"));
            } catch (const Exception& e) {
                // Only this document stays unread: kept as received, with the reason.
                TdocZipCollectionItem recebido;
                recebido.NSU = item.NSU;
                recebido.schema = TSchemaDFe::schNaoMapeado;
                recebido.InfZip = item.InfZip;
                recebido.XML = documento;
                recebido.Erro = e.Message();
                // The item is replaced by a fresh one, so fields partly filled by LerDocumento
                // before it raised are cleared.
                item = recebido;
            }
        }
        return true;
    } catch (const Exception& e) {
        // The exception is raised again as a plain Exception carrying the same message.
        throw Exception(e.Message());
    }
}

// Charges every attempt, successful or not, against the shared total so later documents see less
// room.
bool TRetDistDFeInt::Desempacotar(const QString& infZip, qint64& descompactado, QByteArray& bytes, const QString& nsu)
{
    const qint64 resta = MaxResposta - descompactado;
    // Once the total reaches MaxResposta, every later document is set aside without any decoding.
    if (resta <= 0) {
        DeixadosDeLado.append({nsu, QStringLiteral("Limite de %1 bytes descompactados da resposta atingido")
                                        .arg(MaxResposta)});
        return false;
    }
    // Same cap as in LerXml: 10 MiB left of the answer gives min(16 MiB, 10 MiB) = 10 MiB.
    const qint64 limite = std::min(MaxDocumento, resta);
    QByteArray compactado;
    try {
        compactado = DecodificarBase64(infZip);
        bytes = UnZip(compactado, limite);
        descompactado += bytes.size();
        return true;
    } catch (const Exception& e) {
        // what the failed unpacking may have produced before it stopped: deflate data expands at
        // most kRazaoMaximaDeflate times, a zip archive's other methods up to the limit
        const bool zip = compactado.startsWith(QByteArrayLiteral("PK\x03\x04"));
        // A failed zip archive is charged the full cap. Any other data is charged (size + 1) ×
        // 1032, capped: 10 compressed bytes cost 11352. When the Base64 itself failed, compactado
        // is empty and the charge is min(limite, 1032).
        descompactado += zip ? limite : std::min(limite, (compactado.size() + 1) * kRazaoMaximaDeflate);
        DeixadosDeLado.append({nsu, e.Message()});
        return false;
    }
}

// Uses its own TLeitor over the unpacked text so the answer's Leitor keeps its position. The four
// root checks run in turn, and each one that matches overwrites item.XML, so when several match,
// the last one found supplies the XML.
void TRetDistDFeInt::LerDocumento(TdocZipCollectionItem& item, const QString& documento)
{
    TLeitor l;
    l.Arquivo = documento;
    const auto texto = [&l](const QString& tag) { return l.rCampo(tcStr, tag).AsString(); };
    const auto inteiro = [&l](const QString& tag) { return l.rCampo(tcInt, tag).AsInteger(); };
    const auto dataHora = [&l](const QString& tag) { return l.rCampo(tcDatHor, tag).AsFloat(); };
    // Entities of accented letters too.
    const auto livre = [&l](const QString& tag) { return ParseText(l.rCampo(tcStr, tag).AsString()); };
    const auto comDeclaracao = [](const QString& elemento) {
        return InserirDeclaracaoXMLSeNecessario(elemento, kDeclaracaoUTF8);
    };
    // With tpDFe "NFe" this is the tag chNFe.
    const QString ch = QStringLiteral("ch") + tpDFe;
    bool ok = false;

    // Summary of a document.
    QString grupo = l.rExtrai(1, QStringLiteral("res") + tpDFe);
    // The summary root is "res" plus the kind, such as resNFe.
    if (!grupo.isEmpty()) {
        item.XML = comDeclaracao(grupo);
        TresDFe& r = item.resDFe;
        r.chDFe = texto(ch);
        r.CNPJCPF = l.rCampoCNPJCPF();
        r.xNome = livre(QStringLiteral("xNome"));
        r.IE = texto(QStringLiteral("IE"));
        r.dhEmi = dataHora(QStringLiteral("dhEmi"));
        r.tpNF = StrToTpNF(ok, texto(QStringLiteral("tpNF")));
        r.vNF = Currency(l.rCampo(tcDe2, QStringLiteral("vNF")).AsFloat());
        r.digVal = texto(QStringLiteral("digVal"));
        r.dhRecbto = dataHora(QStringLiteral("dhRecbto"));
        r.nProt = texto(QStringLiteral("nProt"));
        r.cSitDFe = StrToSituacaoDFe(ok, texto(QStringLiteral("cSitNFe")));
    }

    // Summary of an event.
    grupo = l.rExtrai(1, QStringLiteral("resEvento"));
    if (!grupo.isEmpty()) {
        item.XML = comDeclaracao(grupo);
        TresEvento& r = item.resEvento;
        r.cOrgao = inteiro(QStringLiteral("cOrgao"));
        r.CNPJCPF = l.rCampoCNPJCPF();
        r.chDFe = texto(ch);
        r.dhEvento = dataHora(QStringLiteral("dhEvento"));
        r.tpEvento = StrToTpEventoDFe(ok, texto(QStringLiteral("tpEvento")), tpDFe);
        // A value outside -128..127 raises here, and LerXml then keeps the document unread with
        // that message.
        r.nSeqEvento = Int8(inteiro(QStringLiteral("nSeqEvento")));
        r.xEvento = livre(QStringLiteral("xEvento"));
        r.dhRecbto = dataHora(QStringLiteral("dhRecbto"));
        r.nProt = texto(QStringLiteral("nProt"));
    }

    // Processed document.
    const QString tipo = tpDFe.toLower();
    // The lower-case kind gives roots such as nfeProc or cteProc, with cteOSProc tried when the
    // first is absent.
    grupo = l.rExtrai(1, tipo + QStringLiteral("Proc"));
    if (grupo.isEmpty())
        grupo = l.rExtrai(1, tipo + QStringLiteral("OSProc"));
    if (!grupo.isEmpty()) {
        item.XML = comDeclaracao(grupo);
        TresDFe& r = item.resDFe;
        // The document's values only inside its signed inf group (proc > document > inf), the
        // protocol's inside its own (proc > prot > infProt).
        const QString inf =
            tpDFe == QLatin1String("CTe") ? QStringLiteral("infCte") : QStringLiteral("inf") + tpDFe;
        // The document element is looked for by its kind, then by the kind followed by "OS".
        const bool documento =
            !l.rElemento(2, tpDFe).isEmpty() || !l.rElemento(2, tpDFe + QStringLiteral("OS")).isEmpty();
        if (documento && !l.rElemento(3, inf).isEmpty()) {
            const QString id = l.rAtributoDaMarca(QStringLiteral("Id"));
            // An Id such as "NFe" followed by 44 digits gives those 44 digits; an Id with any
            // other prefix leaves the key empty.
            r.chDFe = id.startsWith(tpDFe) ? id.mid(tpDFe.size(), 44) : QString();
            if (!l.rElemento(4, QStringLiteral("emit")).isEmpty()) {
                r.CNPJCPF = l.rCampoCNPJCPF();
                r.xNome = livre(QStringLiteral("xNome"));
                r.IE = texto(QStringLiteral("IE"));
            }
            if (!l.rElemento(4, QStringLiteral("ide")).isEmpty()) {
                r.dhEmi = dataHora(QStringLiteral("dhEmi"));
                // When dhEmi is absent or zero, the date-only dEmi is used.
                if (r.dhEmi == 0)
                    r.dhEmi = l.rCampo(tcDat, QStringLiteral("dEmi")).AsFloat();
                r.tpNF = StrToTpNF(ok, texto(QStringLiteral("tpNF")));
            }
            // A transport document has no total group: its value lies in vPrest.
            l.rElemento(4, QStringLiteral("total"));
            r.vNF = Currency(l.rCampo(tcDe2, QStringLiteral("vNF")).AsFloat());
            // A zero vNF, as in a transport document, falls back to vTPrest inside vPrest.
            if (r.vNF.Raw() == 0) {
                l.rElemento(4, QStringLiteral("vPrest"));
                r.vNF = Currency(l.rCampo(tcDe2, QStringLiteral("vTPrest")).AsFloat());
            }
        }
        if (!l.rElemento(2, QStringLiteral("prot") + tpDFe).isEmpty() &&
            !l.rElemento(3, QStringLiteral("infProt")).isEmpty()) {
            r.digVal = texto(QStringLiteral("digVal"));
            r.dhRecbto = dataHora(QStringLiteral("dhRecbto"));
            r.nProt = texto(QStringLiteral("nProt"));
            // Status 100, 101, 110 and 132 map to authorized, cancelled, denied and closed; any
            // other status leaves cSitDFe at its previous value.
            switch (inteiro(QStringLiteral("cStat"))) {
            case 100: r.cSitDFe = TSituacaoDFe::snAutorizado; break;
            case 101: r.cSitDFe = TSituacaoDFe::snCancelado; break;
            case 110: r.cSitDFe = TSituacaoDFe::snDenegado; break;
            case 132: r.cSitDFe = TSituacaoDFe::snEncerrado; break;
            default: break;
            }
        }
    }

    // Processed event.
    grupo = l.rExtrai(1, QStringLiteral("procEvento") + tpDFe);
    if (!grupo.isEmpty()) {
        item.XML = comDeclaracao(grupo);
        TprocEvento& e = item.procEvento;
        // the Id of the event's own infEvento (proc > evento > infEvento)
        if ((!l.rElemento(2, QStringLiteral("evento")).isEmpty() ||
             !l.rElemento(2, QStringLiteral("evento") + tpDFe).isEmpty()) &&
            !l.rElemento(3, QStringLiteral("infEvento")).isEmpty())
            e.Id = l.rAtributoDaMarca(QStringLiteral("Id"));
        // The rElemento calls above narrowed Grupo to infEvento, so it is reset to the whole
        // processed event before the event fields are read.
        l.Grupo = grupo;
        e.cOrgao = inteiro(QStringLiteral("cOrgao"));
        e.tpAmb = StrToTpAmb(ok, texto(QStringLiteral("tpAmb")));
        e.CNPJ = texto(QStringLiteral("CNPJ"));
        e.chDFe = texto(ch);
        e.dhEvento = dataHora(QStringLiteral("dhEvento"));
        e.tpEvento = StrToTpEventoDFe(ok, texto(QStringLiteral("tpEvento")), tpDFe);
        e.nSeqEvento = inteiro(QStringLiteral("nSeqEvento"));
        e.verEvento = texto(QStringLiteral("verEvento"));

        // The detail fields are read inside detEvento, and its CTe and emit subgroups are read at
        // the next level.
        if (!l.rExtrai(2, QStringLiteral("detEvento")).isEmpty()) {
            TprocEvento_DetEvento& d = e.DetEvento;
            d.Versao = l.rAtributoDaMarca(QStringLiteral("versao"));
            d.nProt = texto(QStringLiteral("nProt"));
            d.xJust = livre(QStringLiteral("xJust"));
            d.xCorrecao = livre(QStringLiteral("xCorrecao"));
            d.DescEvento = livre(QStringLiteral("descEvento"));
            if (!l.rExtrai(3, QStringLiteral("CTe")).isEmpty()) {
                d.CTe.chCTe = texto(QStringLiteral("chCTe"));
                d.CTe.modal = StrToTpModal(ok, texto(QStringLiteral("modal")));
                d.CTe.dhEmi = dataHora(QStringLiteral("dhEmi"));
                d.CTe.nProt = texto(QStringLiteral("nProt"));
                d.CTe.dhRecbto = dataHora(QStringLiteral("dhRecbto"));
            }
            if (!l.rExtrai(3, QStringLiteral("emit")).isEmpty()) {
                d.Emit.CNPJ = texto(QStringLiteral("CNPJ"));
                d.Emit.IE = texto(QStringLiteral("IE"));
                d.Emit.xNome = livre(QStringLiteral("xNome"));
            }
        }

        // Tries retEvento, then retEvento plus the kind; the check below relies on Grupo being
        // empty when both searches fail.
        if (l.rExtrai(2, QStringLiteral("retEvento")).isEmpty())
            l.rExtrai(2, QStringLiteral("retEvento") + tpDFe);
        if (!l.Grupo.isEmpty()) {
            TprocEvento_RetInfEvento& r = e.RetInfEvento;
            // Saved because the infEvento lookup narrows Grupo; it is restored so the remaining
            // fields are read from the whole retEvento.
            const QString retEvento = l.Grupo;
            if (!l.rElemento(3, QStringLiteral("infEvento")).isEmpty())
                r.Id = l.rAtributoDaMarca(QStringLiteral("Id"));
            l.Grupo = retEvento;
            r.tpAmb = StrToTpAmb(ok, texto(QStringLiteral("tpAmb")));
            r.verAplic = texto(QStringLiteral("verAplic"));
            r.cOrgao = inteiro(QStringLiteral("cOrgao"));
            r.cStat = inteiro(QStringLiteral("cStat"));
            r.xMotivo = livre(QStringLiteral("xMotivo"));
            r.chDFe = texto(ch);
            r.tpEvento = StrToTpEventoDFe(ok, texto(QStringLiteral("tpEvento")), tpDFe);
            r.xEvento = livre(QStringLiteral("xEvento"));
            r.nSeqEvento = inteiro(QStringLiteral("nSeqEvento"));
            r.CNPJDest = texto(QStringLiteral("CNPJDest"));
            r.dhRegEvento = dataHora(QStringLiteral("dhRegEvento"));
            r.nProt = texto(QStringLiteral("nProt"));
        }
    }
}

}  // namespace fiscal
