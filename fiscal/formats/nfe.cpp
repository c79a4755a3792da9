/*
 * Holds the bodies of the invoice model's few methods that carry logic: the version attribute
 * text, the fuel description lookup, and the group-by-group copy of a whole invoice that TNFe's
 * copy constructor and operator= both rely on.
 */
#include "fiscal/formats/nfe.h"

#include "fiscal/base/format_settings.h"

#include <array>

namespace fiscal {

QString TInfNFe::GetVersaoStr() const
{
    // Same fallback as GetVersao: when nothing above 0 is stored, the text is the 2.00 one.
    if (FVersao <= 0)
        return QStringLiteral("versao=\"2.00\"");
    TFormatSettings fs = PlatformFormatSettings();
    // A point is forced whatever the platform's locale, so a stored 4 formats as versao="4.00" and
    // never with a comma.
    fs.DecimalSeparator = QLatin1Char('.');
    return QStringLiteral("versao=\"") + FormatFloat(QStringLiteral("#0.00"), FVersao, fs) + QLatin1Char('"');
}

void TInfNFe::Assign(const TInfNFe& source)
{
    ID = source.ID;
    // Takes the effective version, not the raw field, so a source still holding 0 gives this copy
    // an explicit 2.0.
    FVersao = source.GetVersao();
}

QString TveicProd::getCombDescricao() const
{
    static const std::array<const char*, 18> kTexts = {
        "01 - ALCOOL",
        "02 - GASOLINA",
        "03 - DIESEL",
        "04 - GASOGENIO",
        "05 - GAS METANO",
        "06 - ELETRICO/FONTE INTERNA",
        "07 - ELETRICO/FONTE EXTERNA",
        "08 - GASOL/GAS NATURAL COMBUSTIVEL",
        "09 - ALCOOL/GAS NATURAL COMBUSTIVEL",
        "10 - DIESEL/GAS NATURAL COMBUSTIVEL",
        "11 - VIDE/CAMPO/OBSERVACAO",
        "12 - ALCOOL/GAS NATURAL VEICULAR",
        "13 - GASOLINA/GAS NATURAL VEICULAR",
        "14 - DIESEL/GAS NATURAL VEICULAR",
        "15 - GAS NATURAL VEICULAR",
        "16 - ALCOOL/GASOLINA",
        "17 - GASOLINA/ALCOOL/GAS NATURAL",
        "18 - GASOLINA/ELETRICO",
    };
    bool ok = false;
    // Trimmed, then parsed: " 02" gives 2 and the text "02 - GASOLINA"; "19", "abc" or an empty
    // tpComb fail the range or parse test and come back unchanged.
    const int code = tpComb.trimmed().toInt(&ok);
    if (ok && code >= 1 && code <= 18)
        return QString::fromLatin1(kTexts[static_cast<std::size_t>(code - 1)]);
    return tpComb;
}

void TNFe::Assign(const TNFe& source)
{
    // Self-assignment through operator= ends here, so no group is copied onto itself.
    if (this == &source)
        return;
    infNFe.Assign(source.infNFe);
    Ide.Assign(source.Ide);
    Emit.Assign(source.Emit);
    Avulsa.Assign(source.Avulsa);
    Dest.Assign(source.Dest);
    Retirada.Assign(source.Retirada);
    Entrega.Assign(source.Entrega);
    autXML.Assign(source.autXML);
    Det.Assign(source.Det);
    Total.Assign(source.Total);
    Transp.Assign(source.Transp);
    Cobr.Assign(source.Cobr);
    pag.Assign(source.pag);
    InfAdic.Assign(source.InfAdic);
    exporta.Assign(source.exporta);
    compra.Assign(source.compra);
    cana.Assign(source.cana);
    infNFeSupl.Assign(source.infNFeSupl);
    signature.Assign(source.signature);
    procNFe.Assign(source.procNFe);
    infRespTec.Assign(source.infRespTec);
}

}  // namespace fiscal
