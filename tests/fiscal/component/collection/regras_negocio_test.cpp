/*
 * Tests the business-rule check of a loaded invoice against the exact report text it produces. In
 * most tests, Conferir drives each case: it loads a fixture NFC-e or NF-e into a fresh component
 * and uses Corrigir to put it into a state the check accepts. It then applies one change, rebuilds
 * the access key, runs ValidarRegrasdeNegocios with a fixed clock at the emission instant, and
 * compares the report and result with what Relatorio builds from the expected codes and kTextos.
 * Small helpers apply changes that several cases share. The last tests check the collection-wide
 * report, that each run replaces the previous report, that published invoices pass the total and
 * time rules, and that other models and empty invoices are handled.
 */
#include "fiscal/base/access_key.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/core/clock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace fiscal;

namespace {

// Relative paths into the shared test data; REQUIRE_FIXTURES repeats both strings literally, so a
// rename has to touch both places.
const char* const kNFCe = "fixtures/xml/signNFe_modelo_65.xml";
const char* const kNFe = "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml";

// The authority's rejection texts, by code ("769-55" is the NF-e form of 769).
const std::map<QString, const char*> kTextos = {
    {"207", "207-Rejeição: CNPJ do emitente inválido"},
    {"208", "208-Rejeição: CNPJ do destinatário inválido"},
    {"209", "209-Rejeição: IE do emitente inválida "},
    {"226", "226-Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
    {"228", "228-Rejeição: Data de Emissão muito atrasada"},
    {"229", "229-Rejeição: IE do emitente não informada"},
    {"237", "237-Rejeição: CPF do destinatário inválido"},
    {"252", "252-Rejeição: Ambiente informado diverge do Ambiente de recebimento (Tipo do ambiente da NF-e difere do ambiente do Web Service)"},
    {"253", "253-Rejeição: Digito Verificador da chave de acesso composta inválida"},
    {"254", "254-Rejeição: NF-e complementar não possui NF referenciada"},
    {"255", "255-Rejeição: NF-e complementar possui mais de uma NF referenciada"},
    {"269", "269-Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada"},
    {"270", "270-Rejeição: Código Município do Fato Gerador: dígito inválido"},
    {"271", "271-Rejeição: Código Município do Fato Gerador: difere da UF do emitente"},
    {"272", "272-Rejeição: Código Município do Emitente: dígito inválido"},
    {"273", "273-Rejeição: Código Município do Emitente: difere da UF do emitente"},
    {"276", "276-Rejeição: Código Município do Local de Retirada: dígito inválido"},
    {"277", "277-Rejeição: Código Município do Local de Retirada: difere da UF do Local de Retirada"},
    {"278", "278-Rejeição: Código Município do Local de Entrega: dígito inválido"},
    {"279", "279-Rejeição: Código Município do Local de Entrega: difere da UF do Local de Entrega"},
    {"287", "287-Rejeição: Código Município do FG - ISSQN: dígito inválido [nItem: "},
    {"321", "321-Rejeição: NF-e devolução não possui NF referenciada"},
    {"323", "323-Rejeição: CNPJ autorizado para download inválido"},
    {"325", "325-Rejeição: CPF autorizado para download inválido"},
    {"348", "348-Rejeição: NFC-e com grupo RECOPI [nItem: "},
    {"370", "370-Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido"},
    {"461", "461-Rejeição: Informado campos de percentual de GLP e/ou GLGNn e/ou GLGNi para produto diferente de GLP [nItem: "},
    {"489", "489-Rejeição: CNPJFab informado inválido (DV ou zeros) [nItem: "},
    {"502", "502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
    {"504", "504-Rejeição: Data de Entrada/Saída posterior ao permitido"},
    {"505", "505-Rejeição: Data de Entrada/Saída anterior ao permitido"},
    {"506", "506-Rejeição: Data de Saída menor que a Data de Emissão"},
    {"509", "509-Rejeição: Informado código de município diferente de \"9999999\" para operação com o exterior"},
    {"513", "513-Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF retirada = \"EX\""},
    {"515", "515-Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF entrega = \"EX\""},
    {"528", "528-Rejeição: Valor do ICMS difere do produto BC e Alíquota [nItem: "},
    {"530", "530-Rejeição: Operação com tributação de ISSQN sem informar a Inscrição Municipal [nItem: "},
    {"531", "531-Rejeição: Total da BC ICMS difere do somatório dos itens"},
    {"532", "532-Rejeição: Total do ICMS difere do somatório dos itens"},
    {"533", "533-Rejeição: Total da BC ICMS-ST difere do somatório dos itens"},
    {"534", "534-Rejeição: Total do ICMS-ST difere do somatório dos itens"},
    {"535", "535-Rejeição: Total do Frete difere do somatório dos itens"},
    {"536", "536-Rejeição: Total do Seguro difere do somatório dos itens"},
    {"537", "537-Rejeição: Total do Desconto difere do somatório dos itens"},
    {"538", "538-Rejeição: Total do IPI difere do somatório dos itens"},
    {"542", "542-Rejeição: CNPJ do Transportador inválido"},
    {"543", "543-Rejeição: CPF do Transportador inválido"},
    {"544", "544-Rejeição: IE do Transportador inválida"},
    {"556", "556-Justificativa de entrada em contingência não deve ser informada para tipo de emissão normal"},
    {"557", "557-A Justificativa de entrada em contingência deve ser informada"},
    {"558", "558-Rejeição: Data de entrada em contingência posterior a data de recebimento"},
    {"559", "559-Rejeição: UF do Transportador não informada"},
    {"564", "564-Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
    {"569", "569-Rejeição: Data de entrada em contingência muito atrasada"},
    {"570", "570-Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC"},
    {"571", "571-Rejeição: Tipo de Emissão informado diferente de 3 para contingência SCAN"},
    {"601", "601-Rejeição: Total do II difere do somatório dos itens"},
    {"602", "602-Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ICMS"},
    {"603", "603-Rejeição: Total da COFINS difere do somatório dos itens sujeitos ao ICMS"},
    {"604", "604-Rejeição: Total do vOutro difere do somatório dos itens"},
    {"610", "610-Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF."},
    {"611", "611-Rejeição: GTIN (cEAN) inválido [nItem: "},
    {"612", "612-Rejeição: GTIN da unidade tributável (cEANTrib) inválido [nItem: "},
    {"625", "625-Rejeição: Inscrição SUFRAMA deve ser informada na venda com isenção para ZFM [nItem: "},
    {"678", "678-Rejeição: NF referenciada com UF diferente da NF-e complementar"},
    {"685", "685-Rejeição: Total do Valor Aproximado dos Tributos difere do somatório dos itens"},
    {"701", "701-Rejeição: Versão inválida"},
    {"703", "703-Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
    {"704", "704-Rejeição: NFC-e com Data-Hora de emissão atrasada"},
    {"705", "705-Rejeição: NFC-e com data de entrada/saída"},
    {"706", "706-Rejeição: NFC-e para operação de entrada"},
    {"707", "707-NFC-e para operação interestadual ou com o exterior"},
    {"708", "708-Rejeição: NFC-e não pode referenciar documento fiscal"},
    {"709", "709-Rejeição: NFC-e com formato de DANFE inválido"},
    {"710", "710-Rejeição: NF-e com formato de DANFE inválido"},
    {"711", "711-Rejeição: NF-e com contingência off-line"},
    {"712", "712-Rejeição: NF-e com contingência off-line"},
    {"713", "713-Rejeição: Tipo de Emissão diferente de 6 ou 7 para contingência da SVC acessada"},
    {"715", "715-Rejeição: Rejeição: NFC-e com finalidade inválida"},
    {"716", "716-Rejeição: NFC-e em operação não destinada a consumidor final"},
    {"717", "717-Rejeição: NFC-e em operação não presencial"},
    {"718", "718-Rejeição: NFC-e não deve informar IE de Substituto Tributário"},
    {"721", "721-Rejeição: Operação interestadual deve informar CNPJ ou CPF"},
    {"723", "723-Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final"},
    {"724", "724-Rejeição: NF-e sem o nome do destinatário"},
    {"725", "725-Rejeição: NFC-e com CFOP inválido [nItem: "},
    {"726", "726-Rejeição: NF-e sem a informação de endereço do destinatário"},
    {"727", "727-Rejeição: Operação com Exterior e UF diferente de EX"},
    {"729", "729-Rejeição: NFC-e com informação da IE do destinatário"},
    {"730", "730-Rejeição: NFC-e com Inscrição Suframa"},
    {"736", "736-Rejeição: NFC-e com grupo de Veículos novos [nItem: "},
    {"737", "737-Rejeição: NFC-e com grupo de Medicamentos [nItem: "},
    {"738", "738-Rejeição: NFC-e com grupo de Armamentos [nItem: "},
    {"740", "740-Rejeição: NFC-e com CST 51-Diferimento [nItem: "},
    {"741", "741-Rejeição: NFC-e com Partilha de ICMS entre UF [nItem: "},
    {"742", "742-Rejeição: NFC-e com grupo do IPI [nItem: "},
    {"743", "743-Rejeição: NFC-e com grupo do II [nItem: "},
    {"746", "746-Rejeição: NFC-e com grupo do PIS-ST [nItem: "},
    {"749", "749-Rejeição: NFC-e com grupo da COFINS-ST [nItem: "},
    {"753", "753-Rejeição: NFC-e com Frete"},
    {"754", "754-Rejeição: NFC-e com dados do Transportador"},
    {"755", "755-Rejeição: NFC-e com dados de Retenção do ICMS no Transporte"},
    {"756", "756-Rejeição: NFC-e com dados do veículo de Transporte"},
    {"757", "757-Rejeição: NFC-e com dados de Reboque do veículo de Transporte"},
    {"758", "758-Rejeição: NFC-e com dados do Vagão de Transporte"},
    {"759", "759-Rejeição: NFC-e com dados da Balsa de Transporte"},
    {"760", "760-Rejeição: NFC-e com dados de cobrança (Fatura, Duplicata)"},
    {"762", "762-Rejeição: NFC-e com dados de compras (Empenho, Pedido, Contrato)"},
    {"763", "763-Rejeição: NFC-e com dados de aquisição de Cana"},
    {"766", "766-Rejeição: NFC-e com CST 50-Suspensão [nItem: "},
    {"767", "767-Rejeição: NFC-e com somatório dos pagamentos diferente do total da Nota Fiscal"},
    {"768", "768-Rejeição: NF-e não deve possuir o grupo de Formas de Pagamento"},
    {"769", "769-Rejeição: NFC-e deve possuir o grupo de Formas de Pagamento"},
    {"769-55", "769-Rejeição: NF-e deve possuir o grupo de Formas de Pagamento"},
    {"771", "771-Rejeição: Operação Interestadual e UF de destino com EX"},
    {"772", "772-Rejeição: Operação Interestadual e UF de destino igual à UF do emitente"},
    {"773", "773-Rejeição: Operação Interna e UF de destino difere da UF do emitente - não presencial"},
    {"774", "774-Rejeição: NFC-e com indicador de item não participante do total [nItem: "},
    {"777", "777-Rejeição: Obrigatória a informação do NCM completo [nItem: "},
    {"782", "782-Rejeição: NFC-e não é autorizada pelo SCAN"},
    {"783", "783-Rejeição: NFC-e não é autorizada pela SVC"},
    {"785", "785-Rejeição: NFC-e com entrega a domicílio não permitida pela UF"},
    {"786", "786-Rejeição: NFC-e de entrega a domicílio sem dados do Transportador"},
    {"787", "787-Rejeição: NFC-e de entrega a domicílio sem a identificação do destinatário"},
    {"789", "789-Rejeição: NFC-e para destinatário contribuinte de ICMS"},
    {"790", "790-Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS"},
    {"794", "794-Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio"},
    {"795", "795-Rejeição: Total do ICMS desonerado difere do somatório dos itens"},
    {"854", "854-Rejeição: Unidade Tributável (tag:uTrib) incompatível com produto informado [nItem: "},
    {"855", "855-Rejeição: Somatório percentuais de GLP derivado do petróleo, GLGNn e GLGNi diferente de 100 [nItem: "},
    {"856", "856-Rejeição: Campo valor de partida não preenchido para produto GLP [nItem: "},
    {"857", "857-Rejeição: Número da parcela inválido ou não informado"},
    {"859", "859-Rejeição: Total do FCP retido anteriormente por Substituição Tributária difere do somatório dos itens"},
    {"861", "861-Rejeição: Total do FCP difere do somatório dos itens"},
    {"862", "862-Rejeição: Total do FCP ST difere do somatório dos itens"},
    {"863", "863-Rejeição: Total do IPI devolvido difere do somatório dos itens"},
    {"864", "864-Rejeição: NF-e com indicativo de Operação presencial, fora do estabelecimento e não informada NF referenciada"},
    {"865", "865-Rejeição: Total dos pagamentos menor que o total da nota"},
    {"866", "866-Rejeição: Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota"},
    {"867", "867-Rejeição: Data de vencimento da parcela não informada ou menor que a Data de vencimento da parcela anterior"},
    {"868", "868-Rejeição: Grupos Veiculo Transporte e Reboque não devem ser informados"},
    {"869", "869-Rejeição: Valor do troco incorreto"},
    {"870", "870-Rejeição: Data de validade incompatível com data de fabricação [nItem: "},
    {"871", "871-Rejeição: O campo Meio de Pagamento deve ser preenchido com a opção Sem Pagamento"},
    {"872", "872-Rejeição: Soma do valor das parcelas difere do Valor Líquido da Fatura"},
    {"873", "873-Rejeição: Operação com medicamentos e não informado os campos de rastreabilidade [nItem: "},
    {"877", "877-Rejeição: Data de fabricação maior que a data de processamento [nItem: "},
    {"879", "879-Rejeição: Informado item Produzido em Escala NÃO Relevante e não informado CNPJ do Fabricante [nItem: "},
    {"882", "882-Rejeição: GTIN (cEAN) com prefixo inválido [nItem: "},
    {"884", "884-Rejeição: GTIN da unidade tributável (cEANTrib) com prefixo inválido [nItem: "},
    {"885", "885-Rejeição: GTIN informado, mas não informado o GTIN da unidade tributável [nItem: "},
    {"886", "886-Rejeição: GTIN da unidade tributável informado, mas não informado o GTIN [nItem: "},
    {"889", "889-Rejeição: Obrigatória a informação do GTIN para o produto [nItem: "},
    {"894", "894-Rejeição: Data de vencimento da parcela não informada ou menor que Data de Emissão"},
    {"895", "895-Rejeição: Valor do Desconto da Fatura maior que Valor Original da Fatura"},
    {"896", "896-Rejeição: Valor Liquido da Fatura difere do Valor Original menos o Valor do Desconto"},
    {"897", "897-Rejeição: Código numérico em formato inválido "},
    {"899", "899-Rejeição: Informado incorretamente o campo meio de pagamento"},
};

// TDateTime values here count days, so this is one second as a fraction of a day: emissao + 301 *
// kSegundo is 301 s after the emission, while emissao - 31 is 31 days before it.
constexpr double kSegundo = 1.0 / 86400.0;

// Builds the exact text the check should leave for invoice number nNF: a header line, then one
// CRLF-terminated line per code in the given order. For "777@2" it writes the kTextos entry for
// 777, which ends in "[nItem: ", then "2]".
QString Relatorio(int nNF, const QStringList& codigos)
{
    // A passing invoice leaves an empty report, so an empty code list yields an empty string and
    // not a bare header.
    if (codigos.isEmpty())
        return QString();
    QString r = QStringLiteral("Erro(s) nas Regras de negócios da nota: ") + QString::number(nNF) + QStringLiteral("\r\n");
    for (const QString& c : codigos) {
        // "777@2": the item rule 777 on item 2
        const QString codigo = c.section(QLatin1Char('@'), 0, 0);
        // Only the part before '@' is looked up, so "769-55" keeps its own key and selects the
        // NF-e wording of rejection 769.
        const auto t = kTextos.find(codigo);
        if (t == kTextos.end()) {
            // An unknown code fails the running test and its line is dropped, so the report
            // comparison that follows fails as well instead of silently matching.
            ADD_FAILURE() << "no text for " << codigo.toStdString();
            continue;
        }
        r += QString::fromUtf8(t->second);
        // Only codes carrying '@' get the item number and a closing bracket; everything after the
        // first '@' is copied as written.
        if (c.contains(QLatin1Char('@')))
            r += c.section(QLatin1Char('@'), 1) + QLatin1Char(']');
        r += QStringLiteral("\r\n");
    }
    return r;
}

// Sets the Id to "NFe" plus a key generated from the current UF code, emission date, issuer
// document, series, number, emission type, numeric code and model. Running it after a change keeps
// 502 and 253 quiet, so a case sees only the rule it targets. The emission type enters as the
// integer of its text form.
void Rechavear(TNFe& n)
{
    n.infNFe.ID = QStringLiteral("NFe") + GerarChaveAcesso(n.Ide.cUF, n.Ide.dEmi, n.Emit.CNPJCPF, n.Ide.serie,
                                                           n.Ide.nNF, TpEmisToStr(n.Ide.tpEmis).toInt(), n.Ide.cNF,
                                                           n.Ide.modelo);
}

// What a case may change: the invoice, the component's settings and the clock.
struct Cenario {
    // References into the component Conferir builds for one case; they stay valid only while that
    // case's iteration runs.
    TNFe& n;
    TConfiguracoesNFe& conf;
    // The clock ScopedClock installs for the case; moving it changes the reception time that the
    // time rules compare against.
    FixedClock& relogio;
    // A copy of Ide.dEmi taken after Corrigir and before the case's change, so the helpers compute
    // dates from the corrected emission.
    TDateTime emissao;

    // The check runs this many seconds after the emission.
    void Depois(double segundos) { relogio.SetInstant(ToQDateTime(emissao + segundos * kSegundo)); }
    // Zero-based, while reports number items from one: a rule hit through Item(1) is expected as
    // "@2".
    TDetCollectionItem& Item(int i = 0) { return n.Det[i]; }
};

// Chooses which fixture Conferir loads and which branch of Corrigir runs.
enum class Base { NFCe, NFe };

// A valid NFC-e 4.00 of Paraná and a valid NF-e 4.00 of São Paulo, made from the published
// documents: what they carry that the authority would refuse is put right here.
void Corrigir(Base base, TNFe& n, TConfiguracoesNFe& conf)
{
    // Cases move one side of these settings out of step with the invoice: tpAmb set to production
    // gives 252, FormaEmissao set to SCAN gives 571, and SVC gives 713.
    conf.WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao;
    conf.Geral().FormaEmissao = TpcnTipoEmissao::teNormal;
    if (base == Base::NFCe) {
        // the issuer's municipality and IE are not real ones: this issuer moves to Paraná
        conf.WebServices().SetUF(QStringLiteral("PR"));
        // The UF code, issuer UF and web-service UF agree here; the SetUF("SP") case breaks only
        // the last and gets 226. The municipality code 4108809 is what cases alter in its final
        // digit to 4108808 to get the digit errors 270, 272, 276, 278 and 287.
        n.Ide.cUF = 41;
        n.Emit.EnderEmit.UF = QStringLiteral("PR");
        n.Emit.EnderEmit.cMun = n.Ide.cMunFG = 4108809;
        n.Emit.IE = QStringLiteral("9077361720");
        // A normal emission must carry no justification and no contingency time, or 556 follows;
        // the next two lines clear both, and two cases restore one of them to show it.
        n.Ide.tpEmis = TpcnTipoEmissao::teNormal;  // stored in off-line contingency
        n.Ide.xJust.clear();
        n.Ide.dhCont = 0;
        // cNF must differ from nNF; the case that sets cNF back to nNF gets 897.
        n.Ide.cNF = 10293847;  // equal to the number
        // Both GTIN fields of item 2 get the no-GTIN marker, which the GTIN rules accept. The item
        // cases then write values into item 1 or clear item 2's fields to reach 611, 612 and 882
        // to 889.
        n.Det[1].Prod.cEAN = QStringLiteral("SEM GTIN");
        n.Det[1].Prod.cEANTrib = QStringLiteral("SEM GTIN");
    } else {
        conf.WebServices().SetUF(QStringLiteral("SP"));
        // Several rules shown here, the payment group and the GTIN demand among them, apply to
        // 4.00; cases that switch to 3.10 show them lifted.
        n.infNFe.SetVersao(4.0);
        n.Det[0].Prod.cEAN = QStringLiteral("SEM GTIN");
        n.Det[0].Prod.cEANTrib = QStringLiteral("SEM GTIN");
        // A 4.00 NF-e without payments gets 769-55, so one bank-slip payment of 833.12 is added;
        // TotalNF edits this entry, and the change and devolution cases pay amounts that add up to
        // the same 833.12.
        TpagCollectionItem& p = n.pag.New();
        p.tPag = TpcnFormaPagamento::fpBoletoBancario;
        p.vPag = Currency(833.12);
    }
    // Runs last because the key depends on cUF, cNF and tpEmis, which were changed above.
    Rechavear(n);
}

// One row of a case table: a label used in failure messages, the change to apply, and the expected
// codes.
struct Caso {
    const char* nome;
    std::function<void(Cenario&)> mudar;
    // An empty list means the invoice must pass and leave an empty report.
    QStringList esperadas;  // codes in report order; "code@item" for item rules
    // True keeps the Id made by Corrigir, so a change to a key field or to the Id itself reaches
    // 502 or 253.
    bool manterChave = false;
};

// Each case changes the valid invoice and expects exactly these messages, in this order.
void Conferir(Base base, std::initializer_list<Caso> casos)
{
    // Resolved once; every case reloads the file, so no case sees another's changes.
    const QString caminho = test::SharedPath(QString::fromLatin1(base == Base::NFCe ? kNFCe : kNFe));
    ASSERT_FALSE(caminho.isEmpty());
    for (const Caso& caso : casos) {
        try {
            // A new component per case gives fresh settings and a collection holding only the
            // loaded invoice, which is entry 0.
            TRORuNFe componente;
            // A failing ASSERT returns from Conferir, so the remaining cases of this call are
            // skipped as well.
            ASSERT_TRUE(componente.NotasFiscais().LoadFromFile(caminho));
            NotaFiscal& nota = componente.NotasFiscais()[0];
            TNFe& n = nota.NFe();
            Corrigir(base, n, componente.Configuracoes());
            // The clock starts at the emission instant, so without Depois the check's reception
            // time equals dEmi; ScopedClock keeps it installed until the iteration ends.
            FixedClock relogio(ToQDateTime(n.Ide.dEmi));
            ScopedClock escopo(&relogio);
            Cenario c{n, componente.Configuracoes(), relogio, n.Ide.dEmi};
            caso.mudar(c);
            // Re-keying comes after the change so that key fields altered by the case are folded
            // into the Id.
            if (!caso.manterChave)
                Rechavear(n);
            const bool ok = nota.ValidarRegrasdeNegocios();
            // The whole text is compared, so wording, order and item numbers all have to match.
            EXPECT_EQ(nota.ErroRegrasdeNegocios(), Relatorio(n.Ide.nNF, caso.esperadas)) << caso.nome;
            // The result must be true exactly when no code is expected.
            EXPECT_EQ(ok, caso.esperadas.isEmpty()) << caso.nome;
        } catch (const std::exception& e) {
            // An exception from loading, a helper or the check fails only this case; the loop goes
            // on with the next one.
            ADD_FAILURE() << caso.nome << " raised: " << e.what();
        }
    }
}

// Names the two fixtures Conferir loads, with the same relative paths as kNFCe and kNFe.
#define REQUIRE_FIXTURES()                                      \
    FISCAL_REQUIRE_SHARED(nfceFixture, "fixtures/xml/signNFe_modelo_65.xml"); \
    FISCAL_REQUIRE_SHARED(nfeFixture, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml")

// Moves the NFC-e's issuer to São Paulo, consistently.
void ParaSP(Cenario& c)
{
    // UF code, issuer UF, both municipalities, IE and web-service UF all move together, so the SP
    // off-line case expects only 712 and none of the state or IE codes.
    c.n.Ide.cUF = 35;
    c.n.Emit.EnderEmit.UF = QStringLiteral("SP");
    c.n.Emit.EnderEmit.cMun = 3550308;
    c.n.Ide.cMunFG = 3550308;
    c.n.Emit.IE = QStringLiteral("112006603110");
    c.conf.WebServices().SetUF(QStringLiteral("SP"));
}

void OffLine(Cenario& c)
{
    // Off-line needs a justification (557 without it) and a contingency entry no later than the
    // reception (558 otherwise); using the emission time satisfies both while the clock is
    // unchanged.
    c.n.Ide.tpEmis = TpcnTipoEmissao::teOffLine;
    c.n.Ide.xJust = QStringLiteral("Sem acesso ao servidor");
    c.n.Ide.dhCont = c.emissao;
}

// Home delivery with carrier and recipient address.
void EntregaDomicilio(Cenario& c)
{
    // On an NFC-e, home delivery is accepted with a carrier document and name (786 without them)
    // and a recipient or delivery street (787 without them); these lines supply both, and cases
    // remove one at a time.
    c.n.Ide.indPres = TpcnPresencaComprador::pcEntregaDomicilio;
    c.n.Transp.modFrete = TpcnModalidadeFrete::mfContaEmitente;
    c.n.Transp.Transporta.CNPJCPF = QStringLiteral("58716523000119");
    c.n.Transp.Transporta.xNome = QStringLiteral("TRANSPORTES LTDA");
    c.n.Dest.EnderDest.xLgr = QStringLiteral("RUA DAS FLORES");
}

// Complementary purpose: an NFC-e gets 715, an NF-e gets 254 until exactly one reference is added.
void Complementar(Cenario& c) { c.n.Ide.finNFe = TpcnFinalidadeNFe::fnComplementar; }

// The NF-e's recipient abroad.
void DestinoExterior(Cenario& c, int cMun)
{
    // Operation abroad, UF EX and a non-taxpayer recipient together; cMun 9999999 passes, any
    // other code gets 509, and a taxpayer recipient gets 790.
    c.n.Ide.idDest = TpcnDestinoOperacao::doExterior;
    c.n.Dest.EnderDest.UF = QStringLiteral("EX");
    c.n.Dest.EnderDest.cMun = cMun;
    c.n.Dest.indIEDest = TpcnindIEDest::inNaoContribuinte;
}

// Replaces all installments with one per pair, numbered 1, 2, ... in the order given; the first
// value is days from the emission day, the second the amount.
void Parcelas(Cenario& c, std::initializer_list<std::pair<double, double>> diasValores)
{
    c.n.Cobr.Dup.Clear();
    int i = 0;
    for (auto [dias, valor] : diasValores) {
        TDupCollectionItem& d = c.n.Cobr.Dup.New();
        d.nDup = QString::number(++i);
        // DateOf drops the time of day, so 0 means due on the emission day itself, which the case
        // with one installment of 883.12 shows is accepted.
        d.dVenc = DateOf(c.emissao) + dias;
        d.vDup = Currency(valor);
    }
}

// Replaces all payments, keeping their order, and sets the change amount, which defaults to zero.
void Pagamentos(Cenario& c, std::initializer_list<std::pair<TpcnFormaPagamento, double>> pags, double troco = 0)
{
    c.n.pag.Clear();
    for (auto [forma, valor] : pags) {
        TpagCollectionItem& p = c.n.pag.New();
        p.tPag = forma;
        p.vPag = Currency(valor);
    }
    c.n.pag.vTroco = Currency(troco);
}

// Fills an item's fuel group with the product code used throughout, a starting value of 1, the
// three shares and a "KG" unit; shares of 100, 0, 0 pass, while 50, 30, 10 add to 90 and give 855.
void GLP(TDetCollectionItem& d, double pGLP, double pGNn, double pGNi)
{
    d.Prod.comb->cProdANP = 210203001;
    // A starting value of 1 keeps 856 quiet; the NF-e case clears it to get 856.
    d.Prod.comb->vPart = Currency(1);
    d.Prod.comb->pGLP = Currency(pGLP);
    d.Prod.comb->pGNn = Currency(pGNn);
    d.Prod.comb->pGNi = Currency(pGNi);
    // Cases overwrite the unit afterwards: "kg" still passes, so case does not matter, while "L"
    // gives 854.
    d.Prod.uTrib = QStringLiteral("KG");
}

// ICMS of the NF-e's item and totals: base, rate, value.
void ICMS(Cenario& c, double vBC, double pICMS, double vICMS)
{
    // Writes the same base and value into item 1 and the totals so 531 and 532 stay quiet and only
    // 528 is tested. With base 100 and rate 18 the product is 18.00: 18.01 passes, while 18.02 and
    // 17.98 give 528, so one cent of difference is tolerated and two are not.
    TICMS& i = c.Item().Imposto.ICMS;
    i.vBC = Currency(vBC);
    i.pICMS = Currency(pICMS);
    i.vICMS = Currency(vICMS);
    c.n.Total.ICMSTot.vBC = i.vBC;
    c.n.Total.ICMSTot.vICMS = i.vICMS;
}

// The NF-e's total and its single payment.
void TotalNF(Cenario& c, double vNF)
{
    // Keeps the single payment equal to the total, so 865 and 866 do not join 610 while vNF is
    // varied; entry 0 exists because Corrigir added it.
    c.n.Total.ICMSTot.vNF = Currency(vNF);
    c.n.pag[0].vPag = Currency(vNF);
}

using EM = TpcnTipoEmissao;
using FP = TpcnFormaPagamento;

}  // namespace

// Header rules of both models: version, key, numeric code, authorising state, environment,
// contingency, times, issuer and the places of pick-up and delivery.
TEST(RegrasNegocio, DocumentRulesOfEveryModel)
{
    REQUIRE_FIXTURES();
    // The time pair shows a 300 s allowance for an emission ahead of the reception: Depois(-301)
    // gets 703, Depois(-300) passes. "issuer CNPJ" re-keys yet expects 253 before 207, because the
    // CNPJ inside the key is checked too.
    Conferir(Base::NFCe, {
        {"the corrected invoice", [](Cenario&) {}, {}},
        {"layout 3.00", [](Cenario& c) { c.n.infNFe.SetVersao(3.0); }, {"701"}},
        {"number outside the key", [](Cenario& c) { c.n.Ide.nNF += 1; }, {"502"}, true},
        {"numeric code equal to the number", [](Cenario& c) { c.n.Ide.cNF = c.n.Ide.nNF; }, {"897"}},
        {"authorised by another state", [](Cenario& c) { c.conf.WebServices().SetUF(QStringLiteral("SP")); },
         {"226"}},
        {"emitted after the reception", [](Cenario& c) { c.Depois(-301); }, {"703"}},
        {"emitted at the reception", [](Cenario& c) { c.Depois(-300); }, {}},
        {"key check digit", [](Cenario& c) { c.n.infNFe.ID.chop(1); c.n.infNFe.ID += QLatin1Char('0'); }, {"253"},
         true},
        {"place of the operation with a wrong digit", [](Cenario& c) { c.n.Ide.cMunFG = 4108808; }, {"270"}},
        {"place of the operation in another state", [](Cenario& c) { c.n.Ide.cMunFG = 3550308; }, {"271"}},
        {"SCAN configured, normal emission", [](Cenario& c) { c.conf.Geral().FormaEmissao = EM::teSCAN; },
         {"571"}},
        {"SVC configured, normal emission", [](Cenario& c) { c.conf.Geral().FormaEmissao = EM::teSVCRS; },
         {"713"}},
        {"production invoice at homologation",
         [](Cenario& c) { c.n.Ide.tpAmb = TpcnTipoAmbiente::taProducao; }, {"252"}},
        {"normal emission with a justification", [](Cenario& c) { c.n.Ide.xJust = QStringLiteral("x"); },
         {"556"}},
        {"normal emission with a contingency time", [](Cenario& c) { c.n.Ide.dhCont = c.emissao - 0.1; },
         {"556"}},
        {"off-line without justification",
         [](Cenario& c) {
             // Clearing after OffLine leaves an off-line emission with no justification.
             OffLine(c);
             c.n.Ide.xJust.clear();
         },
         {"557"}},
        {"contingency entered after the reception",
         [](Cenario& c) {
             OffLine(c);
             // 301 s after the emission, which is also the reception time here, so the contingency
             // starts after the invoice was received.
             c.n.Ide.dhCont = c.emissao + 301 * kSegundo;
         },
         {"558"}},
        {"contingency entered 31 days ago",
         [](Cenario& c) {
             OffLine(c);
             // 31 days before the emission gives 569; the case name counts from the check, which
             // coincides with the emission.
             c.n.Ide.dhCont = c.emissao - 31;
         },
         {"569"}},
        // the key's CNPJ part is checked too
        {"issuer CNPJ", [](Cenario& c) { c.n.Emit.CNPJCPF = QStringLiteral("33657677000157"); }, {"253", "207"}},
        {"issuer municipality with a wrong digit", [](Cenario& c) { c.n.Emit.EnderEmit.cMun = 4108808; }, {"272"}},
        {"issuer municipality in another state",
         [](Cenario& c) {
             // Unlike the "authorised by another state" row, the web-service UF also moves here,
             // and only 273 is expected.
             c.n.Emit.EnderEmit.cMun = 3550308;
             c.conf.WebServices().SetUF(QStringLiteral("SP"));
         },
         {"273"}},
        {"issuer without IE", [](Cenario& c) { c.n.Emit.IE.clear(); }, {"229", "209"}},
        {"issuer IE", [](Cenario& c) { c.n.Emit.IE = QStringLiteral("9077361721"); }, {"209"}},
        {"recipient CNPJ", [](Cenario& c) { c.n.Dest.CNPJCPF = QStringLiteral("33657677000157"); }, {"208"}},
        {"pick-up abroad at 9999999",
         [](Cenario& c) {
             // UF EX with 9999999 is accepted; the next row keeps EX with a Paraná code and gets
             // 513.
             c.n.Retirada->UF = QStringLiteral("EX");
             c.n.Retirada->cMun = 9999999;
             c.n.Retirada->xMun = QStringLiteral("EXTERIOR");
         },
         {}},
        {"pick-up abroad at a Brazilian municipality",
         [](Cenario& c) {
             c.n.Retirada->UF = QStringLiteral("EX");
             c.n.Retirada->cMun = 4108809;
             c.n.Retirada->xMun = QStringLiteral("EXTERIOR");
         },
         {"513"}},
        {"pick-up municipality with a wrong digit",
         [](Cenario& c) {
             // The last digit differs from the valid code, giving the digit error 276 rather than
             // the state mismatch.
             c.n.Retirada->UF = QStringLiteral("PR");
             c.n.Retirada->cMun = 4108808;
             c.n.Retirada->xMun = QStringLiteral("X");
         },
         {"276"}},
        {"pick-up municipality of another state",
         [](Cenario& c) {
             // A valid São Paulo code under UF PR gives the state mismatch 277 instead of a digit
             // error.
             c.n.Retirada->UF = QStringLiteral("PR");
             c.n.Retirada->cMun = 3550308;
         },
         {"277"}},
        {"delivery abroad at a Brazilian municipality",
         [](Cenario& c) {
             // Same pairing as the pick-up rows: EX with a Brazilian code gives 515.
             c.n.Entrega->UF = QStringLiteral("EX");
             c.n.Entrega->cMun = 4108809;
         },
         {"515"}},
        {"delivery municipality with a wrong digit",
         [](Cenario& c) {
             c.n.Entrega->UF = QStringLiteral("PR");
             c.n.Entrega->cMun = 4108808;
             c.n.Entrega->xMun = QStringLiteral("X");
         },
         {"278"}},
        {"delivery municipality of another state",
         [](Cenario& c) {
             c.n.Entrega->UF = QStringLiteral("PR");
             c.n.Entrega->cMun = 3550308;
         },
         {"279"}},
    });
    // NF-e header cases: 31 days between emission and check gives 228, then emission-type
    // combinations and carrier documents.
    Conferir(Base::NFe, {
        {"the corrected invoice", [](Cenario&) {}, {}},
        {"emitted 31 days ago", [](Cenario& c) { c.Depois(31 * 86400); }, {"228"}},
        {"SCAN emission without SCAN configured",
         [](Cenario& c) {
             // The justification keeps the contingency message 557 away, leaving only 570 for SCAN
             // without SCAN configured.
             c.n.Ide.tpEmis = EM::teSCAN;
             c.n.Ide.xJust = QStringLiteral("x");
         },
         {"570"}},
        {"issued by the authority in contingency",
         [](Cenario& c) {
             // An invoice issued by the authority, in contingency with a justification, gets only
             // 370.
             c.n.Ide.procEmi = TpcnProcessoEmissao::peAvulsaFisco;
             c.n.Ide.tpEmis = EM::teContingencia;
             c.n.Ide.xJust = QStringLiteral("x");
         },
         {"370"}},
        {"carrier CNPJ", [](Cenario& c) { c.n.Transp.Transporta.CNPJCPF = QStringLiteral("58716523000118"); },
         {"542"}},
        {"carrier CPF", [](Cenario& c) { c.n.Transp.Transporta.CNPJCPF = QStringLiteral("12345678901"); },
         {"543"}},
        {"carrier IE without state",
         [](Cenario& c) { c.n.Transp.Transporta.IE = QStringLiteral("112006603110"); }, {"559", "544"}},
        {"carrier IE",
         [](Cenario& c) {
             // A carrier IE needs the carrier's UF (559 without it) and must be valid for that UF:
             // with UF SP, the value ending in 110 passes and the one ending in 111 gets 544.
             c.n.Transp.Transporta.IE = QStringLiteral("112006603111");
             c.n.Transp.Transporta.UF = QStringLiteral("SP");
         },
         {"544"}},
        {"carrier IE of its state",
         [](Cenario& c) {
             c.n.Transp.Transporta.IE = QStringLiteral("112006603110");
             c.n.Transp.Transporta.UF = QStringLiteral("SP");
         },
         {}},
    });
}

// NFC-e-only rules. Depois(300) passes and Depois(301) gets 704, so the check may come at most 300
// s after the emission. Off-line emission lifts that limit in Paraná, while in São Paulo the same
// delay gives 712.
TEST(RegrasNegocio, ConsumerInvoiceRules)
{
    REQUIRE_FIXTURES();
    Conferir(Base::NFCe, {
        {"emitted 300 s before the check", [](Cenario& c) { c.Depois(300); }, {}},
        {"emitted 301 s before the check", [](Cenario& c) { c.Depois(301); }, {"704"}},
        {"off-line, emitted 301 s before",
         [](Cenario& c) {
             OffLine(c);
             c.Depois(301);
         },
         {}},
        {"off-line in SP, emitted 301 s before",
         [](Cenario& c) {
             // ParaSP comes first so that the state is the only difference from the previous row.
             ParaSP(c);
             OffLine(c);
             c.Depois(301);
         },
         {"712"}},
        {"exit date", [](Cenario& c) { c.n.Ide.dSaiEnt = c.emissao; }, {"705"}},
        {"entry operation", [](Cenario& c) { c.n.Ide.tpNF = TpcnTipoNFe::tnEntrada; }, {"706"}},
        {"interstate", [](Cenario& c) { c.n.Ide.idDest = TpcnDestinoOperacao::doInterestadual; }, {"707"}},
        {"portrait DANFE", [](Cenario& c) { c.n.Ide.tpImp = TpcnTipoImpressao::tiRetrato; }, {"709"}},
        {"SCAN",
         [](Cenario& c) {
             // Setting and invoice agree on SCAN, so the only message is the NFC-e refusal 782;
             // the next row does the same for SVC and gets 783.
             c.conf.Geral().FormaEmissao = EM::teSCAN;
             c.n.Ide.tpEmis = EM::teSCAN;
         },
         {"782"}},
        {"SVC",
         [](Cenario& c) {
             c.conf.Geral().FormaEmissao = EM::teSVCAN;
             c.n.Ide.tpEmis = EM::teSVCAN;
         },
         {"783"}},
        {"complementary", Complementar, {"715"}},
        {"not for a final consumer", [](Cenario& c) { c.n.Ide.indFinal = TpcnConsumidorFinal::cfNao; }, {"716"}},
        {"sold on the internet", [](Cenario& c) { c.n.Ide.indPres = TpcnPresencaComprador::pcInternet; }, {"717"}},
        {"references an invoice", [](Cenario& c) { c.n.Ide.NFref.New().refNFe = c.n.infNFe.ID.mid(3); }, {"708"}},
        {"IE of a tax substitute", [](Cenario& c) { c.n.Emit.IEST = QStringLiteral("123"); }, {"718"}},
        {"home delivery", EntregaDomicilio, {}},
        {"home delivery to the delivery place",
         [](Cenario& c) {
             // With the recipient street cleared, the street of the delivery place is enough for
             // 787.
             EntregaDomicilio(c);
             c.n.Dest.EnderDest.xLgr.clear();
             c.n.Entrega->xLgr = QStringLiteral("RUA B");
         },
         {}},
        {"home delivery without carrier CNPJ",
         [](Cenario& c) {
             EntregaDomicilio(c);
             // A single space counts as no carrier document, giving 786.
             c.n.Transp.Transporta.CNPJCPF = QStringLiteral(" ");
         },
         {"786"}},
        {"home delivery without carrier name",
         [](Cenario& c) {
             EntregaDomicilio(c);
             c.n.Transp.Transporta.xNome.clear();
         },
         {"786"}},
        {"home delivery without address",
         [](Cenario& c) {
             EntregaDomicilio(c);
             // A street of blanks counts as missing, giving 787.
             c.n.Dest.EnderDest.xLgr = QStringLiteral("  ");
         },
         {"787"}},
        {"freight at the counter",
         [](Cenario& c) { c.n.Transp.modFrete = TpcnModalidadeFrete::mfContaEmitente; }, {"753"}},
        {"taxpayer recipient", [](Cenario& c) { c.n.Dest.indIEDest = TpcnindIEDest::inContribuinte; }, {"789"}},
        {"recipient IE", [](Cenario& c) { c.n.Dest.IE = QStringLiteral("123"); }, {"729"}},
        {"recipient Suframa", [](Cenario& c) { c.n.Dest.ISUF = QStringLiteral("123"); }, {"730"}},
        // one message for any number of carrier fields
        {"carrier data",
         [](Cenario& c) {
             c.n.Transp.Transporta.xNome = QStringLiteral("X");
             c.n.Transp.Transporta.UF = QStringLiteral("PR");
         },
         {"754"}},
        {"ICMS retained on transport", [](Cenario& c) { c.n.Transp.retTransp.cMunFG = 4108809; }, {"755"}},
        {"vehicle", [](Cenario& c) { c.n.Transp.veicTransp.placa = QStringLiteral("ABC1234"); }, {"756"}},
        {"trailer", [](Cenario& c) { c.n.Transp.Reboque.New(); }, {"757"}},
        {"wagon", [](Cenario& c) { c.n.Transp.vagao = QStringLiteral("1"); }, {"758"}},
        {"ferry", [](Cenario& c) { c.n.Transp.balsa = QStringLiteral("1"); }, {"759"}},
        {"installment", [](Cenario& c) { c.n.Cobr.Dup.New(); }, {"760"}},
        {"no payment group", [](Cenario& c) { c.n.pag.Clear(); }, {"769", "865"}},
        {"purchase contract", [](Cenario& c) { c.n.compra->xCont = QStringLiteral(" 12 "); }, {"762"}},
        {"blank purchase fields", [](Cenario& c) { c.n.compra->xPed = QStringLiteral("  "); }, {}},
        {"sugar cane", [](Cenario& c) { c.n.cana->fordia.New(); }, {"763"}},
    });
}

// NF-e-only rules. An exit date 31 days ahead gets 504, 31 days back gets 505 and also 506 because
// it precedes the emission, and half a day back gets 506 alone.
TEST(RegrasNegocio, InvoiceRules)
{
    REQUIRE_FIXTURES();
    // Installment rows: each installment adds its own messages, in order. Due days -2 and -3 give
    // 894 and 867 for each installment; with -2 and -1, the second gets only 894. One installment
    // of 883.12 or of 900 passes, while two of 400 give 872, so only a sum below the net value is
    // refused.
    Conferir(Base::NFe, {
        {"exit 31 days ahead", [](Cenario& c) { c.n.Ide.dSaiEnt = c.emissao + 31; }, {"504"}},
        {"exit 31 days ago", [](Cenario& c) { c.n.Ide.dSaiEnt = c.emissao - 31; }, {"505", "506"}},
        {"exit before the emission", [](Cenario& c) { c.n.Ide.dSaiEnt = c.emissao - 0.5; }, {"506"}},
        {"NFC-e DANFE", [](Cenario& c) { c.n.Ide.tpImp = TpcnTipoImpressao::tiNFCe; }, {"710"}},
        {"off-line contingency",
         [](Cenario& c) {
             // The justification keeps 557 away, so only the NF-e refusal of off-line contingency,
             // 711, remains.
             c.n.Ide.tpEmis = EM::teOffLine;
             c.n.Ide.xJust = QStringLiteral("x");
         },
         {"711"}},
        {"complementary without reference", Complementar, {"254"}},
        {"complementary with two references",
         [](Cenario& c) {
             Complementar(c);
             // Both references point to the invoice's own key, the Id without its "NFe" prefix;
             // the count alone gives 255.
             c.n.Ide.NFref.New().refNFe = c.n.infNFe.ID.mid(3);
             c.n.Ide.NFref.New().refNFe = c.n.infNFe.ID.mid(3);
         },
         {"255"}},
        {"complementary of another issuer",
         [](Cenario& c) {
             Complementar(c);
             // A referenced paper invoice whose CNPJ differs from the issuer's gives 269.
             c.n.Ide.NFref.New().RefNF.CNPJ = QStringLiteral("02536490000170");
         },
         {"269"}},
        {"complementary of another state",
         [](Cenario& c) {
             Complementar(c);
             TRefNF& r = c.n.Ide.NFref.New().RefNF;
             r.CNPJ = c.n.Emit.CNPJCPF;
             r.nNF = 10;
             // The same CNPJ as the issuer, but a UF code that differs from the issuer's, gives
             // 678 only.
             r.cUF = 29;
         },
         {"678"}},
        {"devolution without reference",
         [](Cenario& c) {
             c.n.Ide.finNFe = TpcnFinalidadeNFe::fnDevolucao;
             // The devolution's payment is replaced by one entry with no means of payment; the
             // cash devolution in PaymentRules gets 871 instead. Here only the missing reference,
             // 321, is expected.
             Pagamentos(c, {{FP::fpSemPagamento, 0}});
         },
         {"321"}},
        {"home delivery", [](Cenario& c) { c.n.Ide.indPres = TpcnPresencaComprador::pcEntregaDomicilio; }, {"794"}},
        {"recipient CPF", [](Cenario& c) { c.n.Dest.CNPJCPF = QStringLiteral("12345678901"); }, {"237"}},
        {"interstate without recipient document",
         [](Cenario& c) {
             // Interstate with a recipient in RJ keeps 772 away; clearing the recipient document
             // then gives 721.
             c.n.Ide.idDest = TpcnDestinoOperacao::doInterestadual;
             c.n.Dest.CNPJCPF.clear();
             c.n.Dest.EnderDest.UF = QStringLiteral("RJ");
         },
         {"721"}},
        {"foreigner not a final consumer", [](Cenario& c) { c.n.Dest.idEstrangeiro = QStringLiteral("AB123"); },
         {"723"}},
        {"recipient without name", [](Cenario& c) { c.n.Dest.xNome = QStringLiteral(" "); }, {"724"}},
        {"recipient without address", [](Cenario& c) { c.n.Dest.EnderDest.xLgr.clear(); }, {"726"}},
        {"recipient abroad at 9999999", [](Cenario& c) { DestinoExterior(c, 9999999); }, {}},
        {"recipient abroad at a Brazilian municipality", [](Cenario& c) { DestinoExterior(c, 3550308); }, {"509"}},
        {"domestic recipient municipality with a wrong digit",
         [](Cenario& c) { c.n.Dest.EnderDest.cMun = 3550309; }, {}},
        {"export to a Brazilian state",
         [](Cenario& c) {
             // Without the UF override this row would be the accepted recipient abroad.
             DestinoExterior(c, 9999999);
             c.n.Dest.EnderDest.UF = QStringLiteral("RJ");
         },
         {"727"}},
        {"interstate to EX",
         [](Cenario& c) {
             // Keeping EX while declaring interstate gives 771.
             DestinoExterior(c, 9999999);
             c.n.Ide.idDest = TpcnDestinoOperacao::doInterestadual;
         },
         {"771"}},
        {"internal to another state", [](Cenario& c) { c.n.Dest.EnderDest.UF = QStringLiteral("RJ"); }, {"773"}},
        {"internal to another state, present",
         [](Cenario& c) {
             // An in-person sale to a recipient of another state is accepted, unlike the row
             // before it, which gets 773.
             c.n.Dest.EnderDest.UF = QStringLiteral("RJ");
             c.n.Ide.indPres = TpcnPresencaComprador::pcPresencial;
         },
         {}},
        {"export to a taxpayer",
         [](Cenario& c) {
             // Same as the accepted export except for a taxpayer recipient, which gives 790.
             DestinoExterior(c, 9999999);
             c.n.Dest.indIEDest = TpcnindIEDest::inContribuinte;
         },
         {"790"}},
        {"4.00 without payment group", [](Cenario& c) { c.n.pag.Clear(); }, {"769-55"}},
        {"3.10 with payment group", [](Cenario& c) { c.n.infNFe.SetVersao(3.1); }, {"768"}},
        {"present outside the shop without reference",
         [](Cenario& c) { c.n.Ide.indPres = TpcnPresencaComprador::pcPresencialForaEstabelecimento; }, {"864"}},
        {"interstate with vehicle and trailer",
         [](Cenario& c) {
             // RJ as destination keeps 772 away, so the vehicle and trailer together give only
             // 868.
             c.n.Ide.idDest = TpcnDestinoOperacao::doInterestadual;
             c.n.Dest.EnderDest.UF = QStringLiteral("RJ");
             c.n.Transp.veicTransp.RNTC = QStringLiteral("123");
             c.n.Transp.Reboque.New();
         },
         {"868"}},
        {"discount above the original value",
         [](Cenario& c) {
             // vLiq is made vOrig - vDesc so 896 stays quiet while a discount above vOrig gives
             // 895.
             c.n.Cobr.Fat.vDesc = Currency(900);
             c.n.Cobr.Fat.vLiq = c.n.Cobr.Fat.vOrig - c.n.Cobr.Fat.vDesc;
         },
         {"895"}},
        {"net value", [](Cenario& c) { c.n.Cobr.Fat.vLiq = Currency(800); }, {"896"}},
        {"installment without number", [](Cenario& c) { c.n.Cobr.Dup[0].nDup.clear(); }, {"857"}},
        {"two installments due before the emission, the second earlier",
         [](Cenario& c) { Parcelas(c, {{-2, 441.56}, {-3, 441.56}}); }, {"894", "867", "894", "867"}},
        {"two installments due before the emission, the second later",
         [](Cenario& c) { Parcelas(c, {{-2, 441.56}, {-1, 441.56}}); }, {"894", "867", "894"}},
        {"second installment before the first",
         [](Cenario& c) { Parcelas(c, {{10, 441.56}, {5, 441.56}}); }, {"867"}},
        {"installments due on the emission day", [](Cenario& c) { Parcelas(c, {{0, 883.12}}); }, {}},
        {"installments above the net value", [](Cenario& c) { Parcelas(c, {{30, 900}}); }, {}},
        {"installments below the net value", [](Cenario& c) { Parcelas(c, {{30, 400}, {60, 400}}); }, {"872"}},
        {"billing of a 3.10 invoice",
         [](Cenario& c) {
             // Layout 3.10 with no payments, a net value of 800 and an installment due two days
             // back expects no message at all.
             c.n.infNFe.SetVersao(3.1);
             c.n.pag.Clear();
             c.n.Cobr.Fat.vLiq = Currency(800);
             Parcelas(c, {{-2, 1}});
         },
         {}},
        {"downloader CPF", [](Cenario& c) { c.n.autXML.New().CNPJCPF = QStringLiteral("12345678901"); }, {"325"}},
        {"downloader CNPJ", [](Cenario& c) { c.n.autXML.New().CNPJCPF = QStringLiteral("02536490000171"); },
         {"323"}},
        {"two downloaders, both wrong",
         [](Cenario& c) {
             // Messages follow list order and the digit count: 14 digits are checked as a CNPJ
             // (323), 11 as a CPF (325).
             c.n.autXML.New().CNPJCPF = QStringLiteral("02536490000171");
             c.n.autXML.New().CNPJCPF = QStringLiteral("90483926087");
         },
         {"323", "325"}},
        {"valid downloaders",
         [](Cenario& c) {
             c.n.autXML.New().CNPJCPF = QStringLiteral("02536490000170");
             c.n.autXML.New().CNPJCPF = QStringLiteral("90483926086");
         },
         {}},
    });
}

// Item rules add "@n" with the one-based item number. CFOP 5102 and 5933 pass; 6102, the lengths
// 3, 2, 1 and 5, and an empty CFOP all give 725.
TEST(RegrasNegocio, ItemRules)
{
    REQUIRE_FIXTURES();
    Conferir(Base::NFCe, {
        {"short NCM", [](Cenario& c) { c.Item().Prod.NCM = QStringLiteral("2105"); }, {"777@1"}},
        {"CFOP 5102", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("5102"); }, {}},
        {"CFOP 5933", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("5933"); }, {}},
        {"CFOP 6102", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("6102"); }, {"725@2"}},
        {"CFOP 510", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("510"); }, {"725@2"}},
        {"CFOP 15", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("15"); }, {"725@2"}},
        {"CFOP 5", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("5"); }, {"725@2"}},
        {"CFOP 51025", [](Cenario& c) { c.Item(1).Prod.CFOP = QStringLiteral("51025"); }, {"725@2"}},
        {"no CFOP", [](Cenario& c) { c.Item(1).Prod.CFOP.clear(); }, {"725@2"}},
        {"item left out of the total, totals without it",
         [](Cenario& c) {
             // Item 2 is marked as outside the total, and the product total, invoice total,
             // payment, PIS, COFINS and approximate taxes are set to match, so that 774 is the
             // only message.
             c.Item(1).Prod.IndTot = TpcnIndicadorTotal::itNaoSomaTotalNFe;
             TICMSTot& t = c.n.Total.ICMSTot;
             t.vProd = t.vNF = c.n.pag[0].vPag = Currency(96.22);
             t.vPIS = t.vCOFINS = Currency();
             t.vTotTrib = Currency(17.32);
         },
         {"774@2"}},
        {"new vehicle", [](Cenario& c) { c.Item().Prod.veicProd->chassi = QStringLiteral("9BW"); }, {"736@1"}},
        {"medicine", [](Cenario& c) { c.Item().Prod.med.New(); }, {"737@1"}},
        {"medicine without traceability",
         [](Cenario& c) { c.Item().Prod.med.New().cProdANVISA = QStringLiteral("1234567890123"); },
         {"737@1", "873@1"}},
        {"weapon", [](Cenario& c) { c.Item().Prod.arma.New(); }, {"738@1"}},
        {"RECOPI", [](Cenario& c) { c.Item().Prod.nRECOPI = QStringLiteral("1"); }, {"348@1"}},
        {"CST 50", [](Cenario& c) { c.Item().Imposto.ICMS.CST = TpcnCSTIcms::cst50; }, {"766@1"}},
        {"CST 51", [](Cenario& c) { c.Item().Imposto.ICMS.CST = TpcnCSTIcms::cst51; }, {"740@1"}},
        {"ICMS shared between states", [](Cenario& c) { c.Item().Imposto.ICMS.CST = TpcnCSTIcms::cstPart90; },
         {"741@1"}},
        {"IPI", [](Cenario& c) { c.Item().Imposto.IPI->cEnq = QStringLiteral("999"); }, {"742@1"}},
        {"import tax base", [](Cenario& c) { c.Item().Imposto.II->vBc = Currency(10); }, {"743@1"}},
        {"import CFOP", [](Cenario& c) { c.Item().Prod.CFOP = QStringLiteral("3102"); }, {"725@1", "743@1"}},
        {"PIS-ST", [](Cenario& c) { c.Item().Imposto.PISST->vPIS = Currency(1); }, {"746@1"}},
        {"COFINS-ST", [](Cenario& c) { c.Item().Imposto.COFINSST->pCOFINS = Currency(1); }, {"749@1"}},
        {"SUFRAMA exemption without ISUF",
         [](Cenario& c) { c.Item().Imposto.ICMS.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiSuframa; }, {"625@1"}},
        {"ISSQN without municipal registration",
         [](Cenario& c) {
             // The municipal registration is cleared and the item gets a service list code, giving
             // 530.
             c.n.Emit.IM.clear();
             c.Item().Imposto.ISSQN->cListServ = QStringLiteral("01.01");
         },
         {"530@1"}},
        {"ISSQN municipality with a wrong digit",
         [](Cenario& c) { c.Item().Imposto.ISSQN->cMunFG = 4108808; }, {"287@1"}},
        {"GTIN check digit", [](Cenario& c) { c.Item().Prod.cEAN = QStringLiteral("7893049207585"); },
         {"611@1", "882@1"}},
        {"GTIN prefix", [](Cenario& c) { c.Item().Prod.cEAN = QStringLiteral("3810000000002"); }, {"882@1"}},
        {"GTIN without taxable GTIN", [](Cenario& c) { c.Item().Prod.cEANTrib = QStringLiteral("SEM GTIN"); },
         {"885@1"}},
        {"taxable GTIN check digit", [](Cenario& c) { c.Item().Prod.cEANTrib = QStringLiteral("7893049207585"); },
         {"612@1", "884@1"}},
        {"taxable GTIN prefix", [](Cenario& c) { c.Item().Prod.cEANTrib = QStringLiteral("3810000000002"); },
         {"884@1"}},
        {"taxable GTIN without GTIN", [](Cenario& c) { c.Item().Prod.cEAN = QStringLiteral(" SEM GTIN "); },
         {"886@1"}},
        {"no GTIN at all",
         [](Cenario& c) {
             // Both GTIN fields of item 2 empty give 889 under 4.00; the next row shows that 3.10
             // accepts an empty cEAN.
             c.Item(1).Prod.cEAN.clear();
             c.Item(1).Prod.cEANTrib.clear();
         },
         {"889@2"}},
        {"no GTIN in layout 3.10",
         [](Cenario& c) {
             c.n.infNFe.SetVersao(3.1);
             c.Item(1).Prod.cEAN.clear();
         },
         {}},
        {"scale not relevant without manufacturer",
         [](Cenario& c) { c.Item().Prod.indEscala = TpcnIndEscala::ieNaoRelevante; }, {"879@1"}},
        {"manufacturer CNPJ", [](Cenario& c) { c.Item().Prod.CNPJFab = QStringLiteral("33657677000157"); },
         {"489@1"}},
        {"LPG in kg", [](Cenario& c) { GLP(c.Item(), 100, 0, 0), c.Item().Prod.uTrib = QStringLiteral("kg"); }, {}},
        {"LPG in litres",
         [](Cenario& c) { GLP(c.Item(), 100, 0, 0), c.Item().Prod.uTrib = QStringLiteral("L"); }, {"854@1"}},
        {"LPG shares not adding to 100", [](Cenario& c) { GLP(c.Item(), 50, 30, 10); }, {"855@1"}},
        {"LPG shares on another fuel", [](Cenario& c) { c.Item().Prod.comb->pGNi = Currency(5); }, {"461@1"}},
        {"made after the emission",
         [](Cenario& c) {
             // Manufactured one day after the emission gives 877, while the validity 30 days ahead
             // raises nothing.
             TRastroCollectionItem& r = c.Item().Prod.rastro.New();
             r.dFab = c.emissao + 1;
             r.dVal = c.emissao + 30;
         },
         {"877@1"}},
        {"valid before made",
         [](Cenario& c) {
             // Validity 20 days back against manufacture 10 days back means expiry before
             // manufacture, which gives 870.
             TRastroCollectionItem& r = c.Item().Prod.rastro.New();
             r.dFab = c.emissao - 10;
             r.dVal = c.emissao - 20;
         },
         {"870@1"}},
        {"two batches, both wrong",
         [](Cenario& c) {
             // Each batch reports both rules in turn, so two bad batches of item 2 give four
             // messages.
             for (int i = 0; i < 2; ++i) {
                 TRastroCollectionItem& r = c.Item(1).Prod.rastro.New();
                 r.dFab = c.emissao + 2;
                 r.dVal = c.emissao + 1;
             }
         },
         {"877@2", "870@2", "877@2", "870@2"}},
    });
    // NF-e item rules: the LPG starting value, the ICMS product tolerance, medicine traceability,
    // fuel consumed in another state and service items.
    Conferir(Base::NFe, {
        {"LPG without starting value",
         [](Cenario& c) {
             GLP(c.Item(), 100, 0, 0);
             // Clearing vPart, which GLP sets to 1, gives 856.
             c.Item().Prod.comb->vPart = Currency();
         },
         {"856@1"}},
        {"ICMS 18 % of 100.00 as 18.01", [](Cenario& c) { ICMS(c, 100, 18, 18.01); }, {}},
        {"ICMS 18 % of 100.00 as 18.02", [](Cenario& c) { ICMS(c, 100, 18, 18.02); }, {"528@1"}},
        {"ICMS 18 % of 100.00 as 17.98", [](Cenario& c) { ICMS(c, 100, 18, 17.98); }, {"528@1"}},
        {"medicine without traceability",
         [](Cenario& c) { c.Item().Prod.med.New().cProdANVISA = QStringLiteral("1234567890123"); }, {"873@1"}},
        {"medicine with traceability",
         [](Cenario& c) {
             // A batch made 10 days back and valid 300 days ahead satisfies the traceability
             // demand, so 873 disappears.
             c.Item().Prod.med.New().cProdANVISA = QStringLiteral("1234567890123");
             TRastroCollectionItem& r = c.Item().Prod.rastro.New();
             r.dFab = c.emissao - 10;
             r.dVal = c.emissao + 300;
         },
         {}},
        {"interstate to the issuer's state",
         [](Cenario& c) { c.n.Ide.idDest = TpcnDestinoOperacao::doInterestadual; }, {"772"}},
        {"interstate to the issuer's state, fuel consumed elsewhere",
         [](Cenario& c) {
             // A fuel consumed in RJ makes an interstate sale inside São Paulo acceptable, unlike
             // the previous row's 772.
             c.n.Ide.idDest = TpcnDestinoOperacao::doInterestadual;
             c.Item().Prod.comb->UFcons = QStringLiteral("RJ");
         },
         {}},
        // a service item counts for every sum but the products, unless the invoice adjusts
        {"service item", [](Cenario& c) { c.Item().Prod.NCM = QStringLiteral("00"); }, {"564", "610"}},
        {"service item of an adjustment",
         [](Cenario& c) {
             // With the adjustment purpose, neither 564 nor 610 is reported for the service item.
             c.Item().Prod.NCM = QStringLiteral("00");
             c.n.Ide.finNFe = TpcnFinalidadeNFe::fnAjuste;
         },
         {}},
    });
}

