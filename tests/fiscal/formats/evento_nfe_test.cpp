/*
 * Exercises TEventoNFe: building event batches with GerarXML and checking their XML, alerts and
 * Ids, naming files with ObterNomeArquivo, describing event types, and reading stored
 * registrations back with LerXMLFromString. Most tests start from Cancelamento, which fills one
 * cancellation event and returns the item so the test can change its type, key, document or
 * details before generating. GerarXML writes into lote.Gerador, whose ArquivoFormatoXML and
 * ListaDeAlertas the tests inspect. Timestamps depend on the process-wide TimeZoneConf, so every
 * test that calls GerarXML holds a TimeZoneScope for its whole body.
 */
#include "fiscal/formats/evento_nfe.h"

#include "fiscal/base/time_zone.h"
#include "tests/fiscal/formats/event_fixtures.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/fiscal/formats/xml_element.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using namespace fiscal::test::eventos;

// Fixes the process-wide UTC offset setting for one test.
class TimeZoneScope {
public:
    // Saves the current mode and offset string before changing them; the offset is changed only
    // when one is given, so a tzPCN scope keeps whatever offset was configured.
    explicit TimeZoneScope(TTimeZoneModoDeteccao modo, const QString& offset = QString())
        : modo_(TimeZoneConf().ModoDeteccao()), offset_(TimeZoneConf().TimeZoneStr())
    {
        TimeZoneConf().SetModoDeteccao(modo);
        if (!offset.isEmpty())
            TimeZoneConf().SetTimeZoneStr(offset);
    }
    // Restores the saved mode; an empty saved offset is not written back, only a non-empty one.
    ~TimeZoneScope()
    {
        TimeZoneConf().SetModoDeteccao(modo_);
        if (!offset_.isEmpty())
            TimeZoneConf().SetTimeZoneStr(offset_);
    }

private:
    // Values read at construction and put back by the destructor.
    TTimeZoneModoDeteccao modo_;
    QString offset_;
};

// Appends one event to lote with Evento.New(), sets batch version 1.00 and idLote 1, and returns
// the new item. The CNPJ is punctuated and the justification accented; the tests expect digits
// only and 'tecnica' without the accent in the output.
TInfEventoCollectionItem& Cancelamento(TEventoNFe& lote, const QString& chave = kChaveNFCeSP)
{
    lote.Versao = QStringLiteral("1.00");
    lote.idLote = 1;
    TInfEventoCollectionItem& item = lote.Evento.New();
    TInfEvento& inf = item.InfEvento;
    inf.tpEvento = TpcnTpEvento::teCancelamento;
    inf.tpAmb = TpcnTipoAmbiente::taHomologacao;
    inf.CNPJ = QStringLiteral("93.623.057/0001-28");
    inf.chNFe = chave;
    inf.dhEvento = EncodeDateTime(2024, 2, 1, 14, 7, 5);
    inf.nSeqEvento = 1;
    inf.detEvento.nProt = QStringLiteral("135240000012345");
    inf.detEvento.xJust = QStringLiteral("Cancelamento por falha técnica");
    return item;
}

// Substring match, so the text may be any part of an alert line whatever prefix the alert format
// adds.
bool TemAlerta(const TEventoNFe& lote, const QString& texto)
{
    for (const QString& linha : lote.Gerador.ListaDeAlertas)
        if (linha.contains(texto))
            return true;
    return false;
}

