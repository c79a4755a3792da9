/*
 * Builds the text templates of the invoice TXT form for layout 1.10, 2.00, 3.10 or 4.00 from one
 * embedded table per layout. CarregarLayoutTXT picks the table by an exact match on the version
 * string and hands it to Montar. Montar turns each table line into one template: a header made by
 * Cabeca (the "<ID>" mark, padding and record identifier), followed either by the line's constant
 * content or by one "|name¨" entry per field. Each template is upper-cased, converted to Latin-1
 * bytes and ended with LF CR. The invoice writer splits the result back into lines to fill its
 * template list.
 */
#include "fiscal/formats/nfe_txt_layout.h"

#include "fiscal/base/text_utils.h"

#include <QStringList>

namespace fiscal {

namespace {

// One template per line: the opening group's ID, the record identifier and the field names.
// A line starting with "=" holds constant content instead of fields ("{V}" is the version).
// The IDs are those the invoice writer passes, so each record is opened by the group that fills it.

const char* const kLayout400 = R"(
=B NOTA FISCAL|1
=B01 A|{V}|^id^
B01 B cUF cNF NatOp mod serie nNF dhEmi dhSaiEnt tpNF idDest cMunFG tpImp tpEmis CDV tpAmb finNFe indFinal indPres procEmi verProc dhCont xJust
B12a BA02 refNFe
B14 BA03 cUF AAMM CNPJ Mod serie nNF
B20a BA10 cUF AAMM IE Mod serie nNF refCTe
B20a BA13 CNPJ
B20a BA14 CPF
B20j BA20 mod nECF nCOO
C01 C XNome XFant IE IEST IM CNAE CRT
C01 C02 CNPJ
C01 C02a CPF
C05 C05 XLgr Nro xCpl xBairro CMun XMun UF CEP CPais XPais Fone
D01 D CNPJ XOrgao Matr XAgente Fone UF NDAR DEmi VDAR RepEmi DPag
E01 E XNome indIEDest IE ISUF IM EMAIL
E01 E02 CNPJ
E01 E03 CPF
E01 E03a idEstrangeiro
E05 E05 XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone
F01 F XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone Email IE
F01 F02 CNPJ
F01 F02a CPF
F01 F02b XNome
G01 G XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone Email IE
G01 G02 CNPJ
G01 G02a CPF
G01 G02b XNome
G50 GA02 CNPJ
G50 GA03 CPF
H01 H NItem InfAdProd
I01 I CProd CEAN XProd NCM CEST indEscala CNPJFab cBenef EXTIPI CFOP UCom QCom VUnCom VProd CEANTrib UTrib QTrib VUnTrib VFrete VSeg VDesc VOutro indTot xPed nItemPed nFCI
I05A I05a NVE
I05c I05c CEST indEscala CNPJFab
I18 I18 NDI DDI XLocDesemb UFDesemb DDesemb tpViaTransp vAFRMM tpIntermedio CNPJ UFTerceiro CExportador
I25 I25 NAdicao NSeqAdic CFabricante VDescDI nDraw
I50 I50 nDraw
I52 I52 nRE chNFe qExport
I80 I80 nLote qLote dFab dVal cAgreg
J01 JA tpOp chassi cCor xCor pot Cilin pesoL pesoB NSerie TpComb NMotor CMT Dist AnoMod AnoFab TpPint TpVeic EspVeic VIN CondVeic CMod cCorDENATRAN lota tpRest
K01 K cProdANVISA xMotivoIsencao vPMC
L01 L TpArma NSerie NCano Descr
L101 LA cProdANP descANP pGLP pGNn pGNi vPart CODIF qTemp UFCons
L105 LA07 QBCProd VAliqProd VCIDE
LA11 LA11 nBico nBomba nTanque vEncIni vEncFin
LB LB nRECOPI
M01 M VTotTrib
N01 N
N02 N02 Orig CST ModBC VBC PICMS VICMS pFCP vFCP
N03 N03 Orig CST ModBC VBC PICMS VICMS vBCFCP pFCP vFCP ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST vBCFCPST pFCPST vFCPST
N04 N04 Orig CST ModBC PRedBC VBC PICMS VICMS vBCFCP pFCP vFCP VICMSDeson MotDesICMS
N05 N05 Orig CST ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST vBCFCPST pFCPST vFCPST VICMSDeson MotDesICMS
N06 N06 Orig CST vICMSDeson MotDesICMS
N07 N07 Orig CST ModBC PRedBC VBC PICMS VICMSOp PDif VICMSDif VICMS vBCFCP pFCP vFCP
N08 N08 Orig CST VBCSTRet pST vICMSSubstituto vICMSSTRet vBCFCPSTRet pFCPSTRet vFCPSTRet pRedBCEfet vBCEfet pICMSEfet vICMSEfet
N09 N09 Orig CST ModBC PRedBC VBC PICMS VICMS vBCFCP pFCP vFCP ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST vBCFCPST pFCPST vFCPST VICMSDeson MotDesICMS
N10 N10 Orig CST ModBC VBC PRedBC PICMS VICMS vBCFCP pFCP vFCP ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST vBCFCPST pFCPST vFCPST VICMSDeson MotDesICMS
N10a N10a Orig CST ModBC VBC PRedBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST pBCOp UFST
N10b N10b Orig CST vBCSTRet pST vICMSSubstituto vICMSSTRet vBCFCPSTRet pFCPSTRet vFCPSTRet vBCSTDest vICMSSTDest pRedBCEfet vBCEfet pICMSEfet vICMSEfet
N10c N10c Orig CSOSN pCredSN vCredICMSSN
N10d N10d Orig CSOSN
N10e N10e Orig CSOSN modBCST pMVAST pRedBCST vBCST pICMSST vICMSST vBCFCPST pFCPST vFCPST pCredSN vCredICMSSN
N10f N10f Orig CSOSN modBCST pMVAST pRedBCST vBCST pICMSST vICMSST vBCFCPST pFCPST vFCPST
N10g N10g Orig CSOSN vBCSTRet pST vICMSSubstituto vICMSSTRet vBCFCPSTRet pFCPSTRet vFCPSTRet pRedBCEfet vBCEfet pICMSEfet vICMSEfet
N10h N10h Orig CSOSN modBC vBC pRedBC pICMS vICMS modBCST pMVAST pRedBCST vBCST pICMSST vICMSST vBCFCPST pFCPST vFCPST pCredSN vCredICMSSN
NA01 NA vBCUFDest vBCFCPUFDest pFCPUFDest pICMSUFDest pICMSInter pICMSInterPart vFCPUFDest vICMSUFDest vICMSUFRemet
O01 O CNPJProd CSelo QSelo CEnq
O07 O07 CST VIPI
O07 O10 VBC PIPI VIPI
O07 O11 QUnid VUnid VIPI
O08 O08 CST
P01 P VBC VDespAdu VII VIOF
Q01 Q
Q02 Q02 CST VBC PPIS VPIS
Q03 Q03 CST QBCProd VAliqProd VPIS
Q04 Q04 CST
Q05 Q05 CST VPIS
Q05 Q07 VBC PPIS VPIS
Q05 Q10 QBCProd VAliqProd
R01 R VPIS
R01 R02 VBC PPIS VPIS
R01 R04 QBCProd VAliqProd VPIS
S01 S
S02 S02 CST VBC PCOFINS VCOFINS
S03 S03 CST QBCProd VAliqProd VCOFINS
S04 S04 CST
S05 S05 CST VCOFINS
S05 S07 VBC PCOFINS
S05 S09 QBCProd VAliqProd
T01 T VCOFINS
T01 T02 VBC PCOFINS
T01 T04 QBCProd VAliqProd
U01 U VBC VAliq VISSQN CMunFG CListServ VDeducao VOutro VDescIncond VDescCond VISSRet IndISS CServico CMun CPais NProcesso IndIncentivo
U50 UA ImpostoDevol PDevol IPI VIPIDevol
W01 W
W02 W02 vBC vICMS vICMSDeson vFCP vFCPUFDest vICMSUFDest vICMSUFRemet vBCST vST vFCPST vFCPSTRet vProd vFrete vSeg vDesc vII vIPI vIPIDevol vPIS vCOFINS vOutro vNF vTotTrib
W17 W17 VServ VBC VISS VPIS VCOFINS dCompet vDeducao vOutro vDescIncond vDescCond vISSRet cRegTrib
W23 W23 VRetPIS VRetCOFINS VRetCSLL VBCIRRF VIRRF VBCRetPrev VRetPrev
X01 X ModFrete
X03 X03 XNome IE XEnder XMun UF
X03 X04 CNPJ
X03 X05 CPF
X11 X11 VServ VBCRet PICMSRet VICMSRet CFOP CMunFG
X18 X18 Placa UF RNTC
X22 X22 Placa UF RNTC Vagao Balsa
X26 X26 QVol Esp Marca NVol PesoL PesoB
X33 X33 NLacre
Y01 Y
Y02 Y02 NFat VOrig VDesc VLiq
Y07 Y07 NDup DVenc VDup
YA01a YA indPag TPag VPag Card CNPJ TBand CAut
YA09 YA09 vTroco
Z01 Z InfAdFisco InfCpl
Z04 Z04 XCampo XTexto
Z07 Z07 XCampo XTexto
Z10 Z10 NProc IndProc
ZA01 ZA UFSaidaPais XLocExporta XLocDespacho
ZB01 ZB XNEmp XPed XCont
ZC01 ZC Safra Ref QTotMes QTotAnt QTotGer VFor VTotDed VLiqFor
ZC04 ZC04 Dia Qtde
ZC10 ZC10 XDed VDed
ZD01 ZD01 CNPJ xContato email fone
ZD01 ZD07 idCSRT hashCSRT
)";

// Layout 3.10 differs from 4.00 in its own field lists. Examples: B still carries indPag, F and G
// have fewer fields, the interstate totals vFCPUFDest, vICMSUFDest and vICMSUFRemet are separate
// W04c, W04e and W04g records instead of W02 fields, and the payment record is opened by YA01
// rather than YA01a.
const char* const kLayout310 = R"(
=B NOTA FISCAL|1
=B01 A|{V}|^id^
B01 B cUF cNF NatOp indPag mod serie nNF dhEmi dhSaiEnt tpNF idDest cMunFG tpImp tpEmis CDV tpAmb finNFe indFinal indPres procEmi verProc dhCont xJust
B12a BA02 refNFe
B14 BA03 cUF AAMM CNPJ Mod serie nNF
B20a BA10 cUF AAMM IE Mod serie nNF refCTe
B20a BA13 CNPJ
B20a BA14 CPF
B20j BA20 mod nECF nCOO
C01 C XNome XFant IE IEST IM CNAE CRT
C01 C02 CNPJ
C01 C02a CPF
C05 C05 XLgr Nro xCpl xBairro CMun XMun UF CEP CPais XPais Fone
D01 D CNPJ XOrgao Matr XAgente Fone UF NDAR DEmi VDAR RepEmi DPag
E01 E XNome indIEDest IE ISUF IM EMAIL
E01 E02 CNPJ
E01 E03 CPF
E01 E03a idEstrangeiro
E05 E05 XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone
F01 F XLgr Nro XCpl XBairro CMun XMun UF
F01 F02 CNPJ
F01 F02a CPF
G01 G XLgr Nro XCpl XBairro CMun XMun UF
G01 G02 CNPJ
G01 G02a CPF
G50 GA02 CNPJ
G50 GA03 CPF
H01 H NItem InfAdProd
I01 I CProd CEAN XProd NCM CEST EXTIPI CFOP UCom QCom VUnCom VProd CEANTrib UTrib QTrib VUnTrib VFrete VSeg VDesc VOutro indTot xPed nItemPed nFCI
I05A I05a NVE
I05c I05c CEST
I18 I18 NDI DDI XLocDesemb UFDesemb DDesemb tpViaTransp vAFRMM tpIntermedio CNPJ UFTerceiro CExportador
I25 I25 NAdicao NSeqAdic CFabricante VDescDI nDraw
I50 I50 nDraw
I52 I52 nRE chNFe qExport
J01 JA tpOp chassi cCor xCor pot Cilin pesoL pesoB NSerie TpComb NMotor CMT Dist AnoMod AnoFab TpPint TpVeic EspVeic VIN CondVeic CMod cCorDENATRAN lota tpRest
K01 K NLote QLote DFab DVal VPMC
L01 L TpArma NSerie NCano Descr
L101 LA cProdANP pMixGN CODIF qTemp UFCons
L105 LA07 QBCProd VAliqProd VCIDE
LB LB nRECOPI
M01 M VTotTrib
N01 N
N02 N02 Orig CST ModBC VBC PICMS VICMS
N03 N03 Orig CST ModBC VBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N04 N04 Orig CST ModBC PRedBC VBC PICMS VICMS VICMSDeson MotDesICMS
N05 N05 Orig CST ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST VICMSDeson MotDesICMS
N06 N06 Orig CST vICMSDeson MotDesICMS
N07 N07 Orig CST ModBC PRedBC VBC PICMS VICMSOp PDif VICMSDif VICMS
N08 N08 Orig CST VBCSTRet VICMSSTRet
N09 N09 Orig CST ModBC PRedBC VBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST VICMSDeson MotDesICMS
N10 N10 Orig CST ModBC VBC PRedBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST VICMSDeson MotDesICMS
N10a N10a Orig CST ModBC VBC PRedBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST pBCOp UFST
N10b N10b Orig CST vBCSTRet vICMSSTRet vBCSTDest vICMSSTDest
N10c N10c Orig CSOSN pCredSN vCredICMSSN
N10d N10d Orig CSOSN
N10e N10e Orig CSOSN modBCST pMVAST pRedBCST vBCST pICMSST vICMSST pCredSN vCredICMSSN
N10f N10f Orig CSOSN modBCST pMVAST pRedBCST vBCST pICMSST vICMSST
N10g N10g Orig CSOSN vBCSTRet vICMSSTRet
N10h N10h Orig CSOSN modBC vBC pRedBC pICMS vICMS modBCST pMVAST pRedBCST vBCST pICMSST vICMSST pCredSN vCredICMSSN
NA01 NA vBCUFDest pFCPUFDest pICMSUFDest pICMSInter pICMSInterPart vFCPUFDest vICMSUFDest vICMSUFRemet
O01 O CNPJProd CSelo QSelo CEnq
O07 O07 CST VIPI
O07 O10 VBC PIPI VIPI
O07 O11 QUnid VUnid VIPI
O08 O08 CST
P01 P VBC VDespAdu VII VIOF
Q01 Q
Q02 Q02 CST VBC PPIS VPIS
Q03 Q03 CST QBCProd VAliqProd VPIS
Q04 Q04 CST
Q05 Q05 CST VPIS
Q05 Q07 VBC PPIS VPIS
Q05 Q10 QBCProd VAliqProd
R01 R VPIS
R01 R02 VBC PPIS VPIS
R01 R04 QBCProd VAliqProd VPIS
S01 S
S02 S02 CST VBC PCOFINS VCOFINS
S03 S03 CST QBCProd VAliqProd VCOFINS
S04 S04 CST
S05 S05 CST VCOFINS
S05 S07 VBC PCOFINS
S05 S09 QBCProd VAliqProd
T01 T VCOFINS
T01 T02 VBC PCOFINS
T01 T04 QBCProd VAliqProd
U01 U VBC VAliq VISSQN CMunFG CListServ VDeducao VOutro VDescIncond VDescCond VISSRet IndISS CServico CMun CPais NProcesso IndIncentivo
U50 UA ImpostoDevol PDevol IPI VIPIDevol
W01 W
W02 W02 vBC vICMS vICMSDeson vBCST vST vProd vFrete vSeg vDesc vII vIPI vPIS vCOFINS vOutro vNF vTotTrib
W02 W04c vFCPUFDest
W02 W04e vICMSUFDest
W02 W04g vICMSUFRemet
W17 W17 VServ VBC VISS VPIS VCOFINS dCompet vDeducao vOutro vDescIncond vDescCond vISSRet cRegTrib
W23 W23 VRetPIS VRetCOFINS VRetCSLL VBCIRRF VIRRF VBCRetPrev VRetPrev
X01 X ModFrete
X03 X03 XNome IE XEnder XMun UF
X03 X04 CNPJ
X03 X05 CPF
X11 X11 VServ VBCRet PICMSRet VICMSRet CFOP CMunFG
X18 X18 Placa UF RNTC
X22 X22 Placa UF RNTC Vagao Balsa
X26 X26 QVol Esp Marca NVol PesoL PesoB
X33 X33 NLacre
Y01 Y
Y02 Y02 NFat VOrig VDesc VLiq
Y07 Y07 NDup DVenc VDup
YA01 YA TPag VPag Card CNPJ TBand CAut
Z01 Z InfAdFisco InfCpl
Z04 Z04 XCampo XTexto
Z07 Z07 XCampo XTexto
Z10 Z10 NProc IndProc
ZA01 ZA UFSaidaPais XLocExporta XLocDespacho
ZB01 ZB XNEmp XPed XCont
ZC01 ZC Safra Ref QTotMes QTotAnt QTotGer VFor VTotDed VLiqFor
ZC04 ZC04 Dia Qtde
ZC10 ZC10 XDed VDed
)";

