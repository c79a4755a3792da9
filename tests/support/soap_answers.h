#pragma once

// The tax authority's replies as tests write them: a result in its service's wrapper, in a SOAP
// 1.2 envelope.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace fiscal::test {

// The service's result wrapper around `documento`.
inline QString ResultMsg(const QString& servico, const QString& documento)
{
    return QStringLiteral("<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/") + servico +
           QStringLiteral("\">") + documento + QStringLiteral("</nfeResultMsg>");
}

inline QByteArray SoapAnswer(const QString& servico, const QString& documento, const QString& prefixo = "soap")
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><") + prefixo + ":Envelope xmlns:" + prefixo +
            "=\"http://www.w3.org/2003/05/soap-envelope\"><" + prefixo + ":Body>" + ResultMsg(servico, documento) +
            "</" + prefixo + ":Body></" + prefixo + ":Envelope>")
        .toUtf8();
}

// A SOAP 1.2 envelope whose body is `corpo`, with `cabecalho` as its header when given.
inline QByteArray SoapEnvelope(const QString& corpo, const QString& cabecalho = QString())
{
    return (QStringLiteral("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">") +
            (cabecalho.isEmpty() ? QString() : QStringLiteral("<soap:Header>") + cabecalho + QStringLiteral("</soap:Header>")) +
            QStringLiteral("<soap:Body>") + corpo + QStringLiteral("</soap:Body></soap:Envelope>"))
        .toUtf8();
}

// `documento` with every element under the prefix `nfe`, bound to the invoice namespace.
inline QString ComPrefixoNFe(QString documento)
{
    documento.replace(QRegularExpression(QStringLiteral("<(/?)([A-Za-z])")), QStringLiteral("<\\1nfe:\\2"));
    documento.replace(QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""),
                      QStringLiteral(" xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\""));
    return documento;
}

}  // namespace fiscal::test