// Each total is raised by one cent against the item sums and must produce exactly its own code;
// then vNF is checked against what may enter it.
TEST(RegrasNegocio, TotalsAgainstTheItems)
{
    REQUIRE_FIXTURES();
    // codigo is the expected rejection, campo a pointer to the total's member, and soNFe marks
    // totals an NFC-e does not check.
    struct Total {
        const char* codigo;
        Currency TICMSTot::*campo;
        bool soNFe;
    };
    const Total totais[] = {
        {"531", &TICMSTot::vBC, false},       {"532", &TICMSTot::vICMS, false},
        {"795", &TICMSTot::vICMSDeson, false}, {"533", &TICMSTot::vBCST, false},
        {"534", &TICMSTot::vST, false},        {"564", &TICMSTot::vProd, false},
        {"535", &TICMSTot::vFrete, false},     {"536", &TICMSTot::vSeg, false},
        {"537", &TICMSTot::vDesc, false},      {"601", &TICMSTot::vII, false},
        {"538", &TICMSTot::vIPI, false},       {"602", &TICMSTot::vPIS, false},
        {"603", &TICMSTot::vCOFINS, false},    {"604", &TICMSTot::vOutro, false},
        {"861", &TICMSTot::vFCP, false},       {"862", &TICMSTot::vFCPST, true},
        {"859", &TICMSTot::vFCPSTRet, true},   {"863", &TICMSTot::vIPIDevol, true},
        {"610", &TICMSTot::vNF, false},        {"685", &TICMSTot::vTotTrib, false},
    };
    for (const Total& t : totais) {
        SCOPED_TRACE(t.codigo);
        // The member pointer is copied into the lambda and applied with .* to the case's invoice:
        // for &TICMSTot::vBC, vBC rises by 0.01 and 531 is expected.
        const auto mudar = [campo = t.campo](Cenario& c) { c.n.Total.ICMSTot.*campo += Currency(0.01); };
        Conferir(Base::NFe, {{"NF-e total one cent off", mudar, {QString::fromLatin1(t.codigo)}}});
        // The three totals marked soNFe get the same bump on an NFC-e, and no message is expected.
        if (t.soNFe)
            Conferir(Base::NFCe, {{"NFC-e total one cent off", mudar, {}}});
    }

    Conferir(Base::NFe, {
        {"exempted ICMS left in the total",
         [](Cenario& c) {
             // Exempted ICMS of 10 on the item and in the total: vNF left at 833.12 passes, and so
             // does 823.12 with 10 subtracted, while 813.12, with 10 subtracted twice, gives 610.
             c.Item().Imposto.ICMS.vICMSDeson = Currency(10);
             c.n.Total.ICMSTot.vICMSDeson = Currency(10);
         },
         {}},
        {"exempted ICMS taken from the total",
         [](Cenario& c) {
             c.Item().Imposto.ICMS.vICMSDeson = Currency(10);
             c.n.Total.ICMSTot.vICMSDeson = Currency(10);
             TotalNF(c, 823.12);
         },
         {}},
        {"exempted ICMS taken twice",
         [](Cenario& c) {
             c.Item().Imposto.ICMS.vICMSDeson = Currency(10);
             c.n.Total.ICMSTot.vICMSDeson = Currency(10);
             TotalNF(c, 813.12);
         },
         {"610"}},
        {"import CFOP frees the total",
         [](Cenario& c) {
             // An import CFOP frees vNF from the sum check, so even 999 passes.
             c.Item().Prod.CFOP = QStringLiteral("3102");
             TotalNF(c, 999);
         },
         {}},
        {"ICMS-ST in the total",
         [](Cenario& c) {
             // ICMS-ST of 10 must be added into vNF: 843.12 passes, while leaving 833.12 gives 610
             // unless the item is a direct-billing vehicle sale.
             c.Item().Imposto.ICMS.vICMSST = Currency(10);
             c.n.Total.ICMSTot.vST = Currency(10);
             TotalNF(c, 843.12);
         },
         {}},
        {"ICMS-ST out of the total", [](Cenario& c) {
             c.Item().Imposto.ICMS.vICMSST = Currency(10);
             c.n.Total.ICMSTot.vST = Currency(10);
         },
         {"610"}},
        {"direct billing leaves ICMS-ST out",
         [](Cenario& c) {
             c.Item().Prod.veicProd->tpOP = TpcnTipoOperacao::toFaturamentoDireto;
             c.Item().Imposto.ICMS.vICMSST = Currency(10);
             c.n.Total.ICMSTot.vST = Currency(10);
         },
         {}},
    });
}