// Layout 2.00 opens its constant "NOTA FISCAL" line with group B01 rather than B. Many of its
// records use the element's own ID as the record identifier (B13, B14, B20a, J, L), where 3.10 and
// 4.00 use identifiers such as BA02, BA03 and JA.
const char* const kLayout200 = R"(
=B01 NOTA FISCAL|1
=B01 A|{V}|^id^
B01 B cUF cNF NatOp indPag mod serie nNF dEmi dSaiEnt hSaiEnt tpNF cMunFG tpImp tpEmis CDV tpAmb finNFe procEmi verProc dhCont xJust
B12a B13 refNFe
B14 B14 cUF AAMM CNPJ mod serie nNF
B20a B20a cUF AAMM IE mod serie nNF
B20a B20d CNPJ
B20a B20e CPF
B20a B20i refCTe
B20j B20j mod nECF nCOO
C01 C XNome XFant IE IEST IM CNAE CRT
C01 C02 CNPJ
C01 C02a CPF
C05 C05 XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone
D01 D CNPJ XOrgao Matr XAgente Fone UF NDAR DEmi VDAR RepEmi DPag
E01 E XNome IE ISUF EMAIL
E01 E02 CNPJ
E01 E03 CPF
E05 E05 XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone
F01 F XLgr Nro XCpl XBairro CMun XMun UF
F01 F02 CNPJ
F01 F02a CPF
G01 G XLgr Nro XCpl XBairro CMun XMun UF
G01 G02 CNPJ
G01 G02a CPF
H01 H NItem InfAdProd
I01 I CProd CEAN XProd NCM EXTIPI CFOP UCom QCom VUnCom VProd CEANTrib UTrib QTrib VUnTrib VFrete VSeg VDesc VOutro indTot xPed nItemPed
I18 I18 NDI DDI XLocDesemb UFDesemb DDesemb CExportador
I25 I25 NAdicao NSeqAdic CFabricante VDescDI
J01 J tpOp chassi cCor xCor pot Cilin pesoL pesoB NSerie TpComb NMotor CMT Dist AnoMod AnoFab TpPint TpVeic EspVeic VIN CondVeic CMod cCorDENATRAN lota tpRest
K01 K NLote QLote DFab DVal VPMC
L101 L cProdANP pMixGN CODIF qTemp UFCons
L01 L01 TpArma NSerie NCano Descr
L105 L105 QBCProd VAliqProd VCIDE
L109 L109 vBCICMS vICMS vBCICMSST vICMSST
L114 L114 vBCICMSSTDest vICMSSTDest
L117 L117 vBCICMSSTCons vICMSSTCons
M01 M VTotTrib
N01 N
N02 N02 Orig CST ModBC VBC PICMS VICMS
N03 N03 Orig CST ModBC VBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N04 N04 Orig CST ModBC PRedBC VBC PICMS VICMS
N05 N05 Orig CST ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N06 N06 Orig CST vICMS MotDesICMS
N07 N07 Orig CST ModBC PRedBC VBC PICMS VICMS
N08 N08 Orig CST VBCSTRet VICMSSTRet
N09 N09 Orig CST ModBC PRedBC VBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N10 N10 Orig CST ModBC VBC PRedBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N10a N10a Orig CST ModBC VBC PRedBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST pBCOp UFST
N10b N10b Orig CST vBCSTRet vICMSSTRet vBCSTDest vICMSSTDest
N10c N10c Orig CSOSN pCredSN vCredICMSSN
N10d N10d Orig CSOSN
N10e N10e Orig CSOSN modBCST pMVAST pRedBCST vBCST pICMSST vICMSST pCredSN vCredICMSSN
N10f N10f Orig CSOSN modBCST pMVAST pRedBCST vBCST pICMSST vICMSST
N10g N10g Orig CSOSN vBCSTRet vICMSSTRet
N10h N10h Orig CSOSN modBC vBC pRedBC pICMS vICMS modBCST pMVAST pRedBCST vBCST pICMSST vICMSST pCredSN vCredICMSSN
O01 O ClEnq CNPJProd CSelo QSelo CEnq
O07 O07 CST VIPI
O07 O10 VBC PIPI VIPI
O07 O11 QUnid VUnid VIPI
O08 O08 CST
P01 P VBC VDespAdu VII VIOF
Q01 Q
Q02 Q02 CST VBC PPIS VPIS
Q03 Q03 CST QBCProd VAliqProd VPIS
Q04 Q04 CST
Q05 Q05 CST VPIS
Q05 Q07 VBC PPIS VPIS
Q05 Q10 QBCProd VAliqProd
R01 R VPIS
R01 R02 VBC PPIS VPIS
R01 R04 QBCProd VAliqProd VPIS
S01 S
S02 S02 CST VBC PCOFINS VCOFINS
S03 S03 CST QBCProd VAliqProd VCOFINS
S04 S04 CST
S05 S05 CST VCOFINS
S05 S07 VBC PCOFINS
S05 S09 QBCProd VAliqProd
T01 T VCOFINS
T01 T02 VBC PCOFINS
T01 T04 QBCProd VAliqProd
U01 U VBC VAliq VISSQN CMunFG CListServ CSitTrib
W01 W
W02 W02 vBC vICMS vBCST vST vProd vFrete vSeg vDesc vII vIPI vPIS vCOFINS vOutro vNF vTotTrib
W17 W17 VServ VBC VISS VPIS VCOFINS
W23 W23 VRetPIS VRetCOFINS VRetCSLL VBCIRRF VIRRF VBCRetPrev VRetPrev
X01 X ModFrete
X03 X03 XNome IE XEnder XMun UF
X03 X04 CNPJ
X03 X05 CPF
X11 X11 VServ VBCRet PICMSRet VICMSRet CFOP CMunFG
X18 X18 Placa UF RNTC
X22 X22 Placa UF RNTC Vagao Balsa
X26 X26 QVol Esp Marca NVol PesoL PesoB
X33 X33 NLacre
Y01 Y
Y02 Y02 NFat VOrig VDesc VLiq
Y07 Y07 NDup DVenc VDup
Z01 Z InfAdFisco InfCpl
Z04 Z04 XCampo XTexto
Z07 Z07 XCampo XTexto
Z10 Z10 NProc IndProc
ZA01 ZA UFEmbarq XLocEmbarq
ZB01 ZB XNEmp XPed XCont
)";

