#include "fiscal/base/nfe_services.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/formats/owned_list.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QByteArrayView>
#include <QStringView>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace fiscal {

namespace {

// The tags a document is cut at, in the character type of the text cut.
template <class View>
struct Marcas;

template <>
struct Marcas<QStringView> {
    static constexpr QStringView fimNFe = u"</NFe>";
    static constexpr QStringView abreNfeProc = u"<nfeProc";
    static constexpr QStringView fimNfeProc = u"</nfeProc>";
    static constexpr QStringView abreProcNFe = u"<procNFe";
    static constexpr QStringView fimProcNFe = u"</procNFe>";
    static constexpr QStringView abreDeclaracao = u"<?";
    static constexpr QStringView fimDeclaracao = u"?>";
    static constexpr QStringView abreNFe = u"<NFe";
    static constexpr QStringView abreXml = u"<?xml";
    static constexpr QStringView abreEnviNFe = u"<enviNFe";
    using Dono = QString;
    static char16_t Unidade(QStringView t, qsizetype i) { return t[i].unicode(); }
    static qsizetype Procurar(QStringView t, QStringView what, qsizetype from) { return t.indexOf(what, from); }
    static QString Texto(QStringView t) { return t.toString(); }
    static QByteArray ParaLeitor(QStringView t) { return t.toUtf8(); }
    // The parser counts UTF-16 units, as the text does.
    static qsizetype Avancar(QStringView, qsizetype p, qint64 unidades) { return p + unidades; }
};

template <>
struct Marcas<QByteArrayView> {
    static constexpr QByteArrayView fimNFe = "</NFe>";
    static constexpr QByteArrayView abreNfeProc = "<nfeProc";
    static constexpr QByteArrayView fimNfeProc = "</nfeProc>";
    static constexpr QByteArrayView abreProcNFe = "<procNFe";
    static constexpr QByteArrayView fimProcNFe = "</procNFe>";
    static constexpr QByteArrayView abreDeclaracao = "<?";
    static constexpr QByteArrayView fimDeclaracao = "?>";
    static constexpr QByteArrayView abreNFe = "<NFe";
    static constexpr QByteArrayView abreXml = "<?xml";
    static constexpr QByteArrayView abreEnviNFe = "<enviNFe";
    using Dono = QByteArray;
    static char16_t Unidade(QByteArrayView t, qsizetype i) { return static_cast<unsigned char>(t[i]); }
    static QString Texto(QByteArrayView t) { return QString::fromLatin1(t); }
    static qsizetype Procurar(QByteArrayView t, QByteArrayView what, qsizetype from)
    {
        return IndexOfBytes(t, what, from);
    }
    static QByteArray ParaLeitor(QByteArrayView t) { return QByteArray::fromRawData(t.data(), t.size()); }
    // The position in valid UTF-8 after the given UTF-16 units from p (four bytes make two).
    static qsizetype Avancar(QByteArrayView t, qsizetype p, qint64 unidades)
    {
        while (unidades > 0 && p < t.size()) {
            const unsigned char c = static_cast<unsigned char>(t[p]);
            const int bytes = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unidades -= bytes == 4 ? 2 : 1;
            p += bytes;
        }
        return p;
    }
};

// Position of the first occurrence of what in text[from, to), or -1.
template <class View>
qsizetype BuscarEntre(View text, View what, qsizetype from, qsizetype to)
{
    if (to - from < what.size())
        return -1;
    const qsizetype p = Marcas<View>::Procurar(text.sliced(from, to - from), what, 0);
    return p < 0 ? -1 : from + p;
}

struct Corte {
    qsizetype inicio;
    qsizetype tamanho;
    // The start tag of the batch the invoice stands in, whose namespaces it inherits; -1 for none.
    qsizetype lote = -1;
    qsizetype loteTamanho = 0;
};

// The text at p opens the tag marca: the unit after it ends the tag's name.
template <class View>
bool AbreMarca(View text, qsizetype p, View marca)
{
    using M = Marcas<View>;
    const qsizetype f = p + marca.size();
    return p >= 0 && f < text.size() && M::Procurar(text.sliced(p, marca.size()), marca, 0) == 0 &&
           (M::Unidade(text, f) <= 0x20 || M::Unidade(text, f) == '>' || M::Unidade(text, f) == '/');
}

template <class View>
qsizetype PularBrancos(View text, qsizetype p)
{
    while (p < text.size() && Marcas<View>::Unidade(text, p) <= 0x20)
        ++p;
    return p;
}

// Where a batch's start tag stands when the text from pos holds, after blanks and an XML
// declaration, "<enviNFe"; else -1.
template <class View>
qsizetype AberturaDoLote(View texto, qsizetype pos)
{
    using M = Marcas<View>;
    pos = PularBrancos(texto, pos);
    if (AbreMarca(texto, pos, M::abreXml)) {
        const qsizetype f = M::Procurar(texto, M::fimDeclaracao, pos);
        if (f < 0)
            return -1;
        pos = PularBrancos(texto, f + M::fimDeclaracao.size());
    }
    return AbreMarca(texto, pos, M::abreEnviNFe) ? pos : -1;
}

bool SoDigitos(QStringView t, qsizetype maximo)
{
    return !t.isEmpty() && t.size() <= maximo &&
           std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

struct NotasDoLote {
    std::vector<Corte> cortes;
    qsizetype fim = -1;  // where the last of them ends
};

// The invoices of the batch whose start tag opens texto at b, found by parsing: each NFe child
// from its start tag to the end of its end tag, with the batch's start tag, whatever blanks stand
// between the elements. The children before them must be idLote and maybe indSinc, as the layout
// writes them; else there are none. Parsing that fails later keeps the invoices read until then.
template <class View>
NotasDoLote LerLote(View texto, qsizetype b)
{
    using M = Marcas<View>;
    const QByteArray dados = M::ParaLeitor(texto.sliced(b));
    QXmlStreamReader xml(dados);
    // the parser's offsets count UTF-16 units from b, and only grow
    qint64 lidas = 0;
    qsizetype posicao = b;
    const auto posicaoAtual = [&] {
        posicao = M::Avancar(texto, posicao, xml.characterOffset() - lidas);
        lidas = xml.characterOffset();
        return posicao;
    };
    const auto simples = [&](QStringView nome) {
        return xml.qualifiedName() == nome && xml.attributes().isEmpty() && xml.namespaceDeclarations().isEmpty();
    };
    NotasDoLote notas;
    qsizetype fimDaMarca = -1;
    enum { Raiz, IdLote, IndSinc, NFe } espera = Raiz;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                return notas;
            break;
        case QXmlStreamReader::StartElement:
            if (espera == Raiz) {
                if (xml.qualifiedName() != u"enviNFe")
                    return notas;
                fimDaMarca = posicaoAtual();
                espera = IdLote;
            } else if (espera == IdLote) {
                if (!simples(u"idLote") || !SoDigitos(xml.readElementText(), 15) || xml.hasError())
                    return notas;
                espera = IndSinc;
            } else if (espera == IndSinc && simples(u"indSinc")) {
                const QString v = xml.readElementText();
                if (xml.hasError() || (v != u"0" && v != u"1"))
                    return notas;
                espera = NFe;
            } else if (xml.qualifiedName() == u"NFe") {
                // a start tag holds no "<": the last one before its end opens it
                qsizetype inicio = posicaoAtual() - 1;
                while (inicio > b && M::Unidade(texto, inicio) != '<')
                    --inicio;
                xml.skipCurrentElement();
                if (xml.hasError() || xml.tokenType() != QXmlStreamReader::EndElement)
                    return notas;
                const qsizetype fim = posicaoAtual();
                if (!AbreMarca(texto, inicio, M::abreNFe) || M::Unidade(texto, fim - 1) != '>')
                    return notas;
                notas.cortes.push_back({inicio, fim - inicio, b, fimDaMarca - b});
                notas.fim = fim;
                espera = NFe;
            } else {
                return notas;
            }
            break;
        default:
            // the batch's end, or what the layout does not put between its elements
            return notas;
        }
    }
    return notas;
}

