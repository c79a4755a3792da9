#include "fiscal/component/ini/nfe_ini.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"

#include <QFileInfo>

namespace fiscal {

namespace {

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each "\xHH" becomes its byte, in one pass: a decoded byte is never read again as part of
// another sequence, so the writer's "\x5C" for a backslash reads back as one.
QByteArray DecodificarEscapes(const QByteArray& s)
{
    QByteArray out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && Hex(s[i + 2]) >= 0 && Hex(s[i + 3]) >= 0) {
            out += static_cast<char>(Hex(s[i + 2]) * 16 + Hex(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The INI from a file name (no line feed, the file exists) or from the text itself.
void CarregarIni(const QString& AIniString, TMemIniFile& ini)
{
    if (!AIniString.contains(QLatin1Char('\n')) && !AIniString.isEmpty() && QFileInfo(AIniString).isFile())
        LerIniArquivoOuString(AIniString.toUtf8(), ini);
    else
        ini.SetStrings(UTF8ToNativeString(DecodificarEscapes(AIniString.toUtf8())));
}

}  // namespace

bool NotaFiscal::LerArqIni(const QString& AIniString)
{
    TMemIniFile ini;
    CarregarIni(AIniString, ini);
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
        Delete(Count() - 1);
        throw;
    }
    return Count() > 0;
}

QString TNotasFiscais::GerarIni()
{
    return Count() == 0 ? QString() : Items(0).GerarNFeIni();
}

}  // namespace fiscal
