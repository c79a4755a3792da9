/*
 * Turns streams into gzip, zlib or raw deflate data and back, detects the framing from the first
 * bytes, and takes the first entry out of zip archives. Every path ends in the zlib-backed Inflate
 * or Deflate helpers, which read and write through fixed 65535-byte buffers. Decompression builds
 * the whole result in memory and writes it out only after the trailer checks and the maxSize limit
 * pass. The gzip and zlib framing (headers, CRC-32, Adler-32, length trailers) is handled here
 * around raw deflate data. Most entry points seek their streams to position 0 first, so the
 * caller's positions are not kept.
 */
#include "fiscal/base/compression.h"

#include <QBuffer>

#include <zip.h>
#include <zlib.h>

#include <array>
#include <memory>

namespace fiscal {

namespace {

// A negative window size makes zlib read or write bare deflate data with no header or trailer;
// MAX_WBITS makes it use the zlib header and Adler-32 trailer.
constexpr int RAW_WBITS = -MAX_WBITS;
constexpr std::uint32_t BASE = 65521;  // Adler-32 modulus
constexpr int NMAX = 3854;             // bytes per Adler-32 block before reducing
constexpr int MAXWORD = 65535;         // read buffer

constexpr qint64 GZipHeaderSize = 10;

[[noreturn]] void CorruptData(const QString& detail)
{
    throw EZDecompressionError(QStringLiteral("Dados compactados inválidos: %1").arg(detail));
}

[[noreturn]] void Truncated() { CorruptData(QStringLiteral("dados truncados")); }

[[noreturn]] void TooLarge(qint64 maxSize)
{
    throw EZDecompressionError(
        QStringLiteral("Dados descompactados excedem o limite de %1 bytes").arg(maxSize));
}

// A short write raises EFileError; an empty write never reaches the device.
void WriteAll(QIODevice& out, const char* data, qint64 size)
{
    if (size > 0 && out.write(data, size) != size)
        throw EFileError(QStringLiteral("Falha ao gravar dados: %1").arg(out.errorString()));
}

void WriteAll(QIODevice& out, const QByteArray& data) { WriteAll(out, data.constData(), data.size()); }

void Seek(QIODevice& stream, qint64 pos)
{
    if (!stream.seek(pos))
        throw EReadError(QStringLiteral("Erro de posicionamento no stream"));
}

// Reads exactly n bytes or raises `onShort`.
template <typename OnShort>
QByteArray ReadExact(QIODevice& in, qint64 n, OnShort onShort)
{
    // onShort is expected to throw; if it returned, the short array would be handed back.
    QByteArray bytes = in.read(n);
    if (bytes.size() != n)
        onShort();
    return bytes;
}

std::uint8_t Byte(const QByteArray& b, int i) { return static_cast<std::uint8_t>(b.at(i)); }

// For bytes 01 02 03 04 at `at`, the result is 0x04030201.
std::uint32_t LittleEndian32(const QByteArray& b, int at)
{
    return std::uint32_t(Byte(b, at)) | std::uint32_t(Byte(b, at + 1)) << 8 |
           std::uint32_t(Byte(b, at + 2)) << 16 | std::uint32_t(Byte(b, at + 3)) << 24;
}

QByteArray LittleEndianBytes(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Only exact byte sequences count: gzip also needs compression method 8, and only the 0x78 0x9C
// zlib header is recognised, so other zlib headers give ctUnknown.
TCompressType Classify(const QByteArray& head)
{
    const auto b = [&](int i) { return Byte(head, i); };
    if (b(0) == 0x1F && b(1) == 0x8B && b(2) == 0x08)
        return TCompressType::ctGZip;
    if (b(0) == 0x78 && b(1) == 0x9C)
        return TCompressType::ctZLib;
    if (b(0) == 'P' && b(1) == 'K' && b(2) == 0x03 && b(3) == 0x04)
        return TCompressType::ctZipFile;
    return TCompressType::ctUnknown;
}

QByteArray ReadHead(QIODevice& in)
{
    return ReadExact(in, 4, [] { throw EReadError(QStringLiteral("Erro de leitura do stream")); });
}

int ZLevel(TCompressionLevel level)
{
    switch (level) {
    case TCompressionLevel::clNone: return Z_NO_COMPRESSION;
    case TCompressionLevel::clFastest: return Z_BEST_SPEED;
    case TCompressionLevel::clMax: return Z_BEST_COMPRESSION;
    case TCompressionLevel::clDefault: break;
    }
    return Z_DEFAULT_COMPRESSION;
}

// Inflates from the stream's position until the end of the deflate data and leaves the stream
// just after it. zlib checks the header and Adler-32 of the zlib format itself.
QByteArray Inflate(QIODevice& in, int windowBits, qint64 maxSize)
{
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK)
        throw EZDecompressionError(QStringLiteral("Falha ao iniciar a descompactação"));
    // inflateEnd runs on every exit, exceptions included.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);

    const qint64 start = in.pos();
    std::array<char, MAXWORD> inBuf;
    std::array<char, MAXWORD> outBuf;
    QByteArray out;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            const qint64 n = in.read(inBuf.data(), inBuf.size());
            // The input ran out before zlib reported Z_STREAM_END.
            if (n <= 0)
                Truncated();
            zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
            zs.avail_in = static_cast<uInt>(n);
        }
        // Keeps draining while the output buffer comes back full, since zlib may hold more output
        // for the same input.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            zs.avail_out = static_cast<uInt>(outBuf.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
                CorruptData(zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("erro %1").arg(ret));
            const qint64 produced = qint64(outBuf.size()) - zs.avail_out;
            // Checked before appending, so the result never grows past maxSize: with 90 bytes
            // held, 20 new ones and maxSize 100, it raises.
            if (out.size() + produced > maxSize)
                TooLarge(maxSize);
            out.append(outBuf.data(), produced);
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
    }
    // The last read may have pulled in bytes past the deflate data; seeking to start plus total_in
    // puts the stream at the first byte after it, where a trailer begins.
    Seek(in, start + qint64(zs.total_in));
    return out;
}

