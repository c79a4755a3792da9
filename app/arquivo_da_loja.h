#pragma once

// What a file of the shop is, told from its name and text: the access keys it shows, the
// environment it names, whether its document is an invoice's, the protocol identifier it keeps,
// and each event and registration an event file holds.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/event_types.h"
#include "fiscal/component/collection/nota_fiscal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <exception>
#include <functional>
#include <vector>

namespace fiscal::app {

// The reason a file holding less than a whole invoice gives, and the start of its longer forms.
inline const QString kIncompleta = QStringLiteral("não contém uma Nota Fiscal completa");

// The reason a file skipped for its name gives.
inline const QString kExtensao = QStringLiteral("a extensão não é \".xml\"");

// The 17 characters after `infProt Id="`: the protocol element's identifier.
QString InfProtId(const QByteArray& bytes);

// Every valid access key in a text, in order, once each: runs of exactly 44 digits whose check
// digit is right, and the key inside an event's Id (a run of 52 digits: the code of an event type
// of the invoice, a valid key, a sequence from 01), as a processed event's name and text hold it.
QStringList ChavesEm(QStringView texto);

// The text holds an event's Id whose key ChavesEm takes.
bool TemIdDeEvento(QStringView texto);

// The environment a text names in its `<tpAmb>` elements when they all agree; 0 otherwise.
int AmbienteNoTexto(const QString& texto);

// The bytes of a file before the NUL bytes a stopped write left at its end (whole NUL code units
// in a UTF-16 text): a file whose size reached the disk before its data. The first bytes of a
// byte-order mark alone are a file cut in its first bytes: nothing is left of them.
QByteArray SemNulosNoFim(const QByteArray& bytes, bool* havia = nullptr);

// A file's bytes as XML reads them: in the encoding its first bytes show (UTF-16 with or without
// a byte-order mark, UTF-8, or a single-byte encoding, whose markup and digits are ASCII), an
// odd last byte of UTF-16 left out.
QString TextoDosBytes(const QByteArray& bytes);

// The bytes start as a compressed archive does (zip, gzip).
bool ArquivoCompactado(const QByteArray& bytes);

// What the markup of a text shows, read once from its start: its documents, whether each is
// whole, and whether one is, or could still become, a document of the shop. A document of the
// shop has as its root an invoice (NFe, nfeProc, procNFe), a batch of them (enviNFe), an event
// (evento, procEventoNFe, envEvento, retEnvEvento, retEvento), in the invoice namespace under any
// prefix or in none, or a message envelope that may carry them (whole, only when it does); or any
// root holding one of them in that namespace or none. Namespace declarations are read as XML reads
// attribute values: character and predefined entity references resolved. What stands before a root
// (a byte-order mark, blanks, the declaration, comments, instructions, a document type) is passed
// over as XML reads it. A text that ends before its first root's name is whole (empty, inside what
// stands before it, inside a name that could still become one of the shop's, a name without its
// colon yet being a prefix still) could be a document of the shop cut in its first bytes. After a
// whole document only blanks, comments and instructions may follow: a declaration, a document type
// or a byte-order mark there begins another document, which could be the shop's. XML reads no
// NUL: the reading stops at the first.
struct Estrutura {
    bool inteira = true;       // every document closed; nothing else after them but blanks, comments, instructions
    bool daLoja = false;       // a document is, or could still become, the shop's
    bool corteDaLoja = false;  // the part that is not whole is, or could still become, the shop's
    bool varios = false;       // it could hold several invoices or events: a batch, an envelope, a
                               // wrapper of the shop's documents, or more than one document
    int documentos = 0;        // documents closed
    qsizetype falha = -1;      // where the reading met what XML cannot read; -1 when it did not
    bool segundo = false;      // after a whole document, something but blanks, comments and instructions
    bool tipoDeclara = false;  // a whole document type before the first root declares anything
};
Estrutura LerEstrutura(QStringView texto);

// The document is, or could be, an invoice's or an event's: LerEstrutura's judgement of the
// part that is not whole, or of a whole text's documents.
bool PareceDaLoja(QStringView texto);

// What an event file says of one event: the event the shop sent, the authority's registration of
// it, or both.
struct EventoLido {
    bool temEvento = false;
    QString chaveEvento;
    TpcnTipoAmbiente ambienteEvento = TpcnTipoAmbiente::taProducao;
    TpcnTpEvento tipoEvento = TpcnTpEvento::teNaoMapeado;
    int seqEvento = 0;
    TDateTime dhEvento = 0;
    QString xJust;

    bool temRegistro = false;  // a registration result with its status
    QString chaveRegistro;
    TpcnTipoAmbiente ambienteRegistro = TpcnTipoAmbiente::taProducao;
    TpcnTpEvento tipoRegistro = TpcnTpEvento::teNaoMapeado;
    int seqRegistro = 0;
    int cStat = 0;
    TDateTime dhRegEvento = 0;
    QString nProt;