TEST(RegrasNegocio, PaymentRules)
{
    REQUIRE_FIXTURES();
    // Cash of 160 with change 10 passes, so the NFC-e total is 150: no change gives 866, change 5
    // gives 869, and 100 paid gives 865. Two entries without a means of payment produce a single
    // 899.
    Conferir(Base::NFCe, {
        {"cash with the right change", [](Cenario& c) { Pagamentos(c, {{FP::fpDinheiro, 160}}, 10); }, {}},
        {"cash without change", [](Cenario& c) { Pagamentos(c, {{FP::fpDinheiro, 160}}); }, {"866"}},
        {"cash with wrong change", [](Cenario& c) { Pagamentos(c, {{FP::fpDinheiro, 160}}, 5); }, {"869"}},
        {"paid less than the total", [](Cenario& c) { Pagamentos(c, {{FP::fpDinheiro, 100}}); }, {"865"}},
        {"no means of payment, twice",
         [](Cenario& c) { Pagamentos(c, {{FP::fpSemPagamento, 150}, {FP::fpSemPagamento, 0}}); }, {"899"}},
        {"layout 3.10 paid less",
         [](Cenario& c) {
             // Under 3.10 the same underpayment is reported as 767 instead of 865.
             c.n.infNFe.SetVersao(3.1);
             Pagamentos(c, {{FP::fpDinheiro, 100}});
         },
         {"767"}},
    });
    // 900 paid with change 66.88 leaves exactly the 833.12 total; without the change, 866.
    Conferir(Base::NFe, {
        {"paid more without change", [](Cenario& c) { Pagamentos(c, {{FP::fpDinheiro, 900}}); }, {"866"}},
        {"paid more with change",
         [](Cenario& c) { Pagamentos(c, {{FP::fpDinheiro, 900}}, 66.88); }, {}},
        {"devolution paid in cash twice",
         [](Cenario& c) {
             c.n.Ide.finNFe = TpcnFinalidadeNFe::fnDevolucao;
             c.n.Ide.NFref.New().refNFe = c.n.infNFe.ID.mid(3);
             // 416.56 twice adds up to 833.12, and each cash entry of the devolution produces its
             // own 871.
             Pagamentos(c, {{FP::fpDinheiro, 416.56}, {FP::fpDinheiro, 416.56}});
         },
         {"871", "871"}},
        {"adjustment runs no payment rule",
         [](Cenario& c) {
             // The adjustment purpose runs no payment rule, so a no-payment entry of 900 against
             // the total passes.
             c.n.Ide.finNFe = TpcnFinalidadeNFe::fnAjuste;
             Pagamentos(c, {{FP::fpSemPagamento, 900}});
         },
         {}},
    });
}