// Where each document of the text starts and ends. The tags are ASCII, so UTF-8 bytes and the
// text they decode to are cut at the same places. The invoices of a batch are its NFe elements,
// each carrying the batch's start tag.
template <class View>
std::vector<Corte> Cortar(View texto)
{
    using M = Marcas<View>;
    std::vector<Corte> cortes;
    qsizetype pos = 0;
    const qsizetype n = texto.size();
    while (pos < n) {
        if (const qsizetype b = AberturaDoLote(texto, pos); b >= 0) {
            const NotasDoLote lote = LerLote(texto, b);
            if (!lote.cortes.empty()) {
                cortes.insert(cortes.end(), lote.cortes.begin(), lote.cortes.end());
                pos = PularBrancos(texto, lote.fim);
                continue;
            }
        }
        const qsizetype e = M::Procurar(texto, M::fimNFe, pos);
        if (e < 0)
            break;
        // A wrapper opened before this invoice's end closes the piece; otherwise the invoice does.
        const qsizetype w1 = BuscarEntre(texto, M::abreNfeProc, pos, e);
        const qsizetype w2 = BuscarEntre(texto, M::abreProcNFe, pos, e);
        qsizetype fim = e + M::fimNFe.size();
        View fecha;
        if (w1 >= 0 && (w2 < 0 || w1 < w2))
            fecha = M::fimNfeProc;
        else if (w2 >= 0)
            fecha = M::fimProcNFe;
        if (!fecha.isEmpty()) {
            const qsizetype f = M::Procurar(texto, fecha, e);
            if (f >= 0)
                fim = f + fecha.size();
        }
        cortes.push_back({pos, fim - pos});
        pos = PularBrancos(texto, fim);
    }
    return cortes;
}

