/*
 * Loads a signing certificate from PFX bytes, a PFX file or a certificate store by serial number,
 * reads its data, logs into a token with the PIN, and computes or verifies digests and signatures
 * with OpenSSL EVP. TDFeWinCrypt does the loading and hashing; TDFeCapicom runs that load, then
 * looks the certificate up a second time and rewrites the serial, subject, CNPJ, issuer and type
 * from the second copy. All instances share two things: the set of A3 serials already logged in
 * (behind a mutex) and the selector callback that SelecionarCertificado uses. Signing and
 * verifying load the certificate on demand.
 */
#include "fiscal/security/dfe_wincrypt.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/security/dfe_openssl.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/certstore/cert_info.h"
#include "platform/certstore/pkcs12.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <mutex>
#include <set>

namespace fiscal {

namespace {

// g_pinMutex guards g_a3ComPin, the serials whose token login succeeded. A serial is logged in
// once across all instances until DescarregarCertificado logs it out and erases it.
std::mutex g_pinMutex;
std::set<QString> g_a3ComPin;

// Function-local static, built on first use. SetSeletorCertificado replaces it without any lock.
TSeletorCertificado& Seletor()
{
    static TSeletorCertificado s;
    return s;
}

bool A3ComPin(const QString& serie)
{
    std::lock_guard<std::mutex> g(g_pinMutex);
    return g_a3ComPin.count(serie) > 0;
}

void MarcarA3ComPin(const QString& serie, bool marcar)
{
    std::lock_guard<std::mutex> g(g_pinMutex);
    if (marcar)
        g_a3ComPin.insert(serie);
    else
        g_a3ComPin.erase(serie);
}

// kSemPin is used when the token lists the certificate but its key is unreachable or not logged
// in. kTokenAusente is used when the token does not list it, and also for two login return codes.
const QString kSemPin = QStringLiteral("O certificado A3 exige o PIN: informe a Senha antes de usar a chave privada");
const QString kTokenAusente = QStringLiteral("O token do certificado A3 não está presente");

// An exception of the hash routines with the OpenSSL error code appended.
[[noreturn]] void ErroHash(const QString& msg)
{
    // ERR_peek_last_error reads the newest code without removing it. The queue is then cleared so
    // a later operation does not report stale errors.
    const unsigned long codigo = ERR_peek_last_error();
    ERR_clear_error();
    throw ERORuDFeException(msg + QStringLiteral(" , erro: $") + GetLastErrorAsHexaStr(codigo));
}

// RAII holder, so the context is freed on every exit, including the throws from ErroHash.
struct MdCtx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
};
// Releases the reference taken by EVP_MD_fetch. A null md is left as is.
struct Md {
    EVP_MD* md = nullptr;
    ~Md() { EVP_MD_free(md); }
};

// The digest of a value; dgstRMD160 raises before anything, a digest the library lacks raises
// the provider's refusal.
void DigestDe(TSSLDgst Digest, const QString& classe, Md& md)
{
    const char* nome = nullptr;
    switch (Digest) {
    // dgstSHA and dgstSHA1 both resolve to SHA1.
    case TSSLDgst::dgstMD2: nome = "MD2"; break;
    case TSSLDgst::dgstMD4: nome = "MD4"; break;
    case TSSLDgst::dgstMD5: nome = "MD5"; break;
    case TSSLDgst::dgstRMD160:
        throw ERORuDFeException(QStringLiteral("Digest ") + SSLDgstName(Digest) + QStringLiteral(" não suportado em ") +
                                classe);
    case TSSLDgst::dgstSHA:
    case TSSLDgst::dgstSHA1: nome = "SHA1"; break;
    case TSSLDgst::dgstSHA256: nome = "SHA256"; break;
    case TSSLDgst::dgstSHA512: nome = "SHA512"; break;
    }
    certstore::EnsureOpenSSLProviders();
    // The digest is fetched by name from the default library context. A null result means no
    // provider offers it.
    md.md = EVP_MD_fetch(nullptr, nome, nullptr);
    if (!md.md)
        ErroHash(QStringLiteral("O Provedor de Criptografia não suporta o algoritmo: ") + SSLDgstName(Digest));
}

template <typename Update>
void LerStream(QIODevice* AStream, Update update)
{
    // Rewinds so the whole device is digested whatever its position. It reads 32768-byte blocks
    // until size() bytes are read or a read comes back empty; 70000 bytes go as 32768, 32768 and
    // 4464.
    AStream->seek(0);
    const qint64 tamanho = AStream->size();
    qint64 lidos = 0;
    while (lidos < tamanho) {
        const QByteArray bloco = AStream->read(32768);
        if (bloco.isEmpty())
            break;
        update(bloco);
        lidos += bloco.size();
    }
}

bool MesmoBytes(const QByteArray& a, const QByteArray& b)
{
    // Sizes are checked first because CRYPTO_memcmp compares a fixed length. Its running time does
    // not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

}  // namespace

void SetSeletorCertificado(TSeletorCertificado seletor) { Seletor() = std::move(seletor); }
const TSeletorCertificado& SeletorCertificado() { return Seletor(); }

// Returns a copy taken under the lock, in std::set order.
QStringList CertificadosA3ComPin()
{
    std::lock_guard<std::mutex> g(g_pinMutex);
    QStringList l;
    for (const QString& s : g_a3ComPin)
        l << s;
    return l;
}

QString GetLastErrorAsHexaStr(unsigned long codigo)
{
    // Keeps the low 32 bits and pads to 8 upper-case hex digits: 1008 gives "000003F0".
    return QStringLiteral("%1").arg(static_cast<qulonglong>(codigo & 0xFFFFFFFFul), 8, 16, QLatin1Char('0')).toUpper();
}

// KeyState::Ok has no message of its own, so it falls to the generic text with error 00000000.
QString MsgErroGetCryptProvider(certstore::KeyState estado)
{
    switch (estado) {
    case certstore::KeyState::NoModule:
        return QStringLiteral("Provedor de Criptografia não encontrado. Verifique a configuração do Certificado");
    case certstore::KeyState::Missing: return QStringLiteral("O recipiente da chave não pôde ser aberto");
    case certstore::KeyState::Corrupt:
        return QStringLiteral("Estrutura de Chave obtida no Provedor de Criptografia está corrompida");
    case certstore::KeyState::Ok: break;
    }
    return QStringLiteral("Falha em obter Provedor de Criptografia do Certificado. Erro: ") + GetLastErrorAsHexaStr(0);
}

// Turns the two token PIN codes into the two codes CheckPINError has messages for. kCkrOk becomes
// 0, and any other code passes unchanged, which CheckPINError treats as unknown.
unsigned long PinErrorFromCkr(unsigned long ckr)
{
    switch (ckr) {
    case certstore::kCkrOk: return 0;
    case certstore::kCkrPinIncorrect: return 0x8010006B;
    case certstore::kCkrPinLocked: return 0x8010006C;
    default: return ckr;
    }
}

// 0 and 1008 return silently and two codes raise specific messages. Any other code raises only
// when RaiseUnknown is set.
void CheckPINError(unsigned long codigo, bool RaiseUnknown)
{
    switch (codigo) {
    case 0:
    case 1008: return;
    case 0x8010006B:
        throw ERORuDFeException(QStringLiteral("O cartão não pode ser acessado porque o PIN errado foi apresentado."));
    case 0x8010006C:
        throw ERORuDFeException(QStringLiteral("O cartão não pode ser acessado porque o número máximo de tentativas "
                                               "de entrada de PIN foi atingido"));
    default:
        if (RaiseUnknown)
            throw ERORuDFeException(QStringLiteral("Falha ao Definir PIN do Certificado. Erro: ") +
                                    GetLastErrorAsHexaStr(codigo));
    }
}

// CheckPINError is called with RaiseUnknown false, so only the two known PIN codes throw, and
// their message is returned. Other codes go to the table below; for example 0xA3 gives "Falha ao
// Definir PIN do Certificado. Erro: 000000A3 - O PIN do token expirou".
QString MensagemLoginRecusado(unsigned long ckr)
{
    try {
        CheckPINError(PinErrorFromCkr(ckr), false);
    } catch (const ERORuDFeException& e) {
        return e.Message();
    }
    QString motivo;
    switch (ckr) {
    case 0x05: motivo = QStringLiteral("Falha geral do token"); break;
    case 0x06: motivo = QStringLiteral("O token recusou a operação"); break;
    case 0x30: motivo = QStringLiteral("Erro no dispositivo do token"); break;
    case 0x31: motivo = QStringLiteral("Memória insuficiente no token"); break;
    case 0x32:
    case 0xE0: motivo = kTokenAusente; break;
    case 0xA1: motivo = QStringLiteral("O PIN contém caracteres que o token não aceita"); break;
    case 0xA2: motivo = QStringLiteral("O tamanho do PIN está fora do intervalo aceito pelo token"); break;
    case 0xA3: motivo = QStringLiteral("O PIN do token expirou"); break;
    case 0xB0:
    case 0xB3: motivo = QStringLiteral("A sessão com o token foi encerrada"); break;
    case 0x102: motivo = QStringLiteral("O PIN do usuário do token não foi definido"); break;
    case 0x104: motivo = QStringLiteral("Outro usuário já está conectado ao token"); break;
    default: motivo = QStringLiteral("Código de retorno do token não reconhecido"); break;
    }
    return QStringLiteral("Falha ao Definir PIN do Certificado. Erro: ") + GetLastErrorAsHexaStr(ckr) +
           QStringLiteral(" - ") + motivo;
}

// ---- TDFeWinCrypt ----

TDFeWinCrypt::TDFeWinCrypt(TDFeSSL* ADFeSSL) : TDFeSSLCryptClass(ADFeSSL)
{
    // Clear resets the inherited certificate data before any load.
    certstore::EnsureOpenSSLProviders();
    Clear();
}

// The qualified call runs this class's unload, which logs a marked token out.
TDFeWinCrypt::~TDFeWinCrypt() { TDFeWinCrypt::DescarregarCertificado(); }

void TDFeWinCrypt::OpenSystemStore()
{
    // The store is opened lazily and kept until an unload, or until PreencherListaStore closes a
    // store it opened itself.
    if (FpStore)
        return;
    const bool maquina = FpDFeSSL->StoreLocation() == TSSLStoreLocation::slLocalMachine;
    auto store = std::make_unique<certstore::CertStore>(maquina, FpDFeSSL->StoreName());
    try {
        // The List(false) probe makes an open failure surface here, with the store name and
        // location. FpStore is assigned only after the probe succeeds.
        store->List(false);  // refuses a folder open to others
    } catch (const certstore::CertStoreError& e) {
        throw ERORuDFeException(QStringLiteral("TDFeWinCrypt. Erro ao abrir StoreName: ") + FpDFeSSL->StoreName() +
                                QStringLiteral(" Location: ") +
                                QString::number(static_cast<int>(FpDFeSSL->StoreLocation())) +
                                QStringLiteral("\r\n") + e.Message());
    }
    FpStore = std::move(store);
}

void TDFeWinCrypt::GetCertContextInfo(TDadosCertificado& dados, const PCCERT_CONTEXT& ctx, bool CheckIsHardware)
{
    // Clearing first leaves nothing from a previous certificate. The type is set only when
    // CheckIsHardware is true, and an Unknown location leaves it unset.
    dados.Clear();
    if (CheckIsHardware && ctx) {
        switch (ctx->Location()) {
        case certstore::KeyLocation::Software: dados.SetTipo(TSSLTipoCertificado::tpcA1); break;
        case certstore::KeyLocation::Token: dados.SetTipo(TSSLTipoCertificado::tpcA3); break;
        case certstore::KeyLocation::Unknown: break;
        }
    }
    if (ctx)
        PreencherDadosCertificado(dados, ctx->Cert(), true, true);
}

void TDFeWinCrypt::CarregarCertificado()
{
    // Releases any previous token login, context and store before loading anew.
    DescarregarCertificado();
    Clear();
    TDFeSSL& ssl = *FpDFeSSL;

    // The PFX carries its own key, so the key state is Ok.
    auto importarPfx = [&] {
        const certstore::PfxContents pfx = certstore::ParsePfx(ssl.DadosPFX(), ssl.Senha());
        switch (pfx.error) {
        case certstore::PfxError::None: break;
        case certstore::PfxError::NotPfx:
            throw ERORuDFeException(QStringLiteral("PFXDataToCertContextWinApi: DadosPFX informado não são válidos"));
        case certstore::PfxError::WrongPassword:
            throw ERORuDFeException(QStringLiteral("PFXDataToCertContextWinApi: Senha informada está errada"));
        default:
            throw ERORuDFeException(
                QStringLiteral("PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada."));
        }
        FpCertContext = pfx.context;
        FpKeyState = certstore::KeyState::Ok;
    };

    // Precedence is DadosPFX, then the store by NumeroSerie when ArquivoPFX is empty, otherwise
    // ArquivoPFX. With both DadosPFX and NumeroSerie set, DadosPFX wins.
    if (!ssl.DadosPFX().isEmpty()) {
        importarPfx();
    } else if (ssl.ArquivoPFX().isEmpty()) {
        if (ssl.NumeroSerie().isEmpty())
            throw ERORuDFeException(QStringLiteral("DadosPFX, ArquivoPFX ou NumeroSerie não especificados !"));
        OpenSystemStore();
        std::unique_ptr<certstore::StoreEntry> entrada;
        QString semModulo;
        try {
            // The software store is searched first; a token is searched only if that misses. If no
            // token session is obtained and Get filled semModulo, NoModule is raised; otherwise
            // entrada stays null and "não encontrado" follows.
            entrada = FpStore->FindBySerial(ssl.NumeroSerie(), false);
            if (!entrada) {
                if (certstore::TokenSession::Get(&semModulo)) {
                    entrada = FpStore->FindBySerial(ssl.NumeroSerie(), true);
                } else if (!semModulo.isEmpty()) {
                    throw ERORuDFeException(MsgErroGetCryptProvider(certstore::KeyState::NoModule));
                }
            }
        } catch (const certstore::CertStoreError& e) {
            throw ERORuDFeException(e.Message());
        }
        if (!entrada)
            throw ERORuDFeException(QStringLiteral("Certificado \"") + ssl.NumeroSerie() +
                                    QStringLiteral("\" não encontrado!"));
        FpEntry = *entrada;
        try {
            // Acquire also sets FpKeyState, which CalcHash later uses to word a missing-key error.
            FpCertContext = FpStore->Acquire(FpEntry, FpKeyState);
        } catch (const certstore::CertStoreError& e) {
            throw ERORuDFeException(e.Message());
        }
    } else {
        if (!QFileInfo::exists(ssl.ArquivoPFX()))
            throw ERORuDFeException(QStringLiteral("Arquivo: ") + ssl.ArquivoPFX() + QStringLiteral(" não encontrado"));
        QFile f(ssl.ArquivoPFX());
        if (!f.open(QIODevice::ReadOnly))
            throw ERORuDFeException(QStringLiteral("Arquivo: ") + ssl.ArquivoPFX() + QStringLiteral(" não encontrado"));
        // The file bytes are stored as DadosPFX, so later loads and GetCertPFXData reuse them
        // without reading the file.
        ssl.SetDadosPFX(f.readAll());
        importarPfx();
    }
    if (!FpCertContext)
        throw ERORuDFeException(QStringLiteral("Certificado Digital não encontrado!"));

    GetCertContextInfo(*FpDadosCertificado, FpCertContext, true);
    FpCertificadoLido = true;

    const QString serie = FpDadosCertificado->NumeroSerie();
    const QByteArray senha = ssl.Senha();
    // Logs in only for an A3 certificate with a password whose serial is not yet marked. Marking
    // afterwards keeps reloads and other instances from sending the PIN again.
    if (FpDadosCertificado->Tipo() == TSSLTipoCertificado::tpcA3 && !senha.isEmpty() && !A3ComPin(serie)) {
        try {
            SetCertContextPassword(senha, false);
            MarcarA3ComPin(serie, true);
        } catch (const ERORuDFeException&) {
            ssl.SetSenha(QByteArray());  // unloads: a wrong PIN is never sent again
            throw;
        }
    }
    // a token key becomes reachable once the PIN is set
    if (FpEntry.location == certstore::KeyLocation::Token && FpEntry.token.session && !FpCertContext->Key())
        FpCertContext = FpEntry.token.session->Context(FpEntry.token);
}

void TDFeWinCrypt::SetCertContextPassword(const QByteArray& PIN, bool RaiseUnknownErrors)
{
    // Does nothing for a non-token entry or one without a session. An empty PIN means logout.
    if (FpEntry.location != certstore::KeyLocation::Token || !FpEntry.token.session)
        return;
    if (PIN.isEmpty()) {
        FpEntry.token.session->Logout(FpEntry.token);
        return;
    }
    // A token login is one call: whatever it refuses raises, so a key is never counted as
    // unlocked after a refused PIN.
    (void)RaiseUnknownErrors;
    // Any return code other than kCkrOk throws, with the text from MensagemLoginRecusado.
    const unsigned long ckr = FpEntry.token.session->Login(FpEntry.token, PIN);
    if (ckr != certstore::kCkrOk)
        throw ERORuDFeException(MensagemLoginRecusado(ckr));
}

void TDFeWinCrypt::DescarregarCertificado()
{
    // Logs out only a marked serial. A failure there is swallowed so the unload always finishes,
    // and the serial stays marked only when the logout threw.
    const QString serie = FpDadosCertificado->NumeroSerie();
    if (!serie.isEmpty() && A3ComPin(serie)) {
        try {
            SetCertContextPassword(QByteArray(), true);
            MarcarA3ComPin(serie, false);
        } catch (...) {
        }
    }
    // Drops the context, store, cached PFX bytes and entry, and resets the key state to Ok, before
    // the base unload.
    FpCertContext.reset();
    FpStore.reset();
    FpPFXData.clear();
    FpEntry = certstore::StoreEntry();
    FpKeyState = certstore::KeyState::Ok;
    TDFeSSLCryptClass::DescarregarCertificado();
}

PCCERT_CONTEXT TDFeWinCrypt::GetCertContextWinApi()
{
    // Loads on demand, so this may throw.
    CarregarCertificadoSeNecessario();
    return FpCertContext;
}

QByteArray TDFeWinCrypt::GetCertPFXData()
{
    // Cached until the next unload. The first call takes DadosPFX when present, otherwise exports
    // from the loaded context with the current password. An empty export raises
    // ERORuDFeExceptionNoPrivateKey.
    if (!FpPFXData.isEmpty())
        return FpPFXData;
    CarregarCertificadoSeNecessario();
    if (!FpDFeSSL->DadosPFX().isEmpty()) {
        FpPFXData = FpDFeSSL->DadosPFX();
    } else {
        const QByteArray pfx = FpCertContext ? certstore::ExportPfx(*FpCertContext, FpDFeSSL->Senha()) : QByteArray();
        if (pfx.isEmpty())
            throw ERORuDFeExceptionNoPrivateKey(QStringLiteral("Certificado não permite Exportar Chave Privada."));
        FpPFXData = pfx;
    }
    return FpPFXData;
}

QByteArray TDFeWinCrypt::CalcHash(QIODevice* AStream, TSSLDgst Digest, bool Assina)
{
    // The digest is resolved first, so an unsupported one fails before any certificate is loaded.
    Md md;
    DigestDe(Digest, ClassName(), md);
    // Clears the error queue so ErroHash reports only codes from this operation.
    ERR_clear_error();
    MdCtx c;
    // Without Assina the result is the raw digest, for example 32 bytes for SHA256.
    if (!Assina) {
        if (EVP_DigestInit_ex(c.ctx, md.md, nullptr) != 1)
            ErroHash(QStringLiteral("CryptCreateHash"));
        bool ok = true;
        LerStream(AStream, [&](const QByteArray& b) { ok = ok && EVP_DigestUpdate(c.ctx, b.constData(), b.size()) == 1; });
        if (!ok)
            ErroHash(QStringLiteral("CryptHashData"));
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(c.ctx, out, &len) != 1)
            ErroHash(QStringLiteral("CryptGetHashParam"));
        return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
    }

