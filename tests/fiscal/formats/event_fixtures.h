/*
 * Builds fixed XML texts for the event tests: access key constants, a signature block, a processed
 * cancellation event, an authorized protocol group and a consultation answer.
 * ProcEventoCancelamento derives its infEvento Id from kChaveNFCeSP and passes '#' plus that Id to
 * AssinaturaFicticia as the Reference URI, so the signature points at the event that holds it.
 * RetConsSit is a shell whose grupos text is pasted after chNFe, so a test can combine
 * ProtNFeAutorizada and event texts into one answer. Every value is inserted with QString::arg,
 * which does no XML escaping.
 */
#pragma once

#include <QString>

// Small documents shared by the event and consultation tests.
namespace fiscal::test::eventos {

// Valid access keys (check digit included).
inline const QString kChaveNFCeSP = QStringLiteral("35240193623057000128650010000001231123456782");
// Differs from kChaveNFCeSP only in the two model digits after the CNPJ (55 rather than 65) and in
// the check digit; tests use it where output depends on the model.
inline const QString kChaveNFeSP = QStringLiteral("35240193623057000128550010000001231123456780");
// Same key with the leading state code set to 13 and its own check digit; the authority test
// expects cOrgao 13 and a -04:00 offset from it.
inline const QString kChaveNFCeAM = QStringLiteral("13240193623057000128650010000001231123456785");
// Series 920: the issuer's CPF 904.839.260-86 right-aligned in the CNPJ positions.
inline const QString kChaveSerie920 = QStringLiteral("35240100090483926086659200000001231123456788");
// Equals the 14 digits that follow the state and year-month digits in the three keys above.
inline const QString kCNPJ = QStringLiteral("93623057000128");

// A signature block with dummy values, enough for the schemas.
inline QString AssinaturaFicticia(const QString& uri)
{
    // Only the %1 slot varies: it takes the Reference URI, which callers set to '#' plus the Id of
    // the signed element.
    return QStringLiteral(
               "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
               "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
               "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
               "<Reference URI=\"%1\"><Transforms>"
               "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
               "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
               "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
               "<DigestValue>QUJDREVGR0hJSktMTU5PUFFSU1Q=</DigestValue></Reference></SignedInfo>"
               "<SignatureValue>c2lnbmF0dXJl</SignatureValue>"
               "<KeyInfo><X509Data><X509Certificate>Y2VydGlmaWNhdGU=</X509Certificate></X509Data></KeyInfo>"
               "</Signature>")
        .arg(uri);
}

// A processed cancellation event of kChaveNFCeSP; `xJust` lets a test place other characters.
inline QString ProcEventoCancelamento(const QString& xJust = QStringLiteral("Cancelamento por falha tecnica"),
                                      const QString& nProtEvento = QStringLiteral("135240000099999"))
{
    // 'ID' + event type 110111 + the 44-digit key + sequence 01 gives 2 + 6 + 44 + 2 = 54
    // characters, the same Id and length the generator test expects.
    const QString id = QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01");
    // %2 occurs twice (both chNFe) and %5 twice (the retEvento Id suffix and its nProt); arg fills
    // every occurrence. The nProt inside detEvento stays fixed while the registration's is
    // nProtEvento, so reading tests can tell which one was read.
    return QStringLiteral(
               "<procEventoNFe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
               "<evento versao=\"1.00\"><infEvento Id=\"%1\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb>"
               "<CNPJ>93623057000128</CNPJ><chNFe>%2</chNFe><dhEvento>2024-02-01T14:07:05-03:00</dhEvento>"
               "<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
               "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>135240000012345</nProt>"
               "<xJust>%3</xJust></detEvento></infEvento>%4</evento>"
               "<retEvento versao=\"1.00\"><infEvento Id=\"ID%5\"><tpAmb>2</tpAmb><verAplic>SP_EVENTOS_PL_100</verAplic>"
               "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
               "<chNFe>%2</chNFe><tpEvento>110111</tpEvento><xEvento>Cancelamento registrado</xEvento>"
               "<nSeqEvento>1</nSeqEvento><dhRegEvento>2024-02-01T14:07:10-03:00</dhRegEvento>"
               "<nProt>%5</nProt></infEvento></retEvento></procEventoNFe>")
        .arg(id, kChaveNFCeSP, xJust, AssinaturaFicticia(QLatin1Char('#') + id), nProtEvento);
}

// An authorization group for kChaveNFCeSP with cStat 100 and no xmlns of its own, so it takes the
// namespace of the document it is pasted into, such as RetConsSit's grupos; its nProt is the one
// the cancellation's detEvento references.
inline QString ProtNFeAutorizada()
{
    return QStringLiteral(
               "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
               "<chNFe>%1</chNFe><dhRecbto>2024-02-01T10:00:01-03:00</dhRecbto><nProt>135240000012345</nProt>"
               "<digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal><cStat>100</cStat>"
               "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>")
        .arg(kChaveNFCeSP);
}

// A consultation answer: status, then the given groups (protocol, events).
inline QString RetConsSit(int cStat, const QString& xMotivo, const QString& grupos)
{
    // All four values go through a single multi-argument arg call, so a '%' sequence inside
    // xMotivo or grupos is not expanded again.
    return QStringLiteral(
               "<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
               "<verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat><xMotivo>%2</xMotivo><cUF>35</cUF>"
               "<dhRecbto>2024-02-02T09:30:00-03:00</dhRecbto><chNFe>%3</chNFe>%4</retConsSitNFe>")
        .arg(QString::number(cStat), xMotivo, kChaveNFCeSP, grupos);
}

}  // namespace fiscal::test::eventos