// Where each attribute of the start tag at text[p] is written (name, "=" and quoted value).
template <class View>
std::vector<Corte> AtributosDaMarca(View text, qsizetype p)
{
    using M = Marcas<View>;
    const qsizetype n = text.size();
    const auto espaco = [&](qsizetype i) { return i < n && M::Unidade(text, i) <= 0x20; };
    const auto fim = [&](qsizetype i) { return i >= n || M::Unidade(text, i) == '>' || M::Unidade(text, i) == '/'; };
    std::vector<Corte> atributos;
    qsizetype i = p + 1;
    while (!fim(i) && !espaco(i))
        ++i;
    for (;;) {
        while (espaco(i))
            ++i;
        if (fim(i))
            break;
        const qsizetype inicio = i;
        while (!fim(i) && !espaco(i) && M::Unidade(text, i) != '=')
            ++i;
        while (espaco(i))
            ++i;
        if (i >= n || M::Unidade(text, i) != '=')
            break;
        ++i;
        while (espaco(i))
            ++i;
        if (i >= n || (M::Unidade(text, i) != '"' && M::Unidade(text, i) != '\''))
            break;
        const char16_t aspas = M::Unidade(text, i);
        ++i;
        while (i < n && M::Unidade(text, i) != aspas)
            ++i;
        if (i >= n)
            break;
        ++i;
        atributos.push_back({inicio, i - inicio});
    }
    return atributos;
}

// The prefix a namespace declaration binds ("" the default one), or null when the attribute
// declares none.
template <class View>
QString PrefixoDeclarado(View atributo)
{
    const QString a = Marcas<View>::Texto(atributo);
    const qsizetype igual = a.indexOf(QLatin1Char('='));
    const QString nome = a.left(igual).trimmed();
    if (nome == QLatin1String("xmlns"))
        return QStringLiteral("");
    if (nome.startsWith(QLatin1String("xmlns:")))
        return nome.mid(6);
    return QString();
}

// The namespace declarations of the batch's start tag that the invoice's own tag does not make,
// each after a blank, to be written after "<NFe": canonical XML takes the namespaces in scope from
// the ancestors, and the invoice cut from the batch keeps them. Empty outside a batch.
template <class View>
typename Marcas<View>::Dono NamespacesHerdados(View text, const Corte& c)
{
    typename Marcas<View>::Dono herdados;
    if (c.lote < 0)
        return herdados;
    QStringList proprios;
    for (const Corte& a : AtributosDaMarca(text, c.inicio))
        if (const QString p = PrefixoDeclarado(text.sliced(a.inicio, a.tamanho)); !p.isNull())
            proprios << p;
    for (const Corte& a : AtributosDaMarca(text.sliced(0, c.lote + c.loteTamanho), c.lote)) {
        const View atributo = text.sliced(a.inicio, a.tamanho);
        const QString p = PrefixoDeclarado(atributo);
        if (!p.isNull() && !proprios.contains(p)) {
            herdados += ' ';
            herdados += atributo;
        }
    }
    return herdados;
}

