/*
 * Declares the invoice model as value classes: TNFe holds one member per top-level group, and each
 * group nests its subgroups, owned lists and optional groups by value. Every group's Assign is
 * just its own implicit copy assignment, so a copy goes member by member and rests on how
 * TOwnedCollection, TGrupoOpcional, Currency, TSignature and TProcNFe copy. TNFe alone sends its
 * copy constructor and operator= through an explicit Assign that calls each member's Assign in
 * turn. Apart from the version fallback and the fuel description, the classes hold data and check
 * nothing.
 */
#pragma once

// The in-memory invoice: one class per XML group, one owning list per repeatable group.
// Fields carry the XML element names; every group is created with its owner and lives as long,
// except the groups most invoices leave out (TGrupoOpcional), which are made when written to.

#include "fiscal/base/code_tables.h"
#include "platform/core/currency.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/tax_code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/grupo_opcional.h"
#include "fiscal/formats/owned_list.h"
#include "fiscal/formats/proc_nfe.h"
#include "fiscal/formats/signature.h"

#include <QByteArray>
#include <QString>

namespace fiscal {

// Brazil's country code and name; foreign addresses.
constexpr int CODIGO_BRASIL = 1058;
constexpr int CMUN_EXTERIOR = 9999999;
inline const QString XMUN_EXTERIOR = QStringLiteral("EXTERIOR");
inline const QString UF_EXTERIOR = QStringLiteral("EX");
// Default xPais of TenderEmit and TenderDest, paired with CODIGO_BRASIL as their default cPais.
inline const QString XPAIS_BRASIL = QStringLiteral("BRASIL");
// The xmlns attribute of the invoice namespace.
inline const QString NAME_SPACE = QStringLiteral("xmlns=\"http://www.portalfiscal.inf.br/nfe\"");

// Whether an item's ISS is withheld; kept in the model only, no document carries it.
enum class TpcnindISSRet { iirSim, iirNao };

// ---------------------------------------------------------------------------------------------
// Header

class TInfNFe {
public:
    QString ID;

    // The effective layout version: the stored one when above 0, else 2.0.
    double GetVersao() const { return FVersao > 0 ? FVersao : 2.0; }
    // Alias of GetVersao, so it too reports 2.0 when nothing above 0 was stored.
    double Versao() const { return GetVersao(); }
    // Stores any value unchecked; 0 or a negative one later reads back as 2.0 through GetVersao
    // and as versao="2.00" through GetVersaoStr, so from outside the version can never be seen as
    // 0.
    void SetVersao(double value) { FVersao = value; }
    // `versao="4.00"`, from the stored value; `versao="2.00"` when it is 0 or less.
    QString GetVersaoStr() const;
    QString VersaoStr() const { return GetVersaoStr(); }

