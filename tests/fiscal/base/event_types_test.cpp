/*
 * Checks event-type codes and folder words, the service-document code tables, schema-name parsing
 * for the distribution service, and the registry that maps a document kind to an event-code
 * reader. A global environment copies the registry before any test runs, so one test can show what
 * the program registers at start. The EventReaderRegistry fixture empties the registry before and
 * after each of its tests, so registrations never leak between tests.
 */
#include "fiscal/base/event_types.h"
#include "fiscal/base/nfe_services.h"

#include "fiscal/base/exception.h"
#include "platform/core/exception.h"
#include "tests/fiscal/base/code_table_checks.h"

#include <set>
#include <vector>

using namespace fiscal;
using namespace fiscal::test;

using EV = TpcnTpEvento;

TEST(EventTypes, CodesByPosition)
{
    std::set<QString> seen;
    std::set<QString> repeated;
    // Every position writes a six-character code. Exactly two codes appear twice, so writing by
    // position is not reversible for those pairs.
    for (int i = 0; i < kTpcnTpEventoCount; ++i) {
        const QString code = TpEventoToStr(Nth<EV>(i));
        EXPECT_EQ(code.size(), 6) << i;
        if (!seen.insert(code).second)
            repeated.insert(code);
    }
    EXPECT_EQ(repeated, (std::set<QString>{QStringLiteral("110112"), QStringLiteral("110115")}));

    // teNaoMapeado writes "-99999" and teCTeAutorizado writes "000000"; each shared code belongs
    // to the two values listed beside it.
    const std::pair<EV, const char*> codes[] = {
        {EV::teNaoMapeado, "-99999"}, {EV::teCancelamento, "110111"},  {EV::teEncerramento, "110112"},
        {EV::teCancSubst, "110112"},  {EV::teNaoEmbarque, "110115"},   {EV::teInclusaoDFe, "110115"},
        {EV::teCTeAutorizado, "000000"}, {EV::teautorizadoServMultimodal, "440160"},
        {EV::teCancComprEntrega, "110181"},
    };
    for (const auto& [value, code] : codes)
        EXPECT_EQ(TpEventoToStr(value), QLatin1String(code)) << static_cast<int>(value);

    // A value outside the type gives no code (never a read past the list).
    for (int outside : {-1, kTpcnTpEventoCount, kTpcnTpEventoCount + 1000})
        EXPECT_EQ(TpEventoToStr(Nth<EV>(outside)), QString()) << outside;
}

TEST(EventTypes, FolderWords)
{
    // The word is the value's name without "te" for positions 0 to 54; the last three have none.
    const std::pair<EV, const char*> words[] = {
        {EV::teNaoMapeado, "NaoMapeado"},
        {EV::teCCe, "CCe"},
        {EV::teManifDestCiencia, "ManifDestCiencia"},
        {EV::teCTeAutorizado, "CTeAutorizado"},
        {EV::teautorizadoRedespIntermed, "AutorizadoRedespIntermed"},
        {EV::teautorizadoServMultimodal, "AutorizadoServMultimodal"},
        {EV::teCancSubst, "CancelamentoPorSubstituicao"},
        {EV::teAlteracaoPoltrona, "AlteracaoPoltrona"},
        {EV::teComprEntrega, ""},
        {EV::teCancComprEntrega, ""},
        {EV::teInclusaoDFe, ""},
        {Nth<EV>(kTpcnTpEventoCount), ""},
    };
    // The "te" prefix goes and the next letter is capitalised, as with teautorizadoRedespIntermed;
    // teCancSubst is the exception, and its word is not its name.
    for (const auto& [value, word] : words)
        EXPECT_EQ(TpEventoToDescStr(value), QLatin1String(word)) << static_cast<int>(value);
    // Covers every position up to teAlteracaoPoltrona, not only the sampled ones.
    for (int i = 0; i <= static_cast<int>(EV::teAlteracaoPoltrona); ++i)
        EXPECT_FALSE(TpEventoToDescStr(Nth<EV>(i)).isEmpty()) << i;
}

