#pragma once

// Reads the XML of one invoice (NFe or nfeProc, layouts 2.00 to 4.00) into a TNFe.

#include "fiscal/formats/leitor.h"
#include "fiscal/formats/nfe.h"

#include <QString>

#include <memory>

namespace fiscal {

class TNFeR {
public:
    // The model is the caller's: the reader fills it and never frees it.
    explicit TNFeR(TNFe* AOwner);
    ~TNFeR();
    TNFeR(const TNFeR&) = delete;
    TNFeR& operator=(const TNFeR&) = delete;

    // Holds the document text in Arquivo before LerXml.
    TLeitor& Leitor() const { return *FLeitor; }
    TNFe& NFe() const { return *FNFe; }

    // Reads Leitor().Arquivo into NFe() and returns true; every failure is an exception and
    // leaves in the model what was read before it.
    bool LerXml();

private:
    // Cuts the invoice's NFe element: held at level 2 under an nfeProc root (its protocol beside
    // it), else at level 1 (the NFe standing shallowest). 0 when there is none.
    int CortarNFe();
    void LerIde();
    void LerEmit();
    void LerAvulsa();
    void LerDest();
    template <class Endereco>
    void LerEndereco(Endereco& e);
    void LerRetirada();
    void LerEntrega();
    void LerAutXML();

    void LerItens();
    void LerDet(TDetCollectionItem& det);
    void LerProd(TProd& prod);
    void LerImposto(TDetCollectionItem& det);
    void LerICMS(TICMS& icms);
    void LerIPI(TIPI& ipi);

    void LerTotal();
    void LerTransp();
    void LerCobr();
    void LerPag();
    void LerInfAdic();
    void LerExporta();
    void LerCompra();
    void LerCana();
    void LerInfRespTec();
    void LerSignature();
    void LerInfNFeSupl();
    void LerProtNFe();

    // Typed reads of an element of the current group.
    QString Str(const QString& tag) const;
    QString Esp(const QString& tag) const;
    int Int(const QString& tag) const;
    Currency Valor(TpcnTipoCampo tipo, const QString& tag) const;
    double Dbl(const QString& tag) const;
    TDateTime Data(TpcnTipoCampo tipo, const QString& tag) const;
    // Whether the version holds the layout.
    bool Desde(double versao) const;

    std::unique_ptr<TLeitor> FLeitor;
    TNFe* FNFe;
    // The quote character of the document's attributes, for items whose nItem carries no quote.
    QChar FAspas;
};

}  // namespace fiscal
