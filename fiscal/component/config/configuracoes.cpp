/*
 * Implements the component's settings groups. Each setter normalizes its value, stores it and,
 * when the root has an owning component, pushes it into that component's TDFeSSL facade.
 * TGeralConf keeps the SSL backend preset and its three parts consistent through SetSSLLib and
 * RecalcSSLLib. Every group reads and writes a TMemIniFile through GravarIni and LerIni, using the
 * shared "DFe" and "Proxy" sections plus the root's SessaoIni for product keys; TGeralConf,
 * TWebServicesConf and TRespTecConf skip their product keys while that name is empty. Secrets pass
 * through StrCrypt and Base64. TConfiguracoes builds the five groups through virtual factories and
 * hands Assign, GravarIni and LerIni to each group in a fixed order.
 */
#include "fiscal/component/config/configuracoes.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/exception.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/component/dfe_component.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace fiscal {

namespace {

// Turns narrow constants such as CDFeSessaoIni and CFormatoAlertaPadrao into QString, reading them
// as Latin-1.
QString S(const char* s) { return QString::fromLatin1(s); }

// An enumeration stored by its position; a number outside the type keeps the current value.
template <class E>
E LerEnum(const TMemIniFile& ini, const QString& sec, const QString& key, E atual, int quantos)
{
    // A missing key also yields atual, so an absent entry and an out-of-range one both leave the
    // setting as it is. With quantos 4, a stored 3 is taken, while a stored 4 or -1 is dropped.
    const int v = ini.ReadInteger(sec, key, static_cast<int>(atual));
    return (v >= 0 && v < quantos) ? static_cast<E>(v) : atual;
}

// Writes the enumerator's position as an integer, the form LerEnum reads back, so reordering an
// enumeration changes what saved files mean.
template <class E>
void GravarEnum(TMemIniFile& ini, const QString& sec, const QString& key, E valor)
{
    ini.WriteInteger(sec, key, static_cast<int>(valor));
}

// Text as the 8-bit bytes a peer stores: Windows-1252 when the code page holds it, else UTF-8.
QByteArray TextoParaBytes(const QString& s)
{
    // One character the code page cannot hold sends the whole string to UTF-8, so a value is never
    // stored half in each encoding.
    for (QChar c : s)
        if (!Cp1252Holds(c))
            return s.toUtf8();
    return StringToCp1252(s);
}

// Turns stored bytes back into text through DecodeText; this is the read side of TextoParaBytes,
// used for the proxy password.
QString BytesParaTexto(const QByteArray& b) { return DecodeText(b); }

// Base64 that is not Base64 reads as nothing.
QByteArray DecodificarBase64(const QString& texto)
{
    const QByteArray ascii = texto.trimmed().toLatin1();
    // Surrounding whitespace is ignored. With AbortOnBase64DecodingErrors any invalid character
    // makes the decode fail, and the failure is returned as an empty array rather than as partial
    // bytes.
    const auto r = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!r || texto.trimmed().size() != ascii.size())
        return QByteArray();
    return *r;
}

// The facade the settings are mirrored into; none without an owning component.
TDFeSSL* Facade(const TConfiguracoes* c) { return c != nullptr ? c->SSL() : nullptr; }