    try {
        // A load error is rethrown through ErroHash, which appends the OpenSSL code.
        CarregarCertificadoSeNecessario();
    } catch (const ERORuDFeException& e) {
        ErroHash(e.Message());
    }
    if (!FpCertContext)
        ErroHash(QStringLiteral("Certificado não pode ser carregado po MS CryptoAPI"));
    // For a token key, a missing session raises NoModule. If the key is missing or not logged in,
    // the token's certificates are searched for the same slot and id, to tell a missing PIN from
    // an absent token.
    if (FpCertContext->Location() == certstore::KeyLocation::Token || FpEntry.location == certstore::KeyLocation::Token) {
        const auto& t = FpEntry.token;
        if (!t.session)
            ErroHash(MsgErroGetCryptProvider(certstore::KeyState::NoModule));
        if (!FpCertContext->Key() || !t.session->LoggedIn(t)) {
            bool presente = false;
            for (const auto& outro : t.session->Certificates())
                presente = presente || (outro.slot == t.slot && outro.id == t.id);
            ErroHash(presente ? kSemPin : kTokenAusente);
        }
    } else if (!FpCertContext->Key()) {
        // A software certificate without a key but with state Ok reports Missing, not the generic
        // message.
        ErroHash(MsgErroGetCryptProvider(FpKeyState == certstore::KeyState::Ok ? certstore::KeyState::Missing
                                                                                 : FpKeyState));
    }
    if (EVP_DigestSignInit(c.ctx, nullptr, md.md, nullptr, FpCertContext->Key()) != 1)
        ErroHash(QStringLiteral("CryptCreateHash"));
    bool ok = true;
    LerStream(AStream,
              [&](const QByteArray& b) { ok = ok && EVP_DigestSignUpdate(c.ctx, b.constData(), b.size()) == 1; });
    if (!ok)
        ErroHash(QStringLiteral("CryptHashData"));
    size_t len = 0;
    // The first call, with a null buffer, gives the maximum size. The second writes the signature
    // and sets the real length.
    if (EVP_DigestSignFinal(c.ctx, nullptr, &len) != 1)
        ErroHash(QStringLiteral("CryptSignHash"));
    QByteArray sig(static_cast<qsizetype>(len), '\0');
    if (EVP_DigestSignFinal(c.ctx, reinterpret_cast<unsigned char*>(sig.data()), &len) != 1)
        ErroHash(FpEntry.location == certstore::KeyLocation::Token ? QStringLiteral("CryptSignHash: ") + kTokenAusente
                                                                    : QStringLiteral("CryptSignHash"));
    sig.resize(static_cast<qsizetype>(len));  // the key's full length, leading zero bytes kept
    return sig;
}