// Layout 1.10 has no CRT, no CSOSN records (N10c to N10h) and no referenced producer or ECF
// records. Its F and G records carry CNPJ as an ordinary field instead of separate CNPJ/CPF
// records.
const char* const kLayout110 = R"(
=B01 NOTA FISCAL|1
=B01 A|{V}|^id^
B01 B cUF cNF NatOp indPag mod serie nNF dEmi dSaiEnt tpNF cMunFG tpImp tpEmis CDV tpAmb finNFe procEmi verProc
B12a B13 refNFe
B14 B14 cUF AAMM CNPJ mod serie nNF
C01 C XNome XFant IE IEST IM CNAE
C01 C02 CNPJ
C01 C02a CPF
C05 C05 XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone
D01 D CNPJ XOrgao Matr XAgente Fone UF NDAR DEmi VDAR RepEmi DPag
E01 E XNome IE ISUF
E01 E02 CNPJ
E01 E03 CPF
E05 E05 XLgr Nro XCpl XBairro CMun XMun UF CEP CPais XPais Fone
F01 F CNPJ XLgr Nro XCpl XBairro CMun XMun UF
G01 G CNPJ XLgr Nro XCpl XBairro CMun XMun UF
H01 H NItem InfAdProd
I01 I CProd CEAN XProd NCM EXTIPI Genero CFOP UCom QCom VUnCom VProd CEANTrib UTrib QTrib VUnTrib VFrete VSeg VDesc
I18 I18 NDI DDI XLocDesemb UFDesemb DDesemb CExportador
I25 I25 NAdicao NSeqAdic CFabricante VDescDI
J01 J tpOp chassi cCor xCor pot CM3 pesoL pesoB NSerie TpComb NMotor CMKG Dist RENAVAM AnoMod AnoFab TpPint TpVeic EspVeic VIN CondVeic CMod
K01 K NLote QLote DFab DVal VPMC
L101 L cProdANP CODIF qTemp
L01 L01 TpArma NSerie NCano Descr
L105 L105 QBCProd VAliqProd VCIDE
L109 L109 vBCICMS vICMS vBCICMSST vICMSST
L114 L114 vBCICMSSTDest vICMSSTDest
L117 L117 vBCICMSSTCons vICMSSTCons UFCons
M01 M
N01 N
N02 N02 Orig CST ModBC VBC PICMS VICMS
N03 N03 Orig CST ModBC VBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N04 N04 Orig CST ModBC PRedBC VBC PICMS VICMS
N05 N05 Orig CST ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N06 N06 Orig CST
N07 N07 Orig CST ModBC PRedBC VBC PICMS VICMS
N08 N08 Orig CST VBCST VICMSST
N09 N09 Orig CST ModBC PRedBC VBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
N10 N10 Orig CST ModBC VBC PRedBC PICMS VICMS ModBCST PMVAST PRedBCST VBCST PICMSST VICMSST
O01 O ClEnq CNPJProd CSelo QSelo CEnq
O07 O07 CST VIPI
O07 O10 VBC PIPI VIPI
O07 O11 QUnid VUnid VIPI
O08 O08 CST
P01 P VBC VDespAdu VII VIOF
Q01 Q
Q02 Q02 CST VBC PPIS VPIS
Q03 Q03 CST QBCProd VAliqProd VPIS
Q04 Q04 CST
Q05 Q05 CST VPIS
Q05 Q07 VBC PPIS VPIS
Q05 Q10 QBCProd VAliqProd
R01 R VPIS
R01 R02 VBC PPIS VPIS
R01 R04 QBCProd VAliqProd VPIS
S01 S
S02 S02 CST VBC PCOFINS VCOFINS
S03 S03 CST QBCProd VAliqProd VCOFINS
S04 S04 CST
S05 S05 CST VCOFINS
S05 S07 VBC PCOFINS
S05 S09 QBCProd VAliqProd
T01 T VCOFINS
T01 T02 VBC PCOFINS
T01 T04 QBCProd VAliqProd
U01 U VBC VAliq VISSQN CMunFG CListServ
W01 W
W02 W02 vBC vICMS vBCST vST vProd vFrete vSeg vDesc vII vIPI vPIS vCOFINS vOutro vNF
W17 W17 VServ VBC VISS VPIS VCOFINS
W23 W23 VRetPIS VRetCOFINS VRetCSLL VBCIRRF VIRRF VBCRetPrev VRetPrev
X01 X ModFrete
X03 X03 XNome IE XEnder XMun UF
X03 X04 CNPJ
X03 X05 CPF
X11 X11 VServ VBCRet PICMSRet VICMSRet CFOP CMunFG
X18 X18 Placa UF RNTC
X22 X22 Placa UF RNTC
X26 X26 QVol Esp Marca NVol PesoL PesoB
X33 X33 NLacre
Y01 Y
Y02 Y02 NFat VOrig VDesc VLiq
Y07 Y07 NDup DVenc VDup
Z01 Z InfAdFisco InfCpl
Z04 Z04 XCampo XTexto
Z10 Z10 NProc IndProc
ZA01 ZA UFEmbarq XLocEmbarq
ZB01 ZB XNEmp XPed XCont
)";

