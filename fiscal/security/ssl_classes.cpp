/*
 * Implements the helpers that read a holder name, a CNPJ or CPF and a certification authority out
 * of certificate names, the owning certificate list, and the default behaviour of the three
 * backend bases, most of whose operations throw ERORuDFeException naming the run-time class. The
 * certificate base keeps one TDadosCertificado: each Cert* getter goes through
 * CarregarCertificadoSeVazio, which loads only while the serial number is empty and nothing was
 * loaded yet. The signature base also edits signed XML as raw bytes, searching ASCII tags only: it
 * inserts the signature template, normalises a signed text and reads its digest algorithm.
 */
#include "fiscal/security/ssl_classes.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/dfe_ssl.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <typeinfo>

namespace fiscal {

namespace security_detail {

// Falls back to the raw type name when demangling fails, then keeps what follows the last "::",
// e.g. "fiscal::TDFeSSLHttpClass" gives "TDFeSSLHttpClass".
QString DynamicClassName(const std::type_info& info)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : info.name());
    // std::free on a null pointer does nothing, so the failed case needs no check.
    std::free(demangled);
    const qsizetype p = name.lastIndexOf(QStringLiteral("::"));
    return p >= 0 ? name.mid(p + 2) : name;
}

}  // namespace security_detail

QString SSLDgstName(TSSLDgst d)
{
    switch (d) {
    case TSSLDgst::dgstMD2: return QStringLiteral("dgstMD2");
    case TSSLDgst::dgstMD4: return QStringLiteral("dgstMD4");
    case TSSLDgst::dgstMD5: return QStringLiteral("dgstMD5");
    case TSSLDgst::dgstRMD160: return QStringLiteral("dgstRMD160");
    case TSSLDgst::dgstSHA: return QStringLiteral("dgstSHA");
    case TSSLDgst::dgstSHA1: return QStringLiteral("dgstSHA1");
    case TSSLDgst::dgstSHA256: return QStringLiteral("dgstSHA256");
    case TSSLDgst::dgstSHA512: return QStringLiteral("dgstSHA512");
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return QString();
}

// ":" is preferred to ",", e.g. "CN=EMPRESA X:12345678000199,OU=Y" gives "EMPRESA X"; without
// "CN=" the answer is empty.
QString GetRazaoSocialFromSubjectName(const QString& SubjectName)
{
    const qsizetype p = SubjectName.indexOf(QStringLiteral("CN="));
    if (p < 0)
        return QString();
    qsizetype e = SubjectName.indexOf(QLatin1Char(':'), p);
    if (e < 0)
        e = SubjectName.indexOf(QLatin1Char(','), p);
    if (e < 0)
        e = SubjectName.size();
    return SubjectName.mid(p + 3, e - p - 3);
}

QString GetCNPJFromSubjectName(const QString& SubjectName)
{
    const qsizetype p = SubjectName.indexOf(QStringLiteral("CN="));
    if (p < 0)
        return QString();
    const qsizetype q = SubjectName.indexOf(QLatin1Char(':'), p);
    if (q < 0)
        return QString();
    // Fourteen characters are taken and non-digits dropped, so an 11-digit CPF followed by ", O"
    // still gives 11 digits.
    const QString numero = OnlyNumber(SubjectName.mid(q + 1, 14));
    // The validators answer an empty text for a valid number; passing either one accepts it.
    if (ValidarCNPJ(numero).isEmpty() || ValidarCPF(numero).isEmpty())
        return numero;
    return QString();
}

QString GetCertificadoraFromIssuerName(const QString& IssuerName)
{
    const qsizetype p = IssuerName.indexOf(QStringLiteral("CN="));
    if (p < 0)
        return QString();
    qsizetype e = IssuerName.indexOf(QStringLiteral("RFB"), p);
    if (e < 0)
        e = IssuerName.indexOf(QLatin1Char(','), p);
    if (e < 0)
        e = IssuerName.size();
    // E.g. "CN=AC XYZ RFB v5,OU=Z" gives "AC XYZ", the blank before "RFB" trimmed.
    return Trim(IssuerName.mid(p + 3, e - p - 3));
}

// ---- TDadosCertificado ----

void TDadosCertificado::Clear()
{
    FThumbPrint.clear();
    FCertificadora.clear();
    FCNPJ.clear();
    // Also run by the constructor, so a new description starts with these values.
    FDataVenc = 0;
    FIssuerName.clear();
    FNumeroSerie.clear();
    FRazaoSocial.clear();
    FSubjectName.clear();
    FTipo = TSSLTipoCertificado::tpcDesconhecido;
    FDER64base.clear();
}

void TDadosCertificado::SetSubjectName(const QString& v)
{
    // An equal name returns early; a different one overwrites any RazaoSocial and CNPJ set
    // directly.
    if (v == FSubjectName)
        return;
    FSubjectName = v;
    FRazaoSocial = GetRazaoSocialFromSubjectName(v);
    FCNPJ = GetCNPJFromSubjectName(v);
}

void TDadosCertificado::SetIssuerName(const QString& v)
{
    if (v == FIssuerName)
        return;
    FIssuerName = v;
    FCertificadora = GetCertificadoraFromIssuerName(v);
}

// ---- TListaCertificados ----

TDadosCertificado* TListaCertificados::New()
{
    // The pointer stays owned by the list and lives until that entry is replaced, deleted or
    // cleared.
    items_.push_back(std::make_unique<TDadosCertificado>());
    return items_.back().get();
}

int TListaCertificados::Add(std::unique_ptr<TDadosCertificado> item)
{
    items_.push_back(std::move(item));
    return Count() - 1;
}

void TListaCertificados::SetObject(int index, std::unique_ptr<TDadosCertificado> item)
{
    // at() throws std::out_of_range for a bad index; the replaced description is destroyed.
    items_.at(static_cast<size_t>(index)) = std::move(item);
}

void TListaCertificados::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("TListaCertificados::Delete");
    items_.erase(items_.begin() + index);
}