    // The event's key, environment and type: its own, or its registration's when the file keeps
    // the authority's answer alone.
    QString Chave() const { return temEvento ? chaveEvento : chaveRegistro; }
    TpcnTipoAmbiente Ambiente() const { return temEvento ? ambienteEvento : ambienteRegistro; }
    TpcnTpEvento Tipo() const { return temEvento ? tipoEvento : tipoRegistro; }
    // An event and a registration that name different keys or environments prove nothing.
    bool Discordam() const
    {
        return temEvento && temRegistro &&
               ((!chaveRegistro.isEmpty() && chaveRegistro != chaveEvento) || ambienteRegistro != ambienteEvento);
    }
};

// What the collect takes of an event file: each event and registration it holds.
struct EventosDoArquivo {
    std::vector<EventoLido> eventos;
    bool xml = true;      // every document in it is whole and well formed
    bool lidos = true;    // every event and registration element in it was read
    int elementos = 0;    // event and registration elements, by their names without prefix
    bool Inteiro() const { return xml && lidos; }
};

// Every event (evento) and registration (retEvento) of the text, each read by the event reader on
// its own: a processed event is read as its pair, a batch answer as its registrations, several
// documents or several processed events under one root each in turn.
EventosDoArquivo LerEventos(const QString& texto);

// The folder a file of the shop stands in: the invoices' or the events'.
enum class PastaDaLoja { Notas, Eventos };

// What one file of the shop's folders shows and whether it could hide more: the same judgement
// for every file, in every folder, under every name.
struct ArquivoJulgado {
    PastaDaLoja pasta = PastaDaLoja::Notas;
    bool lido = false;  // read as the folder's documents (its name ends in ".xml")
    bool nulos = false; // it ended in NUL bytes where a write stopped; they were passed over
    bool compactado = false;  // a compressed archive (zip, gzip): it could hold invoices unread
    TNotasFiscais::Lidas notas;  // the invoices read, in the invoices' folder
    EventosDoArquivo eventos;    // the events and registrations read, in the events' folder
    QString textoEventos;        // the event file's text, as the reader loads it
    QString infProt;             // the protocol element's identifier
    Estrutura estrutura;
    QStringList chaves;  // every valid key its name and text show, in order, once each
    // Those of them its name or its document's content shows: not those only in comments,
    // instructions or a document type, nor a run of digits the text ends in.
    QStringList chavesDoDocumento;
    int tpAmb = 0;       // the environment its text names, if one
    // Why the judgement cannot read it as XML does (an encoding it does not decode, a document type
    // that declares anything, a second document after a whole one) while it could hold the shop's:
    // it stops the month, keys or not. Empty otherwise.
    QString duvida;

    // Its documents were all read whole as the folder's, and it is whole.
    bool LidoInteiro() const;
    // The keys shown that no invoice or registration read whole here traces.
    QStringList ChavesSemRastro() const;
    // It could hide more than it shows: a document of the shop that is not whole (cut short,
    // empty, NUL-padded) or that was not read.
    bool PodeOcultar() const;
    // Its name or document shows a key of the shop's NFC-e: its CNPJ, model 65.
    bool MostraChaveDaLoja(const QString& cnpj) const;
    // What it could hide no key of the shop's tells (its name and document show none), or it could
    // hold more documents than it shows (a batch or several documents, cut short): it stops the
    // month; in the next month's folder it is named. The shop's CNPJ is asked only when a key
    // could tell.
    bool Para(const std::function<QString()>& cnpjDaLoja) const;
};

// The registration is a trace of its key's number: registered (135, 136, 155), or refused as
// registered before (573).
bool RegistroRastro(const EventoLido& e);

// Judges a file from its name and bytes, the same in every folder: its bytes as XML reads them.
// Where a plain reading of the bytes and XML's could part (an encoding other than UTF-8, UTF-16 or
// an ASCII-based single-byte one, a document type that declares anything), libxml2 reads the file
// (entities and attribute defaults applied, nothing loaded): whole with nothing of the shop's, it
// shows only its keys; otherwise it stops the month.
// lerNotas reads the invoices' folder's ".xml" files (it is called from reading threads); ler says
// whether its name lets it be read as the folder's. An empty file whose name is neither an XML
// file's nor a temporary's shows nothing and hides nothing.
ArquivoJulgado JulgarArquivo(const QString& nome, const QByteArray& bytes, PastaDaLoja pasta, bool ler,
                             const std::function<TNotasFiscais::Lidas(const QByteArray&)>& lerNotas = {});

// Far above any invoice, event or batch the shop files: a larger file is named and stops the
// month, never read whole into memory.
inline constexpr qint64 kMaiorArquivoDaLoja = 32 * 1024 * 1024;

// Every file of the shop's folders is read so: a regular file, no link, in bounded memory. False,
// reading nothing, for anything but a regular file; raises when it cannot be read (a link, a file
// too large among them).
bool LerDaLoja(const QString& caminho, QByteArray& bytes);

// One file of the shop's folders, read and judged.
struct ArquivoLido {
    ArquivoJulgado julgado;
    std::exception_ptr erro;  // the file could not be read
    bool comum = true;        // false: not a regular file (never opened for reading)
    bool vazio = false;       // read, and it holds no byte
    std::chrono::steady_clock::time_point lidoEm;

    // What it could hide stops the month (ArquivoJulgado::Para). In a later month's folder an
    // empty file holds nothing: it shows no sale (a till that stopped before writing leaves one).
    bool Para(const std::function<QString()>& cnpjDaLoja, bool seguinte) const
    {
        return !erro && comum && !(seguinte && vazio) && julgado.Para(cnpjDaLoja);
    }
};

// Reads and judges one file; an invoice folder's also feeds lerNotas, from the same bytes.
ArquivoLido LerArquivo(const QString& caminho, PastaDaLoja pasta,
                       const std::function<TNotasFiscais::Lidas(const QByteArray&)>& lerNotas = {});

// How long a later month's file that could hide an invoice is given to be written whole (a sale
// being filed now) before it is read again.
inline constexpr int kPausaSeguinteMs = 1000;

// Waits until the pause has passed since the moment a file was read.
void EsperarPausa(std::chrono::steady_clock::time_point lidoEm);

// What to do with a later month's file that still could hide a sale once read again.
inline const QString kConfiraOCaixa =
    QStringLiteral("um caixa pode ter parado enquanto o gravava: confira no caixa a venda que ele gravava e então "
                   "retire o arquivo da pasta");

}  // namespace fiscal::app
