// The receipt's helpers, measured at 96 dpi.
#include "fiscal/base/text_utils.h"
#include "fiscal/report/danfce_fortes.h"
#include "fiscal/report/danfce_fortes_fr.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace fiscal;
using fiscal::report::Font;
using fiscal::report::TextWidth;

namespace {

// The expected spacing turns each '|' into spaces. It spreads the fields until the line is as wide
// as it can be while still staying narrower than the given width.
TEST(EspacejarTextoGrafico, WidestSpreadingNarrowerThanTheWidth)
{
    struct Caso {
        const char* nome;
        QString texto;
        int largura;
        Font fonte;
    } casos[] = {
        {"proportional", QStringLiteral("#|Cód|Descrição|Qtd|Un|Vl Unit.|Vl Total"), 268, Font{QStringLiteral("Arial"), 9, true}},
        {"monospaced", QStringLiteral("|1|UN X 12,00|12,00"), 200, Font{QStringLiteral("Lucida Console"), 9}},
        {"three fields", QStringLiteral("A|B|C"), 100, Font{}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString r = EspacejarTextoGrafico(c.texto, c.largura, c.fonte);
        EXPECT_GT(r.size(), c.texto.size());
        EXPECT_LT(TextWidth(r, c.fonte), c.largura);
        // Padding to one character more than the result must reach the width. That proves the
        // result is the widest spacing that fits, not just any spacing that fits.
        EXPECT_GE(TextWidth(PadSpace(c.texto, static_cast<int>(r.size()) + 1, QStringLiteral("|")), c.fonte), c.largura);
        EXPECT_FALSE(r.contains(QLatin1Char('|')));
        // Only spaces are added: once whitespace is collapsed, the result equals the fields joined
        // by single spaces.
        EXPECT_EQ(r.simplified(), QString(c.texto).replace(QLatin1Char('|'), QLatin1Char(' ')).simplified());
    }
    // Monospaced: one character more would reach the width.
    const Font mono{QStringLiteral("Lucida Console"), 9};
    const double avanco = TextWidth(QStringLiteral("X"), mono);
    const QString r = EspacejarTextoGrafico(QStringLiteral("A|B"), 100, mono);
    // In a monospaced font, the width is the length times one advance. If the advance were 7.2,
    // ceil(100 / 7.2) = 14, so the expected length is 13: 13 × 7.2 = 93.6 stays under 100, while
    // 14 characters would give 100.8.
    EXPECT_EQ(r.size(), static_cast<qsizetype>(std::ceil(100 / avanco)) - 1);
    // Too narrow a width still gives the text at its own length.
    EXPECT_EQ(EspacejarTextoGrafico(QStringLiteral("A|B|C"), 1, Font{}), QStringLiteral("A B C"));
}

TEST(DiminuirFonteSeNecessario, ShrinksUntilItFitsThenStopsAtTheMinimum)
{
    report::Text memo(QStringLiteral("lURLConsulta"));
    memo.Width = 278;
    memo.TextFont = Font{QStringLiteral("Arial"), 13};

    memo.Caption = QStringLiteral("http://www.fazenda.pr.gov.br/nfce/consulta");
    // This address already fits 278 at size 13, so the size has to stay untouched.
    DiminuirFonteSeNecessario(memo, 5);
    EXPECT_EQ(memo.TextFont.Height, 13);

    memo.Caption = QStringLiteral("http://www.sefaz.exemplo.gov.br/nfce/consulta/publica/chave");
    DiminuirFonteSeNecessario(memo, 5);
    const int tamanho = memo.TextFont.Height;
    EXPECT_LT(tamanho, 13);
    EXPECT_GT(tamanho, 5);
    EXPECT_LE(TextWidth(memo.Caption, memo.TextFont), memo.Width);
    // The caption must overflow at one size above the result. So the font stops at the largest
    // size that fits instead of dropping further.
    Font maior = memo.TextFont;
    maior.Height = tamanho + 1;
    EXPECT_GT(TextWidth(memo.Caption, maior), memo.Width);

    memo.TextFont.Height = 13;
    memo.Caption = QStringLiteral("http://www.exemplo.gov.br/").repeated(6);
    DiminuirFonteSeNecessario(memo, 5);
    EXPECT_EQ(memo.TextFont.Height, 5);
    // Called again at the minimum, the size stays at the minimum and does not fall lower.
    DiminuirFonteSeNecessario(memo, 5);
    EXPECT_EQ(memo.TextFont.Height, 5);

    // A minimum below 1 counts as 1.
    memo.Caption = QStringLiteral("W").repeated(2000);
    DiminuirFonteSeNecessario(memo, 0);
    EXPECT_EQ(memo.TextFont.Height, 1);
}

// The full case shows the expected format. The number is joined to the street with a comma, and
// the CEP is masked as 85980-000. The phone gets parentheses and a dash, and the IE its dots and
// dash. The third case shows that without a number the comma goes too.
TEST(CompoemEnderecoCFe, JoinsThePartsThatAreSet)
{
    struct Caso {
        const char* nome;
        std::function<void(TEmit&)> ajuste;
        QString esperado;
    } casos[] = {
        {"everything",
         [](TEmit&) {},
         QStringLiteral("AV CEL OTAVIO TOSTA, 177 SALA Centro - GUAIRA - PR 85980-000 Fone: (44)9976-4041 "
                        "I.E.: 907.73617-20")},
        {"street only",
         [](TEmit& e) {
             e.EnderEmit = TenderEmit();
             e.EnderEmit.xLgr = QStringLiteral("AV CEL OTAVIO TOSTA");
             e.IE.clear();
         },
         QStringLiteral("AV CEL OTAVIO TOSTA")},
        {"no number, postal code, phone or registration",
         [](TEmit& e) {
             e.EnderEmit.nro.clear();
             e.EnderEmit.xCpl.clear();
             e.EnderEmit.CEP = 0;
             e.EnderEmit.fone.clear();
             e.IE.clear();
         },
         QStringLiteral("AV CEL OTAVIO TOSTA Centro - GUAIRA - PR")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe nfe;
        TEmit& e = nfe.Emit;
        e.EnderEmit.xLgr = QStringLiteral("AV CEL OTAVIO TOSTA");
        e.EnderEmit.nro = QStringLiteral("177");
        e.EnderEmit.xCpl = QStringLiteral("SALA");
        e.EnderEmit.xBairro = QStringLiteral("Centro");
        e.EnderEmit.xMun = QStringLiteral("GUAIRA");
        e.EnderEmit.UF = QStringLiteral("PR");
        e.EnderEmit.CEP = 85980000;
        e.EnderEmit.fone = QStringLiteral("4499764041");
        e.IE = QStringLiteral("9077361720");
        c.ajuste(e);
        TRORuNFeDANFCeFortes danfe;
        danfe.AtribuirNFe(&nfe);
        // The form reads the emitter from the printout, which was given the invoice through
        // AtribuirNFe with no component.
        TRORuNFeDANFCeFortesFr form(danfe);
        EXPECT_EQ(form.CompoemEnderecoCFe(), c.esperado);
    }
}

// A solid red PNG of the given size, encoded in memory. It can be written to a file or passed as
// the logo text itself.
QByteArray Png(int largura, int altura)
{
    QImage imagem(largura, altura, QImage::Format_RGB32);
    imagem.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    imagem.save(&buffer, "PNG");
    return bytes;
}

// A bitmap header announcing 60000 x 60000 pixels of 24 bits, with no pixels after it.
QByteArray BitmapEnorme()
{
    QByteArray b(54, '\0');
    // Writes v into four bytes at pos, lowest byte first.
    auto le32 = [&](int pos, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 54);
    le32(10, 54);
    le32(14, 40);
    le32(18, 60000);
    le32(22, 60000);
    b[26] = 1;
    b[28] = 24;
    return b;
}

TEST(CarregarLogo, FileOrImageBytesElseNoLogo)
{
    test::TempDir dir;
    const QString arquivoPng = dir.File(QStringLiteral("logo.png"));
    {
        QFile f(arquivoPng);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Png(20, 10));
    }
    const QString arquivoTexto = dir.File(QStringLiteral("logo.txt"));
    {
        QFile f(arquivoTexto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    struct Caso {
        const char* nome;
        QString logo;
        bool carregado;
        QSize tamanho;
    } casos[] = {
        {"empty", QString(), false, {}},
        {"blanks", QStringLiteral("   "), false, {}},
        {"image file", arquivoPng, true, {20, 10}},
        {"image bytes in the text", QString::fromLatin1(Png(8, 4)), true, {8, 4}},
        {"text that is neither", QStringLiteral("logo-que-nao-existe.bmp"), false, {}},
        {"file that is no image", arquivoTexto, false, {}},
        {"image past the allocation limit", QString::fromLatin1(BitmapEnorme()), false, {}},
    };
    // Each case starts from a non-null 3×3 image. So a failed load must leave the image null, not
    // keep the old pixels, and a successful one must replace its size.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QImage imagem(3, 3, QImage::Format_RGB32);
        // The logo text may be a file path or the image's bytes themselves, carried one byte per
        // character via fromLatin1. Blanks, a name that is no file, a file that is no image and a
        // header beyond the allocation limit all return false.
        EXPECT_EQ(TDFeReportFortes::CarregarLogo(imagem, c.logo), c.carregado);
        EXPECT_EQ(imagem.isNull(), !c.carregado);
        if (c.carregado) {
            EXPECT_EQ(imagem.size(), c.tamanho);
        }
    }
}

TEST(PintarQRCode, OnePixelPerModuleWithAQuietZone)
{
    QImage imagem;
    // One pixel per module plus a one-pixel white border on each side: "HELLO" fits version 1, so
    // 21 + 2 = 23.
    TRORuNFeDANFCeFortesFr::PintarQRCode(QStringLiteral("HELLO"), imagem);
    // Version 1 has 21 modules a side.
    ASSERT_EQ(imagem.size(), QSize(23, 23));
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(imagem.pixel(i, 0), qRgb(255, 255, 255));
        EXPECT_EQ(imagem.pixel(0, i), qRgb(255, 255, 255));
        EXPECT_EQ(imagem.pixel(i, 22), qRgb(255, 255, 255));
        EXPECT_EQ(imagem.pixel(22, i), qRgb(255, 255, 255));
    }
    // The finder pattern's corner.
    EXPECT_EQ(imagem.pixel(1, 1), qRgb(0, 0, 0));
    // Module 20 of row 0 is the outer corner of the top-right finder pattern. The border shifts it
    // to pixel (21, 1).
    EXPECT_EQ(imagem.pixel(21, 1), qRgb(0, 0, 0));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 23; ++x) {
            const QRgb p = imagem.pixel(x, y);
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
        }
    // A longer text needs a larger symbol.
    QImage maior;
    // 300 characters need a higher version, so the symbol is wider than 23 and stays square.
    TRORuNFeDANFCeFortesFr::PintarQRCode(QStringLiteral("x").repeated(300), maior);
    EXPECT_GT(maior.width(), 23);
    EXPECT_EQ(maior.width(), maior.height());
}

}  // namespace
