#pragma once

// Reading certificates: serial numbers, thumbprints, names, expiry, the tax number of the
// extensions, DER and Base64 forms, and the one-time set-up of OpenSSL's algorithm providers.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <openssl/x509.h>

#include <memory>

namespace fiscal::certstore {

// Loads OpenSSL's default and legacy providers once per process (old PFX files use RC2-40).
void EnsureOpenSSLProviders();

// The text of the thread's OpenSSL error queue (emptied), for messages.
QString LastOpenSSLError();

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Serial number: the integer's magnitude bytes, upper-case hexadecimal ("313838").
QString SerialHex(const X509* cert);
// Serial number: the DER content bytes, a leading 00 sign byte kept ("00F5E3...").
QString SerialDerHex(const X509* cert);
// Serial numbers compared as integers: blanks ignored, case ignored, leading zeros ignored.
// False when either is not hexadecimal.
bool SameSerial(const QString& a, const QString& b);
// SHA-1 of the DER encoding, upper-case hexadecimal.
QString ThumbprintHex(const X509* cert);
// The name as "C=BR, O=..., CN=..." (certificate order, short names), decoded from UTF-8;
// reversed, most specific first ("CN=..., O=..., C=BR").
QString NameToString(const X509_NAME* name, bool reversed = false);
QString SubjectString(const X509* cert, bool reversed = false);
QString IssuerString(const X509* cert, bool reversed = false);
// End of validity in UTC (UTCTime and GeneralizedTime); invalid when unreadable.
QDateTime NotAfterUtc(const X509* cert);
// DER encoding in Base64 without line breaks.
QByteArray DerBase64(const X509* cert);
// Tax number from the subject alternative name's otherName entries: 2.16.76.1.3.3 gives the
// first 14 characters (CNPJ); else, when allowCpf, 2.16.76.1.3.1 gives the 11 characters from
// the 9th (CPF). Empty when none.
QString TaxIdFromExtensions(const X509* cert, bool allowCpf = true);

// A certificate from DER bytes, or from Base64 of them; null when not a certificate.
X509Ptr CertFromDer(const QByteArray& der);
X509Ptr CertFromBase64Der(const QByteArray& base64);

}  // namespace fiscal::certstore