// How many documents the text holds: the pieces cut, and one more when text that is not blank
// follows the last of them (an invoice cut short).
template <class View>
int Documentos(View texto, const std::vector<Corte>& cortes)
{
    qsizetype pos = cortes.empty() ? 0 : cortes.back().inicio + cortes.back().tamanho;
    while (pos < texto.size() && Marcas<View>::Unidade(texto, pos) <= 0x20)
        ++pos;
    return static_cast<int>(cortes.size()) + (pos < texto.size() ? 1 : 0);
}

// The span of the first "<?...?>" of the text, or {-1, 0}.
template <class View>
Corte Declaracao(View texto)
{
    using M = Marcas<View>;
    const qsizetype p = M::Procurar(texto, M::abreDeclaracao, 0);
    if (p < 0)
        return {-1, 0};
    const qsizetype f = M::Procurar(texto, M::fimDeclaracao, p + 2);
    if (f < 0)
        return {-1, 0};
    return {p, f + 2 - p};
}

// Texts of the issuer repeat from one invoice to the next (its certificate alone is kilobytes):
// an equal text takes the previous invoice's copy. Changing either later copies it first.
void CompartilharTextos(TNFe& nova, const TNFe& anterior)
{
    auto c = [](QString& a, const QString& b) {
        if (!a.isEmpty() && a.constData() != b.constData() && a == b)
            a = b;
    };
    c(nova.signature.X509Certificate, anterior.signature.X509Certificate);
    c(nova.Emit.CNPJCPF, anterior.Emit.CNPJCPF);
    c(nova.Emit.xNome, anterior.Emit.xNome);
    c(nova.Emit.xFant, anterior.Emit.xFant);
    c(nova.Emit.IE, anterior.Emit.IE);
    c(nova.Emit.IEST, anterior.Emit.IEST);
    c(nova.Emit.IM, anterior.Emit.IM);
    c(nova.Emit.CNAE, anterior.Emit.CNAE);
    const TenderEmit& e = anterior.Emit.EnderEmit;
    TenderEmit& n = nova.Emit.EnderEmit;
    c(n.xLgr, e.xLgr);
    c(n.nro, e.nro);
    c(n.xCpl, e.xCpl);
    c(n.xBairro, e.xBairro);
    c(n.xMun, e.xMun);
    c(n.UF, e.UF);
    c(n.xPais, e.xPais);
    c(n.fone, e.fone);
    c(nova.Ide.natOp, anterior.Ide.natOp);
    c(nova.Ide.verProc, anterior.Ide.verProc);
    c(nova.infNFeSupl.urlChave, anterior.infNFeSupl.urlChave);
    c(nova.infRespTec.CNPJ, anterior.infRespTec.CNPJ);
    c(nova.infRespTec.xContato, anterior.infRespTec.xContato);
    c(nova.infRespTec.email, anterior.infRespTec.email);
    c(nova.infRespTec.fone, anterior.infRespTec.fone);
}

}  // namespace

TNotasFiscais::TNotasFiscais(TRORuNFe& AOwner) : FRORuNFe(AOwner) {}

TNotasFiscais::~TNotasFiscais() = default;

TConfiguracoesNFe& TNotasFiscais::Configuracoes() const { return FRORuNFe.Configuracoes(); }

NotaFiscal& TNotasFiscais::Add()
{
    FItems.push_back(std::make_unique<NotaFiscal>(*this));
    return *FItems.back();
}

NotaFiscal& TNotasFiscais::Insert(int Index)
{
    if (Index < 0 || Index > Count())
        throw EListError(QStringLiteral("Índice fora dos limites da lista (%1)").arg(Index));
    auto it = FItems.insert(FItems.begin() + Index, std::make_unique<NotaFiscal>(*this));
    return **it;
}

NotaFiscal& TNotasFiscais::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("Índice fora dos limites da lista (%1)").arg(Index));
    return *FItems[static_cast<std::size_t>(Index)];
}

void TNotasFiscais::Clear() { FItems.clear(); }

void TNotasFiscais::Delete(int Index)
{
    Items(Index);
    FItems.erase(FItems.begin() + Index);
}

QStringList TNotasFiscais::SepararDocumentos(const QString& Texto)
{
    QStringList pecas;
    for (const Corte& c : Cortar(QStringView(Texto)))
        pecas << Texto.mid(c.inicio, c.tamanho).insert(Marcas<QStringView>::abreNFe.size(),
                                                       NamespacesHerdados(QStringView(Texto), c));
    return pecas;
}