// Fills the signature fields by hand so that GerarXML writes a complete Signature, then validates
// the whole envelope against the envEvento schema and the detEvento element, extracted as its own
// document, against the cancellation detail schema.
TEST(EventoNFeGerarTest, SignedCancellationOfAnNFCeFollowsTheSchemas)
{
    FISCAL_REQUIRE_SHARED(envXsd, "schemas/PL_009_V4/envEventoCancNFe_v1.00.xsd");
    FISCAL_REQUIRE_SHARED(detXsd, "schemas/PL_009_V4/e110111_v1.00.xsd");
    TimeZoneScope tz(TTimeZoneModoDeteccao::tzManual, QStringLiteral("-03:00"));
    TEventoNFe lote;
    TInfEventoCollectionItem& item = Cancelamento(lote);
    const QString id = QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01");
    // The URI repeats the Id that GerarXML is expected to compute, which the assertion after
    // generation checks.
    item.signature.URI = QLatin1Char('#') + id;
    item.signature.DigestValue = QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1Q=");
    item.signature.SignatureValue = QStringLiteral("c2lnbmF0dXJl");
    item.signature.X509Certificate = QStringLiteral("Y2VydGlmaWNhdGU=");

    ASSERT_TRUE(lote.GerarXML()) << lote.Gerador.ListaDeAlertas.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(item.InfEvento.id, id);
    const QString xml = lote.Gerador.ArquivoFormatoXML;
    // The prefix pins element order, the namespace repeated on evento, cOrgao 35 taken from the
    // key's first digits and the CNPJ reduced to its digits.
    EXPECT_TRUE(xml.startsWith(QStringLiteral(
        "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>"
        "<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento Id=\"") + id +
        QStringLiteral("\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>93623057000128</CNPJ>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<dhEvento>2024-02-01T14:07:05-03:00</dhEvento>")));
    // The accented 'técnica' set by Cancelamento comes out as 'tecnica'.
    EXPECT_TRUE(xml.contains(QStringLiteral("<xJust>Cancelamento por falha tecnica</xJust>")));
    EXPECT_EQ(test::schema::Validate(xml.toUtf8(), envXsd), QStringList());
    const QByteArray detalhe = test::ElementAsDocument(xml.toUtf8(), "detEvento");
    ASSERT_FALSE(detalhe.isEmpty());
    EXPECT_EQ(test::schema::Validate(detalhe, detXsd), QStringList());
}

// The Id is 'ID' + type + key + sequence: sequence 1 gives 2 + 6 + 44 + 2 = 54, sequence 100 adds
// a third digit for 55, and no key leaves 2 + 6 + 2 = 10, which alone raises the invalid-Id alert.
TEST(EventoNFeGerarTest, IdentifierLengthsAndTheirAlerts)
{
    struct Caso {
        const char* nome;
        QString chave;
        int nSeq;
        int tamanho;
        bool alertaId;
    };
    const Caso casos[] = {
        {"valid key, sequence 1", kChaveNFCeSP, 1, 54, false},
        {"sequence 100", kChaveNFCeSP, 100, 55, false},
        {"no key", QString(), 1, 10, true},
    };
    TimeZoneScope tz(TTimeZoneModoDeteccao::tzManual, QStringLiteral("-03:00"));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TEventoNFe lote;
        TInfEventoCollectionItem& item = Cancelamento(lote, c.chave);
        item.InfEvento.nSeqEvento = c.nSeq;
        lote.GerarXML();
        EXPECT_EQ(item.InfEvento.id.size(), c.tamanho);
        EXPECT_EQ(TemAlerta(lote, QStringLiteral("ID de Evento inválido")), c.alertaId);
    }

    // Sequence 100 has a well-formed Id, yet GerarXML still returns false, with an alert naming
    // nSeqEvento.
    TEventoNFe lote;
    Cancelamento(lote).InfEvento.nSeqEvento = 100;
    EXPECT_FALSE(lote.GerarXML());
    EXPECT_TRUE(TemAlerta(lote, QStringLiteral("nSeqEvento")));

    // Without a key the authority code is written as 0 and the Id keeps only type and sequence.
    TEventoNFe semChave;
    Cancelamento(semChave, QString());
    EXPECT_FALSE(semChave.GerarXML());
    EXPECT_TRUE(semChave.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<cOrgao>0</cOrgao>")));
    EXPECT_EQ(semChave.Evento[0].InfEvento.id, QStringLiteral("ID11011101"));
}

