/*
 * Checks that written requests for a cancellation event, a number inutilisation, a situation query
 * and a service status query equal stored real requests. Each stored file has the blanks between
 * its tags removed. SeparaDados then takes the text under the request's root element, which must
 * equal what that request's writer function returns. The cancellation and inutilisation writers
 * read the real request and copy its fields and signature into a new object. The query and status
 * writers set fixed fields and ignore the text. OffsetFixo holds the process-wide time zone
 * setting fixed for the whole loop and restores it afterwards.
 */
#include "fiscal/base/time_zone.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/cons_sit_nfe.h"
#include "fiscal/formats/cons_stat_serv.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/formats/nfe.h"
#include "tests/support/test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

// Requests are signed and sent as written: each one must come out byte for byte as the real
// request it stands for. Stored requests are read back and written again.
namespace fiscal {
namespace {

// The text of a real request with the blanks between its tags removed.
QString SemEspacosEntreTags(const QByteArray& bytes)
{
    // Whitespace inside element text is kept. Only runs like ">\n  <" between tags become "><",
    // and both ends are trimmed.
    return QString::fromUtf8(bytes).replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><")).trimmed();
}

// Copies all four signature values, so the written signature block equals the real one.
void CopiarAssinatura(const TSignature& de, TSignature& para)
{
    para.URI = de.URI;
    para.DigestValue = de.DigestValue;
    para.SignatureValue = de.SignatureValue;
    para.X509Certificate = de.X509Certificate;
}

QString Cancelamento(const QString& real)
{
    TEventoNFe lido;
    EXPECT_TRUE(lido.LerXMLFromString(real));
    // Only the first event read is used as the source of the fields.
    const TInfEventoCollectionItem& origem = lido.Evento[0];

    TEventoNFe lote;
    lote.Versao = QStringLiteral("1.00");
    lote.idLote = 123;
    TInfEventoCollectionItem& item = lote.Evento.New();
    TInfEvento& inf = item.InfEvento;
    inf.tpEvento = origem.InfEvento.tpEvento;
    inf.tpAmb = origem.InfEvento.tpAmb;
    inf.CNPJ = origem.InfEvento.CNPJ;
    inf.chNFe = origem.InfEvento.chNFe;
    inf.dhEvento = origem.InfEvento.dhEvento;
    inf.nSeqEvento = origem.InfEvento.nSeqEvento;
    inf.detEvento.nProt = origem.InfEvento.detEvento.nProt;
    inf.detEvento.xJust = origem.InfEvento.detEvento.xJust;
    // The read signature is copied over, since the test neither signs nor computes digests.
    CopiarAssinatura(origem.signature, item.signature);
    EXPECT_TRUE(lote.GerarXML()) << lote.Gerador.ListaDeAlertas.join(QLatin1Char('\n')).toStdString();
    return lote.Gerador.ArquivoFormatoXML;
}

QString Inutilizacao(const QString& real)
{
    TinutNFe lido;
    EXPECT_TRUE(lido.LerXMLFromString(real));

    TinutNFe pedido;
    pedido.Versao = QStringLiteral("4.00");
    pedido.tpAmb = lido.tpAmb;
    pedido.cUF = lido.cUF;
    pedido.ano = lido.ano;
    pedido.CNPJ = lido.CNPJ;
    pedido.modelo = lido.modelo;
    pedido.serie = lido.serie;
    pedido.nNFIni = lido.nNFIni;
    pedido.nNFFin = lido.nNFFin;
    pedido.xJust = lido.xJust;
    CopiarAssinatura(lido.signature, pedido.signature);
    // the real request keeps the accents of its justification
    pedido.Gerador().Opcoes.RetirarAcentos = false;
    EXPECT_TRUE(pedido.GerarXML()) << pedido.Gerador().ListaDeAlertas.join(QLatin1Char('\n')).toStdString();
    // The identifier the writer builds from the copied fields must equal the one stored in the
    // real request.
    EXPECT_EQ(pedido.IDInutilizacao, lido.IDInutilizacao);
    return pedido.Gerador().ArquivoFormatoXML;
}

// The real text is not read. The fields are set to the values the stored query holds.
QString Consulta(const QString&)
{
    TConsSitNFe cons;
    cons.tpAmb = TpcnTipoAmbiente::taHomologacao;
    cons.chNFe = QStringLiteral("43211105730928000145650010000002401717268120");
    cons.Versao = QStringLiteral("4.00");
    EXPECT_TRUE(cons.GerarXML());
    return cons.Gerador.ArquivoFormatoXML;
}

QString Status(const QString&)
{
    // Built from version 4.00 and the NAME_SPACE constant.
    TConsStatServ cons(QStringLiteral("4.00"), NAME_SPACE, QString(), true);
    cons.tpAmb = TpcnTipoAmbiente::taHomologacao;
    cons.cUF = 43;
    EXPECT_TRUE(cons.GerarXML());
    return cons.Gerador.ArquivoFormatoXML;
}

// Fixes the process-wide UTC offset for one test.
class OffsetFixo {
public:
    // Saves the current detection mode and offset before switching to manual mode with the given
    // offset.
    explicit OffsetFixo(const QString& offset)
        : modo_(TimeZoneConf().ModoDeteccao()), offset_(TimeZoneConf().TimeZoneStr())
    {
        TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
        TimeZoneConf().SetTimeZoneStr(offset);
    }
    ~OffsetFixo()
    {
        TimeZoneConf().SetModoDeteccao(modo_);
        // The mode is always restored. The offset is written back only when a non-empty one was
        // saved.
        if (!offset_.isEmpty())
            TimeZoneConf().SetTimeZoneStr(offset_);
    }

private:
    TTimeZoneModoDeteccao modo_;
    QString offset_;
};

TEST(RequestBytes, WrittenRequestsEqualTheRealOnes)
{
    FISCAL_REQUIRE_SHARED(pasta, "fixtures/xml");
    // the real cancellation carries the offset -03:00
    OffsetFixo offset(QStringLiteral("-03:00"));

    struct Caso {
        const char* arquivo;
        const char* raiz;
        // Each writer receives the whole whitespace-stripped real text and returns the request it
        // writes.
        QString (*escrever)(const QString& real);
    };
    const Caso casos[] = {
        {"fixtures/xml/exemplo_xml_sefazCancela.xml", "envEvento", Cancelamento},
        {"fixtures/xml/exemplo_xml_inutiliza.xml", "inutNFe", Inutilizacao},
        {"fixtures/xml/exemplo_request_consulta_chave.xml", "consSitNFe", Consulta},
        {"fixtures/xml/exemplo_xml_status.xml", "consStatServ", Status},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.arquivo);
        const QString path = test::SharedPath(QString::fromLatin1(c.arquivo));
        ASSERT_FALSE(path.isEmpty());
        const QString real = SemEspacosEntreTags(test::ReadBytes(path));
        // The expected bytes are the part of the real text under the root element named in the
        // case.
        const QString esperado = SeparaDados(real, QString::fromLatin1(c.raiz), true);
        ASSERT_FALSE(esperado.isEmpty());
        // Compared as whole strings, so any difference in attributes, order or escaping fails.
        EXPECT_EQ(c.escrever(real), esperado);
    }
}

}  // namespace
}  // namespace fiscal