// ---- TDFeSSLCryptClass ----

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL* ADFeSSL)
    : FpDadosCertificado(std::make_unique<TDadosCertificado>()),
      FpListaCertificados(std::make_unique<TListaCertificados>()),
      FpDFeSSL(ADFeSSL)
{
}

// Defined here, where the owned types are complete, for the unique_ptr members.
TDFeSSLCryptClass::~TDFeSSLCryptClass() = default;

QString TDFeSSLCryptClass::ClassName() const { return security_detail::DynamicClassName(typeid(*this)); }

void TDFeSSLCryptClass::NaoSuportado(const QString& operacao) const
{
    throw ERORuDFeException(QLatin1Char('"') + operacao + QStringLiteral("\" não suportado em: ") + ClassName());
}

PCCERT_CONTEXT TDFeSSLCryptClass::GetCertContextWinApi() { return nullptr; }

// Without a facade there are no PFX bytes.
QByteArray TDFeSSLCryptClass::GetCertPFXData() { return FpDFeSSL ? FpDFeSSL->DadosPFX() : QByteArray(); }

void TDFeSSLCryptClass::Clear()
{
    // The loaded flag is left as it is; DescarregarCertificado is the call that also resets it.
    FpDadosCertificado->Clear();
    FpListaCertificados->Clear();
}

// NaoSuportado never returns, so these bodies need no return value.
QByteArray TDFeSSLCryptClass::CalcHash(QIODevice*, TSSLDgst, bool) { NaoSuportado(QStringLiteral("CalcHash")); }

bool TDFeSSLCryptClass::ValidarHash(QIODevice*, TSSLDgst, const QByteArray&, bool)
{
    NaoSuportado(QStringLiteral("ValidarHash"));
}

// The base fills no description; it only marks the certificate as read, so later getters load
// nothing again.
void TDFeSSLCryptClass::CarregarCertificado() { FpCertificadoLido = true; }

void TDFeSSLCryptClass::DescarregarCertificado()
{
    Clear();
    FpCertificadoLido = false;
}

