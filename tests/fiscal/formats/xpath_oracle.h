#pragma once

// An independent reading of an XML document through libxml2 XPath, to check what the library's own
// readers take from the same text. The prefix "n" is bound to the invoice namespace.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace fiscal::test {

class XPathOracle {
public:
    explicit XPathOracle(const QByteArray& xml)
    {
        doc_ = xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc_)
            return;
        ctx_ = xmlXPathNewContext(doc_);
        xmlXPathRegisterNs(ctx_, BAD_CAST "n", BAD_CAST "http://www.portalfiscal.inf.br/nfe");
        xmlXPathRegisterNs(ctx_, BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
    }
    ~XPathOracle()
    {
        if (ctx_)
            xmlXPathFreeContext(ctx_);
        if (doc_)
            xmlFreeDoc(doc_);
    }
    XPathOracle(const XPathOracle&) = delete;
    XPathOracle& operator=(const XPathOracle&) = delete;

    bool Ok() const { return ctx_ != nullptr; }

    // The string value of an expression (the first node's text for a node set).
    QString Text(const QString& expr) const
    {
        return Strings(QStringLiteral("string(") + expr + QLatin1Char(')')).value(0);
    }

    // The number of nodes an expression selects.
    int Count(const QString& expr) const
    {
        xmlXPathObjectPtr r = Eval(expr);
        int n = 0;
        if (r && r->type == XPATH_NODESET && r->nodesetval)
            n = r->nodesetval->nodeNr;
        xmlXPathFreeObject(r);
        return n;
    }

    // The text of every node an expression selects, in document order; for a string
    // expression, its one value.
    QStringList Strings(const QString& expr) const
    {
        QStringList out;
        xmlXPathObjectPtr r = Eval(expr);
        if (!r)
            return out;
        if (r->type == XPATH_STRING) {
            out << QString::fromUtf8(reinterpret_cast<const char*>(r->stringval));
        } else if (r->type == XPATH_NODESET && r->nodesetval) {
            for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
                xmlChar* s = xmlNodeGetContent(r->nodesetval->nodeTab[i]);
                out << QString::fromUtf8(reinterpret_cast<const char*>(s));
                xmlFree(s);
            }
        }
        xmlXPathFreeObject(r);
        return out;
    }

private:
    xmlXPathObjectPtr Eval(const QString& expr) const
    {
        if (!ctx_)
            return nullptr;
        const QByteArray e = expr.toUtf8();
        return xmlXPathEvalExpression(BAD_CAST e.constData(), ctx_);
    }

    xmlDocPtr doc_ = nullptr;
    xmlXPathContextPtr ctx_ = nullptr;
};

}  // namespace fiscal::test
