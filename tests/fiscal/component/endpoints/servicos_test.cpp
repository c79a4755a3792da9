/*
 * Tests the service address table of TRORuNFe and the lookups built on it. One test checks that
 * the built-in resource matches a generator script and the committed file, and another checks its
 * sections and Usar redirections. Lookups are checked against the published address lists,
 * including Ceara's separate files. Further tests cover version fallback between versioned keys,
 * redirection chains and their errors, the choice of section by emission form, override files and
 * schema-version detection from the schema folder. Preparar points the component at an absent ini
 * file, so the built-in table is used, and at a schema folder whose files set the version. The
 * table is read lazily through LerParamsIni and kept in WebServices' Params, which SetParams
 * replaces directly.
 */
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"
#include "tests/support/test_support.h"
#include "tests/support/exception_message.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace fiscal;

namespace {

using test::MensagemDe;

// The 27 state codes. Each model gets a production and a homologation section per code.
const QStringList kUFs = {QStringLiteral("AC"), QStringLiteral("AL"), QStringLiteral("AP"), QStringLiteral("AM"),
                          QStringLiteral("BA"), QStringLiteral("CE"), QStringLiteral("DF"), QStringLiteral("ES"),
                          QStringLiteral("GO"), QStringLiteral("MA"), QStringLiteral("MG"), QStringLiteral("MS"),
                          QStringLiteral("MT"), QStringLiteral("PA"), QStringLiteral("PB"), QStringLiteral("PE"),
                          QStringLiteral("PI"), QStringLiteral("PR"), QStringLiteral("RJ"), QStringLiteral("RN"),
                          QStringLiteral("RO"), QStringLiteral("RS"), QStringLiteral("RR"), QStringLiteral("SC"),
                          QStringLiteral("SE"), QStringLiteral("SP"), QStringLiteral("TO")};

// Shared authority each redirected state uses.
QMap<QString, QString> RedirecionamentosNFe()
{
    // States absent from this map (AM, BA, CE, GO, MG, MS, MT, PE, PR, RS, SP) keep their own
    // addresses and an empty Usar.
    QMap<QString, QString> m;
    for (const char* uf : {"AC", "AL", "AP", "DF", "ES", "PB", "PI", "RJ", "RN", "RO", "RR", "SC", "SE", "TO"})
        m[QString::fromLatin1(uf)] = QStringLiteral("SVRS");
    m[QStringLiteral("MA")] = QStringLiteral("SVAN");
    m[QStringLiteral("PA")] = QStringLiteral("SVAN");
    return m;
}

QMap<QString, QString> RedirecionamentosNFCe()
{
    QMap<QString, QString> m;
    for (const char* uf : {"AC", "AL", "AP", "BA", "DF", "ES", "MA", "PA", "PB", "PE", "PI", "RJ", "RN", "RO", "RR",
                           "SC", "SE", "TO"})
        m[QString::fromLatin1(uf)] = QStringLiteral("SVRS");
    return m;
}

struct Endereco {
    // The place as the list names it, e.g. SVCAN where the table writes SVC-AN.
    QString lugar;  // as the list names it
    QString amb;    // "P" or "H"
    QString servico;
    QString url;
};

// Every address element of a public list.
std::vector<Endereco> LerLista(const QString& path)
{
    // A file that cannot be opened yields an empty list, which callers reject with ASSERT_FALSE.
    std::vector<Endereco> r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    QXmlStreamReader x(&f);
    QString lugar, amb;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        const QString n = x.name().toString();
        // sigla sets the place and producao or homologacao sets the environment. Any later element
        // other than UF is taken as a service whose text is its address. Elements before the first
        // environment are skipped while amb is empty.
        if (n == QLatin1String("sigla"))
            lugar = x.readElementText().trimmed();
        else if (n == QLatin1String("producao"))
            amb = QStringLiteral("P");
        else if (n == QLatin1String("homologacao"))
            amb = QStringLiteral("H");
        else if (!amb.isEmpty() && n != QLatin1String("UF"))
            r.push_back({lugar, amb, n, x.readElementText().trimmed()});
    }
    return r;
}

// Services with a 4.00 key, by the lists' element names.
const QStringList kServicos400 = {QStringLiteral("NfeStatusServico"),     QStringLiteral("NfeAutorizacao"),
                                  QStringLiteral("NfeRetAutorizacao"),    QStringLiteral("NfeInutilizacao"),
                                  QStringLiteral("NfeConsultaProtocolo"), QStringLiteral("RecepcaoEvento"),
                                  QStringLiteral("NfeConsultaCadastro")};

TpcnTipoAmbiente Ambiente(const QString& amb)
{
    return amb == QLatin1String("P") ? TpcnTipoAmbiente::taProducao : TpcnTipoAmbiente::taHomologacao;
}

// A component reading the built-in table (no override file) and the given schema folder.
void Preparar(TRORuNFe& nfe, const test::TempDir& tmp, const QString& schemas)
{
    // nenhum.ini is never created, so the component falls back to the built-in table.
    nfe.Configuracoes().Arquivos().SetIniServicos(tmp.File(QStringLiteral("nenhum.ini")));
    nfe.Configuracoes().Arquivos().SetPathSchemas(schemas);
}

// Only the file name matters to the schema scans, since the version is read from it. The content
// is just a minimal schema element.
void Tocar(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<xs:schema/>");
}

QStringList Linhas(const char* texto) { return QString::fromUtf8(texto).split(QLatin1Char('\n')); }