bool TDFeWinCrypt::ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado)
{
    // The digest is fetched even on the unsigned path, so an unsupported digest raises in both
    // cases.
    Md md;
    DigestDe(Digest, ClassName(), md);
    // Unsigned: the digest is recomputed and compared in constant time. Hash must be raw bytes, as
    // CalcHash returns them, not hex.
    if (!Assinado)
        return MesmoBytes(CalcHash(AStream, Digest, false), Hash);
    // Only the certificate's public key is used, so a public certificate from
    // CarregarCertificadoPublico is enough.
    if (!FpCertContext)
        CarregarCertificado();
    MdCtx c;
    EVP_PKEY* pub = X509_get0_pubkey(FpCertContext->Cert());
    if (!pub)
        ErroHash(QStringLiteral("CryptImportPublicKeyInfo"));
    if (EVP_DigestVerifyInit(c.ctx, nullptr, md.md, nullptr, pub) != 1)
        ErroHash(QStringLiteral("CryptCreateHash"));
    bool ok = true;
    LerStream(AStream,
              [&](const QByteArray& b) { ok = ok && EVP_DigestVerifyUpdate(c.ctx, b.constData(), b.size()) == 1; });
    if (!ok)
        ErroHash(QStringLiteral("CryptHashData"));
    const int r = EVP_DigestVerifyFinal(c.ctx, reinterpret_cast<const unsigned char*>(Hash.constData()),
                                        static_cast<size_t>(Hash.size()));
    // A failed verification leaves errors queued. They are cleared and the failure is returned as
    // false, not thrown.
    ERR_clear_error();
    return r == 1;
}

