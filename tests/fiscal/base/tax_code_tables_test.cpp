/*
 * Checks the tax code tables: goods origin, ICMS situation and CSOSN codes, ICMS base modes,
 * exemption reasons, IPI, PIS and COFINS situation codes, and ISSQN codes. Every ordinal is
 * written and read back, and specific codes and fallbacks are pinned. Read(reader, text) is
 * compared with Gives(value, flag), where flag is the reader's success flag. A false flag shows
 * the value given for text that no reading row holds. Several tables are not one-to-one, so the
 * tests also cover variants that share a code and codes whose ordinal differs from their text.
 */
#include "fiscal/base/tax_code_tables.h"

#include "tests/fiscal/base/code_table_checks.h"

using namespace fiscal;
using namespace fiscal::test;

TEST(TaxCodes, EveryValueRoundTrips)
{
    using CST = TpcnCSTIcms;
    using SN = TpcnCSOSNIcms;
    // The arguments are a label, the highest enumerator, the writer, the reader and the value read
    // for unknown text. That last value matches the Read cases below, for example "57" giving
    // pis01 with false. An optional list gives {value, value read back, flag} for values that do
    // not come back as themselves.
    ExpectRoundTrip("orig", TpcnOrigemMercadoria::oeNacionalConteudoImportacaoSuperior70, OrigToStr, StrToOrig,
                    TpcnOrigemMercadoria::oeNacional);
    // Values sharing a document code read back as the plain code's value; cstVazio has no
    // reading row.
    ExpectRoundTrip("CST ICMS", CST::cstRep60, CSTICMSToStr, StrToCSTICMS, CST::cst00,
                    {{CST::cstPart10, CST::cst10, true},
                     {CST::cstPart90, CST::cst90, true},
                     {CST::cstRep41, CST::cst41, true},
                     {CST::cstRep60, CST::cst60, true},
                     {CST::cstICMSOutraUF, CST::cst90, true},
                     {CST::cstVazio, CST::cst00, false}});
    // csosnVazio writes "0", which no reading row holds.
    ExpectRoundTrip("CSOSN", SN::csosn900, CSOSNIcmsToStr, StrToCSOSNIcms, SN::csosnVazio,
                    {{SN::csosnVazio, SN::csosnVazio, false}});
    ExpectRoundTrip("modBC", TpcnDeterminacaoBaseIcms::dbiNenhum, modBCToStr, StrTomodBC,
                    TpcnDeterminacaoBaseIcms::dbiMargemValorAgregado);
    ExpectRoundTrip("modBCST", TpcnDeterminacaoBaseIcmsST::dbisPauta, modBCSTToStr, StrTomodBCST,
                    TpcnDeterminacaoBaseIcmsST::dbisPrecoTabelado);
    ExpectRoundTrip("motDesICMS", TpcnMotivoDesoneracaoICMS::mdiSolicitadoFisco, motDesICMSToStr,
                    StrTomotDesICMS, TpcnMotivoDesoneracaoICMS::mdiTaxi);
    ExpectRoundTrip("CST IPI", TpcnCstIpi::ipi55, CSTIPIToStr, StrToCSTIPI, TpcnCstIpi::ipi00);
    ExpectRoundTrip("CST PIS", TpcnCstPis::pis99, CSTPISToStr, StrToCSTPIS, TpcnCstPis::pis01);
    ExpectRoundTrip("CST COFINS", TpcnCstCofins::cof99, CSTCOFINSToStr, StrToCSTCOFINS, TpcnCstCofins::cof01);
    ExpectRoundTrip("cSitTrib", TpcnISSQNcSitTrib::ISSQNcSitTribISENTA, ISSQNcSitTribToStr, StrToISSQNcSitTrib,
                    TpcnISSQNcSitTrib::ISSQNcSitTribVazio);
    ExpectRoundTrip("indISS", TpcnindISS::iiExigSuspProcessoAdm, indISSToStr, StrToindISS,
                    TpcnindISS::iiExigivel);
    ExpectRoundTrip("indIncentivo", TpcnindIncentivo::iiNao, indIncentivoToStr, StrToindIncentivo,
                    TpcnindIncentivo::iiSim);
    ExpectRoundTrip("cRegTrib", TpcnRegTribISSQN::RTISSNenhum, RegTribISSQNToStr, StrToRegTribISSQN,
                    TpcnRegTribISSQN::RTISSNenhum);
}

