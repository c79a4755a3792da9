/*
 * Collects the numeric, text-to-value, path, file and library helpers that the fiscal code shares.
 * TruncFix and ComparaValor round through SimpleRoundToEX at nine decimals to absorb
 * floating-point noise. StringToDateTime splits text into date and time parts and reads the date
 * fields in the order of the short date format; it throws EConvertError, which the Def variants
 * turn into a default. FilesExists and FindFiles both match masks through MatchingEntries. Writes
 * go through WriteToTXT to the atomic file helpers, and libraries are loaded with dlopen and
 * dlsym.
 */
#include "fiscal/base/utils.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/text_utils.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <vector>
#include <cmath>
#include <dlfcn.h>
#include <unistd.h>

namespace fiscal {

// digit is a power of ten, and halves round away from zero. Example: 2.345 with digit -2 becomes
// 234.5, plus 0.5 truncates to 235, giving 2.35; -2.345 gives -2.35; 125 with digit 1 gives 130.
double SimpleRoundToEX(double value, int digit)
{
    const double f = std::pow(10.0, digit);
    if (value >= 0)
        return std::trunc(value / f + 0.5) * f;
    return std::trunc(value / f - 0.5) * f;
}

// Rounding to nine decimals first keeps a value just under an integer from losing a unit:
// 2.9999999999 becomes 3 before truncation, while 2.7 still gives 2.
std::int64_t TruncFix(double x) { return static_cast<std::int64_t>(std::trunc(SimpleRoundToEX(x, -9))); }

int ComparaValor(double valorUm, double valorDois, double tolerancia)
{
    // The difference is rounded to nine decimals, so float residues count as equal even with a
    // zero tolerance; otherwise the result tells which value is larger.
    const double diff = SimpleRoundToEX(std::fabs(valorUm - valorDois), -9);
    if (diff <= tolerancia)
        return 0;
    return valorUm >= valorDois ? 1 : -1;
}

bool EstaZerado(double value) { return value == 0.0; }
bool EstaZerado(std::int64_t value) { return value == 0; }
bool NaoEstaZerado(double value) { return value != 0.0; }

double StringToFloat(const QString& numString)
{
    QString s = Trim(numString);
    // Either ',' or '.' may be the decimal separator, but only one separator may appear: "1,5"
    // gives 1.5, while "1.234,56" becomes "1.234.56" and is rejected.
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = !s.isEmpty() && s.count(QLatin1Char('.')) <= 1;
    for (const QChar c : s) {
        if (!(CharIsNum(c) || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+') ||
              c == QLatin1Char('e') || c == QLatin1Char('E'))) {
            ok = false;
            break;
        }
    }
    double v = 0;
    if (ok)
        v = s.toDouble(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(numString));
    return v;
}

double StringToFloatDef(const QString& numString, double defaultValue)
{
    // Blank text returns the default without going through the exception.
    if (numString.trimmed().isEmpty())
        return defaultValue;
    try {
        return StringToFloat(numString);
    } catch (const EConvertError&) {
        return defaultValue;
    }
}

QString FloatMask(int decimalDigits, bool useThousandSeparator)
{
    // Example: 3 digits with separator give ",0.000"; zero or negative digits give "0", a mask
    // without decimals.
    if (decimalDigits <= 0)
        return QStringLiteral("0");
    return (useThousandSeparator ? QStringLiteral(",0.") : QStringLiteral("0.")) +
           QString(decimalDigits, QLatin1Char('0'));
}

QString FloatToString(double value, QChar separadorDecimal, const QString& format)
{
    const TFormatSettings& fs = PlatformFormatSettings();
    QString s = format.isEmpty() ? FloatToStr(value, fs) : FormatFloat(format, value, fs);
    // When both separators are the same character, removing the thousand separator would also
    // delete the decimal one, so nothing is removed then. Example: with ',' and '.', "1,234.5"
    // becomes "1234.5" and then takes separadorDecimal.
    if (fs.ThousandSeparator != fs.DecimalSeparator)
        s.remove(fs.ThousandSeparator);
    s.replace(fs.DecimalSeparator, separadorDecimal);
    return s;
}

QString FormatFloatBr(double value, const QString& format)
{
    TFormatSettings fs = CreateFormatSettings();
    fs.DecimalSeparator = QLatin1Char(',');
    fs.ThousandSeparator = QLatin1Char('.');
    return FormatFloat(format.isEmpty() ? FloatMask(2, true) : format, value, fs);
}

QString FormatDateTimeBr(TDateTime date, const QString& format)
{
    TFormatSettings fs = CreateFormatSettings();
    fs.DateSeparator = QLatin1Char('/');
    fs.TimeSeparator = QLatin1Char(':');
    return FormatDateTime(format.isEmpty() ? QStringLiteral("DD/MM/YYYY hh:nn:ss") : format, date, fs);
}

QString FormatDateBr(TDateTime date, const QString& format)
{
    return FormatDateTimeBr(DateOf(date), format.isEmpty() ? QStringLiteral("DD/MM/YYYY") : format);
}

namespace {

[[noreturn]] void BadDateTime(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

// Reads a run of digits; false when there is none.
bool ReadNumber(const QString& s, qsizetype& i, int& value, int& digits)
{
    value = 0;
    digits = 0;
    // At most nine digits are read, so the value fits in an int. A tenth digit stays unread and
    // then fails the caller's separator check.
    while (i < s.size() && CharIsNum(s[i]) && digits < 9) {
        value = value * 10 + (s[i].unicode() - '0');
        ++i;
        ++digits;
    }
    return digits > 0;
}

bool ParseDatePart(const QString& part, const TFormatSettings& fs, TDateTime& result)
{
    // field order from the short date format
    const QString f = LowerAscii(fs.ShortDateFormat);
    // Only the first y, m and d of the format count. Example: "dd/mm/yyyy" puts d at 0, m at 3 and
    // y at 6, so "25/12/2023" reads d=25, m=12, y=2023.
    const qsizetype py = f.indexOf(QLatin1Char('y')), pm = f.indexOf(QLatin1Char('m')), pd = f.indexOf(QLatin1Char('d'));
    if (py < 0 || pm < 0 || pd < 0)
        return false;
    std::vector<std::pair<qsizetype, char>> order = {{py, 'y'}, {pm, 'm'}, {pd, 'd'}};
    std::sort(order.begin(), order.end());

    int nums[3] = {0, 0, 0};
    int lens[3] = {0, 0, 0};
    int count = 0;
    qsizetype i = 0;
    while (true) {
        if (count == 3)
            return false;
        if (!ReadNumber(part, i, nums[count], lens[count]))
            return false;
        ++count;
        if (i >= part.size())
            break;
        if (part[i] != fs.DateSeparator)
            return false;
        ++i;
    }
    if (count < 2)
        return false;
    int y = 0, m = 0, d = 0;
    int ylen = 4;
    if (count == 2) {
        // day and month only: the current year
        int k = 0;
        // With two numbers the year slot is skipped: in day-month-year order, "25/12" gives d=25,
        // m=12 and the current year.
        for (const auto& [pos, kind] : order) {
            if (kind == 'y')
                continue;
            (kind == 'm' ? m : d) = nums[k++];
        }
        y = NowLocal().date().year();
    } else {
        for (int k = 0; k < 3; ++k) {
            switch (order[static_cast<size_t>(k)].second) {
            case 'y': y = nums[k]; ylen = lens[k]; break;
            case 'm': m = nums[k]; break;
            default: d = nums[k]; break;
            }
        }
        // A year of one or two digits is placed by the century window. Example, window 50 in 2024:
        // the pivot is 1974, so "23" becomes 1923, is below the pivot and turns into 2023, while
        // "80" stays 1980. With window 0, "23" gives 2023.
        if (ylen <= 2) {
            // the century window: years from (now - window) on
            const int pivot = NowLocal().date().year() - fs.TwoDigitYearCenturyWindow;
            y += pivot - pivot % 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && y < pivot)
                y += 100;
        }
    }
    return TryEncodeDate(y, m, d, result);
}

bool ParseTimePart(const QString& part, const TFormatSettings& fs, TDateTime& result)
{
    QString s = part.trimmed();
    int pm = -1;  // -1 none, 0 am, 1 pm
    const QString upper = UpperAscii(s);
    if (upper.endsWith(QStringLiteral("AM")) || upper.endsWith(QStringLiteral("PM"))) {
        pm = upper.endsWith(QStringLiteral("PM")) ? 1 : 0;
        s = s.left(s.size() - 2).trimmed();
    }
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    qsizetype i = 0;
    while (true) {
        int len;
        if (!ReadNumber(s, i, parts[count], len))
            return false;
        ++count;
        if (i >= s.size())
            break;
        // Only after the seconds may '.' or ',' start the fraction, and the fraction must reach
        // the end of the text.
        if (count == 3 && (s[i] == QLatin1Char('.') || s[i] == QLatin1Char(','))) {
            ++i;
            if (!ReadNumber(s, i, parts[3], len) || i < s.size())
                return false;
            count = 4;
            break;
        }
        if (s[i] != fs.TimeSeparator || count >= 3)
            return false;
        ++i;
    }
    // A single number is a time only with AM or PM: "3 PM" gives 15:00, while "3" alone fails.
    if (count < 2 && pm < 0)
        return false;
    int h = parts[0];
    if (pm >= 0) {
        if (h < 1 || h > 12)
            return false;
        // Example: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
        h = h % 12 + (pm == 1 ? 12 : 0);
    }
    return TryEncodeTime(h, parts[1], parts[2], parts[3], result);
}

}  // namespace

TDateTime StringToDateTime(const QString& text, const QString& format)
{
    // Empty text and "0" give the zero date-time rather than an error.
    if (text.isEmpty() || text == QStringLiteral("0"))
        return 0;
    TFormatSettings fs = CreateFormatSettings();
    if (!format.isEmpty())
        fs.ShortDateFormat = format;
    QString s = text;
    // Dashes, slashes and colons are mapped to the settings' separators, so any of them may
    // separate the fields.
    s.replace(QLatin1Char('-'), fs.DateSeparator);
    s.replace(QLatin1Char('/'), fs.DateSeparator);
    s.replace(QLatin1Char(':'), fs.TimeSeparator);
    s = Trim(s);
    if (s.isEmpty())
        BadDateTime(text);

    const qsizetype space = s.indexOf(QLatin1Char(' '));
    QString datePart = space < 0 ? s : s.left(space);
    QString timePart = space < 0 ? QString() : s.mid(space + 1).trimmed();
    // Text with no space, with a time separator and without a date separator, such as "14:30", is
    // a time alone with day zero.
    if (space < 0 && datePart.contains(fs.TimeSeparator) && !datePart.contains(fs.DateSeparator)) {
        timePart = datePart;
        datePart.clear();
    }
    TDateTime d = 0, t = 0;
    if (!datePart.isEmpty() && !ParseDatePart(datePart, fs, d))
        BadDateTime(text);
    if (!timePart.isEmpty() && !ParseTimePart(timePart, fs, t))
        BadDateTime(text);
    // A negative day value takes the time with a minus sign, so the magnitude of the fraction
    // still equals the time of day.
    return d >= 0 ? d + t : d - t;
}

TDateTime StringToDateTimeDef(const QString& text, TDateTime def, const QString& format)
{
    try {
        return StringToDateTime(text, format);
    } catch (const EConvertError&) {
        return def;
    }
}

TDateTime StoD(const QString& yyyymmddhhnnss)
{
    const QString s = Trim(yyyymmddhhnnss);
    // A missing or non-numeric field reads as 0: "20240131" gives midnight of that day, and an
    // impossible date or time makes StoD return 0.
    auto part = [&](int pos, int len) {
        bool ok = false;
        const int v = s.mid(pos, len).toInt(&ok);
        return ok ? v : 0;
    };
    TDateTime r;
    if (!TryEncodeDateTime(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2), part(12, 2), 0, r))
        return 0;
    return r;
}