QString TDFeSSLCryptClass::SelecionarCertificado() { NaoSuportado(QStringLiteral("SelecionarCertificado")); }

void TDFeSSLCryptClass::LerCertificadosStore() { NaoSuportado(QStringLiteral("LerCertificadosStore")); }

bool TDFeSSLCryptClass::CarregarCertificadoPublico(const QByteArray&)
{
    NaoSuportado(QStringLiteral("CarregarCertificadoPublico"));
}

void TDFeSSLCryptClass::CarregarCertificadoSeNecessario()
{
    // Once a load has run, an empty description is not loaded again until DescarregarCertificado.
    if (!FpCertificadoLido)
        CarregarCertificado();
}

void TDFeSSLCryptClass::CarregarCertificadoSeVazio()
{
    if (FpDadosCertificado->NumeroSerie().isEmpty())
        CarregarCertificadoSeNecessario();
}

TDateTime TDFeSSLCryptClass::CertDataVenc()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->DataVenc();
}

QString TDFeSSLCryptClass::CertNumeroSerie()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->NumeroSerie();
}

QString TDFeSSLCryptClass::CertSubjectName()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->SubjectName();
}

TSSLTipoCertificado TDFeSSLCryptClass::CertTipo()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->Tipo();
}

QString TDFeSSLCryptClass::CertIssuerName()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->IssuerName();
}

QString TDFeSSLCryptClass::CertCertificadora()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->Certificadora();
}

QString TDFeSSLCryptClass::CertCNPJ()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->CNPJ();
}

QString TDFeSSLCryptClass::CertRazaoSocial()
{
    CarregarCertificadoSeVazio();
    return FpDadosCertificado->RazaoSocial();
}

// ---- TDFeSSLHttpClass ----

QString TDFeSSLHttpClass::ClassName() const { return security_detail::DynamicClassName(typeid(*this)); }

void TDFeSSLHttpClass::ConfigurarHTTP(const QString&, const QString&, const QString&)
{
    throw ERORuDFeException(QStringLiteral("Método \"ConfigurarHTTP\" não implementado em: ") + ClassName());
}

// This base answers a plain TDFeSSLHttpClass bound to the given facade.
std::unique_ptr<TDFeSSLHttpClass> TDFeSSLHttpClass::NewInstance(TDFeSSL* ADFeSSL) const
{
    return std::make_unique<TDFeSSLHttpClass>(ADFeSSL);
}

QByteArray TDFeSSLHttpClass::Enviar(const QByteArray&, const QString&, const QString&, const QString&)
{
    throw ERORuDFeException(QStringLiteral("Método \"Enviar\" não implementado em: ") + ClassName());
}

// ---- TDFeSSLXmlSignClass ----

QString TDFeSSLXmlSignClass::ClassName() const { return security_detail::DynamicClassName(typeid(*this)); }

QByteArray TDFeSSLXmlSignClass::Assinar(const QByteArray&, const QString&, const QString&, const QString&,
                                        const QString&, const QString&, const QString&)
{
    throw ERORuDFeException(ClassName() + QStringLiteral(".Assinar, não implementado"));
}

bool TDFeSSLXmlSignClass::Validar(const QByteArray&, const QString&, QString& MsgErro)
{
    // MsgErro is emptied before the throw, so a caller catching it finds no stale message.
    MsgErro.clear();
    throw ERORuDFeException(QStringLiteral("\"Validar\" não suportado em: ") + ClassName());
}

bool TDFeSSLXmlSignClass::VerificarAssinatura(const QByteArray&, QString& MsgErro, const QString&, const QString&,
                                              const QString&, const QString&, const QString&)
{
    MsgErro.clear();
    throw ERORuDFeException(QStringLiteral("\"ValidarAssinatura\" não suportado em: ") + ClassName());
}

