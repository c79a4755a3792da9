/*
 * Implements the TDFeSSL facade, which holds certificate, proxy, timeout and backend settings. It
 * forwards certificate handling, signing, schema validation, hashing and sending to three
 * replaceable backends: crypto, HTTPS and XML signature. Changing a certificate setting unloads
 * any loaded certificate, so the next use reloads it with the new values. Enviar either sends
 * directly under the facade's recursive send lock or, when FTimeOutPorThread is set, runs the send
 * on a TDFeSendThread with a fresh HTTPS backend and polls until FTimeOut. A thread abandoned on
 * timeout keeps running, and the destructor waits through SendShared until every such thread has
 * ended.
 */
#include "fiscal/security/dfe_ssl.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"
#include "fiscal/base/xml_utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/clock.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <thread>

namespace fiscal {

namespace security_detail {

// The facade's send lock and the count of abandoned send threads still running.
struct SendShared {
    // Held for the whole of each send, direct or threaded, so only one send of this facade reaches
    // an HTTPS backend at a time.
    std::recursive_mutex FHttpSendCriticalSection;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. Abort increments it, the abandoned thread decrements it when it ends, and the
    // facade's destructor waits on cv until it reaches zero.
    int abandonados = 0;
};

}  // namespace security_detail

namespace {

const QString kMimeTypePadrao = QStringLiteral("application/soap+xml; charset=utf-8");

// State of one send on a worker thread, shared by the caller and the thread.
struct SendState {
    // Guards every field below, since the caller and the worker thread both read and write them.
    std::mutex m;
    std::unique_ptr<TDFeSSLHttpClass> FSSLHttp;
    QByteArray FResponse;
    QString FExceptMessage;
    bool FHttpDone = false;   // the send is over or abandoned
    bool terminado = false;   // the thread has finished its work
    bool abandonado = false;  // the caller stopped waiting

    // Becomes true as soon as a response or an error is stored, which can be before the thread has
    // released its backend.
    bool Feito()
    {
        std::lock_guard<std::mutex> g(m);
        return terminado || !FResponse.isEmpty() || !FExceptMessage.isEmpty();
    }
};

// A send run on its own thread with its own HTTPS backend, holding the facade's send lock.
class TDFeSendThread {
public:
    TDFeSendThread(TDFeSSL* ADFeSSL, const TDFeSSLHttpClass& AHttpClass,
                   std::shared_ptr<security_detail::SendShared> shared, const QByteArray& ConteudoXML,
                   const QString& AURL, const QString& ASoapAction, const QString& AMimeType)
    {
        // Checked before any thread starts, so a bad call throws in the caller and creates no
        // thread.
        if (!ADFeSSL || ConteudoXML.isEmpty() || AURL.isEmpty())
            throw ERORuDFeException(QStringLiteral("TDFeSendThread, parâmetros inválidos"));
        state_ = std::make_shared<SendState>();
        state_->FSSLHttp = AHttpClass.NewInstance(ADFeSSL);
        shared_ = std::move(shared);
        // Stays true until the thread begins the send, so an Abort that arrives earlier does not
        // call Abortar on a backend that is not yet sending.
        state_->FHttpDone = true;
        // The thread gets its own shared_ptr copies, so the state and the counter outlive this
        // object once the thread is detached.
        thread_ = std::thread(&TDFeSendThread::Execute, state_, shared_, ConteudoXML, AURL, ASoapAction, AMimeType);
    }

    ~TDFeSendThread()
    {
        if (thread_.joinable())
            thread_.join();
    }

    bool Feito() const { return state_->Feito(); }

    void Resultado(QByteArray& resposta, QString& erro) const
    {
        std::lock_guard<std::mutex> g(state_->m);
        resposta = state_->FResponse;
        erro = state_->FExceptMessage;
    }

