#pragma once

// MIME messages: a header, a tree of parts, and their encoding into CRLF lines of at most 998
// octets (text quoted-printable, binary Base64, non-ASCII header text as RFC 2047 encoded words,
// non-ASCII file names as RFC 2231 parameters).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/exception.h"

class QIODevice;

namespace fiscal {

// Character sets a message can be written in.
enum class TMimeChar { UTF_8, CP1252, ISO_8859_1 };

// The IANA name used in headers ("utf-8", "windows-1252", "iso-8859-1").
QByteArray MimeCharsetName(TMimeChar charset);
// Text in the character set; characters it cannot hold become '?'.
QByteArray EncodeInCharset(const QString& text, TMimeChar charset);
QString DecodeFromCharset(const QByteArray& bytes, TMimeChar charset);

enum class TMessPriority { MP_unknown, MP_low, MP_normal, MP_high };

enum class TMimeEncoding { ME_7BIT, ME_8BIT, ME_QUOTED_PRINTABLE, ME_BASE64 };

// A header value or part parameter that would break the message (a line break in it).
class EMimeError : public Exception {
public:
    using Exception::Exception;
};

// Helpers the composer uses; public for the callers that need the same rules.
namespace mime {
// Quoted-printable of bytes whose lines end in CRLF; output lines of at most 76 octets.
QByteArray QuotedPrintable(const QByteArray& data);
// Base64 in lines of 76 characters, each ended by CRLF.
QByteArray Base64Lines(const QByteArray& data);
// Every CR, LF or CR LF becomes CR LF.
QByteArray NormalizeLineBreaks(const QByteArray& data);
// The text as is when it is printable ASCII, else RFC 2047 encoded words (at most 75 octets
// each, separated by CRLF SP) in the character set.
QByteArray EncodeHeaderText(const QString& text, TMimeChar charset);
// An address entry ("Name" <a@b>, Name <a@b> or a@b) with a non-ASCII display name encoded, and
// the address as WithAsciiDomain gives it.
QByteArray EncodeAddress(const QString& entry, TMimeChar charset);
// The content type for a file name's extension; application/octet-stream when unknown.
QString ContentTypeForFileName(const QString& fileName);
// RFC 5322 date-time, e.g. "Tue, 01 Oct 2024 10:20:30 -0300".
QByteArray FormatDate(const QDateTime& dt);
// The address of an entry: the text between the first "<" and the next ">", quoted strings passed
// over (a quote left open: the first "<" and the next ">" as they are), or the whole entry; trimmed.
QString GetEmailAddr(const QString& entry);
// The domain in ASCII form: as it is when ASCII, otherwise by IDNA2008 (lower case, each label
// beyond ASCII as "xn--..."); empty when IDNA2008 gives it none.
QString AsciiDomain(const QString& domain);
// Whether IDNA2008 refuses a zero-width joiner or non-joiner of the domain where it stands (it
// takes one only between letters of a script that joins, or after a virama).
bool JoinerRefused(const QString& domain);
// The domain in the form IDNA2008 maps it to, in Unicode (U-labels: lower case, ideographic full
// stops as ".", fullwidth letters as their own); as it is when ASCII; empty when IDNA2008 gives
// it none.
QString UnicodeDomain(const QString& domain);
// The address as it goes with SMTPUTF8: its local part in NFC (RFC 6532), its domain as
// UnicodeDomain gives it (as it came when that is empty).
QString Utf8Address(const QString& address);
// The address with its domain in ASCII form when its local part is ASCII (it then goes through
// any server, and in any header); as Utf8Address gives it otherwise, or as it came when the
// domain has no ASCII form.
QString WithAsciiDomain(const QString& address);
// True when the text holds CR or LF.
bool HasLineBreak(const QString& text);
}  // namespace mime

// An encoded message in pieces: its text as it goes out, and each Base64 content encoded as it is
// handed out, from memory or from a device, so a large attachment is never held encoded (nor, from
// a device, at all).
class TMimeEncoded {
public:
    // Bytes of the whole message.
    qint64 Size() const { return size_; }
    bool IsEmpty() const { return pieces_.empty(); }
    // True when a content is read from a device.
    bool HasDevice() const;
    void Clear();

    void AppendText(const QByteArray& text);
    // Base64 in lines of 76 characters separated by CRLF (none after the last).
    void AppendBase64(const QByteArray& data);
    // The same of the device's bytes, read from its start when handed out: exactly size bytes,
    // else EMimeError. The device stays open and shared.
    void AppendBase64(std::shared_ptr<QIODevice> device, qint64 size, const QString& name);

