#pragma once

// Number, date, file and library helpers.

#include "fiscal/base/date_time.h"
#include "fiscal/base/format_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace fiscal {

enum class TFindFileSortType { fstNone, fstDateTime, fstFileName };
enum class TFindFileSortDirection { fsdNone, fsdAscending, fsdDescending };

double SimpleRoundToEX(double value, int digit = -2);
std::int64_t TruncFix(double x);
int ComparaValor(double valorUm, double valorDois, double tolerancia = 0.0);
bool EstaZerado(double value);
bool EstaZerado(std::int64_t value);
bool NaoEstaZerado(double value);

// Reads "10,5" and "10.5" alike; raises EConvertError on text that is not a number ("1.234,5" too).
double StringToFloat(const QString& numString);
double StringToFloatDef(const QString& numString, double defaultValue);
QString FloatMask(int decimalDigits = 2, bool useThousandSeparator = true);
// Formats with the mask (platform syntax) or in the general form, without thousands separators,
// with SeparadorDecimal as the decimal character.
QString FloatToString(double value, QChar separadorDecimal = QLatin1Char('.'), const QString& format = QString());
QString FormatFloatBr(double value, const QString& format = QString());

QString FormatDateTimeBr(TDateTime date, const QString& format = QString());
QString FormatDateBr(TDateTime date, const QString& format = QString());
// 0 for "" or "0"; raises EConvertError on text that is not a date-time.
TDateTime StringToDateTime(const QString& text, const QString& format = QString());
TDateTime StringToDateTimeDef(const QString& text, TDateTime def, const QString& format = QString());
TDateTime StoD(const QString& yyyymmddhhnnss);
QString DTtoS(TDateTime dt);

// The program folder, ending in "/": the executable's folder unless SetApplicationPath gave another.
QString ApplicationPath();
// The executable's folder as the system names it (bytes, no "/" at the end), empty when unknown.
QByteArray ExecutableFolderBytes();
void SetApplicationPath(const QString& path);
QString PathWithDelim(const QString& path);
// The file name itself, or ERORuDFeException when it is longer than 255 bytes (for names built
// from document content).
QString LimitarNomeArquivo(const QString& nome);
bool FilesExists(const QString& fileMask);
// Names matching the mask (wildcards * and ? only, compared without regard to case; a mask ending
// in ".*" also matches a name without a dot). Entries come in name order unless sorted otherwise.
void FindFiles(const QString& fileMask, QStringList& list, bool includePath = true,
               TFindFileSortType sortType = TFindFileSortType::fstNone,
               TFindFileSortDirection sortDirection = TFindFileSortDirection::fsdNone);
// Writes bytes to a text file: a replacement is atomic, an append is one O_APPEND write. Empty
// bytes leave an existing file untouched, whatever the flags. Raises EFileError on failure.
void WriteToTXT(const QString& arqTXT, const QByteArray& bytes, bool appendIfExists = true,
                bool addLineBreak = true, bool forceDirectory = false);
void WriteToFile(const QString& arq, const QByteArray& bytes);
// Appends one line to a log; never raises.
void WriteLog(const QString& arqTXT, const QByteArray& bytes, bool traduz = false);

bool FunctionDetect(const QString& libName, const QString& funcName, void*& libPointer);
bool FunctionDetect(const QString& libName, const QString& funcName, void*& libPointer, void*& libHandle);
bool UnLoadLibrary(const QString& libName);

}  // namespace fiscal
