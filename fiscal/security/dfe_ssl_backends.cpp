// The one place where backend choices become backend objects.
#include "fiscal/security/dfe_openssl.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/dfe_wincrypt.h"

namespace fiscal {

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
    default: break;
    }
    return std::make_unique<TDFeSSLHttpClass>(ADFeSSL);
}

std::unique_ptr<TDFeSSLXmlSignClass> CreateSSLXmlSignClass(TSSLXmlSignLib lib, TDFeSSL* ADFeSSL)
{
    switch (lib) {
    default: break;
    }
    return std::make_unique<TDFeSSLXmlSignClass>(ADFeSSL);
}

}  // namespace fiscal
