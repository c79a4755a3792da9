// The code tables against the enumerations of the published invoice schema: an oracle that does
// not come from the tables themselves, so a wrong or missing code shows up.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/tax_code_tables.h"
#include "tests/support/test_support.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QSet>

#include <functional>
#include <memory>
#include <vector>

using namespace fiscal;

namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Parses an XML file into a Doc that frees itself with xmlFreeDoc. On a missing or malformed file
// xmlReadFile returns null, so the Doc holds null and Esquema::Ok reports false. XML_PARSE_NONET
// keeps libxml from fetching anything over the network. The NOERROR and NOWARNING flags silence
// its messages, so a failure shows only through the null pointer.
Doc Carregar(const QString& path)
{
    // constData points into this local QByteArray, so the array must stay alive until xmlReadFile
    // returns.
    const QByteArray p = path.toLocal8Bit();
    return Doc(xmlReadFile(p.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
               xmlFreeDoc);
}

// True only for a non-null element node whose name equals `local`. libxml keeps the namespace
// prefix out of n->name, so "element" matches xs:element.
bool Eh(const xmlNode* n, const char* local)
{
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local);
}

// Gives a null QString when the attribute is absent. xmlGetProp allocates the value, so it is
// released with xmlFree once it has been copied into the QString.
QString Atributo(const xmlNode* n, const char* nome)
{
    xmlChar* v = xmlGetProp(n, BAD_CAST nome);
    const QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
    xmlFree(v);
    return s;
}

// Collects the value attribute of every enumeration element at any depth below n. Duplicates
// collapse because out is a set, and a null n adds nothing.
void Enumeracoes(const xmlNode* n, QSet<QString>& out)
{
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
        if (Eh(c, "enumeration"))
            out.insert(Atributo(c, "value"));
        // Recursion continues below an enumeration too, so nested declarations inside an element's
        // anonymous types are also reached.
        Enumeracoes(c, out);
    }
}

// Calls f on each element below n in pre-order, a parent before its children. Text and comment
// nodes are skipped and not descended into.
void Visitar(const xmlNode* n, const std::function<void(const xmlNode*)>& f)
{
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        f(c);
        Visitar(c, f);
    }
}

// The enumerations of the schema: leiaute (the elements) and the basic types.
class Esquema {
public:
    // Loading is not checked here, so callers test Ok before calling Codigos.
    Esquema(const QString& leiaute, const QString& tipos) : leiaute_(Carregar(leiaute)), tipos_(Carregar(tipos)) {}

    bool Ok() const { return leiaute_ && tipos_; }

