/*
 * Checks that the bytes of one invoice XML form a well-formed document and then fills this TNFe
 * from their text. TNFe::SetXMLString works out the encoding, runs a libxml2 parse that has only
 * an error handler, decodes the bytes and passes the text to a TNFeR through its reader's Arquivo.
 * TNFeR::LerXml cuts the infNFe element, takes Id and versao from its start tag, and then reads
 * each group in a fixed order through the typed helpers. The version must be set before the group
 * readers run, because Desde reads it. Each thread keeps its own parser and its own table of
 * shared short texts, so threads share no state.
 */
#include "fiscal/formats/nfe_reader.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/exception.h"
#include "platform/codepage/codepage.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QSet>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

using namespace Qt::Literals::StringLiterals;

namespace fiscal {

namespace {

const QString kBrasil = QStringLiteral("BRASIL");

template <class Endereco>
void CompletarPais(Endereco& e)
{
    // The code and the name are completed independently. A cPais of 0 with an xPais of "X" becomes
    // 1058 and keeps "X".
    if (e.cPais == 0)
        e.cPais = 1058;
    if (e.xPais.isEmpty())
        e.xPais = kBrasil;
}

// Texts repeated from invoice to invoice (the issuer's name and address, units, product codes
// and names) share one copy among the invoices a thread reads. The table forgets everything when
// full, so the texts found once per invoice (keys, protocols) cannot make it grow.
QString Compartilhado(QString texto)
{
    // Empty texts and texts longer than 120 characters are returned as they are and never enter
    // the table.
    constexpr qsizetype kMaisLongo = 120;
    constexpr qsizetype kMaisTextos = 4096;
    if (texto.isEmpty() || texto.size() > kMaisLongo)
        return texto;
    // Each thread has its own table, so no lock is taken and a copy is shared only among invoices
    // read on the same thread.
    thread_local QSet<QString> textos;
    const auto achado = textos.constFind(texto);
    if (achado != textos.cend())
        return *achado;
    // When the table reaches 4096 entries, all of them are dropped before the new text goes in, so
    // it never holds more than 4096.
    if (textos.size() >= kMaisTextos)
        textos.clear();
    // Spare capacity is released before the copy is kept, so the stored text uses no more memory
    // than its characters need.
    texto.squeeze();
    textos.insert(texto);
    return texto;
}

}  // namespace

// FAspas starts as a double quote, and LerXml sets it again from the document text.
TNFeR::TNFeR(TNFe* AOwner) : FLeitor(std::make_unique<TLeitor>()), FNFe(AOwner), FAspas(u'"') {}

TNFeR::~TNFeR() = default;

// The issuer's and the recipient's addresses share their fields.
template <class Endereco>
void TNFeR::LerEndereco(Endereco& e)
{
    e.xLgr = Str(QStringLiteral("xLgr"));
    e.nro = Str(QStringLiteral("nro"));
    e.xCpl = Str(QStringLiteral("xCpl"));
    e.xBairro = Str(QStringLiteral("xBairro"));
    e.cMun = Int(QStringLiteral("cMun"));
    e.xMun = Str(QStringLiteral("xMun"));
    e.UF = Str(QStringLiteral("UF"));
    e.CEP = Int(QStringLiteral("CEP"));
    e.cPais = Int(QStringLiteral("cPais"));
    e.xPais = Str(QStringLiteral("xPais"));
    e.fone = Str(QStringLiteral("fone"));
    // This runs after all the fields are read, so a missing cPais or xPais read as 0 or empty gets
    // the default.
    CompletarPais(e);
}

QString TNFeR::Str(const QString& tag) const
{
    // The text passes through Compartilhado, so equal short values share one buffer. Esp below
    // returns its text without sharing it.
    return Compartilhado(FLeitor->rCampo(TpcnTipoCampo::tcStr, tag).AsString());
}

QString TNFeR::Esp(const QString& tag) const { return FLeitor->rCampo(TpcnTipoCampo::tcEsp, tag).AsString(); }

int TNFeR::Int(const QString& tag) const { return FLeitor->rCampo(TpcnTipoCampo::tcInt, tag).AsInteger(); }

Currency TNFeR::Valor(TpcnTipoCampo tipo, const QString& tag) const
{
    // tipo chooses the field's numeric format in rCampo, and its float result becomes a Currency.
    return Currency(FLeitor->rCampo(tipo, tag).AsFloat());
}

// Every value read here uses the tcDe10 format.
double TNFeR::Dbl(const QString& tag) const { return FLeitor->rCampo(TpcnTipoCampo::tcDe10, tag).AsFloat(); }

namespace {

// The start tag of an element's text, quoted values passed.
QString MarcaInicial(const QString& elemento)
{
    // This holds the quote that opened the current attribute value, or null outside quotes. A '>'
    // counts only outside quotes, so `<infNFe Id="a>b" versao="4.00">x` yields `<infNFe Id="a>b"
    // versao="4.00">`.
    QChar aspa;
    for (qsizetype i = 0; i < elemento.size(); ++i) {
        const QChar c = elemento.at(i);
        if (!aspa.isNull()) {
            if (c == aspa)
                aspa = QChar();
        } else if (c == u'"' || c == u'\'') {
            aspa = c;
        } else if (c == u'>') {
            return elemento.left(i + 1);
        }
    }
    // When no '>' stands outside quotes, the whole text is returned.
    return elemento;
}

}  // namespace

TDateTime TNFeR::Data(TpcnTipoCampo tipo, const QString& tag) const
{
    // The float from rCampo becomes the TDateTime, and tipo chooses date, hour or date-time
    // parsing.
    return FLeitor->rCampo(tipo, tag).AsFloat();
}

// This is only meaningful once LerXml has set the version from the infNFe start tag.
bool TNFeR::Desde(double versao) const { return FNFe->infNFe.GetVersao() >= versao; }

bool TNFeR::LerXml()
{
    TLeitor& l = *FLeitor;
    TNFe& nfe = *FNFe;

    l.Documento.clear();
    l.Grupo = l.Arquivo;
    // For example, `versao="4.00"` gives a double quote. A text with `versao='4.00'` and no
    // `versao="` anywhere gives a single quote.
    FAspas = l.Arquivo.contains(u"versao=\""_s) ? QChar(u'"') : QChar(u'\'');

    // The invoice's groups are read only inside its infNFe, the element its signature covers.
    const int nivel = CortarNFe();
    // Under an nfeProc the NFe is at level 2, so infNFe is sought at level 3. With no NFe at all,
    // infNFe stays empty and the Id check below throws.
    const QString infNFe = nivel > 0 ? l.rElemento(nivel + 1, u"infNFe"_s) : QString();

    // Id and versao come from the infNFe start tag alone: a later group (the protocol of an
    // nfeProc) has an Id of its own, and a missing one here is an error.
    l.Grupo = MarcaInicial(infNFe);
    nfe.infNFe.ID = l.rAtributo(QStringLiteral("Id="), QStringLiteral("infNFe"));
    // An Id with no digits, such as "NFe", is treated as missing.
    if (OnlyNumber(nfe.infNFe.ID).isEmpty())
        throw Exception(RORuStr(QStringLiteral("Não encontrei o atributo: Id")));

    const QString versao = l.rAtributo(QStringLiteral("versao="), QStringLiteral("infNFe"));
    // A versao that is missing or not a number gives -1 from StringToFloatDef and throws.
    if (StringToFloatDef(versao, -1) == -1)
        throw Exception(RORuStr(QStringLiteral("Não encontrei o atributo: versao")));
    nfe.infNFe.SetVersao(StringToFloat(versao));
    // From here on, group reads look only inside the infNFe text.
    l.Documento = infNFe;
    l.Grupo = infNFe;

    // These calls all come after SetVersao, since several readers branch on Desde.
    LerIde();
    LerEmit();
    LerAvulsa();
    LerDest();
    LerRetirada();
    LerEntrega();
    LerAutXML();
    LerItens();
    LerTotal();
    LerTransp();
    LerCobr();
    LerPag();
    LerInfAdic();
    LerExporta();
    LerCompra();
    LerCana();
    LerInfRespTec();
    // the elements beside infNFe
    l.Documento.clear();
    LerSignature();
    LerInfNFeSupl();
    LerProtNFe();
    return true;
}

int TNFeR::CortarNFe()
{
    TLeitor& l = *FLeitor;
    // an nfeProc root holds the invoice and its protocol; otherwise the NFe standing shallowest
    if (!l.rElemento(1, u"nfeProc"_s, 1, 0).isEmpty() && !l.rElemento(2, u"NFe"_s).isEmpty())
        return 2;
    // If there is no nfeProc with an NFe at level 2, this looks for an NFe at level 1 and returns
    // 0 when there is none.
    return l.rElemento(1, u"NFe"_s).isEmpty() ? 0 : 1;
}

void TNFeR::LerIde()
{
    TLeitor& l = *FLeitor;
    TIde& ide = FNFe->Ide;
    bool ok = false;

    // When the ide group is absent, Ide keeps whatever it held before.
    if (l.rExtrai(1, QStringLiteral("ide")).isEmpty())
        return;

    ide.cUF = Int(QStringLiteral("cUF"));
    ide.cNF = Int(QStringLiteral("cNF"));
    // -2 keeps a code of 0 when the access key is built again
    if (ide.cNF == 0)
        ide.cNF = -2;
    ide.natOp = Str(QStringLiteral("natOp"));
    ide.indPag = StrToIndpag(ok, Str(QStringLiteral("indPag")));
    ide.modelo = Int(QStringLiteral("mod"));
    ide.serie = Int(QStringLiteral("serie"));
    ide.nNF = Int(QStringLiteral("nNF"));
    // From layout 3.00, emission and exit are single date-time fields. Older layouts have dates
    // and a separate exit hour, and hSaiEnt is read only for those.
    if (Desde(3.00)) {
        ide.dEmi = Data(TpcnTipoCampo::tcDatHor, QStringLiteral("dhEmi"));
        ide.dSaiEnt = Data(TpcnTipoCampo::tcDatHor, QStringLiteral("dhSaiEnt"));
    } else {
        ide.dEmi = Data(TpcnTipoCampo::tcDat, QStringLiteral("dEmi"));
        ide.dSaiEnt = Data(TpcnTipoCampo::tcDat, QStringLiteral("dSaiEnt"));
        ide.hSaiEnt = Data(TpcnTipoCampo::tcHor, QStringLiteral("hSaiEnt"));
    }
    ide.tpNF = StrToTpNF(ok, Str(QStringLiteral("tpNF")));
    // idDest, indFinal and indPres are read only from layout 3.00 on.
    if (Desde(3.00))
        ide.idDest = StrToDestinoOperacao(ok, Str(QStringLiteral("idDest")));
    ide.cMunFG = Int(QStringLiteral("cMunFG"));
    ide.tpImp = StrToTpImp(ok, Str(QStringLiteral("tpImp")));
    ide.tpEmis = StrToTpEmis(ok, Str(QStringLiteral("tpEmis")));
    ide.cDV = Int(QStringLiteral("cDV"));
    ide.tpAmb = StrToTpAmb(ok, Str(QStringLiteral("tpAmb")));
    ide.finNFe = StrToFinNFe(ok, Str(QStringLiteral("finNFe")));
    if (Desde(3.00)) {
        ide.indFinal = StrToConsumidorFinal(ok, Str(QStringLiteral("indFinal")));
        ide.indPres = StrToPresencaComprador(ok, Str(QStringLiteral("indPres")));
    }
    ide.procEmi = StrToprocEmi(ok, Str(QStringLiteral("procEmi")));
    ide.verProc = Str(QStringLiteral("verProc"));
    // dhCont is read as a date-time in every layout.
    ide.dhCont = Data(TpcnTipoCampo::tcDatHor, QStringLiteral("dhCont"));
    ide.xJust = Str(QStringLiteral("xJust"));

    // Each reference is read from its own NFref occurrence.
    l.rExtrai(1, QStringLiteral("ide"));
    // The collection is cleared first, so reading a second document does not append to the
    // references of the first.
    ide.NFref.Clear();
    // The fourth argument is the 1-based occurrence. With two NFref elements, items are made for
    // occurrences 1 and 2, and the empty result for occurrence 3 ends the loop.
    for (int i = 0; !l.rExtrai(2, QStringLiteral("NFref"), QString(), i + 1).isEmpty(); ++i) {
        TNFrefCollectionItem& ref = ide.NFref.New();
        ref.refNFe = Esp(QStringLiteral("refNFe"));
        // A referenced paper invoice is read only when refNF has non-blank text. Its cUF, mod,
        // serie and nNF come from the current NFref group.
        if (!Esp(QStringLiteral("refNF")).trimmed().isEmpty()) {
            ref.RefNF.cUF = Int(QStringLiteral("cUF"));
            ref.RefNF.AAMM = Esp(QStringLiteral("AAMM"));
            ref.RefNF.CNPJ = Esp(QStringLiteral("CNPJ"));
            ref.RefNF.modelo = Int(QStringLiteral("mod"));
            ref.RefNF.serie = Int(QStringLiteral("serie"));
            ref.RefNF.nNF = Int(QStringLiteral("nNF"));
        }
        if (!Esp(QStringLiteral("refNFP")).trimmed().isEmpty()) {
            ref.RefNFP.cUF = Int(QStringLiteral("cUF"));
            ref.RefNFP.AAMM = Esp(QStringLiteral("AAMM"));
            ref.RefNFP.CNPJCPF = l.rCampoCNPJCPF();
            ref.RefNFP.IE = Esp(QStringLiteral("IE"));
            ref.RefNFP.modelo = QString::number(Int(QStringLiteral("mod")));
            ref.RefNFP.serie = Int(QStringLiteral("serie"));
            ref.RefNFP.nNF = Int(QStringLiteral("nNF"));
        }
        ref.refCTe = Esp(QStringLiteral("refCTe"));
        // The ECF fields are read for every reference, whatever kind it is.
        ref.RefECF.modelo = StrToECFModRef(ok, Str(QStringLiteral("mod")));
        ref.RefECF.nECF = Str(QStringLiteral("nECF"));
        ref.RefECF.nCOO = Str(QStringLiteral("nCOO"));
    }
}

void TNFeR::LerEmit()
{
    TLeitor& l = *FLeitor;
    TEmit& emitente = FNFe->Emit;
    bool ok = false;

    if (!l.rExtrai(1, QStringLiteral("emit")).isEmpty()) {
        emitente.CNPJCPF = l.rCampoCNPJCPF();
        emitente.xNome = Str(QStringLiteral("xNome"));
        emitente.xFant = Str(QStringLiteral("xFant"));
        emitente.IE = Str(QStringLiteral("IE"));
        emitente.IEST = Str(QStringLiteral("IEST"));
        emitente.IM = Str(QStringLiteral("IM"));
        emitente.CNAE = Str(QStringLiteral("CNAE"));
        emitente.CRT = StrToCRT(ok, Str(QStringLiteral("CRT")));
    }

    // The address is read only when both emit and the enderEmit inside it are found.
    if (!l.rExtrai(1, QStringLiteral("emit")).isEmpty() && !l.rExtrai(2, QStringLiteral("enderEmit")).isEmpty()) {
        LerEndereco(emitente.EnderEmit);
    }
}

void TNFeR::LerAvulsa()
{
    // When the avulsa group is absent, the Avulsa record is left untouched.
    if (FLeitor->rExtrai(1, QStringLiteral("avulsa")).isEmpty())
        return;
    TAvulsa& a = *FNFe->Avulsa;
    a.CNPJ = Str(QStringLiteral("CNPJ"));
    a.xOrgao = Str(QStringLiteral("xOrgao"));
    a.matr = Str(QStringLiteral("matr"));
    a.xAgente = Str(QStringLiteral("xAgente"));
    a.fone = Str(QStringLiteral("fone"));
    a.UF = Str(QStringLiteral("UF"));
    a.nDAR = Str(QStringLiteral("nDAR"));
    a.dEmi = Data(TpcnTipoCampo::tcDat, QStringLiteral("dEmi"));
    a.vDAR = Valor(TpcnTipoCampo::tcDe2, QStringLiteral("vDAR"));
    a.repEmi = Str(QStringLiteral("repEmi"));
    a.dPag = Data(TpcnTipoCampo::tcDat, QStringLiteral("dPag"));
}

void TNFeR::LerDest()
{
    TLeitor& l = *FLeitor;
    TDest& dest = FNFe->Dest;
    bool ok = false;

    // Without a dest group, the recipient is marked as a non-contributor and its other fields are
    // left as they were.
    if (l.rExtrai(1, QStringLiteral("dest")).isEmpty()) {
        dest.indIEDest = TpcnindIEDest::inNaoContribuinte;
        return;
    }
    dest.CNPJCPF = l.rCampoCNPJCPF();
    // idEstrangeiro, indIEDest and IM exist only from layout 3.00 on.
    if (Desde(3.00))
        dest.idEstrangeiro = Str(QStringLiteral("idEstrangeiro"));
    dest.xNome = Str(QStringLiteral("xNome"));
    if (Desde(3.00))
        dest.indIEDest = StrToindIEDest(ok, Str(QStringLiteral("indIEDest")));
    dest.IE = Str(QStringLiteral("IE"));
    dest.ISUF = Str(QStringLiteral("ISUF"));
    if (Desde(3.00))
        dest.IM = Str(QStringLiteral("IM"));
    dest.Email = Str(QStringLiteral("email"));

    if (!l.rExtrai(1, QStringLiteral("dest")).isEmpty() && !l.rExtrai(2, QStringLiteral("enderDest")).isEmpty()) {
        LerEndereco(dest.EnderDest);
    }
}

namespace {

// Pick-up and delivery places share their fields.
template <class Local>
void LerLocal(TLeitor& l, Local& x)
{
    // These reads go straight to the reader, so the texts are not shared through Compartilhado,
    // and cPais and xPais get no default.
    auto str = [&l](const QString& tag) { return l.rCampo(TpcnTipoCampo::tcStr, tag).AsString(); };
    auto num = [&l](const QString& tag) { return l.rCampo(TpcnTipoCampo::tcInt, tag).AsInteger(); };
    x.CNPJCPF = l.rCampoCNPJCPF();
    x.xNome = str(u"xNome"_s);
    x.xLgr = str(u"xLgr"_s);
    x.nro = str(u"nro"_s);
    x.xCpl = str(u"xCpl"_s);
    x.xBairro = str(u"xBairro"_s);
    x.cMun = num(u"cMun"_s);
    x.xMun = str(u"xMun"_s);
    x.UF = str(u"UF"_s);
    x.CEP = num(u"CEP"_s);
    x.cPais = num(u"cPais"_s);
    x.xPais = str(u"xPais"_s);
    x.fone = str(u"fone"_s);
    x.Email = str(u"email"_s);
    x.IE = str(u"IE"_s);
}

}  // namespace

void TNFeR::LerRetirada()
{
    if (!FLeitor->rExtrai(1, QStringLiteral("retirada")).isEmpty())
        LerLocal(*FLeitor, *FNFe->Retirada);
}

void TNFeR::LerEntrega()
{
    if (!FLeitor->rExtrai(1, QStringLiteral("entrega")).isEmpty())
        LerLocal(*FLeitor, *FNFe->Entrega);
}

void TNFeR::LerAutXML()
{
    TLeitor& l = *FLeitor;
    FNFe->autXML.Clear();
    // One authorized CNPJ or CPF is added per autXML occurrence at level 1, counting from 1 until
    // a lookup comes back empty.
    for (int i = 0; !l.rExtrai(1, QStringLiteral("autXML"), QString(), i + 1).isEmpty(); ++i)
        FNFe->autXML.New().CNPJCPF = l.rCampoCNPJCPF();
}

namespace {

// Holds only the first error of one parse, and houve marks that it has been filled.
struct ErroXml {
    bool houve = false;
    int codigo = 0;
    int linha = 0;
    int coluna = 0;
    QString nome;
};

// The errors of the document being checked on this thread.
thread_local ErroXml* erroAtual = nullptr;

void GuardarErro(void*, xmlErrorPtr erro)
{
    // Warnings, a second error and any call made while no check is running are all ignored. int2
    // of the libxml2 error carries the column.
    ErroXml* e = erroAtual;
    if (!e || e->houve || !erro || erro->level < XML_ERR_ERROR)
        return;
    e->houve = true;
    e->codigo = erro->code;
    e->linha = erro->line;
    e->coluna = erro->int2;
    if (erro->str1)
        e->nome = QString::fromUtf8(reinterpret_cast<const char*>(erro->str1));
}

QString DescreverErro(const ErroXml& e)
{
    // Known libxml2 error codes become short messages, and any other code is reported with its
    // number.
    switch (e.codigo) {
    case XML_ERR_DOCUMENT_EMPTY:
        return QStringLiteral("o documento está vazio");
    case XML_ERR_DOCUMENT_END:
        return QStringLiteral("há conteúdo depois do fim do documento");
    case XML_ERR_TAG_NOT_FINISHED:
        return e.nome.isEmpty() ? QStringLiteral("o documento termina antes de fechar seus elementos")
                                : QStringLiteral("o documento termina antes de fechar o elemento <%1>").arg(e.nome);
    case XML_ERR_TAG_NAME_MISMATCH:
        return QStringLiteral("a marca de fim não corresponde à de início <%1>").arg(e.nome);
    case XML_ERR_GT_REQUIRED:
    case XML_ERR_LTSLASH_REQUIRED:
    case XML_ERR_NAME_REQUIRED:
    case XML_ERR_LT_IN_ATTRIBUTE:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_ATTRIBUTE_REDEFINED:
        return QStringLiteral("marca ou atributo mal escrito");
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_INVALID_CHARREF:
        return QStringLiteral("referência de entidade inválida ou não declarada");
    case XML_ERR_ENTITY_LOOP:
        return QStringLiteral("entidade que se expande demais ou em laço");
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_ENCODING:
        return QStringLiteral("caractere inválido");
    default:
        return QStringLiteral("erro de sintaxe (código %1 do analisador)").arg(e.codigo);
    }
}

// One parser per thread, reset for each document: its name tables and buffers are reused. It
// is made anew now and then, so names of past documents do not pile up.
class Analisador {
public:
    Analisador()
    {
        // The local static runs xmlInitParser once per process, however many threads build an
        // Analisador.
        static const bool iniciado = [] {
            xmlInitParser();
            return true;
        }();
        (void)iniciado;
    }
    ~Analisador()
    {
        if (ctxt_)
            xmlFreeParserCtxt(ctxt_);
    }
    Analisador(const Analisador&) = delete;
    Analisador& operator=(const Analisador&) = delete;