// The key is the current time rendered through FormatDateTime into Latin-1 bytes, so each SetSenha
// that stores a new value usually gets a different key.
QByteArray ChaveHoraAtual() { return FormatDateTime(QStringLiteral("hhnnsszzz"), Now()).toLatin1(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geral

TGeralConf::TGeralConf(TConfiguracoes* AOwner) : TRORuComponent(AOwner), FConfiguracoes(AOwner) {}

// Applies a preset by setting the three backend parts in turn. FCalcSSLLib is cleared first so the
// part setters do not recalculate FSSLLib from a half-applied triple. The catch turns
// recalculation back on before rethrowing, so a failing facade call cannot leave it off. libCustom
// changes no part and only relabels the current triple.
void TGeralConf::SetSSLLib(TSSLLib AValue)
{
    FCalcSSLLib = false;
    try {
        switch (AValue) {
        case TSSLLib::libNone:
            SetSSLCryptLib(TSSLCryptLib::cryNone);
            SetSSLHttpLib(TSSLHttpLib::httpNone);
            SetSSLXmlSignLib(TSSLXmlSignLib::xsNone);
            break;
        case TSSLLib::libOpenSSL:
            SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
            SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
            SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
            break;
        case TSSLLib::libCapicom:
            SetSSLCryptLib(TSSLCryptLib::cryCapicom);
            SetSSLHttpLib(TSSLHttpLib::httpWinINet);
            SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
            break;
        case TSSLLib::libCapicomSoap:
            SetSSLCryptLib(TSSLCryptLib::cryCapicom);
            SetSSLHttpLib(TSSLHttpLib::httpIndy);
            SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
            break;
        case TSSLLib::libWinCrypt:
            SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
            SetSSLHttpLib(TSSLHttpLib::httpWinHttp);
            SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
            break;
        case TSSLLib::libCustom:
            break;
        }
    } catch (...) {
        FCalcSSLLib = true;
        throw;
    }
    FCalcSSLLib = true;
    // Assigned after the parts, so a requested libCustom stays even when the current triple
    // matches a preset; the next part setter recalculates the label.
    FSSLLib = AValue;
}

// SetSSLHttpLib and SetSSLXmlSignLib follow the same pattern. The value is pushed to the facade
// before it is stored, so if the facade throws, the field keeps its old value. Afterwards, unless
// SetSSLLib is mid-preset, the preset label is recomputed from the new triple.
void TGeralConf::SetSSLCryptLib(TSSLCryptLib AValue)
{
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetSSLCryptLib(AValue);
    FSSLCryptLib = AValue;
    if (FCalcSSLLib)
        RecalcSSLLib();
}

void TGeralConf::SetSSLHttpLib(TSSLHttpLib AValue)
{
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetSSLHttpLib(AValue);
    FSSLHttpLib = AValue;
    if (FCalcSSLLib)
        RecalcSSLLib();
}

void TGeralConf::SetSSLXmlSignLib(TSSLXmlSignLib AValue)
{
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetSSLXmlSignLib(AValue);
    FSSLXmlSignLib = AValue;
    if (FCalcSSLLib)
        RecalcSSLLib();
}

// Maps the current triple back to its preset by an exact match on all three parts, falling back to
// libCustom. For example, cryCapicom, httpIndy and xsMsXmlCapicom give libCapicomSoap, while
// cryCapicom with httpWinHttp and xsMsXmlCapicom matches no row and gives libCustom. The rows must
// stay in step with the switch in SetSSLLib.
void TGeralConf::RecalcSSLLib()
{
    struct Preset {
        TSSLLib lib;
        TSSLCryptLib cry;
        TSSLHttpLib http;
        TSSLXmlSignLib xs;
    };
    static const Preset presets[] = {
        {TSSLLib::libOpenSSL, TSSLCryptLib::cryOpenSSL, TSSLHttpLib::httpOpenSSL, TSSLXmlSignLib::xsXmlSec},
        {TSSLLib::libNone, TSSLCryptLib::cryNone, TSSLHttpLib::httpNone, TSSLXmlSignLib::xsNone},
        {TSSLLib::libCapicom, TSSLCryptLib::cryCapicom, TSSLHttpLib::httpWinINet, TSSLXmlSignLib::xsMsXmlCapicom},
        {TSSLLib::libCapicomSoap, TSSLCryptLib::cryCapicom, TSSLHttpLib::httpIndy, TSSLXmlSignLib::xsMsXmlCapicom},
        {TSSLLib::libWinCrypt, TSSLCryptLib::cryWinCrypt, TSSLHttpLib::httpWinHttp, TSSLXmlSignLib::xsLibXml2},
    };
    for (const Preset& p : presets) {
        if (p.cry == FSSLCryptLib && p.http == FSSLHttpLib && p.xs == FSSLXmlSignLib) {
            FSSLLib = p.lib;
            return;
        }
    }
    FSSLLib = TSSLLib::libCustom;
}

// TpEmisToStr yields the emission code as text and toInt parses it; text that is not a number
// gives 0.
int TGeralConf::FormaEmissaoCodigo() const { return TpEmisToStr(FormaEmissao).toInt(); }

QString TGeralConf::FormatoAlerta() const
{
    static const char* const marcas[] = {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"};
    // A stored template is used only if it is non-empty and contains at least one of the five
    // placeholders. For example, "Falha: %MSG%" is kept, while "Falha" or an empty string yields
    // CFormatoAlertaPadrao.
    if (!FFormatoAlerta.isEmpty())
        for (const char* m : marcas)
            if (FFormatoAlerta.contains(S(m)))
                return FFormatoAlerta;
    return S(CFormatoAlertaPadrao);
}

void TGeralConf::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TGeralConf*>(Source);
    if (src == nullptr)
        return;
    // Sources that are not TGeralConf are ignored. SetSSLLib runs first so the preset is applied,
    // then the exact parts overwrite it and the last part setter recomputes the label. The alert
    // template is copied through the getter, so a template without placeholders arrives as the
    // default text.
    SetSSLLib(src->SSLLib());
    SetSSLCryptLib(src->SSLCryptLib());
    SetSSLHttpLib(src->SSLHttpLib());
    SetSSLXmlSignLib(src->SSLXmlSignLib());
    FormaEmissao = src->FormaEmissao;
    Salvar = src->Salvar;
    ExibirErroSchema = src->ExibirErroSchema;
    SetFormatoAlerta(src->FormatoAlerta());
    RetirarAcentos = src->RetirarAcentos;
    RetirarEspacos = src->RetirarEspacos;
    ValidarDigest = src->ValidarDigest;
}

void TGeralConf::GravarIni(TMemIniFile& AIni) const
{
    const QString dfe = S(CDFeSessaoIni);
    // The backend parts always go to the shared "DFe" section.
    GravarEnum(AIni, dfe, QStringLiteral("SSLCryptLib"), FSSLCryptLib);
    GravarEnum(AIni, dfe, QStringLiteral("SSLHttpLib"), FSSLHttpLib);
    GravarEnum(AIni, dfe, QStringLiteral("SSLXmlSignLib"), FSSLXmlSignLib);

    // SessaoIni is empty in a plain TConfiguracoes, and then only the shared section is written.
    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    GravarEnum(AIni, s, QStringLiteral("FormaEmissao"), FormaEmissao);
    AIni.WriteBool(s, QStringLiteral("SalvarGer"), Salvar);
    AIni.WriteBool(s, QStringLiteral("ExibirErroSchema"), ExibirErroSchema);
    AIni.WriteString(s, QStringLiteral("FormatoAlerta"), FormatoAlerta());
    AIni.WriteBool(s, QStringLiteral("RetirarAcentos"), RetirarAcentos);
    AIni.WriteBool(s, QStringLiteral("RetirarEspacos"), RetirarEspacos);
    AIni.WriteBool(s, QStringLiteral("IdentarXML"), IdentarXML);
    AIni.WriteBool(s, QStringLiteral("ValidarDigest"), ValidarDigest);
}

void TGeralConf::LerIni(const TMemIniFile& AIni)
{
    const QString dfe = S(CDFeSessaoIni);
    // Each value is read with the current one as its default, so missing keys change nothing. The
    // part setters are used so the facade and the preset label follow the file.
    SetSSLCryptLib(LerEnum(AIni, dfe, QStringLiteral("SSLCryptLib"), FSSLCryptLib, 4));
    SetSSLHttpLib(LerEnum(AIni, dfe, QStringLiteral("SSLHttpLib"), FSSLHttpLib, 5));
    SetSSLXmlSignLib(LerEnum(AIni, dfe, QStringLiteral("SSLXmlSignLib"), FSSLXmlSignLib, 5));

    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    FormaEmissao = LerEnum(AIni, s, QStringLiteral("FormaEmissao"), FormaEmissao, 9);
    Salvar = AIni.ReadBool(s, QStringLiteral("SalvarGer"), Salvar);
    ExibirErroSchema = AIni.ReadBool(s, QStringLiteral("ExibirErroSchema"), ExibirErroSchema);
    // The template read here defaults to the effective one and is stored unchecked; FormatoAlerta
    // applies the placeholder rule when it is read.
    SetFormatoAlerta(AIni.ReadString(s, QStringLiteral("FormatoAlerta"), FormatoAlerta()));
    RetirarAcentos = AIni.ReadBool(s, QStringLiteral("RetirarAcentos"), RetirarAcentos);
    RetirarEspacos = AIni.ReadBool(s, QStringLiteral("RetirarEspacos"), RetirarEspacos);
    IdentarXML = AIni.ReadBool(s, QStringLiteral("IdentarXML"), IdentarXML);
    ValidarDigest = AIni.ReadBool(s, QStringLiteral("ValidarDigest"), ValidarDigest);
}

TGeralConfNFe::TGeralConfNFe(TConfiguracoes* AOwner) : TGeralConf(AOwner) {}

// FModeloDFCodigo is recomputed on every change so ModeloDFCodigo never needs the conversion;
// non-numeric text from ModeloDFToStr gives 0.
void TGeralConfNFe::SetModeloDF(TpcnModeloDF AValue)
{
    FModeloDF = AValue;
    FModeloDFCodigo = ModeloDFToStr(AValue).toInt();
}

// Parses the trimmed text as an integer and stores it zero-padded to six digits: " 12 " becomes
// "000012" and "abc" becomes "000000". The early return compares the raw input with the padded
// value, so passing "000012" again does nothing, while "12" is parsed again to the same result.
void TGeralConfNFe::SetIdCSC(const QString& AValue)
{
    if (AValue == FIdCSC)
        return;
    bool ok = false;
    qint64 n = Trim(AValue).toLongLong(&ok);
    if (!ok)
        n = 0;
    FIdCSC = IntToStrZero(n, 6);
}

void TGeralConfNFe::SetCSC(const QString& AValue)
{
    if (AValue == FCSC)
        return;
    // Only surrounding whitespace is removed; the content is otherwise stored as given.
    FCSC = Trim(AValue);
}

void TGeralConfNFe::Assign(const TPersistent* Source)
{
    TGeralConf::Assign(Source);
    // The base part is copied from any TGeralConf. The NFe fields are copied only when the source
    // is also a TGeralConfNFe; otherwise they keep their values.
    const auto* src = dynamic_cast<const TGeralConfNFe*>(Source);
    if (src == nullptr)
        return;
    SetModeloDF(src->ModeloDF());
    VersaoDF = src->VersaoDF;
    AtualizarXMLCancelado = src->AtualizarXMLCancelado;
    SetIdCSC(src->IdCSC());
    SetCSC(src->CSC());
    VersaoQRCode = src->VersaoQRCode;
    CamposFatObrigatorios = src->CamposFatObrigatorios;
    ForcarGerarTagRejeicao938 = src->ForcarGerarTagRejeicao938;
}

void TGeralConfNFe::GravarIni(TMemIniFile& AIni) const
{
    TGeralConf::GravarIni(AIni);
    const QString s = FConfiguracoes->SessaoIni();
    AIni.WriteString(s, QStringLiteral("IdCSC"), FIdCSC);
    AIni.WriteString(s, QStringLiteral("CSC"), FCSC);
    GravarEnum(AIni, s, QStringLiteral("ModeloDF"), FModeloDF);
    GravarEnum(AIni, s, QStringLiteral("VersaoDF"), VersaoDF);
    AIni.WriteBool(s, QStringLiteral("AtualizarXMLCancelado"), AtualizarXMLCancelado);
    GravarEnum(AIni, s, QStringLiteral("VersaoQRCode"), VersaoQRCode);
    AIni.WriteBool(s, QStringLiteral("CamposFatObrigatorios"), CamposFatObrigatorios);
    // ForcarGerarTagRejeicao938 is stored under the key TagNT2018005, and LerIni reads that same
    // key, so both must change together.
    GravarEnum(AIni, s, QStringLiteral("TagNT2018005"), ForcarGerarTagRejeicao938);
}

void TGeralConfNFe::LerIni(const TMemIniFile& AIni)
{
    TGeralConf::LerIni(AIni);
    const QString s = FConfiguracoes->SessaoIni();
    SetIdCSC(AIni.ReadString(s, QStringLiteral("IdCSC"), FIdCSC));
    SetCSC(AIni.ReadString(s, QStringLiteral("CSC"), FCSC));
    // ModeloDF goes through SetModeloDF so its numeric code follows. Each enumeration is
    // range-checked by LerEnum against the count given.
    SetModeloDF(LerEnum(AIni, s, QStringLiteral("ModeloDF"), FModeloDF, 2));
    VersaoDF = LerEnum(AIni, s, QStringLiteral("VersaoDF"), VersaoDF, 4);
    AtualizarXMLCancelado = AIni.ReadBool(s, QStringLiteral("AtualizarXMLCancelado"), AtualizarXMLCancelado);
    VersaoQRCode = LerEnum(AIni, s, QStringLiteral("VersaoQRCode"), VersaoQRCode, 3);
    CamposFatObrigatorios = AIni.ReadBool(s, QStringLiteral("CamposFatObrigatorios"), CamposFatObrigatorios);
    ForcarGerarTagRejeicao938 = LerEnum(AIni, s, QStringLiteral("TagNT2018005"), ForcarGerarTagRejeicao938, 4);
}

// ---------------------------------------------------------------------------------------------
// WebServices

TWebServicesConf::TWebServicesConf(TConfiguracoes* AOwner) : TRORuComponent(AOwner), FConfiguracoes(AOwner) {}

TWebServicesConf::~TWebServicesConf() = default;

void TWebServicesConf::SetUF(const QString& AValue)
{
    // Looks the text up in DFeUF by exact, case-sensitive comparison and takes the code at the
    // same index from DFeUFCodigo, so the two tables must stay parallel. "sp" or an unknown state
    // leaves FUF and FUFCodigo unchanged.
    for (int i = 0; i < kDFeUFCount; ++i) {
        if (DFeUF[i] == AValue) {
            FUF = AValue;
            FUFCodigo = DFeUFCodigo[i];
            return;
        }
    }
}

int TWebServicesConf::AmbienteCodigo() const { return TpAmbToStr(Ambiente).toInt(); }

// All four proxy setters ignore a value equal to the current one. Otherwise they store it and push
// it to the facade when one exists; without an owner the value is only kept here.
void TWebServicesConf::SetProxyHost(const QString& AValue)
{
    if (AValue == FProxyHost)
        return;
    FProxyHost = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetProxyHost(AValue);
}

void TWebServicesConf::SetProxyPort(const QString& AValue)
{
    if (AValue == FProxyPort)
        return;
    FProxyPort = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetProxyPort(AValue);
}

void TWebServicesConf::SetProxyUser(const QString& AValue)
{
    if (AValue == FProxyUser)
        return;
    FProxyUser = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetProxyUser(AValue);
}

void TWebServicesConf::SetProxyPass(const QString& AValue)
{
    if (AValue == FProxyPass)
        return;
    FProxyPass = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetProxyPass(AValue);
}

void TWebServicesConf::SetTentativas(int AValue) { FTentativas = AValue <= 0 ? 5 : AValue; }

// Values up to and including 1000 become 1000: 0 and 1000 both give 1000, while 1001 stays 1001.
void TWebServicesConf::SetIntervaloTentativas(unsigned AValue) { FIntervaloTentativas = AValue <= 1000 ? 1000 : AValue; }

// TimeOut, TimeOutPorThread and SSLType also ignore equal values and forward changes to the
// facade; unlike the retry settings, no range is enforced.
void TWebServicesConf::SetTimeOut(int AValue)
{
    if (AValue == FTimeOut)
        return;
    FTimeOut = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetTimeOut(AValue);
}

void TWebServicesConf::SetTimeOutPorThread(bool AValue)
{
    if (AValue == FTimeOutPorThread)
        return;
    FTimeOutPorThread = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetTimeOutPorThread(AValue);
}

void TWebServicesConf::SetSSLType(TSSLType AValue)
{
    if (AValue == FSSLType)
        return;
    FSSLType = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetSSLType(AValue);
}

// An empty path, a path that is not a regular file, or an existing file with no text all return an
// empty string, which LerParams takes as the signal to use the built-in table.
QString TWebServicesConf::LerParamsIniServicos()
{
    const QString arq = FConfiguracoes->Arquivos().IniServicos();
    if (arq.isEmpty() || !QFileInfo(arq).isFile())
        return QString();
    return DecodeText(ReadFileBytes(arq));
}

QString TWebServicesConf::LerParamsInterno()
{
    // The built-in table is a Qt resource named by ResourceName; a missing resource gives an empty
    // string.
    QFile f(QStringLiteral(":/") + ResourceName);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return DecodeText(f.readAll());
}

void TWebServicesConf::LerParams()
{
    QString texto = LerParamsIniServicos();
    if (texto.isEmpty())
        texto = LerParamsInterno();
    // The alternation lists "\r\n" first so a Windows line ending counts as one break, not two. A
    // final line break leaves an empty last element, which is dropped: "a\nb\n" gives ["a","b"].
    // When both sources are empty, the single empty element is removed and no lines remain.
    FParams = texto.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    if (!FParams.isEmpty() && FParams.last().isEmpty())
        FParams.removeLast();
}

void TWebServicesConf::Assign(const TPersistent* Source)
{
    // Values go through the setters, so the retry limits apply again and the facade receives the
    // proxy, timeout and SSL type. Params is copied as the source already holds it, not reloaded.
    const auto* src = dynamic_cast<const TWebServicesConf*>(Source);
    if (src == nullptr)
        return;
    ResourceName = src->ResourceName;
    Visualizar = src->Visualizar;
    SetUF(src->UF());
    Ambiente = src->Ambiente;
    SetProxyHost(src->ProxyHost());
    SetProxyPort(src->ProxyPort());
    SetProxyUser(src->ProxyUser());
    SetProxyPass(src->ProxyPass());
    AguardarConsultaRet = src->AguardarConsultaRet;
    SetTentativas(src->Tentativas());
    SetIntervaloTentativas(src->IntervaloTentativas());
    AjustaAguardaConsultaRet = src->AjustaAguardaConsultaRet;
    Salvar = src->Salvar;
    QuebradeLinha = src->QuebradeLinha;
    SetSSLType(src->SSLType());
    SetTimeOut(src->TimeOut());
    SetTimeOutPorThread(src->TimeOutPorThread());
    SetParams(src->Params());
    FTimeZoneConf.Assign(&src->TimeZoneConf());
}

namespace {

// Keys the proxy password with ChaveCryptINI or, when that is blank after trimming, with the proxy
// host's bytes. A password saved with no INI key is then decoded with whatever host is loaded
// alongside it.
QByteArray ChaveProxy(const QByteArray& chaveCryptINI, const QString& host)
{
    return Trim(QString::fromLatin1(chaveCryptINI)).isEmpty() ? TextoParaBytes(host) : chaveCryptINI;
}

}  // namespace

void TWebServicesConf::GravarIni(TMemIniFile& AIni) const
{
    const QString dfe = S(CDFeSessaoIni);
    AIni.WriteString(dfe, QStringLiteral("UF"), FUF);
    GravarEnum(AIni, dfe, QStringLiteral("TimeZone.Modo"), FTimeZoneConf.ModoDeteccao());
    AIni.WriteString(dfe, QStringLiteral("TimeZone.Str"), FTimeZoneConf.TimeZoneStr());

    const QString proxy = S(CProxySessaoIni);
    AIni.WriteString(proxy, QStringLiteral("Servidor"), FProxyHost);
    AIni.WriteString(proxy, QStringLiteral("Porta"), FProxyPort);
    AIni.WriteString(proxy, QStringLiteral("Usuario"), FProxyUser);
    // The password always goes through StrCrypt and then Base64, unlike the certificate secrets,
    // which skip StrCrypt when ChaveCryptINI is empty.
    const QByteArray k = ChaveProxy(FConfiguracoes->ChaveCryptINI, FProxyHost);
    AIni.WriteString(proxy, QStringLiteral("Senha"),
                     QString::fromLatin1(StrCrypt(TextoParaBytes(FProxyPass), k).toBase64()));

    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    GravarEnum(AIni, s, QStringLiteral("Ambiente"), Ambiente);
    AIni.WriteBool(s, QStringLiteral("SalvarWS"), Salvar);
    AIni.WriteInteger(s, QStringLiteral("Timeout"), FTimeOut);
    AIni.WriteBool(s, QStringLiteral("TimeoutPorThread"), FTimeOutPorThread);
    AIni.WriteBool(s, QStringLiteral("Visualizar"), Visualizar);
    AIni.WriteBool(s, QStringLiteral("AjustaAguardaConsultaRet"), AjustaAguardaConsultaRet);
    AIni.WriteInteger(s, QStringLiteral("AguardarConsultaRet"), AguardarConsultaRet);
    AIni.WriteInteger(s, QStringLiteral("IntervaloTentativas"), FIntervaloTentativas);
    AIni.WriteInteger(s, QStringLiteral("Tentativas"), FTentativas);
    GravarEnum(AIni, s, QStringLiteral("SSLType"), FSSLType);
    AIni.WriteString(s, QStringLiteral("QuebradeLinha"), QuebradeLinha);
}

void TWebServicesConf::LerIni(const TMemIniFile& AIni)
{
    const QString dfe = S(CDFeSessaoIni);
    SetUF(AIni.ReadString(dfe, QStringLiteral("UF"), FUF));
    FTimeZoneConf.SetModoDeteccao(
        LerEnum(AIni, dfe, QStringLiteral("TimeZone.Modo"), FTimeZoneConf.ModoDeteccao(), 3));
    try {
        FTimeZoneConf.SetTimeZoneStr(AIni.ReadString(dfe, QStringLiteral("TimeZone.Str"), FTimeZoneConf.TimeZoneStr()));
    } catch (const Exception&) {
        // a malformed offset keeps the current one
    }

    const QString proxy = S(CProxySessaoIni);
    SetProxyHost(AIni.ReadString(proxy, QStringLiteral("Servidor"), FProxyHost));
    SetProxyPort(AIni.ReadString(proxy, QStringLiteral("Porta"), FProxyPort));
    SetProxyUser(AIni.ReadString(proxy, QStringLiteral("Usuario"), FProxyUser));
    // The key is computed after SetProxyHost, so a host-derived key uses the host just read from
    // the file, which is the one GravarIni wrote next to the password. Senha is read with no
    // default, and text that is not Base64 decodes to empty bytes.
    const QByteArray k = ChaveProxy(FConfiguracoes->ChaveCryptINI, FProxyHost);
    SetProxyPass(BytesParaTexto(StrCrypt(DecodificarBase64(AIni.ReadString(proxy, QStringLiteral("Senha"))), k)));

    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    Ambiente = LerEnum(AIni, s, QStringLiteral("Ambiente"), Ambiente, 2);
    Salvar = AIni.ReadBool(s, QStringLiteral("SalvarWS"), Salvar);
    SetTimeOut(AIni.ReadInteger(s, QStringLiteral("Timeout"), FTimeOut));
    SetTimeOutPorThread(AIni.ReadBool(s, QStringLiteral("TimeoutPorThread"), FTimeOutPorThread));
    Visualizar = AIni.ReadBool(s, QStringLiteral("Visualizar"), Visualizar);
    AjustaAguardaConsultaRet = AIni.ReadBool(s, QStringLiteral("AjustaAguardaConsultaRet"), AjustaAguardaConsultaRet);
    // Read as 64-bit so that negative and too-large values can be detected. Only 0 through
    // UINT_MAX are taken, so -1 or 5000000000 keep the current value.
    const qint64 aguardar = AIni.ReadInt64(s, QStringLiteral("AguardarConsultaRet"), AguardarConsultaRet);
    if (aguardar >= 0 && aguardar <= UINT_MAX)
        AguardarConsultaRet = static_cast<unsigned>(aguardar);
    const qint64 intervalo = AIni.ReadInt64(s, QStringLiteral("IntervaloTentativas"), FIntervaloTentativas);
    // Same range check; SetIntervaloTentativas then still raises anything up to 1000 to 1000.
    if (intervalo >= 0 && intervalo <= UINT_MAX)
        SetIntervaloTentativas(static_cast<unsigned>(intervalo));
    SetTentativas(AIni.ReadInteger(s, QStringLiteral("Tentativas"), FTentativas));
    SetSSLType(LerEnum(AIni, s, QStringLiteral("SSLType"), FSSLType, 7));
    QuebradeLinha = AIni.ReadString(s, QStringLiteral("QuebradeLinha"), QuebradeLinha);
}

// ---------------------------------------------------------------------------------------------
// Certificados

TCertificadosConf::TCertificadosConf(TConfiguracoes* AOwner) : TRORuComponent(AOwner), FConfiguracoes(AOwner) {}

void TCertificadosConf::SetArquivoPFX(const QString& AValue)
{
    if (AValue == FArquivoPFX)
        return;
    FArquivoPFX = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetArquivoPFX(AValue);
}

void TCertificadosConf::SetDadosPFX(const QByteArray& AValue)
{
    if (AValue == FDadosPFX)
        return;
    FDadosPFX = AValue;
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetDadosPFX(AValue);
}

// Spaces are removed, ASCII letters upper-cased and the result trimmed, so "ab 12 cd" becomes
// "AB12CD". The facade receives this normalized form.
void TCertificadosConf::SetNumeroSerie(const QString& AValue)
{
    if (AValue == FNumeroSerie)
        return;
    QString v = AValue;
    v.remove(QLatin1Char(' '));
    FNumeroSerie = Trim(UpperAscii(v));
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetNumeroSerie(FNumeroSerie);
}

// Applies StrCrypt with FK again to recover the value that was given to SetSenha.
QByteArray TCertificadosConf::Senha() const { return StrCrypt(FSenha, FK); }

void TCertificadosConf::SetSenha(const QByteArray& AValue)
{
    // An unchanged password is detected by encoding the new value with the current key and
    // comparing it with the stored form; in that case nothing is re-keyed or pushed. FK is empty
    // until the first call, so that call always stores.
    if (!FK.isEmpty() && StrCrypt(AValue, FK) == FSenha)
        return;
    // Otherwise a fresh key replaces FK before encoding, and the facade gets the value as given.
    FK = ChaveHoraAtual();
    FSenha = StrCrypt(AValue, FK);
    if (TDFeSSL* ssl = Facade(FConfiguracoes))
        ssl->SetSenha(AValue);
}

void TCertificadosConf::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TCertificadosConf*>(Source);
    if (src == nullptr)
        return;
    SetDadosPFX(src->DadosPFX());
    SetSenha(src->Senha());
    SetNumeroSerie(src->NumeroSerie());
    SetArquivoPFX(src->ArquivoPFX());
}

void TCertificadosConf::GravarIni(TMemIniFile& AIni) const
{
    const QString dfe = S(CDFeSessaoIni);
    const QByteArray& chave = FConfiguracoes->ChaveCryptINI;
    // Applies StrCrypt with ChaveCryptINI when that key is set, then Base64 for the text file;
    // with no key only Base64 is applied. The password is written from Senha(), so FK itself never
    // reaches the file.
    auto codificar = [&](const QByteArray& v) {
        return QString::fromLatin1((chave.isEmpty() ? v : StrCrypt(v, chave)).toBase64());
    };
    AIni.WriteString(dfe, QStringLiteral("ArquivoPFX"), FArquivoPFX);
    AIni.WriteString(dfe, QStringLiteral("DadosPFX"), codificar(FDadosPFX));
    AIni.WriteString(dfe, QStringLiteral("Senha"), codificar(Senha()));
    AIni.WriteString(dfe, QStringLiteral("NumeroSerie"), FNumeroSerie);
    AIni.WriteBool(dfe, QStringLiteral("VerificarValidade"), VerificarValidade);
}

void TCertificadosConf::LerIni(const TMemIniFile& AIni)
{
    const QString dfe = S(CDFeSessaoIni);
    const QByteArray& chave = FConfiguracoes->ChaveCryptINI;
    // Reverses codificar. Text that is not valid Base64 becomes empty bytes, which then replace
    // DadosPFX or the password, since these two keys are read without the current value as
    // default.
    auto decodificar = [&](const QString& texto) {
        const QByteArray v = DecodificarBase64(texto);
        return chave.isEmpty() ? v : StrCrypt(v, chave);
    };
    SetArquivoPFX(AIni.ReadString(dfe, QStringLiteral("ArquivoPFX"), FArquivoPFX));
    SetDadosPFX(decodificar(AIni.ReadString(dfe, QStringLiteral("DadosPFX"))));
    SetSenha(decodificar(AIni.ReadString(dfe, QStringLiteral("Senha"))));
    SetNumeroSerie(AIni.ReadString(dfe, QStringLiteral("NumeroSerie"), FNumeroSerie));
    VerificarValidade = AIni.ReadBool(dfe, QStringLiteral("VerificarValidade"), VerificarValidade);
}

// ---------------------------------------------------------------------------------------------
// RespTec

TRespTecConf::TRespTecConf(TConfiguracoes* AOwner) : TRORuComponent(AOwner), FConfiguracoes(AOwner) {}

void TRespTecConf::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TRespTecConf*>(Source);
    if (src == nullptr)
        return;
    SetIdCSRT(src->IdCSRT());
    SetCSRT(src->CSRT());
}