// Writes the fourteen-digit form that StoD reads.
QString DTtoS(TDateTime dt) { return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), dt); }

namespace {
QString& ApplicationPathOverride()
{
    // Empty means no override; SetApplicationPath("") returns ApplicationPath to the executable's
    // folder.
    static QString path;
    return path;
}
}  // namespace

QByteArray ExecutableFolderBytes()
{
    char buf[4096];
    // readlink adds no terminator, so only the n bytes it reports are used.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    const QByteArray exe(buf, static_cast<qsizetype>(n));
    const qsizetype barra = exe.lastIndexOf('/');
    // An executable in the root, such as "/app", has its slash at 0 and gives "/".
    return barra <= 0 ? QByteArray("/") : exe.left(barra);
}

QString ApplicationPath()
{
    if (!ApplicationPathOverride().isEmpty())
        return ApplicationPathOverride();
    const QByteArray pasta = ExecutableFolderBytes();
    if (pasta.isEmpty())
        return PathWithDelim(QDir::currentPath());
    return PathWithDelim(QFile::decodeName(pasta));
}

void SetApplicationPath(const QString& path) { ApplicationPathOverride() = path.isEmpty() ? QString() : PathWithDelim(path); }

QString LimitarNomeArquivo(const QString& nome)
{
    constexpr qsizetype kMaxBytes = 255;  // longest name a Linux file system takes
    // The limit counts bytes in the file-system encoding, so a name with accented letters reaches
    // it with fewer than 255 characters.
    if (QFile::encodeName(nome).size() > kMaxBytes)
        throw ERORuDFeException(
            QStringLiteral("Nome de arquivo com mais de %1 bytes: %2...").arg(kMaxBytes).arg(nome.left(60)));
    return nome;
}

