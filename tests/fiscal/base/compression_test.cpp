/*
 * Exercises the compression layer: magic-byte detection, checksums over stream ranges, gzip
 * writing, and decompression of gzip, zlib and zip input. Small helpers build the inputs.
 * RandomBytes gives repeatable data from a seed, and Le32 and Be32 encode trailer fields. Split
 * cuts a GZipCompress member into its deflate body and trailer, so tests can rebuild members with
 * other headers or with zlib framing. Detect and Adler wrap byte arrays in read-only buffers.
 * Tests that use the external gzip and zip tools are skipped when the tool is not on the path.
 */
#include "fiscal/base/compression.h"

#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

using namespace fiscal;

namespace {

QByteArray RandomBytes(int size, quint32 seed)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator gen(seed);
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Least significant byte first, the order of the gzip trailer fields; Be32 gives the reverse order
// used by the zlib checksum.
QByteArray Le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

QByteArray Be32(quint32 v)
{
    QByteArray b;
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// The raw deflate data and trailer of a gzip member written by GZipCompress.
struct Member {
    QByteArray deflate;
    QByteArray trailer;
};

Member Split(const QByteArray& gz)
{
    // Assumes the 10-byte header with no optional fields that GZipCompress writes: the bytes from
    // 10 up to the last 8 are deflate data, and the last 8 are the CRC and size trailer. For a
    // 30-byte member the deflate part is mid(10, 12).
    return {gz.mid(10, gz.size() - 18), gz.right(8)};
}

quint32 Adler(const QByteArray& data)
{
    // QBuffer needs a non-const array, hence the local copy, which lives only for this call.
    QByteArray copy = data;
    QBuffer b(&copy);
    b.open(QIODevice::ReadOnly);
    // 1 is the Adler-32 starting value.
    return adler32(1, &b);
}

TCompressType Detect(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer b(&copy);
    b.open(QIODevice::ReadOnly);
    return DetectCompressType(b);
}

// Runs a tool with the bytes on stdin; the test is skipped when the tool is absent.
bool RunTool(const QString& program, const QStringList& args, QByteArray* out, const QString& dir = QString())
{
    // Returning false instead of failing lets the caller skip the test; exit code and timeout are
    // checked with EXPECT, so a failed run is reported but does not stop the test.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    // With stdin closed at once, the tool reads only its file arguments and never waits for input.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

}  // namespace

TEST(Compression, DetectsExactMagicBytes)
{
    struct Case { const char* hex; TCompressType want; };
    const Case cases[] = {
        {"1f8b0800", TCompressType::ctGZip},
        {"1f8b0808", TCompressType::ctGZip},
        {"789c0000", TCompressType::ctZLib},
        {"504b0304", TCompressType::ctZipFile},
        {"ffffffff", TCompressType::ctUnknown},   // every bit set is no magic
        {"3f8f0f00", TCompressType::ctUnknown},
        {"1f8b0700", TCompressType::ctUnknown},   // not deflate
        {"78da0000", TCompressType::ctUnknown},
        {"504b0506", TCompressType::ctUnknown},   // empty-archive record
        {"3c3f786d", TCompressType::ctUnknown},   // "<?xm"
    };
    for (const Case& c : cases)
        EXPECT_EQ(Detect(Hex(c.hex)), c.want) << c.hex;

    // The buffer sits at position 3, where the bytes are "0000", yet gzip is found, so detection
    // reads the magic from the start and then restores the position.
    QByteArray bytes = Hex("1f8b080000");
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    b.seek(3);
    EXPECT_EQ(DetectCompressType(b), TCompressType::ctGZip);
    EXPECT_EQ(b.pos(), 3);

    // Three bytes are fewer than the magic needs; a short stream raises EReadError instead of
    // giving ctUnknown.
    EXPECT_THROW(Detect(Hex("1f8b08")), EReadError);
}

TEST(Compression, ChecksumsOverStreamRanges)
{
    QByteArray data("xx123456789yy");
    QBuffer b(&data);
    b.open(QIODevice::ReadOnly);
    b.seek(2);
    // Each checksum reads a range starting at the current position, and the position check below
    // shows the stream is left where it was.
    EXPECT_EQ(crc32(0, b, 11), 0xCBF43926u);
    EXPECT_EQ(crc16(0, b, 11), 0x6F91u);
    EXPECT_EQ(adler32(1, &b, 9), Adler("123456789"));
    EXPECT_EQ(b.pos(), 2);

    EXPECT_EQ(Adler("Wikipedia"), 0x11E60398u);
    // A null stream gives 1 whatever seed is passed.
    EXPECT_EQ(adler32(7, nullptr), 1u);
    // Continuing from a previous value equals one pass over both halves.
    QByteArray tail("pedia");
    QBuffer t(&tail);
    t.open(QIODevice::ReadOnly);
    // Passing the Adler value of "Wiki" as the seed and then reading "pedia" must give the value
    // of the whole word.
    EXPECT_EQ(adler32(Adler("Wiki"), &t), 0x11E60398u);

    EXPECT_EQ(SwapEndian(0x12345678u), 0x78563412u);
}

TEST(Compression, AdlerMatchesReferenceOnLongInput)
{
    // Adler-32 of 100000 bytes of 0xFF, computed with a 64-bit reference loop.
    quint64 s1 = 1, s2 = 0;
    // The reference reduces at every step. Unreduced, s2 would reach about 255 × 100000² / 2, far
    // beyond 32 bits, so an implementation that reduced too seldom would differ here.
    for (int i = 0; i < 100000; ++i) {
        s1 = (s1 + 0xFF) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    EXPECT_EQ(Adler(QByteArray(100000, char(0xFF))), quint32((s2 << 16) | s1));
}

TEST(Compression, GZipMemberLayoutAndRoundTrips)
{
    // Covers an empty input, one byte, random data of two sizes, and 3 MiB of one letter that
    // compresses very well.
    const QByteArray inputs[] = {QByteArray(), QByteArray("a"), RandomBytes(1000, 1),
                                 RandomBytes(200 * 1024, 2), QByteArray(3 * 1024 * 1024, 'z')};
    for (const QByteArray& in : inputs) {
        const QByteArray gz = GZipCompress(in);
        // The header is always fixed: magic 1f8b, method 8, no flags, zero time, extra flags 0 and
        // operating system ff.
        EXPECT_EQ(gz.left(10), Hex("1f8b08000000000000ff"));
        // The last four bytes hold the input size, little endian; for "a" that is 01000000.
        EXPECT_EQ(gz.right(4), Le32(quint32(in.size())));
        EXPECT_EQ(Detect(gz), TCompressType::ctGZip);
        EXPECT_EQ(DeCompress(gz), in) << in.size();
        EXPECT_EQ(UnZip(gz), in);
    }
    EXPECT_EQ(GZipCompress(QByteArray()).mid(GZipCompress(QByteArray()).size() - 8, 4), Le32(0));
}

TEST(Compression, StreamFormsAndLevels)
{
    QByteArray data = RandomBytes(5000, 3) + QByteArray(5000, 'a');
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);

    struct Case { TCompressionLevel level; char xfl; };
    // Byte 8 of a gzip header is the extra-flags field: clFastest sets 4, clMax sets 2, and clNone
    // and clDefault set 0.
    for (const Case c : {Case{TCompressionLevel::clNone, 0}, Case{TCompressionLevel::clFastest, 4},
                         Case{TCompressionLevel::clDefault, 0}, Case{TCompressionLevel::clMax, 2}}) {
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        // One input buffer serves every call and each output decodes to all of data, so zipStream
        // does not depend on where an earlier call left the input.
        zipStream(in, out, c.level, TZStreamType::zsGZip);
        // zipStream leaves the output rewound to 0, ready to be read.
        EXPECT_EQ(out.pos(), 0);
        EXPECT_EQ(out.data().at(8), c.xfl);
        EXPECT_EQ(DeCompress(out.data()), data);
    }

    QBuffer zl;
    zl.open(QIODevice::ReadWrite);
    zipStream(in, zl, TCompressionLevel::clDefault, TZStreamType::zsZLib);
    // The zlib form starts with 789c at the default level and ends with the big-endian Adler-32 of
    // the input.
    EXPECT_EQ(zl.data().left(2), Hex("789c"));
    EXPECT_EQ(zl.data().right(4), Be32(Adler(data)));
    QBuffer back;
    back.open(QIODevice::ReadWrite);
    EXPECT_TRUE(DeCompress(zl, back));
    EXPECT_EQ(back.data(), data);

    // Without framing into an empty stream the data comes out in zlib format.
    QBuffer raw;
    raw.open(QIODevice::ReadWrite);
    // Here clMax gives the 78da header.
    zipStream(in, raw, TCompressionLevel::clMax, TZStreamType::zsRaw);
    EXPECT_EQ(raw.data().left(2), Hex("78da"));
    QBuffer rawBack;
    rawBack.open(QIODevice::ReadWrite);
    EXPECT_FALSE(unzipStream(raw, rawBack));  // nothing framed to check, zlib checked it
    EXPECT_EQ(rawBack.data(), data);

    // The one-stream forms start from position 0.
    in.seek(700);
    EXPECT_EQ(DeCompress(GZipCompress(in)), data);
}

TEST(Compression, GZipHeaderFlagsAreSkipped)
{
    const QByteArray data = RandomBytes(70000, 4);
    const Member m = Split(GZipCompress(data));
    const QByteArray base = Hex("1f8b08");
    // rest holds four zero time bytes, extra flags 0 and operating system 3; the flag byte goes
    // between base and rest.
    const QByteArray rest = Hex("00000000" "0003");

    struct Case { const char* name; quint8 flags; QByteArray fields; };
    const Case cases[] = {
        {"none", 0, {}},
        {"FTEXT", FTEXT, {}},
        {"FNAME", FNAME, QByteArray("nota.xml", 9)},
        {"FCOMMENT", FCOMMENT, QByteArray("comentario", 11)},
        {"FEXTRA", FEXTRA, Hex("0600") + QByteArray("AB\x02\x00xy", 6)},
        {"FHCRC", FHCRC, Hex("1234")},
        {"all", FEXTRA | FNAME | FCOMMENT | FHCRC,
         Hex("0000") + QByteArray("n\0", 2) + QByteArray("c\0", 2) + Hex("abcd")},
    };
    for (const Case& c : cases) {
        // Every member reuses the same deflate body and trailer after the optional fields, so only
        // header parsing varies. FEXTRA starts with a two-byte little-endian length, 6 here. FNAME
        // and FCOMMENT end at a zero byte. FHCRC takes two bytes, and the arbitrary values 1234
        // and abcd must still decode.
        const QByteArray gz = base + char(c.flags) + rest + c.fields + m.deflate + m.trailer;
        EXPECT_EQ(DeCompress(gz), data) << c.name;
    }
    // A header field that runs past the end is truncated data.
    EXPECT_THROW(DeCompress(base + char(FNAME) + rest + QByteArray("no-terminator")), EZDecompressionError);
    // The length ff00 is 255 bytes, more than the five bytes of "short".
    EXPECT_THROW(DeCompress(base + char(FEXTRA) + rest + Hex("ff00") + "short"), EZDecompressionError);
}

TEST(Compression, ZLibHeadersOfEveryLevel)
{
    const QByteArray data = RandomBytes(3000, 5) + QByteArray(80000, 'q');
    const Member m = Split(GZipCompress(data));
    for (const char* header : {"7801", "785e", "789c", "78da"}) {
        // The same deflate body goes under each level's header, followed by the Adler trailer.
        // Flipping the low bit of the last checksum byte must raise an error, so the trailer is
        // checked whatever header precedes it.
        const QByteArray z = Hex(header) + m.deflate + Be32(Adler(data));
        EXPECT_EQ(DeCompress(z), data) << header;
        QByteArray bad = z;
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 1);
        EXPECT_THROW(DeCompress(bad), EZDecompressionError) << header;
    }
}

TEST(Compression, CorruptAndTruncatedInputRaises)
{
    const QByteArray data = RandomBytes(100000, 6);
    const QByteArray gz = GZipCompress(data);

    // XOR with 0x55 changes four bits of the byte at the given index, in a copy of the member.
    const auto flip = [&](int at) {
        QByteArray b = gz;
        b[at] = char(b.at(at) ^ 0x55);
        return b;
    };
    struct Case { const char* what; QByteArray bytes; };
    // gz.size() - 8 is the first CRC byte and gz.size() - 2 a byte of the size field; the other
    // cases cut the member at several points or add bytes after it.
    const Case cases[] = {
        {"crc", flip(gz.size() - 8)},
        {"size", flip(gz.size() - 2)},
        {"deflate data", flip(gz.size() / 2)},
        {"last trailer byte missing", gz.left(gz.size() - 1)},
        {"trailer missing", gz.left(gz.size() - 8)},
        {"cut in the data", gz.left(gz.size() / 2)},
        {"header only", gz.left(10)},
        {"cut in the header", gz.left(7)},
        {"trailing bytes", gz + "junk"},
        {"zlib cut", Hex("789c") + Split(gz).deflate},
        {"not compressed", QByteArray("<?xml version=\"1.0\"?><a/>")},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(DeCompress(c.bytes), EZDecompressionError) << c.what;
        // The stream form writes nothing when it fails.
        QByteArray copy = c.bytes;
        QBuffer in(&copy);
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        // The stream form must raise the same error and leave the output empty, so no partial data
        // is written before the checks fail.
        EXPECT_THROW(unzipStream(in, out), EZDecompressionError) << c.what;
        EXPECT_TRUE(out.data().isEmpty()) << c.what;
    }
    // Two bytes are too short to hold any magic, so detection raises EReadError before
    // decompression starts.
    EXPECT_THROW(DeCompress(QByteArray("ab")), EReadError);
}

TEST(Compression, OutputCap)
{
    const QByteArray data(1000000, '\0');
    const QByteArray gz = GZipCompress(data);
    // A million zeros compress to under 5000 bytes, so only the cap can stop the output.
    EXPECT_LT(gz.size(), 5000);
    // A cap equal to the decompressed size passes; one byte less, or far less, raises an error.
    EXPECT_EQ(DeCompress(gz, data.size()), data);
    EXPECT_THROW(DeCompress(gz, data.size() - 1), EZDecompressionError);
    EXPECT_THROW(DeCompress(gz, 1000), EZDecompressionError);
    EXPECT_GE(MaxDecompressedSize, qint64(256) * 1024 * 1024);
}

TEST(Compression, RoundTripsWithTheGzipTool)
{
    test::TempDir dir;
    for (const int size : {0, 1, 65535, 65536, 300000}) {
        // Each file is random data of the given size followed by size / 2 bytes of 'x'; for 65535
        // that is 65535 random bytes and then 32767 x.
        const QByteArray data = RandomBytes(size, quint32(size) + 7) + QByteArray(size / 2, 'x');
        QFile f(dir.File(QStringLiteral("dados.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();

        // The tool stores the file name (FNAME) and modification time.
        QByteArray gz;
        // -c writes to stdout and -9 asks for maximum compression; the tool's header sets FNAME,
        // so real output goes through the optional-field path.
        if (!RunTool(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-9"), f.fileName()}, &gz))
            GTEST_SKIP() << "gzip not installed";
        ASSERT_EQ(Detect(gz), TCompressType::ctGZip);
        EXPECT_TRUE(quint8(gz.at(3)) & FNAME);
        EXPECT_EQ(DeCompress(gz), data) << size;

        QFile g(dir.File(QStringLiteral("nosso.gz")));
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(GZipCompress(data));
        g.close();
        QByteArray back;
        // The member written here must decode with the tool and pass its -t integrity test;
        // RunTool's exit-code check reports any failure.
        RunTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), g.fileName()}, &back);
        EXPECT_EQ(back, data) << size;
        RunTool(QStringLiteral("gzip"), {QStringLiteral("-t"), g.fileName()}, nullptr);
    }
}

TEST(Compression, ZipArchiveGivesItsFirstEntry)
{
    test::TempDir dir;
    const QByteArray first = RandomBytes(70000, 8);
    // Three files go into the archive, but decompression returns only the first entry, a.xml.
    for (const auto& [name, bytes] : {std::pair{"a.xml", first}, std::pair{"b.xml", QByteArray("segundo")},
                                      std::pair{"c.xml", QByteArray("terceiro")}}) {
        QFile f(dir.File(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The tool runs inside the temporary directory, so the archive stores bare file names.
    if (!RunTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("pacote.zip"), QStringLiteral("a.xml"),
                                     QStringLiteral("b.xml"), QStringLiteral("c.xml")},
             nullptr, dir.Path()))
        GTEST_SKIP() << "zip not installed";
    const QByteArray zip = test::ReadBytes(dir.File(QStringLiteral("pacote.zip")));
    ASSERT_EQ(Detect(zip), TCompressType::ctZipFile);
    EXPECT_EQ(DeCompress(zip), first);

    QByteArray copy = zip;
    QBuffer in(&copy);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    EXPECT_TRUE(DeCompress(in, out));
    EXPECT_EQ(out.data(), first);

    // The output cap also applies to zip entries: 70000 bytes exceed the cap of 1000.
    EXPECT_THROW(DeCompress(zip, 1000), EZDecompressionError);
    // Zip magic followed by no valid archive raises EZipException, not EZDecompressionError.
    EXPECT_THROW(DeCompress(QByteArrayLiteral("PK\x03\x04 not an archive at all")), EZipException);
    // A damaged entry fails its CRC instead of returning altered bytes.
    QByteArray damaged = zip;
    // Flipping one bit at offset 200 must raise EZipException.
    damaged[200] = char(damaged.at(200) ^ 0x20);
    EXPECT_THROW(DeCompress(damaged), EZipException);
}
