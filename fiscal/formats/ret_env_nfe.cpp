/*
 * Reads a batch submission answer from Leitor's text into the answer fields and the receipt, each
 * value read through rCampo by its tag name.
 */
#include "fiscal/formats/ret_env_nfe.h"

namespace fiscal {

using enum TpcnTipoCampo;

bool TretEnvNFe::LerXml()
{
    TLeitor& l = Leitor;
    bool ok = false;
    try {
        // The whole text becomes the group before extraction, so a group narrowed by an earlier
        // read does not limit this one.
        l.Grupo = l.Arquivo;
        if (l.rExtrai(1, QStringLiteral("retEnviNFe")).isEmpty())
            return false;
        versao = l.rAtributo(QStringLiteral("versao"));
        tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, QStringLiteral("tpAmb")).AsString());
        verAplic = l.rCampo(tcStr, QStringLiteral("verAplic")).AsString();
        cStat = l.rCampo(tcInt, QStringLiteral("cStat")).AsInteger();
        xMotivo = l.rCampo(tcStr, QStringLiteral("xMotivo")).AsString();
        cUF = l.rCampo(tcInt, QStringLiteral("cUF")).AsInteger();
        infRec.nRec = l.rCampo(tcStr, QStringLiteral("nRec")).AsString();
        infRec.dhRecbto = l.rCampo(tcDatHor, QStringLiteral("dhRecbto")).AsFloat();
        infRec.tMed = l.rCampo(tcInt, QStringLiteral("tMed")).AsInteger();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fiscal