// Counts calls to LerParamsIni, showing whether a lookup read the table at all.
class ContaLeituras : public TRORuNFe {
public:
    void LerParamsIni(bool ApenasSeNaoLido) override
    {
        ++leituras;
        TRORuNFe::LerParamsIni(ApenasSeNaoLido);
    }
    int leituras = 0;
};

}  // namespace

TEST(Servicos, EmbeddedTableMatchesGeneratorAndCommittedFile)
{
    const QString shared = test::TestDataDir();
    const QString fonte = QStringLiteral(FISCAL_SOURCE_DIR);
    QProcess p;
    // The generator must exit with 0 within 60 seconds. Its output must then equal the committed
    // file and the embedded resource byte for byte.
    p.start(QStringLiteral("/usr/bin/python3"),
            {fonte + QStringLiteral("/scripts/gen_servicos.py"), QStringLiteral("--shared"), shared,
             QStringLiteral("--stdout")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray gerado = p.readAllStandardOutput();

    EXPECT_EQ(test::ReadBytes(fonte + QStringLiteral("/fiscal/component/endpoints/resources/RORuNFeServicos.ini")), gerado)
        << "the committed table is stale: run scripts/gen_servicos.py";
    QFile embutido(QStringLiteral(":/RORuNFeServicos"));
    ASSERT_TRUE(embutido.open(QIODevice::ReadOnly));
    EXPECT_EQ(embutido.readAll(), gerado);
}

TEST(Servicos, EmbeddedTableStructure)
{
    QFile f(QStringLiteral(":/RORuNFeServicos"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The table must be pure ASCII with CRLF line ends. Equal counts of "\n" and "\r\n" mean every
    // line feed follows a carriage return.
    for (char c : bytes)
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "not ASCII";
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));

    QStringList esperadas;
    // Expected order for each model: the 27 states, SVAN, SVRS, and for NF-e also SVC-AN, SVC-RS
    // and AN, each with _P then _H. The four WSDL and SOAP sections come last, and ReadSections
    // must match in exactly this order.
    for (const QString& m : {QStringLiteral("NFe"), QStringLiteral("NFCe")}) {
        QStringList lugares = kUFs;
        lugares << QStringLiteral("SVAN") << QStringLiteral("SVRS");
        if (m == QLatin1String("NFe"))
            lugares << QStringLiteral("SVC-AN") << QStringLiteral("SVC-RS") << QStringLiteral("AN");
        for (const QString& l : lugares)
            esperadas << m + QLatin1Char('_') + l + QStringLiteral("_P") << m + QLatin1Char('_') + l + QStringLiteral("_H");
    }
    esperadas << QStringLiteral("WSDL_V4") << QStringLiteral("SOAP_V4") << QStringLiteral("WSDL_V4_SP")
              << QStringLiteral("SOAP_V4_SP");

    TMemIniFile ini;
    ini.SetStrings(QString::fromLatin1(bytes));
    EXPECT_EQ(ini.ReadSections(), esperadas);

    // Redirections: exactly the states listed, to the same environment.
    const auto nfe = RedirecionamentosNFe();
    const auto nfce = RedirecionamentosNFCe();
    for (const QString& secao : esperadas) {
        SCOPED_TRACE(secao.toStdString());
        // "NFe_SP_P" splits into model, place and environment. WSDL_V4_SP also splits in three,
        // but "V4" is in neither map, so its expected Usar is empty.
        const QStringList partes = secao.split(QLatin1Char('_'));
        QString alvo;
        if (partes.size() == 3) {
            const auto& mapa = partes[0] == QLatin1String("NFe") ? nfe : nfce;
            if (mapa.contains(partes[1]))
                alvo = partes[0] + QLatin1Char('_') + mapa[partes[1]] + QLatin1Char('_') + partes[2];
        }
        // A redirected section points to the same model and environment at its authority. No
        // section carries a WSDL key.
        EXPECT_EQ(ini.ReadString(secao, QStringLiteral("Usar")), alvo);
        EXPECT_TRUE(ini.ReadString(secao, QStringLiteral("WSDL")).isEmpty());
    }
    // The NFC-e SVAN sections exist but are empty, and SVRS carries no query-code address; those
    // stay in the state sections.
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("NFCe_SVAN_P")).isEmpty());
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("NFCe_SVRS_P"), QStringLiteral("URL-QRCode")));

    // A section that redirects nowhere holds the addresses of its services (the NFC-e shared
    // authority SVAN, which nobody redirects to, excepted).
    for (const QString& secao : esperadas) {
        // Skips the WSDL and SOAP sections, NFCe_SVAN and every redirected section.
        if (!secao.startsWith(QLatin1String("NF")) || secao.startsWith(QLatin1String("NFCe_SVAN_")) ||
            !ini.ReadString(secao, QStringLiteral("Usar")).isEmpty())
            continue;
        SCOPED_TRACE(secao.toStdString());
        QStringList servicos;
        for (const QString& chave : ini.ReadSection(secao)) {
            // Query-code and consultation keys are skipped; the remaining keys must be https
            // addresses.
            if (chave.startsWith(QLatin1String("URL-"), Qt::CaseInsensitive))
                continue;
            servicos << chave;
            EXPECT_TRUE(ini.ReadString(secao, chave).startsWith(QLatin1String("https://"))) << chave.toStdString();
        }
        for (const char* servico : {"NfeStatusServico_4.00", "NfeAutorizacao_4.00", "NfeRetAutorizacao_4.00",
                                    "NfeConsultaProtocolo_4.00", "RecepcaoEvento_4.00"}) {
            // NFe_AN sections need only RecepcaoEvento_4.00 from this set.
            if (secao.startsWith(QLatin1String("NFe_AN_")) && qstrcmp(servico, "RecepcaoEvento_4.00") != 0)
                continue;
            EXPECT_TRUE(servicos.contains(QString::fromLatin1(servico), Qt::CaseInsensitive)) << servico;
        }
    }
}

