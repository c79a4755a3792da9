#pragma once

// ErrorCapture: collects libxml2's errors on the current thread while alive, so the parsing,
// canonical form and schema routines can report the first and the last.

#include "platform/xmlsig/xml_document.h"

#include <libxml/xmlerror.h>

namespace fiscal::xmlsig {

// Collects libxml2's errors on this thread while alive (nothing is printed); restores the
// previous handlers when it ends.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    const XmlError& First() const { return first_; }
    const XmlError& Last() const { return last_; }
    void Record(const XmlError& e);
    void Clear() { first_ = last_ = XmlError(); }

    static void Handler(void* self, xmlError* error);

private:
    XmlError first_;
    XmlError last_;
    xmlStructuredErrorFunc oldStructured_;
    void* oldStructuredCtx_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericCtx_;
};

}  // namespace fiscal::xmlsig
