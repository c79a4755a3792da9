/*
 * Reads an invoice from INI text and writes one back as INI, both for a single invoice and for the
 * collection. Before parsing, reading takes the version, environment and emission form defaults
 * from the component's configuration, and afterwards it regenerates the XML. Writing refuses an
 * invoice whose access key does not validate.
 */
#include "fiscal/component/nfe_ini.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/nota_fiscal.h"

namespace fiscal {

bool NotaFiscal::LerArqIni(const QString& AIniString)
{
    TMemIniFile ini;
    LerIniArquivoOuString(AIniString.toUtf8(), ini);
    TConfiguracoesNFe& conf = Configuracoes();
    TNFeIniPadroes padroes;
    padroes.Versao = VersaoDFToStr(conf.Geral().VersaoDF);
    padroes.tpAmb = TpAmbToStr(conf.WebServices().Ambiente);
    padroes.tpEmis = TpEmisToStr(conf.Geral().FormaEmissao);
    LerNFeIni(ini, *FNFe, padroes);
    GerarXML();
    return true;
}

QString NotaFiscal::GerarNFeIni()
{
    if (!ValidarChave(FNFe->infNFe.ID))
        throw ERORuNFeException(ModeloDFToPrefixo(Configuracoes().Geral().ModeloDF()) +
                                QStringLiteral(" Inconsistente para gerar INI. Chave Inválida."));
    return GerarNFeIniTexto(*FNFe);
}

bool TNotasFiscais::LoadFromIni(const QString& AIniString)
{
    NotaFiscal& nota = Add();
    try {
        nota.LerArqIni(AIniString);
    } catch (...) {
        // The failed item is the last one added, so removing it leaves no half-read invoice before
        // the exception is rethrown.
        Delete(Count() - 1);
        throw;
    }
    return Count() > 0;
}

QString TNotasFiscais::GerarIni()
{
    // Only the first invoice is written, and an empty collection yields an empty string.
    return Count() == 0 ? QString() : Items(0).GerarNFeIni();
}

}  // namespace fiscal