TEST(EventTypes, ServiceDocumentCodesRoundTrip)
{
    ExpectRoundTrip("tpAutor", TpcnTipoAutor::taOutros, TipoAutorToStr, StrToTipoAutor,
                    TpcnTipoAutor::taEmpresaEmitente);
    ExpectRoundTrip("indOp", TpcnIndOperacao::ioRevogaCSC, IndOperacaoToStr, StrToIndOperacao,
                    TpcnIndOperacao::ioConsultaCSC);

    // "4" is no author code and falls back to taEmpresaEmitente with ok false, while "9" is
    // taOutros.
    EXPECT_EQ(Read(StrToTipoAutor, "4"), Gives(TpcnTipoAutor::taEmpresaEmitente, false));
    EXPECT_EQ(Read(StrToTipoAutor, "9"), Gives(TpcnTipoAutor::taOutros, true));
    EXPECT_EQ(Read(StrToSituacaoDFe, "1"), Gives(TSituacaoDFe::snAutorizado, true));
    EXPECT_EQ(Read(StrToSituacaoDFe, "4"), Gives(TSituacaoDFe::snEncerrado, true));
    // "5" is past snEncerrado and gives the snAutorizado fallback with ok false.
    EXPECT_EQ(Read(StrToSituacaoDFe, "5"), Gives(TSituacaoDFe::snAutorizado, false));
    EXPECT_EQ(Read(StrToTpModal, "06"), Gives(TpcteModal::mdMultimodal, true));
    EXPECT_EQ(Read(StrToTpModal, "03"), Gives(TpcteModal::mdAquaviario, true));
    // Modal codes have two digits; "6" without its leading zero matches no row and falls back to
    // mdRodoviario.
    EXPECT_EQ(Read(StrToTpModal, "6"), Gives(TpcteModal::mdRodoviario, false));
}

TEST(EventTypes, SchemaNamesOfTheDistributionService)
{
    // A name may carry a suffix starting at "_v", may omit the "sch" prefix, and reads in any
    // letter case.
    const std::pair<const char*, TSchemaDFe> names[] = {
        {"resNFe_v1.01.xsd", TSchemaDFe::schresNFe},
        {"procEventoNFe", TSchemaDFe::schprocEventoNFe},
        {"procEventoNFe_v1.00.xsd", TSchemaDFe::schprocEventoNFe},
        {"schresEvento", TSchemaDFe::schresEvento},
        {"RESNFE", TSchemaDFe::schresNFe},
        {"procCTeOS_v3.00.xsd", TSchemaDFe::schprocCTeOS},
        {"procEventoBPe", TSchemaDFe::schprocEventoBPe},
    };
    for (const auto& [text, value] : names)
        EXPECT_EQ(StrToSchemaDFe(QString::fromUtf8(text)), value) << text;

    // The message carries the normalised name; "sch" is recognised in lower case only.
    const std::pair<const char*, const char*> failures[] = {
        {"SCHresNFe", "\"schSCHresNFe\" não é um valor TSchemaDFe válido."},
        {"", "\"sch\" não é um valor TSchemaDFe válido."},
        {"_v1.00.xsd", "\"sch\" não é um valor TSchemaDFe válido."},
        {"resNFe.xsd", "\"schresNFe.xsd\" não é um valor TSchemaDFe válido."},
        {" resNFe", "\"sch resNFe\" não é um valor TSchemaDFe válido."},
    };
    // Everything from "_v" is cut and "sch" is added unless the name already starts with it in
    // lower case; ".xsd" alone stays and spaces are kept. A throw of ERORuDFeException counts as a
    // failure, so only other Exception types have their message checked.
    for (const auto& [text, message] : failures) {
        try {
            StrToSchemaDFe(QString::fromUtf8(text));
            ADD_FAILURE() << "no exception for " << text;
        } catch (const ERORuDFeException&) {
            ADD_FAILURE() << "the library's own exception type for " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(message));
        }
    }
}

namespace {

// The registry as the program found it, before any test changed it.
std::vector<TStrToTpEventoDFe> gRegistryAtStart;

class RegistryAtStart : public testing::Environment {
public:
    // Runs once before the first test, so the copy holds only what was registered during static
    // initialisation.
    void SetUp() override { gRegistryAtStart = StrToTpEventoDFeList(); }
};

// Registering at namespace scope adds the environment to every run; gtest takes ownership of the
// pointer.
[[maybe_unused]] testing::Environment* const kRegistryAtStart = testing::AddGlobalTestEnvironment(new RegistryAtStart);

// Ignores its text and always reports teCCe with ok true, which shows which registered reader
// answered.
TpcnTpEvento AlwaysCCe(bool& ok, const QString&)
{
    ok = true;
    return EV::teCCe;
}

class EventReaderRegistry : public testing::Test {
protected:
    // Clearing in both steps gives each test an empty registry and leaves nothing behind; the copy
    // taken at start is not affected.
    void SetUp() override { ClearStrToTpEventoDFeList(); }
    void TearDown() override { ClearStrToTpEventoDFeList(); }
};

}  // namespace