    // Parses the text with no handler but the one for errors; true when it is well formed.
    bool Analisar(const QByteArray& utf8, ErroXml& erro)
    {
        constexpr int kUsosPorAnalisador = 1000;
        // After 1000 documents the context is freed and built anew on the next parse.
        if (ctxt_ && usos_ >= kUsosPorAnalisador) {
            xmlFreeParserCtxt(ctxt_);
            ctxt_ = nullptr;
        }
        if (!ctxt_) {
            ctxt_ = xmlNewParserCtxt();
            // A context or SAX handler that cannot be created is reported as std::bad_alloc.
            if (!ctxt_ || !ctxt_->sax)
                throw std::bad_alloc();
            // Every callback but the structured error one is left null. The SAX2 magic number
            // makes libxml2 call serror with the full error record.
            xmlSAXHandler sax{};
            sax.initialized = XML_SAX2_MAGIC;
            sax.serror = reinterpret_cast<xmlStructuredErrorFunc>(&GuardarErro);
            *ctxt_->sax = sax;
            usos_ = 0;
        }
        ++usos_;
        // erroAtual points at this call's ErroXml only for the length of the parse, so GuardarErro
        // writes nowhere outside it.
        erroAtual = &erro;
        // NONET forbids network loads, NOERROR and NOWARNING silence libxml2's own reports, and
        // IGNORE_ENC disregards the declared encoding because the bytes are already UTF-8. The int
        // cast holds because VerificarBemFormado rejects larger inputs.
        xmlDocPtr doc = xmlCtxtReadMemory(ctxt_, utf8.constData(), static_cast<int>(utf8.size()), nullptr, nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                              XML_PARSE_IGNORE_ENC);
        erroAtual = nullptr;
        const bool bemFormado = ctxt_->wellFormed != 0;
        // A text that stops inside elements can surface as DOCUMENT_END. While names remain on the
        // parser's stack, it is reported as an unclosed element named after the innermost one.
        if (!bemFormado && erro.codigo == XML_ERR_DOCUMENT_END && ctxt_->nameNr > 0 && ctxt_->name) {
            // the text ended with elements still open
            erro.codigo = XML_ERR_TAG_NOT_FINISHED;
            erro.nome = QString::fromUtf8(reinterpret_cast<const char*>(ctxt_->name));
        }
        // If the handler caught nothing, the position and error number come from the context
        // itself.
        if (!bemFormado && !erro.houve) {
            erro.linha = xmlSAX2GetLineNumber(ctxt_);
            erro.coluna = xmlSAX2GetColumnNumber(ctxt_);
            erro.codigo = ctxt_->errNo;
        }
        // entity declarations of a document type are kept in a document of the parser's own
        if (doc)
            xmlFreeDoc(doc);
        // myDoc is freed and cleared here so the next document on this reused context does not
        // find it.
        if (ctxt_->myDoc) {
            xmlFreeDoc(ctxt_->myDoc);
            ctxt_->myDoc = nullptr;
        }
        return bemFormado;
    }

private:
    xmlParserCtxtPtr ctxt_ = nullptr;
    // Counts the documents parsed since the context was last created.
    int usos_ = 0;
};

// Raises ERORuDFeException unless the UTF-8 text is a well-formed document. Nothing is loaded
// from outside and no entity is expanded; no tree is built.
void VerificarBemFormado(const QByteArray& utf8)
{
    // xmlCtxtReadMemory takes an int length, so longer texts are refused before the cast.
    if (utf8.size() > std::numeric_limits<int>::max())
        throw ERORuDFeException(QStringLiteral("XML grande demais para ser lido: %1 bytes.").arg(utf8.size()));
    // Each thread reuses its own Analisador across documents.
    thread_local Analisador analisador;
    ErroXml erro;
    if (!analisador.Analisar(utf8, erro))
        throw ERORuDFeException(QStringLiteral("XML mal formado na linha %1, coluna %2: %3.")
                                    .arg(erro.linha)
                                    .arg(erro.coluna)
                                    .arg(DescreverErro(erro)));
}

bool SoAscii(const QByteArray& bytes)
{
    const char* d = bytes.constData();
    const qsizetype n = bytes.size();
    std::uint64_t acumulado = 0;
    qsizetype i = 0;
    // Eight bytes are ORed at a time, and memcpy avoids unaligned reads. Any byte with its high
    // bit set survives in the accumulator, so a 0xC3 byte makes the result false. An empty array
    // is ASCII.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t bloco;
        std::memcpy(&bloco, d + i, 8);
        acumulado |= bloco;
    }
    for (; i < n; ++i)
        acumulado |= static_cast<unsigned char>(d[i]);
    return (acumulado & 0x8080808080808080ULL) == 0;
}

}  // namespace