void TNotasFiscais::LerTexto(const QString& Texto, Lidas& Destino, bool AGerarNFe)
{
    const QString texto = RemoverDeclaracaoXML(Texto);
    const std::vector<Corte> cortes = Cortar(QStringView(texto));
    Destino.documentos = Documentos(QStringView(texto), cortes);
    for (const Corte& c : cortes) {
        const QString peca = texto.mid(c.inicio, c.tamanho)
                                 .insert(Marcas<QStringView>::abreNFe.size(), NamespacesHerdados(QStringView(texto), c));
        LerUmaPeca([&](NotaFiscal& nota) { nota.LerXML(peca); }, Destino.notas, AGerarNFe);
    }
}

// Valid UTF-8 is cut and kept as bytes: each invoice's original is its own bytes, and only its
// text for the reader is decoded.
void TNotasFiscais::LerUtf8(const QByteArray& Bytes, Lidas& Destino, bool AGerarNFe)
{
    QByteArrayView texto(Bytes);
    QByteArray semDeclaracao;
    const Corte d = Declaracao(texto);
    if (d.inicio == 0) {
        texto = texto.sliced(d.tamanho);
    } else if (d.inicio > 0) {
        semDeclaracao = Bytes.left(d.inicio) + Bytes.sliced(d.inicio + d.tamanho);
        texto = semDeclaracao;
    }
    const std::vector<Corte> cortes = Cortar(texto);
    Destino.documentos = Documentos(texto, cortes);
    for (const Corte& c : cortes) {
        const QByteArray herdados = NamespacesHerdados(texto, c);
        LerUmaPeca(
            [&](NotaFiscal& nota) {
                if (herdados.isEmpty()) {
                    nota.LerPecaUtf8(texto.sliced(c.inicio, c.tamanho));
                } else {
                    QByteArray peca = texto.sliced(c.inicio, c.tamanho).toByteArray();
                    nota.LerPecaUtf8(peca.insert(Marcas<QByteArrayView>::abreNFe.size(), herdados));
                }
            },
            Destino.notas, AGerarNFe);
    }
}

template <class LerPeca>
void TNotasFiscais::LerUmaPeca(const LerPeca& lerPeca, Notas& Destino, bool AGerarNFe)
{
    auto nota = std::make_unique<NotaFiscal>(*this);
    lerPeca(*nota);
    if (AGerarNFe)
        nota->GerarXML();
    Destino.push_back(std::move(nota));
}

TNotasFiscais::Lidas TNotasFiscais::Ler(const QByteArray& Bytes, bool AGerarNFe)
{
    Lidas lidas;
    try {
        // Without a BOM, valid UTF-8 is read as UTF-8 whatever the declaration says.
        if (!HasUtf8Bom(Bytes) && IsValidUtf8(Bytes))
            LerUtf8(Bytes, lidas, AGerarNFe);
        else
            LerTexto(DecodeText(Bytes), lidas, AGerarNFe);
    } catch (...) {
        lidas.erro = std::current_exception();
    }
    return lidas;
}

TNotasFiscais::Lidas TNotasFiscais::Ler(const QByteArray& AXMLString) { return Ler(AXMLString, false); }

bool TNotasFiscais::Acrescentar(Lidas lidas)
{
    // A piece that could not be read left no half-read item; the ones before it stay.
    for (auto& nota : lidas.notas) {
        if (!FItems.empty())
            CompartilharTextos(nota->NFe(), FItems.back()->NFe());
        FItems.push_back(std::move(nota));
    }
    if (lidas.erro)
        std::rethrow_exception(lidas.erro);
    return Count() > 0;
}

bool TNotasFiscais::LoadFromString(const QString& AXMLString, bool AGerarNFe)
{
    Lidas lidas;
    try {
        LerTexto(AXMLString, lidas, AGerarNFe);
    } catch (...) {
        lidas.erro = std::current_exception();
    }
    return Acrescentar(std::move(lidas));
}

bool TNotasFiscais::LoadFromString(const QByteArray& AXMLString, bool AGerarNFe)
{
    return Acrescentar(Ler(AXMLString, AGerarNFe));
}

