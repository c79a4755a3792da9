/*
 * Writes the taxpayer register query and reads its answer: a header and one entry per registered
 * establishment. TConsCad refuses assignment from any object and names the source's class in the
 * error. Its GerarXML writes a single identification field, preferring IE, then CNPJ, then CPF.
 * TRetConsCad::LerXML cuts infCons from Leitor.Arquivo, reads the header from the text before the
 * first infCad, then reads each infCad in turn. Document numbers are trimmed and zero-filled, so
 * short values come back at full width.
 */
#include "fiscal/formats/cons_cad.h"

#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/nfe.h"
#include "platform/core/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// Trimmed; a non-empty value shorter than `tamanho` is zero-filled on the left.
QString PreencherDocumento(const QString& valor, int tamanho)
{
    // For example, "  1234 " with tamanho 11 gives "00000001234". An empty value stays empty, so
    // an absent CPF is not turned into zeros, and a longer value is returned unchanged.
    const QString v = valor.trimmed();
    if (v.isEmpty() || v.size() >= tamanho)
        return v;
    return QString(tamanho - v.size(), QLatin1Char('0')) + v;
}

QString NomeDaClasse(const TPersistent& object)
{
    // typeid on a reference to the polymorphic base gives the dynamic type, so a derived source is
    // named as itself. __cxa_demangle allocates with malloc, which is why free is the deleter.
    // When demangling fails, the mangled name is used instead. The namespace is then dropped, so
    // "fiscal::TConsCad" becomes "TConsCad".
    const char* mangled = typeid(object).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString result = QString::fromLatin1(status == 0 && name ? name.get() : mangled);
    const qsizetype p = result.lastIndexOf(QStringLiteral("::"));
    return p < 0 ? result : result.mid(p + 2);
}

}  // namespace

void TConsCad::Assign(const TPersistent* Source)
{
    // A null source is reported as "nil". Every call ends in the exception, so the query is never
    // changed.
    const QString from = Source ? NomeDaClasse(*Source) : QStringLiteral("nil");
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a TConsCad.").arg(from));
}

bool TConsCad::GerarXML()
{
    TGerador& g = Gerador;
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    g.wGrupo(QStringLiteral("ConsCad ") + NAME_SPACE + QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wGrupo(QStringLiteral("infCons"));
    // CONS-CAD is exactly 8 characters, which matches the fixed 8..8 size.
    g.wCampo(tcStr, QStringLiteral("GP04"), QStringLiteral("xServ"), 8, 8, 1, QStringLiteral("CONS-CAD"),
             QStringLiteral("Descrição do serviço"));
    g.wCampo(tcStr, QStringLiteral("GP05"), QStringLiteral("UF"), 2, 2, 1, UF, QStringLiteral("Sigla da UF"));
    // Only the first non-empty of IE, CNPJ and CPF is written. When all three are empty, the query
    // carries just xServ and UF.
    if (!IE.isEmpty())
        g.wCampo(tcStr, QStringLiteral("GP06"), QStringLiteral("IE"), 2, 14, 1, IE,
                 QStringLiteral("Inscrição Estadual"));
    else if (!CNPJ.isEmpty())
        g.wCampoCNPJCPF(QStringLiteral("GP07"), QStringLiteral("CNPJ"), CNPJ, true, true);
    else if (!CPF.isEmpty())
        g.wCampoCNPJCPF(QStringLiteral("GP08"), QStringLiteral("CPF"), CPF, true, true);
    g.wGrupo(QStringLiteral("/infCons"));
    g.wGrupo(QStringLiteral("/ConsCad"));
    return g.ListaDeAlertas.isEmpty();
}

bool TRetConsCad::LerXML()
{
    TLeitor& l = Leitor;
    const auto texto = [&l](const char* tag) { return l.rCampo(tcStr, QString::fromLatin1(tag)).AsString(); };
    const auto inteiro = [&l](const char* tag) { return l.rCampo(tcInt, QString::fromLatin1(tag)).AsInteger(); };
    const auto data = [&l](const char* tag) { return l.rCampo(tcDat, QString::fromLatin1(tag)).AsFloat(); };
    try {
        l.Grupo = l.Arquivo;
        // versao is read from the whole answer, before the reader is narrowed to infCons.
        versao = l.rAtributo(QStringLiteral("versao"));
        const QString infCons = l.rExtrai(1, QStringLiteral("infCons"));
        if (infCons.isEmpty())
            return false;

        // The header is the part before the first entry; entry fields are read from each entry alone.
        qsizetype fimCabecalho = infCons.indexOf(QLatin1String("<infCad>"));
        // An entry may open as "<infCad>" or with attributes; the earlier of the two marks the end
        // of the header. For example, "<infCad Id=" at 120 and "<infCad>" at 300 gives 120.
        const qsizetype comAtributos = infCons.indexOf(QLatin1String("<infCad "));
        if (fimCabecalho < 0 || (comAtributos >= 0 && comAtributos < fimCabecalho))
            fimCabecalho = comAtributos;
        // The header and the entries share the tags CNPJ, CPF, IE and UF. Reading the header from
        // the cut text keeps entry values out of the header fields.
        l.Grupo = fimCabecalho < 0 ? infCons : infCons.left(fimCabecalho);
        CNPJ = PreencherDocumento(texto("CNPJ"), 14);
        CPF = PreencherDocumento(texto("CPF"), 11);
        verAplic = texto("verAplic");
        cStat = inteiro("cStat");
        xMotivo = texto("xMotivo");
        UF = texto("UF");
        IE = texto("IE");
        // dhCons holds a date and a time, so it is read as tcDatHor, unlike the date-only entry
        // fields.
        dhCons = l.rCampo(tcDatHor, QStringLiteral("dhCons")).AsFloat();
        cUF = inteiro("cUF");

        int i = 1;
        // i counts infCad entries from 1, and the loop stops at the first index that yields
        // nothing.
        for (; !l.rExtrai(2, QStringLiteral("infCad"), QString(), i).isEmpty(); ++i) {
            TInfCadCollectionItem& cad = InfCad.New();
            cad.CNPJ = PreencherDocumento(texto("CNPJ"), 14);
            cad.CPF = PreencherDocumento(texto("CPF"), 11);
            cad.IE = texto("IE");
            cad.UF = texto("UF");
            cad.cSit = inteiro("cSit");
            cad.indCredNFe = inteiro("indCredNFe");
            cad.indCredCTe = inteiro("indCredCTe");
            cad.xNome = texto("xNome");
            cad.xFant = texto("xFant");
            cad.xRegApur = texto("xRegApur");
            cad.CNAE = inteiro("CNAE");
            cad.dIniAtiv = data("dIniAtiv");
            cad.dUltSit = data("dUltSit");
            cad.dBaixa = data("dBaixa");
            cad.IEUnica = texto("IEUnica");
            cad.IEAtual = texto("IEAtual");
            cad.xLgr = texto("xLgr");
            cad.nro = texto("nro");
            cad.xCpl = texto("xCpl");
            cad.xBairro = texto("xBairro");
            cad.cMun = inteiro("cMun");
            cad.xMun = texto("xMun");
            cad.CEP = inteiro("CEP");
        }
        // With no entry found, one empty item is added, so InfCad is never empty after a
        // successful read.
        if (i == 1)
            InfCad.New();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fiscal
