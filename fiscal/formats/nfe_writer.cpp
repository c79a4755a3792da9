/*
 * Writes an electronic invoice (TNFe) as XML through a TGerador, and optionally in the TXT form at
 * the same time. GerarXml first builds the access key and stores it back into the invoice's ID,
 * cDV and cNF. It then opens nfeProc (only when there is a protocol number), NFe and infNFe.
 * GerarInfNFe calls the section writers in schema order; the writer then adds infNFeSupl, the
 * signature and protNFe. Each section writer emits groups and fields through Grupo and Campo with
 * IDs that match the TXT template records, and raises alerts for invalid values. The write
 * succeeds only if no alert is raised. After /infNFe, GerarXml stores a mark (output size, alert
 * count, indentation and tag level) so that RegerarDepoisDeInfNFe can redo only the tail. The
 * version checks (Desde) select which fields each layout gets.
 */
#include "fiscal/formats/nfe_writer.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/nfe_txt_layout.h"

#include <QRegularExpression>

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// The IE writers compare input to this word case-insensitively after trimming, and always write it
// back in this exact form.
const QString kISENTO = QStringLiteral("ISENTO");

// Escaped element content of the protocol, without the characters XML does not allow (an alert
// names the element when some go).
QString TagProt(TGerador& g, const QString& nome, const QString& valor)
{
    // The count of removed characters decides whether an alert is raised. The value is still
    // written, minus those characters.
    qsizetype removidos = 0;
    const QString limpo = RemoverCaracteresProibidosXML(valor, &removidos);
    // The element name is used as both the alert's tag and its description, and the alert has no
    // field ID.
    if (removidos > 0)
        g.wAlerta(QString(), nome, nome, ERR_MSG_CARACTER_PROIBIDO);
    return QLatin1Char('<') + nome + QLatin1Char('>') + ParseText(limpo, false) + QStringLiteral("</") + nome +
           QLatin1Char('>');
}

}  // namespace

// The generator is created and owned here; the invoice is only pointed to and is read and updated
// by every write.
TNFeW::TNFeW(TNFe* AOwner) : FGerador(std::make_unique<TGerador>()), FNFe(AOwner)
{
    // Entries are bar-delimited, with a bar at both ends. They match the start of opening tags as
    // this writer builds them, for example "infNFe versao" from the infNFe group string.
    FGerador->FIgnorarTagNivel = QStringLiteral("|?xml version|NFe xmlns|infNFe versao|obsCont|obsFisco|");
}

TNFeW::~TNFeW() = default;

// Campo, Grupo and Alerta only forward to the generator, so every section writer shares one output
// and one alert list.
void TNFeW::Campo(TpcnTipoCampo tipo, const QString& id, const QString& tag, int min, int max, int ocorrencias,
                  const FieldValue& valor, const QString& descricao, bool parse)
{
    FGerador->wCampo(tipo, id, tag, min, max, ocorrencias, valor, descricao, parse);
}

void TNFeW::Grupo(const QString& tag, const QString& id) { FGerador->wGrupo(tag, id); }

void TNFeW::Alerta(const QString& id, const QString& tag, const QString& descricao, const QString& msg)
{
    FGerador->wAlerta(id, tag, descricao, msg);
}

// The name is the digits of infNFe.ID plus "-nfe.xml". After GerarXml has run, the ID is "NFe"
// plus the access key, so the digits are exactly the key.
QString TNFeW::ObterNomeArquivo() const { return OnlyNumber(FNFe->infNFe.ID) + QStringLiteral("-nfe.xml"); }

bool TNFeW::GerarXml()
{
    TGerador& g = *FGerador;
    TNFe& nfe = *FNFe;

    // outputs first, so that a failure leaves nothing behind
    g.ListaDeAlertas.clear();
    g.LayoutArquivoTXT.clear();
    g.ArquivoFormatoXML.clear();
    g.ArquivoFormatoTXT.clear();
    g.ArquivoFormatoXML.reserve(8192);  // room for a usual invoice: fewer copies while it grows

    // Recomputed on every write from the invoice's current version.
    FUsar_tcDe4 = Desde(3.10);
    // Takes the four characters after an 8-character prefix of GetVersaoStr. For example,
    // 'versao="4.00"' yields "4.00", the form CarregarLayoutTXT expects.
    FVersao = nfe.infNFe.GetVersaoStr().mid(8, 4);
    if (FOpcoes.GerarTXTSimultaneamente) {
        // the list splits at every LF and CR: the empty lines between templates match no group
        static const QRegularExpression kQuebra(QStringLiteral("[\r\n]"));
        g.LayoutArquivoTXT = QString::fromLatin1(CarregarLayoutTXT(FVersao)).split(kQuebra);
        // QString::split on an empty string returns one empty entry. That entry is removed so an
        // unsupported version leaves no templates at all.
        if (g.LayoutArquivoTXT.size() == 1 && g.LayoutArquivoTXT[0].isEmpty())
            g.LayoutArquivoTXT.clear();
    }

    // The key is built with the avulsa CNPJ when one is set, otherwise with the emitter's
    // CNPJ/CPF.
    const QString cnpj = std::as_const(nfe).Avulsa->CNPJ.isEmpty() ? nfe.Emit.CNPJCPF : std::as_const(nfe).Avulsa->CNPJ;
    // tpEmis enters the key as the integer value of its one-character code.
    const QString chave = GerarChaveAcesso(nfe.Ide.cUF, nfe.Ide.dEmi, cnpj, nfe.Ide.serie, nfe.Ide.nNF,
                                           TpEmisToStr(nfe.Ide.tpEmis).toInt(), nfe.Ide.cNF, nfe.Ide.modelo);
    FChaveNFe = chave;
    // The ID, the check digit and the code are all written back into the invoice. This keeps
    // ide.cDV, ide.cNF and the key consistent for GerarIde, which writes cNF from the key.
    nfe.infNFe.ID = QStringLiteral("NFe") + chave;
    nfe.Ide.cDV = ExtrairDigitoChaveAcesso(nfe.infNFe.ID);
    const int codigo = ExtrairCodigoChaveAcesso(nfe.infNFe.ID);
    // a code of 0 stays -2, so the next write builds the same key
    nfe.Ide.cNF = codigo == 0 ? -2 : codigo;

    // The indentation and tag level at entry are saved so that a failed write can restore them.
    // The mark is reset so that RegerarDepoisDeInfNFe cannot reuse a mark from an earlier write.
    const int nivel = g.Opcoes.NivelIdentacao;
    const QString tagNivel = g.FTagNivel;
    FMarcaFimInfNFe = {};
    try {
        const QString versao = nfe.infNFe.GetVersaoStr();
        const bool comProtocolo = !nfe.procNFe.nProt.isEmpty();
        // The nfeProc wrapper is opened only when a protocol number exists. GerarDepoisDeInfNFe
        // closes it under the same condition.
        if (comProtocolo)
            Grupo(QStringLiteral("nfeProc ") + versao + QLatin1Char(' ') + NAME_SPACE);
        Grupo(QStringLiteral("NFe ") + NAME_SPACE);
        Grupo(QStringLiteral("infNFe ") + versao + QStringLiteral(" Id=\"") + nfe.infNFe.ID + QLatin1Char('"'));
        GerarInfNFe();
        Grupo(QStringLiteral("/infNFe"));
        // The mark records everything needed to cut the output back to just after /infNFe: XML
        // size, alert count, indentation and tag level, plus the values at entry and whether a
        // protocol is present. Its last member sets the mark valid.
        FMarcaFimInfNFe = {g.ArquivoFormatoXML.size(), g.ListaDeAlertas.size(), g.Opcoes.NivelIdentacao,
                           g.FTagNivel, nivel, tagNivel, comProtocolo, true};
        GerarDepoisDeInfNFe(comProtocolo);
    } catch (...) {
        FMarcaFimInfNFe = {};
        g.ArquivoFormatoXML.clear();
        g.ArquivoFormatoTXT.clear();
        g.Opcoes.NivelIdentacao = nivel;
        g.FTagNivel = tagNivel;
        throw;
    }
    g.gtAjustarRegistros(nfe.infNFe.ID);

    // True only when no alert was raised during the write.
    return g.ListaDeAlertas.isEmpty();
}

