/*
 * Checks the NF-e code tables: layouts against service names and schemas, document and QR-code
 * versions, models, operation, vehicle, arms, scale, freight and event codes. Readers return a
 * value and set a success flag, and Read results are compared with Gives(value, flag).
 * ExpectRoundTrip walks whole enumerations, while explicit cases pin the fallback value and
 * cleared flag for unknown text and the empty or error text for out-of-range values.
 */
#include "fiscal/base/nfe_services.h"

#include "tests/fiscal/base/code_table_checks.h"

#include <cmath>
#include <set>

using namespace fiscal;
using namespace fiscal::test;

TEST(InvoiceCodes, EveryValueRoundTrips)
{
    using LO = TLayOut;
    // Three layouts share "RecepcaoEvento": the last of them reads back.
    ExpectRoundTrip("service", LO::LayNFCeEPEC, LayOutToServico, ServicoToLayOut, LO::LayNfeRecepcao,
                    {{LO::LayNFeCCe, LO::LayNFeEventoAN, true}, {LO::LayNFeEvento, LO::LayNFeEventoAN, true}});
    // The last argument is the value unknown text reads as, which the tpOp and modFrete cases
    // further down confirm.
    ExpectRoundTrip("finNFe", TpcnFinalidadeNFe::fnDevolucao, FinNFeToStr, StrToFinNFe,
                    TpcnFinalidadeNFe::fnNormal);
    ExpectRoundTrip("mod", TpcnModeloDF::moNFCe, ModeloDFToStr, StrToModeloDF, TpcnModeloDF::moNFe);
    ExpectRoundTrip("tpOp", TpcnTipoOperacao::toOutros, tpOPToStr, StrTotpOP,
                    TpcnTipoOperacao::toVendaConcessionaria);
    ExpectRoundTrip("condVeic", TpcnCondicaoVeiculo::cvSemiAcabado, condVeicToStr, StrTocondVeic,
                    TpcnCondicaoVeiculo::cvAcabado);
    ExpectRoundTrip("tpArma", TpcnTipoArma::taUsoRestrito, tpArmaToStr, StrTotpArma,
                    TpcnTipoArma::taUsoPermitido);
    ExpectRoundTrip("indEscala", TpcnIndEscala::ieNenhum, IndEscalaToStr, StrToIndEscala,
                    TpcnIndEscala::ieRelevante);
    ExpectRoundTrip("modFrete", TpcnModalidadeFrete::mfSemFrete, modFreteToStr, StrTomodFrete,
                    TpcnModalidadeFrete::mfContaEmitente);
}

TEST(InvoiceCodes, ServicesAndSchemas)
{
    using LO = TLayOut;
    // Service names are read regardless of case; "Nfe", though the schema name of LayNfeRecepcao,
    // fails as a service name and yields LayNfeRecepcao with the flag cleared.
    EXPECT_EQ(Read(ServicoToLayOut, "recepcaoevento"), Gives(LO::LayNFeEventoAN, true));
    EXPECT_EQ(Read(ServicoToLayOut, "Nfe"), Gives(LO::LayNfeRecepcao, false));
    EXPECT_EQ(Read(ServicoToLayOut, "NfeConsultaProtocolo"), Gives(LO::LayNfeConsulta, true));

    // Both event layouts share envEvento, and out-of-range layouts, 17 or -1, map to the error
    // schema named Erro.
    const std::pair<LO, const char*> schemas[] = {
        {LO::LayNfeRecepcao, "Nfe"},          {LO::LayNfeRetRecepcao, "consReciNFe"},
        {LO::LayNfeConsulta, "consSitNFe"},   {LO::LayNFeCCe, "envEvento"},
        {LO::LayNFeEventoAN, "envEvento"},    {LO::LayNfeAutorizacao, "Nfe"},
        {LO::LayNfeRetAutorizacao, "retEnviNFe"}, {LO::LayNFCeEPEC, "eventoEPEC"},
        {Nth<LO>(17), "Erro"},                {Nth<LO>(-1), "Erro"},
    };
    for (const auto& [layout, name] : schemas)
        EXPECT_EQ(SchemaNFeToStr(LayOutToSchema(layout)), QLatin1String(name)) << static_cast<int>(layout);
    // Every service has a schema.
    for (int i = 0; i <= static_cast<int>(LO::LayNFCeEPEC); ++i)
        EXPECT_NE(LayOutToSchema(Nth<LO>(i)), TSchemaNFe::schErro) << i;

    // schErro is named "Erro", but a value past the last schema gives an empty text, so the two
    // failure outputs differ.
    EXPECT_EQ(SchemaNFeToStr(TSchemaNFe::schErro), QStringLiteral("Erro"));
    EXPECT_EQ(SchemaNFeToStr(TSchemaNFe::schManifDestOperNaoRealizada), QStringLiteral("ManifDestOperNaoRealizada"));
    EXPECT_EQ(SchemaNFeToStr(Nth<TSchemaNFe>(kTSchemaNFeCount)), QString());
}

