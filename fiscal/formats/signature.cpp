/*
 * Writes an XML digital signature element from four stored values, and copies those values between
 * signature objects. GerarXML drives a lazily made writer through a fixed sequence of groups: the
 * canonicalisation, RSA-SHA1 signature and SHA-1 digest methods, the two transforms, then the
 * digest, the signature value and the certificate, each checked as Base64 before it is written.
 * Assign from a generic object checks the dynamic type and raises a conversion error naming the
 * source class.
 */
#include "fiscal/formats/signature.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/gerador.h"
#include "platform/core/exception.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace fiscal {

namespace {

// The same text also appears in the writer's indentation skip list, so both must stay equal.
const QString kC14N = QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315");

QString NomeDaClasse(const TPersistent& object)
{
    // Demangles the dynamic type name and keeps the part after the last ::, e.g. fiscal::TFoo
    // gives TFoo; if demangling fails, the mangled name is used.
    const char* mangled = typeid(object).name();
    int status = 0;
    // The demangler allocates with malloc, hence the deleter std::free.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString result = QString::fromLatin1(status == 0 && name ? name.get() : mangled);
    const qsizetype p = result.lastIndexOf(QStringLiteral("::"));
    return p < 0 ? result : result.mid(p + 2);
}

// A Base64 value as written; blanks and line breaks between its characters are allowed.
bool EhBase64(const QString& valor)
{
    const auto branco = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    // Without blanks the value is checked directly and no copy is made.
    if (std::none_of(valor.cbegin(), valor.cend(), branco))
        return StrIsBase64(valor);
    QString compacto = valor;
    compacto.remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return StrIsBase64(compacto);
}

// The value, or an empty element and an alert when it is not Base64.
void CampoBase64(TGerador& g, const QString& ID, const QString& TAG, const QString& valor, const QString& descricao)
{
    // An empty value counts as valid and is written as it is, without an alert.
    const bool valido = valor.isEmpty() || EhBase64(valor);
    if (!valido)
        g.wAlerta(ID, TAG, descricao, ERR_MSG_INVALIDO);
    g.wCampo(TpcnTipoCampo::tcStr, ID, TAG, 0, 999, 1, valido ? valor : QString(), descricao, false);
}

}  // namespace

TSignature::TSignature() = default;

TGerador& TSignature::Gerador() const
{
    if (!FGerador)
        FGerador = std::make_unique<TGerador>();
    return *FGerador;
}

// The writer is not copied; the copy makes its own on first use.
TSignature::TSignature(const TSignature& other)
    : TPersistent(other),
      URI(other.URI),
      DigestValue(other.DigestValue),
      SignatureValue(other.SignatureValue),
      X509Certificate(other.X509Certificate)
{
}

TSignature& TSignature::operator=(const TSignature& other)
{
    // Only the four values change; this object's writer and its output stay.
    Assign(other);
    return *this;
}

TSignature::~TSignature() = default;

void TSignature::Clear()
{
    URI.clear();
    DigestValue.clear();
    SignatureValue.clear();
    X509Certificate.clear();
}

void TSignature::Assign(const TSignature& source)
{
    URI = source.URI;
    DigestValue = source.DigestValue;
    SignatureValue = source.SignatureValue;
    X509Certificate = source.X509Certificate;
}

void TSignature::Assign(const TPersistent* Source)
{
    if (const auto* signature = dynamic_cast<const TSignature*>(Source)) {
        Assign(*signature);
        return;
    }
    // A null source is named nil in the message.
    const QString from = Source ? NomeDaClasse(*Source) : QStringLiteral("nil");
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a TSignature.").arg(from));
}

bool TSignature::GerarXML()
{
    TGerador& g = Gerador();
    // Each call starts with empty output and an empty alert list.
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    g.Opcoes.TagVaziaNoFormatoResumido = false;
    // self-closed tags raise the level like start tags; these bring it back
    g.FIgnorarTagIdentacao = QStringLiteral("|Reference URI=|SignatureMethod|Transform Algorithm=\"") + kC14N +
                             QStringLiteral("\"|/Transforms|/Reference|");

    using enum TpcnTipoCampo;
    g.wGrupo(QStringLiteral("Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\""), QStringLiteral("XS01"));
    g.wGrupo(QStringLiteral("SignedInfo"), QStringLiteral("XS02"));
    g.wGrupo(QStringLiteral("CanonicalizationMethod Algorithm=\"") + kC14N + QStringLiteral("\"/"), QStringLiteral("XS03"));
    g.wGrupo(QStringLiteral("SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/"),
             QStringLiteral("XS05"));
    g.wGrupo(QStringLiteral("Reference URI=\"") + EscaparAtributoXML(URI) + QLatin1Char('"'), QStringLiteral("XS07"));
    g.wGrupo(QStringLiteral("Transforms"), QStringLiteral("XS10"));
    g.wGrupo(QStringLiteral("Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/"),
             QStringLiteral("SX12"));
    g.wGrupo(QStringLiteral("Transform Algorithm=\"") + kC14N + QStringLiteral("\"/"), QStringLiteral("SX12"));
    g.wGrupo(QStringLiteral("/Transforms"));
    g.wGrupo(QStringLiteral("DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/"),
             QStringLiteral("XS15"));
    // A value that is not Base64 records an alert and leaves an empty DigestValue element.
    CampoBase64(g, QStringLiteral("XS17"), QStringLiteral("DigestValue"), DigestValue, QStringLiteral("Digest Value"));
    g.wGrupo(QStringLiteral("/Reference"));
    g.wGrupo(QStringLiteral("/SignedInfo"));
    CampoBase64(g, QStringLiteral("XS18"), QStringLiteral("SignatureValue"), SignatureValue,
                QStringLiteral("Signature Value"));
    g.wGrupo(QStringLiteral("KeyInfo"), QStringLiteral("XS19"));
    g.wGrupo(QStringLiteral("X509Data"), QStringLiteral("XS20"));
    CampoBase64(g, QStringLiteral("XS21"), QStringLiteral("X509Certificate"), X509Certificate,
                QStringLiteral("X509 Certificate"));
    g.wGrupo(QStringLiteral("/X509Data"));
    g.wGrupo(QStringLiteral("/KeyInfo"));
    g.wGrupo(QStringLiteral("/Signature"));
    // True only when all three values passed the Base64 check and the writer recorded no other
    // alert.
    return g.ListaDeAlertas.isEmpty();
}

}  // namespace fiscal