// Rewrites only infNFeSupl, the signature and the protocol, reusing the infNFe output from the
// last successful GerarXml.
bool TNFeW::RegerarDepoisDeInfNFe()
{
    TGerador& g = *FGerador;
    TNFe& nfe = *FNFe;
    const MarcaFimInfNFe marca = FMarcaFimInfNFe;
    // A full GerarXml runs instead in these cases: there is no valid mark; the TXT form is being
    // produced (only the XML is cut back here); the presence of a protocol has changed (that
    // decides whether nfeProc was opened before infNFe); or the XML or alert list is now shorter
    // than the mark, so it no longer holds the output the mark was taken on.
    if (!marca.valida || FOpcoes.GerarTXTSimultaneamente || marca.comProtocolo != !nfe.procNFe.nProt.isEmpty() ||
        g.ArquivoFormatoXML.size() < marca.tamanhoXML || g.ListaDeAlertas.size() < marca.alertas)
        return GerarXml();

    // Cuts the XML and the alerts back to the end of infNFe, and puts indentation and tag level
    // back as they stood there, before writing the tail again.
    g.ArquivoFormatoXML.truncate(marca.tamanhoXML);
    g.ListaDeAlertas.resize(marca.alertas);
    g.Opcoes.NivelIdentacao = marca.nivel;
    g.FTagNivel = marca.tagNivel;
    try {
        GerarDepoisDeInfNFe(marca.comProtocolo);
    } catch (...) {
        FMarcaFimInfNFe = {};
        g.ArquivoFormatoXML.clear();
        g.ArquivoFormatoTXT.clear();
        g.Opcoes.NivelIdentacao = marca.nivelInicial;
        g.FTagNivel = marca.tagNivelInicial;
        throw;
    }
    g.gtAjustarRegistros(nfe.infNFe.ID);

    return g.ListaDeAlertas.isEmpty();
}

void TNFeW::GerarDepoisDeInfNFe(bool comProtocolo)
{
    const TNFe& nfe = *FNFe;
    // infNFeSupl is written only when a QR code text exists, and it precedes the signature inside
    // NFe.
    if (!nfe.infNFeSupl.qrCode.isEmpty()) {
        Grupo(QStringLiteral("infNFeSupl"));
        // The QR code is wrapped in a CDATA section and passed with parse false, the only Campo
        // call in this code that sets it.
        Campo(tcStr, QStringLiteral("ZX02"), QStringLiteral("qrCode"), 100, 600, 1,
              QStringLiteral("<![CDATA[") + nfe.infNFeSupl.qrCode + QStringLiteral("]]>"),
              QStringLiteral("Texto com o QR-Code impresso no DANFE NFC-e."), false);
        if (Desde(4.00))
            Campo(tcStr, QStringLiteral("ZX03"), QStringLiteral("urlChave"), 21, 85, 1, nfe.infNFeSupl.urlChave,
                  QStringLiteral("URL de consulta por chave de acesso a ser impressa no DANFE NFC-e"));
        Grupo(QStringLiteral("/infNFeSupl"));
    }

    GerarAssinatura();
    Grupo(QStringLiteral("/NFe"));

    // The protocol follows /NFe and is closed inside nfeProc, matching the wrapper opened in
    // GerarXml.
    if (comProtocolo) {
        GerarProtNFe();
        Grupo(QStringLiteral("/nfeProc"));
    }
}

void TNFeW::GerarAssinatura()
{
    TNFe& nfe = *FNFe;
    TSignature& s = nfe.signature;
    // A partly filled signature is neither signed nor empty. For example, a DigestValue with no
    // SignatureValue is written only under taSempre.
    const bool assinada = !s.DigestValue.isEmpty() && !s.SignatureValue.isEmpty() && !s.X509Certificate.isEmpty();
    const bool vazia = s.DigestValue.isEmpty() && s.SignatureValue.isEmpty() && s.X509Certificate.isEmpty();
    bool gerar = false;
    switch (FOpcoes.GerarTagAssinatura) {
    case TpcnTagAssinatura::taSempre: gerar = true; break;
    case TpcnTagAssinatura::taNunca: gerar = false; break;
    case TpcnTagAssinatura::taSomenteSeAssinada: gerar = assinada; break;
    case TpcnTagAssinatura::taSomenteParaNaoAssinada: gerar = vazia; break;
    }
    if (!gerar)
        return;
    // The reference points to "#NFe" followed by the ID's digits, that is, to the infNFe being
    // signed.
    s.URI = QStringLiteral("#NFe") + OnlyNumber(nfe.infNFe.ID);
    TGerador& gs = s.Gerador();
    gs.Opcoes.IdentarXML = FGerador->Opcoes.IdentarXML;
    // the signature's alerts are the invoice's, laid out by the invoice's template; its size limit
    // of the certificate is not (the schema sets none, and real certificates exceed it)
    const QString formato = gs.Opcoes.FormatoAlerta;
    // The 0x1F separator lets each signature alert be split back into its ID, tag, description and
    // message.
    const QChar sep(0x1F);
    gs.Opcoes.FormatoAlerta = QStringLiteral("%ID%") + sep + QStringLiteral("%TAG%") + sep + QStringLiteral("%DESCRICAO%") +
                              sep + QStringLiteral("%MSG%");
    // The signature's own format is restored right after generating, so only this call sees the
    // separator format.
    s.GerarXML();
    gs.Opcoes.FormatoAlerta = formato;
    for (const QString& linha : std::as_const(gs.ListaDeAlertas)) {
        const QStringList partes = linha.split(sep);
        // A line that does not split into four parts is copied as it stands.
        if (partes.size() != 4)
            FGerador->ListaDeAlertas << linha;
        else if (!partes[3].startsWith(ERR_MSG_MAIOR))
            FGerador->wAlerta(partes[0], partes[1], partes[2], partes[3]);
    }
    // The signature XML is appended after infNFeSupl and before /NFe.
    FGerador->ArquivoFormatoXML += gs.ArquivoFormatoXML;
}

