#pragma once

// TLeitor, the XML reader core of every document reader: groups cut out by plain text search,
// fields and attributes read from them and converted by kind.

#include "fiscal/formats/tipo_campo.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace fiscal {

// Reads XML by plain text search: groups are cut out of the document level by level (rExtrai),
// fields and attributes are read from the group last cut out (Grupo). First match wins; no tree.
class TLeitor {
public:
    static constexpr int MaxNivel = 10;

    TLeitor();

    QString Arquivo;  // the whole document
    // When not empty, slot 0 holds it instead of Arquivo: an element rElemento cut out of Arquivo
    // (an invoice's infNFe), so that level 1 groups are read only inside it.
    QString Documento;
    QString Grupo;    // the group read by rCampo and rAtributo
    QStringList FNivel;  // slots 0..10: slot 0 is Arquivo, slot n the group cut out at level n

    // Loads a file: a byte-order mark decides the encoding, else valid UTF-8, else Windows-1252;
    // every line ends with CR LF. Raises EFileError when it cannot be read.
    bool CarregarArquivo(const QString& CaminhoArquivo);
    // Takes the whole text of the stream.
    bool CarregarArquivo(QIODevice& Stream);
    // The bytes of a file read already, as CarregarArquivo(CaminhoArquivo) takes them.
    void CarregarBytes(const QByteArray& Bytes);

    // The item-th group from "<TagInicio>" (or "<TagInicio " or "<TagInicio:") to the end tag of
    // TagFim (TagInicio when blank), cut from level nivel - 1 and kept at level nivel. Empty when
    // absent; then level nivel and the deeper ones are emptied too.
    QString rExtrai(int nivel, const QString& TagInicio, const QString& TagFim = QString(), int item = 1);
    // The element Tag, whole from its start tag to its end tag, held at level nivel like rExtrai's
    // groups: at level 1 the item-th of those standing shallowest in slot 0 (the document's root,
    // else its children, else theirs...); deeper, the item-th child of the group held at level
    // nivel - 1. Elements inside another element of that name, or at another depth, are never
    // taken. Empty when absent; then level nivel and the deeper ones are emptied too.
    // With prof >= 0 at level 1, only elements at that depth of slot 0 (0: its root) are taken.
    QString rElemento(int nivel, const QString& Tag, int item = 1, int prof = -1);
    // The depth in its document of the group held at level nivel (0: the root); -1 when none.
    int rProfundidade(int nivel);
    // The content of the first element TAG of Grupo (any case) lying before TAGparada, converted
    // by Tipo. Dates that do not fit their pattern raise EConvertError; tcBoolStr, tcStrOrig and
    // tcNumStr raise Exception.
    FieldValue rCampo(TpcnTipoCampo Tipo, const QString& TAG, const QString& TAGparada = QString());
    QString rCampoCNPJCPF(const QString& TAGparada = QString());
    // Value of the attribute in Grupo (after Tag, when given), quotes removed and entities decoded.
    QString rAtributo(const QString& Atributo, const QString& Tag = QString());
    // Value of the attribute in the start tag of Grupo alone (Grupo cut out whole from its start
    // tag), so never one of an element inside it nor one written in its text; empty when absent.
    QString rAtributoDaMarca(const QString& Atributo);
    static int PosLast(const QString& SubStr, const QString& S);

private:
    // Every tag of a text with its name and depth, grouped by name (ASCII case folded), so a
    // search for a tag looks only at the places where that name stands. A tag is "<" or "</" and
    // a name as XML writes it; nothing in a comment, CDATA section, instruction, declaration or
    // another tag's quoted value is one.
    class Indice {
    public:
        explicit Indice(const QString& texto);
        ~Indice();
        Indice(const Indice&) = delete;
        Indice& operator=(const Indice&) = delete;
        const QString& Texto() const { return texto_; }
        // The first position in [de, ate) of a tag "<" (+ "/" when fecha) + nome + resto, the
        // name then ending (whitespace, "/" or ">"; with semAtributos, blanks then ">"); -1 when
        // absent. nome holds no delimiter and is not empty; resto, when given, starts with one.
        qsizetype Procura(QStringView nome, bool fecha, QStringView resto, bool ignoraCaixa, qsizetype de,
                          qsizetype ate, bool semAtributos = false) const;
        // The same for a name already looked up with Id (-1: the name is nowhere in the text).
        qsizetype Procura(int id, QStringView nome, bool fecha, QStringView resto, bool ignoraCaixa, qsizetype de,
                          qsizetype ate, bool semAtributos = false) const;
        // The element nome (start tag to the end of its end tag) in [de, ate) at depth prof (-1:
        // the shallowest there), the item-th of them; {-1, -1} when absent.
        std::pair<qsizetype, qsizetype> Elemento(int id, QStringView nome, qsizetype de, qsizetype ate, int prof,
                                                 int item) const;
        // The depth of the start tag at pos; -1 when no tag starts there.
        int Profundidade(qsizetype pos) const;
        int Id(QStringView nome) const;
        std::uint64_t Serie() const { return serie_; }

