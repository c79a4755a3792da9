// Reads invoices that carry one long run, the way a stored invoice is read (bytes, well-formedness
// check, the model filled), and prints the time beside `xmllint --noout` over the same file, run
// in the same process run. Each run doubles in size: a time that doubles with it is linear.
//
//   an attribute of infNFe holding "Id=Id=Id=..."
//   a CDATA section in infCpl holding a run of "&"
//
//   bench_leitor_valores_longos [--rounds R]   best of R rounds for each side (default 3)
//                               [--up-to KB]   the longest run (default 1600)

#include "fiscal/formats/nfe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

using namespace fiscal;

namespace {

QByteArray Nota(const QByteArray& atributo, const QByteArray& infCpl)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
           "<infNFe" +
           atributo + " Id=\"NFe35101158716523000119550010000000011003000000\" versao=\"4.00\"><ide><cUF>35</cUF><mod>65</mod><serie>1</serie><nNF>1</nNF><dhEmi>2019-10-14T08:05:09-03:00</dhEmi></ide>"
           "<emit><CNPJ>58716523000119</CNPJ><xNome>LOJA</xNome></emit>"
           "<det nItem=\"1\"><prod><cProd>1</cProd><xProd>PRODUTO</xProd><vProd>10.50</vProd></prod></det>"
           "<total><ICMSTot><vProd>10.50</vProd><vNF>10.50</vNF></ICMSTot></total>"
           "<infAdic><infCpl>" +
           infCpl + "</infCpl></infAdic></infNFe></NFe>";
}

double MelhorDe(int rodadas, const std::function<double()>& medir)
{
    double melhor = std::numeric_limits<double>::max();
    for (int i = 0; i < rodadas; ++i)
        melhor = std::min(melhor, medir());
    return melhor;
}

}  // namespace

int main(int argc, char** argv)
{
    int rodadas = 3;
    int maximo = 1600;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rodadas = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--up-to") == 0)
            maximo = std::atoi(argv[i + 1]);
    }

    QTemporaryDir pasta;
    std::printf("%-28s %8s %12s %12s %10s\n", "run", "MB", "reader ms", "xmllint ms", "ratio");
    for (const char* tipo : {"Id=Id=Id=... in an attribute", "& run in a CDATA section"}) {
        const bool atributo = tipo[0] == 'I';
        for (int mil = 100; mil <= maximo; mil *= 2) {
            const QByteArray corrida = atributo ? QByteArray("Id=").repeated(mil * 1000 / 3) : QByteArray(mil * 1000, '&');
            const QByteArray xml = atributo ? Nota(" x=\"" + corrida + "\"", "fim")
                                            : Nota(QByteArray(), "<![CDATA[" + corrida + "]]>");
            const QString caminho = pasta.filePath(QStringLiteral("nota.xml"));
            QFile f(caminho);
            if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
                return 1;
            f.close();

            const double leitor = MelhorDe(rodadas, [&] {
                QElapsedTimer t;
                t.start();
                TNFe nfe;
                nfe.SetXMLString(xml);
                if (nfe.Total.ICMSTot.vNF.ToDouble() != 10.5)
                    std::fprintf(stderr, "read wrong\n");
                return t.nsecsElapsed() / 1e6;
            });
            const double xmllint = MelhorDe(rodadas, [&] {
                QElapsedTimer t;
                t.start();
                QProcess p;
                p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"), caminho});
                if (!p.waitForFinished(-1) || p.exitCode() != 0)
                    std::fprintf(stderr, "xmllint failed\n");
                return t.nsecsElapsed() / 1e6;
            });
            std::printf("%-28s %8.2f %12.1f %12.1f %10.2f\n", tipo, xml.size() / 1e6, leitor, xmllint, leitor / xmllint);
            std::fflush(stdout);
        }
    }
    return 0;
}
