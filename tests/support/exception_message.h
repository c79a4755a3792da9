#pragma once

#include "platform/core/exception.h"

#include <QString>

#include <functional>

namespace fiscal::test {

// The message of the system's exception f raises, or "<no exception>".
inline QString MensagemDe(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

}  // namespace fiscal::test