// Deflates all of `in` from position 0 into `out` at its position.
void Deflate(QIODevice& in, QIODevice& out, int level, int windowBits)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZCompressionError(QStringLiteral("Falha ao iniciar a compactação"));
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);

    Seek(in, 0);
    std::array<char, MAXWORD> inBuf;
    std::array<char, MAXWORD> outBuf;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const qint64 n = in.read(inBuf.data(), inBuf.size());
        if (n < 0)
            throw EReadError(QStringLiteral("Erro de leitura do stream"));
        // A read of 0 bytes marks the end: 100 input bytes give one Z_NO_FLUSH pass with 100
        // bytes, then a Z_FINISH pass with none that flushes the rest.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            zs.avail_out = static_cast<uInt>(outBuf.size());
            if (deflate(&zs, flush) == Z_STREAM_ERROR)
                throw EZCompressionError(QStringLiteral("Falha na compactação"));
            WriteAll(out, outBuf.data(), qint64(outBuf.size()) - zs.avail_out);
        } while (zs.avail_out == 0);
    }
}

const std::array<std::uint16_t, 256>& Crc16Table()
{
    // Built once on first use for the reflected polynomial 0x8408, one entry per byte value.
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0x8408) : static_cast<std::uint16_t>(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Calls f(chunk) over the bytes from the current position up to `end` (0 or past the size = the
// end of the stream), then restores the position.
template <typename F>
void ForEachChunk(QIODevice& stream, qint64 end, F f)
{
    const qint64 pos = stream.pos();
    // With the position at 10 in a 100-byte stream, end 0 or 500 gives 90 bytes and end 40 gives
    // 30.
    qint64 left = (end <= 0 || end > stream.size()) ? stream.size() - pos : end - pos;
    std::array<char, MAXWORD> buf;
    while (left > 0) {
        const qint64 n = stream.read(buf.data(), std::min<qint64>(left, buf.size()));
        if (n <= 0)
            break;
        f(reinterpret_cast<const std::uint8_t*>(buf.data()), n);
        left -= n;
    }
    // The position is restored even when a read stops early.
    Seek(stream, pos);
}

QByteArray ReadAllFrom0(QIODevice& stream)
{
    Seek(stream, 0);
    return stream.readAll();
}

}  // namespace

TCompressType DetectCompressType(QIODevice& AStream)
{
    const qint64 pos = AStream.pos();
    Seek(AStream, 0);
    const QByteArray head = AStream.read(4);
    Seek(AStream, pos);
    if (head.size() < 4)
        throw EReadError(QStringLiteral("Erro de leitura do stream"));
    return Classify(head);
}

bool unzipStream(QIODevice& inStream, QIODevice& outStream, qint64 maxSize)
{
    Seek(inStream, 0);
    Seek(outStream, 0);
    const QByteArray head = ReadHead(inStream);
    const auto truncated = [] { Truncated(); };

    QByteArray data;
    switch (Classify(head)) {
    case TCompressType::ctGZip: {
        // For gzip, the fourth header byte is the flag byte.
        const std::uint8_t flags = Byte(head, 3);
        ReadExact(inStream, 6, truncated);  // MTIME, XFL, OS
        // The extra field carries a two-byte little-endian length followed by that many bytes, all
        // skipped.
        if (flags & FEXTRA) {
            const QByteArray len = ReadExact(inStream, 2, truncated);
            ReadExact(inStream, Byte(len, 0) | Byte(len, 1) << 8, truncated);
        }
        // The name and comment are zero-terminated; each is skipped byte by byte up to its zero.
        for (const std::uint8_t field : {FNAME, FCOMMENT}) {
            if (!(flags & field))
                continue;
            char c = 1;
            while (c != 0) {
                if (!inStream.getChar(&c))
                    Truncated();
            }
        }
        if (flags & FHCRC)
            ReadExact(inStream, 2, truncated);
        // The header is skipped, so the body is inflated as raw deflate and the trailer is checked
        // here.
        data = Inflate(inStream, RAW_WBITS, maxSize);
        const QByteArray trailer = inStream.readAll();
        // The gzip trailer must be exactly 8 bytes: CRC-32 then the length, both little-endian;
        // anything after it is refused.
        if (trailer.size() < 8)
            Truncated();
        if (trailer.size() > 8)
            CorruptData(QStringLiteral("bytes após o fim dos dados"));
        const std::uint32_t crc = ::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()),
                                          static_cast<uInt>(data.size()));
        if (crc != LittleEndian32(trailer, 0))
            CorruptData(QStringLiteral("CRC-32 não confere"));
        // The length field holds the size modulo 2^32, so it is compared with the size cut to 32
        // bits.
        if (std::uint32_t(data.size()) != LittleEndian32(trailer, 4))
            CorruptData(QStringLiteral("tamanho não confere"));
        WriteAll(outStream, data);
        return true;
    }
    case TCompressType::ctZLib: {
        // The two-byte zlib header is skipped and the body inflated raw, so zlib does not check
        // the Adler-32 and the code below does.
        Seek(inStream, 2);
        data = Inflate(inStream, RAW_WBITS, maxSize);
        const QByteArray trailer = inStream.readAll();
        if (trailer.size() < 4)
            Truncated();
        if (trailer.size() > 4)
            CorruptData(QStringLiteral("bytes após o fim dos dados"));
        // The zlib trailer stores Adler-32 big-endian, so the little-endian reading is swapped.
        const std::uint32_t expected = SwapEndian(LittleEndian32(trailer, 0));
        QBuffer check(&data);
        check.open(QIODevice::ReadOnly);
        if (adler32(1, &check) != expected)
            CorruptData(QStringLiteral("Adler-32 não confere"));
        WriteAll(outStream, data);
        return true;
    }
    default:
        // Unrecognised data is taken as zlib format from offset 0; zlib checks its own header and
        // Adler-32, and false is returned.
        Seek(inStream, 0);
        data = Inflate(inStream, MAX_WBITS, maxSize);
        WriteAll(outStream, data);
        return false;
    }
}

