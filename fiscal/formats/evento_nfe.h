#pragma once

// Event data shared by the event request, the event answer and the import of stored events, and
// the event batch with its writer of envEvento.

#include "fiscal/base/code_tables.h"
#include "platform/core/currency.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/event_types.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/owned_list.h"
#include "fiscal/formats/signature.h"
#include "platform/core/exception.h"

#include <QByteArray>
#include <QString>

namespace fiscal {

// Raised by TEventoNFe::ObterNomeArquivo.
class EventoException : public Exception {
public:
    using Exception::Exception;
};

// Recipient of a contingency event.
class TDestinatario {
public:
    QString UF;
    QString CNPJCPF;
    QString idEstrangeiro;
    QString IE;
};

// One item of a deadline-extension request.
class TitemPedidoCollectionItem {
public:
    int numItem = 0;
    Currency qtdeItem;
};

class TitemPedidoCollection : public TOwnedCollection<TitemPedidoCollectionItem> {};

// The correction letter's conditions of use, stored when xCondUso is set empty.
extern const QString kCondicaoUsoCCe;

// Details of an event (element detEvento).
class TDetEvento {
public:
    TDetEvento() = default;
    TDetEvento(const TDetEvento&) = delete;
    TDetEvento& operator=(const TDetEvento&) = delete;

    QString versao;
    QString descEvento;
    QString xCorrecao;
    const QString& xCondUso() const { return xCondUso_; }
    // An empty text stores the correction letter's conditions of use instead.
    void setxCondUso(const QString& value);
    QString nProt;
    QString xJust;
    int cOrgaoAutor = 0;
    TpcnTipoAutor tpAutor = TpcnTipoAutor::taEmpresaEmitente;
    QString verAplic;
    TDateTime dhEmi = 0;
    TpcnTipoNFe tpNF = TpcnTipoNFe::tnEntrada;
    QString IE;
    TDestinatario dest;
    Currency vNF;
    Currency vICMS;
    Currency vST;
    TitemPedidoCollection itemPedido;
    QString idPedidoCancelado;
    QString chNFeRef;

private:
    QString xCondUso_;
};

// One event (element infEvento).
class TInfEvento {
public:
    TInfEvento() = default;
    TInfEvento(const TInfEvento&) = delete;
    TInfEvento& operator=(const TInfEvento&) = delete;

    QString id;
    // The stored authority code, or the state code of the key when none is stored.
    int cOrgao() const { return getcOrgao(); }
    int getcOrgao() const;
    void SetcOrgao(int value) { cOrgao_ = value; }
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString CNPJ;
    QString chNFe;
    TDateTime dhEvento = 0;
    TpcnTpEvento tpEvento = TpcnTpEvento::teNaoMapeado;
    int nSeqEvento = 0;
    QString versaoEvento;
    TDetEvento detEvento;

    // Short description of the own event type ("Cancelamento"); empty for types without one.
    QString DescEvento() const { return getDescEvento(); }
    QString getDescEvento() const;
    // Six-digit code of the own event type; empty when the type has none.
    QString TipoEvento() const { return getTipoEvento(); }
    QString getTipoEvento() const;
    // Long description of any event type ("CANCELAMENTO DE NF-e"; "Não Definido" when unknown).
    static QString DescricaoTipoEvento(TpcnTpEvento tpEvento);

private:
    int cOrgao_ = 0;
};

// A key still pending in a registration result.
class TRetchNFePendCollectionItem {
public:
    QString ChavePend;
};

class TRetchNFePendCollection : public TOwnedCollection<TRetchNFePendCollectionItem> {};

// The authority's registration result of one event.
class TRetInfEvento {
public:
    TRetInfEvento() = default;
    TRetInfEvento(const TRetInfEvento&) = delete;
    TRetInfEvento& operator=(const TRetInfEvento&) = delete;

    QString Id;
    QString NomeArquivo;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    int cOrgao = 0;
    int cStat = 0;
    QString xMotivo;
    QString chNFe;
    TpcnTpEvento tpEvento = TpcnTpEvento::teNaoMapeado;
    QString xEvento;
    int nSeqEvento = 0;
    QString CNPJDest;
    QString emailDest;
    int cOrgaoAutor = 0;
    TDateTime dhRegEvento = 0;
    QString nProt;
    TRetchNFePendCollection chNFePend;
    // The group as read, as UTF-8 bytes.
    QByteArray XML;
};

// One event of a batch: the event, its signature and its registration result.
class TInfEventoCollectionItem {
public:
    TInfEventoCollectionItem() = default;
    TInfEventoCollectionItem(const TInfEventoCollectionItem&) = delete;
    TInfEventoCollectionItem& operator=(const TInfEventoCollectionItem&) = delete;

    TInfEvento InfEvento;
    TSignature signature;
    TRetInfEvento RetInfEvento;
};

class TInfEventoCollection : public TOwnedCollection<TInfEventoCollectionItem> {};

// An event batch and its request envEvento.
class TEventoNFe {
public:
    TEventoNFe() = default;
    TEventoNFe(const TEventoNFe&) = delete;
    TEventoNFe& operator=(const TEventoNFe&) = delete;

    TGerador Gerador;
    int idLote = 0;
    TInfEventoCollection Evento;
    QString Versao;

    // Writes envEvento into Gerador.ArquivoFormatoXML; true when no alert was recorded.
    // The alert list is cleared first.
    bool GerarXML();
    // File name of the request for an event type; raises EventoException for types without one,
    // EListError when the name needs the first event's key and the batch is empty.
    QString ObterNomeArquivo(TpcnTpEvento tpEvento) const;
    void GerarDestNFe(TInfEventoCollectionItem& item);
    void GerarDestNFCe(TInfEventoCollectionItem& item);

    // Reads a stored event file and appends one item (also when reading fails: check the result).
    // Raises EFileError when the file cannot be read.
    bool LerXML(const QString& caminhoArquivo);
    bool LerXMLFromString(const QString& xml);
    // Replaces the batch with the events of an INI text or INI file (sections EVENTO001, ...).
    bool LerFromIni(const QString& iniArquivoOuString, bool CCe = false);

private:
    // 11 digits as CPF, 14 as CNPJ, checked; other counts write nothing.
    void GerarCPFouCNPJ(const QString& idCNPJ, const QString& idCPF, const QString& digitos);
    void GerarIdentificacaoDestinatario(const TDestinatario& dest);
};

}  // namespace fiscal
