/*
 * Builds the tax-authority double's canned answers for voiding, protocol consultation, event
 * registration and service status. Each answer is filled by chained QString::arg calls and handed
 * to Envelope with its service name. Optional parts are appended only when their inputs ask for
 * them: a voiding's nProt, a consultation's protocol and cancellation event, an event's result and
 * protocol, and a status's xObs. DigestDe reads an invoice's DigestValue so a consultation's
 * protocol can carry the digVal of the file on disk. The functions share no state.
 */
#pragma once

// Answers of the tax-authority double for the audit's services, each in its SOAP 1.2 envelope.
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QRegularExpression>
#include <QString>

namespace fiscal::test::passos {

inline QByteArray Envelope(const char* servico, const QString& documento)
{
    return SoapAnswer(QString::fromLatin1(servico), documento);
}

// The answer for number's voiding, in environment tpAmb, of the year ano (two digits), the test
// CNPJ, model 65, series 1.
inline QByteArray RespostaInutilizacao(int cStat, int numero, int tpAmb = 2, int ano = 26)
{
    // Each single-argument arg fills the lowest placeholder left: %1 is cStat (in cStat and
    // xMotivo), %2 is numero (nNFIni and nNFFin, a one-number range), %3 is tpAmb and %4 is ano.
    // nProt is left out only for cStat 241; otherwise it is 13526000000 followed by the number,
    // e.g. 1352600000010 for number 10.
    const QString doc =
        QStringLiteral("<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut>"
                       "<tpAmb>%3</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat>"
                       "<xMotivo>Motivo %1</xMotivo><cUF>35</cUF><ano>%4</ano><CNPJ>11222333000181</CNPJ>"
                       "<mod>65</mod><serie>1</serie><nNFIni>%2</nNFIni><nNFFin>%2</nNFFin>"
                       "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>")
            .arg(cStat)
            .arg(numero)
            .arg(tpAmb)
            .arg(ano) +
        (cStat == 241 ? QString() : QStringLiteral("<nProt>13526000000%1</nProt>").arg(numero)) +
        QStringLiteral("</infInut></retInutNFe>");
    return Envelope("NFeInutilizacao4", doc);
}

// The invoice's own DigestValue, which the authority's protocol carries as digVal.
inline QString DigestDe(const QByteArray& xml)
{
    // A failed match captures an empty string, so XML without a DigestValue yields "". With
    // several DigestValues, the first in the text wins.
    return QRegularExpression(QStringLiteral("<DigestValue>([^<]*)</DigestValue>")).match(QString::fromUtf8(xml)).captured(1);
}
// Reads the whole file at nota.path and takes its digest the same way.
inline QString DigestDe(const GeneratedInvoice& nota) { return DigestDe(ReadBytes(nota.path)); }

// 100: authorised with protocol nProt; 101: authorised, then cancelled by an event whose
// registration protocol is nProtEvento; anything else (217): unknown, no protocol. The protocol
// carries digVal; the answer, its protocol and its event are of environment tpAmb (the generated
// invoices' is production).
inline QByteArray RespostaConsulta(int cStat, const QString& chave, const QString& nProt = QString(),
                                   const QString& nProtEvento = QString(),
                                   const QString& digVal = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                                   int tpAmb = 1)
{
    // Any cStat other than 100 and 101 gets the not-found text, so 217 and every other code read
    // as unknown.
    const QString motivo = cStat == 100   ? QStringLiteral("Autorizado o uso da NF-e")
                           : cStat == 101 ? QStringLiteral("Cancelamento de NF-e homologado")
                                          : QStringLiteral("Rejeicao: NF-e nao consta na base de dados da SEFAZ");
    // %1 takes cStat, the two-argument arg fills %2 with motivo and %3 with chave, then %4 takes
    // tpAmb. The root stays open for the optional parts and is closed at the return.
    QString doc = QStringLiteral("<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                 "<tpAmb>%4</tpAmb><verAplic>SP_NFCE_PL_009_V400</verAplic><cStat>%1</cStat>"
                                 "<xMotivo>%2</xMotivo><cUF>35</cUF><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
                                 "<chNFe>%3</chNFe>")
                      .arg(cStat)
                      .arg(motivo, chave)
                      .arg(tpAmb);
    // The protocol is added whenever nProt is given, whatever cStat says, and its own cStat is
    // always 100. For 101 it is the authorisation that the event below cancels.
    if (!nProt.isEmpty()) {
        doc += QStringLiteral("<protNFe versao=\"4.00\"><infProt Id=\"ID%2\"><tpAmb>%4</tpAmb>"
                              "<verAplic>SP_NFCE_PL_009_V400</verAplic><chNFe>%1</chNFe>"
                              "<dhRecbto>2026-11-10T10:00:00-03:00</dhRecbto><nProt>%2</nProt>"
                              "<digVal>%3</digVal><cStat>100</cStat>"
                              "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>")
                   .arg(chave, nProt, digVal)
                   .arg(tpAmb);
    }
    if (!nProtEvento.isEmpty()) {
        // detEvento quotes nProt, the authorisation being cancelled, while the registration
        // (always cStat 135) carries nProtEvento. With nProtEvento but no nProt, the quoted
        // protocol is empty.
        doc += QStringLiteral(
                   "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110111%101\">"
                   "<cOrgao>35</cOrgao><tpAmb>%4</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>%1</chNFe>"
                   "<dhEvento>2026-11-20T09:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
                   "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
                   "<descEvento>Cancelamento</descEvento><nProt>%3</nProt>"
                   "<xJust>Cancelamento por falha tecnica</xJust></detEvento></infEvento></evento>"
                   "<retEvento versao=\"1.00\"><infEvento><tpAmb>%4</tpAmb><verAplic>SP_EVENTOS</verAplic>"
                   "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
                   "<chNFe>%1</chNFe><tpEvento>110111</tpEvento><xEvento>Cancelamento registrado</xEvento>"
                   "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-11-20T10:00:00-03:00</dhRegEvento>"
                   "<nProt>%2</nProt></infEvento></retEvento></procEventoNFe>")
                   .arg(chave, nProtEvento, nProt)
                   .arg(tpAmb);
    }
    return Envelope("NFeConsultaProtocolo4", doc + QStringLiteral("</retConsSitNFe>"));
}

// A processed batch (128) with one result of the given status; 135 carries a protocol. With
// cStatEvento 0 the batch holds no result at all.
inline QByteArray RespostaEvento(int cStatEvento, const QString& chave, const QString& nProt = QString())
{
    // The batch header is fixed at cStat 128 and tpAmb 2, whatever the event's own status.
    QString doc = QStringLiteral("<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                 "<idLote>1</idLote><tpAmb>2</tpAmb><verAplic>SP_EVENTOS</verAplic>"
                                 "<cOrgao>35</cOrgao><cStat>128</cStat><xMotivo>Lote de Evento Processado</xMotivo>");
    if (cStatEvento != 0) {
        // Only 135 gets the registered text; every other non-zero status gets the duplicity
        // rejection text.
        const QString motivo = cStatEvento == 135 ? QStringLiteral("Evento registrado e vinculado a NF-e")
                                                  : QStringLiteral("Rejeicao: Duplicidade de evento");
        // nProt is appended whenever given, not only with 135, so a rejection built with a
        // protocol carries one too.
        doc += QStringLiteral("<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP_EVENTOS</verAplic>"
                              "<cOrgao>35</cOrgao><cStat>%1</cStat><xMotivo>%2</xMotivo><chNFe>%3</chNFe>"
                              "<tpEvento>110111</tpEvento><xEvento>Cancelamento</xEvento><nSeqEvento>1</nSeqEvento>"
                              "<dhRegEvento>2026-12-12T18:00:00-03:00</dhRegEvento>")
                   .arg(cStatEvento)
                   .arg(motivo, chave) +
               (nProt.isEmpty() ? QString() : QStringLiteral("<nProt>%1</nProt>").arg(nProt)) +
               QStringLiteral("</infEvento></retEvento>");
    }
    return Envelope("NFeRecepcaoEvento4", doc + QStringLiteral("</retEnvEvento>"));
}

inline QByteArray RespostaStatus(int cStat, const QString& xMotivo, const QString& xObs = QString())
{
    // Always tpAmb 2 and tMed 1; %1 takes cStat and %2 xMotivo, and xObs appears only when
    // non-empty.
    return Envelope("NFeStatusServico4",
                    QStringLiteral("<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                   "<tpAmb>2</tpAmb><verAplic>SP_NFCE_PL_009_V400</verAplic><cStat>%1</cStat>"
                                   "<xMotivo>%2</xMotivo><cUF>35</cUF><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
                                   "<tMed>1</tMed>")
                            .arg(cStat)
                            .arg(xMotivo) +
                        (xObs.isEmpty() ? QString() : QStringLiteral("<xObs>%1</xObs>").arg(xObs)) +
                        QStringLiteral("</retConsStatServ>"));
}

}  // namespace fiscal::test::passos
