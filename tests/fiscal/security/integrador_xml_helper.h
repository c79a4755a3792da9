#pragma once

// A parsed envelope for XPath checks in the integrator tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace fiscal::test {

class XmlDoc {
public:
    // Parses without network, DTD or entity substitution; the bytes are Windows-1252 unless told.
    explicit XmlDoc(const QByteArray& bytes, const char* encoding = "WINDOWS-1252")
        : doc_(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, encoding,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING))
    {
    }
    ~XmlDoc()
    {
        if (doc_)
            xmlFreeDoc(doc_);
    }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;

    bool Ok() const { return doc_ != nullptr; }

    // The string value of an XPath expression, e.g. "string(/Integrador/Metodo/@Nome)".
    QString Str(const QString& expr) const
    {
        QString out;
        if (!doc_)
            return out;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
        xmlXPathObjectPtr obj = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.toUtf8().constData()), ctx);
        if (obj) {
            xmlChar* s = xmlXPathCastToString(obj);
            out = QString::fromUtf8(reinterpret_cast<const char*>(s));
            xmlFree(s);
            xmlXPathFreeObject(obj);
        }
        xmlXPathFreeContext(ctx);
        return out;
    }

    // The string values of the nodes an XPath expression selects, in document order.
    QStringList Strs(const QString& expr) const
    {
        QStringList out;
        if (!doc_)
            return out;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
        xmlXPathObjectPtr obj = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.toUtf8().constData()), ctx);
        if (obj && obj->nodesetval) {
            for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
                xmlChar* s = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
                out << QString::fromUtf8(reinterpret_cast<const char*>(s));
                xmlFree(s);
            }
        }
        if (obj)
            xmlXPathFreeObject(obj);
        xmlXPathFreeContext(ctx);
        return out;
    }

    // Element names in document order (start tags), for checking the layout of an envelope.
    QStringList Elements() const
    {
        QStringList out;
        if (doc_)
            Walk(xmlDocGetRootElement(doc_), out);
        return out;
    }

private:
    static void Walk(xmlNodePtr n, QStringList& out)
    {
        for (; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            out << QString::fromUtf8(reinterpret_cast<const char*>(n->name));
            Walk(n->children, out);
        }
    }

    xmlDocPtr doc_;
};

}  // namespace fiscal::test