TEST(TaxCodes, PisAndCofinsCodesAreTheDigitsOfTheirNames)
{
    const char* digits[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50",
                            "51", "52", "53", "54", "55", "56", "60", "61", "62", "63", "64",
                            "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"};
    // An enumerator added to TpcnCstPis without a row here fails on this line before the loop
    // runs.
    ASSERT_EQ(std::size(digits), static_cast<std::size_t>(TpcnCstPis::pis99) + 1);
    for (std::size_t i = 0; i < std::size(digits); ++i) {
        EXPECT_EQ(CSTPISToStr(Nth<TpcnCstPis>(int(i))), QLatin1String(digits[i]));
        EXPECT_EQ(CSTCOFINSToStr(Nth<TpcnCstCofins>(int(i))), QLatin1String(digits[i]));
    }
    // "57" falls in a gap between the codes, and "00" is not a PIS or COFINS code. Both give the
    // first value with a false flag.
    EXPECT_EQ(Read(StrToCSTPIS, "57"), Gives(TpcnCstPis::pis01, false));
    EXPECT_EQ(Read(StrToCSTCOFINS, "00"), Gives(TpcnCstCofins::cof01, false));
}

TEST(TaxCodes, IcmsSituationWritingAndReadingDiffer)
{
    using CST = TpcnCSTIcms;
    // Variants are written with their plain code, so "10" is written for both cst10 and cstPart10.
    // cstICMSOutraUF writes "90" and cstVazio writes nothing.
    const std::pair<CST, const char*> writes[] = {
        {CST::cstPart10, "10"}, {CST::cstPart90, "90"}, {CST::cstRep41, "41"}, {CST::cstRep60, "60"},
        {CST::cstICMSOutraUF, "90"}, {CST::cstICMSSN, "SN"}, {CST::cstVazio, ""}, {CST::cst45, "45"},
    };
    for (const auto& [value, code] : writes)
        EXPECT_EQ(CSTICMSToStr(value), QLatin1String(code)) << static_cast<int>(value);

    EXPECT_EQ(Read(StrToCSTICMS, "10"), Gives(CST::cst10, true));
    EXPECT_EQ(Read(StrToCSTICMS, "90"), Gives(CST::cst90, true));
    // Reading "91" gives cstICMSOutraUF, even though that value writes "90".
    EXPECT_EQ(Read(StrToCSTICMS, "91"), Gives(CST::cstICMSOutraUF, true));
    // Variants can only be read from suffixed text, and the suffix matches in either case
    // ("90PART", "60REP").
    EXPECT_EQ(Read(StrToCSTICMS, "10part"), Gives(CST::cstPart10, true));
    EXPECT_EQ(Read(StrToCSTICMS, "90PART"), Gives(CST::cstPart90, true));
    EXPECT_EQ(Read(StrToCSTICMS, "41rep"), Gives(CST::cstRep41, true));
    EXPECT_EQ(Read(StrToCSTICMS, "60REP"), Gives(CST::cstRep60, true));
    EXPECT_EQ(Read(StrToCSTICMS, "sn"), Gives(CST::cstICMSSN, true));
    // Empty text is a miss that falls back to cst00. "00" gives the same value but with a true
    // flag.
    EXPECT_EQ(Read(StrToCSTICMS, ""), Gives(CST::cst00, false));
    EXPECT_EQ(Read(StrToCSTICMS, "00"), Gives(CST::cst00, true));
}

TEST(TaxCodes, IcmsGroupPositions)
{
    using CST = TpcnCSTIcms;
    // Variants share their group's position: both partition values give "10a" and both repeat
    // values give "10b". An out-of-range ordinal such as Nth(21) gives an empty string.
    const std::pair<CST, const char*> tagPos[] = {
        {CST::cst00, "02"},     {CST::cst40, "06"},     {CST::cst41, "06"},       {CST::cst50, "06"},
        {CST::cst90, "12"},     {CST::cstPart10, "10a"}, {CST::cstPart90, "10a"}, {CST::cstRep41, "10b"},
        {CST::cstRep60, "10b"}, {CST::cst45, ""},        {CST::cstVazio, ""},     {CST::cstICMSOutraUF, ""},
        {CST::cstICMSSN, ""},   {Nth<CST>(21), ""},
    };
    for (const auto& [value, suffix] : tagPos)
        EXPECT_EQ(CSTICMSToStrTagPos(value), QLatin1String(suffix)) << static_cast<int>(value);

    using SN = TpcnCSOSNIcms;
    struct Case {
        SN value;
        const char* tagPos;
        const char* id;
    };
    // Several CSOSN values share a group: 102, 103, 300 and 400 give "102" and "10d", and 202 and
    // 203 give "202" and "10f". Ordinals -1 and 11 lie outside the enumeration and give empty
    // strings.
    const Case csosn[] = {
        {SN::csosnVazio, "", ""},       {SN::csosn101, "101", "10c"}, {SN::csosn102, "102", "10d"},
        {SN::csosn103, "102", "10d"},   {SN::csosn201, "201", "10e"}, {SN::csosn202, "202", "10f"},
        {SN::csosn203, "202", "10f"},   {SN::csosn300, "102", "10d"}, {SN::csosn400, "102", "10d"},
        {SN::csosn500, "500", "10g"},   {SN::csosn900, "900", "10h"}, {Nth<SN>(11), "", ""},
        {Nth<SN>(-1), "", ""},
    };
    for (const Case& c : csosn) {
        EXPECT_EQ(CSOSNToStrTagPos(c.value), QLatin1String(c.tagPos)) << static_cast<int>(c.value);
        EXPECT_EQ(CSOSNToStrID(c.value), QLatin1String(c.id)) << static_cast<int>(c.value);
    }
}

