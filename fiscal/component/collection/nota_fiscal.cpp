/*
 * Holds one invoice (a TNFe) of a TNotasFiscais collection and moves it between its model, XML
 * text and files. LerXML and LerPecaUtf8 fill the model through a short-lived TNFeR, and GerarXML,
 * GerarTXT and Assinar write it through TNFeW, keeping FXMLOriginal as UTF-8 bytes and
 * FXMLAssinado as the signed copy (empty until signed). Whenever reading or writing changes
 * infNFe.ID, ConferirChave marks the collection's key index invalid, and a stored file name is
 * recomputed. FNomeArq and FNotasNoArquivo tell the Gravar routines whether the current file holds
 * several invoices, so that such a file, or another invoice's file, is not overwritten.
 */
#include "fiscal/component/collection/nota_fiscal.h"

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/security/xmlsign_libxml2.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/folder_listing.h"
#include "platform/xmlsig/xml_document.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>


namespace fiscal {

namespace {

// Removed from the text before reading, with its leading blank, exactly as spelled here.
const QString kNamespaceNFe = QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\"");

// Bytes of a document as text: a UTF-8 declaration or valid UTF-8 reads as UTF-8, a BOM decides,
// anything else is Windows-1252.
QString TextoDoDocumento(const QByteArray& bytes)
{
    // Read as UTF-8 only when there is no BOM, the declaration says UTF-8 and the bytes are valid
    // UTF-8. Any other case goes to DecodeText.
    if (!HasUtf8Bom(bytes) && XmlEhUTF8(bytes) && IsValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return DecodeText(bytes);
}

QString PastaDe(const QString& caminho)
{
    // Only '/' counts as a separator. The folder keeps its trailing '/', and a bare name gives
    // empty text.
    const qsizetype p = caminho.lastIndexOf(QLatin1Char('/'));
    return p < 0 ? QString() : caminho.left(p + 1);
}

// Exact-case search for an element written without attributes or prefix. Its content is returned,
// or empty text when either tag is missing.
QString PrimeiroElemento(const QString& xml, const QString& tag)
{
    const QString abre = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype i = xml.indexOf(abre);
    if (i < 0)
        return QString();
    const qsizetype f = xml.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'), i + abre.size());
    return f < 0 ? QString() : xml.mid(i + abre.size(), f - i - abre.size());
}

}  // namespace

NotaFiscal::NotaFiscal(TNotasFiscais& Collection)
    : FCollection(Collection),
      FNFe(std::make_unique<TNFe>())
{
    TConfiguracoesNFe& conf = Configuracoes();
    TNFe& nfe = *FNFe;
    nfe.Ide.modelo = conf.Geral().ModeloDFCodigo();
    nfe.infNFe.SetVersao(VersaoDFToDbl(conf.Geral().VersaoDF));
    nfe.Ide.tpNF = TpcnTipoNFe::tnSaida;
    nfe.Ide.indPag = TpcnIndicadorPagamento::ipVista;
    nfe.Ide.verProc = QStringLiteral("RORuNFe");
    nfe.Ide.tpAmb = conf.WebServices().Ambiente;
    nfe.Ide.tpEmis = conf.Geral().FormaEmissao;
    // The print type is copied only when a DANFE component is attached.
    if (Componente().DANFE())
        nfe.Ide.tpImp = Componente().DANFE()->TipoDANFE();
    nfe.Emit.EnderEmit.xPais = QStringLiteral("BRASIL");
    nfe.Emit.EnderEmit.cPais = 1058;
    nfe.Emit.EnderEmit.nro = QStringLiteral("SEM NUMERO");
    nfe.Dest.EnderDest.xPais = QStringLiteral("BRASIL");
    nfe.Dest.EnderDest.cPais = 1058;
}

NotaFiscal::~NotaFiscal() = default;

TRORuNFe& NotaFiscal::Componente() const { return FCollection.RORuNFe(); }

TConfiguracoesNFe& NotaFiscal::Configuracoes() const { return FCollection.Configuracoes(); }

void NotaFiscal::SetXMLOriginal(const QByteArray& AValue)
{
    // A document declaring UTF-8 is kept byte for byte. Any other document is decoded and
    // re-encoded with a UTF-8 declaration.
    if (XmlEhUTF8(AValue))
        FXMLOriginal = AValue;
    else
        FXMLOriginal = ConverteXMLtoUTF8(TextoDoDocumento(AValue));
    // The bytes are read one per character, which is enough for the ASCII search of the signature
    // tag.
    FXMLAssinado = XmlEstaAssinado(QString::fromLatin1(FXMLOriginal)) ? FXMLOriginal : QByteArray();
}

void NotaFiscal::SetXMLOriginal(const QString& AValue)
{
    FXMLOriginal = ConverteXMLtoUTF8(AValue);
    FXMLAssinado = XmlEstaAssinado(AValue) ? FXMLOriginal : QByteArray();
}

const QByteArray& NotaFiscal::XMLAssinado()
{
    // Signing happens on first request. Assinar may throw, and it writes FXMLOriginal as well.
    if (FXMLAssinado.isEmpty())
        Assinar();
    return FXMLAssinado;
}

void NotaFiscal::SetNomeArq(const QString& AValue)
{
    // Only a change of name resets the count to one invoice per file. Setting the same name keeps
    // the count.
    if (AValue != FNomeArq)
        FNotasNoArquivo = 1;
    FNomeArq = AValue;
}

void NotaFiscal::SetNomeArq(const QString& AValue, int ANotasNoArquivo)
{
    FNomeArq = AValue;
    // Counts below 1 are raised to 1.
    FNotasNoArquivo = ANotasNoArquivo < 1 ? 1 : ANotasNoArquivo;
}

bool NotaFiscal::Confirmada() const { return TRORuNFe::CstatConfirmada(FNFe->procNFe.cStat); }
bool NotaFiscal::Processada() const { return TRORuNFe::CstatProcessado(FNFe->procNFe.cStat); }
bool NotaFiscal::Cancelada() const { return TRORuNFe::CstatCancelada(FNFe->procNFe.cStat); }
int NotaFiscal::cStat() const { return FNFe->procNFe.cStat; }
QString NotaFiscal::Msg() const { return FNFe->procNFe.xMotivo; }
// Digits only: for an ID such as "NFe3520...", NumID gives "3520...".
QString NotaFiscal::NumID() const { return OnlyNumber(FNFe->infNFe.ID); }

namespace {

// The text the reader reads: as it stands, escapes and all (the reader decodes each once), with
// the invoice namespace taken out (in place when the text is not shared).
QString TextoParaLeitor(QString texto)
{
    // Removes the namespace in place when the text is not shared, otherwise on a copy.
    texto.remove(kNamespaceNFe);
    return texto;
}

}  // namespace

bool NotaFiscal::LerXML(const QByteArray& AXML)
{
    // The original bytes are stored before reading, so they stand even if the reader throws.
    SetXMLOriginal(AXML);
    LerTexto(TextoParaLeitor(TextoDoDocumento(AXML)));
    return true;
}

bool NotaFiscal::LerXML(const QString& AXML)
{
    SetXMLOriginal(AXML);
    LerTexto(TextoParaLeitor(AXML));
    return true;
}

void NotaFiscal::LerPecaUtf8(QByteArrayView Peca)
{
    // The reader's text is decoded into one buffer per thread, reused from piece to piece: a new
    // block per invoice would leave holes among the invoices held.
    thread_local QString buffer;
    QString& texto = buffer;
    // UTF-8 never yields more UTF-16 units than bytes, so Peca.size() is enough room. The truncate
    // then cuts the buffer to what was decoded.
    texto.resize(Peca.size());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    texto.truncate(utf8.appendToBuffer(texto.data(), Peca) - texto.constData());
    struct Liberar {
        QString& t;
        // Runs even when reading throws. A buffer that grew beyond 1<<20 characters is released
        // rather than kept for the thread.
        ~Liberar()
        {
            constexpr qsizetype kMaiorGuardado = 1 << 20;
            if (t.capacity() > kMaiorGuardado)
                t = QString();
        }
    } liberar{texto};

    // what SetXMLOriginal makes of the text, without decoding and encoding it again (a piece never
    // opens with a declaration: the cut passes over it)
    if (XmlEhUTF8(texto)) {
        // Declared UTF-8: the piece is kept as given, as SetXMLOriginal keeps such bytes.
        FXMLOriginal = Peca.toByteArray();
    } else {
        static constexpr QByteArrayView kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        FXMLOriginal.clear();
        FXMLOriginal.reserve(kDeclaracao.size() + Peca.size());
        // Not declared UTF-8: the UTF-8 declaration is put in front of the bytes, as
        // ConverteXMLtoUTF8 would do for a text without one.
        FXMLOriginal.append(kDeclaracao).append(Peca);
    }
    FXMLAssinado = XmlEstaAssinado(texto) ? FXMLOriginal : QByteArray();

    texto.remove(kNamespaceNFe);
    LerTexto(texto);
}

// The reader lives only while it reads: its copies of the text and its indexes would otherwise
// stay with every invoice held.
void NotaFiscal::LerTexto(const QString& texto)
{
    // The ID before reading, compared by the guard below when reading ends, whether normally or by
    // an exception.
    const QString idAnterior = FNFe->infNFe.ID;
    struct Conferir {
        NotaFiscal& nota;
        const QString& id;
        ~Conferir() { nota.ConferirChave(id); }
    } conferir{*this, idAnterior};
    TNFeR leitor(FNFe.get());
    leitor.Leitor().Arquivo = texto;
    leitor.LerXml();
}

void NotaFiscal::ConferirChave(const QString& idAnterior)
{
    // Only an invoice held in the collection affects the collection's key index. The index is
    // marked invalid, and is not rebuilt here.
    if (FNaColecao && FNFe->infNFe.ID != idAnterior)
        FCollection.FPorChaveValido = false;
}

void NotaFiscal::ConfigurarGerador(TNFeW& escritor, bool TXT)
{
    TConfiguracoesNFe& conf = Configuracoes();
    TGeradorOpcoes& core = escritor.Gerador().Opcoes;
    core.FormatoAlerta = conf.Geral().FormatoAlerta();
    core.RetirarAcentos = conf.Geral().RetirarAcentos;
    core.RetirarEspacos = conf.Geral().RetirarEspacos;
    core.IdentarXML = conf.Geral().IdentarXML;
    nfe_writer::TGeradorOpcoes& op = escritor.Opcoes();
    op.NormatizarMunicipios = conf.Arquivos().NormatizarMunicipios;
    op.PathArquivoMunicipios = conf.Arquivos().PathArquivoMunicipios;
    op.CamposFatObrigatorios = conf.Geral().CamposFatObrigatorios;
    op.ForcarGerarTagRejeicao938 = conf.Geral().ForcarGerarTagRejeicao938;
    op.GerarTXTSimultaneamente = TXT;
    // The time zone and the CSRT fields are set only for the XML form, not for TXT.
    if (!TXT) {
        TimeZoneConf().Assign(&conf.WebServices().TimeZoneConf());
        escritor.IdCSRT = conf.RespTec().IdCSRT();
        escritor.CSRT = conf.RespTec().CSRT();
    }
}

QByteArray NotaFiscal::GerarXML()
{
    TNFeW escritor(FNFe.get());
    return GerarXMLCom(escritor, false);
}

QByteArray NotaFiscal::GerarXMLCom(TNFeW& escritor, bool somenteDepoisDeInfNFe)
{
    const QString idAnterior = FNFe->infNFe.ID;
    ConfigurarGerador(escritor, false);
    // The partial form writes again only what follows infNFe. It needs a writer that has already
    // run GerarXml on this invoice, as Assinar does.
    if (somenteDepoisDeInfNFe)
        escritor.RegerarDepoisDeInfNFe();
    else
        escritor.GerarXml();
    SetXMLOriginal(escritor.Gerador().ArquivoFormatoXML);
    ConferirChave(idAnterior);
    // A stored name follows a changed ID: the file keeps its folder and gets the name computed
    // from the new ID.
    if (!FNomeArq.isEmpty() && FNFe->infNFe.ID != idAnterior)
        SetNomeArq(CalcularNomeArquivoCompleto(QString(), PastaDe(FNomeArq)));
    FAlertas = escritor.Gerador().ListaDeAlertas.join(QStringLiteral("\r\n"));
    return FXMLOriginal;
}

QString NotaFiscal::GerarTXT()
{
    const QString idAnterior = FNFe->infNFe.ID;
    TNFeW escritor(FNFe.get());
    ConfigurarGerador(escritor, true);
    escritor.GerarXml();
    // The writer's XML form is stored even when it was run for TXT.
    SetXMLOriginal(escritor.Gerador().ArquivoFormatoXML);
    ConferirChave(idAnterior);
    if (!FNomeArq.isEmpty() && FNFe->infNFe.ID != idAnterior)
        SetNomeArq(CalcularNomeArquivoCompleto(QString(), PastaDe(FNomeArq)));
    FAlertas = escritor.Gerador().ListaDeAlertas.join(QStringLiteral("\r\n"));
    return escritor.Gerador().ArquivoFormatoTXT;
}

void NotaFiscal::Assinar()
{
    TDFeSSL& ssl = Componente().SSL();
    // The certificate is checked against the issuer's CNPJ/CPF only when AntesDeAssinar is false.
    if (!ssl.AntesDeAssinar)
        ssl.ValidarCNPJCertificado(FNFe->Emit.CNPJCPF);

    // The same writer serves the regeneration below: only what follows infNFe is written again.
    TNFeW escritor(FNFe.get());
    GerarXMLCom(escritor, false);
    // The signature is made over infNFe inside NFe. Both the original and the signed copy then
    // hold the signed bytes.
    const QByteArray assinado = ssl.Assinar(FXMLOriginal, QStringLiteral("NFe"), QStringLiteral("infNFe"));
    FXMLAssinado = assinado;
    FXMLOriginal = assinado;

    const QString texto = QString::fromUtf8(assinado);
    static const QRegularExpression uri(QStringLiteral("Reference URI=\"([^\"]*)\""));
    const QRegularExpressionMatch m = uri.match(texto);
    // The signature values are copied into the model, so that a later regeneration writes them
    // back.
    FNFe->signature.URI = m.hasMatch() ? m.captured(1) : QString();
    FNFe->signature.DigestValue = PrimeiroElemento(texto, QStringLiteral("DigestValue"));
    FNFe->signature.SignatureValue = PrimeiroElemento(texto, QStringLiteral("SignatureValue"));
    FNFe->signature.X509Certificate = PrimeiroElemento(texto, QStringLiteral("X509Certificate"));

    // Model 65 needs the QR code, which uses the digest, so it can only be built after signing.
    if (FNFe->Ide.modelo == 65) {
        TRORuNFe& comp = Componente();
        const double versao = FNFe->infNFe.Versao();
        // A foreign id is preferred over the CNPJ/CPF as the consumer.
        const QString consumidor = (!FNFe->Dest.idEstrangeiro.isEmpty() ? FNFe->Dest.idEstrangeiro
                                                                        : FNFe->Dest.CNPJCPF).trimmed();
        FNFe->infNFeSupl.qrCode =
            comp.GetURLQRCode(FNFe->Ide.cUF, FNFe->Ide.tpAmb, NumID(), consumidor, FNFe->Ide.dEmi,
                              FNFe->Total.ICMSTot.vNF, FNFe->Total.ICMSTot.vICMS, FNFe->signature.DigestValue, versao);
        if (versao >= 4.0)
            FNFe->infNFeSupl.urlChave = comp.GetURLConsultaNFCe(FNFe->Ide.cUF, FNFe->Ide.tpAmb, versao);
        // Only the part after infNFe is regenerated, so the signed part stays byte for byte and
        // the signature still holds.
        GerarXMLCom(escritor, true);
        FXMLAssinado = FXMLOriginal;
    }

    TConfiguracoesNFe& conf = Configuracoes();
    if (conf.Arquivos().Salvar && !conf.Arquivos().SalvarApenasNFeProcessadas) {
        // Without a stored name the computed path is written but not stored. With a name, a file
        // shared by several invoices is avoided, and the new name is stored only when writing
        // succeeds.
        if (FNomeArq.isEmpty()) {
            Componente().Gravar(CalcularNomeArquivoCompleto(), FXMLAssinado);
        } else {
            const QString destino = DestinoSemSobrescreverLote(FNomeArq);
            if (Componente().Gravar(destino, FXMLAssinado))
                SetNomeArq(destino);
        }
    }
}

QByteArray NotaFiscal::TextoParaChecagem(QByteArray& Documento) const
{
    // The signed copy is preferred, and Documento hands the whole document back to the caller.
    Documento = FXMLAssinado.isEmpty() ? FXMLOriginal : FXMLAssinado;
    // The NFe element found by parsing, written as a document of its own with the namespaces it
    // inherits (an NFe inside nfeProc may declare none, its wrapper may declare others). A text
    // that does not parse, or holds no NFe, goes as it is, for the checks to say why.
    xmlsig::XmlDocPtr doc = xmlsig::ParseXml(Documento);
    xmlNode* nfe = doc ? xmlsig::FindElement(xmlDocGetRootElement(doc.get()), QStringLiteral("NFe")) : nullptr;
    if (!nfe)
        return Documento;
    // An NFe that is the root already stands alone.
    if (nfe == xmlDocGetRootElement(doc.get()))
        return Documento;
    xmlsig::XmlDocPtr so(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* copia = so ? xmlDocCopyNode(nfe, so.get(), 1) : nullptr;
    if (!copia)
        return Documento;
    xmlDocSetRootElement(so.get(), copia);
    // Every namespace in scope, used or not: the canonical form of infNFe carries them all.
    xmlNs** emEscopo = xmlGetNsList(doc.get(), nfe);
    // xmlSearchNs skips prefixes the copy already declares. A null list ends the loop at once, and
    // xmlFree is still called with it.
    for (xmlNs** ns = emEscopo; ns && *ns; ++ns)
        if (!xmlSearchNs(so.get(), copia, (*ns)->prefix))
            xmlNewNs(copia, (*ns)->href, (*ns)->prefix);
    xmlFree(emEscopo);
    return xmlsig::SerializeXml(so.get(), false);
}

QString NotaFiscal::PrefixoModelo() const
{
    // Decided by the configured model, not by the invoice's own modelo.
    return Configuracoes().Geral().ModeloDF() == TpcnModeloDF::moNFCe ? QStringLiteral("NFCe")
                                                                       : QStringLiteral("NFe");
}

void NotaFiscal::Validar()
{
    QByteArray documento;
    const QByteArray texto = TextoParaChecagem(documento);
    TRORuNFe& comp = Componente();
    bool ok = false;
    // The ok flags of the conversions are not checked.
    const TpcnVersaoDF versao = DblToVersaoDF(ok, FNFe->infNFe.Versao());
    const TpcnModeloDF modelo = StrToModeloDF(ok, QString::number(FNFe->Ide.modelo));
    const TLayOut layout = TRORuNFe::EhAutorizacao(versao, modelo, FNFe->Ide.cUF) ? TLayOut::LayNfeAutorizacao
                                                                                   : TLayOut::LayNfeRecepcao;
    QString erro;
    const bool valido = comp.SSL().Validar(texto, comp.GerarNomeArqSchema(layout, FNFe->infNFe.Versao()), erro);
    if (!valido) {
        // The short message carries the invoice number and the writer's alerts. The full one adds
        // the schema error, and ExibirErroSchema chooses which one is raised.
        FErroValidacao = QStringLiteral("Falha na validação dos dados da nota: ") + QString::number(FNFe->Ide.nNF) +
                         QStringLiteral("\r\n") + FAlertas;
        FErroValidacaoCompleto = FErroValidacao + QStringLiteral("\r\n") + erro;
        throw ERORuNFeException(Configuracoes().Geral().ExibirErroSchema ? FErroValidacaoCompleto
                                                                          : FErroValidacao);
    }
}

namespace {

// The whole document stands as the layout puts it around the invoice (the NFe checked may be cut
// out of it), and when the NFe is cut out of a larger document, that document may hold nothing
// the signature's canonical form leaves out, and its first infNFe must be the one in the NFe
// checked. Empty when so, else the reason.
QString ChecarEnvoltorio(const QByteArray& documento, const QByteArray& texto)
{
    xmlsig::XmlDocPtr doc = xmlsig::ParseXml(documento);
    // A document that does not parse passes here, and VerificarAssinatura then reports why.
    if (!doc)
        return QString();
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (QString r = xmlsign_detail::ChecarLeiaute(doc.get(), QStringLiteral("infNFe")); !r.isEmpty())
        return r;
    // When the NFe checked is the whole document, the layout check above is all there is.
    if (texto == documento)
        return QString();
    xmlNode* nfe = xmlsig::FindElement(root, QStringLiteral("NFe"));
    // infNFe is searched from the root, so this is the first infNFe of the whole document. The
    // walk up the parents below confirms that it lies inside the NFe checked.
    xmlNode* inf = nfe ? xmlsig::FindElement(root, QStringLiteral("infNFe")) : nullptr;
    if (QString r = xmlsign_detail::ChecarConteudo(doc.get(), inf); !r.isEmpty())
        return r;
    xmlNode* a = inf;
    while (a && a != nfe)
        a = a->parent;
    // The first infNFe lies outside that NFe: the invalid-reference message is returned, with
    // "infNFe" in place of its "%s".
    if (inf && !a)
        return QString::fromUtf8(libxml2_msg::ReferenciaInvalida).replace(QStringLiteral("%s"), QStringLiteral("infNFe"));
    return QString();
}

}  // namespace

bool NotaFiscal::VerificarAssinatura()
{
    QByteArray documento;
    const QByteArray texto = TextoParaChecagem(documento);
    QString erro = ChecarEnvoltorio(documento, texto);
    // The signature is verified only when the envelope check found nothing. Failures are stored in
    // FErroValidacao and answered false, not thrown.
    const bool ok = erro.isEmpty() && Componente().SSL().VerificarAssinatura(texto, erro, QStringLiteral("infNFe"));
    if (!ok)
        FErroValidacao = QStringLiteral("Falha na validação da assinatura da nota: ") +
                         QString::number(FNFe->Ide.nNF) + QStringLiteral("\r\n") + erro;
    return ok;
}

QString NotaFiscal::CalcularNomeArquivo() const
{
    const QString id = NumID();
    // An ID without digits makes NumID empty, and no file name can be built from it.
    if (id.trimmed().isEmpty())
        throw ERORuNFeException(QStringLiteral("ID Inválido. Impossível Salvar XML"));
    return id + QStringLiteral("-nfe.xml");
}

QString NotaFiscal::CalcularPathArquivo()
{
    TConfiguracoesNFe& conf = Configuracoes();
    // The folder date is the emission date or the current time, depending on the configuration.
    const TDateTime data = conf.Arquivos().EmissaoPathNFe ? FNFe->Ide.dEmi : Now();
    return PathWithDelim(conf.Arquivos().GetPathNFe(data, FNFe->Emit.CNPJCPF, FNFe->Ide.modelo));
}

QString NotaFiscal::CalcularNomeArquivoCompleto(QString NomeArquivo, QString PathArquivo)
{
    if (NomeArquivo.isEmpty())
        NomeArquivo = CalcularNomeArquivo();
    // A name that already carries a folder is returned as given, and PathArquivo is then ignored.
    if (!PastaDe(NomeArquivo).isEmpty())
        return NomeArquivo;
    if (PathArquivo.isEmpty())
        PathArquivo = CalcularPathArquivo();
    else
        PathArquivo = PathWithDelim(PathArquivo);
    return PathArquivo + NomeArquivo;
}

QString NotaFiscal::DestinoSemSobrescreverLote(const QString& Destino)
{
    // Only a file that holds several invoices and is the very destination is avoided.
    if (FNotasNoArquivo <= 1 || FNomeArq.isEmpty())
        return Destino;
    const QString lote = QFileInfo(FNomeArq).absoluteFilePath();
    if (QFileInfo(Destino).absoluteFilePath() != lote)
        return Destino;
    // The invoice's own name in that folder, unless the file that held several is that name.
    const QString pasta = PastaDe(FNomeArq);
    QString proprio = pasta + CalcularNomeArquivo();
    // Example: if the batch file is itself "x/3520...-nfe.xml", the invoice goes to
    // "x/3520...-nfe-1.xml", or to the next free number if that one is the batch file too.
    for (int n = 1; QFileInfo(proprio).absoluteFilePath() == lote; ++n)
        proprio = pasta + NumID() + QStringLiteral("-nfe-%1.xml").arg(n);
    return proprio;
}

bool NotaFiscal::ArquivoSoDestaNota(const QString& Caminho) const
{
    // Only a regular file that parses, has exactly one infNFe, and whose Id is "NFe" plus this
    // invoice's digits counts as this invoice's own file.
    QByteArray bytes;
    if (!ReadRegularFileBytes(Caminho, bytes))
        return false;
    xmlsig::XmlDocPtr doc = xmlsig::ParseXml(bytes);
    if (!doc)
        return false;
    const QList<xmlNode*> infNFe = xmlsig::SelectNodes(doc.get(), QStringLiteral("//*[local-name()='infNFe']"), QString());
    if (infNFe.size() != 1)
        return false;
    xmlChar* id = xmlGetProp(infNFe.first(), BAD_CAST "Id");
    const QString valor = id ? QString::fromUtf8(reinterpret_cast<const char*>(id)) : QString();
    xmlFree(id);
    return !NumID().isEmpty() && valor == QStringLiteral("NFe") + NumID();
}

QString NotaFiscal::DestinoSemSobrescreverOutra(const QString& Destino) const
{
    // A path is free when nothing stands there, not even a dangling symbolic link.
    const auto livre = [](const QString& c) { return !PathExists(c) && !IsSymbolicLink(c); };
    if (livre(Destino) || ArquivoSoDestaNota(Destino))
        return Destino;
    const QString pasta = PastaDe(Destino);
    const QString lote = FNomeArq.isEmpty() ? QString() : QFileInfo(FNomeArq).absoluteFilePath();
    // Numbered names are tried in turn, passing over the file that holds several invoices. The
    // loop ends only at a free name or at this invoice's own file.
    for (int n = 1;; ++n) {
        const QString c = pasta + NumID() + QStringLiteral("-nfe-%1.xml").arg(n);
        if (QFileInfo(c).absoluteFilePath() == lote && FNotasNoArquivo > 1)
            continue;
        if (livre(c) || ArquivoSoDestaNota(c))
            return c;
    }
}

bool NotaFiscal::GravarProcessada()
{
    // The invoice's own file first, then the copy: a run stopped before the first write consults
    // the invoice again, while a copy standing beside an own file without the protocol would pass
    // for the confirmation in every later run and leave that file so for good.
    if (FXMLOriginal.isEmpty())
        GerarXML();
    const QString padrao = CalcularNomeArquivoCompleto();
    const QString proprio = FNomeArq;
    // The own file is rewritten first, but only when it exists and holds this invoice alone.
    const bool noProprio = !proprio.isEmpty() && FNotasNoArquivo <= 1 && PathExists(proprio);
    if (noProprio && !Componente().Gravar(proprio, FXMLOriginal))
        return false;
    // When the own file is already the default path, nothing is left to write.
    if (noProprio && QFileInfo(proprio).absoluteFilePath() == QFileInfo(padrao).absoluteFilePath())
        return true;
    const QString destino = DestinoSemSobrescreverOutra(DestinoSemSobrescreverLote(padrao));
    SetNomeArq(destino);
    return Componente().Gravar(destino, FXMLOriginal);
}

bool NotaFiscal::GravarXML(const QString& NomeArquivo, const QString& PathArquivo)
{
    if (FXMLOriginal.isEmpty())
        GerarXML();
    const QString destino = DestinoSemSobrescreverLote(CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo));
    // The name is stored before writing, so it points at the destination whether or not the write
    // succeeds.
    SetNomeArq(destino);
    return Componente().Gravar(FNomeArq, FXMLOriginal);
}

bool NotaFiscal::GravarTXT(const QString& NomeArquivo, const QString& PathArquivo)
{
    const QString destino = DestinoSemSobrescreverLote(CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo));
    SetNomeArq(destino);
    const QString txt = GerarTXT();
    QFileInfo info(FNomeArq);
    // completeBaseName drops only the last suffix: "a/3520-nfe.xml" gives "a/3520-nfe.txt".
    const QString nomeTxt = PastaDe(FNomeArq) + info.completeBaseName() + QStringLiteral(".txt");
    // The TXT form as it stands, without an XML declaration in front.
    try {
        WriteFileAtomic(nomeTxt, txt.toUtf8());
        return true;
    } catch (const std::exception& E) {
        // Errors from the write are handed to the component's GerarException.
        Componente().GerarException(QStringLiteral("Erro ao salvar."), &E);
        return false;
    }
}