    // Every code the schema allows for the elements `nome` inside an element or complex type
    // named `dentro` (anywhere when empty), including the enumerations of their named types.
    QSet<QString> Codigos(const char* nome, const char* dentro) const
    {
        QSet<QString> out;
        // Several declarations can share a name; CST appears under ICMS, IPI, PIS and COFINS.
        // Every match that passes the container check adds its codes to the same set.
        Visitar(xmlDocGetRootElement(leiaute_.get()), [&](const xmlNode* n) {
            if (!Eh(n, "element") || Atributo(n, "name") != QLatin1String(nome))
                return;
            // An empty `dentro` string skips the ancestor check. Example: nome "CST" with dentro
            // "PIS" keeps only the CST declarations that have an ancestor element or complexType
            // named PIS.
            if (*dentro && !DentroDe(n, dentro))
                return;
            Enumeracoes(n, out);
            // The element's named type is resolved as well, because many codes live in shared
            // simple types rather than inline.
            QString tipo = Atributo(n, "type");
            if (!tipo.isEmpty())
                TipoSimples(tipo.mid(tipo.indexOf(QLatin1Char(':')) + 1), out);
        });
        return out;
    }

private:
    // Walks the ancestors upward until it reaches the document node, which is not an element. Any
    // ancestor with the name counts, not only the nearest one.
    static bool DentroDe(const xmlNode* n, const char* dentro)
    {
        for (const xmlNode* p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
            if ((Eh(p, "element") || Eh(p, "complexType")) && Atributo(p, "name") == QLatin1String(dentro))
                return true;
        return false;
    }

    // Searches both documents for a simpleType with this exact name and adds the enumerations
    // written inside it. An unknown name adds nothing and raises no error.
    void TipoSimples(const QString& nome, QSet<QString>& out) const
    {
        for (const Doc* d : {&leiaute_, &tipos_})
            Visitar(xmlDocGetRootElement(d->get()), [&](const xmlNode* n) {
                if (Eh(n, "simpleType") && Atributo(n, "name") == nome)
                    Enumeracoes(n, out);
            });
    }

    // The layout schema, which holds the element declarations.
    Doc leiaute_;
    // The basic-types schema, searched only for named simple types.
    Doc tipos_;
};

// The non-empty codes a writing routine gives for the ordinals 0 to last.
template <class E>
QSet<QString> CodigosDaTabela(QString (*toStr)(E), E last)
{
    // Assumes the enumerators are the contiguous ordinals 0..last. `last` must be the highest
    // enumerator, or the codes of the values above it are never compared with the schema.
    QSet<QString> out;
    for (int i = 0; i <= static_cast<int>(last); ++i) {
        const QString c = toStr(static_cast<E>(i));
        // Values that write an empty string are treated as having no document code and are left
        // out of the set.
        if (!c.isEmpty())
            out.insert(c);
    }
    return out;
}

// Wraps FormaPagamentoToStr so it can be passed as the plain QString(*)(TpcnFormaPagamento) that
// CodigosDaTabela takes.
QString FormaPagamento(TpcnFormaPagamento t) { return FormaPagamentoToStr(t); }

QSet<QString> Conjunto(std::initializer_list<const char*> codigos)
{
    QSet<QString> out;
    for (const char* c : codigos)
        out.insert(QString::fromLatin1(c));
    return out;
}

// Sorts and joins the set with spaces, so EXPECT_EQ does not depend on QSet's iteration order and
// a failure prints a readable list. An empty set gives an empty string.
std::string Texto(const QSet<QString>& s)
{
    QStringList l(s.begin(), s.end());
    l.sort();
    return l.join(QLatin1Char(' ')).toStdString();
}

}  // namespace