// "<ID>", blanks and the record identifier take 11 characters (more when they need more).
QString Cabeca(const QString& grupo, const QString& registro)
{
    // The ID is wrapped in angle brackets, and that mark counts toward the 11 characters. For
    // grupo "B01" and registro "B", the mark "<B01>" is 5 characters.
    const QString marca = QLatin1Char('<') + grupo + QLatin1Char('>');
    // The padding fills the header to 11 characters. "<B01>" (5) plus "B" (1) leaves 11 - 5 - 1 =
    // 5 blanks. "<B20a>" plus "BA10" leaves 1 blank.
    const qsizetype brancos = 11 - marca.size() - registro.size();
    // A negative count is clamped to no blanks. The constant line "=B NOTA FISCAL|1" gives "<B>"
    // (3) plus "NOTA FISCAL" (11), so 11 - 3 - 11 = -3, and the header is written "<B>NOTA FISCAL"
    // with no padding.
    return marca + QString(brancos > 0 ? brancos : 0, QLatin1Char(' ')) + registro;
}

// Turns one embedded table into LF CR separated templates, replacing "{V}" with versao in the
// constant lines.
QByteArray Montar(const char* tabela, const QString& versao)
{
    QByteArray out;
    // Each raw literal starts and ends with a newline. SkipEmptyParts drops those empty pieces, so
    // only real template lines are processed.
    const QStringList linhas = QString::fromLatin1(tabela).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& linha : linhas) {
        QString t;
        // Constant lines keep their text after the header instead of being split into fields.
        if (linha.startsWith(QLatin1Char('='))) {
            // The first blank ends the group ID. For "=B01 A|{V}|^id^", b is 4 and the ID is
            // characters 1 to 3, "B01".
            const qsizetype b = linha.indexOf(QLatin1Char(' '));
            // Only the constant lines get the version. With versao "4.00", "A|{V}|^id^" becomes
            // "A|4.00|^id^".
            const QString conteudo = linha.mid(b + 1).replace(QStringLiteral("{V}"), versao);
            // Only the text before the first bar is the record identifier used for padding.
            // Everything from the bar onward, here "|4.00|^id^", is appended unchanged.
            const qsizetype barra = conteudo.indexOf(QLatin1Char('|'));
            t = Cabeca(linha.mid(1, b - 1), conteudo.left(barra)) + conteudo.mid(barra);
        } else {
            // Field lines are split into tokens: the first token is the group ID, the second is
            // the record identifier, and any further tokens are field names.
            const QStringList partes = linha.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            t = Cabeca(partes[0], partes[1]);
            // Each field becomes "|" + name + U+00A8. A line with only two tokens, such as "N01
            // N", yields the header alone. U+00A8 is a Latin-1 character, so it survives the
            // conversion at the end as a single byte.
            for (qsizetype i = 2; i < partes.size(); ++i)
                t += QLatin1Char('|') + partes[i] + QChar(0x00A8);
        }
        // The whole template, header and field names alike, is upper-cased before it is converted
        // to Latin-1.
        out += UpperAscii(t).toLatin1();
        // The separator is LF followed by CR. The writer splits on either character, so an empty
        // entry appears between two templates there.
        out += "\n\r";
    }
    return out;
}

}  // namespace

// The comparison is an exact string match: "4.0" or "4.00 " matches no layout.
QByteArray CarregarLayoutTXT(const QString& Versao)
{
    if (Versao == QLatin1String("4.00"))
        return Montar(kLayout400, Versao);
    if (Versao == QLatin1String("3.10"))
        return Montar(kLayout310, Versao);
    if (Versao == QLatin1String("2.00"))
        return Montar(kLayout200, Versao);
    if (Versao == QLatin1String("1.10"))
        return Montar(kLayout110, Versao);
    // An unknown version yields an empty array. The writer then finds a single empty line and ends
    // up with no templates.
    return {};
}

}  // namespace fiscal
