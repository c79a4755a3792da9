/*
 * Implements the OpenSSL certificate backend of TDFeSSL. CarregarCertificado turns the facade's
 * PFX file or bytes into a certificate context held in FContext. GetCertInfo then copies that
 * certificate's details into the shared description through PreencherDadosCertificado. CalcHash
 * and ValidarHash stream their input through an EVP digest, either plain or signed with the
 * context's key and verified with its public key, and they load the certificate first when signing
 * or verifying needs one. Small RAII wrappers free the OpenSSL digest objects on every exit path,
 * including thrown exceptions.
 */
#include "fiscal/security/dfe_openssl.h"

#include "fiscal/security/dfe_ssl.h"
#include "platform/certstore/cert_info.h"
#include "platform/certstore/pkcs12.h"
#include "platform/core/clock.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace fiscal {

namespace {

const QString kMsgSenhaErrada =
    QStringLiteral("Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");

// Owns a digest context that is created on construction and freed on scope exit, even when an
// exception is thrown mid-hash.
struct MdCtx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

struct Md {
    EVP_MD* md = nullptr;
    ~Md() { EVP_MD_free(md); }
};

// Fetches the digest or raises "Erro ao carregar Digest: <name>".
void CarregarDigest(TSSLDgst Digest, Md& md)
{
    // Providers are ensured first, because EVP_MD_fetch looks digests up among the loaded
    // providers.
    certstore::EnsureOpenSSLProviders();
    const QString nome = OpenSSLDigestName(Digest);
    QByteArray n = nome.toLatin1();
    // The fetch is given RIPEMD160 in place of the rmd160 name. The error message below still
    // shows the rmd160 name.
    if (nome == QLatin1String("rmd160"))
        n = "RIPEMD160";
    md.md = EVP_MD_fetch(nullptr, n.constData(), nullptr);
    // The error queue is cleared whether or not the fetch worked, so a failed lookup leaves no
    // stale entry for a later LastOpenSSLError.
    ERR_clear_error();
    if (!md.md)
        throw ERORuDFeException(QStringLiteral("Erro ao carregar Digest: ") + nome);
}

// Feeds the whole stream, from its start, in blocks of 32768 bytes.
template <typename Update>
void LerStream(QIODevice* AStream, Update update)
{
    // Rewinds first, so a stream that was already read to its end is still hashed from its start.
    AStream->seek(0);
    const qint64 tamanho = AStream->size();
    qint64 lidos = 0;
    while (lidos < tamanho) {
        const QByteArray bloco = AStream->read(32768);
        // An empty read ends the loop early, so a device that delivers less than its reported size
        // cannot loop forever.
        if (bloco.isEmpty())
            break;
        update(bloco);
        lidos += bloco.size();
    }
}

}  // namespace

QString OpenSSLDigestName(TSSLDgst d)
{
    switch (d) {
    case TSSLDgst::dgstMD2: return QStringLiteral("md2");
    case TSSLDgst::dgstMD4: return QStringLiteral("md4");
    case TSSLDgst::dgstMD5: return QStringLiteral("md5");
    case TSSLDgst::dgstRMD160: return QStringLiteral("rmd160");
    case TSSLDgst::dgstSHA: return QStringLiteral("sha");
    case TSSLDgst::dgstSHA1: return QStringLiteral("sha1");
    case TSSLDgst::dgstSHA256: return QStringLiteral("sha256");
    case TSSLDgst::dgstSHA512: return QStringLiteral("sha512");
    }
    // Reached only by a value outside the listed cases, which yields an empty name.
    return QString();
}