TEST(EventReaderRegistryAtStart, HoldsTheInvoiceReaderWithoutAnyCall)
{
    // Before any call, exactly one reader is present: StrToTpEventoNFe, stored under the
    // upper-case kind "NFE".
    ASSERT_EQ(gRegistryAtStart.size(), 1u);
    EXPECT_EQ(gRegistryAtStart[0].NomeDFe, QStringLiteral("NFE"));
    EXPECT_EQ(gRegistryAtStart[0].StrToTpEventoMethod, &StrToTpEventoNFe);
}

TEST_F(EventReaderRegistry, ReadsWithTheReaderOfTheKindIgnoringLetterCase)
{
    bool ok = true;
    // With the registry empty, every kind reads as teNaoMapeado with ok false.
    EXPECT_EQ(StrToTpEventoDFe(ok, QStringLiteral("110111"), QStringLiteral("NFe")), EV::teNaoMapeado);
    EXPECT_FALSE(ok);

    RegisterStrToTpEventoNFe();
    ASSERT_EQ(StrToTpEventoDFeList().size(), 1u);
    // The kind is stored in upper case, which lets lookups with "NFe", "nfe" and "NFE" all match.
    EXPECT_EQ(StrToTpEventoDFeList()[0].NomeDFe, QStringLiteral("NFE"));

    for (const char* kind : {"NFe", "nfe", "NFE"}) {
        ok = false;
        EXPECT_EQ(StrToTpEventoDFe(ok, QStringLiteral("110112"), QLatin1String(kind)), EV::teCancSubst) << kind;
        EXPECT_TRUE(ok);
        ok = true;
        // 110113 is no NFe event code, so it reads as teNaoMapeado with ok false.
        EXPECT_EQ(StrToTpEventoDFe(ok, QStringLiteral("110113"), QLatin1String(kind)), EV::teNaoMapeado);
        EXPECT_FALSE(ok);
    }
    ok = true;
    // A kind with no registered reader gives teNaoMapeado with ok false, even for a valid NFe
    // code.
    EXPECT_EQ(StrToTpEventoDFe(ok, QStringLiteral("110111"), QStringLiteral("CTe")), EV::teNaoMapeado);
    EXPECT_FALSE(ok);
}

TEST_F(EventReaderRegistry, TheFirstRegistrationOfAKindStays)
{
    RegisterStrToTpEventoNFe();
    // "nfe" matches the stored "NFE", so this registration is dropped, as is the repeated NFe one;
    // the original reader still answers 110111 with teCancelamento.
    RegisterStrToTpEventoDFe(&AlwaysCCe, QStringLiteral("nfe"));
    RegisterStrToTpEventoNFe();
    ASSERT_EQ(StrToTpEventoDFeList().size(), 1u);
    bool ok = false;
    EXPECT_EQ(StrToTpEventoDFe(ok, QStringLiteral("110111"), QStringLiteral("NFe")), EV::teCancelamento);

    ClearStrToTpEventoDFeList();
    // Registered first, AlwaysCCe becomes the NFE reader, so the later NFe registration is dropped
    // and NFe lookups give teCCe; a new kind is appended as a second entry, stored as "CTE".
    RegisterStrToTpEventoDFe(&AlwaysCCe, QStringLiteral("NFE"));
    RegisterStrToTpEventoNFe();
    RegisterStrToTpEventoDFe(&AlwaysCCe, QStringLiteral("CTe"));
    ASSERT_EQ(StrToTpEventoDFeList().size(), 2u);
    EXPECT_EQ(StrToTpEventoDFeList()[1].NomeDFe, QStringLiteral("CTE"));
    EXPECT_EQ(StrToTpEventoDFe(ok, QStringLiteral("110111"), QStringLiteral("NFe")), EV::teCCe);
}