void TRespTecConf::GravarIni(TMemIniFile& AIni) const
{
    // Both values live only in the product section, so a plain TConfiguracoes with no SessaoIni
    // neither writes nor reads them.
    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    AIni.WriteInteger(s, QStringLiteral("IdCSRT"), FIdCSRT);
    AIni.WriteString(s, QStringLiteral("CSRT"), FCSRT);
}

void TRespTecConf::LerIni(const TMemIniFile& AIni)
{
    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    SetIdCSRT(AIni.ReadInteger(s, QStringLiteral("IdCSRT"), FIdCSRT));
    SetCSRT(AIni.ReadString(s, QStringLiteral("CSRT"), FCSRT));
}

// ---------------------------------------------------------------------------------------------
// Root

namespace {

TRORuDFe* DonoValido(TRORuComponent* AOwner)
{
    // A null owner is allowed and leaves FDFe null, so every facade forward is skipped. An owner
    // of any other type throws from the constructor's initializer, before any group exists.
    if (AOwner == nullptr)
        return nullptr;
    auto* dfe = dynamic_cast<TRORuDFe*>(AOwner);
    if (dfe == nullptr)
        throw ERORuDFeException(QStringLiteral("Owner de TConfiguracoes deve ser do tipo TRORuDFe"));
    return dfe;
}

}  // namespace