// Under tzPCN the offset comes from the key's state, not from the configuration: 35 gives cOrgao
// 35 and -03:00, 13 gives cOrgao 13 and -04:00, for the same local time 14:07:05.
TEST(EventoNFeGerarTest, AuthorityComesFromTheKeyAndSetsTheStateOffset)
{
    TimeZoneScope tz(TTimeZoneModoDeteccao::tzPCN);
    struct Caso {
        QString chave;
        QString cOrgao;
        QString offset;
    };
    for (const Caso& c : {Caso{kChaveNFCeSP, QStringLiteral("35"), QStringLiteral("-03:00")},
                          Caso{kChaveNFCeAM, QStringLiteral("13"), QStringLiteral("-04:00")}}) {
        TEventoNFe lote;
        Cancelamento(lote, c.chave);
        lote.GerarXML();
        const QString xml = lote.Gerador.ArquivoFormatoXML;
        EXPECT_TRUE(xml.contains(QStringLiteral("<cOrgao>") + c.cOrgao + QStringLiteral("</cOrgao>"))) << xml.toStdString();
        EXPECT_TRUE(xml.contains(QStringLiteral("<dhEvento>2024-02-01T14:07:05") + c.offset + QStringLiteral("</dhEvento>")))
            << xml.toStdString();
    }
}