bool NotaFiscal::GravarStream(QIODevice& AStream)
{
    if (FXMLOriginal.isEmpty())
        GerarXML();
    // A QBuffer is emptied first, so a longer old content leaves no tail after the new one. Any
    // other device is only rewound.
    if (auto* buffer = qobject_cast<QBuffer*>(&AStream)) {
        buffer->buffer().clear();
        buffer->seek(0);
    } else {
        AStream.seek(0);
    }
    AStream.write(FXMLOriginal);
    return true;
}

void NotaFiscal::EnviarEmail(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem,
                             bool EnviaPDF, const QStringList* sCC, const QStringList* Anexos,
                             const QStringList* sReplyTo)
{
    TRORuNFe& comp = Componente();
    if (!comp.MAIL())
        throw ERORuNFeException(QStringLiteral("Componente RORuMail não associado"));
    QStringList anexos = Anexos ? *Anexos : QStringList();
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    GravarStream(stream);
    if (EnviaPDF && comp.DANFE()) {
        comp.DANFE()->ImprimirDANFEPDF(FNFe.get());
        // The attachment path is built from the DANFE's PDF folder and this invoice's digits, as
        // it is expected to be written.
        anexos << PathWithDelim(comp.DANFE()->PathPDF()) + NumID() + QStringLiteral("-nfe.pdf");
    }
    // Rewound after writing, so the mail reads the XML from its start.
    stream.seek(0);
    comp.EnviarEmail(sPara, sAssunto, sMensagem, sCC, &anexos, &stream, NumID() + QStringLiteral("-nfe.xml"),
                     sReplyTo);
}

