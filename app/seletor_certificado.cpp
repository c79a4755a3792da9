/*
 * Lists and imports the certificates of one store, and explains a backend's "not found" message by
 * looking at that store's folder on disk. TFonteCertificadosStore opens the store afresh at each
 * call, from the location and name it was built with. ExplicarCertificadoNaoEncontrado checks the
 * folder with stat and access and counts the store's entries, then adds where the certificate was
 * sought and how to import it. InstalarSeletorCertificado registers a chooser that builds such a
 * source at each call.
 */
#include "app/seletor_certificado.h"

#include "app/plataforma.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "platform/certstore/cert_store.h"
#include "platform/core/folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::app {

TFonteCertificadosStore::TFonteCertificadosStore(bool maquina, const QString& storeName)
    : maquina_(maquina), storeName_(storeName)
{
}

std::vector<CertificadoListado> TFonteCertificadosStore::Listar()
{
    // The OpenSSL providers are made ready before the store is opened, as Importar also does.
    certstore::EnsureOpenSSLProviders();
    const certstore::CertStore store(maquina_, storeName_);
    std::vector<CertificadoListado> out;
    // Each entry's certificate gives the subject, the DER serial in hex and the expiry in UTC
    // shown to the chooser.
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

QString ExplicarCertificadoNaoEncontrado(const QString& mensagem, const QString& serie, bool maquina,
                                         const QString& storeName)
{
    // Only the backend's exact message naming this serial is explained; with an empty serial, or
    // any other message, it is returned unchanged.
    if (serie.isEmpty() ||
        !mensagem.contains(QStringLiteral("Certificado \"") + serie + QStringLiteral("\" não encontrado!")))
        return mensagem;
    const certstore::CertStore store(maquina, storeName);
    QString conteudo;
    const QByteArray caminho = QFile::encodeName(store.Folder());
    struct stat st {};
    // errno is read right after stat, before any other call can overwrite it; it is 0 when stat
    // succeeded.
    const int falhaStat = ::stat(caminho.constData(), &st) == 0 ? 0 : errno;
    if (falhaStat == ENOENT) {
        conteudo = QStringLiteral("que não existe: nenhum certificado foi importado nela");
    } else if (falhaStat != 0) {
        // A folder above it refuses this user: that folder is named, and whose it is.
        QString acima = QFileInfo(store.Folder()).absolutePath();
        struct stat sa {};
        // Walks up one parent at a time until stat succeeds, stopping before "/". For example,
        // /home/u/.local/share/x goes to /home/u/.local, then to /home/u.
        while (acima.size() > 1 && ::stat(QFile::encodeName(acima).constData(), &sa) != 0)
            acima = QFileInfo(acima).absolutePath();
        // A uid with no passwd entry is shown as its number.
        const passwd* dono = ::getpwuid(sa.st_uid);
        conteudo = QStringLiteral("que o usuário %1 não pode ler: %2; a pasta %3, acima dela, não o deixa passar e "
                                  "pertence ao usuário %4")
                       .arg(UsuarioDoProcesso(), SystemErrorText(falhaStat), acima,
                            dono && dono->pw_name ? QString::fromLocal8Bit(dono->pw_name) : QString::number(sa.st_uid));
    } else if (::access(caminho.constData(), R_OK | X_OK) != 0) {
        // Another user's store (a run as root that imported it, say): this user cannot read it.
        const passwd* dono = ::getpwuid(st.st_uid);
        conteudo = QStringLiteral("que o usuário %1 não pode ler: %2; ela pertence ao usuário %3")
                       .arg(UsuarioDoProcesso(), SystemErrorText(errno),
                            dono && dono->pw_name ? QString::fromLocal8Bit(dono->pw_name) : QString::number(st.st_uid));
    } else {
        try {
            // The serial sought is not among the entries, so a single entry must carry another
            // serial. A failure to read the store puts the store's own message in the parentheses
            // instead.
            const size_t n = store.List(false).size();
            conteudo = n == 0   ? QStringLiteral("vazia")
                       : n == 1 ? QStringLiteral("com 1 certificado, de outro número de série")
                                : QStringLiteral("com %1 certificados, nenhum desse número de série").arg(n);
        } catch (const certstore::CertStoreError& e) {
            conteudo = e.Message();
        }
    }
    // A relative XDG_DATA_HOME is not used (the store then lies under ~/.local/share): say so.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Only the user's store is placed by XDG_DATA_HOME, so the machine's store gets no such
    // remark.
    if (!maquina && !xdg.isEmpty() && !QDir::isAbsolutePath(xdg))
        conteudo += QStringLiteral("; XDG_DATA_HOME=%1 não é um caminho absoluto e por isso foi ignorado").arg(xdg);
    QString onde;
    if (maquina)
        onde = QStringLiteral("no repositório de certificados do computador, a pasta %1 (%2)").arg(store.Folder(), conteudo);
    else
        onde = QStringLiteral("no repositório de certificados do usuário %1, a pasta %2 (%3), que fica em "
                              "XDG_DATA_HOME (sem XDG_DATA_HOME, em ~/.local/share) desse usuário")
                   .arg(UsuarioDoProcesso(), store.Folder(), conteudo);
    return mensagem + QStringLiteral(" Ele foi procurado ") + onde +
           QStringLiteral(". Importe-o ali (o arquivo PFX e sua senha) em \"Configurações\", no botão do certificado, "
                          "\"Importar…\", com o mesmo usuário e o mesmo XDG_DATA_HOME da execução, ou execute o "
                          "programa com o XDG_DATA_HOME em que ele foi importado.");
}

void InstalarSeletorCertificado(bool maquina, const QString& storeName)
{
    // The list the backend passes is not used: each call builds a new source over the captured
    // location and name, so the dialog shows the store as it stands then.
    SetSeletorCertificado([maquina, storeName](const TListaCertificados&, const QString& titulo, const QString& texto) {
        TFonteCertificadosStore fonte(maquina, storeName);
        return Dialogs().SelecionarCertificado(fonte, titulo, texto);
    });
}

}  // namespace fiscal::app