QString PathWithDelim(const QString& path)
{
    const QString p = Trim(path);
    // An empty path, or one already ending in either slash, is returned trimmed but otherwise
    // unchanged.
    if (p.isEmpty() || p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))
        return p;
    return p + QLatin1Char('/');
}

namespace {

void SplitMask(const QString& mask, QString& folder, QString& pattern)
{
    const qsizetype slash = mask.lastIndexOf(QLatin1Char('/'));
    folder = slash < 0 ? QString() : mask.left(slash + 1);
    pattern = slash < 0 ? mask : mask.mid(slash + 1);
}

// A file-name mask: "*" stands for any run of characters and "?" for one character; every other
// character stands for itself, compared without regard to case. A mask ending in ".*" also
// matches a name without a dot ("*.*" matches every name).
QRegularExpression MaskExpression(const QString& pattern)
{
    QString body = pattern;
    // Example: "*.*" leaves body "*", giving ".*" plus an optional extension, so "README" matches.
    // "NFe?.xml" gives "NFe", one character and the escaped ".xml".
    const bool anyExtension = body.endsWith(QStringLiteral(".*"));
    if (anyExtension)
        body.chop(2);
    QString re, literal;
    for (const QChar c : body) {
        if (c != QLatin1Char('*') && c != QLatin1Char('?')) {
            literal += c;
            continue;
        }
        re += QRegularExpression::escape(literal);
        re += c == QLatin1Char('*') ? QStringLiteral(".*") : QStringLiteral(".");
        literal.clear();
    }
    re += QRegularExpression::escape(literal);
    if (anyExtension)
        re += QStringLiteral("(?:\\..*)?");
    return QRegularExpression(QRegularExpression::anchoredPattern(re), QRegularExpression::CaseInsensitiveOption |
                                                                           QRegularExpression::DotMatchesEverythingOption);
}

QFileInfoList MatchingEntries(const QString& mask)
{
    QString folder, pattern;
    SplitMask(mask, folder, pattern);
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    // A mask ending in '/' has an empty pattern and matches nothing.
    if (!dir.exists() || pattern.isEmpty())
        return {};
    // Hidden entries, system entries and folders are included; "." and ".." are not.
    dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    const QRegularExpression expression = MaskExpression(pattern);
    QFileInfoList entries;
    for (const QFileInfo& info : dir.entryInfoList())
        if (expression.match(info.fileName()).hasMatch())
            entries << info;
    return entries;
}

}  // namespace

