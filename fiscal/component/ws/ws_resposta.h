#pragma once

// A web-service reply read whole, as one XML document, from the bytes the authority sent.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace fiscal {

// No answer of the layout goes past a dozen levels; a reply deeper than this (the envelope at 1)
// is not understood, so no deep tree is ever walked.
inline constexpr int kNiveisDaResposta = 64;

// The reply's text in the encoding its bytes carry: a byte-order mark, else the encoding its XML
// declaration names, else UTF-8. The mark, and the blanks (space, tab, CR, LF) some servers and
// proxies send before the declaration, are passed over; nothing else before it is. `Motivo` is
// why it cannot be read (an encoding nobody knows, bytes that are not valid in it); empty when it
// can. The text is then the bytes read as UTF-8.
QString DecodificarResposta(const QByteArray& Bytes, QString& Motivo);

// `Texto` (a reply or a part of it) as it may be written in UTF-8: without an XML declaration that
// names another encoding.
QString SemDeclaracaoDeOutraCodificacao(const QString& Texto);

// The one result of a reply.
struct TRespostaSoap {
    // Why the reply is not understood; empty when it is.
    QString Motivo;
    // The result as the authority sent it: its own text, from its start tag to its end tag, with
    // the namespace context it was signed in added on its start tag (the declarations of the reply
    // it uses, and no default namespace where it uses none), so that it reads the same alone or in
    // any document it is stored in.
    QString Resultado;
    // The same result for the readers that search tags in text, its values with their line ends
    // as XML reads them (CR LF and a lone CR as LF; in an attribute value, a line end or tab as a
    // blank): `Resultado` so changed when it reads alone; written anew, without prefixes, comments
    // or CDATA sections, when it uses a prefix, holds a value with a CDATA section, a comment or an
    // instruction in it, or named a character as HTML does.
    QString Leitura;
    // Whether `Leitura` was written anew.
    bool Reescrita = false;
    // Whether the reply is a SOAP envelope (understood or not): only the service answers so.
    bool Envelope = false;
};

// Reads a web-service reply (blanks before its XML declaration passed over) as one XML document,
// with its namespaces, only when it is well-formed
// as libxml2 reads it and holds no more elements, attributes or namespace declarations than a wide
// margin over the largest answer: a SOAP envelope whose Body
// holds exactly one result wrapper (a local name of `Envoltorios`, any case), directly or inside
// the operation's one response element ("…Response"), holding exactly one result (a local name of
// `Resultados`, in the invoice namespace). An entry "outer/inner" of `Envoltorios` lets the wrapper
// `outer` hold the wrapper `inner` around the result; an entry "wrapper/result" of `Resultados` lets
// that result stand in its wrapper's namespace, its groups in the invoice namespace. Nothing of a result (a result, protocol, event or Fault)
// may stand in the Header, no Fault anywhere, no element deeper than kNiveisDaResposta, and a
// result gives each of its own fields once, as leaves, before its groups, its groups in the
// layout's order (a Signature after the group it signs, holding only what XML-DSig puts there),
// and nothing the layout does not put there: nothing of a result inside a group the layout leaves
// open, so the first group of a name in its text is the result's own. Comments, processing instructions and CDATA sections are never elements; a
// prefix is only a prefix; a named character entity that XML does not declare ("&aacute;") is read
// as its character reference where it is an entity (never in a CDATA section, a comment or an
// instruction).
TRespostaSoap LerRespostaSoap(const QString& Resposta, const QStringList& Envoltorios, const QStringList& Resultados);

// The elements named `Nome` in the invoice namespace directly under the root of `Documento` (a
// result as LerRespostaSoap gives it), each as sent with its namespace context on its start tag,
// to be stored in a document whose default namespace is the invoice's (as nfeProc is).
QStringList FilhosComoEnviados(const QString& Documento, const QString& Nome);

// Why the result `Nome` of `Documento` (its root, or an element of the invoice namespace directly
// under it, as a stored result keeps it) breaks the layout LerRespostaSoap holds a reply's result
// to; empty when none does. A document that does not parse says why.
QString ResultadoForaDoLeiaute(const QString& Documento, const QString& Nome);

// `Documento` for the readers that search tags in text: written anew without prefixes, comments or
// CDATA sections when it uses a prefix or holds a value with a CDATA section, a comment or an
// instruction in it; otherwise as it is, its line ends as XML reads them (as in
// TRespostaSoap::Leitura); as it is when it is not a well-formed document.
QString ParaLeitura(const QString& Documento);

// Whether `Lido` (an element of the invoice namespace as the readers cut it out of a result's
// `Leitura`) and `Enviado` (as FilhosComoEnviados gives it) are the same element.
bool MesmoElemento(const QString& Lido, const QString& Enviado);

// Calls `elemento` with the depth (the root at 1) and the name without its prefix of every element
// of the text, in document order, up to the end or the first fault; false at a fault.
bool PercorrerElementos(const QString& xml, const std::function<void(int, const QString&)>& elemento);

}  // namespace fiscal