    // Stops waiting: the running send is made to fail and the thread ends on its own.
    void Abort()
    {
        {
            std::lock_guard<std::mutex> g(state_->m);
            if (state_->terminado)
                return;  // already over: the destructor joins it
            // Marked under the same lock under which the thread sets terminado and reads
            // abandonado. Either Abort sees the thread finished and returns, or the thread later
            // sees this flag, so the counter is decremented exactly once.
            state_->abandonado = true;
            {
                std::lock_guard<std::mutex> gs(shared_->m);
                ++shared_->abandonados;
            }
            // FHttpDone is false only while the thread is inside the send, so Abortar reaches the
            // backend only during an actual send.
            if (!state_->FHttpDone) {
                state_->FHttpDone = true;
                if (state_->FSSLHttp)
                    state_->FSSLHttp->Abortar();
            }
        }
        // Detached so the destructor's join does not block. The thread keeps its own references to
        // the state and the shared counter.
        thread_.detach();
    }

private:
    static void Execute(std::shared_ptr<SendState> st, std::shared_ptr<security_detail::SendShared> shared,
                        QByteArray xml, QString url, QString soapAction, QString mimeType)
    {
        TDFeSSLHttpClass* http = nullptr;
        {
            std::lock_guard<std::mutex> g(st->m);
            // An Abort that came before this point leaves FHttpDone true, so no later Abort calls
            // Abortar on this backend.
            if (!st->abandonado)
                st->FHttpDone = false;
            st->FResponse.clear();
            st->FExceptMessage.clear();
            http = st->FSSLHttp.get();
        }
        QByteArray resposta;
        QString erro;
        try {
            // Waits for any other send of this facade, direct or threaded, to finish.
            std::lock_guard<std::recursive_mutex> lock(shared->FHttpSendCriticalSection);
            bool abandonado;
            {
                std::lock_guard<std::mutex> g(st->m);
                abandonado = st->abandonado;
            }
            // abandoned before it could start: nobody waits for this answer
            if (!abandonado)
                resposta = http->Enviar(xml, url, soapAction, mimeType);
        } catch (const Exception& e) {
            erro = e.Message();
        } catch (const std::exception& e) {
            erro = QString::fromUtf8(e.what());
        } catch (...) {
            erro = QStringLiteral("erro desconhecido");
        }
        std::unique_ptr<TDFeSSLHttpClass> fim;
        bool abandonado;
        {
            std::lock_guard<std::mutex> g(st->m);
            st->FResponse = resposta;
            st->FExceptMessage = erro;
            st->FHttpDone = true;
            // The backend is moved out under the lock, so Abort, which reads FSSLHttp under the
            // same lock, cannot call Abortar on an object being destroyed.
            fim = std::move(st->FSSLHttp);
        }
        fim.reset();  // the backend goes while the facade is still alive
        {
            std::lock_guard<std::mutex> g(st->m);
            st->terminado = true;
            abandonado = st->abandonado;
        }
        // Only an abandoned thread decrements the count, matching the single increment done in
        // Abort.
        if (abandonado) {
            std::lock_guard<std::mutex> g(shared->m);
            --shared->abandonados;
            shared->cv.notify_all();
        }
    }

