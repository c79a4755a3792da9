/*
 * Keeps INI content as an ordered vector of sections, each an ordered vector of entries, plus
 * index_, a hash from each section name with ASCII letters upper-cased to its position in that
 * vector. SetStrings parses text into this structure. The Read* methods find an entry through
 * FindSection and FindEntry and convert its raw text. The Write* methods all end in WriteString,
 * and GetStrings and UpdateFile render the content back. index_ must always match sections_:
 * AddSection appends to both, and EraseSection rebuilds the index because erasing shifts every
 * later position.
 */
#include "platform/ini/mem_ini_file.h"

#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/trim.h"

#include <QFileInfo>

namespace fiscal {

namespace {

// The name with ASCII letters upper-cased: equal for names SameTextAscii takes as the same.
QString FoldedAscii(const QString& name)
{
    // Only a to z change, so "Seção" folds to "SEçãO" while "SEÇÃO" stays as it is: names
    // differing only in non-ASCII case are different sections.
    QString out = name;
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    return out;
}

}  // namespace

bool SameTextAscii(const QString& a, const QString& b)
{
    // ASCII folding never changes length, so texts of different sizes cannot match; "porta" and
    // "PORTA" match, "ç" and "Ç" do not.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

bool IniSectionLine(const QString& line, QString* name)
{
    const QString trimmed = Trim(line);
    // The first "]" closes the name: "[Fiscal] ; loja" gives close 7 and name "Fiscal". "[]" is a
    // section with an empty name, while "[Fiscal" with no "]" is not a section, and SetStrings
    // reads it as an entry.
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (!trimmed.startsWith(QLatin1Char('[')) || close < 0)
        return false;
    if (name)
        *name = Trim(trimmed.mid(1, close - 1));
    return true;
}

TMemIniFile::TMemIniFile(const QString& fileName) : fileName_(fileName)
{
    // An empty name or a missing file leaves the content empty without error; fileName_ is still
    // kept, so UpdateFile can create the file later.
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return;
    // something else under the name (a folder, a device) cannot be read as settings
    if (!QFileInfo(fileName).isFile())
        throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1: não é um arquivo comum").arg(fileName));
    SetStrings(DecodeText(ReadFileBytes(fileName)));
}

void TMemIniFile::SetStrings(const QString& text)
{
    Clear();
    Section* current = nullptr;
    QString normalized = text;
    // CRLF is turned into LF before lone CR, so one Windows break stays one break; a lone CR also
    // ends a line.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = Trim(raw);
        // Only ";" at the start of the trimmed line marks a comment. Comments and blank lines are
        // not stored, so they are not written back.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // The section test comes first, so "[a=b]" is a section and never a key.
        if (QString name; IniSectionLine(line, &name)) {
            // a second section of the same name adds to the first
            current = FindSection(name);
            // The merged section keeps the spelling of its first header: "[A]" followed later by
            // "[a]" gives one section named "A".
            if (!current)
                current = &AddSection(name);
            continue;
        }
        // Lines before the first section header have no section to go to and are dropped.
        if (!current)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            current->entries.push_back(Entry{QString(), line, false});
        else
            current->entries.push_back(Entry{Trim(line.left(eq)), Trim(line.mid(eq + 1)), true});
    }
}

QString TMemIniFile::GetStrings() const
{
    QString out;
    bool first = true;
    for (const Section& s : sections_) {
        // Sections are separated by one empty line, and a section with no entries is still written
        // as its header.
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        out += QLatin1Char('[') + s.name + QStringLiteral("]\n");
        for (const Entry& e : s.entries)
            out += (e.hasKey ? e.key + QLatin1Char('=') + e.value : e.value) + QLatin1Char('\n');
    }
    return out;
}

const TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) const
{
    const auto it = index_.constFind(FoldedAscii(name));
    return it == index_.constEnd() ? nullptr : &sections_[it.value()];
}

TMemIniFile::Section& TMemIniFile::AddSection(const QString& name)
{
    // There is no duplicate check here, so callers look the name up first. A push_back that
    // reallocates invalidates earlier Section pointers, so the returned reference is used before
    // any other section is added.
    sections_.push_back(Section{name, {}});
    index_.insert(FoldedAscii(name), sections_.size() - 1);
    return sections_.back();
}

void TMemIniFile::RebuildIndex()
{
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i)
        index_.insert(FoldedAscii(sections_[i].name), i);  // names are unique: none is replaced
}

