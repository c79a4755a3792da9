// Reading printed receipts back with tools of their own: pdfinfo, pdftotext, pdffonts, pdftoppm, zbarimg;
// the invoice's query code read with libxml2 XPath.
#pragma once

#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <gtest/gtest.h>

#include <functional>

namespace fiscal::test::impresso {

// Starts the program and returns only its standard output; standard error and the exit code are
// ignored. It returns empty if the program fails to start or is still running after 120 s, so a
// missing tool shows up as empty text.
inline QByteArray Rodar(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    if (!p.waitForFinished(120000))
        return {};
    return p.readAllStandardOutput();
}

inline QString TextoPdf(const QString& pdf)
{
    // -layout keeps the printed columns on their lines, and "-" sends the text to standard output.
    return QString::fromUtf8(Rodar(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
}

// The printed lines, trimmed, blank lines left out.
inline QStringList Linhas(const QString& texto)
{
    QStringList linhas;
    for (const QString& l : texto.split(QLatin1Char('\n'))) {
        // simplified() also turns inner runs of spaces into one, so a line that -layout pads as
        // "TOTAL      10,00" reads "TOTAL 10,00". It also drops a trailing '\r'.
        const QString t = l.simplified();
        if (!t.isEmpty())
            linhas << t;
    }
    return linhas;
}

// Whether the lines hold the sequence as consecutive whole lines.
inline bool TemSequencia(const QStringList& linhas, const QStringList& sequencia)
{
    // Tries every start from which the whole sequence still fits. For 5 lines and a 2-line
    // sequence, i runs from 0 to 3. An empty sequence fits at i = 0 and always matches.
    for (qsizetype i = 0; i + sequencia.size() <= linhas.size(); ++i) {
        bool ok = true;
        for (qsizetype j = 0; ok && j < sequencia.size(); ++j)
            ok = linhas[i + j] == sequencia[j];
        if (ok)
            return true;
    }
    return false;
}

inline QString InfoPdf(const QString& pdf) { return QString::fromUtf8(Rodar(QStringLiteral("pdfinfo"), {pdf})); }

inline int Paginas(const QString& info)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    // -1 when pdfinfo printed no "Pages:" line, for example when it could not run.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline QSizeF TamanhoPagina(const QString& info)
{
    // Sizes are in points: "Page size: 226.77 x 600 pts" gives QSizeF(226.77, 600). A default
    // QSizeF, which is invalid, means no match.
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

inline QImage Renderizar(const QString& pdf, int dpi, const TempDir& dir)
{
    const QString base = dir.File(QStringLiteral("render"));
    // -singlefile renders only the first page and writes it as base + ".png" with no page suffix.
    // The tool's result is not checked, so a failed render shows up as a null QImage.
    Rodar(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                       QStringLiteral("-singlefile"), pdf, base});
    return QImage(base + QStringLiteral(".png"));
}

inline QString LerQRCode(const QString& pdf, const TempDir& dir)
{
    const QString base = dir.File(QStringLiteral("qr"));
    // The page is rendered at 300 dpi for the reader. zbarimg --raw prints only the decoded data
    // and -q drops its summary; trimmed() removes the trailing newline.
    Rodar(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                       QStringLiteral("-singlefile"), pdf, base});
    return QString::fromUtf8(
        Rodar(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), base + QStringLiteral(".png")})
            .trimmed());
}

inline QString QRCodeDoXml(const QByteArray& xml)
{
    // XML_PARSE_NONET stops the parser from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (doc == nullptr)
        return QString();
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    // The NF-e elements are in a default namespace, and XPath can only name them through a bound
    // prefix, here "n".
    xmlXPathRegisterNs(ctx, BAD_CAST "n", BAD_CAST "http://www.portalfiscal.inf.br/nfe");
    // string() gives an empty string when the node is absent, so a missing qrCode returns an empty
    // QString rather than failing.
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST "string(//n:infNFeSupl/n:qrCode)", ctx);
    const QString valor = r != nullptr && r->stringval != nullptr
                              ? QString::fromUtf8(reinterpret_cast<const char*>(r->stringval))
                              : QString();
    // Everything is freed in reverse order of creation: the result, then the context, then the
    // document it points into.
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return valor.trimmed();
}

inline int PixelsVermelhos(const QImage& imagem)
{
    int n = 0;
    // After conversion to RGB32, pixel() has alpha 255, so it can equal qRgb(255, 0, 0). Only pure
    // red counts; anti-aliased edges do not.
    const QImage rgb = imagem.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (rgb.pixel(x, y) == qRgb(255, 0, 0))
                ++n;
    return n;
}

// Lets a test tell a call that raised nothing apart from an exception whose message is empty.
inline const QString kSemExcecao = QStringLiteral("<no exception>");

inline QString MensagemDe(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        // The project's Exception is caught before std::exception. Any other exception type
        // propagates.
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return kSemExcecao;
}

// A printout linked to a component of its own, its PDFs written to a temporary folder.
template <class Printout>
class ReceiptFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The printout reads the fixture's own component and writes its PDFs under the temporary
        // folder.
        danfe.SetRORuNFe(&nfe);
        danfe.SetPathPDF(PastaPdf());
    }

    QString PastaPdf() const { return dir.File(QStringLiteral("pdf")); }

    // The file's first invoice, alone in the collection.
    TNFe& Carregar(const QString& arquivo)
    {
        // Cleared first, so Items(0) is this file's invoice and not one left by an earlier call.
        nfe.NotasFiscais().Clear();
        EXPECT_TRUE(nfe.NotasFiscais().LoadFromFile(arquivo));
        return nfe.NotasFiscais().Items(0).NFe();
    }

    // Members are destroyed in reverse order: danfe, which points at nfe, goes first, and the
    // folder goes last.
    TempDir dir;
    TRORuNFe nfe;
    Printout danfe;
};

}  // namespace fiscal::test::impresso