bool FilesExists(const QString& fileMask) { return !MatchingEntries(fileMask).isEmpty(); }

void FindFiles(const QString& fileMask, QStringList& list, bool includePath, TFindFileSortType sortType,
               TFindFileSortDirection sortDirection)
{
    list.clear();
    QString folder, pattern;
    SplitMask(fileMask, folder, pattern);
    const QString prefix = includePath ? folder : QString();
    for (const QFileInfo& info : MatchingEntries(fileMask)) {
        QString entry = prefix + info.fileName();
        // The fixed-width timestamp and '|' make the later text sort order entries by modification
        // time, with equal seconds ordered by name. The prefix is cut at the first '|' afterwards.
        if (sortType == TFindFileSortType::fstDateTime)
            entry = FormatDateTime(QStringLiteral("yyyymmddhhnnss"), FromQDateTime(info.lastModified())) +
                    QLatin1Char('|') + entry;
        list << entry;
    }
    if (sortType == TFindFileSortType::fstNone)
        return;
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    if (sortType == TFindFileSortType::fstDateTime)
        for (QString& e : list)
            e = e.mid(e.indexOf(QLatin1Char('|')) + 1);
    if (sortDirection == TFindFileSortDirection::fsdDescending)
        std::reverse(list.begin(), list.end());
}