// The report in full, and a second run that leaves no trace of the first.
TEST(RegrasNegocio, ReportOfTheLastRun)
{
    // Only the NFC-e fixture is needed; the test edits one invoice across several runs.
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/signNFe_modelo_65.xml");
    TRORuNFe componente;
    ASSERT_TRUE(componente.NotasFiscais().LoadFromFile(caminho));
    NotaFiscal& nota = componente.NotasFiscais()[0];
    Corrigir(Base::NFCe, nota.NFe(), componente.Configuracoes());
    FixedClock relogio(ToQDateTime(nota.NFe().Ide.dEmi));
    ScopedClock escopo(&relogio);

    // The corrected invoice passes and leaves an empty report.
    EXPECT_TRUE(nota.ValidarRegrasdeNegocios());
    EXPECT_TRUE(nota.ErroRegrasdeNegocios().isEmpty());

    // Two faults at once: the report lists 701 before 252, each on its own CRLF line, after a
    // header carrying the fixture's number 165439.
    nota.NFe().infNFe.SetVersao(3.0);
    nota.NFe().Ide.tpAmb = TpcnTipoAmbiente::taProducao;
    EXPECT_FALSE(nota.ValidarRegrasdeNegocios());
    EXPECT_EQ(nota.ErroRegrasdeNegocios(),
              QStringLiteral("Erro(s) nas Regras de negócios da nota: 165439\r\n"
                             "701-Rejeição: Versão inválida\r\n"
                             "252-Rejeição: Ambiente informado diverge do Ambiente de recebimento (Tipo do ambiente "
                             "da NF-e difere do ambiente do Web Service)\r\n"));

    nota.NFe().infNFe.SetVersao(4.0);
    nota.NFe().Ide.tpAmb = TpcnTipoAmbiente::taHomologacao;
    // Undoing both changes empties the report again, so each run replaces the previous text rather
    // than adding to it.
    EXPECT_TRUE(nota.ValidarRegrasdeNegocios());
    EXPECT_TRUE(nota.ErroRegrasdeNegocios().isEmpty());

    // time passes: the same invoice is now late
    relogio.SetInstant(relogio.NowUtc().addSecs(301));
    // The clock is now 301 s past the emission, beyond the 300 s an NFC-e is allowed, so 704
    // appears without any edit to the invoice.
    EXPECT_FALSE(nota.ValidarRegrasdeNegocios());
    EXPECT_TRUE(nota.ErroRegrasdeNegocios().contains(QStringLiteral("704-")));
}

