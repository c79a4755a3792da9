/*
 * Reads fields out of OpenSSL certificates into Qt strings and bytes, and converts between DER,
 * Base64 and X509 objects. The readers return an empty or invalid value for a null certificate or
 * an OpenSSL failure rather than throwing. Temporary buffers and BIOs are freed inside each
 * function. LastOpenSSLError and CertFromDer empty the thread's error queue.
 */
#include "platform/certstore/cert_info.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <mutex>

namespace fiscal::certstore {

void EnsureOpenSSLProviders()
{
    static std::once_flag once;
    [[maybe_unused]] static OSSL_PROVIDER* padrao = nullptr;  // kept for the process
    [[maybe_unused]] static OSSL_PROVIDER* legado = nullptr;
    // call_once runs the loading once even with concurrent first callers. The providers are kept
    // in statics and never unloaded.
    std::call_once(once, [] {
        padrao = OSSL_PROVIDER_load(nullptr, "default");
        legado = OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

QString LastOpenSSLError()
{
    QString texto;
    unsigned long e;
    // Drains the queue oldest first, joining entries with "; ". An empty queue gives an empty
    // string.
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!texto.isEmpty())
            texto += QStringLiteral("; ");
        texto += QString::fromUtf8(buf);
    }
    return texto;
}

namespace {

QString Hex(const unsigned char* data, int len)
{
    // Example: bytes 0x0A 0xFF give "0AFF".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), len).toHex().toUpper());
}

QString BioText(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // The memory BIO's bytes, with the length given, so no terminator is needed.
    return QString::fromUtf8(data, static_cast<int>(len));
}

// Drops white space and upper-cases, then trims leading zeros but keeps the last character.
// Example: " 00 0a1b " gives "0A1B" with ok true, "000" gives "0", "" gives ok false, and "0x1"
// gives ok false because of the X.
QString NormalSerial(const QString& s, bool& ok)
{
    QString t;
    for (QChar c : s)
        if (!c.isSpace())
            t += c.toUpper();
    ok = !t.isEmpty();
    for (QChar c : t)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            ok = false;
    qsizetype i = 0;
    while (i < t.size() - 1 && t[i] == QLatin1Char('0'))
        ++i;
    return t.mid(i);
}

}  // namespace

QString SerialHex(const X509* cert)
{
    if (!cert)
        return QString();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    // The integer's content bytes only, with no sign byte: serial 0xF5 gives "F5", while
    // SerialDerHex gives "00F5".
    return Hex(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
}

QString SerialDerHex(const X509* cert)
{
    if (!cert)
        return QString();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    unsigned char* der = nullptr;
    const int len = i2d_ASN1_INTEGER(serial, &der);
    if (len <= 0)
        return QString();
    // skip the tag and the (short or long form) length
    int p = 1;
    // Long form: the low seven bits count further length bytes. Example: 02 81 C8 then 200 content
    // bytes gives p = 3; short form 02 02 00 F5 gives p = 2 and "00F5".
    if (der[p] & 0x80)
        p += 1 + (der[p] & 0x7F);
    else
        p += 1;
    const QString texto = Hex(der + p, len - p);
    OPENSSL_free(der);
    return texto;
}

bool SameSerial(const QString& a, const QString& b)
{
    bool okA = false, okB = false;
    const QString na = NormalSerial(a, okA);
    const QString nb = NormalSerial(b, okB);
    // Equal only when both are valid hexadecimal; "0a1b" and "00 0A 1B" match.
    return okA && okB && na == nb;
}

QString ThumbprintHex(const X509* cert)
{
    if (!cert)
        return QString();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-1 gives 20 bytes, hence 40 hexadecimal characters.
    if (!X509_digest(cert, EVP_sha1(), md, &len))
        return QString();
    return Hex(md, static_cast<int>(len));
}

QString NameToString(const X509_NAME* name, bool reversed)
{
    if (!name)
        return QString();
    BIO* bio = BIO_new(BIO_s_mem());
    // Separator ", ", values converted to UTF-8, and the order reversed only when asked.
    X509_NAME_print_ex(bio, name, 0,
                       XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_UTF8_CONVERT | (reversed ? XN_FLAG_DN_REV : 0));
    const QString texto = BioText(bio);
    BIO_free_all(bio);
    return texto;
}

QString SubjectString(const X509* cert, bool reversed)
{
    return cert ? NameToString(X509_get_subject_name(cert), reversed) : QString();
}

QString IssuerString(const X509* cert, bool reversed)
{
    return cert ? NameToString(X509_get_issuer_name(cert), reversed) : QString();
}

QDateTime NotAfterUtc(const X509* cert)
{
    if (!cert)
        return QDateTime();
    std::tm tm{};
    if (!ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm))
        return QDateTime();
    // tm counts years from 1900 and months from 0, hence the offsets.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

QByteArray DerBase64(const X509* cert)
{
    if (!cert)
        return QByteArray();
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0)
        return QByteArray();
    const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(der), len).toBase64();
    OPENSSL_free(der);
    return b64;
}

namespace {

// The otherName value for the OID, as text; empty when absent or of another string form.
QString OtherNameValue(const GENERAL_NAMES* names, const char* oid)
{
    // The 1 accepts only the dotted numeric form of the OID.
    ASN1_OBJECT* alvo = OBJ_txt2obj(oid, 1);
    QString resultado;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && resultado.isEmpty(); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_OTHERNAME || OBJ_cmp(gn->d.otherName->type_id, alvo) != 0)
            continue;
        const ASN1_TYPE* v = gn->d.otherName->value;
        if (!v)
            continue;
        switch (v->type) {
        case V_ASN1_OCTET_STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_IA5STRING: {
            const ASN1_STRING* s = v->value.asn1_string;
            resultado = QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                          ASN1_STRING_length(s));
            // the value ends at its first zero byte, as written by some issuers
            const qsizetype zero = resultado.indexOf(QChar(0));
            if (zero >= 0)
                resultado.truncate(zero);
            break;
        }
        default: break;
        }
        // Any entry with this OID ends the search, even one whose value type is skipped, which
        // then gives an empty result.
        break;  // the first entry with this OID decides
    }
    ASN1_OBJECT_free(alvo);
    return resultado;
}