    std::shared_ptr<SendState> state_;
    std::shared_ptr<security_detail::SendShared> shared_;
    std::thread thread_;
};

}  // namespace

// ---- construction ----

TDFeSSL::TDFeSSL() : FSend(std::make_shared<security_detail::SendShared>()) { Clear(); }

TDFeSSL::~TDFeSSL()
{
    {
        // Abandoned sends still use this facade's backend settings: let them end first.
        std::unique_lock<std::mutex> g(FSend->m);
        FSend->cv.wait(g, [this] { return FSend->abandonados == 0; });
    }
    // Errors raised while unloading are swallowed so that the destructor cannot throw.
    try {
        if (FSSLCryptClass)
            FSSLCryptClass->DescarregarCertificado();
    } catch (...) {
    }
    FSSLCryptClass.reset();
    FSSLHttpClass.reset();
    FSSLXmlSignClass.reset();
}

void TDFeSSL::Clear()
{
    FArquivoPFX.clear();
    FDadosPFX.clear();
    FNumeroSerie.clear();
    FProxyHost.clear();
    FProxyPort.clear();
    FProxyUser.clear();
    FProxyPass.clear();
    FRaizesConfiaveis.clear();
    FSenha.clear();
    FK.clear();
    FNameSpaceURI.clear();
    // The send timeout in milliseconds, used by EnviarPorThread as its deadline.
    FTimeOut = 5000;
    FTimeOutPorThread = false;
    FSSLType = TSSLType::LT_all;
    FSSLDgst = TSSLDgst::dgstSHA1;
    FStoreLocation = TSSLStoreLocation::slCurrentUser;
    FStoreName = QStringLiteral("My");
    FUseCertificateHTTP = true;
    FSSLCryptLib = TSSLCryptLib::cryNone;
    FSSLHttpLib = TSSLHttpLib::httpNone;
    FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    // Each backend slot gets a base-class object, so after Clear the forwarding methods always
    // have an object to call.
    FSSLCryptClass.reset();
    FSSLCryptClass = std::make_unique<TDFeSSLCryptClass>(this);
    FSSLHttpClass.reset();
    FSSLHttpClass = std::make_unique<TDFeSSLHttpClass>(this);
    FSSLXmlSignClass.reset();
    FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(this);
}

void TDFeSSL::Assign(const TPersistent* Source)
{
    const auto* o = dynamic_cast<const TDFeSSL*>(Source);
    // Assigning from something that is not a TDFeSSL, or from this object itself, does nothing.
    if (!o || o == this)
        return;
    // Backends are switched first, so the certificate setters below check and unload through the
    // crypto backend that will be in use.
    SetSSLCryptLib(o->FSSLCryptLib);
    SetSSLHttpLib(o->FSSLHttpLib);
    SetSSLXmlSignLib(o->FSSLXmlSignLib);
    FSSLType = o->FSSLType;
    FSSLDgst = o->FSSLDgst;
    FStoreLocation = o->FStoreLocation;
    FStoreName = o->FStoreName;
    SetArquivoPFX(o->FArquivoPFX);
    if (FNumeroSerie != o->FNumeroSerie)
        SetNumeroSerie(o->FNumeroSerie);
    // Set after the file and the serial number, because both of those setters clear DadosPFX.
    SetDadosPFX(o->FDadosPFX);
    // Copies the decrypted password, which SetSenha encrypts again here under a new key.
    SetSenha(o->Senha());
    FProxyHost = o->FProxyHost;
    FProxyPort = o->FProxyPort;
    FProxyUser = o->FProxyUser;
    FProxyPass = o->FProxyPass;
    FRaizesConfiaveis = o->FRaizesConfiaveis;
    FTimeOut = o->FTimeOut;
    FTimeOutPorThread = o->FTimeOutPorThread;
    FNameSpaceURI = o->FNameSpaceURI;
    FUseCertificateHTTP = o->FUseCertificateHTTP;
    AntesDeAssinar = o->AntesDeAssinar;
}

// ---- backend choices ----

void TDFeSSL::SetSSLCryptLib(TSSLCryptLib AValue)
{
    if (AValue == FSSLCryptLib)
        return;
    // The old backend is destroyed before the new one is created, so the two never exist together.
    FSSLCryptClass.reset();
    FSSLCryptClass = CreateSSLCryptClass(AValue, this);
    FSSLCryptLib = AValue;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib AValue)
{
    if (AValue == FSSLHttpLib)
        return;
    FSSLHttpClass.reset();
    FSSLHttpLib = AValue;
    FSSLHttpClass = CreateSSLHttpClass(AValue, this);
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib AValue)
{
    if (AValue == FSSLXmlSignLib)
        return;
    FSSLXmlSignClass.reset();
    FSSLXmlSignClass = CreateSSLXmlSignClass(AValue, this);
    FSSLXmlSignLib = AValue;
}

void TDFeSSL::SetSSLCryptClass(std::unique_ptr<TDFeSSLCryptClass> AClass)
{
    // A null argument puts the base-class object back, so the slot is never left empty.
    if (!AClass)
        AClass = std::make_unique<TDFeSSLCryptClass>(this);
    FSSLCryptClass = std::move(AClass);
}

void TDFeSSL::SetSSLHttpClass(std::unique_ptr<TDFeSSLHttpClass> AClass)
{
    if (!AClass)
        AClass = std::make_unique<TDFeSSLHttpClass>(this);
    FSSLHttpClass = std::move(AClass);
}

void TDFeSSL::SetSSLXmlSignClass(std::unique_ptr<TDFeSSLXmlSignClass> AClass)
{
    if (!AClass)
        AClass = std::make_unique<TDFeSSLXmlSignClass>(this);
    FSSLXmlSignClass = std::move(AClass);
}

// ---- certificate settings ----

void TDFeSSL::SetArquivoPFX(const QString& AValue)
{
    if (AValue == FArquivoPFX)
        return;
    FArquivoPFX = AValue;
    // A new file makes bytes read from the previous one stale. A loaded certificate is also
    // unloaded, so the next use reads the new file.
    FDadosPFX.clear();
    if (CertificadoLido())
        DescarregarCertificado();
}

void TDFeSSL::SetDadosPFX(const QByteArray& AValue)
{
    if (AValue == FDadosPFX)
        return;
    FDadosPFX = AValue;
    if (CertificadoLido())
        DescarregarCertificado();
}

void TDFeSSL::SetNumeroSerie(const QString& AValue)
{
    if (AValue == FNumeroSerie)
        return;
    QString v = AValue;
    // The serial is normalised by removing spaces, upper-casing and trimming, so " ab 12 cd "
    // becomes "AB12CD".
    v.remove(QLatin1Char(' '));
    FNumeroSerie = Trim(UpperAscii(v));
    FDadosPFX.clear();
    if (CertificadoLido())
        DescarregarCertificado();
}

// The password is stored encrypted with FK and decrypted on each read.
QByteArray TDFeSSL::Senha() const { return StrCrypt(FSenha, FK); }

void TDFeSSL::SetSenha(const QByteArray& AValue)
{
    // An unchanged password is a no-op that keeps a loaded certificate. With FK still empty,
    // nothing has been stored yet, so the value is always stored.
    if (!FK.isEmpty() && StrCrypt(AValue, FK) == FSenha)
        return;
    // Each change draws a new key from the current time of day down to milliseconds.
    FK = NowLocal().toString(QStringLiteral("hhmmsszzz")).toLatin1();
    FSenha = StrCrypt(AValue, FK);
    if (CertificadoLido())
        DescarregarCertificado();
}

// ---- certificate ----

bool TDFeSSL::CertificadoLido() const { return FSSLCryptClass && FSSLCryptClass->CertificadoLido(); }
TDateTime TDFeSSL::CertDataVenc() { return FSSLCryptClass->CertDataVenc(); }
QString TDFeSSL::CertIssuerName() { return FSSLCryptClass->CertIssuerName(); }
QString TDFeSSL::CertCertificadora() { return FSSLCryptClass->CertCertificadora(); }
QString TDFeSSL::CertCNPJ() { return FSSLCryptClass->CertCNPJ(); }
QString TDFeSSL::CertNumeroSerie() { return FSSLCryptClass->CertNumeroSerie(); }
QString TDFeSSL::CertRazaoSocial() { return FSSLCryptClass->CertRazaoSocial(); }
QString TDFeSSL::CertSubjectName() { return FSSLCryptClass->CertSubjectName(); }
TSSLTipoCertificado TDFeSSL::CertTipo() { return FSSLCryptClass->CertTipo(); }

PCCERT_CONTEXT TDFeSSL::CertContextWinApi()
{
    // Loads the certificate first when needed, so callers get a context without a separate load
    // call.
    FSSLCryptClass->CarregarCertificadoSeNecessario();
    return FSSLCryptClass->GetCertContextWinApi();
}

void TDFeSSL::CarregarCertificado() { FSSLCryptClass->CarregarCertificado(); }

void TDFeSSL::CarregarCertificadoSeNecessario() { FSSLCryptClass->CarregarCertificadoSeNecessario(); }

void TDFeSSL::DescarregarCertificado()
{
    if (FSSLCryptClass)
        FSSLCryptClass->DescarregarCertificado();
}

void TDFeSSL::LerCertificadosStore() { FSSLCryptClass->LerCertificadosStore(); }

QString TDFeSSL::SelecionarCertificado()
{
    const QString serie = FSSLCryptClass->SelecionarCertificado();
    // An empty serial means nothing was chosen. Otherwise the chosen certificate is loaded at
    // once.
    if (!serie.isEmpty())
        FSSLCryptClass->CarregarCertificado();
    return serie;
}

bool TDFeSSL::CarregarCertificadoPublico(const QByteArray& DadosX509Base64)
{
    // The current certificate is unloaded even when the data is empty and false is returned.
    DescarregarCertificado();
    if (DadosX509Base64.isEmpty())
        return false;
    return FSSLCryptClass->CarregarCertificadoPublico(DadosX509Base64);
}

void TDFeSSL::ValidarCNPJCertificado(const QString& CNPJDocumento)
{
    const QString doc = OnlyNumber(CNPJDocumento);
    // The check runs only when both the document and the certificate carry a 14-digit number, so
    // an 11-digit CPF on either side skips it.
    if (doc.size() != 14)
        return;
    const QString cert = OnlyNumber(CertCNPJ());
    if (cert.size() != 14)
        return;
    const QString erro = ValidarCNPJ(doc);
    if (!erro.isEmpty())
        throw ERORuDFeException::CreateDef(QStringLiteral("Erro CNPJ Documento: ") + erro);
    // Only the first eight digits are compared, so documents whose CNPJ shares those digits with
    // the certificate's pass.
    if (doc.left(8) != cert.left(8))
        throw ERORuDFeException(QStringLiteral("O CNPJ do Documento é diferente do CNPJ do Certificado Digital"));
}

// ---- signing, validation, sending ----

QByteArray TDFeSSL::Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                            const QString& SignatureNode, const QString& SelectionNamespaces,
                            const QString& IdSignature, const QString& IdAttr)
{
    QString declaracao;
    // The declaration is remembered only for UTF-8 content, so it can be restored after signing.
    if (XmlEhUTF8(ConteudoXML))
        declaracao = ObtemDeclaracaoXML(QString::fromLatin1(ConteudoXML));

    QByteArray assinado;
    bool feito = false;
    // The callback gets a copy. If it changes the copy, that result counts as the signed document
    // and the signing backend is skipped.
    if (AntesDeAssinar) {
        QByteArray copia = ConteudoXML;
        AntesDeAssinar(copia, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
        if (copia != ConteudoXML) {
            assinado = copia;
            feito = true;
        }
    }
    if (!feito)
        assinado = FSSLXmlSignClass->Assinar(ConteudoXML, docElement, infElement, SignatureNode,
                                             SelectionNamespaces, IdSignature, IdAttr);

    if (!declaracao.isEmpty()) {
        const QByteArray decl = declaracao.toLatin1();
        const QString atual = ObtemDeclaracaoXML(QString::fromLatin1(assinado));
        // If the signer dropped the declaration it is put back in front. If the signer wrote a
        // different one, its first occurrence is replaced by the original.
        if (atual.isEmpty()) {
            assinado = decl + assinado;
        } else if (atual != declaracao) {
            const QByteArray a = atual.toLatin1();
            const qsizetype p = assinado.indexOf(a);
            assinado = assinado.left(p) + decl + assinado.mid(p + a.size());
        }
    }
    return assinado;
}

QByteArray TDFeSSL::Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                           const QString& AMimeType)
{
    // The certificate is loaded only when the HTTPS backend is to present it.
    if (FUseCertificateHTTP)
        CarregarCertificadoSeNecessario();
    const QString mime = AMimeType.isEmpty() ? kMimeTypePadrao : AMimeType;
    if (FTimeOutPorThread)
        return EnviarPorThread(ConteudoXML, AURL, ASoapAction, mime);
    // Direct sends take the same lock as threaded ones, so the two kinds never overlap.
    std::lock_guard<std::recursive_mutex> lock(FSend->FHttpSendCriticalSection);
    return FSSLHttpClass->Enviar(ConteudoXML, AURL, ASoapAction, mime);
}

