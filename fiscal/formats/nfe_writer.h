#pragma once

// Writes one invoice model (TNFe) as the invoice XML: NFe, or nfeProc when it carries a protocol.

#include "fiscal/base/code_tables.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/nfe.h"

#include <QString>

#include <memory>

namespace fiscal {

// Product description of the first item of a consumer invoice in homologation.
inline const QString HOM_XPROD =
    QStringLiteral("NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
// Recipient name in homologation.
inline const QString HOM_NOME_DEST = QStringLiteral("NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
// Bar code of a product without GTIN.
inline const QString SEMGTIN = QStringLiteral("SEM GTIN");

namespace nfe_writer {

// Options of the invoice writer (not the core's option record of the same name).
class TGeradorOpcoes {
public:
    bool AjustarTagNro() const { return true; }
    bool GerarTagIPIparaNaoTributado() const { return true; }
    bool ValidarInscricoes() const { return false; }
    bool ValidarListaServicos() const { return false; }

    bool GerarTXTSimultaneamente = false;
    bool NormatizarMunicipios = false;
    TpcnTagAssinatura GerarTagAssinatura = TpcnTagAssinatura::taSomenteSeAssinada;
    QString PathArquivoMunicipios;
    bool CamposFatObrigatorios = true;
    TForcarGeracaoTag ForcarGerarTagRejeicao938 = TForcarGeracaoTag::fgtNunca;
};

}  // namespace nfe_writer

class TNFeW {
public:
    // The model is the caller's: the writer never frees it.
    explicit TNFeW(TNFe* AOwner);
    ~TNFeW();
    TNFeW(const TNFeW&) = delete;
    TNFeW& operator=(const TNFeW&) = delete;

    TGerador& Gerador() const { return *FGerador; }
    TNFe& NFe() const { return *FNFe; }
    nfe_writer::TGeradorOpcoes& Opcoes() { return FOpcoes; }
    const nfe_writer::TGeradorOpcoes& Opcoes() const { return FOpcoes; }

    // Set by GerarXml.
    bool Usar_tcDe4() const { return FUsar_tcDe4; }
    const QString& Versao() const { return FVersao; }
    const QString& ChaveNFe() const { return FChaveNFe; }

    int IdCSRT = 0;
    QString CSRT;  // secret: never written to an alert or a log

    // Writes the document into Gerador().ArquivoFormatoXML; true when no alert was recorded.
    // Recomputes the access key (infNFe.ID, Ide.cDV, Ide.cNF). An exception leaves the output empty.
    bool GerarXml();
    // After GerarXml on this writer, writes again only what follows infNFe (infNFeSupl, the
    // signature, the protocol) from the model, keeping the text and alerts written up to there;
    // the result is what GerarXml would give as long as nothing inside infNFe changed. Without a
    // preceding GerarXml, or with the TXT form on, writes the whole document.
    bool RegerarDepoisDeInfNFe();
    // The key's digits + "-nfe.xml".
    QString ObterNomeArquivo() const;

private:
    // Where GerarXml stood after writing "</infNFe>".
    struct MarcaFimInfNFe {
        qsizetype tamanhoXML = 0;
        qsizetype alertas = 0;
        int nivel = 0;
        QString tagNivel;
        int nivelInicial = 0;
        QString tagNivelInicial;
        bool comProtocolo = false;
        bool valida = false;
    };

    void GerarDepoisDeInfNFe(bool comProtocolo);
    void GerarInfNFe();
    void GerarIde();
    void GerarIdeNFref();
    void GerarIdeNFrerefNFe(int i);
    void GerarIdeNFrefRefNF(int i);
    void GerarRefNFP(int i);
    void GerarIdeNFrerefCTe(int i);
    void GerarRefECF(int i);
    void GerarProtNFe();
    void GerarAssinatura();

    void GerarEmit();
    void GerarEmitEnderEmit();
    void GerarAvulsa();
    void GerarDest();
    void GerarDestEnderDest(QString& UF);
    void GerarRetirada();
    void GerarEntrega();
    void GerarautXML();
    void AjustarMunicipioUF(QString& xUF, QString& xMun, int& cMun, int cPais, const QString& vxUF,
                            const QString& vxMun, int vcMun);
    // The IE as written: ISENTO in any case as "ISENTO", else its digits.
    QString IEParaEscrita(const QString& IE, bool& isento, bool& semDigitos) const;

    void GerarDet();
    void GerarDetProd(int i);
    void GerarDetProdNVE(int i);
    void GerarDetProdDI(int i);
    void GerarDetProdDIadi(int i, int idi);
    void GerarDetProddetExport(int i);
    void GerarDetProdRastro(int i);
    void GerarDetProdVeicProd(int i);
    void GerarDetProdMed(int i);
    void GerarDetProdArma(int i);
    void GerarDetProdComb(int i);
    void GerarDetProdCombCIDE(int i);
    void GerarDetProdCombencerrante(int i);
    void GerarDetProdCombICMS(int i);
    void GerarDetProdCombICMSInter(int i);
    void GerarDetProdCombICMSCons(int i);

    void GerarDetImposto(int i);
    void GerarDetImpostoICMS(int i);
    void GerarDetImpostoIPI(int i);
    void GerarDetImpostoII(int i);
    void GerarDetImpostoPIS(int i);
    void GerarDetImpostoPISST(int i);
    void GerarDetImpostoCOFINS(int i);
    void GerarDetImpostoCOFINSST(int i);
    void GerarDetImpostoISSQN(int i);
    void GerarDetImpostoICMSUFDest(int i);
    void GerarDetDevol(int i);
    int OcorrenciasVICMSSubstituto() const;

    void GerarTotal();
    void GerarTotalICMSTotal();
    void GerarTotalISSQNtot();
    void GerarTotalretTrib();
    void GerarTransp();
    void GerarTranspTransporta();
    void GerarTranspRetTransp();
    void GerarTranspVeicTransp();
    void GerarTranspReboque();
    void GerarTranspVol();
    void GerarTranspVolLacres(int i);
    void GerarCobr();
    void GerarCobrFat();
    void GerarCobrDup();
    void Gerarpag();
    void GerarInfAdic();
    void GerarInfAdicObsCont();
    void GerarInfAdicObsFisco();
    void GerarInfAdicProcRef();
    void GerarExporta();
    void GerarCompra();
    void GerarCana();
    void GerarforDia();
    void GerarDeduc();
    void GerarinfRespTec();

    // Shorthands over the core.
    void Campo(TpcnTipoCampo tipo, const QString& id, const QString& tag, int min, int max, int ocorrencias,
               const FieldValue& valor, const QString& descricao = QString(), bool parse = true);
    void Grupo(const QString& tag, const QString& id = QString());
    void Alerta(const QString& id, const QString& tag, const QString& descricao, const QString& msg);
    double Versao_() const { return FNFe->infNFe.GetVersao(); }
    bool Desde(double v) const { return Versao_() >= v; }

    std::unique_ptr<TGerador> FGerador;
    TNFe* FNFe;
    nfe_writer::TGeradorOpcoes FOpcoes;
    bool FUsar_tcDe4 = false;
    QString FVersao;
    QString FChaveNFe;
    MarcaFimInfNFe FMarcaFimInfNFe;
};

}  // namespace fiscal
