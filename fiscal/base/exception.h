#pragma once

// ERORuDFeException, the library's usual way of reporting a failure, and its kind for a certificate
// whose private key cannot be exported.

#include "fiscal/base/text_utils.h"
#include "platform/core/exception.h"

namespace fiscal {

// The library's usual way of reporting a failure.
class ERORuDFeException : public Exception {
public:
    // The message passes through RORuStr.
    explicit ERORuDFeException(const QString& msg) : Exception(RORuStr(msg)) {}
    // The message as given.
    static ERORuDFeException CreateDef(const QString& msg) { return ERORuDFeException(msg, 0); }

protected:
    ERORuDFeException(const QString& msg, int /*asGiven*/) : Exception(msg) {}
};

// A certificate whose private key cannot be exported.
class ERORuDFeExceptionNoPrivateKey : public ERORuDFeException {
public:
    using ERORuDFeException::ERORuDFeException;
};

}  // namespace fiscal
