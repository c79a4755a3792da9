#pragma once

// The component's invoice collection: each NotaFiscal (model, XML, signed XML, file, check
// messages) and TNotasFiscais, which loads, signs, validates, prints and saves them.

#include "fiscal/formats/nfe.h"
#include "fiscal/formats/nfe_reader.h"
#include "fiscal/formats/nfe_writer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <vector>

namespace fiscal {

class TRORuNFe;
class TConfiguracoesNFe;
class TNotasFiscais;

// One invoice of the component: the model, its XML as loaded or generated, the signed XML,
// the file it belongs to and the messages of the last checks.
class NotaFiscal {
public:
    explicit NotaFiscal(TNotasFiscais& Collection);
    ~NotaFiscal();
    NotaFiscal(const NotaFiscal&) = delete;
    NotaFiscal& operator=(const NotaFiscal&) = delete;

    TNFe& NFe() const { return *FNFe; }

    const QByteArray& XML() const { return FXMLOriginal; }
    void SetXML(const QByteArray& AValue) { LerXML(AValue); }
    const QByteArray& XMLOriginal() const { return FXMLOriginal; }
    void SetXMLOriginal(const QByteArray& AValue);
    void SetXMLOriginal(const QString& AValue);
    // Signs first when the item holds no signed XML.
    const QByteArray& XMLAssinado();
    void SetXMLAssinado(const QByteArray& AValue) { FXMLAssinado = AValue; }

    const QString& NomeArq() const { return FNomeArq; }
    void SetNomeArq(const QString& AValue);
    // How many documents the file in NomeArq held when it was loaded (1 for a file of its own),
    // counting those that could not be read and a cut one at its end. A file that held more than
    // this invoice is never rewritten.
    int NotasNoArquivo() const { return FNotasNoArquivo; }
    void SetNomeArq(const QString& AValue, int ANotasNoArquivo);

    bool Confirmada() const;
    bool Processada() const;
    bool Cancelada() const;
    int cStat() const;
    QString Msg() const;
    QString NumID() const;

    const QString& Alertas() const { return FAlertas; }
    const QString& ErroValidacao() const { return FErroValidacao; }
    const QString& ErroValidacaoCompleto() const { return FErroValidacaoCompleto; }
    const QString& ErroRegrasdeNegocios() const { return FErroRegrasdeNegocios; }

    bool LerXML(const QByteArray& AXML);
    bool LerXML(const QString& AXML);
    QByteArray GerarXML();
    QString GerarTXT();
    // Fills this invoice from INI text (or the name of an INI file) and generates its XML.
    bool LerArqIni(const QString& AIniString);
    QString GerarNFeIni();
    void Assinar();
    void Validar();
    bool VerificarAssinatura();
    // The tax authority's rejection rules on the model; ErroRegrasdeNegocios gets the report.
    bool ValidarRegrasdeNegocios();

    bool GravarXML(const QString& NomeArquivo = QString(), const QString& PathArquivo = QString());
    bool GravarTXT(const QString& NomeArquivo = QString(), const QString& PathArquivo = QString());
    bool GravarStream(QIODevice& AStream);
    // The invoice as the authority answered it: over the file it came from when that file holds
    // it alone, then under its standard name when that is another file (not when the first write
    // failed). A standard name holding anything but this invoice alone is kept; the copy then goes
    // beside it ("<key>-nfe-N.xml"). NomeArq names the copy afterwards.
    bool GravarProcessada();

    void EnviarEmail(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem = nullptr,
                     bool EnviaPDF = true, const QStringList* sCC = nullptr, const QStringList* Anexos = nullptr,
                     const QStringList* sReplyTo = nullptr);
    void Imprimir();
    void ImprimirPDF();

    QString CalcularNomeArquivoCompleto(QString NomeArquivo = QString(), QString PathArquivo = QString());
    bool ValidarConcatChave() const;

private:
    TRORuNFe& Componente() const;
    TConfiguracoesNFe& Configuracoes() const;
    QString CalcularNomeArquivo() const;
    QString CalcularPathArquivo();
    // The write target: a file that held several invoices is never overwritten; this invoice
    // then goes to its own standard name in that folder.
    QString DestinoSemSobrescreverLote(const QString& Destino);
    // Destino when it is free or holds this invoice alone, else the first such "<key>-nfe-N.xml" beside it.
    QString DestinoSemSobrescreverOutra(const QString& Destino) const;
    bool ArquivoSoDestaNota(const QString& Caminho) const;
    void LerTexto(const QString& texto);
    void ConfigurarGerador(TNFeW& escritor, bool TXT);
    // GerarXML through a given writer; with somenteDepoisDeInfNFe the writer, which wrote this
    // invoice before, writes again only what follows infNFe.
    QByteArray GerarXMLCom(TNFeW& escritor, bool somenteDepoisDeInfNFe);
    QByteArray TextoParaChecagem(QByteArray& Documento) const;
    QString PrefixoModelo() const;