void PreencherDadosCertificado(TDadosCertificado& dados, X509* cert, bool serialDer, bool cpfDasExtensoes)
{
    // Tipo is saved before Clear and set again after it, so clearing the rest does not lose it.
    const TSSLTipoCertificado tipo = dados.Tipo();
    dados.Clear();
    dados.SetTipo(tipo);
    dados.SetNumeroSerie(serialDer ? certstore::SerialDerHex(cert) : certstore::SerialHex(cert));
    dados.SetThumbPrint(certstore::ThumbprintHex(cert));
    dados.SetSubjectName(certstore::SubjectString(cert));
    // After Clear, only SetSubjectName can have filled the CNPJ, so the extension value is used
    // only as a fallback.
    if (dados.CNPJ().isEmpty())
        dados.SetCNPJ(certstore::TaxIdFromExtensions(cert, cpfDasExtensoes));
    const QDateTime venc = certstore::NotAfterUtc(cert);
    // An invalid expiry is stored as 0. A valid one is converted from UTC to the clock's local
    // zone.
    dados.SetDataVenc(venc.isValid() ? FromQDateTime(venc.toTimeZone(CurrentClock().LocalZone())) : 0);
    dados.SetIssuerName(certstore::IssuerString(cert));
    dados.SetDERBase64(QString::fromLatin1(certstore::DerBase64(cert)));
}

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL* ADFeSSL) : TDFeSSLCryptClass(ADFeSSL)
{
    certstore::EnsureOpenSSLProviders();
    Clear();
}

// Frees the context and the base class's certificate state when the backend is destroyed.
TDFeOpenSSL::~TDFeOpenSSL() { TDFeOpenSSL::DescarregarCertificado(); }

void TDFeOpenSSL::DescarregarCertificado()
{
    FContext.reset();
    TDFeSSLCryptClass::DescarregarCertificado();
}

void TDFeOpenSSL::CarregarCertificado()
{
    // Any earlier certificate is dropped first, so every throw below leaves nothing loaded.
    DescarregarCertificado();
    TDFeSSL& ssl = *FpDFeSSL;
    // With neither a file nor bytes, a serial number alone is refused, because this backend never
    // reads a store.
    if (ssl.ArquivoPFX().isEmpty() && ssl.DadosPFX().isEmpty()) {
        if (ssl.NumeroSerie().isEmpty())
            throw ERORuDFeException(QStringLiteral("Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\""));
        throw ERORuDFeException(QStringLiteral("TDFeOpenSSL não suporta carga de Certificado pelo número de série."
                                               "\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\""));
    }
    // A named file that does not exist falls back to DadosPFX. For example, a wrong path with
    // bytes set still loads those bytes.
    const bool arquivoOk = !ssl.ArquivoPFX().isEmpty() && QFileInfo::exists(ssl.ArquivoPFX());
    if (!arquivoOk && ssl.DadosPFX().isEmpty())
        throw ERORuDFeException(QStringLiteral("Arquivo: ") + ssl.ArquivoPFX() +
                                QStringLiteral(" não encontrado, e DadosPFX não informado"));
    if (arquivoOk) {
        QFile f(ssl.ArquivoPFX());
        if (!f.open(QIODevice::ReadOnly))
            throw ERORuDFeException(QStringLiteral("Erro ao Carregar Certificado"));
        // The file's contents replace DadosPFX, so the parse below always works from bytes.
        ssl.SetDadosPFX(f.readAll());
    }
    if (ssl.DadosPFX().isEmpty())
        throw ERORuDFeException(QStringLiteral("Erro ao Carregar Certificado"));
    // Any parse failure other than a missing key is reported as a probable wrong password.
    if (!LerPFXInfo(ssl.DadosPFX()))
        throw ERORuDFeException(kMsgSenhaErrada);
    // Set only once every check has passed, so the certificate is not marked as read after any of
    // the throws above.
    FpCertificadoLido = true;
}

bool TDFeOpenSSL::LerPFXInfo(const QByteArray& pfxData)
{
    // The password is decrypted from the facade on each call.
    const certstore::PfxContents pfx = certstore::ParsePfx(pfxData, FpDFeSSL->Senha());
    switch (pfx.error) {
    case certstore::PfxError::None: break;
    // A PFX that opens but holds no private key raises its own error rather than returning false,
    // so it is not reported as a wrong password.
    case certstore::PfxError::NoKey:
        throw ERORuDFeException(
            QStringLiteral("PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada."));
    default: return false;
    }
    FContext = pfx.context;
    GetCertInfo();
    return true;
}

void TDFeOpenSSL::GetCertInfo()
{
    PreencherDadosCertificado(*FpDadosCertificado, FContext->Cert(), false, true);
}

PCCERT_CONTEXT TDFeOpenSSL::GetCertContextWinApi()
{
    CarregarCertificadoSeNecessario();
    return FContext;
}

