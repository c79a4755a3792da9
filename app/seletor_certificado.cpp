#include "app/seletor_certificado.h"

#include "fiscal/security/dfe_wincrypt.h"
#include "platform/certstore/cert_store.h"

namespace fiscal::app {

TFonteCertificadosStore::TFonteCertificadosStore(bool maquina, const QString& storeName)
    : maquina_(maquina), storeName_(storeName)
{
}

std::vector<CertificadoListado> TFonteCertificadosStore::Listar()
{
    certstore::EnsureOpenSSLProviders();
    const certstore::CertStore store(maquina_, storeName_);
    std::vector<CertificadoListado> out;
    for (const certstore::StoreEntry& e : store.List(true)) {
        CertificadoListado c;
        c.subject = certstore::SubjectString(e.cert.get());
        c.serial = certstore::SerialDerHex(e.cert.get());
        c.validade = certstore::NotAfterUtc(e.cert.get());
        out.push_back(std::move(c));
    }
    return out;
}

void TFonteCertificadosStore::Importar(const QString& arquivoPfx, const QByteArray& senha)
{
    certstore::EnsureOpenSSLProviders();
    certstore::CertStore store(maquina_, storeName_);
    store.ImportFile(arquivoPfx, senha);
}

void InstalarSeletorCertificado(bool maquina, const QString& storeName)
{
    SetSeletorCertificado([maquina, storeName](const TListaCertificados&, const QString& titulo, const QString& texto) {
        TFonteCertificadosStore fonte(maquina, storeName);
        return Dialogs().SelecionarCertificado(fonte, titulo, texto);
    });
}

}  // namespace fiscal::app