TEST(Servicos, FullLookupGivesTheListedAddresses)
{
    FISCAL_REQUIRE_SHARED(lista55, "fixtures/data/wsnfe_4.00_mod55.xml");
    FISCAL_REQUIRE_SHARED(lista65, "fixtures/data/wsnfe_4.00_mod65.xml");
    FISCAL_REQUIRE_SHARED(ceJson, "fixtures/data/wsnfe_4.00_mod65_CE.json");
    FISCAL_REQUIRE_SHARED(ce55Json, "fixtures/data/wsnfe_4.00_mod55_CE.json");
    FISCAL_REQUIRE_SHARED(schemas, "schemas/PL_009_V4");
    test::TempDir tmp;
    TRORuNFe nfe;
    Preparar(nfe, tmp, schemas);

    struct Modelo {
        QString nome;
        std::vector<Endereco> lista;
        QMap<QString, QString> redirecionamentos;
    };
    std::vector<Modelo> modelos = {{QStringLiteral("NFe"), LerLista(lista55), RedirecionamentosNFe()},
                                   {QStringLiteral("NFCe"), LerLista(lista65), RedirecionamentosNFCe()}};
    ASSERT_FALSE(modelos[0].lista.empty());
    ASSERT_FALSE(modelos[1].lista.empty());
    // Ceara publishes its own services apart from the lists.
    const std::pair<std::size_t, QString> ceara[] = {{0, ce55Json}, {1, ceJson}};
    for (const auto& [modelo, arquivo] : ceara) {
        const QJsonObject ce = QJsonDocument::fromJson(test::ReadBytes(arquivo)).object();
        ASSERT_FALSE(ce.isEmpty()) << arquivo.toStdString();
        for (const char* tag : {"producao", "homologacao"}) {
            const QJsonObject amb = ce.value(QString::fromLatin1(tag)).toObject();
            ASSERT_FALSE(amb.isEmpty()) << tag;
            for (auto it = amb.begin(); it != amb.end(); ++it)
                modelos[modelo].lista.push_back({QStringLiteral("CE"),
                                                 tag[0] == 'p' ? QStringLiteral("P") : QStringLiteral("H"), it.key(),
                                                 it.value().toString()});
        }
    }

    int conferidos = 0;
    for (const Modelo& m : modelos) {
        // (place, environment, service) -> address, as listed
        QMap<QString, QString> listados;
        for (const Endereco& e : m.lista) {
            if (!kServicos400.contains(e.servico) || e.url.isEmpty())
                continue;
            QString lugar = e.lugar;
            // The lists name the contingency authorities SVCAN and SVCRS, and the table names them
            // SVC-AN and SVC-RS.
            if (lugar == QLatin1String("SVCAN"))
                lugar = QStringLiteral("SVC-AN");
            else if (lugar == QLatin1String("SVCRS"))
                lugar = QStringLiteral("SVC-RS");
            // A repeated place, environment and service keeps the last address read.
            listados[lugar + QLatin1Char('|') + e.amb + QLatin1Char('|') + e.servico] = e.url;
        }
        for (auto it = listados.begin(); it != listados.end(); ++it) {
            const QStringList k = it.key().split(QLatin1Char('|'));
            SCOPED_TRACE((m.nome + QLatin1Char(' ') + it.key()).toStdString());
            // Shared authorities are queried by their own names as if they were states.
            EXPECT_EQ(nfe.LerURLDeParams(m.nome, k[0], Ambiente(k[1]), k[2], 4.00), it.value());
            ++conferidos;
        }
        // Redirected states reach the shared authority's listed address.
        for (auto r = m.redirecionamentos.begin(); r != m.redirecionamentos.end(); ++r) {
            for (const QString& amb : {QStringLiteral("P"), QStringLiteral("H")}) {
                for (const QString& servico : kServicos400) {
                    const QString chave = r.value() + QLatin1Char('|') + amb + QLatin1Char('|') + servico;
                    if (!listados.contains(chave))
                        continue;
                    SCOPED_TRACE((m.nome + QLatin1Char(' ') + r.key() + QLatin1Char('|') + chave).toStdString());
                    EXPECT_EQ(nfe.LerURLDeParams(m.nome, r.key(), Ambiente(amb), servico, 4.00), listados[chave]);
                    ++conferidos;
                }
            }
        }
    }
    // The lower bound makes a list that parsed to almost nothing fail instead of passing on few
    // checks.
    EXPECT_GT(conferidos, 300);
}

