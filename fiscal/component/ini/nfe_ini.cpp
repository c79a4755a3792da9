#include "fiscal/component/ini/nfe_ini.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QFileInfo>

namespace fiscal {

namespace {

int Hex(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The code of a "\xHH" at i, or -1.
int Escape(const QString& s, qsizetype i)
{
    if (s[i] != QLatin1Char('\\') || i + 3 >= s.size() || s[i + 1] != QLatin1Char('x'))
        return -1;
    const int alto = Hex(s[i + 2]);
    const int baixo = Hex(s[i + 3]);
    return alto < 0 || baixo < 0 ? -1 : alto * 16 + baixo;
}

// Each "\xHH" becomes the character of that code in the text's 8-bit code page (Windows-1252),
// in one pass: a decoded character is never read again as part of another sequence, so the
// writer's "\x5C" for a backslash reads back as one.
QString DecodificarEscapes(const QString& s)
{
    if (!s.contains(QLatin1String("\\x")))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const int codigo = Escape(s, i);
        if (codigo >= 0) {
            out += Cp1252ToString(QByteArray(1, static_cast<char>(codigo)));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A file keeps its "\xHH" as written, except the writer's own escape of a backslash: "\x5C"
// before "x" and two hexadecimal digits.
QString DesfazerEscapesDoEscritor(const QString& s)
{
    if (!s.contains(QLatin1String("\\x5")))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (Escape(s, i) == 0x5C && i + 6 < s.size() && s[i + 4] == QLatin1Char('x') && Hex(s[i + 5]) >= 0 &&
            Hex(s[i + 6]) >= 0) {
            out += QLatin1Char('\\');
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
        ini.SetStrings(DesfazerEscapesDoEscritor(DecodeText(ReadFileBytes(AIniString))));
    else
        ini.SetStrings(DecodificarEscapes(AIniString));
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