QByteArray TDFeSSL::EnviarPorThread(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                                    const QString& AMimeType)
{
    Clock& clock = CurrentClock();
    // The deadline is now plus FTimeOut milliseconds, so the default of 5000 allows about one
    // hundred polls at 50 ms each.
    const QDateTime limite = clock.NowUtc().addMSecs(FTimeOut);

    auto worker = std::make_unique<TDFeSendThread>(this, *FSSLHttpClass, FSend, ConteudoXML, AURL, ASoapAction,
                                                   AMimeType);
    while (!worker->Feito() && clock.NowUtc() <= limite)
        clock.Sleep(50);

    QByteArray resposta;
    QString erro;
    worker->Resultado(resposta, erro);
    // Only an unfinished send is abandoned. A finished one is joined when the worker is reset
    // below.
    if (!worker->Feito())
        worker->Abort();
    worker.reset();  // joins a finished thread; an abandoned one was detached

    // A thread error takes precedence. An empty answer with no error is reported as a timeout.
    if (!erro.isEmpty())
        throw ERORuDFeException(QStringLiteral("Erro na thread de envio: ") + erro);
    if (resposta.isEmpty())
        throw ERORuDFeException(QStringLiteral("Timeout - Não foi possível obter a resposta do servidor"));
    return resposta;
}