    // Copies ID and stores the source's effective version.
    void Assign(const TInfNFe& source);

private:
    // 0 stands for a version never set; the field is private so every read passes through the 2.0
    // fallback.
    double FVersao = 0;
};

class TRefNF {
public:
    int cUF = 0;
    QString AAMM;
    QString CNPJ;
    int modelo = 0;
    int serie = 0;
    int nNF = 0;
    // A member-wise copy through the implicit assignment operator; the same one-line Assign recurs
    // in every group below.
    void Assign(const TRefNF& s) { *this = s; }
};

class TRefNFP {
public:
    int cUF = 0;
    QString AAMM;
    QString CNPJCPF;
    QString IE;
    QString modelo;
    int serie = 0;
    int nNF = 0;
    void Assign(const TRefNFP& s) { *this = s; }
};

class TRefECF {
public:
    TpcnECFModRef modelo{};
    QString nECF;
    QString nCOO;
    void Assign(const TRefECF& s) { *this = s; }
};

class TNFrefCollectionItem {
public:
    QString refNFe;
    QString refCTe;
    TRefNF RefNF;
    TRefNFP RefNFP;
    TRefECF RefECF;
    // Holds a slot for every kind of reference at once, two keys and three groups; the copy takes
    // all of them, filled or empty.
    void Assign(const TNFrefCollectionItem& s) { *this = s; }
};
using TNFrefCollection = TOwnedCollection<TNFrefCollectionItem>;

class TIde {
public:
    int cUF = 0;
    int cNF = 0;
    QString natOp;
    // Value-initialised to the enumeration's zero value, unlike the payment entry's indPag, which
    // starts at ipNenhum.
    TpcnIndicadorPagamento indPag{};
    int modelo = 0;
    int serie = 0;
    int nNF = 0;
    // Date and time values start at 0, as every TDateTime field in this model does; date and time
    // of departure are kept in two separate fields.
    TDateTime dEmi = 0;
    TDateTime dSaiEnt = 0;
    TDateTime hSaiEnt = 0;
    TpcnTipoNFe tpNF{};
    TpcnDestinoOperacao idDest{};
    int cMunFG = 0;
    // An owned list of referenced documents, copied along with the rest of TIde by its member-wise
    // Assign.
    TNFrefCollection NFref;
    TpcnTipoImpressao tpImp{};
    TpcnTipoEmissao tpEmis{};
    int cDV = 0;
    TpcnTipoAmbiente tpAmb{};
    TpcnFinalidadeNFe finNFe{};
    TpcnConsumidorFinal indFinal{};
    TpcnPresencaComprador indPres{};
    TpcnProcessoEmissao procEmi{};
    QString verProc;
    TDateTime dhCont = 0;
    QString xJust;
    void Assign(const TIde& s) { *this = s; }
};

// ---------------------------------------------------------------------------------------------
// Parties

class TenderEmit {
public:
    QString xLgr;
    QString nro;
    QString xCpl;
    QString xBairro;
    int cMun = 0;
    QString xMun;
    QString UF;
    int CEP = 0;
    // Starts as Brazil (CODIGO_BRASIL and BRASIL), so an emitter address whose country is never
    // set still reports Brazil rather than 0 and an empty name.
    int cPais = CODIGO_BRASIL;
    QString xPais = XPAIS_BRASIL;
    QString fone;
    void Assign(const TenderEmit& s) { *this = s; }
};

class TenderDest {
public:
    QString xLgr;
    QString nro;
    QString xCpl;
    QString xBairro;
    int cMun = 0;
    QString xMun;
    QString UF;
    int CEP = 0;
    // Same Brazil default as TenderEmit; TRetirada and TEntrega start at 0 and an empty name
    // instead.
    int cPais = CODIGO_BRASIL;
    QString xPais = XPAIS_BRASIL;
    QString fone;
    void Assign(const TenderDest& s) { *this = s; }
};

class TEmit {
public:
    // One text field holds either kind of taxpayer number; no separate field says which one it is.
    QString CNPJCPF;
    QString xNome;
    QString xFant;
    TenderEmit EnderEmit;
    QString IE;
    QString IEST;
    QString IM;
    QString CNAE;
    // Defaults explicitly to crtRegimeNormal, not to the enumeration's zero value as most enum
    // fields here do.
    TpcnCRT CRT = TpcnCRT::crtRegimeNormal;
    void Assign(const TEmit& s) { *this = s; }
};

class TAvulsa {
public:
    QString CNPJ;
    QString xOrgao;
    QString matr;
    QString xAgente;
    QString fone;
    QString UF;
    QString nDAR;
    TDateTime dEmi = 0;
    Currency vDAR;
    QString repEmi;
    TDateTime dPag = 0;
    void Assign(const TAvulsa& s) { *this = s; }
};

class TDest {
public:
    QString CNPJCPF;
    QString idEstrangeiro;
    QString xNome;
    TenderDest EnderDest;
    TpcnindIEDest indIEDest{};
    QString IE;
    QString ISUF;
    QString IM;
    QString Email;
    void Assign(const TDest& s) { *this = s; }
};

// Pick-up and delivery places: flat, no country default.
class TRetirada {
public:
    QString CNPJCPF;
    QString xNome;
    QString xLgr;
    QString nro;
    QString xCpl;
    QString xBairro;
    int cMun = 0;
    QString xMun;
    QString UF;
    int CEP = 0;
    int cPais = 0;
    QString xPais;
    QString fone;
    QString Email;
    QString IE;
    void Assign(const TRetirada& s) { *this = s; }
};

class TEntrega {
public:
    QString CNPJCPF;
    QString xNome;
    QString xLgr;
    QString nro;
    QString xCpl;
    QString xBairro;
    int cMun = 0;
    QString xMun;
    QString UF;
    int CEP = 0;
    int cPais = 0;
    QString xPais;
    QString fone;
    QString Email;
    QString IE;
    void Assign(const TEntrega& s) { *this = s; }
};

class TautXMLCollectionItem {
public:
    QString CNPJCPF;
    void Assign(const TautXMLCollectionItem& s) { *this = s; }
};
using TautXMLCollection = TOwnedCollection<TautXMLCollectionItem>;

// ---------------------------------------------------------------------------------------------
// Items

class TveicProd {
public:
    TpcnTipoOperacao tpOP{};
    QString chassi;
    QString cCor;
    QString xCor;
    QString pot;
    QString Cilin;
    QString pesoL;
    QString pesoB;
    QString nSerie;
    // Kept as text, so a code such as "02" or one outside the table is stored as given;
    // getCombDescricao parses it only when asked.
    QString tpComb;
    QString nMotor;
    QString CMT;
    QString dist;
    int anoMod = 0;
    int anoFab = 0;
    QString tpPint;
    int tpVeic = 0;
    int espVeic = 0;
    QString VIN;
    TpcnCondicaoVeiculo condVeic{};
    QString cMod;
    QString cCorDENATRAN;
    int lota = 0;
    int tpRest = 0;

