#pragma once

// What a file of the shop is, told from its name and text: the access keys it shows, the
// environment it names, whether its document is an invoice's, the protocol identifier it keeps,
// and each event and registration an event file holds.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/event_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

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

// The document is an invoice, an authorised one or a batch: its root element is NFe, nfeProc,
// procNFe or enviNFe, under any prefix, in the invoice namespace. What stands before the root
// (a byte-order mark, blanks, the declaration, comments, instructions, a document type) is passed
// over as XML reads it. A start tag the text ends in counts by its name unless the part written
// declares another namespace. A text that ends before its root's name is whole (empty, inside what
// stands before the root, just after "<", inside a name that could still become one of the four)
// could be an invoice cut in its first bytes, and counts.
bool PareceNota(QStringView t);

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

}  // namespace fiscal::app