void RawDeflateCompress(QIODevice& inStream, QIODevice& outStream, TCompressionLevel level)
{
    // An empty outStream gets zlib format with header and trailer; once zipStream has written a
    // header, the output is raw deflate.
    Deflate(inStream, outStream, ZLevel(level), outStream.size() == 0 ? MAX_WBITS : RAW_WBITS);
}

void RawDeflateDeCompress(QIODevice& inStream, QIODevice& outStream, qint64 maxSize)
{
    // Position 0 means zlib format with header; any other position means raw deflate, as after a
    // header already read by the caller.
    WriteAll(outStream, Inflate(inStream, inStream.pos() == 0 ? MAX_WBITS : RAW_WBITS, maxSize));
}

void zipStream(QIODevice& inStream, QIODevice& outStream, TCompressionLevel level, TZStreamType streamType)
{
    Seek(inStream, 0);
    Seek(outStream, 0);
    std::uint32_t check = 0;
    if (streamType == TZStreamType::zsGZip) {
        // Both checksums are taken from position 0 before compressing, since they restore the
        // position and Deflate seeks to 0 itself.
        check = crc32(0, inStream);
        QByteArray header("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", GZipHeaderSize);
        // Byte 8 of the ten-byte header gets 4 for the fastest level, 2 for the maximum and 0
        // otherwise.
        header[8] = level == TCompressionLevel::clFastest ? 4 : level == TCompressionLevel::clMax ? 2 : 0;
        WriteAll(outStream, header);
    } else if (streamType == TZStreamType::zsZLib) {
        WriteAll(outStream, QByteArray("\x78\x9C", 2));
        check = adler32(1, &inStream);
    }
    // The compressed data and trailer are appended after whatever outStream already holds.
    Seek(outStream, outStream.size());
    RawDeflateCompress(inStream, outStream, level);
    Seek(outStream, outStream.size());
    if (streamType == TZStreamType::zsGZip) {
        WriteAll(outStream, LittleEndianBytes(check));
        WriteAll(outStream, LittleEndianBytes(static_cast<std::uint32_t>(inStream.size())));
    } else if (streamType == TZStreamType::zsZLib) {
        // The zlib trailer is the Adler-32 written big-endian.
        WriteAll(outStream, LittleEndianBytes(SwapEndian(check)));
    }
    Seek(outStream, 0);
}