    // Hands the message to sink in order, in pieces of at most about 64 KB; false as soon as sink
    // answers false. Raises EMimeError when a device does not hold exactly its bytes.
    bool WriteTo(const std::function<bool(const QByteArray&)>& sink) const;
    QByteArray ToByteArray() const;

private:
    struct Piece {
        QByteArray text;     // as it goes out
        QByteArray binary;   // Base64-encoded when handed out
        std::shared_ptr<QIODevice> device;  // Base64-encoded from its start when handed out
        qint64 size = 0;     // bytes of the content (binary or device)
        bool base64 = false;
        QString name;
    };
    std::vector<Piece> pieces_;
    qint64 size_ = 0;
};

// One part of the message: a leaf with content, or a multipart with sub-parts.
class TMimePart {
public:
    TMimePart() = default;
    TMimePart(const TMimePart&) = delete;
    TMimePart& operator=(const TMimePart&) = delete;

    QString Primary = QStringLiteral("text");
    QString Secondary = QStringLiteral("plain");
    QString Description;
    QString Disposition;  // "inline", "attachment" or empty
    QString ContentID;    // written in angle brackets as given
    QString FileName;
    TMimeEncoding Encoding = TMimeEncoding::ME_7BIT;
    TMimeChar CharsetCode = TMimeChar::UTF_8;  // the charset named in the header of a text part
    // Decoded content: for text parts the bytes in CharsetCode, for others the raw bytes.
    QByteArray DecodedLines;
    // A Base64 part's content read from this device (from its start, SourceSize bytes) when the
    // message is handed out, in place of DecodedLines.
    std::shared_ptr<QIODevice> Source;
    qint64 SourceSize = 0;

    // Sets the content of a text part: the lines joined by CRLF, in CharsetCode.
    void SetText(const QStringList& lines);

    bool IsMultipart() const { return Primary.compare(QLatin1String("multipart"), Qt::CaseInsensitive) == 0; }
    TMimePart* AddSubPart();
    int GetSubPartCount() const { return static_cast<int>(subParts_.size()); }
    TMimePart* GetSubPart(int i) const { return subParts_.at(static_cast<size_t>(i)).get(); }
    void ClearSubParts() { subParts_.clear(); }

    // Resets the part to an empty text/plain part without sub-parts.
    void Clear();

    // The header lines and body of the part (sub-parts included), each line ended by CRLF.
    // Raises EMimeError on a line break in a header value.
    QByteArray EncodePart(TMimeChar headerCharset) const;
    // The same, appended to out.
    void EncodePart(TMimeChar headerCharset, TMimeEncoded& out) const;

    const QByteArray& Boundary() const;

private:
    std::vector<std::unique_ptr<TMimePart>> subParts_;
    mutable QByteArray boundary_;
};

// The message header.
class TMessHeader {
public:
    QString From;
    QStringList ToList;
    QStringList CCList;
    QString Subject;
    QString Organization;
    QStringList CustomHeaders;  // whole lines, "Name: value"
    QDateTime Date;             // invalid: the clock's "now" when encoded
    QString XMailer;
    QString ReplyTo;
    QString MessageID;          // empty: one is made when encoded
    TMessPriority Priority = TMessPriority::MP_unknown;
    TMimeChar CharsetCode = TMimeChar::UTF_8;

    void Clear();
    // Header lines for the message, each ended by CRLF. Raises EMimeError on a line break in a
    // field.
    QByteArray EncodeHeaders() const;
};

// A message: header plus a root part. EncodeMessage fills Lines with the whole message.
class TMimeMess {
public:
    TMimeMess();
    TMimeMess(const TMimeMess&) = delete;
    TMimeMess& operator=(const TMimeMess&) = delete;

    TMessHeader Header;
    TMimePart& MessagePart() { return root_; }
    const TMimePart& MessagePart() const { return root_; }
    // The encoded message (CRLF lines); filled by EncodeMessage when every content is in memory
    // (empty when one is read from a device), emptied by Clear.
    QByteArray Lines;
    // The encoded message in pieces, filled by EncodeMessage, emptied by Clear.
    const TMimeEncoded& Encoded() const { return encoded_; }

    // Empties the header, the part tree and Lines.
    void Clear();

    // Adds a multipart of the subtype ("mixed", "alternative", "related") under parent, or makes
    // the root multipart when parent is null.
    TMimePart* AddPartMultipart(const QString& subtype, TMimePart* parent);
    // A text/plain (or html) child of parent in the charset, quoted-printable.
    TMimePart* AddPartText(const QStringList& lines, TMimeChar charset, TMimePart* parent);
    TMimePart* AddPartHTML(const QStringList& lines, TMimeChar charset, TMimePart* parent);
    // A Base64 child of parent with the bytes; content type from the file name's extension.
    TMimePart* AddPartBinary(const QByteArray& data, const QString& fileName, TMimePart* parent);
    // The same with the content read from the device (size bytes) when the message is handed out.
    TMimePart* AddPartBinary(std::shared_ptr<QIODevice> device, qint64 size, const QString& fileName,
                             TMimePart* parent);

    // Encodes header and parts into Lines. Raises EMimeError (and leaves Lines as it was) on a
    // header value with a line break.
    void EncodeMessage();

private:
    TMimePart root_;
    TMimeEncoded encoded_;
};

}  // namespace fiscal
