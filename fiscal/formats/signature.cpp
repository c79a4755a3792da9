#include "fiscal/formats/signature.h"

#include "fiscal/formats/gerador.h"
#include "platform/core/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace fiscal {

namespace {

const QString kC14N = QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315");

QString NomeDaClasse(const TPersistent& object)
{
    const char* mangled = typeid(object).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString result = QString::fromLatin1(status == 0 && name ? name.get() : mangled);
    const qsizetype p = result.lastIndexOf(QStringLiteral("::"));
    return p < 0 ? result : result.mid(p + 2);
}

}  // namespace

TSignature::TSignature() : FGerador(std::make_unique<TGerador>()) {}

TSignature::TSignature(const TSignature& other)
    : TPersistent(other),
      URI(other.URI),
      DigestValue(other.DigestValue),
      SignatureValue(other.SignatureValue),
      X509Certificate(other.X509Certificate),
      FGerador(std::make_unique<TGerador>())
{
}

TSignature& TSignature::operator=(const TSignature& other)
{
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
    const QString from = Source ? NomeDaClasse(*Source) : QStringLiteral("nil");
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a TSignature.").arg(from));
}

bool TSignature::GerarXML()
{
    TGerador& g = *FGerador;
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
    g.wGrupo(QStringLiteral("Reference URI=\"") + URI + QLatin1Char('"'), QStringLiteral("XS07"));
    g.wGrupo(QStringLiteral("Transforms"), QStringLiteral("XS10"));
    g.wGrupo(QStringLiteral("Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/"),
             QStringLiteral("SX12"));
    g.wGrupo(QStringLiteral("Transform Algorithm=\"") + kC14N + QStringLiteral("\"/"), QStringLiteral("SX12"));
    g.wGrupo(QStringLiteral("/Transforms"));
    g.wGrupo(QStringLiteral("DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/"),
             QStringLiteral("XS15"));
    g.wCampo(tcStr, QStringLiteral("XS17"), QStringLiteral("DigestValue"), 0, 999, 1, DigestValue,
             QStringLiteral("Digest Value"), false);
    g.wGrupo(QStringLiteral("/Reference"));
    g.wGrupo(QStringLiteral("/SignedInfo"));
    g.wCampo(tcStr, QStringLiteral("XS18"), QStringLiteral("SignatureValue"), 0, 999, 1, SignatureValue,
             QStringLiteral("Signature Value"), false);
    g.wGrupo(QStringLiteral("KeyInfo"), QStringLiteral("XS19"));
    g.wGrupo(QStringLiteral("X509Data"), QStringLiteral("XS20"));
    g.wCampo(tcStr, QStringLiteral("XS21"), QStringLiteral("X509Certificate"), 0, 999, 1, X509Certificate,
             QStringLiteral("X509 Certificate"), false);
    g.wGrupo(QStringLiteral("/X509Data"));
    g.wGrupo(QStringLiteral("/KeyInfo"));
    g.wGrupo(QStringLiteral("/Signature"));
    return g.ListaDeAlertas.isEmpty();
}

}  // namespace fiscal
