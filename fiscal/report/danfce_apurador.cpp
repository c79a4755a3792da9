/*
 * Sets up the audit window's receipt printout. It links the printout to the invoice component and
 * sets the NFC-e layout, the system name, the margins, two-decimal masks for quantity and unit
 * price, and the item-line font.
 */
#include "fiscal/report/danfce_apurador.h"

#include "fiscal/component/dfe_component.h"

namespace fiscal {

void ConfigurarDANFCeApurador(TRORuNFeDANFCeFortes& DANFCe, TRORuNFe& RORuNFe)
{
    DANFCe.SetRORuNFe(&RORuNFe);
    DANFCe.SetTipoDANFE(TpcnTipoImpressao::tiNFCe);
    DANFCe.Sistema = QStringLiteral("Brivanta");
    DANFCe.ImprimeNomeFantasia = true;
    DANFCe.MostraSetup = true;
    DANFCe.MargemSuperior = 0.8;
    DANFCe.MargemInferior = 0.8;
    DANFCe.MargemEsquerda = 0.6;
    DANFCe.MargemDireita = 0.51;
    // CasasDecimais returns a reference, so these edits change the printout's own settings.
    TCasasDecimais& casas = DANFCe.CasasDecimais();
    casas.Formato = TDetFormato::tdetInteger;
    casas.SetqCom(2);
    casas.SetvUnCom(2);
    casas.MaskqCom = QStringLiteral(",0.00");
    casas.MaskvUnCom = QStringLiteral(",0.00");
    DANFCe.FonteLinhaItem = report::Font{QStringLiteral("Lucida Console"), 9, false, false, Qt::black};
}

}  // namespace fiscal