    // The fuel description of tpComb 1 to 18; any other value as it is.
    QString getCombDescricao() const;
    // Alias of getCombDescricao; the description is worked out on each call and never stored.
    QString CombDescricao() const { return getCombDescricao(); }

    void Assign(const TveicProd& s) { *this = s; }
};

class TRastroCollectionItem {
public:
    QString nLote;
    Currency qLote;
    TDateTime dFab = 0;
    TDateTime dVal = 0;
    QString cAgreg;
    void Assign(const TRastroCollectionItem& s) { *this = s; }
};
using TRastroCollection = TOwnedCollection<TRastroCollectionItem>;

class TmedCollectionItem {
public:
    QString cProdANVISA;
    QString xMotivoIsencao;
    QString nLote;
    Currency qLote;
    TDateTime dFab = 0;
    TDateTime dVal = 0;
    Currency vPMC;
    void Assign(const TmedCollectionItem& s) { *this = s; }
};
using TmedCollection = TOwnedCollection<TmedCollectionItem>;

class TarmaCollectionItem {
public:
    TpcnTipoArma tpArma{};
    QString nSerie;
    QString nCano;
    QString descr;
    void Assign(const TarmaCollectionItem& s) { *this = s; }
};
using TarmaCollection = TOwnedCollection<TarmaCollectionItem>;

class TCIDE {
public:
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCIDE;
    void Assign(const TCIDE& s) { *this = s; }
};

class TICMSComb {
public:
    Currency vBCICMS;
    Currency vICMS;
    Currency vBCICMSST;
    Currency vICMSST;
    void Assign(const TICMSComb& s) { *this = s; }
};

class TICMSInter {
public:
    Currency vBCICMSSTDest;
    Currency vICMSSTDest;
    void Assign(const TICMSInter& s) { *this = s; }
};

class TICMSCons {
public:
    Currency vBCICMSSTCons;
    Currency vICMSSTCons;
    QString UFcons;
    void Assign(const TICMSCons& s) { *this = s; }
};

class Tencerrante {
public:
    int nBico = 0;
    int nBomba = 0;
    int nTanque = 0;
    Currency vEncIni;
    Currency vEncFin;
    void Assign(const Tencerrante& s) { *this = s; }
};

class TComb {
public:
    int cProdANP = 0;
    Currency pMixGN;
    QString descANP;
    Currency pGLP;
    Currency pGNn;
    Currency pGNi;
    Currency vPart;
    QString CODIF;
    Currency qTemp;
    QString UFcons;
    TCIDE CIDE;
    TICMSComb ICMS;
    TICMSInter ICMSInter;
    TICMSCons ICMSCons;
    Tencerrante encerrante;
    void Assign(const TComb& s) { *this = s; }
};

class TAdiCollectionItem {
public:
    int nAdicao = 0;
    int nSeqAdi = 0;
    QString cFabricante;
    Currency vDescDI;
    QString nDraw;
    void Assign(const TAdiCollectionItem& s) { *this = s; }
};
using TAdiCollection = TOwnedCollection<TAdiCollectionItem>;

class TDICollectionItem {
public:
    QString nDi;
    TDateTime dDi = 0;
    QString xLocDesemb;
    QString UFDesemb;
    TDateTime dDesemb = 0;
    TpcnTipoViaTransp tpViaTransp{};
    Currency vAFRMM;
    TpcnTipoIntermedio tpIntermedio{};
    QString CNPJ;
    QString UFTerceiro;
    QString cExportador;
    TAdiCollection adi;
    void Assign(const TDICollectionItem& s) { *this = s; }
};
using TDICollection = TOwnedCollection<TDICollectionItem>;

class TdetExportCollectionItem {
public:
    QString nDraw;
    QString nRE;
    QString chNFe;
    Currency qExport;
    void Assign(const TdetExportCollectionItem& s) { *this = s; }
};
using TdetExportCollection = TOwnedCollection<TdetExportCollectionItem>;

class TNVECollectionItem {
public:
    QString NVE;
    void Assign(const TNVECollectionItem& s) { *this = s; }
};
using TNVECollection = TOwnedCollection<TNVECollectionItem>;

class TProd {
public:
    QString cProd;
    int nItem = 0;
    QString cEAN;
    QString xProd;
    QString NCM;
    QString EXTIPI;
    QString CFOP;
    QString uCom;
    Currency qCom;
    // Unit prices are double, unlike vProd and the other Currency amounts of the item; vUnTrib
    // below is the same.
    double vUnCom = 0;
    Currency vProd;
    QString cEANTrib;
    QString uTrib;
    Currency qTrib;
    double vUnTrib = 0;
    Currency vFrete;
    Currency vSeg;
    Currency vDesc;
    Currency vOutro;
    TpcnIndicadorTotal IndTot{};
    // Import declarations, each carrying its own owned list of additions (adi), so an item nests
    // lists two levels deep.
    TDICollection DI;
    QString xPed;
    QString nItemPed;
    TdetExportCollection detExport;
    TRastroCollection rastro;
    // Vehicle data and fuel data (comb) are optional groups inside the item, while the tracking,
    // medicine, weapon and NVE lists are owned lists that simply stay empty when unused.
    TGrupoOpcional<TveicProd> veicProd;
    TmedCollection med;
    TarmaCollection arma;
    TGrupoOpcional<TComb> comb;
    QString nRECOPI;
    QString nFCI;
    TNVECollection NVE;
    QString CEST;
    // Starts explicitly at ieNenhum rather than at the zero value.
    TpcnIndEscala indEscala = TpcnIndEscala::ieNenhum;
    QString CNPJFab;
    QString cBenef;