QString TrimControl(const QString& s)
{
    qsizetype a = 0, b = s.size();
    // Trims every code point up to 0x20 at both ends: space, control characters and NUL.
    while (a < b && s[a].unicode() <= 0x20)
        ++a;
    while (b > a && s[b - 1].unicode() <= 0x20)
        --b;
    return s.mid(a, b - a);
}

}  // namespace

QString TaxIdFromExtensions(const X509* cert, bool allowCpf)
{
    if (!cert)
        return QString();
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return QString();
    // The CPF value is read only when no CNPJ value is found and allowCpf is set. From it, mid(8,
    // 11) takes characters 9 to 19; a shorter value gives fewer.
    QString resultado = TrimControl(OtherNameValue(names, "2.16.76.1.3.3")).left(14);
    if (resultado.isEmpty() && allowCpf)
        resultado = TrimControl(OtherNameValue(names, "2.16.76.1.3.1")).mid(8, 11);
    GENERAL_NAMES_free(names);
    return resultado;
}

X509Ptr CertFromDer(const QByteArray& der)
{
    if (der.isEmpty())
        return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x = d2i_X509(nullptr, &p, der.size());
    // A certificate followed by extra bytes is rejected, so the input must be exactly one DER
    // certificate.
    if (x && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        X509_free(x);  // trailing bytes: not one DER certificate
        x = nullptr;
    }
    // Clears the errors left by a failed parse, so later error text is not mixed with them.
    ERR_clear_error();
    return X509Ptr(x);
}

X509Ptr CertFromBase64Der(const QByteArray& base64)
{
    QByteArray limpo;
    for (char c : base64)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            limpo += c;
    // White space is removed first because this mode fails on any character outside the Base64
    // alphabet.
    const auto r = QByteArray::fromBase64Encoding(limpo, QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return nullptr;
    return CertFromDer(*r);
}

}  // namespace fiscal::certstore