void TNFeW::GerarProtNFe()
{
    const TNFe& nfe = *FNFe;
    const TProcNFe& p = nfe.procNFe;
    // From 3.10 the receipt time carries the state's UTC offset, taken from the invoice's cUF.
    QString dh = FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), p.dhRecbto);
    if (Desde(3.10))
        dh += GetUTC(CodigoParaUF(nfe.Ide.cUF), p.dhRecbto);

    TGerador& g = *FGerador;
    // The protocol is assembled as text and written with wTexto, so these elements bypass the
    // field checks of Campo. Each value is cleaned and escaped by TagProt.
    QString prot = QStringLiteral("<protNFe ") + nfe.infNFe.GetVersaoStr() + QStringLiteral("><infProt>") +
                   TagProt(g, QStringLiteral("tpAmb"), TpAmbToStr(p.tpAmb)) +
                   TagProt(g, QStringLiteral("verAplic"), p.verAplic) + TagProt(g, QStringLiteral("chNFe"), p.chNFe) +
                   TagProt(g, QStringLiteral("dhRecbto"), dh) + TagProt(g, QStringLiteral("nProt"), p.nProt) +
                   TagProt(g, QStringLiteral("digVal"), p.digVal) +
                   TagProt(g, QStringLiteral("cStat"), QString::number(p.cStat)) +
                   TagProt(g, QStringLiteral("xMotivo"), p.xMotivo);
    // cMsg and xMsg are written together. An xMsg with cMsg 0 still writes a cMsg element of 0.
    if (p.cMsg > 0 || !p.xMsg.isEmpty())
        prot += TagProt(g, QStringLiteral("cMsg"), QString::number(p.cMsg)) + TagProt(g, QStringLiteral("xMsg"), p.xMsg);
    prot += QStringLiteral("</infProt></protNFe>");
    FGerador->wTexto(prot);
}

void TNFeW::GerarInfNFe()
{
    const TNFe& nfe = *FNFe;
    FGerador->gtNivel(QStringLiteral("B"));  // the header record of the TXT form
    GerarIde();
    GerarEmit();
    GerarAvulsa();
    // dest is omitted only for model 65 with no CNPJ/CPF, no foreign ID and no foreign UF; every
    // other model always gets it.
    if (!nfe.Dest.CNPJCPF.isEmpty() || !nfe.Dest.idEstrangeiro.isEmpty() || nfe.Dest.EnderDest.UF == UF_EXTERIOR ||
        nfe.Ide.modelo != 65)
        GerarDest();
    GerarRetirada();
    GerarEntrega();
    GerarautXML();
    GerarDet();
    GerarTotal();
    GerarTransp();
    GerarCobr();
    // pag is written by every model from 4.00 on, and between 3.00 and 4.00 only by models other
    // than 55.
    if (Desde(4.00) || (Desde(3.00) && nfe.Ide.modelo != 55))
        Gerarpag();
    GerarInfAdic();
    GerarExporta();
    GerarCompra();
    GerarCana();
    if (Desde(4.00))
        GerarinfRespTec();
}