TEST(TaxCodes, CodesAndFallbacks)
{
    // The CSOSN mapping is asymmetric. csosnVazio writes "0", but reading "0" is a miss, while
    // reading "" gives csosnVazio with a true flag.
    EXPECT_EQ(CSOSNIcmsToStr(TpcnCSOSNIcms::csosnVazio), QStringLiteral("0"));
    EXPECT_EQ(Read(StrToCSOSNIcms, "0"), Gives(TpcnCSOSNIcms::csosnVazio, false));
    EXPECT_EQ(Read(StrToCSOSNIcms, ""), Gives(TpcnCSOSNIcms::csosnVazio, true));
    EXPECT_EQ(Read(StrToCSOSNIcms, "102"), Gives(TpcnCSOSNIcms::csosn102, true));

    // Unlike CSOSN, "0" is a real reading row for cRegTrib, and unknown "7" falls back to the same
    // RTISSNenhum with false.
    EXPECT_EQ(Read(StrToRegTribISSQN, "0"), Gives(TpcnRegTribISSQN::RTISSNenhum, true));
    EXPECT_EQ(Read(StrToRegTribISSQN, "7"), Gives(TpcnRegTribISSQN::RTISSNenhum, false));
    EXPECT_EQ(Read(StrToRegTribISSQN, "1"), Gives(TpcnRegTribISSQN::RTISSMicroempresaMunicipal, true));
    EXPECT_EQ(RegTribISSQNToStr(TpcnRegTribISSQN::RTISSNenhum), QStringLiteral("0"));
    EXPECT_EQ(RegTribISSQNToStr(TpcnRegTribISSQN::RTISSMEEPP), QStringLiteral("6"));

    EXPECT_EQ(Read(StrToISSQNcSitTrib, "r"), Gives(TpcnISSQNcSitTrib::ISSQNcSitTribRETIDA, true));
    EXPECT_EQ(Read(StrToISSQNcSitTrib, ""), Gives(TpcnISSQNcSitTrib::ISSQNcSitTribVazio, true));
    EXPECT_EQ(Read(StrTomodBC, ""), Gives(TpcnDeterminacaoBaseIcms::dbiNenhum, true));
    EXPECT_EQ(modBCToStr(TpcnDeterminacaoBaseIcms::dbiNenhum), QString());

    EXPECT_EQ(Read(StrToCSTIPI, "01"), Gives(TpcnCstIpi::ipi01, true));
    // IPI ordinals do not match their codes: "01" reads to ordinal 4, so the enum cannot be
    // treated as the number.
    EXPECT_EQ(static_cast<int>(TpcnCstIpi::ipi01), 4);
    EXPECT_EQ(CSTIPIToStr(TpcnCstIpi::ipi99), QStringLiteral("99"));
    EXPECT_EQ(Read(StrToCSTPIS, "99"), Gives(TpcnCstPis::pis99, true));

    // "13" is not a reason code, so it falls back to mdiTaxi with false.
    EXPECT_EQ(Read(StrTomotDesICMS, "13"), Gives(TpcnMotivoDesoneracaoICMS::mdiTaxi, false));
    EXPECT_EQ(Read(StrTomotDesICMS, "16"), Gives(TpcnMotivoDesoneracaoICMS::mdiOlimpiadaRio2016, true));
    EXPECT_EQ(motDesICMSToStr(TpcnMotivoDesoneracaoICMS::mdiSolicitadoFisco), QStringLiteral("90"));
}
