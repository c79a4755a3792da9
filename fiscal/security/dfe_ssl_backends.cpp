// The one place where backend choices become backend objects.
#include "fiscal/security/dfe_openssl.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "fiscal/security/http_backends.h"
#include "fiscal/security/xmlsign_libxml2.h"
#include "fiscal/security/xmlsign_msxml.h"
#include "fiscal/security/xmlsign_xmlsec.h"

namespace fiscal {

// Any value without a case of its own, such as cryNone, falls through to the base class. Each
// backend gets ADFeSSL as its facade pointer, and the caller owns the result.
std::unique_ptr<TDFeSSLCryptClass> CreateSSLCryptClass(TSSLCryptLib lib, TDFeSSL* ADFeSSL)
{
    switch (lib) {
    case TSSLCryptLib::cryOpenSSL: return std::make_unique<TDFeOpenSSL>(ADFeSSL);
    case TSSLCryptLib::cryCapicom: return std::make_unique<TDFeCapicom>(ADFeSSL);
    case TSSLCryptLib::cryWinCrypt: return std::make_unique<TDFeWinCrypt>(ADFeSSL);
    default: break;
    }
    return std::make_unique<TDFeSSLCryptClass>(ADFeSSL);
}

std::unique_ptr<TDFeSSLHttpClass> CreateSSLHttpClass(TSSLHttpLib lib, TDFeSSL* ADFeSSL)
{
    switch (lib) {
    case TSSLHttpLib::httpWinINet:
    // httpWinINet and httpWinHttp both produce a TDFeHttpWinHttp; there is no separate WinINet
    // object.
    case TSSLHttpLib::httpWinHttp: return std::make_unique<TDFeHttpWinHttp>(ADFeSSL);
    case TSSLHttpLib::httpOpenSSL: return std::make_unique<TDFeHttpOpenSSL>(ADFeSSL);
    case TSSLHttpLib::httpIndy: return std::make_unique<TDFeHttpIndy>(ADFeSSL);
    default: break;
    }
    // Any other choice, httpNone included, gives the base class.
    return std::make_unique<TDFeSSLHttpClass>(ADFeSSL);
}

std::unique_ptr<TDFeSSLXmlSignClass> CreateSSLXmlSignClass(TSSLXmlSignLib lib, TDFeSSL* ADFeSSL)
{
    switch (lib) {
    case TSSLXmlSignLib::xsXmlSec: return std::make_unique<TDFeSSLXmlSignXmlSec>(ADFeSSL);
    case TSSLXmlSignLib::xsMsXml: return std::make_unique<TDFeSSLXmlSignMsXml>(ADFeSSL);
    // xsMsXml and xsMsXmlCapicom produce different classes, unlike the two Windows HTTP choices.
    case TSSLXmlSignLib::xsMsXmlCapicom: return std::make_unique<TDFeSSLXmlSignMsXmlCapicom>(ADFeSSL);
    case TSSLXmlSignLib::xsLibXml2: return std::make_unique<TDFeSSLXmlSignLibXml2>(ADFeSSL);
    default: break;
    }
    // Values without a case, such as xsNone, give the base signer.
    return std::make_unique<TDFeSSLXmlSignClass>(ADFeSSL);
}

}  // namespace fiscal
