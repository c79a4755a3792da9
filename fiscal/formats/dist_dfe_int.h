#pragma once

// The document distribution request distDFeInt and its answer retDistDFeInt: the zipped
// summaries, documents and events addressed to a party.

#include "fiscal/base/code_tables.h"
#include "platform/core/currency.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/event_types.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/owned_list.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace fiscal {

// The distribution request distDFeInt: by one NSU, else by access key, else from the last NSU.
class TDistDFeInt {
public:
    TDistDFeInt(const QString& AVersao, const QString& ANameSpace, const QString& AtagGrupoMsg,
                const QString& AtagconsChDFe, const QString& AtagchDFe, bool AGerarcUFAutor);
    TDistDFeInt(const TDistDFeInt&) = delete;
    TDistDFeInt& operator=(const TDistDFeInt&) = delete;

    TGerador Gerador;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    int cUFAutor = 0;
    QString CNPJCPF;
    QString ultNSU;
    QString NSU;
    QString Chave;
    QString Versao;
    QString NameSpace;     // placed verbatim in the root tag, e.g. xmlns="..."
    QString tagGrupoMsg;   // optional wrapper element
    QString tagconsChDFe;  // e.g. consChNFe
    QString tagchDFe;      // e.g. chNFe
    bool GerarcUFAutor = false;

    // Writes the request into Gerador.ArquivoFormatoXML; true when no alert was recorded.
    // The alert list is cleared first.
    bool GerarXML();
    // The local date and time of the call as yyyymmddhhnnss, then "-con-dist-dfe.xml".
    QString ObterNomeArquivo() const;
};

// Summary of a document, or the main data of a processed one.
class TresDFe {
public:
    QString chDFe;
    QString CNPJCPF;
    QString xNome;
    QString IE;
    TDateTime dhEmi = 0;
    TpcnTipoNFe tpNF = TpcnTipoNFe::tnEntrada;
    Currency vNF;
    QString digVal;
    TDateTime dhRecbto = 0;
    QString nProt;
    TSituacaoDFe cSitDFe = TSituacaoDFe::snAutorizado;
};

// Summary of an event.
class TresEvento {
public:
    int cOrgao = 0;
    QString CNPJCPF;
    QString chDFe;
    TDateTime dhEvento = 0;
    TpcnTpEvento tpEvento = TpcnTpEvento::teNaoMapeado;
    std::int8_t nSeqEvento = 0;
    QString xEvento;
    TDateTime dhRecbto = 0;
    QString nProt;
};

class TDetEventoCTe {
public:
    QString chCTe;
    TpcteModal modal = TpcteModal::mdRodoviario;
    TDateTime dhEmi = 0;
    QString nProt;
    TDateTime dhRecbto = 0;
};

class TDetEventoEmit {
public:
    QString CNPJ;
    QString IE;
    QString xNome;
};

class TprocEvento_DetEvento {
public:
    QString Versao;
    QString DescEvento;
    QString nProt;
    QString xJust;
    QString xCorrecao;
    TDetEventoCTe CTe;
    TDetEventoEmit Emit;  // group emit ("emit" is taken by Qt)
};

class TprocEvento_RetInfEvento {
public:
    QString Id;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    int cOrgao = 0;
    int cStat = 0;
    QString xMotivo;
    QString chDFe;
    TpcnTpEvento tpEvento = TpcnTpEvento::teNaoMapeado;
    QString xEvento;
    int nSeqEvento = 0;
    QString CNPJDest;
    QString emailDest;    // not in the answer; never filled by the reader
    int cOrgaoAutor = 0;  // not in the answer; never filled by the reader
    TDateTime dhRegEvento = 0;
    QString nProt;
};

// A processed event: the event and its registration.
class TprocEvento {
public:
    QString Id;
    int cOrgao = 0;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString CNPJ;
    QString chDFe;
    TDateTime dhEvento = 0;
    TpcnTpEvento tpEvento = TpcnTpEvento::teNaoMapeado;
    int nSeqEvento = 0;
    QString verEvento;
    TprocEvento_DetEvento DetEvento;
    TprocEvento_RetInfEvento RetInfEvento;
};

// One delivered document.
class TdocZipCollectionItem {
public:
    QString NSU;
    // schNaoMapeado for a schema name the library does not know, or for a document whose values
    // could not be read or that holds no document the reader knows (Erro says why): then only NSU,
    // InfZip and XML are filled.
    TSchemaDFe schema = TSchemaDFe::schresNFe;
    QString InfZip;  // the Base64 content as received
    TresDFe resDFe;
    TresEvento resEvento;
    TprocEvento procEvento;
    // The unpacked document: for a known schema the element read, with an XML declaration in
    // front; for an unknown or unread one the whole unpacked text.
    QString XML;
    // Why a document of a known schema was not read; empty when it was.
    QString Erro;

    void Assign(const TdocZipCollectionItem& Source) { *this = Source; }
};

class TdocZipCollection : public TOwnedCollection<TdocZipCollectionItem> {};

// The distribution answer retDistDFeInt.
class TRetDistDFeInt {
public:
    explicit TRetDistDFeInt(const QString& AtpDFe);
    TRetDistDFeInt(const TRetDistDFeInt&) = delete;
    TRetDistDFeInt& operator=(const TRetDistDFeInt&) = delete;

    TLeitor Leitor;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    TDateTime dhResp = 0;
    QString ultNSU;
    QString maxNSU;
    QString XML;  // the whole answer
    TdocZipCollection docZip;
    QString tpDFe;  // document kind: "NFe", "CTe", ...
    // Unpacked size limits, in bytes: one document (far above any real one) and all the
    // documents of one answer together. Larger data raises before it is held.
    qint64 MaxDocumento = qint64(16) * 1024 * 1024;
    qint64 MaxResposta = qint64(128) * 1024 * 1024;

    // With DeixarDeLado, a document that does not unpack (bad Base64, damaged data, over
    // MaxDocumento, or past what the documents before it left of MaxResposta) is left out of
    // docZip and named in DeixadosDeLado, and reading goes on. The work spent on documents set
    // aside counts against MaxResposta too.
    struct TDocumentoDeixado {
        QString NSU;
        QString Erro;
    };
    bool DeixarDeLado = false;
    QList<TDocumentoDeixado> DeixadosDeLado;

    // Makes docZip a copy of Value; the two lists share no item.
    void SetdocZip(const TdocZipCollection& Value) { docZip.Assign(Value); }

    // Reads Leitor.Arquivo and unpacks every docZip. False when retDistDFeInt is missing. Bad
    // Base64, damaged or oversized compressed data (unless DeixarDeLado) and unreadable fields of
    // the answer itself raise Exception with the documents read before kept; a document of an
    // unknown schema, one holding a value the reader refuses or one holding no document the
    // reader knows, is kept unread (schNaoMapeado) and the others read.
    bool LerXml();
    // Loads the file (a byte-order mark decides, else UTF-8, else Windows-1252) and reads it.
    bool LerXMLFromFile(const QString& ArqDist);

private:
    // Unpacks one document for DeixarDeLado within what is left of MaxResposta, counting the
    // work in descompactado; false when it was set aside.
    bool Desempacotar(const QString& infZip, qint64& descompactado, QByteArray& bytes, const QString& nsu);
    void LerDocumento(TdocZipCollectionItem& item, const QString& documento);
};

}  // namespace fiscal