// Published invoices carry consistent totals and, checked when they were emitted, are on time.
TEST(RegrasNegocio, PublishedInvoicesPassTotalAndTimeRules)
{
    const char* const arquivos[] = {"fixtures/xml/nfce.xml", "fixtures/xml/nfce_com_qrcode.xml",
                                    "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml"};
    // The codes TotalsAgainstTheItems covers, split into a list so each report line's code can be
    // looked up.
    const QStringList regrasTotal = QStringLiteral("531 532 795 533 534 564 535 536 537 601 538 602 603 604 861 862 "
                                                   "859 863 610 685")
                                        .split(QLatin1Char(' '));
    // 558 is left out: the off-line NFC-e stamps its entry into contingency hours after its emission
    const QStringList regrasTempo = QStringLiteral("703 228 704 569 504 505").split(QLatin1Char(' '));
    // Each published file is checked as loaded, without Corrigir, so other rules may still fail.
    for (const char* rel : arquivos) {
        SCOPED_TRACE(rel);
        const QString caminho = test::SharedPath(QString::fromLatin1(rel));
        ASSERT_FALSE(caminho.isEmpty());
        TRORuNFe componente;
        ASSERT_TRUE(componente.NotasFiscais().LoadFromFile(caminho));
        NotaFiscal& nota = componente.NotasFiscais()[0];
        // The clock stands at each invoice's own emission, so the time rules see no delay.
        FixedClock relogio(ToQDateTime(nota.NFe().Ide.dEmi));
        ScopedClock escopo(&relogio);
        // The result is ignored; only the lines with total and time codes matter.
        nota.ValidarRegrasdeNegocios();
        const QStringList linhas = nota.ErroRegrasdeNegocios().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // mid(1) skips the header line, and left(3) takes the code that begins each message.
        for (const QString& linha : linhas.mid(1)) {
            EXPECT_FALSE(regrasTotal.contains(linha.left(3))) << linha.toStdString();
            EXPECT_FALSE(regrasTempo.contains(linha.left(3))) << linha.toStdString();
        }
    }
}

