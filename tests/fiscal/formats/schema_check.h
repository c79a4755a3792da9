#pragma once

// Independent checks of written documents with libxml2: schema validation and XPath reads.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>

namespace fiscal::test::schema {

inline void CollectError(void* ctx, const xmlError* error)
{
    auto* errors = static_cast<QStringList*>(ctx);
    if (error && error->message)
        errors->append(QString::fromUtf8(error->message).trimmed() + QStringLiteral(" (line %1)").arg(error->line));
}

inline void CollectErrorMutable(void* ctx, xmlErrorPtr error) { CollectError(ctx, error); }

// A schema file parsed once, to validate many documents against it.
class Schema {
public:
    explicit Schema(const QString& xsdPath)
    {
        const QByteArray path = xsdPath.toLocal8Bit();
        std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> parser(
            xmlSchemaNewParserCtxt(path.constData()), xmlSchemaFreeParserCtxt);
        if (!parser) {
            errors_ = {QStringLiteral("cannot open schema ") + xsdPath};
            return;
        }
        xmlSchemaSetParserStructuredErrors(parser.get(), CollectErrorMutable, &errors_);
        schema_.reset(xmlSchemaParse(parser.get()));
        if (!schema_ && errors_.isEmpty())
            errors_ = {QStringLiteral("schema does not parse")};
    }

    // The problems libxml2 finds validating `xml`; empty when it is valid.
    QStringList Validate(const QByteArray& xml) const
    {
        if (!schema_)
            return errors_;
        QStringList errors;
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
            xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "doc.xml", nullptr, XML_PARSE_NONET),
            xmlFreeDoc);
        if (!doc)
            return {QStringLiteral("not well-formed")};
        std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> valid(
            xmlSchemaNewValidCtxt(schema_.get()), xmlSchemaFreeValidCtxt);
        xmlSchemaSetValidStructuredErrors(valid.get(), CollectErrorMutable, &errors);
        if (xmlSchemaValidateDoc(valid.get(), doc.get()) != 0 && errors.isEmpty())
            errors.append(QStringLiteral("invalid"));
        return errors;
    }

private:
    QStringList errors_;
    std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)> schema_{nullptr, xmlSchemaFree};
};

// The problems libxml2 finds validating `xml` against the schema file; empty when it is valid.
inline QStringList Validate(const QByteArray& xml, const QString& xsdPath) { return Schema(xsdPath).Validate(xml); }

// The string value of an XPath expression; prefix "n" is the invoice namespace, "ds" the
// signature one. Null when the document is not well-formed.
inline QString XPathString(const QByteArray& xml, const char* expression)
{
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "doc.xml", nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    if (!doc)
        return QString();
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc.get()),
                                                                         xmlXPathFreeContext);
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "n", BAD_CAST "http://www.portalfiscal.inf.br/nfe");
    xmlXPathRegisterNs(ctx.get(), BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
    const QByteArray expr = QByteArray("string(") + expression + ")";
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(BAD_CAST expr.constData(), ctx.get()), xmlXPathFreeObject);
    if (!result || !result->stringval)
        return QStringLiteral("");
    return QString::fromUtf8(reinterpret_cast<const char*>(result->stringval));
}

}  // namespace fiscal::test::schema