    TNotasFiscais& FCollection;
    std::unique_ptr<TNFe> FNFe;
    QByteArray FXMLAssinado;
    QByteArray FXMLOriginal;
    QString FAlertas;
    QString FErroValidacao;
    QString FErroValidacaoCompleto;
    QString FErroRegrasdeNegocios;
    QString FNomeArq;
    int FNotasNoArquivo = 1;

    // One invoice cut from valid UTF-8 bytes: the bytes become the original as they stand.
    void LerPecaUtf8(QByteArrayView Peca);
    // An invoice held by the collection whose key changed (its XML read or written anew) makes the
    // collection's index by key be rebuilt.
    void ConferirChave(const QString& idAnterior);
    // Held by the collection (not one read apart, maybe on another thread).
    bool FNaColecao = false;
    friend class TNotasFiscais;
};

// The component's invoices, owned and kept in insertion order.
class TNotasFiscais {
public:
    explicit TNotasFiscais(TRORuNFe& AOwner);
    ~TNotasFiscais();
    TNotasFiscais(const TNotasFiscais&) = delete;
    TNotasFiscais& operator=(const TNotasFiscais&) = delete;

    TRORuNFe& RORuNFe() const { return FRORuNFe; }
    TConfiguracoesNFe& Configuracoes() const;
    QString GetNamePath() const { return QStringLiteral("NotaFiscal"); }

    NotaFiscal& Add();
    NotaFiscal& New() { return Add(); }
    NotaFiscal& Insert(int Index);
    NotaFiscal& Items(int Index) const;
    NotaFiscal& operator[](int Index) const { return Items(Index); }
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear();
    void Delete(int Index);
    // The first invoice whose key (NumID) is `chave`; nullptr when none or when `chave` is empty.
    // Found through an index kept between calls, rebuilt after invoices are added or removed, or
    // after one's XML read or written anew gives it another key.
    NotaFiscal* DaChave(const QString& chave) const;

    bool LoadFromFile(const QString& CaminhoArquivo, bool AGerarNFe = false);
    bool LoadFromStream(QIODevice& AStream, bool AGerarNFe = false);
    bool LoadFromString(const QByteArray& AXMLString, bool AGerarNFe = false);
    bool LoadFromString(const QString& AXMLString, bool AGerarNFe = false);
    // Appends an invoice read from INI text; a failed reading leaves the collection as it was.
    bool LoadFromIni(const QString& AIniString);
    QString GerarIni();

    void GerarNFe();
    void Assinar();
    void Validar();
    bool VerificarAssinatura(QString& Erros);
    bool ValidarRegrasdeNegocios(QString& Erros);

    void Imprimir();
    void ImprimirCancelado();
    void ImprimirResumido();
    void ImprimirPDF();
    void ImprimirResumidoPDF();

    bool GravarXML(const QString& APathNomeArquivo = QString());
    bool GravarTXT(const QString& APathNomeArquivo = QString());

    // Invoice texts of a document holding one or more invoices, each cut at its own end; the
    // invoices of a batch are its NFe elements, found by parsing.
    static QStringList SepararDocumentos(const QString& Texto);

    // The invoices of a document read apart from the collection, which Ler leaves untouched (so
    // other threads may read while this one uses it); erro holds what ended the reading.
    // documentos counts every document the text holds, read or not (see NotasNoArquivo).
    struct Lidas {
        std::vector<std::unique_ptr<NotaFiscal>> notas;
        std::exception_ptr erro;
        int documentos = 0;
    };
    Lidas Ler(const QByteArray& AXMLString);
    // Appends what Ler read, in order, then raises its error; true when the collection holds an
    // invoice. LoadFromString is Ler and Acrescentar.
    bool Acrescentar(Lidas lidas);

private:
    void VerificarDANFE() const;
    using Notas = std::vector<std::unique_ptr<NotaFiscal>>;
    Lidas Ler(const QByteArray& Bytes, bool AGerarNFe);
    void LerTexto(const QString& Texto, Lidas& Destino, bool AGerarNFe);
    void LerUtf8(const QByteArray& Bytes, Lidas& Destino, bool AGerarNFe);
    // A new item read by lerPeca goes to Destino; one that fails to read goes nowhere.
    template <class LerPeca>
    void LerUmaPeca(const LerPeca& lerPeca, Notas& Destino, bool AGerarNFe);

    // An invoice joins or leaves FItems: the index by key is rebuilt at the next lookup.
    void Guardar(NotaFiscal& nota)
    {
        nota.FNaColecao = true;
        FPorChaveValido = false;
    }

    TRORuNFe& FRORuNFe;
    std::vector<std::unique_ptr<NotaFiscal>> FItems;
    mutable QHash<QString, NotaFiscal*> FPorChave;
    mutable bool FPorChaveValido = false;
    friend class NotaFiscal;
};

}  // namespace fiscal