// Documents are UTF-8 bytes; the searches below are on ASCII tags, so the bytes are handled as
// one character each (Latin-1), which keeps every byte as it is.
QByteArray TDFeSSLXmlSignClass::AdicionarSignatureElement(const QByteArray& ConteudoXML, bool AddX509Data,
                                                          const QString& docElement, const QString& IdSignature,
                                                          const QString& IdAttr) const
{
    // Latin-1 maps each byte to one character, so the position found below is also a byte position
    // in ConteudoXML.
    const QString texto = QString::fromLatin1(ConteudoXML);
    const QString uri = ExtraiURI(texto, IdAttr);
    const QString fechamento = QStringLiteral("</") + docElement + QLatin1Char('>');
    const qsizetype p = texto.lastIndexOf(fechamento);
    if (p < 0)
        throw ERORuDFeException(QStringLiteral("Não encontrei final do elemento: ") + fechamento);
    // Without a facade the template is built for SHA-1.
    const TSSLDgst dgst = FpDFeSSL ? FpDFeSSL->SSLDgst() : TSSLDgst::dgstSHA1;
    const QString modelo = SignatureElement(uri, AddX509Data, IdSignature, dgst);
    // The template goes in right before the last closing tag, which keeps its place after it.
    return ConteudoXML.left(p) + modelo.toUtf8() + ConteudoXML.mid(p);
}

namespace {

// Positions in bytes, as QByteArray's indexOf and lastIndexOf give them (-1: absent).
qsizetype Achar(const QByteArray& texto, std::string_view alvo, qsizetype de = 0)
{
    const std::string_view t(texto.constData(), static_cast<size_t>(texto.size()));
    // A start beyond the end makes find answer npos, returned as -1.
    const size_t p = t.find(alvo, static_cast<size_t>(de));
    return p == std::string_view::npos ? -1 : static_cast<qsizetype>(p);
}

// The last occurrence: memrchr finds each candidate's first byte.
qsizetype AcharUltimo(const QByteArray& texto, std::string_view alvo)
{
    const char* inicio = texto.constData();
    const size_t tamanho = static_cast<size_t>(texto.size());
    // An empty target answers the size, as QByteArray::lastIndexOf does; a target longer than the
    // text answers -1.
    if (alvo.empty() || alvo.size() > tamanho)
        return alvo.empty() ? texto.size() : -1;
    // E.g. a 10-byte text and a 3-byte target give 8 candidate starts, 0 to 7; after a mismatch at
    // p the search goes on over the bytes before p.
    size_t limite = tamanho - alvo.size() + 1;  // candidates start before this
    while (limite > 0) {
        const void* c = memrchr(inicio, alvo.front(), limite);
        if (!c)
            return -1;
        const size_t p = static_cast<size_t>(static_cast<const char*>(c) - inicio);
        if (std::memcmp(inicio + p, alvo.data(), alvo.size()) == 0)
            return static_cast<qsizetype>(p);
        limite = p;
    }
    return -1;
}

}  // namespace