TEST(RegrasNegocio, CollectionCollectsEveryReport)
{
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/signNFe_modelo_65.xml");
    TRORuNFe componente;
    TNotasFiscais& notas = componente.NotasFiscais();
    // Filled beforehand to show that an empty collection returns true and empties the text it is
    // given.
    QString erros = QStringLiteral("left from before");
    EXPECT_TRUE(notas.ValidarRegrasdeNegocios(erros));
    EXPECT_TRUE(erros.isEmpty());

    // Three copies of the same NFC-e, each corrected; the first then gets an IEST (718) and the
    // third a recipient IE (729).
    ASSERT_TRUE(notas.LoadFromFile(nfce));
    ASSERT_TRUE(notas.LoadFromFile(nfce));
    ASSERT_TRUE(notas.LoadFromFile(nfce));
    for (int i = 0; i < notas.Count(); ++i)
        Corrigir(Base::NFCe, notas[i].NFe(), componente.Configuracoes());
    FixedClock relogio(ToQDateTime(notas[0].NFe().Ide.dEmi));
    ScopedClock escopo(&relogio);
    notas[0].NFe().Emit.IEST = QStringLiteral("1");
    notas[2].NFe().Dest.IE = QStringLiteral("1");

    // The collection report joins the reports of the failing invoices in collection order, each
    // followed by an extra CRLF; the passing second invoice contributes nothing.
    EXPECT_FALSE(notas.ValidarRegrasdeNegocios(erros));
    EXPECT_TRUE(notas[1].ErroRegrasdeNegocios().isEmpty());
    EXPECT_EQ(erros, Relatorio(165439, {QStringLiteral("718")}) + QStringLiteral("\r\n") +
                         Relatorio(165439, {QStringLiteral("729")}) + QStringLiteral("\r\n"));

    // With both faults removed, the collection passes and the text is emptied again.
    notas[0].NFe().Emit.IEST.clear();
    notas[2].NFe().Dest.IE.clear();
    EXPECT_TRUE(notas.ValidarRegrasdeNegocios(erros));
    EXPECT_TRUE(erros.isEmpty());
}