bool ZipFileDeCompress(QIODevice& inStream, QIODevice& outStream, qint64 maxSize)
{
    // archive must outlive the libzip handles, since the buffer source reads it in place and is
    // told not to free it.
    const QByteArray archive = ReadAllFrom0(inStream);
    const auto fail = [](zip_error_t* err) {
        const QString msg = QString::fromUtf8(zip_error_strerror(err));
        zip_error_fini(err);
        throw EZipException(QStringLiteral("Arquivo zip inválido: %1").arg(msg));
    };

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &err);
    if (!src)
        fail(&err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        // On a failed open the source is still the caller's to free; after a successful open the
        // archive holds it.
        zip_source_free(src);
        fail(&err);
    }
    zip_error_fini(&err);
    // zip_discard closes the archive without writing anything back.
    const std::unique_ptr<zip_t, void (*)(zip_t*)> archiveGuard(za, zip_discard);

    if (zip_get_num_entries(za, 0) < 1)
        throw EZipException(QStringLiteral("Arquivo zip vazio"));
    // Only the entry at index 0 is read; any others are ignored.
    zip_file_t* entry = zip_fopen_index(za, 0, 0);
    if (!entry)
        throw EZipException(QStringLiteral("Arquivo zip inválido: %1").arg(QString::fromUtf8(zip_strerror(za))));
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entryGuard(entry, zip_fclose);

    QByteArray data;
    std::array<char, MAXWORD> buf;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
        if (n < 0)
            throw EZipException(
                QStringLiteral("Arquivo zip inválido: %1").arg(QString::fromUtf8(zip_file_strerror(entry))));
        if (n == 0)
            break;
        // The limit is checked before each append, as in Inflate.
        if (data.size() + n > maxSize)
            TooLarge(maxSize);
        data.append(buf.data(), n);
    }
    WriteAll(outStream, data);
    return true;
}