void TDFeWinCrypt::PreencherListaStore(TListaCertificados& lista)
{
    lista.Clear();
    // Records whether the store was already open, so a store opened only for listing is closed
    // again on success and on failure alike.
    const bool aberto = static_cast<bool>(FpStore);
    OpenSystemStore();
    try {
        for (const certstore::StoreEntry& e : FpStore->List(true)) {
            // Each entry is wrapped without a key. CheckIsHardware is false, so list items carry
            // no A1/A3 type.
            PCCERT_CONTEXT ctx = certstore::CertContext::Create(e.cert.get(), nullptr, nullptr, e.location);
            GetCertContextInfo(*lista.New(), ctx, false);
        }
    } catch (const certstore::CertStoreError& e) {
        if (!aberto)
            FpStore.reset();
        throw ERORuDFeException(e.Message());
    }
    if (!aberto)
        FpStore.reset();
}

void TDFeWinCrypt::LerCertificadosStore() { PreencherListaStore(*FpListaCertificados); }

QString TDFeWinCrypt::SelecionarCertificado()
{
    // Unloads before and after listing. A chosen serial goes through SetNumeroSerie, which
    // normalizes it, and is loaded; an empty choice, or no selector, returns empty with nothing
    // loaded.
    DescarregarCertificado();
    TListaCertificados lista;
    PreencherListaStore(lista);
    QString serie;
    if (SeletorCertificado())
        serie = SeletorCertificado()(lista, QStringLiteral("Selecione um Certificado"),
                                     QStringLiteral("Selecione o Certificado que deseja utilizar:"));
    DescarregarCertificado();
    if (!serie.isEmpty()) {
        FpDFeSSL->SetNumeroSerie(serie);
        CarregarCertificado();
    }
    return serie;
}