// Another model runs the document, downloader and item rules; missing groups and empty lists are
// read without touching an entry that is not there.
TEST(RegrasNegocio, OtherModelsAndEmptyInvoices)
{
    // Model 57, and invoices with no items and no payments, are checked through the same case
    // table.
    REQUIRE_FIXTURES();
    Conferir(Base::NFCe, {
        {"model 57 with what models 55 and 65 refuse",
         [](Cenario& c) {
             // Each line carries its own expected code for models 55 and 65; with model 57, only
             // the downloader rule (325 for a one-digit document) and the item rule (777) are
             // expected.
             c.n.Ide.modelo = 57;
             c.n.Ide.dSaiEnt = c.emissao;                       // 705 in an NFC-e
             c.n.Ide.tpImp = TpcnTipoImpressao::tiNFCe;         // 710 in an NF-e
             Pagamentos(c, {{FP::fpDinheiro, 900}});            // 866 in both
             c.n.autXML.New().CNPJCPF = QStringLiteral("1");    // downloaders for every model
             c.Item().Prod.NCM = QStringLiteral("1");           // items for every model
         },
         {"325", "777@1"}},
        {"no items, no payments",
         [](Cenario& c) {
             // With no items and no payments, the NFC-e gets 769 and 865, plus the totals still
             // compared with an item sum of zero: 564, 602, 603, 610 and 685.
             c.n.Det.Clear();
             c.n.pag.Clear();
         },
         {"769", "564", "602", "603", "610", "685", "865"}},
    });

    TRORuNFe componente;
    // Add() gives an invoice holding no loaded data; it must fail, and its report header carries
    // number 0.
    NotaFiscal& vazia = componente.NotasFiscais().Add();
    // The EXPECT_FALSE sits inside EXPECT_NO_THROW, so an exception fails the test without ending
    // it.
    EXPECT_NO_THROW(EXPECT_FALSE(vazia.ValidarRegrasdeNegocios()));
    EXPECT_TRUE(vazia.ErroRegrasdeNegocios().startsWith(QStringLiteral("Erro(s) nas Regras de negócios da nota: 0\r\n")));
}