// Each row passes only if the two one-sided differences between table and schema equal the listed
// exceptions exactly. A new stray code fails, and so does an exception that no longer applies.
TEST(CodeTablesAgainstSchema, EveryCodeIsTheSchemasOrAListedException)
{
    FISCAL_REQUIRE_SHARED(leiaute, "schemas/PL_009_V4/leiauteNFe_v4.00.xsd");
    FISCAL_REQUIRE_SHARED(tipos, "schemas/PL_009_V4/tiposBasico_v4.00.xsd");
    const Esquema esquema(leiaute, tipos);
    // Stops here if either schema failed to parse. Otherwise every row would fail separately with
    // an empty schema set.
    ASSERT_TRUE(esquema.Ok());

    // tabela is called inside a try, so an exception from one writer fails only its own row.
    struct Linha {
        const char* name;
        const char* elemento;
        const char* dentro;
        std::function<QSet<QString>()> tabela;
        // For example, for tPag the table minus the schema must be exactly {"16".."20"}.
        QSet<QString> soNaTabela;   // codes the tables hold beyond this schema (older layouts, newer codes, internal)
        QSet<QString> soNoEsquema;  // codes of this schema the tables do not hold
    };
    using FP = TpcnFormaPagamento;
    // The second argument of each CodigosDaTabela call is the highest enumerator of that type, so
    // the whole table is covered.
    const Linha linhas[] = {
        {"indPag", "indPag", "", [] { return CodigosDaTabela(IndpagToStr, TpcnIndicadorPagamento::ipNenhum); },
         Conjunto({"2"}) /* layouts before 4.00 */, {}},
        {"tpImp", "tpImp", "", [] { return CodigosDaTabela(TpImpToStr, TpcnTipoImpressao::tiMsgEletronica); }, {}, {}},
        {"tpEmis", "tpEmis", "", [] { return CodigosDaTabela(TpEmisToStr, TpcnTipoEmissao::teOffLine); },
         Conjunto({"8"}) /* SVC-SP, kept by the table */, {}},
        {"tpAmb", "tpAmb", "", [] { return CodigosDaTabela(TpAmbToStr, TpcnTipoAmbiente::taHomologacao); }, {}, {}},
        {"procEmi", "procEmi", "",
         [] { return CodigosDaTabela(procEmiToStr, TpcnProcessoEmissao::peContribuinteAplicativoFisco); }, {}, {}},
        {"idDest", "idDest", "", [] { return CodigosDaTabela(DestinoOperacaoToStr, TpcnDestinoOperacao::doExterior); },
         {}, {}},
        {"indFinal", "indFinal", "",
         [] { return CodigosDaTabela(ConsumidorFinalToStr, TpcnConsumidorFinal::cfConsumidorFinal); }, {}, {}},
        {"indPres", "indPres", "",
         [] { return CodigosDaTabela(PresencaCompradorToStr, TpcnPresencaComprador::pcOutros); }, {}, {}},
        {"tpNF", "tpNF", "", [] { return CodigosDaTabela(tpNFToStr, TpcnTipoNFe::tnSaida); }, {}, {}},
        {"CRT", "CRT", "", [] { return CodigosDaTabela(CRTToStr, TpcnCRT::crtRegimeNormal); }, {}, {}},
        {"indIEDest", "indIEDest", "",
         [] { return CodigosDaTabela(indIEDestToStr, TpcnindIEDest::inNaoContribuinte); }, {}, {}},
        {"orig", "orig", "",
         [] { return CodigosDaTabela(OrigToStr, TpcnOrigemMercadoria::oeNacionalConteudoImportacaoSuperior70); }, {},
         {}},
        {"CST of ICMS", "CST", "ICMS", [] { return CodigosDaTabela(CSTICMSToStr, TpcnCSTIcms::cstRep60); },
         Conjunto({"45", "80", "81", "SN"}) /* other documents' codes and the internal SN */, {}},
        {"CSOSN", "CSOSN", "ICMS", [] { return CodigosDaTabela(CSOSNIcmsToStr, TpcnCSOSNIcms::csosn900); },
         Conjunto({"0"}) /* written for no CSOSN */, {}},
        {"modBC", "modBC", "ICMS",
         [] { return CodigosDaTabela(modBCToStr, TpcnDeterminacaoBaseIcms::dbiNenhum); }, {}, {}},
        {"modBCST", "modBCST", "ICMS",
         [] { return CodigosDaTabela(modBCSTToStr, TpcnDeterminacaoBaseIcmsST::dbisPauta); }, {},
         Conjunto({"6"}) /* published after the table */},
        {"motDesICMS", "motDesICMS", "ICMS",
         [] { return CodigosDaTabela(motDesICMSToStr, TpcnMotivoDesoneracaoICMS::mdiSolicitadoFisco); },
         Conjunto({"2"}) /* layouts before 4.00 */, {}},
        {"CST of IPI", "CST", "TIpi", [] { return CodigosDaTabela(CSTIPIToStr, TpcnCstIpi::ipi55); }, {}, {}},
        {"CST of PIS", "CST", "PIS", [] { return CodigosDaTabela(CSTPISToStr, TpcnCstPis::pis99); }, {}, {}},
        {"CST of COFINS", "CST", "COFINS", [] { return CodigosDaTabela(CSTCOFINSToStr, TpcnCstCofins::cof99); }, {},
         {}},
        {"indISS", "indISS", "", [] { return CodigosDaTabela(indISSToStr, TpcnindISS::iiExigSuspProcessoAdm); }, {},
         {}},
        {"indIncentivo", "indIncentivo", "",
         [] { return CodigosDaTabela(indIncentivoToStr, TpcnindIncentivo::iiNao); }, {}, {}},
        {"cRegTrib", "cRegTrib", "",
         [] { return CodigosDaTabela(RegTribISSQNToStr, TpcnRegTribISSQN::RTISSNenhum); },
         Conjunto({"0"}) /* written for no special regime */, {}},
        {"tPag", "tPag", "", [] { return CodigosDaTabela(FormaPagamento, FP::fpPagamentoInstantaneoEstatico); },
         Conjunto({"16", "17", "18", "19", "20"}) /* published after this schema */, {}},
        {"tBand", "tBand", "", [] { return CodigosDaTabela(BandeiraCartaoToStr, TpcnBandeiraCartao::bcOutros); }, {},
         {}},
        {"tpIntegra", "tpIntegra", "",
         [] { return CodigosDaTabela(tpIntegraToStr, TtpIntegra::tiPagNaoIntegrado); }, {}, {}},
        {"indTot", "indTot", "",
         [] { return CodigosDaTabela(indTotToStr, TpcnIndicadorTotal::itNaoSomaTotalNFe); }, {}, {}},
        {"mod of refECF", "mod", "refECF", [] { return CodigosDaTabela(ECFModRefToStr, TpcnECFModRef::ECFModRef2D); },
         {}, {}},
        {"tpViaTransp", "tpViaTransp", "",
         [] { return CodigosDaTabela(TipoViaTranspToStr, TpcnTipoViaTransp::tvHandcarry); }, {}, {}},
        {"tpIntermedio", "tpIntermedio", "",
         [] { return CodigosDaTabela(TipoIntermedioToStr, TpcnTipoIntermedio::tiEncomenda); }, {}, {}},
        {"indProc", "indProc", "",
         [] { return CodigosDaTabela(indProcToStr, TpcnIndicadorProcesso::ipOutros); }, {}, {}},
        {"finNFe", "finNFe", "", [] { return CodigosDaTabela(FinNFeToStr, TpcnFinalidadeNFe::fnDevolucao); }, {}, {}},
        {"tpOp", "tpOp", "", [] { return CodigosDaTabela(tpOPToStr, TpcnTipoOperacao::toOutros); }, {}, {}},
        {"condVeic", "condVeic", "",
         [] { return CodigosDaTabela(condVeicToStr, TpcnCondicaoVeiculo::cvSemiAcabado); }, {}, {}},
        {"tpArma", "tpArma", "", [] { return CodigosDaTabela(tpArmaToStr, TpcnTipoArma::taUsoRestrito); }, {}, {}},
        {"indEscala", "indEscala", "", [] { return CodigosDaTabela(IndEscalaToStr, TpcnIndEscala::ieNenhum); }, {},
         {}},
        {"modFrete", "modFrete", "",
         [] { return CodigosDaTabela(modFreteToStr, TpcnModalidadeFrete::mfSemFrete); }, {}, {}},
    };

    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.name);
        const QSet<QString> doEsquema = esquema.Codigos(l.elemento, l.dentro);
        // An empty set means the element or container name matched nothing. That case is reported
        // directly, instead of as every table code appearing to be extra.
        if (doEsquema.isEmpty()) {
            ADD_FAILURE() << "the schema lists no codes for this element";
            continue;
        }
        QSet<QString> daTabela;
        try {
            daTabela = l.tabela();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
            continue;
        }
        // The copies are needed because QSet::subtract changes the set in place, and both sets are
        // used again on the next line.
        EXPECT_EQ(Texto(QSet<QString>(daTabela).subtract(doEsquema)), Texto(l.soNaTabela)) << "codes only in the table";
        EXPECT_EQ(Texto(QSet<QString>(doEsquema).subtract(daTabela)), Texto(l.soNoEsquema)) << "codes only in the schema";
    }
}
