#pragma once

// Outside tools that check what the steps wrote: zipinfo, unzip and python3's zipfile for the archives,
// xmllint for schemas and XPath, xmlsec1 for signatures.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace fiscal::test::passos {

struct Saida {
    int codigo = -1;
    QByteArray out;
    QByteArray err;
};

inline Saida Rodar(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    Saida s;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        s.err = "did not finish";
        return s;
    }
    s.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    s.out = p.readAllStandardOutput();
    s.err = p.readAllStandardError();
    return s;
}

// Entry names in archive order.
inline QStringList EntradasZip(const QString& zip)
{
    const Saida s = Rodar(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    if (s.codigo != 0)
        return {};
    return QString::fromUtf8(s.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The method column of every entry ("defN", "stor", ...), in archive order.
inline QStringList MetodosZip(const QString& zip)
{
    const Saida s = Rodar(QStringLiteral("zipinfo"), {QStringLiteral("-s"), zip});
    QStringList metodos;
    for (const QString& linha : QString::fromUtf8(s.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList col = linha.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (col.size() >= 9 && (col[0].startsWith(QLatin1Char('-')) || col[0].startsWith(QLatin1Char('?'))))
            metodos.append(col[5]);
    }
    return metodos;
}

// The entry's bytes.
inline QByteArray LerEntrada(const QString& zip, const QString& entrada)
{
    return Rodar(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entrada}).out;
}

// An entry as python3's zipfile reads it: its name (decoded as the entry's UTF-8 flag says), the
// flag, and its bytes.
struct EntradaLida {
    QString nome;
    bool utf8 = false;
    QByteArray bytes;
};

// Every entry in archive order; empty when the archive cannot be read.
inline QList<EntradaLida> LerEntradasZip(const QString& zip)
{
    const Saida s = Rodar(QStringLiteral("python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import sys, json, base64, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "print(json.dumps([[i.filename, bool(i.flag_bits & 0x800),\n"
                                          "                   base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))"),
                           zip});
    QList<EntradaLida> entradas;
    for (const auto& v : QJsonDocument::fromJson(s.out).array()) {
        const QJsonArray e = v.toArray();
        entradas.append({e.at(0).toString(), e.at(1).toBool(), QByteArray::fromBase64(e.at(2).toString().toLatin1())});
    }
    return entradas;
}

// xmllint's complaints; empty when the file is valid.
inline QString ErrosDeSchema(const QString& arquivo, const QString& xsd)
{
    const Saida s = Rodar(QStringLiteral("xmllint"),
                          {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), xsd, arquivo});
    return s.codigo == 0 ? QString() : QString::fromUtf8(s.err);
}

// The string value of an XPath over the file (local names only, so no namespaces are needed).
inline QString XPath(const QString& arquivo, const QString& expressao)
{
    return QString::fromUtf8(
        Rodar(QStringLiteral("xmllint"), {QStringLiteral("--nonet"), QStringLiteral("--xpath"), expressao, arquivo}).out)
        .trimmed();
}

// xmlsec1's verdict on the first signature of the file; empty when it verifies.
inline QString VerificarAssinatura(const QString& arquivo, const QString& caPem, const QString& elemento)
{
    const Saida s = Rodar(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), caPem,
                                                      QStringLiteral("--id-attr:Id"), elemento, arquivo});
    return s.codigo == 0 ? QString() : QString::fromUtf8(s.err + s.out);
}

inline bool Gravar(const QString& arquivo, const QByteArray& bytes)
{
    QFile f(arquivo);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace fiscal::test::passos