void TNFe::SetXMLString(const QByteArray& xml)
{
    // Plain UTF-8 is checked as it stands; other encodings as the text they decode to.
    const bool bom = HasUtf8Bom(xml) ||
                     (xml.size() >= 2 && ((static_cast<unsigned char>(xml[0]) == 0xFF && static_cast<unsigned char>(xml[1]) == 0xFE) ||
                                          (static_cast<unsigned char>(xml[0]) == 0xFE && static_cast<unsigned char>(xml[1]) == 0xFF)));
    QString texto;
    // The ASCII test is tried before the full UTF-8 validation. Either one lets the raw bytes be
    // checked without re-encoding.
    if (!bom && (SoAscii(xml) || IsValidUtf8(xml))) {
        VerificarBemFormado(xml);
        texto = QString::fromUtf8(xml);
    } else {
        texto = DecodeText(xml);
        // Decoded text is checked as UTF-8 again, so the parser always sees UTF-8 whatever the
        // source encoding.
        VerificarBemFormado(texto.toUtf8());
    }
    // The reader fills this TNFe, and any exception from LerXml leaves SetXMLString with the
    // groups read so far already stored.
    TNFeR leitor(this);
    leitor.Leitor().Arquivo = texto;
    leitor.LerXml();
}

}  // namespace fiscal