bool TDFeSSL::Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro)
{
    MsgErro.clear();
    if (ArqSchema.isEmpty())
        throw ERORuDFeException(QStringLiteral("Arquivo de Schema não especificado"));
    if (!QFileInfo::exists(ArqSchema))
        throw ERORuDFeException(QStringLiteral("Arquivo \r\n") + ArqSchema + QStringLiteral("\r\nNão encontrado"));
    return FSSLXmlSignClass->Validar(ConteudoXML, ArqSchema, MsgErro);
}

bool TDFeSSL::VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro, const QString& infElement,
                                  const QString& SignatureNode, const QString& SelectionNamespaces,
                                  const QString& IdSignature, const QString& IdAttr)
{
    MsgErro.clear();
    return FSSLXmlSignClass->VerificarAssinatura(ConteudoXML, MsgErro, infElement, SignatureNode,
                                                 SelectionNamespaces, IdSignature, IdAttr);
}

// ---- digests ----

QByteArray TDFeSSL::SaidaHash(const QByteArray& raw, TSSLHashOutput Saida) const
{
    switch (Saida) {
    case TSSLHashOutput::outHexa: return AsciiToHex(raw).toLatin1();
    // Base64 output is trimmed of surrounding whitespace.
    case TSSLHashOutput::outBase64: return raw.toBase64().trimmed();
    case TSSLHashOutput::outBinary: break;
    }
    return raw;
}