TConfiguracoes::TConfiguracoes(TRORuComponent* AOwner, SemGrupos) : TRORuComponent(AOwner), FDFe(DonoValido(AOwner)) {}

// Virtual calls made while a base constructor runs reach the base versions. So this constructor
// builds the default groups itself, and descendants use the SemGrupos constructor and call
// CriarGrupos from their own body, where their factory overrides are in effect.
TConfiguracoes::TConfiguracoes(TRORuComponent* AOwner) : TConfiguracoes(AOwner, SemGrupos{}) { CriarGrupos(); }

// Releases the groups explicitly in declaration order, Geral first, instead of the reverse order
// that automatic member destruction would use.
TConfiguracoes::~TConfiguracoes()
{
    FGeral.reset();
    FWebServices.reset();
    FCertificados.reset();
    FArquivos.reset();
    FRespTec.reset();
}

// Calling this again replaces every group with fresh defaults from the factories.
void TConfiguracoes::CriarGrupos()
{
    FGeral = CreateGeralConf();
    FWebServices = CreateWebServicesConf();
    FCertificados = CreateCertificadosConf();
    FArquivos = CreateArquivosConf();
    FRespTec = CreateRespTecConf();
}

std::unique_ptr<TGeralConf> TConfiguracoes::CreateGeralConf() { return std::make_unique<TGeralConf>(this); }
std::unique_ptr<TWebServicesConf> TConfiguracoes::CreateWebServicesConf()
{
    return std::make_unique<TWebServicesConf>(this);
}
std::unique_ptr<TCertificadosConf> TConfiguracoes::CreateCertificadosConf()
{
    return std::make_unique<TCertificadosConf>(this);
}
std::unique_ptr<TArquivosConf> TConfiguracoes::CreateArquivosConf() { return std::make_unique<TArquivosConf>(this); }
std::unique_ptr<TRespTecConf> TConfiguracoes::CreateRespTecConf() { return std::make_unique<TRespTecConf>(this); }

