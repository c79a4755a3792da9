/*
 * Collects libxml2's errors while an ErrorCapture is alive and prints none of them. The
 * constructor saves the current structured and generic handlers, then routes errors to Handler
 * with this object as context. The destructor restores the saved handlers, so nested captures have
 * to end in reverse order. Record keeps the first and the last error.
 */
#include "platform/xmlsig/xml_errors.h"

#include <libxml/globals.h>

namespace fiscal::xmlsig {

namespace {
void Silent(void*, const char*, ...) {}
}  // namespace

ErrorCapture::ErrorCapture()
    : oldStructured_(xmlStructuredError),
      oldStructuredCtx_(xmlStructuredErrorContext),
      oldGeneric_(xmlGenericError),
      oldGenericCtx_(xmlGenericErrorContext)
{
    xmlSetStructuredErrorFunc(this, &ErrorCapture::Handler);
    xmlSetGenericErrorFunc(nullptr, Silent);
}

ErrorCapture::~ErrorCapture()
{
    xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
    xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
}

void ErrorCapture::Record(const XmlError& e)
{
    if (!first_.IsSet())
        first_ = e;
    last_ = e;
}

void ErrorCapture::Handler(void* self, xmlError* error)
{
    if (!self || !error)
        return;
    XmlError e;
    e.code = error->code;
    e.line = error->line;
    // libxml2 keeps the column number of an error in int2.
    e.column = error->int2;
    e.message = QString::fromUtf8(error->message ? error->message : "").trimmed();
    static_cast<ErrorCapture*>(self)->Record(e);
}

}  // namespace fiscal::xmlsig