    private:
        struct Marca {
            qsizetype pos;  // of the "<"
            std::int32_t prof;  // elements open before the tag (an end tag: as its start tag)
            bool fecha;  // "</"
            bool inteiro;  // the name is the whole name: whitespace, "/" or ">" follows it
            bool vazio;  // "<name ... />"
        };
        struct Nome {
            std::size_t hash;
            qsizetype exemplo;  // where one occurrence of the name starts
            qsizetype tamanho;
            std::uint32_t inicio;  // its first mark
            std::uint32_t conta;  // its marks
        };
        int IdDoNome(QStringView nome, std::size_t hash) const;
        void Inserir(std::size_t id);

        // Arrays of indexes gone, kept per thread for the next ones: reading many documents then
        // asks the allocator for nothing.
        struct Reservas {
            std::vector<std::vector<Marca>> marcas;
            std::vector<std::vector<Nome>> nomes;
            std::vector<std::vector<std::int32_t>> tabelas;
            Reservas() = default;
            Reservas(const Reservas&) = delete;
            Reservas& operator=(const Reservas&) = delete;
            ~Reservas();
            template <class T>
            static void Tomar(std::vector<T>& v, std::vector<std::vector<T>>& guardados)
            {
                if (!guardados.empty()) {
                    v = std::move(guardados.back());
                    guardados.pop_back();
                    v.clear();
                }
            }
            template <class T>
            static void Devolver(std::vector<T>& v, std::vector<std::vector<T>>& guardados)
            {
                constexpr std::size_t kGuardados = 8;
                constexpr std::size_t kMaiorGuardado = 1 << 16;
                if (guardados.size() < kGuardados && v.capacity() <= kMaiorGuardado)
                    guardados.push_back(std::move(v));
            }
        };
        static Reservas* MinhasReservas();

        QString texto_;  // held, so the text cannot change under the index
        std::uint64_t serie_;  // tells indexes apart even when one takes the memory of another
        std::vector<Marca> marcas_;  // by name, then by position
        std::vector<Nome> nomes_;
        std::vector<std::int32_t> tabela_;  // open addressing: name id or -1
    };

    // A text the searches can run on: an index and where the text starts in the indexed one.
    struct Trecho {
        std::shared_ptr<const Indice> indice;
        qsizetype inicio = 0;
        qsizetype tamanho = 0;
    };
    Trecho Localizar(const QString& s);
    std::shared_ptr<const Indice> Indexar(const QString& s);
    // "<" (+ "/") + nome + resto in [de, ate) of the trecho's indexed text.
    qsizetype Procurar(const Trecho& t, QStringView nome, bool fecha, QStringView resto, bool ignoraCaixa,
                       qsizetype de, qsizetype ate, bool semAtributos = false);
    // Stores a group found at level nivel (empty: nothing found, the level and deeper ones emptied).
    QString Guardar(int nivel, const Trecho& t, qsizetype i, qsizetype f);
    // Slot 0: Documento, else Arquivo.
    void Nivel0();

    // The last name looked up and its id, since a group and its fields ask for one name in turn.
    struct UltimoNome {
        std::uint64_t serie = 0;
        int id = -1;
        std::vector<char16_t> nome;
    } ultimoNome_;

    // Indexed texts, most recent first (the document and the items read from it).
    std::vector<std::shared_ptr<const Indice>> indices_;
    // The group held in each level and where it starts in its indexed text.
    struct Origem {
        QString grupo;  // shares the group's data (identity, not a copy)
        std::shared_ptr<const Indice> indice;
        qsizetype inicio = 0;
    } origem_[MaxNivel + 1];
    Origem origemDocumento_;  // Documento's

    // Per level, where the last rExtrai stopped dropping groups, so reading items in order
    // stays linear.
    struct Avanco {
        QString fonte;  // shares the text searched (identity, not a copy)
        QString tagFim;
        int itens = 0;  // end tags dropped
        qsizetype offset = 0;
    } avanco_[MaxNivel + 1];
    // Per level, where the last rElemento's element ended, so reading items in order stays linear.
    struct AvancoElemento {
        QString fonte;  // shares the text searched (identity, not a copy)
        QString nome;
        int prof = -1;
        int item = 0;
        qsizetype depois = 0;
    } avancoElemento_[MaxNivel + 1];
};

}  // namespace fiscal