QByteArray TDFeSSLXmlSignClass::AjustarXMLAssinado(const QByteArray& ConteudoXML, const QByteArray& X509DER)
{
    // Worked on as Latin-1 text, one character per byte: no conversion of the whole document.
    QByteArray xml = ConteudoXML;
    // A declaration stands at the very start (after a byte-order mark); a text without one keeps
    // every processing instruction of its body.
    const qsizetype inicio = xml.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The declaration is removed, up to and including "?>", only when XmlEhUTF8 rejects the text;
    // a byte-order mark stays in front.
    if (std::string_view(xml.constData(), static_cast<size_t>(xml.size())).substr(static_cast<size_t>(inicio), 5) ==
            "<?xml" &&
        !XmlEhUTF8(xml)) {
        const qsizetype f = Achar(xml, "?>", inicio + 5);
        if (f >= 0)
            xml.remove(inicio, f + 2 - inicio);
    }
    // Both scans run first so a text without line breaks is left untouched.
    if (std::memchr(xml.constData(), '\n', static_cast<size_t>(xml.size())) ||
        std::memchr(xml.constData(), '\r', static_cast<size_t>(xml.size())))
        xml.removeIf([](char c) { return c == '\n' || c == '\r'; });

    constexpr std::string_view sigValue = "<SignatureValue>";
    // Every edit below works after the last signature value only.
    qsizetype s = AcharUltimo(xml, sigValue);
    if (s >= 0) {
        if (X509DER.isEmpty()) {
            constexpr std::string_view tag = "<X509Certificate>";
            const qsizetype c = Achar(xml, tag, s);
            if (c >= 0) {
                const qsizetype l = AcharUltimo(xml, tag);
                // With two certificates A and B the text from the first opening tag up to the last
                // one is cut, leaving "<X509Certificate>B</X509Certificate>".
                if (l != c)
                    xml = xml.left(c) + xml.mid(l);
            }
        } else {
            // Replaces what lies between the first opening tag after the signature value and the
            // last closing tag; it fails when either is missing or the closing tag comes before
            // the end of the opening one.
            auto trocar = [&](std::string_view abre, std::string_view fecha, const QByteArray& conteudo) {
                const qsizetype i = Achar(xml, abre, s);
                if (i < 0)
                    return false;
                const qsizetype f = AcharUltimo(xml, fecha);
                const qsizetype fimAbre = i + static_cast<qsizetype>(abre.size());
                if (f < 0 || f < fimAbre)
                    return false;
                xml.replace(fimAbre, f - fimAbre, conteudo);
                return true;
            };
            // Only an X509Data's content is replaced; without one, the whole content of KeyInfo
            // becomes a new X509Data.
            if (!trocar("<X509Data>", "</X509Data>", "<X509Certificate>" + X509DER + "</X509Certificate>"))
                trocar("<KeyInfo>", "</KeyInfo>",
                       "<X509Data><X509Certificate>" + X509DER + "</X509Certificate></X509Data>");
        }
    }

    // Searched again because the text was edited after the first search.
    s = AcharUltimo(xml, sigValue);
    if (s >= 0) {
        const qsizetype k = Achar(xml, "</KeyInfo>", s);
        // Every blank from "<SignatureValue>" up to the first "</KeyInfo>" is removed, e.g. a
        // value "AB CD" becomes "ABCD"; without a blank nothing is copied.
        if (k >= 0 && std::string_view(xml.constData() + s, static_cast<size_t>(k - s)).find(' ') !=
                          std::string_view::npos) {
            QByteArray meio = xml.mid(s, k - s);
            meio.removeIf([](char c) { return c == ' '; });
            xml.replace(s, k - s, meio);
        }
    }
    return xml;
}

TSSLDgst TDFeSSLXmlSignClass::GetSignDigestAlgorithm(const QByteArray& ConteudoXML)
{
    const QString xml = QString::fromLatin1(ConteudoXML);
    // Answers the text after the given prefix up to the next double quote, or empty when either is
    // missing.
    auto entre = [&](const QString& inicio) {
        const qsizetype p = xml.indexOf(inicio);
        if (p < 0)
            return QString();
        const qsizetype a = p + inicio.size();
        const qsizetype f = xml.indexOf(QLatin1Char('"'), a);
        return f < 0 ? QString() : xml.mid(a, f - a);
    };
    // The older namespace is tried first, then the newer one, e.g. "...xmldsig-more#rsa-sha256\""
    // gives "rsa-sha256".
    QString alg = entre(QStringLiteral("SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#"));
    if (alg.isEmpty())
        alg = entre(QStringLiteral("SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#"));
    // Lowered so "RSA-SHA256" matches as well; only these three names are accepted, any other
    // raises an error naming it.
    alg = LowerAscii(alg);
    if (alg.isEmpty())
        throw ERORuDFeException(QStringLiteral("Não foi possivel recuperar o \"Digest Algorithm\" do XML"));
    if (alg == QLatin1String("rsa-sha1"))
        return TSSLDgst::dgstSHA1;
    if (alg == QLatin1String("rsa-sha256"))
        return TSSLDgst::dgstSHA256;
    if (alg == QLatin1String("rsa-sha512"))
        return TSSLDgst::dgstSHA512;
    throw ERORuDFeException(QStringLiteral("Digest Algorithm, \"") + alg + QStringLiteral("\" não suportado"));
}

}  // namespace fiscal
