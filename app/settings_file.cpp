/*
 * Rewrites chosen keys of one INI section in place. The file is decoded and split into lines, and
 * keys already in the section are replaced. The other keys go after the last non-blank line of the
 * section's first block, or into a new section at the end. The whole text is then written back in
 * one atomic step.
 */
#include "app/settings_file.h"

#include "fiscal/base/utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/trim.h"

#include <QFileInfo>

namespace fiscal::app {

namespace {

// The key of a "key=value" line; empty for other lines.
QString KeyOf(const QString& trimmed)
{
    // A line starting with ';' is a comment, so "; Senha=x" yields no key.
    if (trimmed.startsWith(QLatin1Char(';')))
        return QString();
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    // The key is the trimmed text before the first '=': "  Senha = a=b" gives "Senha".
    return eq < 0 ? QString() : Trim(trimmed.left(eq));
}

}  // namespace

QString SistemaIniPath() { return ApplicationPath() + QStringLiteral("sistema.ini"); }

TMemIniFile LerSistemaIni() { return TMemIniFile(SistemaIniPath()); }

void GravarChavesIni(const QString& path, const QString& section,
                     const std::vector<std::pair<QString, QString>>& values)
{
    QString text;
    if (QFileInfo(path).isFile())
        text = DecodeText(ReadFileBytes(path));
    // The byte-order mark is dropped so the first line compares as written; the output carries
    // none.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // If any CRLF is present, CRLF is used for every line written; otherwise LF.
    const QString eol = text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = normalized.split(QLatin1Char('\n'));
    // A trailing newline leaves an empty last element, removed so the join plus eol does not add a
    // blank line; an empty file becomes no lines.
    const bool endsWithEol = lines.size() > 1 && lines.last().isEmpty();
    if (endsWithEol || (lines.size() == 1 && lines.first().isEmpty()))
        lines.removeLast();

    std::vector<bool> done(values.size(), false);
    qsizetype insertAt = -1;  // after the last line of the section's first block that is not blank
    bool inSection = false;
    bool firstBlock = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = Trim(lines[i]);
        if (QString name; IniSectionLine(trimmed, &name)) {
            if (inSection)
                firstBlock = false;
            // A header met while inside the section ends its first block. Keys of a later block
            // with the same name are still replaced, but new keys go only into the first block.
            inSection = SameTextAscii(name, section);
            if (inSection && firstBlock)
                insertAt = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (firstBlock && !trimmed.isEmpty())
            insertAt = i + 1;
        const QString key = KeyOf(trimmed);
        if (key.isEmpty())
            continue;
        for (size_t v = 0; v < values.size(); ++v) {
            // Each value replaces only the first matching key line, later duplicates stay as they
            // are. The line becomes key=value with the file's spelling of the key and no spaces
            // around '='.
            if (!done[v] && SameTextAscii(key, values[v].first)) {
                lines[i] = key + QLatin1Char('=') + values[v].second;
                done[v] = true;
                break;
            }
        }
    }

    QStringList added;
    for (size_t v = 0; v < values.size(); ++v)
        if (!done[v])
            added << values[v].first + QLatin1Char('=') + values[v].second;
    if (!added.isEmpty()) {
        // The section is absent, so it is appended after a blank line.
        if (insertAt < 0) {
            if (!lines.isEmpty() && !Trim(lines.last()).isEmpty())
                lines << QString();
            lines << QLatin1Char('[') + section + QLatin1Char(']');
            lines << added;
        } else {
            for (qsizetype k = 0; k < added.size(); ++k)
                lines.insert(insertAt + k, added[k]);
        }
    }
    // The text always ends with the line ending, even if the old file did not.
    const QString out = lines.join(eol) + eol;
    WriteFileAtomic(path, out.toUtf8(), 0600, /*forcePermissions=*/true);
}

}  // namespace fiscal::app