TEST(Servicos, QueryCodeAndConsultationKeysOfEveryState)
{
    FISCAL_REQUIRE_SHARED(lista65, "fixtures/data/wsnfe_4.00_mod65.xml");
    FISCAL_REQUIRE_SHARED(uriJson, "fixtures/data/uri_consulta_nfce.json");
    test::TempDir tmp;
    TRORuNFe nfe;
    Preparar(nfe, tmp, tmp.Path());

    QMap<QString, QString> qr;
    for (const Endereco& e : LerLista(lista65))
        if (e.servico == QLatin1String("NfeConsultaQR"))
            qr[QStringLiteral("NFCe_") + e.lugar + QLatin1Char('_') + e.amb] = e.url;
    const QJsonObject uri = QJsonDocument::fromJson(test::ReadBytes(uriJson)).object();

    for (const QString& uf : kUFs) {
        for (const QString& amb : {QStringLiteral("P"), QStringLiteral("H")}) {
            const QString secao = QStringLiteral("NFCe_") + uf + QLatin1Char('_') + amb;
            SCOPED_TRACE(secao.toStdString());
            // The JSON is keyed by environment ("1" production, "2" homologation) and then by
            // state.
            const QString consulta =
                uri.value(amb == QLatin1String("P") ? QStringLiteral("1") : QStringLiteral("2")).toObject().value(uf).toString();
            ASSERT_FALSE(qr.value(secao).isEmpty());
            ASSERT_FALSE(consulta.isEmpty());
            // The expected address is the same whether version 0, 1 or 2 is asked.
            for (double versao : {0.0, 1.0, 2.0}) {
                // The lookup may change the version, so it is reset before each call.
                double v = versao;
                QString url;
                nfe.LerServicoChaveDeParams(secao, QStringLiteral("URL-QRCode"), v, url);
                EXPECT_EQ(url, qr.value(secao)) << versao;
                v = versao;
                nfe.LerServicoChaveDeParams(secao, QStringLiteral("URL-ConsultaNFCe"), v, url);
                EXPECT_EQ(url, consulta) << versao;
            }
        }
    }
}

TEST(Servicos, KeyLookupVersionFallback)
{
    test::TempDir tmp;
    TRORuNFe nfe;
    Preparar(nfe, tmp, tmp.Path());
    // The table holds a duplicate key that differs only in case, a version written "2.0", and a
    // key "NfeStatusServicoX_3.50" that must not match NfeStatusServico.
    nfe.Configuracoes().WebServices().SetParams(Linhas(
        "[NFCe_SP_P]\n"
        "NfeStatusServico_4.00=https://sp/status4\n"
        "nfestatusservico_4.00=https://sp/duplicate\n"
        "[Antigos]\n"
        "NfeStatusServico=https://antigo/bare\n"
        "NfeStatusServico_2.00=https://antigo/200\n"
        "NFESTATUSSERVICO_3.10=https://antigo/310\n"
        "NfeConsultaCadastro_2.0=https://antigo/cad20\n"
        "NfeStatusServicoX_3.50=https://antigo/outro\n"
        "[SoNua]\n"
        "NfeInutilizacao=https://bare/only\n"));

    struct Caso {
        const char* nome;
        const char* secao;
        const char* servico;
        double versao;
        const char* url;
        double versaoFinal;
    };
    // The asked version falls to the highest key not above it: 4.10 gives 4.00, 4.00 gives 3.10
    // and 3.00 gives 2.00. Below every versioned key, or at 0, the bare key is read and the
    // version becomes 0. Section and service match regardless of case, and the first of two such
    // duplicates wins. A missing service empties the address and zeroes the version; a missing
    // section empties the address but keeps the version.
    const Caso casos[] = {
        {"exact key", "NFCe_SP_P", "NfeStatusServico", 4.00, "https://sp/status4", 4.00},
        {"4.10 falls to 4.00", "NFCe_SP_P", "NfeStatusServico", 4.10, "https://sp/status4", 4.00},
        {"service name in another case", "nfce_sp_p", "NFESTATUSSERVICO", 4.00, "https://sp/status4", 4.00},
        {"4.00 falls to 3.10", "Antigos", "NfeStatusServico", 4.00, "https://antigo/310", 3.10},
        {"3.00 falls to 2.00", "Antigos", "NfeStatusServico", 3.00, "https://antigo/200", 2.00},
        {"1.00 reads the bare key", "Antigos", "NfeStatusServico", 1.00, "https://antigo/bare", 0},
        {"version 0 reads the bare key", "Antigos", "NfeStatusServico", 0, "https://antigo/bare", 0},
        {"key written 2.0", "Antigos", "NfeConsultaCadastro", 4.00, "https://antigo/cad20", 2.00},
        {"only a bare key", "SoNua", "NfeInutilizacao", 4.00, "https://bare/only", 0},
        {"service absent", "SoNua", "NfeStatusServico", 4.00, "", 0},
        {"section absent keeps the version", "Nenhuma", "NfeStatusServico", 4.00, "", 4.00},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        double v = c.versao;
        // "stale" shows the call overwrites the address even when nothing is found.
        QString url = QStringLiteral("stale");
        nfe.LerDeParams(QString::fromLatin1(c.secao), QString::fromLatin1(c.servico), v, url);
        EXPECT_EQ(url, QString::fromLatin1(c.url));
        EXPECT_DOUBLE_EQ(v, c.versaoFinal);
    }
}