QByteArray TDFeSSL::CalcHash(QIODevice* AStream, TSSLDgst Digest, TSSLHashOutput Saida, bool Assina)
{
    if (!AStream)
        throw ERORuDFeException(QStringLiteral("Stream inválido"));
    // Empty input is refused here, so the backends never hash an empty stream.
    if (AStream->size() == 0)
        throw ERORuDFeException(QStringLiteral("Stream vazio"));
    return SaidaHash(FSSLCryptClass->CalcHash(AStream, Digest, Assina), Saida);
}

QByteArray TDFeSSL::CalcHash(const QByteArray& BinaryString, TSSLDgst Digest, TSSLHashOutput Saida, bool Assina)
{
    QByteArray dados = BinaryString;
    // A QBuffer over a local copy gives the backend a seekable stream for its rewind-and-read
    // loop.
    QBuffer buffer(&dados);
    buffer.open(QIODevice::ReadOnly);
    return CalcHash(&buffer, Digest, Saida, Assina);
}

namespace {
// The bytes a list of lines writes when saved: each line and CR LF, in Windows-1252.
QByteArray BytesDaLista(const QStringList& lista)
{
    QByteArray bytes;
    for (const QString& linha : lista)
        bytes += StringToCp1252(linha) + "\r\n";
    return bytes;
}
}  // namespace