void NotaFiscal::Imprimir()
{
    if (!Componente().DANFE())
        throw ERORuNFeException(QStringLiteral("Componente DA") + PrefixoModelo() + QStringLiteral(" não associado."));
    Componente().DANFE()->ImprimirDANFE(FNFe.get());
}

void NotaFiscal::ImprimirPDF()
{
    if (!Componente().DANFE())
        throw ERORuNFeException(QStringLiteral("Componente DA") + PrefixoModelo() + QStringLiteral(" não associado."));
    Componente().DANFE()->ImprimirDANFEPDF(FNFe.get());
}

bool NotaFiscal::ValidarConcatChave() const
{
    // K is "NFe" plus the digits, so the key fields start at position 3. In order they are cUF
    // (2), the last two digits of the year (2), month (2), issuer (14, zero-filled), model (2),
    // series (3), number (9), emission type (1) and cNF (8). Digits past the 43rd are not
    // compared.
    const QString K = QStringLiteral("NFe") + NumID();
    const TNFe& n = *FNFe;
    auto num = [](qint64 v, int digitos) { return QString::number(v).rightJustified(digitos, QLatin1Char('0')); };
    int ano = 0, mes = 0, dia = 0;
    DecodeDate(n.Ide.dEmi, ano, mes, dia);
    const QString ano4 = num(ano, 4);
    return K.mid(3, 2) == num(n.Ide.cUF, 2) && K.mid(5, 2) == ano4.right(2) && K.mid(7, 2) == num(mes, 2) &&
           K.mid(9, 14) == OnlyNumber(n.Emit.CNPJCPF).rightJustified(14, QLatin1Char('0')) &&
           K.mid(23, 2) == num(n.Ide.modelo, 2) && K.mid(25, 3) == num(n.Ide.serie, 3) &&
           K.mid(28, 9) == num(n.Ide.nNF, 9) && K.mid(37, 1) == TpEmisToStr(n.Ide.tpEmis) &&
           K.mid(38, 8) == num(n.Ide.cNF, 8);
}

}  // namespace fiscal