void WriteToTXT(const QString& arqTXT, const QByteArray& bytes, bool appendIfExists, bool addLineBreak,
                bool forceDirectory)
{
    if (arqTXT.isEmpty())
        return;
    const bool exists = QFileInfo::exists(arqTXT);
    // Empty bytes never touch an existing file, not even when replacing: a failed generation
    // saves empty content, and that must not erase a stored document.
    if (exists && bytes.isEmpty())
        return;
    const QString folder = QFileInfo(arqTXT).absolutePath();
    // The folder is checked only for a new file with forceDirectory off, so a missing folder
    // raises here instead of being created.
    if (!exists && !forceDirectory && !QFileInfo(folder).isDir())
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: pasta inexistente").arg(arqTXT));
    QByteArray data = bytes;
    if (addLineBreak)
        data += "\r\n";
    if (appendIfExists)  // also creates a missing file, without racing another appender
        AppendFileAtomic(arqTXT, data, forceDirectory);
    else
        WriteFileAtomic(arqTXT, data);
}

void WriteToFile(const QString& arq, const QByteArray& bytes) { WriteToTXT(arq, bytes, false, false, false); }

void WriteLog(const QString& arqTXT, const QByteArray& bytes, bool traduz)
{
    if (arqTXT.isEmpty())
        return;
    try {
        // With traduz, TranslateUnprintable renders unprintable bytes as text, and the result is
        // stored as Windows-1252.
        const QByteArray data = traduz ? NativeStringToAnsi(TranslateUnprintable(bytes)) : bytes;
        WriteToTXT(arqTXT, data, true, true, false);
    } catch (...) {
        // a log write never disturbs the caller
    }
}

bool FunctionDetect(const QString& libName, const QString& funcName, void*& libPointer)
{
    // This overload drops the handle, so the library stays loaded.
    void* handle = nullptr;
    return FunctionDetect(libName, funcName, libPointer, handle);
}

bool FunctionDetect(const QString& libName, const QString& funcName, void*& libPointer, void*& libHandle)
{
    libPointer = nullptr;
    libHandle = nullptr;
    const QByteArray name = QFile::encodeName(libName);
    // RTLD_NOW resolves all symbols at load, and RTLD_GLOBAL exposes them to libraries loaded
    // later. Each successful call adds a reference that only dlclose releases.
    void* loaded = ::dlopen(name.constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!loaded)
        return false;
    // The handle is returned even when the function is missing, so the caller holds the load
    // reference either way.
    libHandle = loaded;
    libPointer = ::dlsym(loaded, funcName.toUtf8().constData());
    return libPointer != nullptr;
}

bool UnLoadLibrary(const QString& libName)
{
    if (libName.isEmpty())
        return true;
    // RTLD_NOLOAD only finds a library that is already loaded, and it adds a reference of its own.
    // A library that is not loaded returns true.
    void* handle = ::dlopen(QFile::encodeName(libName).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return true;
    ::dlclose(handle);  // the reference RTLD_NOLOAD just took
    // The second close releases one earlier reference, such as one taken by FunctionDetect, so
    // each call drops exactly one.
    return ::dlclose(handle) == 0;
}

}  // namespace fiscal