TEST(InvoiceCodes, VersionsAndModel)
{
    using VE = TpcnVersaoDF;
    // Below 3.0, negatives included, is ve200; 3.0 up to just under 3.1 is ve300; 3.1 up to under
    // 4.0 is ve310; 4.0 and above is ve400; the nextafter row checks the edge at exactly 3.1, and
    // the flag is set for every row.
    const std::pair<double, VE> ranges[] = {
        {-1.0, VE::ve200}, {0.0, VE::ve200},  {2.0, VE::ve200},  {2.5, VE::ve200},  {2.999, VE::ve200},
        {3.0, VE::ve300},  {3.05, VE::ve300}, {std::nextafter(3.1, 0.0), VE::ve300}, {3.1, VE::ve310},
        {3.99, VE::ve310}, {4.0, VE::ve400},  {5.0, VE::ve400},
    };
    for (const auto& [number, version] : ranges) {
        bool ok = false;
        EXPECT_EQ(DblToVersaoDF(ok, number), version) << number;
        EXPECT_TRUE(ok);
    }
    // Each version's number maps back to it.
    for (int i = 0; i <= static_cast<int>(VE::ve400); ++i) {
        bool ok = false;
        // Each version's own number must convert back, so VersaoDFToDbl and the thresholds above
        // must agree.
        EXPECT_EQ(DblToVersaoDF(ok, VersaoDFToDbl(Nth<VE>(i))), Nth<VE>(i)) << i;
    }
    // Document versions print with two decimals, "3.10", while the QR-code version prints as a
    // bare "2".
    EXPECT_EQ(VersaoDFToStr(VE::ve310), QStringLiteral("3.10"));
    EXPECT_EQ(VersaoDFToStr(VE::ve400), QStringLiteral("4.00"));
    EXPECT_DOUBLE_EQ(VersaoDFToDbl(VE::ve310), 3.1);
    // One step past ve400 converts to 0.0, and the QR-code value past its last gives 0.0 and an
    // empty text.
    EXPECT_DOUBLE_EQ(VersaoDFToDbl(Nth<VE>(4)), 0.0);

    EXPECT_EQ(VersaoQrCodeToStr(TpcnVersaoQrCode::veqr200), QStringLiteral("2"));
    EXPECT_DOUBLE_EQ(VersaoQrCodeToDbl(TpcnVersaoQrCode::veqr100), 1.0);
    EXPECT_DOUBLE_EQ(VersaoQrCodeToDbl(Nth<TpcnVersaoQrCode>(3)), 0.0);
    EXPECT_EQ(VersaoQrCodeToStr(Nth<TpcnVersaoQrCode>(3)), QString());

    EXPECT_EQ(ModeloDFToStr(TpcnModeloDF::moNFCe), QStringLiteral("65"));
    EXPECT_EQ(ModeloDFToPrefixo(TpcnModeloDF::moNFCe), QStringLiteral("NFCe"));
    EXPECT_EQ(ModeloDFToPrefixo(TpcnModeloDF::moNFe), QStringLiteral("NFe"));
    // A model value past the two known ones still gets the NFe prefix.
    EXPECT_EQ(ModeloDFToPrefixo(Nth<TpcnModeloDF>(2)), QStringLiteral("NFe"));
}

TEST(InvoiceCodes, ProductAndTransportCodes)
{
    EXPECT_EQ(tpOPToStr(TpcnTipoOperacao::toOutros), QStringLiteral("0"));
    // "9" fails and yields toVendaConcessionaria, the fallback given to ExpectRoundTrip, while
    // toOutros writes "0".
    EXPECT_EQ(Read(StrTotpOP, "9"), Gives(TpcnTipoOperacao::toVendaConcessionaria, false));
    // The empty text is a valid code for ieNenhum and lowercase "s" reads as ieRelevante, while
    // unknown "X" yields the same value with the flag cleared.
    EXPECT_EQ(Read(StrToIndEscala, ""), Gives(TpcnIndEscala::ieNenhum, true));
    EXPECT_EQ(Read(StrToIndEscala, "s"), Gives(TpcnIndEscala::ieRelevante, true));
    EXPECT_EQ(Read(StrToIndEscala, "X"), Gives(TpcnIndEscala::ieRelevante, false));
    // "9" reads as mfSemFrete; "5" is unknown and falls back to mfContaEmitente.
    EXPECT_EQ(Read(StrTomodFrete, "9"), Gives(TpcnModalidadeFrete::mfSemFrete, true));
    EXPECT_EQ(Read(StrTomodFrete, "5"), Gives(TpcnModalidadeFrete::mfContaEmitente, false));
    EXPECT_EQ(modFreteToStr(TpcnModalidadeFrete::mfSemFrete), QStringLiteral("9"));
}

