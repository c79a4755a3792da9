#pragma once

// XML handled as plain text: cutting groups and values, entities, field cleaning, the XML
// declaration, the two text forms (text and UTF-8 bytes) and the enveloped signature template.
// Searches find the first occurrence from the start of the text.

#include "fiscal/base/ssl_dgst.h"
#include "platform/ini/mem_ini_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace fiscal {

// Content of the first element Chave, found without regard to (ASCII) case; with MantemChave the
// whole element with both tags. With PermitePrefixo an element written "ns:Chave" is found too.
QString SeparaDados(const QString& AString, const QString& Chave, bool MantemChave = false,
                    bool PermitePrefixo = true);
// The first key whose SeparaDados is not blank gives the (trimmed) result.
QString SeparaDadosArray(const QStringList& AArray, const QString& AString, bool MantemChave = false,
                         bool PermitePrefixo = true);
QString RetornarConteudoEntre(const QString& Frase, const QString& Inicio, const QString& Fim,
                              bool IncluiInicioFim = false);
// Content between "<ATag>" and the next "</ATag>"; empty when either is missing.
QString LerTagXML(const QString& AXML, const QString& ATag, bool IgnoreCase = true);

// Decode (default): the bytes become text (UTF-8 when IsUTF8, else Windows-1252) and the XML and
// accented-letter entities are replaced; "&amp;" goes first, so "&amp;lt;" gives "<".
// Encode: the bytes are Windows-1252 text whose & < > " ' become entities.
QString ParseText(const QByteArray& Texto, bool Decode = true, bool IsUTF8 = true);
// The same on text, with nothing lost to a code page.
QString ParseText(const QString& Texto, bool Decode = true);
// Every occurrence of OldPattern replaced (case-sensitive).
QString InternalStringReplace(const QString& S, const QString& OldPattern, const QString& NewPattern);
// Cleans a field value: accents, entities, double blanks, line breaks, trim.
QString FiltrarTextoXML(bool RetirarEspacos, const QString& aTexto, bool RetirarAcentos = true,
                        bool SubstituirQuebrasLinha = true, const QString& QuebraDeLinha = QStringLiteral(";"));
// The five entities and "&#x...;" references decoded, trimmed.
QString ReverterFiltroTextoXML(const QString& aTexto);
// The same escapes decoded in one pass, so each is decoded once: "&amp;lt;" gives "&lt;", as an
// XML parser reads it.
QString ReverterEscapesXML(const QString& aTexto);

// False for the characters XML 1.0 does not allow: controls other than TAB, LF and CR, U+FFFE,
// U+FFFF and a surrogate without its pair (a pair passes as its two halves).
bool CaracterPermitidoXML(const QString& s, qsizetype i);
// s without the characters XML 1.0 does not allow; *removidos (when given) counts them.
QString RemoverCaracteresProibidosXML(const QString& s, qsizetype* removidos = nullptr);
// A value for a double-quoted attribute: & < > " become entities, TAB LF CR character references
// (so attribute normalisation keeps them), characters XML 1.0 does not allow are dropped.
QString EscaparAtributoXML(const QString& valor);

bool XmlEhUTF8(const QString& AXML);
bool XmlEhUTF8(const QByteArray& AXML);
// The XML declaration that opens the text (after a byte-order mark and blanks), or empty; a
// "<?...?>" anywhere else is no declaration.
QString ObtemDeclaracaoXML(const QString& AXML);
// The text without the declaration that opens it; unchanged when it opens with none.
QString RemoverDeclaracaoXML(const QString& AXML);
QString InserirDeclaracaoXMLSeNecessario(const QString& AXML, const QString& ADeclaracao);
// The document as UTF-8 bytes with a UTF-8 declaration (replacing any other declaration).
QByteArray ConverteXMLtoUTF8(const QString& AXML);
// UTF-8 bytes (or text whose characters are those bytes) back to text without declaration, when
// the declaration says UTF-8; otherwise the text as it is (bytes read as Windows-1252).
QString ConverteXMLtoNativeString(const QString& AXML);
QString ConverteXMLtoNativeString(const QByteArray& AXML);

// Loads AMemIni from a file (a name without line feed that exists) or from INI text with "\xHH"
// escapes. File errors propagate.
void LerIniArquivoOuString(const QByteArray& IniArquivoOuString, TMemIniFile& AMemIni);

bool XmlEstaAssinado(const QString& AXML);
// The empty enveloped signature template. IdSignature is written verbatim (e.g. ` Id="..."`).
QString SignatureElement(const QString& URI, bool AddX509Data, const QString& IdSignature = QString(),
                         TSSLDgst Digest = TSSLDgst::dgstSHA1);
// Value of the first IdAttr (default "Id") attribute; raises ERORuDFeException when unquoted.
QString ExtraiURI(const QString& AXML, const QString& IdAttr = QString());

}  // namespace fiscal