bool TDFeOpenSSL::CarregarCertificadoPublico(const QByteArray& DadosX509Base64)
{
    DescarregarCertificado();
    certstore::X509Ptr cert = certstore::CertFromBase64Der(DadosX509Base64);
    if (!cert)
        return false;
    // This context has no key. CalcHash with Assina therefore reloads from the PFX, while
    // ValidarHash with Assinado can use this certificate as it stands.
    FContext = certstore::CertContext::Create(cert.get(), nullptr, nullptr, certstore::KeyLocation::Unknown);
    GetCertInfo();
    return true;
}

QByteArray TDFeOpenSSL::CalcHash(QIODevice* AStream, TSSLDgst Digest, bool Assina)
{
    // Signing needs the private key, so a missing context or a keyless public one triggers a full
    // load from the PFX.
    if (Assina && !(FContext && FContext->Key()))
        CarregarCertificado();
    Md md;
    CarregarDigest(Digest, md);
    MdCtx c;
    if (Assina) {
        if (EVP_DigestSignInit(c.ctx, nullptr, md.md, nullptr, FContext->Key()) != 1)
            throw ERORuDFeException(QStringLiteral("Erro ao assinar: ") + certstore::LastOpenSSLError());
        LerStream(AStream, [&](const QByteArray& b) { EVP_DigestSignUpdate(c.ctx, b.constData(), b.size()); });
        size_t len = 0;
        // The first final call, with a null buffer, only reports the maximum signature length. The
        // second call writes the signature, and the resize trims it to the length actually
        // written.
        if (EVP_DigestSignFinal(c.ctx, nullptr, &len) != 1)
            throw ERORuDFeException(QStringLiteral("Erro ao assinar: ") + certstore::LastOpenSSLError());
        QByteArray sig(static_cast<qsizetype>(len), '\0');
        if (EVP_DigestSignFinal(c.ctx, reinterpret_cast<unsigned char*>(sig.data()), &len) != 1)
            throw ERORuDFeException(QStringLiteral("Erro ao assinar: ") + certstore::LastOpenSSLError());
        sig.resize(static_cast<qsizetype>(len));
        return sig;
    }
    if (EVP_DigestInit_ex(c.ctx, md.md, nullptr) != 1)
        throw ERORuDFeException(QStringLiteral("Erro ao carregar Digest: ") + OpenSSLDigestName(Digest));
    LerStream(AStream, [&](const QByteArray& b) { EVP_DigestUpdate(c.ctx, b.constData(), b.size()); });
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(c.ctx, out, &len);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

bool TDFeOpenSSL::ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado)
{
    // A loaded public-only context is enough to verify, which is why only a missing context
    // triggers a load here.
    if (Assinado && !FContext)
        CarregarCertificado();
    if (!Assinado) {
        const QByteArray calculado = CalcHash(AStream, Digest, false);
        // Plain mode recomputes the digest and compares it in constant time. The sizes are checked
        // first because CRYPTO_memcmp compares a fixed byte count.
        return calculado.size() == Hash.size() &&
               CRYPTO_memcmp(calculado.constData(), Hash.constData(), static_cast<size_t>(Hash.size())) == 0;
    }
    Md md;
    CarregarDigest(Digest, md);
    MdCtx c;
    // Verification uses the certificate's public key, so it works after CarregarCertificadoPublico
    // as well as after a PFX load.
    EVP_PKEY* pub = X509_get0_pubkey(FContext->Cert());
    if (!pub || EVP_DigestVerifyInit(c.ctx, nullptr, md.md, nullptr, pub) != 1) {
        ERR_clear_error();
        return false;
    }
    LerStream(AStream, [&](const QByteArray& b) { EVP_DigestVerifyUpdate(c.ctx, b.constData(), b.size()); });
    const int r = EVP_DigestVerifyFinal(c.ctx, reinterpret_cast<const unsigned char*>(Hash.constData()),
                                        static_cast<size_t>(Hash.size()));
    // Errors left by a failed verification are cleared so they do not show up in later messages. A
    // mismatch returns false rather than throwing.
    ERR_clear_error();
    return r == 1;
}

}  // namespace fiscal