// The author element follows the key's series and the document's digits: series 920 with a
// zero-padded 14-digit number writes an 11-digit CPF, series 1 keeps a CNPJ, punctuated CPF input
// writes a CPF, and a CNPJ with wrong check digits is still written but alerts.
TEST(EventoNFeGerarTest, AuthorDocumentFollowsTheKeySeries)
{
    TimeZoneScope tz(TTimeZoneModoDeteccao::tzManual, QStringLiteral("-03:00"));
    struct Caso {
        const char* nome;
        QString chave;
        QString documento;
        QString esperado;
        bool alerta;
    };
    const Caso casos[] = {
        {"series 920 takes the CPF", kChaveSerie920, QStringLiteral("00090483926086"), QStringLiteral("<CPF>90483926086</CPF>"), false},
        {"series 1 keeps the CNPJ", kChaveNFCeSP, QStringLiteral("93623057000128"), QStringLiteral("<CNPJ>93623057000128</CNPJ>"), false},
        {"CPF as given", kChaveNFCeSP, QStringLiteral("904.839.260-86"), QStringLiteral("<CPF>90483926086</CPF>"), false},
        {"bad CNPJ digits", kChaveNFCeSP, QStringLiteral("93623057000129"), QStringLiteral("<CNPJ>93623057000129</CNPJ>"), true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TEventoNFe lote;
        // Replaces Cancelamento's punctuated CNPJ with the case's document before generating.
        Cancelamento(lote, c.chave).InfEvento.CNPJ = c.documento;
        lote.GerarXML();
        EXPECT_TRUE(lote.Gerador.ArquivoFormatoXML.contains(c.esperado)) << lote.Gerador.ArquivoFormatoXML.toStdString();
        EXPECT_EQ(TemAlerta(lote, QStringLiteral("Conteúdo inválido")), c.alerta);
    }

    // Four digits fit neither form, so no author element is written at all.
    TEventoNFe lote;
    Cancelamento(lote).InfEvento.CNPJ = QStringLiteral("1234");
    lote.GerarXML();
    EXPECT_FALSE(lote.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<CNPJ>")));
    EXPECT_FALSE(lote.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<CPF>")));
}

// The EPEC detail depends on the key's model: for 65 the totals follow IE directly in detEvento
// and vST is left out; for 55 a dest group holds UF, document and all three totals including vST.
TEST(EventoNFeGerarTest, ContingencyEventPlacesValuesByModel)
{
    TimeZoneScope tz(TTimeZoneModoDeteccao::tzManual, QStringLiteral("-03:00"));
    // Turns Cancelamento's event into an EPEC with fixed amounts; vNF 150.5 is expected as 150.50
    // and vST 1 as 1.00, two decimals each.
    const auto epec = [](TEventoNFe& lote, const QString& chave) -> TDetEvento& {
        TInfEventoCollectionItem& item = Cancelamento(lote, chave);
        item.InfEvento.tpEvento = TpcnTpEvento::teEPECNFe;
        TDetEvento& det = item.InfEvento.detEvento;
        det.cOrgaoAutor = 35;
        det.verAplic = QStringLiteral("1.0");
        det.dhEmi = EncodeDateTime(2024, 2, 1, 13, 0, 0);
        det.tpNF = TpcnTipoNFe::tnSaida;
        det.IE = QStringLiteral("111222333444");
        det.vNF = 150.5;
        det.vICMS = 27.09;
        det.vST = 1;
        return det;
    };
    TEventoNFe nfce;
    epec(nfce, kChaveNFCeSP);
    nfce.GerarXML();
    const QString xml65 = nfce.Gerador.ArquivoFormatoXML;
    EXPECT_FALSE(xml65.contains(QStringLiteral("<dest>")));
    EXPECT_TRUE(xml65.contains(QStringLiteral("<dhEmi>2024-02-01T13:00:00-03:00</dhEmi><tpNF>1</tpNF>"
                                              "<IE>111222333444</IE><vNF>150.50</vNF><vICMS>27.09</vICMS></detEvento>")))
        << xml65.toStdString();

    TEventoNFe nfe;
    TDetEvento& det = epec(nfe, kChaveNFeSP);
    det.dest.UF = QStringLiteral("SP");
    det.dest.CNPJCPF = QStringLiteral("06157250000116");
    nfe.GerarXML();
    EXPECT_TRUE(nfe.Gerador.ArquivoFormatoXML.contains(QStringLiteral(
        "<dest><UF>SP</UF><CNPJ>06157250000116</CNPJ><vNF>150.50</vNF><vICMS>27.09</vICMS><vST>1.00</vST></dest>"
        "</detEvento>")))
        << nfe.Gerador.ArquivoFormatoXML.toStdString();

    // A model 65 recipient has only its identification.
    TEventoNFe comDest;
    // On a model 65 key the filled dest precedes the totals and holds only UF and the foreign id.
    TDetEvento& d65 = epec(comDest, kChaveNFCeSP);
    d65.dest.UF = QStringLiteral("EX");
    d65.dest.idEstrangeiro = QStringLiteral("AB12345");
    comDest.GerarXML();
    EXPECT_TRUE(comDest.Gerador.ArquivoFormatoXML.contains(QStringLiteral(
        "<dest><UF>EX</UF><idEstrangeiro>AB12345</idEstrangeiro></dest><vNF>150.50</vNF>")));
}

// A CCe starts without a condition-of-use text, so GerarXML writes an empty xCondUso and the
// empty-value alert. Setting it with an empty string yields a 525-character text that begins with
// kCondicaoUsoCCe, after which generation succeeds.
TEST(EventoNFeGerarTest, CorrectionLetterAndSubstitutionDetails)
{
    TimeZoneScope tz(TTimeZoneModoDeteccao::tzManual, QStringLiteral("-03:00"));
    TEventoNFe cce;
    TInfEventoCollectionItem& item = Cancelamento(cce);
    item.InfEvento.tpEvento = TpcnTpEvento::teCCe;
    item.InfEvento.detEvento.xCorrecao = QStringLiteral("Endereco do destinatario corrigido");
    cce.GerarXML();
    EXPECT_TRUE(cce.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<xCondUso/>")));
    EXPECT_TRUE(TemAlerta(cce, QStringLiteral("Nenhum valor informado")));

    item.InfEvento.detEvento.setxCondUso(QString());
    EXPECT_EQ(item.InfEvento.detEvento.xCondUso().size(), 525);
    EXPECT_TRUE(cce.GerarXML()) << cce.Gerador.ListaDeAlertas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(cce.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<descEvento>Carta de Correcao</descEvento>")));
    EXPECT_TRUE(cce.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<xCondUso>") + kCondicaoUsoCCe));

    TEventoNFe subst;
    TInfEventoCollectionItem& s = Cancelamento(subst);
    s.InfEvento.tpEvento = TpcnTpEvento::teCancSubst;
    s.InfEvento.detEvento.tpAutor = TpcnTipoAutor::taFisco;
    s.InfEvento.detEvento.cOrgaoAutor = 35;
    s.InfEvento.detEvento.verAplic = QStringLiteral("1.0");
    // The key with its last digit replaced by 0, so the check digit no longer matches and the
    // referenced-key alert is raised.
    s.InfEvento.detEvento.chNFeRef = kChaveNFCeSP.left(43) + QLatin1Char('0');
    subst.GerarXML();
    EXPECT_TRUE(subst.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<tpAutor>1</tpAutor>")));
    EXPECT_TRUE(TemAlerta(subst, QStringLiteral("Chave de NFe Refenciada inválida")));
}

// Some types are named from idLote, others from the first event's key; a type with no name raises
// EventoException with the message checked below.
TEST(EventoNFeGerarTest, FileNamesByEventType)
{
    TEventoNFe lote;
    lote.idLote = 42;
    lote.Evento.New().InfEvento.chNFe = kChaveNFCeSP;
    EXPECT_EQ(lote.ObterNomeArquivo(TpcnTpEvento::teCCe), QStringLiteral("42-cce.xml"));
    EXPECT_EQ(lote.ObterNomeArquivo(TpcnTpEvento::teCancSubst), QStringLiteral("42-can-eve.xml"));
    EXPECT_EQ(lote.ObterNomeArquivo(TpcnTpEvento::teManifDestCiencia), QStringLiteral("42-man-des.xml"));
    EXPECT_EQ(lote.ObterNomeArquivo(TpcnTpEvento::teEPECNFe), kChaveNFCeSP + QStringLiteral("-ped-epec.xml"));
    EXPECT_EQ(lote.ObterNomeArquivo(TpcnTpEvento::teCanPedProrrog2), kChaveNFCeSP + QStringLiteral("-can-prorr.xml"));
    try {
        lote.ObterNomeArquivo(TpcnTpEvento::teGTV);
        ADD_FAILURE() << "no name for this type";
    } catch (const EventoException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Obter nome do arquivo de Evento não Implementado!"));
    }

    // names taken from the first event's key need an event: no keyless name shared by every batch
    TEventoNFe vazio;
    vazio.idLote = 42;
    EXPECT_EQ(vazio.ObterNomeArquivo(TpcnTpEvento::teCancelamento), QStringLiteral("42-can-eve.xml"));
    // On an empty batch, names built from the key raise EListError, while names built from idLote
    // still work.
    for (TpcnTpEvento tipo : {TpcnTpEvento::teEPECNFe, TpcnTpEvento::tePedProrrog1, TpcnTpEvento::teCanPedProrrog1})
        EXPECT_THROW(vazio.ObterNomeArquivo(tipo), EListError) << static_cast<int>(tipo);

    // a key from a stored file or INI text names a file in the current folder only
    TEventoNFe fora;
    // Every non-digit is dropped from the key, including dots, slashes and letters, leaving 3524,
    // so the name has no directory part.
    fora.Evento.New().InfEvento.chNFe = QStringLiteral("../../etc/35x24");
    EXPECT_EQ(fora.ObterNomeArquivo(TpcnTpEvento::teEPECNFe), QStringLiteral("3524-ped-epec.xml"));
}

// DescEvento and TipoEvento describe the instance's tpEvento; the static DescricaoTipoEvento
// returns 'Não Definido' for a type it lacks, while DescEvento returns an empty string for that
// same type.
TEST(EventoNFeGerarTest, Descriptions)
{
    TInfEvento inf;
    inf.tpEvento = TpcnTpEvento::teCancelamento;
    EXPECT_EQ(inf.DescEvento(), QStringLiteral("Cancelamento"));
    EXPECT_EQ(inf.TipoEvento(), QStringLiteral("110111"));
    EXPECT_EQ(TInfEvento::DescricaoTipoEvento(TpcnTpEvento::teCancelamento), QStringLiteral("CANCELAMENTO DE NF-e"));
    EXPECT_EQ(TInfEvento::DescricaoTipoEvento(TpcnTpEvento::teManifDestCiencia), QStringLiteral("CIÊNCIA DA OPERAÇÃO"));
    EXPECT_EQ(TInfEvento::DescricaoTipoEvento(TpcnTpEvento::teMDFeCancelado2), QStringLiteral("MDF-e Cancelado"));
    EXPECT_EQ(TInfEvento::DescricaoTipoEvento(TpcnTpEvento::teGTV), QStringLiteral("Não Definido"));
    inf.tpEvento = TpcnTpEvento::teGTV;
    EXPECT_EQ(inf.DescEvento(), QString());
}

// ---- Reading a stored registration ----

// The authority's registration kept alone, as a point of sale may keep it (the bare result, or the
// batch answer holding it), reads its key, environment, type and status as a processed event's does.
TEST(EventoNFeLerXmlTest, ARegistrationKeptAloneReadsItsKeyAndStatus)
{
    // Three shapes of one registration: the full procEventoNFe, its retEvento cut out with the
    // namespace and an XML declaration added, and a retEnvEvento batch answer holding a copy whose
    // cStat is 155. Only the processed event fills InfEvento.chNFe; the other two fill
    // RetInfEvento alone.
    const QString proc = ProcEventoCancelamento();
    const qsizetype inicio = proc.indexOf(QLatin1String("<retEvento"));
    const qsizetype fim = proc.indexOf(QLatin1String("</procEventoNFe>"));
    // From the start of retEvento up to the closing procEventoNFe tag is exactly the retEvento
    // element.
    const QString retEvento = proc.mid(inicio, fim - inicio);
    const QString ns = QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
    QString solto = retEvento;
    // Inserting at the length of '<retEvento' (10) puts the namespace right after the tag name,
    // ahead of versao.
    solto.insert(QStringLiteral("<retEvento").size(), ns);
    const QString lote =
        QStringLiteral("<retEnvEvento versao=\"1.00\"%1><idLote>1</idLote><tpAmb>2</tpAmb>"
                       "<verAplic>SP_EVENTOS_PL_100</verAplic><cOrgao>35</cOrgao><cStat>128</cStat>"
                       "<xMotivo>Lote de Evento Processado</xMotivo>%2</retEnvEvento>")
            .arg(ns, QString(retEvento).replace(QLatin1String("<cStat>135</cStat>"), QLatin1String("<cStat>155</cStat>")));
    struct Caso {
        const char* nome;
        QString xml;
        int cStat;
        bool evento;
    };
    const Caso casos[] = {
        {"a processed event", proc, 135, true},
        {"the bare registration", QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + solto, 135, false},
        {"the batch answer holding it", lote, 155, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TEventoNFe lido;
        EXPECT_TRUE(lido.LerXMLFromString(c.xml));
        ASSERT_EQ(lido.Evento.Count(), 1);
        const TInfEventoCollectionItem& item = lido.Evento[0];
        EXPECT_EQ(item.InfEvento.chNFe, c.evento ? kChaveNFCeSP : QString());
        const TRetInfEvento& r = item.RetInfEvento;
        EXPECT_EQ(r.chNFe, kChaveNFCeSP);
        EXPECT_EQ(r.cStat, c.cStat);
        EXPECT_EQ(r.tpAmb, TpcnTipoAmbiente::taHomologacao);
        EXPECT_EQ(r.tpEvento, TpcnTpEvento::teCancelamento);
        // The registration's own nProt, not the 135240000012345 referenced inside detEvento.
        EXPECT_EQ(r.nProt, QStringLiteral("135240000099999"));
        EXPECT_EQ(r.dhRegEvento, EncodeDateTime(2024, 2, 1, 14, 7, 10));
    }
}

}  // namespace
}  // namespace fiscal
