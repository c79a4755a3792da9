// The endpoint table and the schema files of the component.
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"

#include <QSet>

namespace fiscal {

namespace {

// Wraps a name in double quotes for the exception messages built below.
QString Aspas(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

}  // namespace

// Loads the web-services parameter lines into FPIniParams, calling ws.LerParams first only when no
// lines are held yet. With ApenasSeNaoLido true, a call after a successful load returns at once,
// so the table is parsed once. A call with false reloads FPIniParams from ws.Params().
void TRORuDFe::LerParamsIni(bool ApenasSeNaoLido)
{
    if (ApenasSeNaoLido && FPIniParamsCarregado)
        return;
    TWebServicesConf& ws = FConfiguracoes->WebServices();
    if (ws.Params().isEmpty())
        ws.LerParams();
    FPIniParams->SetStrings(ws.Params().join(QLatin1Char('\n')));
    FPIniParamsCarregado = true;
}

// Returns the text between FPSeparadorVersaoSchema and the schema extension that follows it, so
// schema name + separator + "4.00" + extension yields "4.00". A name without the separator gives
// an empty string, which VersaoSchemaStringToDouble turns into 0.
QString TRORuDFe::ExtrairVersaoNomeArquivoSchema(const QString& NomeArquivo)
{
    const qsizetype p = NomeArquivo.indexOf(FPSeparadorVersaoSchema);
    if (p < 0)
        return QString();
    const qsizetype inicio = p + FPSeparadorVersaoSchema.size();
    const qsizetype fim = NomeArquivo.indexOf(QString::fromLatin1(CSCHEMA_EXT), inicio);
    if (fim < 0)
        return NomeArquivo.mid(inicio, qMax<qsizetype>(0, NomeArquivo.size() - inicio - 1));
    return NomeArquivo.mid(inicio, fim - inicio);
}

// Zero and negative versions give an empty string; others are formatted with a dot and the "0.00"
// pattern, so they line up with the version text used in file names and table keys.
QString TRORuDFe::VersaoSchemaDoubleToString(double AVersao)
{
    if (AVersao <= 0)
        return QString();
    return FloatToString(AVersao, QLatin1Char('.'), QStringLiteral("0.00"));
}

// Text that is not a number becomes 0, which every caller in this file treats as "no version".
double TRORuDFe::VersaoSchemaStringToDouble(const QString& AVersaoStr) { return StringToFloatDef(AVersaoStr, 0); }

// Finds a schema file in the configured folder: first the exact name for the requested Versao,
// then, when Versao > 0, the highest version in the folder not above it. On return Versao holds
// the version found (0 when none) and ArqSchema holds the full path or nothing. An empty
// NomeSchema returns with both outputs untouched. Example: asking for 4.01 with files at 3.10 and
// 4.00 gives 4.00.
void TRORuDFe::AchaArquivoSchema(const QString& NomeSchema, double& Versao, QString& ArqSchema)
{
    if (NomeSchema.isEmpty())
        return;
    double melhor = 0;
    ArqSchema.clear();

    const QString pasta = FConfiguracoes->Arquivos().PathSchemas();
    // The cached listing belongs to one folder; changing PathSchemas drops it so the block below
    // lists the new folder.
    if (FPathSchemas != pasta) {
        FListaDeSchemas.clear();
        FPathSchemas = pasta;
    }
    if (FListaDeSchemas.isEmpty()) {
        FindFiles(PathWithDelim(FPathSchemas) + QStringLiteral("*") + QString::fromLatin1(CSCHEMA_EXT), FListaDeSchemas,
                  false);
        // An empty folder throws instead of reporting "not found", so Versao 0 from this method
        // never means the folder held no schemas.
        if (FListaDeSchemas.isEmpty())
            throw ERORuDFeException(QStringLiteral("Nenhum arquivo de Schema encontrado na pasta: \r\n") + FPathSchemas);
        FListaDeSchemas.sort();
    }

    const QString ext = QString::fromLatin1(CSCHEMA_EXT);
    // With Versao 0 only the bare name without a version part can match and the fallback below is
    // skipped, so Versao stays 0.
    const QString procurado = Versao == 0 ? NomeSchema + ext
                                          : NomeSchema + FPSeparadorVersaoSchema + VersaoSchemaDoubleToString(Versao) + ext;
    for (const QString& nome : FListaDeSchemas) {
        if (SameText(nome, procurado)) {
            ArqSchema = nome;
            melhor = Versao;
            break;
        }
    }
    if (ArqSchema.isEmpty() && Versao > 0) {
        const QString prefixo = NomeSchema + FPSeparadorVersaoSchema;
        for (const QString& nome : FListaDeSchemas) {
            if (!UpperAscii(nome).startsWith(UpperAscii(prefixo)))
                continue;
            const double v = VersaoSchemaStringToDouble(ExtrairVersaoNomeArquivoSchema(nome));
            // The strict v > melhor keeps the first of equal versions in sorted order, and v <=
            // Versao never picks a newer schema than asked for.
            if (v > 0 && v > melhor && v <= Versao) {
                melhor = v;
                ArqSchema = nome;
            }
        }
    }
    Versao = melhor;
    if (!ArqSchema.isEmpty())
        ArqSchema = PathWithDelim(FConfiguracoes->Arquivos().PathSchemas()) + ArqSchema;
}

// Looks up a service key in one section of the table. Keys are the service name, "_" and a
// version. An exact key for Versao wins; otherwise the highest version not above Versao; otherwise
// the key named just NomeServico, with Versao set to 0. A missing section leaves URL empty and
// Versao as given. Example: keys SVC_3.10 and SVC_4.00 with Versao 4.50 give the 4.00 URL and
// Versao 4.00.
void TRORuDFe::LerServicoChaveDeParams(const QString& NomeSessao, const QString& NomeServico, double& Versao,
                                       QString& URL)
{
    URL.clear();
    LerParamsIni(true);
    if (!FPIniParams->SectionExists(NomeSessao))
        return;

    // Keys are compared upper-cased against an upper-cased prefix, so the case used in the table
    // does not matter.
    const QString prefixo = UpperAscii(NomeServico) + QLatin1Char('_');
    const QString exata = FPIniParams->ReadString(NomeSessao, prefixo + VersaoSchemaDoubleToString(Versao), QString());
    if (Versao > 0 && !exata.isEmpty()) {
        URL = exata;
        return;
    }

    double melhor = 0;
    QString chave;
    const QStringList chaves = FPIniParams->ReadSection(NomeSessao);
    for (const QString& k : chaves) {
        const QString ku = UpperAscii(k);
        if (!ku.startsWith(prefixo))
            continue;
        // A suffix that is not a number reads as 0 and can never beat melhor.
        const double v = StringToFloatDef(ku.mid(prefixo.size()), 0);
        if (v > melhor && v <= Versao) {
            melhor = v;
            chave = k;
        }
    }
    Versao = melhor;
    URL = melhor <= 0 ? FPIniParams->ReadString(NomeSessao, NomeServico, QString())
                      : FPIniParams->ReadString(NomeSessao, chave, QString());
}

// Resolves URL, WSDL service name and SOAP action for a service. The search starts at section
// model_UF_H or model_UF_P, chosen by environment, and follows "Usar" redirects until a URL is
// found. It throws on an empty model or UF, a missing section, a section with neither URL nor
// Usar, or a redirect cycle. Versao ends as the URL's version, or as the schema file's version
// when a schema for the service exists.
void TRORuDFe::LerServicoDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                                  const QString& NomeServico, double& Versao, QString& URL, QString& Servico,
                                  QString& SoapAction)
{
    if (ModeloDFe.isEmpty())
        throw ERORuDFeException(QStringLiteral("ModeloDFe não pode ser vazio"));
    if (UF.isEmpty())
        throw ERORuDFeException(QStringLiteral("UF não pode ser vazia"));

    const QString recurso = FConfiguracoes->WebServices().ResourceName;
    QString sessao = ModeloDFe + QLatin1Char('_') + UF + QLatin1Char('_') +
                     (TipoAmbiente == TpcnTipoAmbiente::taHomologacao ? QStringLiteral("H") : QStringLiteral("P"));

    double versaoTrabalho = Versao;
    // The URL search narrows versaoTrabalho. The WSDL and SoapAction sections, named by keys of
    // the current section, are each searched from the caller's Versao, so they do not inherit the
    // URL's match.
    auto lerNaSessao = [&] {
        LerServicoChaveDeParams(sessao, NomeServico, versaoTrabalho, URL);
        double v = Versao;
        const QString wsdl = FPIniParams->ReadString(sessao, QStringLiteral("WSDL"), QString());
        Servico.clear();
        if (!wsdl.isEmpty())
            LerServicoChaveDeParams(wsdl, NomeServico, v, Servico);
        v = Versao;
        const QString soap = FPIniParams->ReadString(sessao, QStringLiteral("SoapAction"), QString());
        SoapAction.clear();
        if (!soap.isEmpty())
            LerServicoChaveDeParams(soap, NomeServico, v, SoapAction);
    };
    lerNaSessao();

    QSet<QString> visitadas;  // exact section names, case folded like the table's
    while (URL.isEmpty()) {
        // The cycle check comes before the existence check, so a redirect back to a visited
        // section is reported as circular and not as missing.
        if (visitadas.contains(UpperAscii(sessao)))
            throw ERORuDFeException(QStringLiteral("Redirecionamento circular detectado: Sessão ") + Aspas(sessao) +
                                    QStringLiteral(" no arquivo ") + Aspas(recurso));
        visitadas.insert(UpperAscii(sessao));
        if (!FPIniParams->SectionExists(sessao))
            throw ERORuDFeException(QStringLiteral("Sessão ") + Aspas(sessao) +
                                    QStringLiteral(", não encontrada no arquivo ") + Aspas(recurso));
        const QString usar = FPIniParams->ReadString(sessao, QStringLiteral("Usar"), QString());
        if (usar.isEmpty())
            throw ERORuDFeException(QStringLiteral("URL para o serviço ") + Aspas(NomeServico) +
                                    QStringLiteral(" não encontrada na sessão ") + Aspas(sessao) +
                                    QStringLiteral(" no arquivo ") + Aspas(recurso));
        sessao = usar;
        // Each redirect restarts from the caller's version, not from what the previous section
        // narrowed it to.
        versaoTrabalho = Versao;
        lerNaSessao();
    }

    const QString nomeSchema = NomeServicoToNomeSchema(NomeServico);
    if (!nomeSchema.isEmpty()) {
        double v = Versao;
        QString arquivo;
        // The schema lookup runs even after a URL was found, and a schema version found here
        // replaces the URL's version. Example: caller 4.00, URL only under 3.10 and a schema file
        // at 4.00 leave Versao at 4.00.
        AchaArquivoSchema(nomeSchema, v, arquivo);
        if (v > 0)
            versaoTrabalho = v;
    }
    // When neither search found a version, Versao keeps the caller's value instead of becoming 0.
    if (versaoTrabalho > 0)
        Versao = versaoTrabalho;
}

void TRORuDFe::LerServicoDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                                  const QString& NomeServico, double& Versao, QString& URL)
{
    QString servico, soapAction;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL, servico, soapAction);
}

// Returns only the resolved version; VersaoBase is the starting point, and lookup failures throw
// as in LerServicoDeParams.
double TRORuDFe::LerVersaoDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                                   const QString& NomeServico, double VersaoBase)
{
    double versao = VersaoBase;
    QString url;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, versao, url);
    return versao;
}

// Returns only the resolved URL, starting from VersaoBase; lookup failures throw.
QString TRORuDFe::LerURLDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                                 const QString& NomeServico, double VersaoBase)
{
    double versao = VersaoBase;
    QString url;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, versao, url);
    return url;
}

}  // namespace fiscal
