#pragma once

// The certificate source over one store of the user (or of the machine), and the installation of
// the application's chooser into the certificate backends.

#include "app/dialogs.h"

#include <QString>

namespace fiscal::app {

// The certificates of one store of the user (or of the machine) for the chooser; an import goes
// into that store.
class TFonteCertificadosStore : public TFonteCertificados {
public:
    TFonteCertificadosStore(bool maquina, const QString& storeName);

    std::vector<CertificadoListado> Listar() override;
    void Importar(const QString& arquivoPfx, const QByteArray& senha) override;

private:
    bool maquina_;
    QString storeName_;
};

// The certificate backend's `Certificado "<serie>" não encontrado!` followed by where it was looked
// for (the store folder of this user, and what it holds) and how to import the certificate there;
// any other message as it came.
QString ExplicarCertificadoNaoEncontrado(const QString& mensagem, const QString& serie, bool maquina = false,
                                         const QString& storeName = QStringLiteral("My"));

// Makes the application's chooser the one the certificate backends call when the operator is to
// pick a certificate: it lists the store (location and name as given) and imports into it.
void InstalarSeletorCertificado(bool maquina = false, const QString& storeName = QStringLiteral("My"));

}  // namespace fiscal::app
