#pragma once

#include "fiscal/base/exception.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QString>

namespace fiscal::test {

// Runs f and answers the ERORuDFeException message (empty when nothing was raised).
template <typename F>
QString MensagemDe(F f)
{
    try {
        f();
    } catch (const ERORuDFeException& e) {
        return e.Message();
    }
    return QString();
}

inline QString GravarArquivo(const TempDir& dir, const QString& nome, const QByteArray& bytes)
{
    const QString path = dir.File(nome);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

}  // namespace fiscal::test
