#pragma once

// The text of one element of a document, on its own, with its namespace declared.

#include <QByteArray>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace fiscal::test {

namespace detail {
inline xmlNode* FindElement(xmlNode* node, const QByteArray& localName)
{
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && localName == reinterpret_cast<const char*>(n->name))
            return n;
        if (xmlNode* found = FindElement(n->children, localName))
            return found;
    }
    return nullptr;
}
}  // namespace detail

// The first element named localName (any namespace) as a document of its own; empty when the
// text is not well-formed or holds no such element.
inline QByteArray ElementAsDocument(const QByteArray& xml, const QByteArray& localName)
{
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "doc.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
    if (!doc)
        return QByteArray();
    xmlNode* element = detail::FindElement(xmlDocGetRootElement(doc.get()), localName);
    if (element == nullptr)
        return QByteArray();
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> part(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    xmlNode* copy = xmlDocCopyNode(element, part.get(), 1);  // keeps the namespaces in scope
    if (copy == nullptr)
        return QByteArray();
    xmlDocSetRootElement(part.get(), copy);
    xmlReconciliateNs(part.get(), copy);
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(part.get(), &text, &size, "UTF-8");
    QByteArray result(reinterpret_cast<const char*>(text), size);
    xmlFree(text);
    return result;
}

}  // namespace fiscal::test
