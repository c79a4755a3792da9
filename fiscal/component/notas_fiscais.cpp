/*
 * Holds the component's invoices as owned items and loads them from text, bytes, files or streams
 * by cutting the input into one piece per invoice. Signing, validation, signature checks and
 * generation run over every item in order. Printing goes through the component's linked report and
 * fails when none is linked. Writing produces one XML per invoice, or a single TXT file for all of
 * them.
 */
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/dfe_report.h"
#include "fiscal/component/nota_fiscal.h"
#include "fiscal/formats/owned_list.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QStringView>

namespace fiscal {

namespace {

// Every code point at or below the space character counts, so spaces, tabs and line breaks between
// pieces are all skipped.
bool EhBrancoOuControle(QChar c) { return c.unicode() <= 0x20; }

// Position of the first occurrence of what in text[from, to), or -1.
qsizetype BuscarEntre(const QString& text, QStringView what, qsizetype from, qsizetype to)
{
    // A range shorter than the pattern returns -1 without searching; a match found in the slice is
    // shifted back to a position in the whole text.
    if (to - from < what.size())
        return -1;
    const qsizetype p = QStringView(text).mid(from, to - from).indexOf(what);
    return p < 0 ? -1 : from + p;
}

}  // namespace

TNotasFiscais::TNotasFiscais(TRORuNFe& AOwner) : FRORuNFe(AOwner) {}

TNotasFiscais::~TNotasFiscais() = default;

TConfiguracoesNFe& TNotasFiscais::Configuracoes() const { return FRORuNFe.Configuracoes(); }

NotaFiscal& TNotasFiscais::Add()
{
    // Items live on the heap, so a returned reference stays valid across later inserts until that
    // item is removed.
    FItems.push_back(std::make_unique<NotaFiscal>(*this));
    return *FItems.back();
}

NotaFiscal& TNotasFiscais::Insert(int Index)
{
    // Index may equal Count, which appends.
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
    // Called only for its bounds check, which throws EListError before the erase.
    Items(Index);
    FItems.erase(FItems.begin() + Index);
}

// Cuts the text into one piece per invoice. "<nfeProc><NFe>…</NFe><prot/></nfeProc> <NFe>…</NFe>"
// gives two pieces: the first ends after </nfeProc> because the wrapper opens before its </NFe>,
// the second ends at its own </NFe>. Text after the last </NFe> is dropped, and a wrapper whose
// closing tag is missing ends at </NFe>.
QStringList TNotasFiscais::SepararDocumentos(const QString& Texto)
{
    static const QString fimNFe = QStringLiteral("</NFe>");
    static const QString abreNfeProc = QStringLiteral("<nfeProc");
    static const QString fimNfeProc = QStringLiteral("</nfeProc>");
    static const QString abreProcNFe = QStringLiteral("<procNFe");
    static const QString fimProcNFe = QStringLiteral("</procNFe>");

    QStringList pecas;
    qsizetype pos = 0;
    const qsizetype n = Texto.size();
    while (pos < n) {
        const qsizetype e = Texto.indexOf(fimNFe, pos);
        if (e < 0)
            break;
        // A wrapper opened before this invoice's end closes the piece; otherwise the invoice does.
        const qsizetype w1 = BuscarEntre(Texto, abreNfeProc, pos, e);
        const qsizetype w2 = BuscarEntre(Texto, abreProcNFe, pos, e);
        qsizetype fim = e + fimNFe.size();
        const QString* fecha = nullptr;
        // When both wrapper kinds open before the invoice's end, the earlier one decides.
        if (w1 >= 0 && (w2 < 0 || w1 < w2))
            fecha = &fimNfeProc;
        else if (w2 >= 0)
            fecha = &fimProcNFe;
        if (fecha) {
            // The closing tag is searched from the invoice's end onward.
            const qsizetype f = Texto.indexOf(*fecha, e);
            if (f >= 0)
                fim = f + fecha->size();
        }
        pecas << Texto.mid(pos, fim - pos);
        pos = fim;
        while (pos < n && EhBrancoOuControle(Texto.at(pos)))
            ++pos;
    }
    return pecas;
}

bool TNotasFiscais::CarregarTexto(const QString& Texto, bool AGerarNFe)
{
    // The XML declaration is removed before splitting.
    const QStringList pecas = SepararDocumentos(RemoverDeclaracaoXML(Texto));
    for (const QString& peca : pecas) {
        const int indice = Count();
        NotaFiscal& nota = Add();
        try {
            nota.LerXML(peca);
            if (AGerarNFe)
                nota.GerarXML();
        } catch (...) {
            // A piece that cannot be read leaves no half-read item; earlier items stay.
            FItems.erase(FItems.begin() + indice);
            throw;
        }
    }
    return Count() > 0;
}

bool TNotasFiscais::LoadFromString(const QString& AXMLString, bool AGerarNFe)
{
    return CarregarTexto(AXMLString, AGerarNFe);
}

bool TNotasFiscais::LoadFromString(const QByteArray& AXMLString, bool AGerarNFe)
{
    QString texto;
    // The bytes are read as UTF-8 only when there is no BOM, XmlEhUTF8 accepts them and they are
    // valid UTF-8; otherwise DecodeText chooses the decoding.
    if (!HasUtf8Bom(AXMLString) && XmlEhUTF8(AXMLString) && IsValidUtf8(AXMLString))
        texto = QString::fromUtf8(AXMLString);
    else
        texto = DecodeText(AXMLString);
    return CarregarTexto(texto, AGerarNFe);
}

bool TNotasFiscais::LoadFromFile(const QString& CaminhoArquivo, bool AGerarNFe)
{
    const QByteArray bytes = ReadFileBytes(CaminhoArquivo);
    const int inicio = Count();
    // Every item read from this file gets the path and the number of items read from it. This also
    // happens on failure, since the items read before the failing piece stay in the collection.
    auto marcar = [&] {
        const int lidas = Count() - inicio;
        for (int i = inicio; i < Count(); ++i)
            Items(i).SetNomeArq(CaminhoArquivo, lidas);
    };
    bool ok = false;
    try {
        ok = LoadFromString(bytes, AGerarNFe);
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
    // The stream is rewound, so it is read whole whatever its current position.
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

// Checks every invoice even after a failure and collects each error text followed by CRLF; an
// empty collection fails with its own message.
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

// Splits the path at the last '/': "out/a.xml" gives folder "out/" and name "a.xml", while "out/"
// gives only a folder. A file name is refused when more than one invoice is loaded, and writing
// stops at the first invoice that fails.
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
    // An empty collection writes nothing and returns false.
    if (entradas.isEmpty())
        return false;
    // The header carries the invoice count, and empty entries are removed after it is added.
    entradas.prepend(QStringLiteral("NOTA FISCAL|") + QString::number(Count()));
    entradas.removeAll(QString());
    QString arquivo = APathNomeArquivo;
    // Without a path, the file is NFe.TXT in the configured save folder.
    if (arquivo.isEmpty())
        arquivo = PathWithDelim(Configuracoes().Arquivos().PathSalvar()) + QStringLiteral("NFe.TXT");
    QString conteudo;
    for (const QString& e : entradas)
        conteudo += e + QStringLiteral("\r\n");
    // Each line ends in CRLF, and the text is encoded as Windows-1252 before writing.
    WriteFileAtomic(arquivo, StringToCp1252(conteudo));
    return true;
}

}  // namespace fiscal
