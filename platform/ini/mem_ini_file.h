#pragma once

// TMemIniFile, an INI file held in memory: read from disk or text, queried and changed in memory,
// written back only by UpdateFile().

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace fiscal {

// In-memory INI file: sections and keys keep their order, section and key names compare with ASCII
// case folding, values are the raw text after the first "=" with surrounding blanks removed (no
// quotes stripped, no inline comments). Lines starting with ";" are comments, and so is what
// follows a section header's "]" (IniSectionLine). Nothing touches the disk until UpdateFile().
class TMemIniFile {
public:
    TMemIniFile() = default;
    // Loads the file when it exists (a byte-order mark decides the encoding, else UTF-8 when valid,
    // else Windows-1252). Raises EFileError when it exists but cannot be read, or is not a regular
    // file (a folder under its name).
    explicit TMemIniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

    // Replaces the whole content with the INI text.
    void SetStrings(const QString& text);
    void LoadFromString(const QString& text) { SetStrings(text); }
    // The content as INI text, lines ended by "\n".
    QString GetStrings() const;

    QString ReadString(const QString& section, const QString& ident, const QString& def = QString()) const;
    int ReadInteger(const QString& section, const QString& ident, int def) const;
    qint64 ReadInt64(const QString& section, const QString& ident, qint64 def) const;
    bool ReadBool(const QString& section, const QString& ident, bool def) const;
    // Accepts "." or "," as decimal separator.
    double ReadFloat(const QString& section, const QString& ident, double def) const;

    void WriteString(const QString& section, const QString& ident, const QString& value);
    void WriteInteger(const QString& section, const QString& ident, qint64 value);
    void WriteBool(const QString& section, const QString& ident, bool value);  // "1" / "0"
    void WriteFloat(const QString& section, const QString& ident, double value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& ident) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;        // the keys
    QStringList ReadSectionValues(const QString& section) const;  // "key=value" lines
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& ident);
    void Clear()
    {
        sections_.clear();
        index_.clear();
    }

    // Writes the content to FileName() atomically, as UTF-8. Raises EFileError.
    // permissions: mode of the written file (0600 for files holding secrets).
    void UpdateFile(int permissions = 0644) const;

private:
    struct Entry {
        QString key;    // empty for a line without "="
        QString value;  // the whole line when key is empty
        bool hasKey = true;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };

    const Section* FindSection(const QString& name) const;
    Section* FindSection(const QString& name);
    const Entry* FindEntry(const QString& section, const QString& ident) const;
    Section& AddSection(const QString& name);
    void RebuildIndex();

    QString fileName_;
    std::vector<Section> sections_;
    // position in sections_ of each section, by its name with ASCII letters upper-cased
    QHash<QString, std::size_t> index_;
};

// Whether the line opens a section, as the Windows profile functions read it: it begins with "["
// and holds a "]"; the section is what stands between them, trimmed, and what follows the first
// "]" is a comment ("[Fiscal] ; loja").
bool IniSectionLine(const QString& line, QString* name = nullptr);

// ASCII-only case-insensitive comparison of two texts.
bool SameTextAscii(const QString& a, const QString& b);

}  // namespace fiscal
