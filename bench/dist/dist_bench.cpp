// Reads distribution answers of growing size the way the distribution client does (documents
// unpacked, odd ones set aside by NSU) and prints the time for each and the ratio between the
// largest two: about 4 when reading is linear in the answer's size.
#include "fiscal/base/compression.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/ws/ws_distribuicao.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace fiscal;

namespace {

// Gives the bench the client's own answer handling.
class Distribuicao : public TDistribuicaoDFe {
public:
    using TDistribuicaoDFe::TDistribuicaoDFe;
    bool Ler(const QString& corpo)
    {
        RetornoWS = QStringLiteral("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                                   "<nfeDistDFeInteresseResponse><nfeDistDFeInteresseResult>") +
                    corpo +
                    QStringLiteral("</nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body>"
                                   "</soap:Envelope>");
        return TratarResposta();
    }
};

// An answer of n documents; every tenth one does not unpack.
QString Resposta(int n)
{
    const QString bom = QString::fromLatin1(
        GZipCompress(QByteArrayLiteral(
                         "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>"
                         "35240112345678000195550010000012341123456789</chNFe><CNPJ>93623057000128</CNPJ>"
                         "<xNome>Fornecedor Ltda</xNome><IE>110042490114</IE><dhEmi>2024-01-15T08:30:00-03:00"
                         "</dhEmi><tpNF>1</tpNF><vNF>1234.56</vNF><digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal>"
                         "<dhRecbto>2024-01-15T08:30:05-03:00</dhRecbto><nProt>135240000012345</nProt>"
                         "<cSitNFe>1</cSitNFe></resNFe>"))
            .toBase64());
    QString lote;
    lote.reserve(qsizetype(n) * (bom.size() + 80));
    for (int i = 1; i <= n; ++i)
        lote += QStringLiteral("<docZip NSU=\"%1\" schema=\"resNFe_v1.01.xsd\">%2</docZip>")
                    .arg(i, 15, 10, QLatin1Char('0'))
                    .arg(i % 10 == 0 ? QStringLiteral("H4sI!!!!") : bom);
    return QStringLiteral("<retDistDFeInt versao=\"1.01\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>1</tpAmb><verAplic>1.4.0</verAplic><cStat>138</cStat>"
                          "<xMotivo>Documento localizado</xMotivo><dhResp>2024-02-01T10:00:00-03:00</dhResp>"
                          "<ultNSU>%1</ultNSU><maxNSU>%1</maxNSU><loteDistDFeInt>%2</loteDistDFeInt>"
                          "</retDistDFeInt>")
        .arg(n, 15, 10, QLatin1Char('0'))
        .arg(lote);
}

}  // namespace

int main()
{
    TRORuNFe nfe;
    nfe.Configuracoes().Arquivos().Salvar = false;
    std::printf("%10s %10s %12s %14s\n", "documents", "MB", "ms", "docs kept");
    double ms4000 = 0, ms16000 = 0;
    for (int n : {1000, 4000, 16000}) {
        const QString corpo = Resposta(n);
        Distribuicao dist(nfe);
        QElapsedTimer t;
        t.start();
        dist.Ler(corpo);
        const double ms = t.nsecsElapsed() / 1e6;
        std::printf("%10d %10.2f %12.1f %14d\n", n, corpo.size() / 1e6, ms, int(dist.retDistDFeInt().docZip.Count()));
        if (n == 4000)
            ms4000 = ms;
        else if (n == 16000)
            ms16000 = ms;
    }
    std::printf("ratio 16000/4000: %.2f (linear: about 4)\n", ms16000 / ms4000);
    return 0;
}