TMemIniFile::Section* TMemIniFile::FindSection(const QString& name)
{
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const TMemIniFile::Entry* TMemIniFile::FindEntry(const QString& section, const QString& ident) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    // Entries are scanned in order and the first match wins. Parsing "x=1" then "x=2" in one
    // section keeps both, so ReadString gives "1", WriteString changes only the first, and
    // DeleteKey removes the first and uncovers the second.
    for (const Entry& e : s->entries)
        if (e.hasKey && SameTextAscii(e.key, ident))
            return &e;
    return nullptr;
}

QString TMemIniFile::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    const Entry* e = FindEntry(section, ident);
    return e ? e->value : def;
}

qint64 TMemIniFile::ReadInt64(const QString& section, const QString& ident, qint64 def) const
{
    const QString v = Trim(ReadString(section, ident, QString()));
    if (v.isEmpty())
        return def;
    bool ok = false;
    qint64 r;
    // "$1F" and "0x1f" both read as 31. Anything that is not wholly a number, such as "12abc" or
    // "-$10", gives def.
    if (v.startsWith(QLatin1Char('$')))
        r = v.mid(1).toLongLong(&ok, 16);
    else if (v.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        r = v.mid(2).toLongLong(&ok, 16);
    else
        r = v.toLongLong(&ok, 10);
    return ok ? r : def;
}

int TMemIniFile::ReadInteger(const QString& section, const QString& ident, int def) const
{
    const qint64 v = ReadInt64(section, ident, def);
    // A value outside the int range gives def rather than a truncated number: "3000000000" reads
    // as def.
    return (v < INT_MIN || v > INT_MAX) ? def : static_cast<int>(v);
}

bool TMemIniFile::ReadBool(const QString& section, const QString& ident, bool def) const
{
    // Any non-zero integer is true, "2" included. Text such as "true" is not a number and gives
    // def.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

double TMemIniFile::ReadFloat(const QString& section, const QString& ident, double def) const
{
    QString v = Trim(ReadString(section, ident, QString()));
    if (v.isEmpty())
        return def;
    // A comma becomes a point, so "1,5" reads as 1.5. "1.234,5" becomes "1.234.5", which fails and
    // gives def.
    v.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double r = v.toDouble(&ok);
    return ok ? r : def;
}

void TMemIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    Section* s = FindSection(section);
    if (!s)
        s = &AddSection(section);
    // An existing key keeps its spelling and only its value changes. A new key goes after every
    // line of the section, keyless ones included.
    for (Entry& e : s->entries) {
        if (e.hasKey && SameTextAscii(e.key, ident)) {
            e.value = value;
            return;
        }
    }
    s->entries.push_back(Entry{ident, value, true});
}

void TMemIniFile::WriteInteger(const QString& section, const QString& ident, qint64 value)
{
    WriteString(section, ident, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::WriteFloat(const QString& section, const QString& ident, double value)
{
    // Fifteen significant digits with "." as the separator: 0.1 is written "0.1" and 1e20 "1e+20",
    // and ReadFloat reads both back.
    WriteString(section, ident, QString::number(value, 'g', 15));
}

bool TMemIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(const QString& section, const QString& ident) const
{
    return FindEntry(section, ident) != nullptr;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList out;
    for (const Section& s : sections_)
        out << s.name;
    return out;
}

QStringList TMemIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->entries)
            if (e.hasKey)
                out << e.key;
    return out;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const
{
    QStringList out;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->entries)
            out << (e.hasKey ? e.key + QLatin1Char('=') + e.value : e.value);
    return out;
}

void TMemIniFile::EraseSection(const QString& section)
{
    // The erase shifts every later section down one place, so the whole index is rebuilt rather
    // than one key removed.
    const auto it = index_.constFind(FoldedAscii(section));
    if (it == index_.constEnd())
        return;
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it.value()));
    RebuildIndex();
}

void TMemIniFile::DeleteKey(const QString& section, const QString& ident)
{
    Section* s = FindSection(section);
    if (!s)
        return;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (it->hasKey && SameTextAscii(it->key, ident)) {
            s->entries.erase(it);
            return;
        }
    }
}

void TMemIniFile::UpdateFile(int permissions) const
{
    // The text is rebuilt by GetStrings and always written as UTF-8, whatever encoding it was read
    // in, so comments and lines before the first section are lost.
    WriteFileAtomic(fileName_, GetStrings().toUtf8(), permissions, permissions != 0644);
}

}  // namespace fiscal