TEST(InvoiceCodes, InvoiceEventCodes)
{
    using EV = TpcnTpEvento;
    // Every event type whose general code the invoice reader knows reads back as itself, except
    // teEncerramento, whose code is the substitution cancellation for invoices.
    const std::set<EV> invoiceEvents = {
        EV::teNaoMapeado,     EV::teCCe,           EV::teCancelamento,        EV::teCancSubst,
        EV::teEPECNFe,        EV::tePedProrrog1,   EV::tePedProrrog2,         EV::teCanPedProrrog1,
        EV::teCanPedProrrog2, EV::teManifDestConfirmacao, EV::teManifDestCiencia,
        EV::teManifDestDesconhecimento, EV::teManifDestOperNaoRealizada, EV::teRegistroCTe,
        EV::teMDFeAutorizadoComCTe,
    };
    // Every event type is written and read back through the invoice reader, and the branches split
    // the results three ways: teEncerramento, invoice events, and the rest, which come back
    // unmapped with failure.
    for (int i = 0; i < kTpcnTpEventoCount; ++i) {
        const EV value = Nth<EV>(i);
        const auto read = Read(StrToTpEventoNFe, TpEventoToStr(value));
        if (value == EV::teEncerramento) {
            EXPECT_EQ(read, Gives(EV::teCancSubst, true));
        } else if (invoiceEvents.count(value)) {
            EXPECT_EQ(read, Gives(value, true)) << i;
        } else {
            EXPECT_EQ(read, Gives(EV::teNaoMapeado, false)) << i;
        }
    }
    // A neighbouring code of the substitution cancellation is unknown, "-99999" reads as
    // teNaoMapeado with success, and the empty text fails.
    EXPECT_EQ(Read(StrToTpEventoNFe, "110112"), Gives(EV::teCancSubst, true));
    EXPECT_EQ(Read(StrToTpEventoNFe, "110113"), Gives(EV::teNaoMapeado, false));
    EXPECT_EQ(Read(StrToTpEventoNFe, "-99999"), Gives(EV::teNaoMapeado, true));
    EXPECT_EQ(Read(StrToTpEventoNFe, ""), Gives(EV::teNaoMapeado, false));
}

TEST(InvoiceCodes, EventSchemaNamesFollowTheEventCodes)
{
    using SC = TSchemaNFe;
    using EV = TpcnTpEvento;
    const std::pair<SC, EV> events[] = {
        {SC::schEnvCCe, EV::teCCe},
        {SC::schcancNFe, EV::teCancelamento},
        {SC::schCancSubst, EV::teCancSubst},
        {SC::schEnvEPEC, EV::teEPECNFe},
        {SC::schPedProrrog1, EV::tePedProrrog1},
        {SC::schPedProrrog2, EV::tePedProrrog2},
        {SC::schCanPedProrrog1, EV::teCanPedProrrog1},
        {SC::schCanPedProrrog2, EV::teCanPedProrrog2},
        {SC::schManifDestConfirmacao, EV::teManifDestConfirmacao},
        {SC::schManifDestCiencia, EV::teManifDestCiencia},
        {SC::schManifDestDesconhecimento, EV::teManifDestDesconhecimento},
        {SC::schManifDestOperNaoRealizada, EV::teManifDestOperNaoRealizada},
    };
    // Counting the schemas that have an event name proves the table above lists every one of them,
    // no more and no fewer.
    int named = 0;
    for (int i = 0; i < kTSchemaNFeCount; ++i)
        named += SchemaEventoToStr(Nth<SC>(i)).isEmpty() ? 0 : 1;
    EXPECT_EQ(named, static_cast<int>(std::size(events)));
    // Each event schema's name is "e" followed by its event's code.
    for (const auto& [schema, event] : events)
        EXPECT_EQ(SchemaEventoToStr(schema), QLatin1Char('e') + TpEventoToStr(event)) << static_cast<int>(schema);
    // The generic envEvento schema and the cancellation envelope have no event name.
    EXPECT_EQ(SchemaEventoToStr(SC::schenvEvento), QString());
    EXPECT_EQ(SchemaEventoToStr(SC::schEnvEventoCancNFe), QString());
}