TDFeSSL* TConfiguracoes::SSL() const
{
    // During the owner's construction the facade may not exist yet.
    return FDFe ? FDFe->SSLPtr() : nullptr;
}

void TConfiguracoes::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TConfiguracoes*>(Source);
    if (src == nullptr)
        return;
    // Each group is assigned from the matching group of the source and dispatches on its own type,
    // so an NFe group copies its extra fields only when the source group is NFe too.
    FGeral->Assign(&src->Geral());
    FWebServices->Assign(&src->WebServices());
    FCertificados->Assign(&src->Certificados());
    FArquivos->Assign(&src->Arquivos());
    FRespTec->Assign(&src->RespTec());
}

void TConfiguracoes::GravarIni(TMemIniFile& AIni) const
{
    FGeral->GravarIni(AIni);
    FWebServices->GravarIni(AIni);
    FCertificados->GravarIni(AIni);
    FArquivos->GravarIni(AIni);
    FRespTec->GravarIni(AIni);
}

void TConfiguracoes::LerIni(const TMemIniFile& AIni)
{
    // All groups read the same object. Groups that read product keys depend on SessaoIni, which
    // descendants set in their constructor before any LerIni call.
    FGeral->LerIni(AIni);
    FWebServices->LerIni(AIni);
    FCertificados->LerIni(AIni);
    FArquivos->LerIni(AIni);
    FRespTec->LerIni(AIni);
}

