#pragma once

// The certificate, signature and transport facade as the component sees it.
#if __has_include("fiscal/security/dfe_ssl.h")
#include "fiscal/security/dfe_ssl.h"
#else
// GAP: the security library has not landed in this tree yet. Until it does, the component keeps
// its facade settings in this small holder with the same names, so the configuration can mirror
// them; nothing here signs, loads or sends. Remove this branch when fiscal/security/dfe_ssl.h exists.
#include "fiscal/base/ssl_dgst.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace fiscal {

enum class TSSLCryptLib { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };
enum class TSSLHttpLib { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum class TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };
enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_SSHv2 };

using TDFeSSLAntesDeAssinar =
    std::function<void(QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode, const QString& SelectionNamespaces,
                       const QString& IdSignature)>;

class TDFeSSL {
public:
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v) { FSSLCryptLib = v; }
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v) { FSSLHttpLib = v; }
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v) { FSSLXmlSignLib = v; }
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v) { FSSLType = v; }
    const QString& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const QString& v) { FArquivoPFX = v; FDadosPFX.clear(); }
    const QByteArray& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const QByteArray& v) { FDadosPFX = v; }
    const QString& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const QString& v) { FNumeroSerie = v; FDadosPFX.clear(); }
    const QByteArray& Senha() const { return FSenha; }
    void SetSenha(const QByteArray& v) { FSenha = v; }
    const QString& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const QString& v) { FProxyHost = v; }
    const QString& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const QString& v) { FProxyPort = v; }
    const QString& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const QString& v) { FProxyUser = v; }
    const QString& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const QString& v) { FProxyPass = v; }
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v) { FTimeOut = v; }
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool v) { FTimeOutPorThread = v; }
    const QString& NameSpaceURI() const { return FNameSpaceURI; }
    void SetNameSpaceURI(const QString& v) { FNameSpaceURI = v; }
    QString CertCNPJ() { return QString(); }

    TDFeSSLAntesDeAssinar AntesDeAssinar;

private:
    TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
    TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
    TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    TSSLType FSSLType = TSSLType::LT_all;
    QString FArquivoPFX;
    QByteArray FDadosPFX;
    QString FNumeroSerie;
    QByteArray FSenha;
    QString FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    int FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    QString FNameSpaceURI;
};

}  // namespace fiscal
#endif
