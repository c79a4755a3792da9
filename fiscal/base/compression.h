#pragma once

// gzip, zlib and zip-archive recognition and decompression, gzip compression, the raw deflate
// routines and the CRC/Adler checksums. Streams are seekable, open QIODevices (a QBuffer for bytes).

#include "platform/core/exception.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdint>

namespace fiscal {

enum class TCompressType { ctUnknown, ctZLib, ctGZip, ctZipFile };
enum class TZStreamType { zsNo, zsRaw, zsZLib, zsGZip };
enum class TCompressionLevel { clNone, clFastest, clDefault, clMax };

// gzip header flag bits
enum TGZipHeaderFLags : std::uint8_t {
    FTEXT = 1,
    FHCRC = 2,
    FEXTRA = 4,
    FNAME = 8,
    FCOMMENT = 16,
};

// Decompressed data larger than this is refused: compressed input comes from outside.
constexpr qint64 MaxDecompressedSize = qint64(256) * 1024 * 1024;

// A stream shorter than the data it must hold.
class EReadError : public Exception {
public:
    using Exception::Exception;
};
// Corrupt, truncated or oversized compressed data, or a checksum that does not match.
class EZDecompressionError : public Exception {
public:
    using Exception::Exception;
};
class EZCompressionError : public Exception {
public:
    using Exception::Exception;
};
// Data that is not a readable zip archive.
class EZipException : public Exception {
public:
    using Exception::Exception;
};

// The kind of the stream's first four bytes (exact magic bytes); the position is restored.
// Raises EReadError when the stream holds fewer than four bytes.
TCompressType DetectCompressType(QIODevice& AStream);

// Decompression raises EZDecompressionError on corrupt or truncated data, on a checksum or size
// that does not match the trailer and when the output would exceed maxSize; EZipException for a
// broken zip archive.
QByteArray DeCompress(const QByteArray& ABinaryString, qint64 maxSize = MaxDecompressedSize);
QByteArray DeCompress(QIODevice& AStream, qint64 maxSize = MaxDecompressedSize);
// A zip archive gives its first entry; anything else goes through unzipStream.
bool DeCompress(QIODevice& inStream, QIODevice& outStream, qint64 maxSize = MaxDecompressedSize);
QByteArray UnZip(const QByteArray& ABinaryString, qint64 maxSize = MaxDecompressedSize);

QByteArray GZipCompress(const QByteArray& ABinaryString);
QByteArray GZipCompress(QIODevice& AStream);
void GZipCompress(QIODevice& inStream, QIODevice& outStream);

// Copies the first entry of the zip archive in inStream to outStream.
bool ZipFileDeCompress(QIODevice& inStream, QIODevice& outStream, qint64 maxSize = MaxDecompressedSize);

// Writes the compressed data of all of inStream framed as streamType; outStream ends at position 0.
void zipStream(QIODevice& inStream, QIODevice& outStream, TCompressionLevel level, TZStreamType streamType);
// Decompresses a gzip member, a zlib stream, or (anything else) zlib-format data from offset 0.
// True when a gzip or zlib trailer was checked; false for unframed data (zlib checks its own).
// Nothing is written to outStream when an error is raised.
bool unzipStream(QIODevice& inStream, QIODevice& outStream, qint64 maxSize = MaxDecompressedSize);

// Appends deflate data of all of inStream: zlib format into an empty outStream, raw otherwise.
void RawDeflateCompress(QIODevice& inStream, QIODevice& outStream, TCompressionLevel level);
// Inflates from inStream's position: zlib format at position 0, raw deflate otherwise. Leaves
// inStream just after the deflate data.
void RawDeflateDeCompress(QIODevice& inStream, QIODevice& outStream, qint64 maxSize = MaxDecompressedSize);

// Checksums of the bytes from the current position up to endPos (0 = the end); position restored.
std::uint16_t crc16(std::uint16_t initial, QIODevice& stream, qint64 endPos = 0);
std::uint32_t crc32(std::uint32_t initial, QIODevice& stream, qint64 endPos = 0);
// Adler-32 continued from `initial` over `count` bytes (0 = to the end) from the current
// position; 1 without a stream. The position is restored.
std::uint32_t adler32(std::uint32_t initial, QIODevice* stream, qint64 count = 0);
std::uint32_t SwapEndian(std::uint32_t value);

}  // namespace fiscal