void TConfiguracoes::GravarIni(const QString& ANomeArquivo) const
{
    TMemIniFile ini(ANomeArquivo);
    GravarIni(ini);
    ini.UpdateFile(0600);
}

void TConfiguracoes::LerParams(const QString& NomeArqParams)
{
    if (!QFileInfo(NomeArqParams).isFile())
        throw ERORuDFeException(QStringLiteral("Arquivo de Parâmetro não encontrado: ") + NomeArqParams);
    // Unlike TWebServicesConf::LerParams there is no fallback. A missing path throws, and an
    // existing file is split with the same line-break rule, dropping one trailing empty line,
    // before it replaces Params directly.
    QStringList linhas = DecodeText(ReadFileBytes(NomeArqParams)).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    if (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();
    FWebServices->SetParams(linhas);
}

TConfiguracoesNFe::TConfiguracoesNFe(TRORuComponent* AOwner) : TConfiguracoes(AOwner, SemGrupos{})
{
    // Must run here so the NFe factories apply, and before WebServices() is used below, since that
    // group would not exist yet otherwise.
    CriarGrupos();
    FSessaoIni = QStringLiteral("NFe");
    WebServices().ResourceName = QStringLiteral("RORuNFeServicos");
}

std::unique_ptr<TGeralConf> TConfiguracoesNFe::CreateGeralConf() { return std::make_unique<TGeralConfNFe>(this); }
std::unique_ptr<TArquivosConf> TConfiguracoesNFe::CreateArquivosConf()
{
    return std::make_unique<TArquivosConfNFe>(this);
}

// Adds nothing to the base Assign; the NFe groups' own Assign copies their extra fields.
void TConfiguracoesNFe::Assign(const TPersistent* Source) { TConfiguracoes::Assign(Source); }

}  // namespace fiscal
