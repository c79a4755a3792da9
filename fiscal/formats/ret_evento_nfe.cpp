/*
 * Reads event XML held in Leitor in two passes. The first finds the shallowest evento and fills
 * InfEvento, its detEvento and the signature, narrowing and restoring Leitor.Grupo so that each
 * field comes from the right subtree. The second finds an answer no deeper than that event and
 * appends one item per infEvento to retEvento. The small lambdas read one tag's value, by field
 * type, from the current group.
 */
#include "fiscal/formats/ret_evento_nfe.h"

#include "fiscal/base/format_settings.h"
#include "fiscal/base/nfe_services.h"

namespace fiscal {

using enum TpcnTipoCampo;

bool TRetEventoNFe::LerXml()
{
    TLeitor& l = Leitor;
    const auto texto = [&l](const char* tag) { return l.rCampo(tcStr, QString::fromLatin1(tag)).AsString(); };
    const auto inteiro = [&l](const char* tag) { return l.rCampo(tcInt, QString::fromLatin1(tag)).AsInteger(); };
    const auto dataHora = [&l](const char* tag) { return l.rCampo(tcDatHor, QString::fromLatin1(tag)).AsFloat(); };
    const auto decimal = [&l](const char* tag) { return l.rCampo(tcDe2, QString::fromLatin1(tag)).AsFloat(); };
    bool ok = false;

    bool result = false;
    try {
        // The event standing shallowest (the root, or under procEventoNFe or envEvento), its fields
        // only inside its own infEvento, its signature its own Signature.
        int profEvento = -1;
        // profEvento stays -1 when there is no evento, which lets an answer at any depth pass
        // later.
        if (!l.rElemento(1, QStringLiteral("evento")).isEmpty()) {
            profEvento = l.rProfundidade(1);
            if (!l.rElemento(2, QStringLiteral("infEvento")).isEmpty()) {
                TInfEvento& inf = InfEvento;
                inf.id = l.rAtributoDaMarca(QStringLiteral("Id"));
                inf.SetcOrgao(inteiro("cOrgao"));
                inf.tpAmb = StrToTpAmb(ok, texto("tpAmb"));
                // The author (CNPJ or CPF) from before detEvento, where a recipient's document may lie.
                const QString infEvento = l.Grupo;
                const qsizetype fimAutor = infEvento.indexOf(QLatin1String("<detEvento"));
                // Without a detEvento the whole group is searched; e.g. with <CNPJ>A</CNPJ> before
                // <detEvento> and <CNPJ>B</CNPJ> inside it, the author is A.
                l.Grupo = fimAutor >= 0 ? infEvento.left(fimAutor) : infEvento;
                inf.CNPJ = l.rCampoCNPJCPF();
                // Restored so that the later fields, read from the whole infEvento, see past
                // detEvento.
                l.Grupo = infEvento;
                inf.chNFe = texto("chNFe");
                inf.dhEvento = dataHora("dhEvento");
                inf.tpEvento = StrToTpEventoNFe(ok, texto("tpEvento"));
                inf.nSeqEvento = inteiro("nSeqEvento");
                // The version is read as a number and turned back into text through FloatToStr.
                inf.versaoEvento = FloatToStr(decimal("verEvento"));

                if (!l.rExtrai(3, QStringLiteral("detEvento")).isEmpty()) {
                    TDetEvento& det = inf.detEvento;
                    det.descEvento = texto("descEvento");
                    det.xCorrecao = texto("xCorrecao");
                    det.setxCondUso(texto("xCondUso"));
                    det.nProt = texto("nProt");
                    det.xJust = texto("xJust");
                    det.cOrgaoAutor = inteiro("cOrgaoAutor");
                    det.tpAutor = StrToTipoAutor(ok, texto("tpAutor"));
                    det.verAplic = texto("verAplic");
                    det.dhEmi = dataHora("dhEmi");
                    det.tpNF = StrToTpNF(ok, texto("tpNF"));
                    det.IE = texto("IE");
                    // The values lie inside dest (model 55) or directly in detEvento (model 65).
                    const double vNF = decimal("vNF");
                    const double vICMS = decimal("vICMS");
                    const double vST = decimal("vST");
                    if (!l.rExtrai(4, QStringLiteral("dest")).isEmpty()) {
                        det.dest.UF = texto("UF");
                        det.dest.CNPJCPF = l.rCampoCNPJCPF();
                        det.dest.idEstrangeiro = texto("idEstrangeiro");
                        det.dest.IE = texto("IE");
                    }
                    det.vNF = vNF;
                    det.vICMS = vICMS;
                    det.vST = vST;
                }
            }
            // Selecting evento again makes it the group once more, so Signature is looked for
            // inside this event rather than inside infEvento.
            l.rElemento(1, QStringLiteral("evento"));
            if (!l.rElemento(2, QStringLiteral("Signature")).isEmpty()) {
                TSignature& sig = signature;
                const QString assinatura = l.Grupo;
                sig.URI = !l.rElemento(3, QStringLiteral("SignedInfo")).isEmpty() &&
                                  !l.rElemento(4, QStringLiteral("Reference")).isEmpty()
                              ? l.rAtributoDaMarca(QStringLiteral("URI"))
                              : QString();
                // SignedInfo and Reference narrowed the group; restoring it lets the values be
                // read from the whole Signature.
                l.Grupo = assinatura;
                sig.DigestValue = texto("DigestValue");
                sig.SignatureValue = texto("SignatureValue");
                sig.X509Certificate = texto("X509Certificate");
            }
            // An event alone already makes the call succeed, even without an infEvento.
            result = true;
        }

        // The answer standing shallowest, never one inside the event.
        const auto resposta = [&](const QString& tag) {
            return !l.rElemento(1, tag).isEmpty() && (profEvento < 0 || l.rProfundidade(1) <= profEvento);
        };
        // Without an answer the result says only whether an event was read.
        if (!resposta(QStringLiteral("retEnvEvento")) && !resposta(QStringLiteral("retEvento")))
            return result;

        versao = l.rAtributoDaMarca(QStringLiteral("versao"));
        idLote = inteiro("idLote");
        tpAmb = StrToTpAmb(ok, texto("tpAmb"));
        verAplic = texto("verAplic");
        cOrgao = inteiro("cOrgao");
        cStat = inteiro("cStat");
        xMotivo = texto("xMotivo");

        // Results are numbered from 1 and read until the first missing one.
        for (int n = 1;; ++n) {
            const QString grupo = l.rExtrai(2, QStringLiteral("infEvento"), QString(), n);
            if (grupo.isEmpty())
                break;
            TRetInfEvento& r = retEvento.New().RetInfEvento;
            // The raw group of each result is kept as UTF-8 bytes.
            r.XML = grupo.toUtf8();
            r.Id = l.rAtributoDaMarca(QStringLiteral("Id"));
            r.tpAmb = StrToTpAmb(ok, texto("tpAmb"));
            r.verAplic = texto("verAplic");
            r.cOrgao = inteiro("cOrgao");
            r.cStat = inteiro("cStat");
            r.xMotivo = texto("xMotivo");
            r.chNFe = texto("chNFe");
            r.tpEvento = StrToTpEventoNFe(ok, texto("tpEvento"));
            r.xEvento = texto("xEvento");
            r.nSeqEvento = inteiro("nSeqEvento");
            r.CNPJDest = texto("CNPJDest");
            // A recipient holds either a CNPJ or a CPF; both land in CNPJDest.
            if (r.CNPJDest.isEmpty())
                r.CNPJDest = texto("CPFDest");
            r.emailDest = texto("emailDest");
            r.cOrgaoAutor = inteiro("cOrgaoAutor");
            r.dhRegEvento = dataHora("dhRegEvento");
            r.nProt = texto("nProt");
            // Each pending key is read from the group of its own chNFePend element.
            for (int m = 1; !l.rExtrai(3, QStringLiteral("chNFePend"), QString(), m).isEmpty(); ++m)
                r.chNFePend.New().ChavePend = texto("chNFePend");
        }
        result = true;
    } catch (const std::exception&) {
        // Fields and results read before the exception stay as they were set.
        result = false;
    }
    return result;
}

}  // namespace fiscal