bool DeCompress(QIODevice& inStream, QIODevice& outStream, qint64 maxSize)
{
    // DetectCompressType restores the position and raises EReadError for fewer than four bytes.
    if (DetectCompressType(inStream) == TCompressType::ctZipFile)
        return ZipFileDeCompress(inStream, outStream, maxSize);
    return unzipStream(inStream, outStream, maxSize);
}

QByteArray DeCompress(QIODevice& AStream, qint64 maxSize)
{
    Seek(AStream, 0);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    DeCompress(AStream, out, maxSize);
    return out.data();
}

QByteArray DeCompress(const QByteArray& ABinaryString, qint64 maxSize)
{
    // The input is copied into a local array for the QBuffer to read from.
    QByteArray bytes = ABinaryString;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    return DeCompress(in, maxSize);
}

QByteArray UnZip(const QByteArray& ABinaryString, qint64 maxSize) { return DeCompress(ABinaryString, maxSize); }

void GZipCompress(QIODevice& inStream, QIODevice& outStream)
{
    zipStream(inStream, outStream, TCompressionLevel::clDefault, TZStreamType::zsGZip);
}

QByteArray GZipCompress(QIODevice& AStream)
{
    Seek(AStream, 0);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    GZipCompress(AStream, out);
    return out.data();
}

QByteArray GZipCompress(const QByteArray& ABinaryString)
{
    QByteArray bytes = ABinaryString;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    return GZipCompress(in);
}

std::uint16_t crc16(std::uint16_t /*initial*/, QIODevice& stream, qint64 endPos)
{
    const auto& table = Crc16Table();
    // The register starts at 0xFFFF and gets no final inversion.
    std::uint16_t reg = 0xFFFF;
    ForEachChunk(stream, endPos, [&](const std::uint8_t* p, qint64 n) {
        for (qint64 i = 0; i < n; ++i)
            reg = static_cast<std::uint16_t>((reg >> 8) ^ table[(reg ^ p[i]) & 0xFF]);
    });
    return reg;
}

std::uint32_t crc32(std::uint32_t /*initial*/, QIODevice& stream, qint64 endPos)
{
    // Starts from zlib's initial CRC value and continues chunk by chunk.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    ForEachChunk(stream, endPos, [&](const std::uint8_t* p, qint64 n) {
        crc = ::crc32(crc, p, static_cast<uInt>(n));
    });
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t adler32(std::uint32_t initial, QIODevice* stream, qint64 count)
{
    if (!stream)
        return 1;
    // The low 16 bits of an Adler-32 value are the byte sum s1 and the high 16 the running sum s2;
    // starting from 1 and reading the single byte 97 gives s1 98, s2 98 and the result 0x00620062.
    std::uint32_t s1 = initial & 0xFFFF;
    std::uint32_t s2 = initial >> 16;
    // count is turned into an absolute end position; 0 reads to the end of the stream.
    const qint64 end = count <= 0 ? 0 : stream->pos() + count;
    ForEachChunk(*stream, end, [&](const std::uint8_t* p, qint64 n) {
        while (n > 0) {
            const qint64 block = std::min<qint64>(n, NMAX);
            for (qint64 i = 0; i < block; ++i) {
                s1 += p[i];
                s2 += s1;
            }
            // Reducing modulo 65521 after each block of at most 3854 bytes keeps both sums within
            // 32 bits.
            s1 %= BASE;
            s2 %= BASE;
            p += block;
            n -= block;
        }
    });
    return (s2 << 16) | s1;
}

std::uint32_t SwapEndian(std::uint32_t value)
{
    // 0x12345678 becomes 0x78563412.
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace fiscal