    // A plain store, with no check on the code's form or length.
    void setCFOP(const QString& value) { CFOP = value; }
    void Assign(const TProd& s) { *this = s; }
};

class TICMS {
public:
    TpcnOrigemMercadoria orig{};
    TpcnCSTIcms CST{};
    TpcnCSOSNIcms CSOSN{};
    TpcnDeterminacaoBaseIcms modBC{};
    Currency pRedBC;
    Currency vBC;
    Currency pICMS;
    Currency vICMS;
    TpcnDeterminacaoBaseIcmsST modBCST{};
    Currency pMVAST;
    Currency pRedBCST;
    Currency vBCST;
    Currency pICMSST;
    Currency vICMSST;
    QString UFST;
    Currency pBCOp;
    Currency vBCSTRet;
    Currency vICMSSTRet;
    TpcnMotivoDesoneracaoICMS motDesICMS{};
    Currency pCredSN;
    Currency vCredICMSSN;
    Currency vBCSTDest;
    Currency vICMSSTDest;
    Currency vICMSDeson;
    Currency vICMSOp;
    Currency pDif;
    Currency vICMSDif;
    Currency vBCFCP;
    Currency pFCP;
    Currency vFCP;
    Currency vBCFCPST;
    Currency pFCPST;
    Currency vFCPST;
    Currency vBCFCPSTRet;
    Currency pFCPSTRet;
    Currency vFCPSTRet;
    Currency pST;
    Currency pRedBCEfet;
    Currency vBCEfet;
    Currency pICMSEfet;
    Currency vICMSEfet;
    Currency vICMSSubstituto;
    void Assign(const TICMS& s) { *this = s; }
};

class TIPI {
public:
    QString clEnq;
    QString CNPJProd;
    QString cSelo;
    int qSelo = 0;
    QString cEnq;
    TpcnCstIpi CST{};
    Currency vBC;
    Currency qUnid;
    Currency vUnid;
    Currency pIPI;
    Currency vIPI;
    void Assign(const TIPI& s) { *this = s; }
};

class TII {
public:
    Currency vBc;
    Currency vDespAdu;
    Currency vII;
    Currency vIOF;
    void Assign(const TII& s) { *this = s; }
};

class TPIS {
public:
    TpcnCstPis CST{};
    Currency vBC;
    Currency pPIS;
    Currency vPIS;
    Currency qBCProd;
    Currency vAliqProd;
    void Assign(const TPIS& s) { *this = s; }
};

class TPISST {
public:
    Currency vBc;
    Currency pPis;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vPIS;
    void Assign(const TPISST& s) { *this = s; }
};

class TCOFINS {
public:
    TpcnCstCofins CST{};
    Currency vBC;
    Currency pCOFINS;
    Currency vCOFINS;
    Currency vBCProd;
    Currency vAliqProd;
    Currency qBCProd;
    void Assign(const TCOFINS& s) { *this = s; }
};

class TCOFINSST {
public:
    Currency vBC;
    Currency pCOFINS;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCOFINS;
    void Assign(const TCOFINSST& s) { *this = s; }
};

class TISSQN {
public:
    Currency vBC;
    Currency vAliq;
    Currency vISSQN;
    int cMunFG = 0;
    QString cListServ;
    TpcnISSQNcSitTrib cSitTrib{};
    Currency vDeducao;
    Currency vOutro;
    Currency vDescIncond;
    Currency vDescCond;
    TpcnindISSRet indISSRet{};
    Currency vISSRet;
    TpcnindISS indISS{};
    QString cServico;
    int cMun = 0;
    int cPais = 0;
    QString nProcesso;
    TpcnindIncentivo indIncentivo{};
    void Assign(const TISSQN& s) { *this = s; }
};

class TICMSUFDest {
public:
    Currency vBCUFDest;
    Currency vBCFCPUFDest;
    Currency pFCPUFDest;
    Currency pICMSUFDest;
    Currency pICMSInter;
    Currency pICMSInterPart;
    Currency vFCPUFDest;
    Currency vICMSUFDest;
    Currency vICMSUFRemet;
    void Assign(const TICMSUFDest& s) { *this = s; }
};

class TImposto {
public:
    Currency vTotTrib;
    // ICMS, PIS and COFINS are plain members present in every item; IPI, II, PISST, COFINSST,
    // ISSQN and ICMSUFDest are optional groups made only when written to.
    TICMS ICMS;
    TGrupoOpcional<TIPI> IPI;
    TGrupoOpcional<TII> II;
    TPIS PIS;
    TGrupoOpcional<TPISST> PISST;
    TCOFINS COFINS;
    TGrupoOpcional<TCOFINSST> COFINSST;
    TGrupoOpcional<TISSQN> ISSQN;
    TGrupoOpcional<TICMSUFDest> ICMSUFDest;
    void Assign(const TImposto& s) { *this = s; }
};

// One invoice item (element det; its nItem attribute is Prod.nItem).
class TDetCollectionItem {
public:
    TProd Prod;
    TImposto Imposto;
    Currency pDevol;
    Currency vIPIDevol;
    QString infAdProd;
    void Assign(const TDetCollectionItem& s) { *this = s; }
};
using TDetCollection = TOwnedCollection<TDetCollectionItem>;

// ---------------------------------------------------------------------------------------------
// Totals

class TICMSTot {
public:
    Currency vBC;
    Currency vICMS;
    Currency vICMSDeson;
    Currency vFCPUFDest;
    Currency vICMSUFDest;
    Currency vICMSUFRemet;
    Currency vFCP;
    Currency vBCST;
    Currency vST;
    Currency vFCPST;
    Currency vFCPSTRet;
    Currency vProd;
    Currency vFrete;
    Currency vSeg;
    Currency vDesc;
    Currency vII;
    Currency vIPI;
    Currency vIPIDevol;
    Currency vPIS;
    Currency vCOFINS;
    Currency vOutro;
    Currency vNF;
    Currency vTotTrib;
    void Assign(const TICMSTot& s) { *this = s; }
};

class TISSQNtot {
public:
    Currency vServ;
    Currency vBC;
    Currency vISS;
    Currency vPIS;
    Currency vCOFINS;
    TDateTime dCompet = 0;
    Currency vDeducao;
    Currency vOutro;
    Currency vDescIncond;
    Currency vDescCond;
    Currency vISSRet;
    TpcnRegTribISSQN cRegTrib{};
    void Assign(const TISSQNtot& s) { *this = s; }
};

class TretTrib {
public:
    Currency vRetPIS;
    Currency vRetCOFINS;
    Currency vRetCSLL;
    Currency vBCIRRF;
    Currency vIRRF;
    Currency vBCRetPrev;
    Currency vRetPrev;
    void Assign(const TretTrib& s) { *this = s; }
};

class TTotal {
public:
    // All three totals groups are plain members, so every invoice carries an ICMSTot, an ISSQNtot
    // and a retTrib, filled or not.
    TICMSTot ICMSTot;
    TISSQNtot ISSQNtot;
    TretTrib retTrib;
    void Assign(const TTotal& s) { *this = s; }
};

// ---------------------------------------------------------------------------------------------
// Transport

class TTransporta {
public:
    QString CNPJCPF;
    QString xNome;
    QString IE;
    QString xEnder;
    QString xMun;
    QString UF;
    void Assign(const TTransporta& s) { *this = s; }
};

class TretTransp {
public:
    Currency vServ;
    Currency vBCRet;
    Currency pICMSRet;
    Currency vICMSRet;
    QString CFOP;
    int cMunFG = 0;
    void Assign(const TretTransp& s) { *this = s; }
};

class TveicTransp {
public:
    QString placa;
    QString UF;
    QString RNTC;
    void Assign(const TveicTransp& s) { *this = s; }
};

class TreboqueCollectionItem {
public:
    QString placa;
    QString UF;
    QString RNTC;
    void Assign(const TreboqueCollectionItem& s) { *this = s; }
};
using TreboqueCollection = TOwnedCollection<TreboqueCollectionItem>;

class TLacresCollectionItem {
public:
    QString nLacre;
    void Assign(const TLacresCollectionItem& s) { *this = s; }
};
using TLacresCollection = TOwnedCollection<TLacresCollectionItem>;

class TVolCollectionItem {
public:
    // The volume count is an int, while both weights are Currency amounts.
    int qVol = 0;
    QString esp;
    QString marca;
    QString nVol;
    Currency pesoL;
    Currency pesoB;
    // Seals nest inside each volume, making a list within the Vol list.
    TLacresCollection Lacres;
    void Assign(const TVolCollectionItem& s) { *this = s; }
};
using TVolCollection = TOwnedCollection<TVolCollectionItem>;

class TTransp {
public:
    TpcnModalidadeFrete modFrete{};
    TTransporta Transporta;
    TretTransp retTransp;
    TveicTransp veicTransp;
    TVolCollection Vol;
    TreboqueCollection Reboque;
    QString vagao;
    QString balsa;
    void Assign(const TTransp& s) { *this = s; }
};

// ---------------------------------------------------------------------------------------------
// Billing and payment

class TFat {
public:
    QString nFat;
    Currency vOrig;
    Currency vDesc;
    Currency vLiq;
    void Assign(const TFat& s) { *this = s; }
};

class TDupCollectionItem {
public:
    QString nDup;
    TDateTime dVenc = 0;
    Currency vDup;
    void Assign(const TDupCollectionItem& s) { *this = s; }
};
using TDupCollection = TOwnedCollection<TDupCollectionItem>;

class TCobr {
public:
    // Fat is a plain member and Dup an owned list, so the billing group always exists on the
    // invoice even when empty.
    TFat Fat;
    TDupCollection Dup;
    void Assign(const TCobr& s) { *this = s; }
};

class TpagCollectionItem {
public:
    // Starts explicitly at ipNenhum rather than at the zero value that TIde's indPag takes.
    TpcnIndicadorPagamento indPag = TpcnIndicadorPagamento::ipNenhum;
    TFormaPagamento tPag;  // keeps a code that no row holds
    Currency vPag;
    TtpIntegra tpIntegra{};
    QString CNPJ;
    TpcnBandeiraCartao tBand{};
    QString cAut;
    void Assign(const TpagCollectionItem& s) { *this = s; }
};

// The payments, with the change given.
class TpagCollection : public TOwnedCollection<TpagCollectionItem> {
public:
    // The change given belongs to the payment list as a whole, not to any one payment.
    Currency vTroco;
    // The implicit assignment copies the inherited list and vTroco together.
    void Assign(const TpagCollection& s) { *this = s; }
};

// ---------------------------------------------------------------------------------------------
// Additional information and other groups

class TobsContCollectionItem {
public:
    QString xCampo;
    QString xTexto;
    void Assign(const TobsContCollectionItem& s) { *this = s; }
};
using TobsContCollection = TOwnedCollection<TobsContCollectionItem>;

class TobsFiscoCollectionItem {
public:
    QString xCampo;
    QString xTexto;
    void Assign(const TobsFiscoCollectionItem& s) { *this = s; }
};
using TobsFiscoCollection = TOwnedCollection<TobsFiscoCollectionItem>;

class TprocRefCollectionItem {
public:
    QString nProc;
    TpcnIndicadorProcesso indProc{};
    void Assign(const TprocRefCollectionItem& s) { *this = s; }
};
using TprocRefCollection = TOwnedCollection<TprocRefCollectionItem>;

class TInfAdic {
public:
    QString infAdFisco;
    QString infCpl;
    // Notes for the contributor and for the tax authority are two separate owned lists of the same
    // shape.
    TobsContCollection obsCont;
    TobsFiscoCollection obsFisco;
    TprocRefCollection procRef;
    void Assign(const TInfAdic& s) { *this = s; }
};

class TExporta {
public:
    QString UFembarq;
    QString xLocEmbarq;
    QString UFSaidaPais;
    QString xLocExporta;
    QString xLocDespacho;
    void Assign(const TExporta& s) { *this = s; }
};

class TCompra {
public:
    QString xNEmp;
    QString xPed;
    QString xCont;
    void Assign(const TCompra& s) { *this = s; }
};

class TForDiaCollectionItem {
public:
    int dia = 0;
    Currency qtde;
    void Assign(const TForDiaCollectionItem& s) { *this = s; }
};
using TForDiaCollection = TOwnedCollection<TForDiaCollectionItem>;

class TDeducCollectionItem {
public:
    QString xDed;
    Currency vDed;
    void Assign(const TDeducCollectionItem& s) { *this = s; }
};
using TDeducCollection = TOwnedCollection<TDeducCollectionItem>;

class TCana {
public:
    QString safra;
    QString ref;
    TForDiaCollection fordia;
    // The monthly quantities are double, while the money amounts below are Currency.
    double qTotMes = 0;
    double qTotAnt = 0;
    double qTotGer = 0;
    TDeducCollection deduc;
    Currency vFor;
    Currency vTotDed;
    Currency vLiqFor;
    void Assign(const TCana& s) { *this = s; }
};

class TinfNFeSupl {
public:
    QString qrCode;
    QString urlChave;
    void Assign(const TinfNFeSupl& s) { *this = s; }
};

class TinfRespTec {
public:
    QString CNPJ;
    QString xContato;
    QString email;
    QString fone;
    int idCSRT = 0;
    QString hashCSRT;
    void Assign(const TinfRespTec& s) { *this = s; }
};

// ---------------------------------------------------------------------------------------------
// The invoice

class TNFe {
public:
    // Every member starts from its own default, and the optional groups start absent.
    TNFe() = default;
    // Copy construction default-constructs every member first and then overwrites each one through
    // Assign.
    TNFe(const TNFe& other) { Assign(other); }
    // Declaring these copy operations suppresses the implicit move constructor and move
    // assignment, so moving a TNFe copies it in full.
    TNFe& operator=(const TNFe& other)
    {
        // Assign returns early when other is this object, so a = a leaves the invoice untouched.
        Assign(other);
        return *this;
    }

