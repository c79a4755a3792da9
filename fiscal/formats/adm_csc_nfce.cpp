/*
 * Builds the CSC administration request into the generator's XML text and reads the authority's
 * answer back through the reader. GerarXML clears the generator's text and alerts, then writes the
 * root group with the namespace and escaped version, the three fixed fields and, for a revocation,
 * the dadosCsc group. It reports success as an empty alert list. LerXml cuts retAdmCscNFCe out of
 * Leitor.Arquivo and reads the header fields, then adds one collection item per dadosCsc group, so
 * Arquivo must be filled before it is called.
 */
#include "fiscal/formats/adm_csc_nfce.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/nfe.h"

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// The number with at least six digits ("000002").
QString SeisDigitos(int n)
{
    // Works on the absolute value widened to 64 bits, so even the smallest int has a positive
    // magnitude. For example, -42 gives "000042" here and "-000042" below. A value longer than six
    // digits is kept whole.
    const QString digitos = QString::number(qAbs(qint64(n))).rightJustified(6, QLatin1Char('0'));
    return n < 0 ? QLatin1Char('-') + digitos : digitos;
}

}  // namespace

bool TAdmCSCNFCe::GerarXML()
{
    TGerador& g = Gerador;
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    g.wGrupo(QStringLiteral("admCscNFCe ") + NAME_SPACE + QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wCampo(tcStr, QStringLiteral("AP03"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(tpAmb),
             QStringLiteral("Identificação do Ambiente"));
    g.wCampo(tcStr, QStringLiteral("AP04"), QStringLiteral("indOp"), 1, 1, 1, IndOperacaoToStr(indOP),
             QStringLiteral("Indicador de Operação"));
    g.wCampo(tcStr, QStringLiteral("AP05"), QStringLiteral("raizCNPJ"), 8, 8, 1, raizCNPJ,
             QStringLiteral("Raiz do CNPJ"));
    // Only a revocation carries dadosCsc; any other indOP writes just tpAmb, indOp and raizCNPJ.
    if (indOP == TpcnIndOperacao::ioRevogaCSC) {
        g.wGrupo(QStringLiteral("dadosCsc"));
        // For example, idCsc 2 becomes "000002", which fills the exact 6..6 size of the field.
        g.wCampo(tcStr, QStringLiteral("AP07"), QStringLiteral("idCsc"), 6, 6, 1, SeisDigitos(idCsc),
                 QStringLiteral("Identificador do CSC"));
        // Marks where this field's alerts begin, so the scrub below touches only alerts raised for
        // codigoCsc and leaves earlier ones as written.
        const qsizetype antes = g.ListaDeAlertas.size();
        g.wCampo(tcStr, QStringLiteral("AP08"), QStringLiteral("codigoCsc"), 16, 16, 1, codigoCsc,
                 QStringLiteral("Código do CSC"));
        // A size alert quotes the value; the code must not reach the alerts.
        if (!codigoCsc.isEmpty())
            for (qsizetype i = antes; i < g.ListaDeAlertas.size(); ++i)
                g.ListaDeAlertas[i].replace(QStringLiteral(" [") + codigoCsc + QLatin1Char(']'), QString());
        g.wGrupo(QStringLiteral("/dadosCsc"));
    }
    g.wGrupo(QStringLiteral("/admCscNFCe"));
    return g.ListaDeAlertas.isEmpty();
}

QString TAdmCSCNFCe::ObterNomeArquivo() const
{
    // The name comes from the local clock to the second, so two requests in the same second get
    // the same file name.
    return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), Now()) + QStringLiteral("-ped-csc.xml");
}

bool TRetAdmCSCNFCe::LerXml()
{
    TLeitor& l = Leitor;
    bool ok = false;
    try {
        l.Grupo = l.Arquivo;
        // A missing answer group returns false before any field is assigned.
        if (l.rExtrai(1, QStringLiteral("retAdmCscNFCe")).isEmpty())
            return false;
        versao = l.rAtributo(QStringLiteral("versao"));
        // The ok flag from the conversions is not checked, so an unrecognised tpAmb or indOp does
        // not stop the read.
        tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, QStringLiteral("tpAmb")).AsString());
        indOP = StrToIndOperacao(ok, l.rCampo(tcStr, QStringLiteral("indOp")).AsString());
        cStat = l.rCampo(tcInt, QStringLiteral("cStat")).AsInteger();
        xMotivo = l.rCampo(tcStr, QStringLiteral("xMotivo")).AsString();

        int i = 1;
        // i counts dadosCsc groups from 1, and the loop ends at the first index that yields
        // nothing.
        for (; !l.rExtrai(2, QStringLiteral("dadosCsc"), QString(), i).isEmpty(); ++i) {
            TRetdadosCscCollectionItem& item = dadosCsc.New();
            item.idCsc = l.rCampo(tcInt, QStringLiteral("idCsc")).AsInteger();
            item.codigoCsc = l.rCampo(tcStr, QStringLiteral("codigoCsc")).AsString();
        }
        // If i is still 1, no group was found, and one default item (idCsc 0, empty code) is
        // added.
        if (i == 1)
            dadosCsc.New();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fiscal