void TNFeW::GerarIde()
{
    TGerador& g = *FGerador;
    const TNFe& nfe = *FNFe;
    const TIde& ide = nfe.Ide;
    const QString uf = CodigoParaUF(ide.cUF);

    // Group ID B01 matches the header templates, so ide's fields fill the B record.
    Grupo(QStringLiteral("ide"), QStringLiteral("B01"));
    Campo(tcInt, QStringLiteral("B02"), QStringLiteral("cUF"), 2, 2, 1, ide.cUF,
          QStringLiteral("Código do UF (Unidade da Federação)"));
    if (!ValidarCodigoUF(ide.cUF))
        Alerta(QStringLiteral("B02"), QStringLiteral("cUF"), QStringLiteral("Código do UF (Unidade da Federação)"),
               ERR_MSG_INVALIDO);
    // cNF is written from the key, not from ide.cNF. A key code of 0 is written as "00000000" even
    // though ide.cNF holds -2.
    Campo(tcStr, QStringLiteral("B03"), QStringLiteral("cNF"), 8, 8, 1,
          checks::IntToStrZero(ExtrairCodigoChaveAcesso(nfe.infNFe.ID), 8),
          QStringLiteral("Número da Nota Fiscal Eletrônica"));
    Campo(tcStr, QStringLiteral("B04"), QStringLiteral("natOp"), 1, 60, 1, ide.natOp,
          QStringLiteral("Descrição da Natureza da Operação"));
    // indPag belongs to ide only before 4.00.
    if (!Desde(4.00))
        Campo(tcStr, QStringLiteral("B05"), QStringLiteral("indPag"), 1, 1, 1, IndpagToStr(ide.indPag),
              QStringLiteral("Indicador da forma de pagamento"));
    Campo(tcInt, QStringLiteral("B06"), QStringLiteral("mod"), 2, 2, 1, ide.modelo, QStringLiteral("Modelo"));
    Campo(tcInt, QStringLiteral("B07"), QStringLiteral("serie"), 1, 3, 1, ide.serie,
          QStringLiteral("Série do Documento Fiscal"));
    Campo(tcInt, QStringLiteral("B08"), QStringLiteral("nNF"), 1, 9, 1, ide.nNF,
          QStringLiteral("Número do Documento Fiscal"));
    if (Desde(3.00)) {
        // From 3.00 the dates carry the state's UTC offset, giving 25 characters: 19 for the date
        // and time plus 6 for an offset such as "-03:00".
        Campo(tcStr, QStringLiteral("B09"), QStringLiteral("dhEmi"), 25, 25, 1,
              DateTimeTodh(ide.dEmi) + GetUTC(uf, ide.dEmi), QStringLiteral("Data de emissão"));
        // dhSaiEnt is written only for model 55 and only when a date is set.
        if (ide.modelo == 55 && ide.dSaiEnt != 0)
            Campo(tcStr, QStringLiteral("B10"), QStringLiteral("dhSaiEnt"), 25, 25, 0,
                  DateTimeTodh(ide.dSaiEnt) + GetUTC(uf, ide.dSaiEnt),
                  QStringLiteral("Data de saída ou entrada da mercadoria/produto"));
    } else {
        Campo(tcDat, QStringLiteral("B09"), QStringLiteral("dEmi"), 10, 10, 1, ide.dEmi,
              QStringLiteral("Data de emissão"));
        Campo(tcDat, QStringLiteral("B10"), QStringLiteral("dSaiEnt"), 10, 10, 0, ide.dSaiEnt,
              QStringLiteral("Data de saída ou entrada da mercadoria/produto"));
        // The time of exit is written only when a date of exit exists.
        if (ide.dSaiEnt > 0)
            Campo(tcHor, QStringLiteral("B10a"), QStringLiteral("hSaiEnt"), 8, 8, 0, ide.hSaiEnt,
                  QStringLiteral("Hora de saída ou entrada da mercadoria/produto"));
    }
    Campo(tcStr, QStringLiteral("B11"), QStringLiteral("tpNF"), 1, 1, 1, tpNFToStr(ide.tpNF),
          QStringLiteral("Tipo do Documento Fiscal"));
    if (Desde(3.00))
        Campo(tcStr, QStringLiteral("B11a"), QStringLiteral("idDest"), 1, 1, 1, DestinoOperacaoToStr(ide.idDest),
              QStringLiteral("Destino da Operação"));
    Campo(tcInt, QStringLiteral("B12"), QStringLiteral("cMunFG"), 7, 7, 1, ide.cMunFG,
          QStringLiteral("Código do Município FG"));
    if (!ValidarMunicipio(ide.cMunFG))
        Alerta(QStringLiteral("B12"), QStringLiteral("cMunFG"), QStringLiteral("Código do Município FG"),
               ERR_MSG_INVALIDO);
    // Before 3.00, the NFref groups sit between cMunFG and tpImp, as the 2.00 and 1.10 templates
    // list them. From 3.00 they close ide, as called below.
    if (!Desde(3.00))
        GerarIdeNFref();
    // After the NFref groups, the TXT record is set back to B01, so tpImp and the following fields
    // again go to the B record.
    g.IDNivel = QStringLiteral("B01");
    Campo(tcStr, QStringLiteral("B21"), QStringLiteral("tpImp"), 1, 1, 1, TpImpToStr(ide.tpImp),
          QStringLiteral("Formato de Impressão do Documento Auxiliar"));
    Campo(tcStr, QStringLiteral("B22"), QStringLiteral("tpEmis"), 1, 1, 1, TpEmisToStr(ide.tpEmis),
          QStringLiteral("Forma de Emissão do DF-e"));
    Campo(tcInt, QStringLiteral("B23"), QStringLiteral("cDV"), 1, 1, 1, ide.cDV, QStringLiteral("Digito Verificador"));
    Campo(tcStr, QStringLiteral("B24"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(ide.tpAmb),
          QStringLiteral("Identificação do Ambiente"));
    Campo(tcStr, QStringLiteral("B25"), QStringLiteral("finNFe"), 1, 1, 1, FinNFeToStr(ide.finNFe),
          QStringLiteral("Finalidade de emissão da NFe"));
    if (Desde(3.00)) {
        Campo(tcStr, QStringLiteral("B25a"), QStringLiteral("indFinal"), 1, 1, 1, ConsumidorFinalToStr(ide.indFinal),
              QStringLiteral("Indicador de Operação com Consumidor Final"));
        Campo(tcStr, QStringLiteral("B25b"), QStringLiteral("indPres"), 1, 1, 1,
              PresencaCompradorToStr(ide.indPres), QStringLiteral("Indicador de Presença do Consumidor Final"));
    }
    Campo(tcStr, QStringLiteral("B26"), QStringLiteral("procEmi"), 1, 1, 1, procEmiToStr(ide.procEmi),
          QStringLiteral("Processo de emissão do DF-e"));
    Campo(tcStr, QStringLiteral("B27"), QStringLiteral("verProc"), 1, 20, 1, ide.verProc,
          QStringLiteral("Versão do Processo de emissão do DF-e"));
    // The contingency pair is written when either value is set, so a justification without a date
    // still writes dhCont.
    if (ide.dhCont > 0 || !ide.xJust.isEmpty()) {
        // no date: an empty element and its alert, never the zero date
        QString dhCont;
        if (ide.dhCont != 0) {
            dhCont = DateTimeTodh(ide.dhCont);
            if (Desde(3.00))
                dhCont += GetUTC(uf, ide.dhCont);
        }
        // 25 characters with the UTC offset from 3.00, 19 without it before.
        const int tam = Desde(3.00) ? 25 : 19;
        Campo(tcStr, QStringLiteral("B28"), QStringLiteral("dhCont"), tam, tam, 1, dhCont,
              QStringLiteral("Data e Hora de entrada em contingencia"));
        Campo(tcStr, QStringLiteral("B29"), QStringLiteral("xJust"), 1, 256, 1, ide.xJust,
              QStringLiteral("Justificativa de entrada em contingencia"));
    }
    if (Desde(3.00))
        GerarIdeNFref();
    Grupo(QStringLiteral("/ide"));
}

void TNFeW::GerarIdeNFref()
{
    const TNFrefCollection& refs = FNFe->Ide.NFref;
    // Each reference gets its own NFref group. A reference with several kinds filled in writes
    // each of them inside that group.
    for (int i = 0; i < refs.Count(); ++i) {
        const TNFrefCollectionItem& r = refs[i];
        Grupo(QStringLiteral("NFref"), QStringLiteral("B12a"));
        if (!r.refNFe.isEmpty())
            GerarIdeNFrerefNFe(i);
        if (r.RefNF.nNF > 0)
            GerarIdeNFrefRefNF(i);
        if (r.RefNFP.nNF > 0)
            GerarRefNFP(i);
        if (!r.refCTe.isEmpty())
            GerarIdeNFrerefCTe(i);
        if (!r.RefECF.nCOO.isEmpty())
            GerarRefECF(i);
        Grupo(QStringLiteral("/NFref"));
    }
    // The limit is checked after writing: more than 500 references are all written, and one alert
    // is added.
    if (refs.Count() > 500)
        Alerta(QStringLiteral("B12a"), QStringLiteral("NFref"), QStringLiteral("Quantidade de Documento Fiscal"),
               ERR_MSG_MAIOR_MAXIMO + QStringLiteral("500"));
}

void TNFeW::GerarIdeNFrerefNFe(int i)
{
    const QString& ref = FNFe->Ide.NFref[i].refNFe;
    const QString desc = QStringLiteral("Chave de acesso das NF-e referenciadas");
    // Only the digits of the key are written, but validation runs on the value as given, so
    // punctuation in it reaches ValidarChave.
    Campo(tcEsp, QStringLiteral("B13"), QStringLiteral("refNFe"), 44, 44, 1, OnlyNumber(ref), desc);
    if (!ValidarChave(ref))
        Alerta(QStringLiteral("B13"), QStringLiteral("refNFe"), desc, ERR_MSG_INVALIDO);
}

void TNFeW::GerarIdeNFrefRefNF(int i)
{
    const TRefNF& r = FNFe->Ide.NFref[i].RefNF;
    const QString descUF = QStringLiteral("Código do UF (Unidade da Federação)");
    Grupo(QStringLiteral("refNF"), QStringLiteral("B14"));
    Campo(tcInt, QStringLiteral("B15"), QStringLiteral("cUF"), 2, 2, 1, r.cUF, descUF);
    if (!ValidarCodigoUF(r.cUF))
        Alerta(QStringLiteral("B15"), QStringLiteral("cUF"), descUF, ERR_MSG_INVALIDO);
    Campo(tcEsp, QStringLiteral("B16"), QStringLiteral("AAMM"), 4, 4, 1, r.AAMM, QStringLiteral("Ano e Mês"));
    if (!ValidarAAMM(r.AAMM))
        Alerta(QStringLiteral("B16"), QStringLiteral("AAMM"), QStringLiteral("Ano e Mês"), QStringLiteral("Periodo inválido"));
    // Both IDs are B17, so a CPF gets the same ID as a CNPJ.
    FGerador->wCampoCNPJCPF(QStringLiteral("B17"), QStringLiteral("B17"), r.CNPJ, true, true);
    Campo(tcInt, QStringLiteral("B18"), QStringLiteral("mod"), 2, 2, 1, r.modelo, QStringLiteral("Modelo"));
    if (!ValidarMod(r.modelo, Versao_()))
        Alerta(QStringLiteral("B18"), QStringLiteral("mod"), QStringLiteral("Modelo"),
               QStringLiteral("Modelo de documento inválido"));
    Campo(tcInt, QStringLiteral("B19"), QStringLiteral("serie"), 1, 3, 1, r.serie,
          QStringLiteral("Série do Documento Fiscal"));
    Campo(tcInt, QStringLiteral("B20"), QStringLiteral("nNF"), 1, 9, 1, r.nNF, QStringLiteral("Número do Documento Fiscal"));
    Grupo(QStringLiteral("/refNF"));
}

void TNFeW::GerarRefNFP(int i)
{
    const TRefNFP& r = FNFe->Ide.NFref[i].RefNFP;
    const QString descUF = QStringLiteral("Código do UF (Unidade da Federação)");
    Grupo(QStringLiteral("refNFP"), QStringLiteral("B20a"));
    Campo(tcInt, QStringLiteral("B20b"), QStringLiteral("cUF"), 2, 2, 1, r.cUF, descUF);
    if (!ValidarCodigoUF(r.cUF))
        Alerta(QStringLiteral("B20b"), QStringLiteral("cUF"), descUF, ERR_MSG_INVALIDO);
    Campo(tcEsp, QStringLiteral("B20c"), QStringLiteral("AAMM"), 4, 4, 1, r.AAMM, QStringLiteral("Ano e Mês"));
    if (!ValidarAAMM(r.AAMM))
        Alerta(QStringLiteral("B20c"), QStringLiteral("AAMM"), QStringLiteral("Ano e Mês"), QStringLiteral("Periodo inválido"));
    FGerador->wCampoCNPJCPF(QStringLiteral("B20d"), QStringLiteral("B20e"), r.CNPJCPF, true, true);
    Campo(tcStr, QStringLiteral("B20f"), QStringLiteral("IE"), 1, 14, 1, r.IE, QStringLiteral("Inscrição Estadual"));
    Campo(tcInt, QStringLiteral("B20f"), QStringLiteral("mod"), 2, 2, 1, r.modelo, QStringLiteral("Modelo"));
    Campo(tcInt, QStringLiteral("B20g"), QStringLiteral("serie"), 1, 3, 1, r.serie,
          QStringLiteral("Série do Documento Fiscal"));
    Campo(tcInt, QStringLiteral("B20h"), QStringLiteral("nNF"), 1, 9, 1, r.nNF,
          QStringLiteral("Número do Documento Fiscal"));
    Grupo(QStringLiteral("/refNFP"));
}

void TNFeW::GerarIdeNFrerefCTe(int i)
{
    const QString& ref = FNFe->Ide.NFref[i].refCTe;
    const QString desc = QStringLiteral("Chave de acesso do CT-e referenciado");
    FGerador->gtNivel(QStringLiteral("B20a"));  // TXT: its record sits with the producer's invoice
    // refCTe has no group of its own, so only the TXT record is switched before the field.
    Campo(tcEsp, QStringLiteral("B20i"), QStringLiteral("refCTe"), 44, 44, 1, OnlyNumber(ref), desc);
    if (!ValidarChave(ref))
        Alerta(QStringLiteral("B20i"), QStringLiteral("refCTe"), desc, ERR_MSG_INVALIDO);
}

void TNFeW::GerarRefECF(int i)
{
    const TRefECF& r = FNFe->Ide.NFref[i].RefECF;
    Grupo(QStringLiteral("refECF"), QStringLiteral("B20j"));
    // The ECF model is written as its string code rather than as an integer.
    Campo(tcStr, QStringLiteral("B20k"), QStringLiteral("mod"), 2, 2, 1, ECFModRefToStr(r.modelo), QStringLiteral("Modelo"));
    Campo(tcInt, QStringLiteral("B20l"), QStringLiteral("nECF"), 3, 3, 1, r.nECF,
          QStringLiteral("Número de ordem seqüencial do ECF"));
    Campo(tcInt, QStringLiteral("B20m"), QStringLiteral("nCOO"), 6, 6, 1, r.nCOO,
          QStringLiteral("Número do Contador de Ordem de Operação - COO"));
    Grupo(QStringLiteral("/refECF"));
}

// ---------------------------------------------------------------------------------------------
// Parties

QString TNFeW::IEParaEscrita(const QString& IE, bool& isento, bool& semDigitos) const
{
    // A value of " isento " counts as exempt and is written as "ISENTO".
    isento = SameText(Trim(IE), kISENTO);
    const QString digitos = OnlyNumber(IE);
    // A non-blank value that is not the exempt word and has no digits is flagged. "abc" gives an
    // empty IE and semDigitos true; "12.345-6" is written as "123456".
    semDigitos = !isento && !Trim(IE).isEmpty() && digitos.isEmpty();
    return isento ? kISENTO : digitos;
}

void TNFeW::AjustarMunicipioUF(QString& xUF, QString& xMun, int& cMun, int cPais, const QString& vxUF,
                               const QString& vxMun, int vcMun)
{
    // a country code of 0 is Brazil, as the reader takes it
    if (cPais == CODIGO_BRASIL || cPais == 0) {
        cMun = vcMun;
        xMun = vxMun;
        xUF = vxUF;
    } else {
        // Any country other than Brazil replaces the given municipality and UF with the fixed
        // foreign values, whatever they held.
        cMun = CMUN_EXTERIOR;
        xMun = XMUN_EXTERIOR;
        xUF = UF_EXTERIOR;
    }
    if (!FOpcoes.NormatizarMunicipios)
        return;
    // Normalization fills in one direction only: a missing code is looked up by name and UF;
    // otherwise a missing name is looked up by UF and code. Foreign places are never looked up.
    if (cMun == 0 && xMun != XMUN_EXTERIOR)
        cMun = ObterCodigoMunicipio(xMun, xUF, FOpcoes.PathArquivoMunicipios);
    else if (xMun.isEmpty() && cMun != CMUN_EXTERIOR)
        xMun = ObterNomeMunicipio(xUF, cMun, FOpcoes.PathArquivoMunicipios);
}

void TNFeW::GerarEmit()
{
    TGerador& g = *FGerador;
    const TNFe& nfe = *FNFe;
    const TEmit& e = nfe.Emit;
    const QString descIE = QStringLiteral("Inscrição Estadual");

    Grupo(QStringLiteral("emit"), QStringLiteral("C01"));
    // Emitter CNPJ/CPF, written as C02 or C02a.
    g.wCampoCNPJCPF(QStringLiteral("C02"), QStringLiteral("C02a"), e.CNPJCPF, true, true);
    Campo(tcStr, QStringLiteral("C03"), QStringLiteral("xNome"), 2, 60, 1, e.xNome, QStringLiteral("Razão Social ou Nome"));
    Campo(tcStr, QStringLiteral("C04"), QStringLiteral("xFant"), 1, 60, 0, e.xFant, QStringLiteral("Nome de Fantasia"));
    GerarEmitEnderEmit();
    // After enderEmit, the TXT record is set back to C01, so IE and the following fields fill the
    // C record.
    g.IDNivel = QStringLiteral("C01");
    bool isento = false;
    bool semDigitos = false;
    const QString ie = IEParaEscrita(e.IE, isento, semDigitos);
    Campo(tcStr, QStringLiteral("C17"), QStringLiteral("IE"), 0, 14, 1, ie, descIE);
    if (semDigitos)
        Alerta(QStringLiteral("C17"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
    // The IE check is skipped when procEmi is peAvulsaFisco. Otherwise an empty IE gets the empty
    // alert, and any other value is checked against the UF derived from cUF, not from the address.
    if (FOpcoes.ValidarInscricoes() && nfe.Ide.procEmi != TpcnProcessoEmissao::peAvulsaFisco) {
        if (e.IE.isEmpty())
            Alerta(QStringLiteral("C17"), QStringLiteral("IE"), descIE, ERR_MSG_VAZIO);
        else if (!checks::ValidarIE(e.IE, CodigoParaUF(nfe.Ide.cUF)))
            Alerta(QStringLiteral("C17"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
    }
    Campo(tcStr, QStringLiteral("C18"), QStringLiteral("IEST"), 2, 14, 0, e.IEST,
          QStringLiteral("Inscrição Estadual do Substituto tributário"));
    Campo(tcStr, QStringLiteral("C19"), QStringLiteral("IM"), 1, 15, 0, e.IM, QStringLiteral("Inscrição Municipal"));
    // CNAE is written only alongside an IM.
    if (!e.IM.isEmpty())
        Campo(tcStr, QStringLiteral("C20"), QStringLiteral("CNAE"), 7, 7, 0, e.CNAE,
              QStringLiteral("Classificação Nacional de Atividades Econômicas"));
    // CRT exists only from 2.00, which matches its absence from the 1.10 template.
    if (Desde(2.00))
        Campo(tcStr, QStringLiteral("C21"), QStringLiteral("CRT"), 1, 1, 1, CRTToStr(e.CRT),
              QStringLiteral("Código de Regime Tributário"));
    Grupo(QStringLiteral("/emit"));
}

void TNFeW::GerarEmitEnderEmit()
{
    const TenderEmit& e = FNFe->Emit.EnderEmit;
    QString uf;
    QString xMun;
    int cMun = 0;
    // Brazil is always passed as the country, so the emitter's address never takes the foreign
    // municipality values.
    AjustarMunicipioUF(uf, xMun, cMun, CODIGO_BRASIL, e.UF, e.xMun, e.cMun);

    Grupo(QStringLiteral("enderEmit"), QStringLiteral("C05"));
    Campo(tcStr, QStringLiteral("C06"), QStringLiteral("xLgr"), 2, 60, 1, e.xLgr, QStringLiteral("Logradouro"));
    Campo(tcStr, QStringLiteral("C07"), QStringLiteral("nro"), 1, 60, 1,
          ExecutarAjusteTagNro(FOpcoes.AjustarTagNro(), e.nro), QStringLiteral("Número"));
    Campo(tcStr, QStringLiteral("C08"), QStringLiteral("xCpl"), 1, 60, 0, e.xCpl, QStringLiteral("Complemento (Endereço)"));
    Campo(tcStr, QStringLiteral("C09"), QStringLiteral("xBairro"), 2, 60, 1, e.xBairro, QStringLiteral("Bairro"));
    Campo(tcInt, QStringLiteral("C10"), QStringLiteral("cMun"), 1, 7, 1, cMun, QStringLiteral("Código do Município"));
    if (!ValidarMunicipio(cMun))
        Alerta(QStringLiteral("C10"), QStringLiteral("cMun"), QStringLiteral("Código do Município"), ERR_MSG_INVALIDO);
    Campo(tcStr, QStringLiteral("C11"), QStringLiteral("xMun"), 2, 60, 1, xMun, QStringLiteral("Nome do Município"));
    Campo(tcStr, QStringLiteral("C12"), QStringLiteral("UF"), 2, 2, 1, uf, QStringLiteral("Sigla da UF"));
    if (!ValidarUF(uf))
        Alerta(QStringLiteral("C12"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
    Campo(tcInt, QStringLiteral("C13"), QStringLiteral("CEP"), 8, 8, 1, e.CEP, QStringLiteral("CEP"));
    // cPais is always written as CODIGO_BRASIL, whatever EnderEmit.cPais holds.
    Campo(tcInt, QStringLiteral("C14"), QStringLiteral("cPais"), 4, 4, 0, CODIGO_BRASIL, QStringLiteral("Código do País"));
    Campo(tcStr, QStringLiteral("C15"), QStringLiteral("xPais"), 1, 60, 0, e.xPais, QStringLiteral("Nome do País"));
    Campo(tcStr, QStringLiteral("C16"), QStringLiteral("fone"), 6, 14, 0, OnlyNumber(e.fone), QStringLiteral("Telefone"));
    Grupo(QStringLiteral("/enderEmit"));
}

void TNFeW::GerarAvulsa()
{
    const TAvulsa& a = FNFe->Avulsa;
    // avulsa is written only when the CNPJ has non-blank text.
    if (Trim(a.CNPJ).isEmpty())
        return;
    Grupo(QStringLiteral("avulsa"), QStringLiteral("D01"));
    Campo(tcStr, QStringLiteral("D02"), QStringLiteral("CNPJ"), 14, 14, 1, a.CNPJ, QStringLiteral("CNPJ(MF)"));
    Campo(tcStr, QStringLiteral("D03"), QStringLiteral("xOrgao"), 1, 60, 1, a.xOrgao, QStringLiteral("Orgão emitente"));
    Campo(tcStr, QStringLiteral("D04"), QStringLiteral("matr"), 1, 60, 1, a.matr, QStringLiteral("Matrícula do agente"));
    Campo(tcStr, QStringLiteral("D05"), QStringLiteral("xAgente"), 1, 60, 1, a.xAgente, QStringLiteral("Nome do agente"));
    Campo(tcStr, QStringLiteral("D06"), QStringLiteral("fone"), 6, 14, 0, OnlyNumber(a.fone), QStringLiteral("Telefone"));
    Campo(tcStr, QStringLiteral("D07"), QStringLiteral("UF"), 2, 2, 1, a.UF, QStringLiteral("Sigla da UF"));
    if (!ValidarUF(a.UF))
        Alerta(QStringLiteral("D07"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
    Campo(tcStr, QStringLiteral("D08"), QStringLiteral("nDAR"), 1, 60, 0, a.nDAR,
          QStringLiteral("Número do Documento Arrecadação de Receita"));
    Campo(tcDat, QStringLiteral("D09"), QStringLiteral("dEmi"), 10, 10, 0, a.dEmi, QStringLiteral("Data de emissão"));
    Campo(tcDe2, QStringLiteral("D10"), QStringLiteral("vDAR"), 1, 15, 0, a.vDAR,
          QStringLiteral("Valor total constante no Documento de arrecadação de Receita"));
    Campo(tcStr, QStringLiteral("D11"), QStringLiteral("repEmi"), 1, 60, 1, a.repEmi,
          QStringLiteral("Repartição Fiscal emitente"));
    Campo(tcDat, QStringLiteral("D12"), QStringLiteral("dPag"), 10, 10, 0, a.dPag,
          QStringLiteral("Data de pagamento do Documento de Arrecadação"));
    Grupo(QStringLiteral("/avulsa"));
}

void TNFeW::GerarDest()
{
    TGerador& g = *FGerador;
    TNFe& nfe = *FNFe;
    TDest& d = nfe.Dest;
    const bool modelo55 = nfe.Ide.modelo == 55;
    const int cPais = d.EnderDest.cPais;
    const QString descIE = QStringLiteral("Inscrição Estadual");

    Grupo(QStringLiteral("dest"), QStringLiteral("E01"));
    // From 3.00, a foreign ID or a country other than 0 and Brazil writes idEstrangeiro instead of
    // CNPJ/CPF. The element is written even when the ID is empty.
    if (Desde(3.00) && (!d.idEstrangeiro.isEmpty() || (cPais != 0 && cPais != CODIGO_BRASIL)))
        Campo(tcStr, QStringLiteral("E03a"), QStringLiteral("idEstrangeiro"), 0, 20, 1, d.idEstrangeiro,
              QStringLiteral("Documento de Identificação do Estrangeiro"));
    else
        g.wCampoCNPJCPF(QStringLiteral("E02"), QStringLiteral("E03"), d.CNPJCPF, modelo55, true);

    // xNome is required only for model 55. Outside production, HOM_NOME_DEST replaces the name.
    Campo(tcStr, QStringLiteral("E04"), QStringLiteral("xNome"), 2, 60, modelo55 ? 1 : 0,
          nfe.Ide.tpAmb == TpcnTipoAmbiente::taProducao ? d.xNome : HOM_NOME_DEST,
          QStringLiteral("Razão Social ou Nome"));

    QString uf;
    // The address is written for model 55, or for other models when a street is given. Only then
    // is uf filled, so otherwise the IE check below gets an empty UF.
    if (modelo55 || !d.EnderDest.xLgr.isEmpty())
        GerarDestEnderDest(uf);
    g.IDNivel = QStringLiteral("E01");

    // Before 3.10 the invoice's indIEDest is overwritten with inContribuinte, so the IE block
    // below always runs there.
    if (Desde(3.10))
        Campo(tcStr, QStringLiteral("E16a"), QStringLiteral("indIEDest"), 1, 1, 1, indIEDestToStr(d.indIEDest),
              QStringLiteral("Indicador da IE do Destinatário"));
    else
        d.indIEDest = TpcnindIEDest::inContribuinte;

    // An exempt indicator skips IE. From 3.00 an empty IE is also skipped; before 3.00 IE is
    // always written, empty if need be.
    if (d.indIEDest != TpcnindIEDest::inIsento && (!d.IE.isEmpty() || !Desde(3.00))) {
        bool isento = false;
        bool semDigitos = false;
        const QString ie = IEParaEscrita(d.IE, isento, semDigitos);
        // A blank but non-empty IE on model 65 writes no element. For example, "  " on model 65 is
        // skipped, while "  " on model 55 writes an empty IE.
        if (d.IE.isEmpty() || isento || !(Trim(d.IE).isEmpty() && nfe.Ide.modelo == 65))
            Campo(tcStr, QStringLiteral("E17"), QStringLiteral("IE"), 0, 14, 1, ie, descIE);
        if (semDigitos)
            Alerta(QStringLiteral("E17"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
        // Validation uses the UF from the destination's address and skips empty or exempt values.
        if (FOpcoes.ValidarInscricoes() && !d.IE.isEmpty() && !isento && !checks::ValidarIE(d.IE, uf))
            Alerta(QStringLiteral("E17"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
    }

    Campo(tcStr, QStringLiteral("E18"), QStringLiteral("ISUF"), 8, 9, 0, d.ISUF, QStringLiteral("Inscrição na SUFRAMA"));
    // ISUF is validated only when the option is on and a value is present.
    if (FOpcoes.ValidarInscricoes() && !d.ISUF.isEmpty() && !ValidarISUF(d.ISUF))
        Alerta(QStringLiteral("E18"), QStringLiteral("ISUF"), QStringLiteral("Inscrição na SUFRAMA"), ERR_MSG_INVALIDO);
    Campo(tcStr, QStringLiteral("E18a"), QStringLiteral("IM"), 1, 15, 0, d.IM, QStringLiteral("Inscrição Municipal"));
    Campo(tcStr, QStringLiteral("E19"), QStringLiteral("email"), 1, 60, 0, d.Email, QStringLiteral("Endereço de Email"));
    Grupo(QStringLiteral("/dest"));
}

void TNFeW::GerarDestEnderDest(QString& UF)
{
    const TenderDest& e = FNFe->Dest.EnderDest;
    QString xMun;
    int cMun = 0;
    // The destination's own country decides whether the foreign municipality values replace the
    // given ones.
    AjustarMunicipioUF(UF, xMun, cMun, e.cPais, e.UF, e.xMun, e.cMun);

    Grupo(QStringLiteral("enderDest"), QStringLiteral("E05"));
    Campo(tcStr, QStringLiteral("E06"), QStringLiteral("xLgr"), 2, 60, 1, e.xLgr, QStringLiteral("Logradouro"));
    Campo(tcStr, QStringLiteral("E07"), QStringLiteral("nro"), 1, 60, 1,
          ExecutarAjusteTagNro(FOpcoes.AjustarTagNro(), e.nro), QStringLiteral("Número"));
    Campo(tcStr, QStringLiteral("E08"), QStringLiteral("xCpl"), 1, 60, 0, e.xCpl, QStringLiteral("Complemento (Endereço)"));
    Campo(tcStr, QStringLiteral("E09"), QStringLiteral("xBairro"), 1, 60, 1, e.xBairro, QStringLiteral("Bairro"));
    Campo(tcInt, QStringLiteral("E10"), QStringLiteral("cMun"), 1, 7, 1, cMun, QStringLiteral("Código do Município"));
    if (!ValidarMunicipio(cMun))
        Alerta(QStringLiteral("E10"), QStringLiteral("cMun"), QStringLiteral("Código do Município"), ERR_MSG_INVALIDO);
    Campo(tcStr, QStringLiteral("E11"), QStringLiteral("xMun"), 2, 60, 1, xMun, QStringLiteral("Nome do Município"));
    Campo(tcStr, QStringLiteral("E12"), QStringLiteral("UF"), 2, 2, 1, UF, QStringLiteral("Sigla da UF"));
    if (!ValidarUF(UF))
        Alerta(QStringLiteral("E12"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
    Campo(tcInt, QStringLiteral("E13"), QStringLiteral("CEP"), 8, 8, 0, e.CEP, QStringLiteral("CEP"));
    Campo(tcInt, QStringLiteral("E14"), QStringLiteral("cPais"), 2, 4, 0, e.cPais, QStringLiteral("Código do País"));
    // Country code 0 is not checked. Any other code is flagged unless ValidarCodigoPais returns 1.
    if (e.cPais > 0 && ValidarCodigoPais(e.cPais) != 1)
        Alerta(QStringLiteral("E14"), QStringLiteral("cPais"), QStringLiteral("Código do País"), ERR_MSG_INVALIDO);
    Campo(tcStr, QStringLiteral("E15"), QStringLiteral("xPais"), 2, 60, 0, e.xPais, QStringLiteral("Nome do País"));
    Campo(tcStr, QStringLiteral("E16"), QStringLiteral("fone"), 6, 14, 0, OnlyNumber(e.fone), QStringLiteral("Telefone"));
    Grupo(QStringLiteral("/enderDest"));
}

namespace {

// Pick-up and delivery places share their layout; `p` is "F" or "G".
template <class Local>
void GerarLocal(TGerador& g, const Local& x, const QString& p, int cMun, const QString& xMun, const QString& uf,
                bool ajustarNro)
{
    using enum TpcnTipoCampo;
    // Builds IDs from the prefix: with p "F", "02" becomes "F02" and "02a" becomes "F02a",
    // matching the F or G templates.
    auto id = [&p](const char* n) { return p + QLatin1String(n); };
    g.wCampoCNPJCPF(id("02"), id("02a"), x.CNPJCPF, true, false);
    g.wCampo(tcStr, id("02b"), QStringLiteral("xNome"), 2, 60, 0, x.xNome, QStringLiteral("Razão Social ou Nome"));
    g.wCampo(tcStr, id("03"), QStringLiteral("xLgr"), 2, 60, 1, x.xLgr, QStringLiteral("Logradouro"));
    g.wCampo(tcStr, id("04"), QStringLiteral("nro"), 1, 60, 1, ExecutarAjusteTagNro(ajustarNro, x.nro),
             QStringLiteral("Número"));
    g.wCampo(tcStr, id("05"), QStringLiteral("xCpl"), 1, 60, 0, x.xCpl, QStringLiteral("Complemento (Endereço)"));
    g.wCampo(tcStr, id("06"), QStringLiteral("xBairro"), 1, 60, 1, x.xBairro, QStringLiteral("Bairro"));
    g.wCampo(tcInt, id("07"), QStringLiteral("cMun"), 1, 7, 1, cMun, QStringLiteral("Código do Município"));
    if (!ValidarMunicipio(cMun))
        g.wAlerta(id("07"), QStringLiteral("cMun"), QStringLiteral("Código do Município"), ERR_MSG_INVALIDO);
    g.wCampo(tcStr, id("08"), QStringLiteral("xMun"), 2, 60, 1, xMun, QStringLiteral("Nome do Município"));
    g.wCampo(tcStr, id("09"), QStringLiteral("UF"), 2, 2, 1, uf, QStringLiteral("Sigla da UF"));
    if (!ValidarUF(uf))
        g.wAlerta(id("09"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
    g.wCampo(tcInt, id("10"), QStringLiteral("CEP"), 8, 8, 0, x.CEP, QStringLiteral("CEP"));
    g.wCampo(tcInt, id("11"), QStringLiteral("cPais"), 2, 4, 0, x.cPais, QStringLiteral("Código do País"));
    if (x.cPais > 0 && ValidarCodigoPais(x.cPais) != 1)
        g.wAlerta(id("11"), QStringLiteral("cPais"), QStringLiteral("Código do País"), ERR_MSG_INVALIDO);
    g.wCampo(tcStr, id("12"), QStringLiteral("xPais"), 2, 60, 0, x.xPais, QStringLiteral("Nome do País"));
    g.wCampo(tcStr, id("13"), QStringLiteral("fone"), 6, 14, 0, OnlyNumber(x.fone), QStringLiteral("Telefone"));
    g.wCampo(tcStr, id("14"), QStringLiteral("email"), 1, 60, 0, x.Email, QStringLiteral("Endereço de Email"));
    const QString descIE = QStringLiteral("Inscrição Estadual");
    // Same rule as IEParaEscrita, inline. The exempt word is written with occurrence 1; any other
    // value is written as digits only, with occurrence 0 and at least 2 characters.
    if (SameText(Trim(x.IE), QStringLiteral("ISENTO"))) {
        g.wCampo(tcStr, id("15"), QStringLiteral("IE"), 0, 14, 1, QStringLiteral("ISENTO"), descIE);
    } else {
        g.wCampo(tcStr, id("15"), QStringLiteral("IE"), 2, 14, 0, OnlyNumber(x.IE), descIE);
        // A non-blank IE without digits is written empty and flagged.
        if (!Trim(x.IE).isEmpty() && OnlyNumber(x.IE).isEmpty())
            g.wAlerta(id("15"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
    }
}

}  // namespace

void TNFeW::GerarRetirada()
{
    const TNFe& nfe = *FNFe;
    const TRetirada& r = nfe.Retirada;
    // retirada is written only when its street has non-blank text.
    if (Trim(r.xLgr).isEmpty())
        return;
    QString uf;
    QString xMun;
    int cMun = 0;
    // The municipality is adjusted with the emitter's country, not with the pick-up place's cPais.
    AjustarMunicipioUF(uf, xMun, cMun, nfe.Emit.EnderEmit.cPais, r.UF, r.xMun, r.cMun);
    Grupo(QStringLiteral("retirada"), QStringLiteral("F01"));
    GerarLocal(*FGerador, r, QStringLiteral("F"), cMun, xMun, uf, FOpcoes.AjustarTagNro());
    Grupo(QStringLiteral("/retirada"));
}

void TNFeW::GerarEntrega()
{
    const TEntrega& e = FNFe->Entrega;
    if (Trim(e.xLgr).isEmpty())
        return;
    Grupo(QStringLiteral("entrega"), QStringLiteral("G01"));
    // The delivery place is written with its municipality and UF as given, with no adjustment or
    // lookup.
    GerarLocal(*FGerador, e, QStringLiteral("G"), e.cMun, e.xMun, e.UF, FOpcoes.AjustarTagNro());
    Grupo(QStringLiteral("/entrega"));
}

void TNFeW::GerarautXML()
{
    const TautXMLCollection& lista = FNFe->autXML;
    // Each authorized CNPJ/CPF gets its own autXML group.
    for (int i = 0; i < lista.Count(); ++i) {
        Grupo(QStringLiteral("autXML"), QStringLiteral("G50"));
        FGerador->wCampoCNPJCPF(QStringLiteral("G51"), QStringLiteral("G52"), lista[i].CNPJCPF, true, true);
        Grupo(QStringLiteral("/autXML"));
    }
    // The limit is checked after writing: more than 10 entries are all written, and one alert is
    // added.
    if (lista.Count() > 10)
        Alerta(QStringLiteral("G50"), QStringLiteral("autXML"), QString(), ERR_MSG_MAIOR_MAXIMO + QStringLiteral("10"));
}

}  // namespace fiscal
