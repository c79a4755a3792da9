#pragma once

// The base exception of the system, the conversion and file errors, and the message of any
// exception for error boxes and logs.

#include <QByteArray>
#include <QString>
#include <exception>

namespace fiscal {

// Base of every exception the system raises: a message in UTF-16 text.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    ~Exception() override = default;

    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Text that does not convert to a number or a date.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A file that could not be read or written.
class EFileError : public Exception {
public:
    using Exception::Exception;
};

// The message of any exception: the text of ours, what() of the others read as UTF-8.
inline QString MensagemDeExcecao(const std::exception& E)
{
    if (const auto* e = dynamic_cast<const Exception*>(&E))
        return e->Message();
    return QString::fromUtf8(E.what());
}

}  // namespace fiscal