    TInfNFe infNFe;
    TIde Ide;
    TEmit Emit;
    // Avulsa, Retirada, Entrega, exporta, compra and cana exist only once written to; Emit, Dest
    // and the other groups are plain members on every invoice.
    TGrupoOpcional<TAvulsa> Avulsa;
    TDest Dest;
    TGrupoOpcional<TRetirada> Retirada;
    TGrupoOpcional<TEntrega> Entrega;
    TDetCollection Det;
    TTotal Total;
    TTransp Transp;
    TCobr Cobr;
    TpagCollection pag;
    TInfAdic InfAdic;
    TGrupoOpcional<TExporta> exporta;
    TGrupoOpcional<TCompra> compra;
    TGrupoOpcional<TCana> cana;
    // The signature and the processing protocol are plain members, present on every invoice
    // whether filled or not.
    TSignature signature;
    TProcNFe procNFe;
    TautXMLCollection autXML;
    TinfNFeSupl infNFeSupl;
    TinfRespTec infRespTec;

    // A deep copy: nothing of the source is shared afterwards.
    void Assign(const TNFe& source);

    // Reads an invoice XML file's bytes into this model: a byte-order mark decides the encoding,
    // else valid UTF-8, else Windows-1252. The reader's exceptions reach the caller.
    void SetXMLString(const QByteArray& xml);
};

}  // namespace fiscal