TEST(Servicos, FullLookupRedirectionAndMessages)
{
    test::TempDir tmp;
    // This schema file makes the schema version 4.00 in the lookups below.
    Tocar(tmp.File(QStringLiteral("consStatServ_v4.00.xsd")));
    ContaLeituras nfe;
    Preparar(nfe, tmp, tmp.Path());
    // NFCe_RJ_P redirects to SVRS but keeps its own URL-QRCode. NFe_A and NFe_B redirect to each
    // other, and NFe_PR is a prefix of the name NFe_PR_P. NFe_SE_P points to a missing section,
    // and NFe_SP_H is empty.
    nfe.Configuracoes().WebServices().SetParams(Linhas(
        "; test table\n"
        "[NFCe_RJ_P]\n"
        "Usar=NFCe_SVRS_P\n"
        "URL-QRCode=https://rj/qr\n"
        "[NFCe_SVRS_P]\n"
        "NfeInutilizacao_4.00=https://svrs/inut4\n"
        "NfeStatusServico_3.10=https://svrs/status310\n"
        "[NFe_RJ_P]\n"
        "Usar=NFe_A\n"
        "[NFe_A]\n"
        "Usar=NFe_B\n"
        "[NFe_B]\n"
        "Usar=NFe_A\n"
        "[NFe_PR_P]\n"
        "Usar=NFe_PR\n"
        "[NFe_PR]\n"
        "NfeStatusServico_4.00=https://pr/prefix-named\n"
        "[NFe_SE_P]\n"
        "Usar=NFe_Sumiu\n"
        "[NFe_SP_P]\n"
        "NfeStatusServico_4.00=https://sp/status4\n"
        "[NFe_SP_H]\n"));

    // Empty model or state: refused before the table is read.
    EXPECT_EQ(MensagemDe([&] { nfe.LerURLDeParams(QString(), QStringLiteral("SP"), TpcnTipoAmbiente::taProducao,
                                                  QStringLiteral("NfeStatusServico"), 4.00); }),
              QStringLiteral("ModeloDFe não pode ser vazio"));
    EXPECT_EQ(MensagemDe([&] { nfe.LerURLDeParams(QStringLiteral("NFe"), QString(), TpcnTipoAmbiente::taProducao,
                                                  QStringLiteral("NfeStatusServico"), 4.00); }),
              QStringLiteral("UF não pode ser vazia"));
    // Both empty-argument checks run before the table is read.
    EXPECT_EQ(nfe.leituras, 0);

    const QString Q = QStringLiteral("\"");
    struct Caso {
        const char* nome;
        const char* modelo;
        const char* uf;
        TpcnTipoAmbiente amb;
        const char* servico;
        QString esperado;  // address, or the message raised
        double versao;
    };
    // A redirected section answers its own keys before Usar is followed. The circular error names
    // the section reached a second time. The prefix case passes only if visited sections are
    // compared by their whole names.
    const Caso casos[] = {
        {"redirected to SVRS", "NFCe", "RJ", TpcnTipoAmbiente::taProducao, "NfeInutilizacao",
         QStringLiteral("https://svrs/inut4"), 4.00},
        {"service missing in the redirected section", "NFCe", "RJ", TpcnTipoAmbiente::taProducao,
         "NfeConsultaProtocolo",
         QStringLiteral("URL para o serviço \"NfeConsultaProtocolo\" não encontrada na sessão \"NFCe_SVRS_P\" no "
                        "arquivo \"RORuNFeServicos\""),
         0},
        {"own key of a redirected section", "NFCe", "RJ", TpcnTipoAmbiente::taProducao, "URL-QRCode",
         QStringLiteral("https://rj/qr"), 4.00},
        {"Usar A to B and back", "NFe", "RJ", TpcnTipoAmbiente::taProducao, "NfeStatusServico",
         QStringLiteral("Redirecionamento circular detectado: Sessão ") + Q + QStringLiteral("NFe_A") + Q +
             QStringLiteral(" no arquivo ") + Q + QStringLiteral("RORuNFeServicos") + Q,
         0},
        {"section named by a prefix of a visited one", "NFe", "PR", TpcnTipoAmbiente::taProducao, "NfeStatusServico",
         QStringLiteral("https://pr/prefix-named"), 4.00},
        {"redirection to a missing section", "NFe", "SE", TpcnTipoAmbiente::taProducao, "NfeStatusServico",
         QStringLiteral("Sessão \"NFe_Sumiu\", não encontrada no arquivo \"RORuNFeServicos\""), 0},
        {"state outside the table", "NFe", "XX", TpcnTipoAmbiente::taProducao, "NfeStatusServico",
         QStringLiteral("Sessão \"NFe_XX_P\", não encontrada no arquivo \"RORuNFeServicos\""), 0},
        {"homologation section without the address", "NFe", "SP", TpcnTipoAmbiente::taHomologacao,
         "NfeStatusServico",
         QStringLiteral("URL para o serviço \"NfeStatusServico\" não encontrada na sessão \"NFe_SP_H\" no arquivo "
                        "\"RORuNFeServicos\""),
         0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        double versao = 4.00;
        QString url;
        const QString msg = MensagemDe([&] {
            nfe.LerServicoDeParams(QString::fromLatin1(c.modelo), QString::fromLatin1(c.uf), c.amb,
                                   QString::fromLatin1(c.servico), versao, url);
        });
        // Address cases expect no exception and the version kept at 4.00. Error cases check only
        // the message.
        if (c.esperado.startsWith(QLatin1String("https://"))) {
            EXPECT_EQ(msg, QStringLiteral("<no exception>"));
            EXPECT_EQ(url, c.esperado);
            EXPECT_DOUBLE_EQ(versao, c.versao);
        } else {
            EXPECT_EQ(msg, c.esperado);
        }
    }

    // Only the 3.10 key: the address of 3.10, the version of the schema file (4.00).
    double versao = 4.00;
    QString url;
    nfe.LerServicoDeParams(QStringLiteral("NFCe"), QStringLiteral("RJ"), TpcnTipoAmbiente::taProducao,
                           QStringLiteral("NfeStatusServico"), versao, url);
    EXPECT_EQ(url, QStringLiteral("https://svrs/status310"));
    EXPECT_DOUBLE_EQ(versao, 4.00);
    // By now the lookups above have read the table through the counted hook.
    EXPECT_GT(nfe.leituras, 0);
}

TEST(Servicos, LookupByLayoutWithContingencyAuthority)
{
    test::TempDir tmp;
    Tocar(tmp.File(QStringLiteral("consStatServ_v4.00.xsd")));
    TRORuNFe nfe;
    Preparar(nfe, tmp, tmp.Path());
    // NFCe_SP_H's WSDL and SoapAction keys name other sections, from which the service and SOAP
    // action for the same versioned key are read.
    nfe.Configuracoes().WebServices().SetParams(Linhas(
        "[NFe_SP_H]\nNfeStatusServico_4.00=https://sp/status\n"
        "[NFe_SVC-AN_H]\nNfeStatusServico_4.00=https://svcan/status\n"
        "[NFe_SVC-RS_H]\nNfeStatusServico_4.00=https://svcrs/status\n"
        "[NFCe_SP_H]\nNfeStatusServico_4.00=https://nfce-sp/status\n"
        "WSDL=WS\nSoapAction=SOAP\n"
        "[WS]\nNfeStatusServico_4.00=http://ns/wsdl/NFeStatusServico4\n"
        "[SOAP]\nNfeStatusServico_4.00=http://ns/wsdl/NFeStatusServico4/nfeStatusServicoNF\n"));

    struct Caso {
        const char* nome;
        TpcnTipoEmissao forma;
        TpcnModeloDF modelo;
        const char* url;
    };
    // The SVC-AN and SVC-RS emission forms send NF-e lookups to those authorities' sections. The
    // addresses expected show the default state and environment resolve to SP homologation here.
    const Caso casos[] = {
        {"normal", TpcnTipoEmissao::teNormal, TpcnModeloDF::moNFe, "https://sp/status"},
        {"SVC-AN", TpcnTipoEmissao::teSVCAN, TpcnModeloDF::moNFe, "https://svcan/status"},
        {"SVC-RS", TpcnTipoEmissao::teSVCRS, TpcnModeloDF::moNFe, "https://svcrs/status"},
        {"NFC-e", TpcnTipoEmissao::teNormal, TpcnModeloDF::moNFCe, "https://nfce-sp/status"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe.Configuracoes().Geral().FormaEmissao = c.forma;
        nfe.Configuracoes().Geral().SetModeloDF(c.modelo);
        // -1 shows the layout overload sets the version itself, to the 4.00 of the schema file.
        double versao = -1;
        QString url, servico = QStringLiteral("stale"), soap = QStringLiteral("stale");
        nfe.LerServicoDeParams(TLayOut::LayNfeStatusServico, versao, url, servico, soap);
        EXPECT_EQ(url, QString::fromLatin1(c.url));
        EXPECT_DOUBLE_EQ(versao, 4.00);
        // Only the NFC-e section names WSDL and SoapAction sections, so for NF-e both outputs come
        // back empty over "stale".
        if (c.modelo == TpcnModeloDF::moNFCe) {
            EXPECT_EQ(servico, QStringLiteral("http://ns/wsdl/NFeStatusServico4"));
            EXPECT_EQ(soap, QStringLiteral("http://ns/wsdl/NFeStatusServico4/nfeStatusServicoNF"));
        } else {
            EXPECT_TRUE(servico.isEmpty());
            EXPECT_TRUE(soap.isEmpty());
        }
    }
    // The version text ignores the contingency authority.
    nfe.Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFe);
    nfe.Configuracoes().Geral().FormaEmissao = TpcnTipoEmissao::teSVCAN;
    EXPECT_EQ(nfe.LerVersaoDeParams(TLayOut::LayNfeStatusServico), QStringLiteral("4.00"));
}

TEST(Servicos, OverrideFileReplacesTheTableWhole)
{
    test::TempDir tmp;
    Tocar(tmp.File(QStringLiteral("consStatServ_v4.00.xsd")));
    QByteArray texto("\xEF\xBB\xBF");  // BOM
    // A line without "=" and a line with an empty key must both be ignored. The spaces around "="
    // and at the end of the value are trimmed.
    texto += "lixo sem igual\r\n[NFe_SP_P]\r\n=sem chave\r\nNfeStatusServico_4.00 = https://override/ação \r\n";
    {
        QFile f(tmp.File(QStringLiteral("RORuNFeServicos.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(texto);
    }
    // A file without a BOM must be read as Windows-1252 for its value to equal the case's expected
    // text.
    QByteArray ansi("[NFe_SP_P]\r\n; coment\xE1rio\r\nNfeStatusServico_4.00=https://ansi/a\xE7\xE3o\r\n");
    {
        QFile f(tmp.File(QStringLiteral("ansi.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ansi);
    }

    struct Caso {
        const char* nome;
        const char* arquivo;
        QString url;
    };
    const Caso casos[] = {
        {"UTF-8 with BOM and junk lines", "RORuNFeServicos.ini", QStringLiteral("https://override/ação")},
        {"Windows-1252", "ansi.ini", QStringLiteral("https://ansi/ação")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFe nfe;
        nfe.Configuracoes().Arquivos().SetIniServicos(tmp.File(QString::fromLatin1(c.arquivo)));
        nfe.Configuracoes().Arquivos().SetPathSchemas(tmp.Path());
        EXPECT_EQ(nfe.LerURLDeParams(QStringLiteral("NFe"), QStringLiteral("SP"), TpcnTipoAmbiente::taProducao,
                                     QStringLiteral("NfeStatusServico"), 4.00),
                  c.url);
        // Nothing of the built-in table is left, and the message still names the resource.
        EXPECT_EQ(MensagemDe([&] { nfe.LerURLDeParams(QStringLiteral("NFe"), QStringLiteral("RJ"),
                                                      TpcnTipoAmbiente::taProducao,
                                                      QStringLiteral("NfeStatusServico"), 4.00); }),
                  QStringLiteral("Sessão \"NFe_RJ_P\", não encontrada no arquivo \"RORuNFeServicos\""));
    }

    // The table is read once; a reload picks up a changed file.
    TRORuNFe nfe;
    nfe.Configuracoes().Arquivos().SetIniServicos(tmp.File(QStringLiteral("RORuNFeServicos.ini")));
    nfe.Configuracoes().Arquivos().SetPathSchemas(tmp.Path());
    const auto ler = [&] {
        return nfe.LerURLDeParams(QStringLiteral("NFe"), QStringLiteral("SP"), TpcnTipoAmbiente::taProducao,
                                  QStringLiteral("NfeStatusServico"), 4.00);
    };
    EXPECT_EQ(ler(), QStringLiteral("https://override/ação"));
    {
        QFile f(tmp.File(QStringLiteral("RORuNFeServicos.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[NFe_SP_P]\r\nNfeStatusServico_4.00=https://novo\r\n");
    }
    // The table is kept after the first read, so the changed file is not seen yet.
    EXPECT_EQ(ler(), QStringLiteral("https://override/ação"));
    // Params are cleared and LerParamsIni(false) is called; after that the new file's address is
    // returned.
    nfe.Configuracoes().WebServices().SetParams({});
    nfe.LerParamsIni(false);
    EXPECT_EQ(ler(), QStringLiteral("https://novo"));
}

TEST(Servicos, SchemaVersionsFromTheSchemaFolder)
{
    FISCAL_REQUIRE_SHARED(schemas, "schemas/PL_009_V4");
    test::TempDir tmp;
    const QString sp = QStringLiteral("SP");

    struct Caso {
        const char* nome;
        QStringList arquivos;  // empty: the shared schemas
        TLayOut layout;
        const char* versao;
    };
    // With the published schemas, status and voiding resolve to 4.00, registry to 2.00 and event
    // to 1.00. A folder holding only 3.10 gives 3.10. File names without a readable version, or
    // only a newer 5.00 file, give "4.00".
    const Caso casos[] = {
        {"status with the published schemas", {}, TLayOut::LayNfeStatusServico, "4.00"},
        {"registry", {}, TLayOut::LayNfeCadastro, "2.00"},
        {"event", {}, TLayOut::LayNFeEvento, "1.00"},
        {"voiding with the published schemas", {}, TLayOut::LayNfeInutilizacao, "4.00"},
        {"status with only 3.10", {QStringLiteral("consStatServ_v3.10.xsd")}, TLayOut::LayNfeStatusServico, "3.10"},
        {"voiding with only inutNFe 3.10", {QStringLiteral("inutNFe_v3.10.xsd")}, TLayOut::LayNfeInutilizacao, "3.10"},
        {"file names without a version",
         {QStringLiteral("consStatServ_v.xsd"), QStringLiteral("consStatServ_vX.xsd")},
         TLayOut::LayNfeStatusServico,
         "4.00"},
        {"newer schema only", {QStringLiteral("consStatServ_v5.00.xsd")}, TLayOut::LayNfeStatusServico, "4.00"},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString pasta = schemas;
        if (!c.arquivos.isEmpty()) {
            // Each case with its own files gets a fresh numbered folder, so files never mix
            // between cases.
            pasta = tmp.File(QString::number(++n));
            ASSERT_TRUE(QDir().mkpath(pasta));
            for (const QString& a : c.arquivos)
                Tocar(pasta + QLatin1Char('/') + a);
        }
        TRORuNFe nfe;
        Preparar(nfe, tmp, pasta);
        // SP production with the default model makes the layout lookup read NFe_SP_P, the section
        // compared below.
        nfe.Configuracoes().WebServices().SetUF(sp);
        nfe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
        EXPECT_EQ(nfe.LerVersaoDeParams(c.layout), QString::fromLatin1(c.versao));
        // The address always comes from the 4.00 key.
        double v = 0;
        QString url, url400;
        nfe.LerServicoDeParams(c.layout, v, url);
        v = 4.00;
        // Whatever the schema version, the address must equal the one stored under the 4.00 key of
        // that section.
        nfe.LerDeParams(QStringLiteral("NFe_SP_P"), LayOutToServico(c.layout), v, url400);
        EXPECT_EQ(url, url400);
        EXPECT_FALSE(url.isEmpty());
    }
}

TEST(Servicos, SchemaFileLookup)
{
    FISCAL_REQUIRE_SHARED(schemas, "schemas/PL_009_V4");
    test::TempDir tmp;
    TRORuNFe nfe;
    Preparar(nfe, tmp, schemas);
    const QString pasta = PathWithDelim(schemas);

    // Registry asked at 4.00 falls to the v2.00 file. Status asked at 1.00 has no file that old,
    // so the name is empty.
    EXPECT_EQ(nfe.GerarNomeArqSchema(TLayOut::LayNfeStatusServico, 4.00), pasta + QStringLiteral("consStatServ_v4.00.xsd"));
    EXPECT_EQ(nfe.GerarNomeArqSchema(TLayOut::LayNfeCadastro, 4.00), pasta + QStringLiteral("consCad_v2.00.xsd"));
    EXPECT_EQ(nfe.GerarNomeArqSchema(TLayOut::LayNfeStatusServico, 1.00), QString());
    // Built without looking at the folder.
    EXPECT_EQ(nfe.GerarNomeArqSchemaEvento(TSchemaNFe::schcancNFe, 1.00), pasta + QStringLiteral("e110111_v1.00.xsd"));
    EXPECT_EQ(nfe.GerarNomeArqSchemaEvento(TSchemaNFe::schcancNFe, 0), QString());

    // Exact name without regard to case, and the older-version fallback alike.
    const QString outra = tmp.File(QStringLiteral("caixa"));
    ASSERT_TRUE(QDir().mkpath(outra));
    Tocar(outra + QStringLiteral("/nfe_v3.10.xsd"));
    Tocar(outra + QStringLiteral("/CONSSTATSERV_V4.00.XSD"));
    Tocar(outra + QStringLiteral("/consCad.xsd"));
    nfe.Configuracoes().Arquivos().SetPathSchemas(outra);
    struct Caso {
        const char* nome;
        const char* schema;
        double versao;
        const char* arquivo;
        double versaoFinal;
    };
    // A name matches regardless of case and comes back with the file's own case. An older version
    // is found the same way and reported in the version. Version 0 asks for the bare name. When
    // nothing fits, the name is emptied and the version set to 0.
    const Caso casos[] = {
        {"exact name in another case", "consStatServ", 4.00, "CONSSTATSERV_V4.00.XSD", 4.00},
        {"older version in another case", "Nfe", 4.00, "nfe_v3.10.xsd", 3.10},
        {"version 0 wants the bare name", "consCad", 0, "consCad.xsd", 0},
        {"nothing fits", "consSitNFe", 4.00, "", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        double v = c.versao;
        QString arq = QStringLiteral("stale");
        nfe.AchaArquivoSchema(QString::fromLatin1(c.schema), v, arq);
        EXPECT_EQ(arq, *c.arquivo ? PathWithDelim(outra) + QString::fromLatin1(c.arquivo) : QString());
        EXPECT_DOUBLE_EQ(v, c.versaoFinal);
    }
    double v = 4.00;
    QString arq = QStringLiteral("kept");
    // An empty schema name leaves both outputs untouched.
    nfe.AchaArquivoSchema(QString(), v, arq);
    EXPECT_EQ(arq, QStringLiteral("kept"));
    EXPECT_DOUBLE_EQ(v, 4.00);

    // A folder without schemas, and one that does not exist.
    for (const QString& vazia : {tmp.File(QStringLiteral("vazia")), tmp.File(QStringLiteral("nao-existe"))}) {
        SCOPED_TRACE(vazia.toStdString());
        // "vazia" holds only a .txt file. Both it and the missing folder must raise the same
        // message, which ends with PathSchemas as the component stores it.
        QDir().mkpath(tmp.File(QStringLiteral("vazia")));
        Tocar(tmp.File(QStringLiteral("vazia/leia.txt")));
        nfe.Configuracoes().Arquivos().SetPathSchemas(vazia);
        double v2 = 4.00;
        QString a;
        const QString esperado = QStringLiteral("Nenhum arquivo de Schema encontrado na pasta: \r\n") +
                                 nfe.Configuracoes().Arquivos().PathSchemas();
        EXPECT_EQ(MensagemDe([&] { nfe.AchaArquivoSchema(QStringLiteral("consStatServ"), v2, a); }), esperado);
        // LerVersaoDeParams scans the same folder and fails with the same text.
        EXPECT_EQ(MensagemDe([&] { nfe.LerVersaoDeParams(TLayOut::LayNfeStatusServico); }), esperado);
    }
}

TEST(Servicos, SchemaVersionTexts)
{
    TRORuNFe nfe;
    struct Nome {
        const char* arquivo;
        const char* versao;
    };
    // The version is the text after the first "_v" minus the last four characters.
    // "consStatServ_v4.00" gives "4.0", and "a_vb_v1.00.xsd" gives "b_v1.00". A name without "_v",
    // or with nothing between "_v" and ".xsd", gives an empty text.
    for (const Nome& c : {Nome{"consStatServ_v4.00.xsd", "4.00"}, Nome{"consStatServ.xsd", ""},
                          Nome{"consStatServ_v4.00", "4.0"}, Nome{"consStatServ_v.xsd", ""},
                          Nome{"a_vb_v1.00.xsd", "b_v1.00"}}) {
        SCOPED_TRACE(c.arquivo);
        EXPECT_EQ(nfe.ExtrairVersaoNomeArquivoSchema(QString::fromLatin1(c.arquivo)), QString::fromLatin1(c.versao));
    }
    // Zero and negative versions give an empty text, and 3.1 is written with two decimals as
    // "3.10". Parsing accepts a comma or a dot and turns unreadable text into 0.
    EXPECT_EQ(nfe.VersaoSchemaDoubleToString(0), QString());
    EXPECT_EQ(nfe.VersaoSchemaDoubleToString(-1), QString());
    EXPECT_EQ(nfe.VersaoSchemaDoubleToString(3.1), QStringLiteral("3.10"));
    EXPECT_DOUBLE_EQ(nfe.VersaoSchemaStringToDouble(QStringLiteral("3.10")), 3.10);
    EXPECT_DOUBLE_EQ(nfe.VersaoSchemaStringToDouble(QStringLiteral("3,10")), 3.10);
    EXPECT_DOUBLE_EQ(nfe.VersaoSchemaStringToDouble(QStringLiteral("X")), 0);
}