bool TNotasFiscais::LoadFromFile(const QString& CaminhoArquivo, bool AGerarNFe)
{
    // One buffer per thread for the file: the items copy out what they keep.
    thread_local QByteArray bytes;
    struct Liberar {
        ~Liberar()
        {
            constexpr qsizetype kMaiorGuardado = 1 << 20;
            if (bytes.capacity() > kMaiorGuardado)
                bytes = QByteArray();
        }
    } liberar;
    ReadFileBytes(CaminhoArquivo, bytes);
    const int inicio = Count();
    Lidas lidas = Ler(bytes, AGerarNFe);
    // Each item records what the whole file holds, also when a later invoice failed to read.
    const int documentos = lidas.documentos;
    auto marcar = [&] {
        for (int i = inicio; i < Count(); ++i)
            Items(i).SetNomeArq(CaminhoArquivo, documentos);
    };
    bool ok = false;
    try {
        ok = Acrescentar(std::move(lidas));
    } catch (...) {
        marcar();
        throw;
    }
    if (ok)
        marcar();
    return ok;
}

bool TNotasFiscais::LoadFromStream(QIODevice& AStream, bool AGerarNFe)
{
    AStream.seek(0);
    return LoadFromString(AStream.readAll(), AGerarNFe);
}

void TNotasFiscais::GerarNFe()
{
    for (auto& nota : FItems)
        nota->GerarXML();
}

void TNotasFiscais::Assinar()
{
    for (auto& nota : FItems)
        nota->Assinar();
}

void TNotasFiscais::Validar()
{
    for (auto& nota : FItems)
        nota->Validar();
}

bool TNotasFiscais::VerificarAssinatura(QString& Erros)
{
    Erros.clear();
    if (FItems.empty()) {
        Erros = QStringLiteral("Nenhuma ") + ModeloDFToPrefixo(Configuracoes().Geral().ModeloDF()) +
                QStringLiteral(" carregada");
        return false;
    }
    bool ok = true;
    for (auto& nota : FItems) {
        if (!nota->VerificarAssinatura()) {
            ok = false;
            Erros += nota->ErroValidacao() + QStringLiteral("\r\n");
        }
    }
    return ok;
}

void TNotasFiscais::VerificarDANFE() const
{
    if (!FRORuNFe.DANFE())
        throw ERORuNFeException(QStringLiteral("Componente DANFE não associado."));
}

void TNotasFiscais::Imprimir()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFE(nullptr);
}

void TNotasFiscais::ImprimirCancelado()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFECancelado(nullptr);
}

void TNotasFiscais::ImprimirResumido()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFEResumido(nullptr);
}

void TNotasFiscais::ImprimirPDF()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFEPDF(nullptr);
}

void TNotasFiscais::ImprimirResumidoPDF()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFEResumidoPDF(nullptr);
}

bool TNotasFiscais::GravarXML(const QString& APathNomeArquivo)
{
    QString pasta, nome;
    if (!APathNomeArquivo.isEmpty()) {
        const qsizetype p = APathNomeArquivo.lastIndexOf(QLatin1Char('/'));
        pasta = p < 0 ? QString() : APathNomeArquivo.left(p + 1);
        nome = APathNomeArquivo.mid(p + 1);
        if (!nome.isEmpty() && Count() > 1)
            throw ERORuNFeException(QStringLiteral("Um único arquivo informado para %1 notas: ").arg(Count()) +
                                    APathNomeArquivo);
    }
    bool ok = true;
    for (auto& nota : FItems) {
        ok = nota->GravarXML(nome, pasta);
        if (!ok)
            break;
    }
    return ok;
}

bool TNotasFiscais::GravarTXT(const QString& APathNomeArquivo)
{
    QStringList entradas;
    for (auto& nota : FItems)
        entradas << nota->GerarTXT();
    if (entradas.isEmpty())
        return false;
    entradas.prepend(QStringLiteral("NOTA FISCAL|") + QString::number(Count()));
    entradas.removeAll(QString());
    QString arquivo = APathNomeArquivo;
    if (arquivo.isEmpty())
        arquivo = PathWithDelim(Configuracoes().Arquivos().PathSalvar()) + QStringLiteral("NFe.TXT");
    QString conteudo;
    for (const QString& e : entradas)
        conteudo += e + QStringLiteral("\r\n");
    try {
        WriteFileAtomic(arquivo, StringToCp1252(conteudo));
    } catch (const std::exception& E) {
        FRORuNFe.GerarException(QStringLiteral("Erro ao salvar."), &E);
        return false;
    }
    return true;
}

}  // namespace fiscal