bool TDFeWinCrypt::CarregarCertificadoPublico(const QByteArray& DadosX509Base64)
{
    DescarregarCertificado();
    // Returns false, with nothing loaded, when the Base64 DER does not decode. Otherwise success
    // means a non-empty subject.
    certstore::X509Ptr cert = certstore::CertFromBase64Der(DadosX509Base64);
    if (!cert)
        return false;
    FpCertContext = certstore::CertContext::Create(cert.get(), nullptr, nullptr, certstore::KeyLocation::Unknown);
    GetCertContextInfo(*FpDadosCertificado, FpCertContext, false);
    return !FpDadosCertificado->SubjectName().isEmpty();
}

// ---- TDFeCapicom ----

TDFeCapicom::TDFeCapicom(TDFeSSL* ADFeSSL) : TDFeWinCrypt(ADFeSSL) {}

TDFeCapicom::~TDFeCapicom() { TDFeCapicom::DescarregarCertificado(); }

void TDFeCapicom::DescarregarCertificado()
{
    TDFeWinCrypt::DescarregarCertificado();
    FCertificado.reset();
}

void TDFeCapicom::CarregarCertificado()
{
    TDFeWinCrypt::CarregarCertificado();
    // Cleared so that, if the second look-up throws, the certificate does not count as read
    // although the base loaded it.
    FpCertificadoLido = false;
    TDFeSSL& ssl = *FpDFeSSL;

    FCertificado.reset();
    // The second source is the store by NumeroSerie, searched on the token when the first load
    // found it there, or else ArquivoPFX; DadosPFX alone raises. With DadosPFX and NumeroSerie
    // both set, the base used DadosPFX while this uses the store.
    if (!ssl.NumeroSerie().isEmpty()) {
        // the second look-up in the same store
        certstore::CertStore store(ssl.StoreLocation() == TSSLStoreLocation::slLocalMachine, ssl.StoreName());
        try {
            if (auto e = store.FindBySerial(ssl.NumeroSerie(), FpEntry.location == certstore::KeyLocation::Token))
                FCertificado = certstore::CertContext::Create(e->cert.get(), nullptr, nullptr, e->location);
        } catch (const certstore::CertStoreError& e) {
            throw ERORuDFeException(e.Message());
        }
    } else if (ssl.ArquivoPFX().isEmpty()) {
        if (ssl.DadosPFX().isEmpty())
            throw ERORuDFeException(QStringLiteral("Número de Série do Certificado Digital não especificado !"));
        throw ERORuDFeException(QStringLiteral("TDFeCapicom não suporta carga de Certificado por DadosPFX.\r\n"
                                               "Utilize \"NumeroSerie\" ou \"ArquivoPFX\""));
    } else {
        QFile f(ssl.ArquivoPFX());
        if (f.open(QIODevice::ReadOnly)) {
            // Parse errors are not raised one by one; any failure ends in "Certificado Digital não
            // encontrado!".
            const certstore::PfxContents pfx = certstore::ParsePfx(f.readAll(), ssl.Senha());
            if (pfx.error == certstore::PfxError::None)
                FCertificado = pfx.context;
        }
    }
    if (!FCertificado)
        throw ERORuDFeException(QStringLiteral("Certificado Digital não encontrado!"));

    TDadosCertificado& d = *FpDadosCertificado;
    X509* x = FCertificado->Cert();
    // Serial, subject and issuer are taken from FCertificado. The CNPJ is taken from it only when
    // the base load left the CNPJ empty.
    d.SetNumeroSerie(certstore::SerialDerHex(x));
    d.SetSubjectName(certstore::SubjectString(x, true));
    if (d.CNPJ().isEmpty())
        d.SetCNPJ(GetCNPJFromExtensions());
    // end of validity and issuer as the first load gave them (local time, same certificate)
    d.SetIssuerName(certstore::IssuerString(x, true));
    // The type follows the location of the first load's context, not of FCertificado.
    d.SetTipo(FpCertContext && FpCertContext->Location() == certstore::KeyLocation::Token
                  ? TSSLTipoCertificado::tpcA3
                  : TSSLTipoCertificado::tpcA1);
    FpCertificadoLido = true;
}

QString TDFeCapicom::GetCNPJFromExtensions()
{
    return FCertificado ? certstore::TaxIdFromExtensions(FCertificado->Cert(), false) : QString();
}

QString TDFeCapicom::SelecionarCertificado()
{
    // Unlike the base version, nothing is unloaded before listing. An empty choice leaves the
    // loaded certificate untouched, and the serial returned is the one read back from the loaded
    // certificate.
    TListaCertificados lista;
    PreencherListaStore(lista);
    QString serie;
    if (SeletorCertificado())
        serie = SeletorCertificado()(lista, QStringLiteral("Certificado(s) Digital(is) disponível(is)"),
                                     QStringLiteral("Selecione o Certificado Digital para uso no aplicativo"));
    if (serie.isEmpty())
        return QString();
    FpDFeSSL->SetNumeroSerie(serie);
    CarregarCertificado();
    return FpDadosCertificado->NumeroSerie();
}

}  // namespace fiscal