QByteArray TDFeSSL::CalcHash(const QStringList& AStringList, TSSLDgst Digest, TSSLHashOutput Saida, bool Assina)
{
    return CalcHash(BytesDaLista(AStringList), Digest, Saida, Assina);
}

QByteArray TDFeSSL::CalcHashArquivo(const QString& NomeArquivo, TSSLDgst Digest, TSSLHashOutput Saida, bool Assina)
{
    QFile arquivo(NomeArquivo);
    if (!arquivo.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Não foi possível abrir o arquivo: ") + NomeArquivo);
    return CalcHash(&arquivo, Digest, Saida, Assina);
}

bool TDFeSSL::ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado)
{
    if (!AStream)
        throw ERORuDFeException(QStringLiteral("Stream inválido"));
    if (AStream->size() == 0)
        throw ERORuDFeException(QStringLiteral("Stream vazio"));
    if (Hash.isEmpty())
        throw ERORuDFeException(QStringLiteral("Hash vazio"));
    return FSSLCryptClass->ValidarHash(AStream, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const QByteArray& SourceString, TSSLDgst Digest, const QByteArray& Hash, bool Assinado)
{
    QByteArray dados = SourceString;
    QBuffer buffer(&dados);
    buffer.open(QIODevice::ReadOnly);
    return ValidarHash(&buffer, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const QStringList& AStringList, TSSLDgst Digest, const QByteArray& Hash, bool Assinado)
{
    return ValidarHash(BytesDaLista(AStringList), Digest, Hash, Assinado);
}

QByteArray TDFeSSL::CalcHMAC(const QByteArray& BinaryString, const QByteArray& AKey, TSSLDgst Digest)
{
    // The HMAC block size in bytes: 128 for SHA-512, 16 for MD2 and 64 for the rest. A key longer
    // than its block is first hashed down to a digest.
    const int bloco = Digest == TSSLDgst::dgstMD2 ? 16 : (Digest == TSSLDgst::dgstSHA512 ? 128 : 64);
    QByteArray chave = AKey;
    if (chave.size() > bloco)
        chave = CalcHash(chave, Digest, TSSLHashOutput::outBinary, false);
    QByteArray ipad(bloco, '\x36');
    QByteArray opad(bloco, '\x5C');
    // Key bytes are XORed into the start of each pad, and the rest keeps the bare pad byte. For
    // example, a 3-byte key with SHA-256 changes 3 bytes of the 64 and leaves 61 as 0x36 in ipad.
    for (int i = 0; i < chave.size(); ++i) {
        ipad[i] = static_cast<char>(ipad[i] ^ chave[i]);
        opad[i] = static_cast<char>(opad[i] ^ chave[i]);
    }
    // Computes H(opad + H(ipad + message)) through the plain hash path. The input is never empty,
    // so an empty message still hashes.
    const QByteArray interno = CalcHash(ipad + BinaryString, Digest, TSSLHashOutput::outBinary, false);
    return CalcHash(opad + interno, Digest, TSSLHashOutput::outBinary, false);
}

}  // namespace fiscal
