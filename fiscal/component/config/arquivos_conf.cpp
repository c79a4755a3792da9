/*
 * Builds the folders where the component saves its files. A base folder, either the one passed in
 * or PathSalvar (which defaults to the program folder plus "Docs"), gets sub-folder elements
 * appended in the order held by FOrdenacaoPath, which MontarPath fills once from the Separar flags
 * on first use. GetPath also creates the folder, while MontarPath only computes it. The NFe
 * subclass picks the base folder and literal for each kind of document (invoices, "Inu", events,
 * downloads) and can add an event-type folder. Settings are copied by Assign and stored in the ini
 * section named by the owning configuration.
 */
#include "fiscal/component/config/arquivos_conf.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"

#include <QDir>

namespace fiscal {

namespace {

// Both '/' and '\\' count as a delimiter, so a folder ending in either one gets no extra
// delimiter.
bool TerminaComDelimitador(const QString& s) { return s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\')); }

// Ends the folder with a delimiter when it lacks one, then adds the element.
void Acrescentar(QString& dir, const QString& elemento)
{
    // An empty folder gets no leading delimiter, so the element alone becomes the path. For
    // example, "C:/Docs" + "NFe" and "C:/Docs/" + "NFe" both give "C:/Docs/NFe", while "" + "NFe"
    // gives "NFe".
    if (!dir.isEmpty() && !TerminaComDelimitador(dir))
        dir += QLatin1Char('/');
    dir += elemento;
}

void CriarPasta(const QString& dir)
{
    // mkpath also creates every missing parent folder; an empty folder is skipped.
    if (!dir.isEmpty())
        QDir().mkpath(dir);  // a failure shows when a file is written there
}

}  // namespace

QString TOrdenacaoPathItem::GetDisplayName() const
{
    switch (Item) {
    case TTagOrdenacaoPath::opCNPJ:
        return QStringLiteral("CNPJ");
    case TTagOrdenacaoPath::opModelo:
        return QStringLiteral("Modelo");
    case TTagOrdenacaoPath::opData:
        return QStringLiteral("Data");
    case TTagOrdenacaoPath::opLiteral:
        return QStringLiteral("Literal");
    case TTagOrdenacaoPath::opNenhum:
        break;
    }
    return QStringLiteral("(nenhum)");
}

void TDownloadConf::Assign(const TPersistent* Source)
{
    // A Source of any other type leaves this object unchanged.
    if (const auto* src = dynamic_cast<const TDownloadConf*>(Source)) {
        PathDownload = src->PathDownload;
        SepararPorNome = src->SepararPorNome;
    }
}

TArquivosConf::TArquivosConf(TConfiguracoes* AOwner) : TRORuComponent(AOwner), FConfiguracoes(AOwner) {}

TArquivosConf::~TArquivosConf() = default;

// Every default read from the owner goes through this check, so without an owning component with a
// DFe the default paths stay as they were set.
bool TArquivosConf::TemDono() const { return FConfiguracoes != nullptr && FConfiguracoes->DFe() != nullptr; }

QString TArquivosConf::PathSalvar() const
{
    // The default is filled once and cached in a mutable field, which is why a const getter can
    // write it. Every read also normalizes the value to end with a delimiter.
    if (FPathSalvar.isEmpty() && TemDono())
        FPathSalvar = ApplicationPath() + QStringLiteral("Docs");
    FPathSalvar = PathWithDelim(FPathSalvar);
    return FPathSalvar;
}

QString TArquivosConf::PathSchemas() const
{
    if (FPathSchemas.isEmpty() && TemDono())
        FPathSchemas = ApplicationPath() + QStringLiteral("Schemas");
    FPathSchemas = PathWithDelim(FPathSchemas);
    return FPathSchemas;
}

QString TArquivosConf::IniServicos() const
{
    if (FIniServicos.isEmpty() && TemDono())
        FIniServicos = ApplicationPath() + FConfiguracoes->WebServices().ResourceName + QStringLiteral(".ini");
    return FIniServicos;
}

void TArquivosConf::SetSepararPorMes(bool AValue)
{
    FSepararPorMes = AValue;
    // Clearing the month also clears the day; together with SetSepararPorDia this keeps the day
    // flag from being on while the month flag is off.
    if (!AValue)
        FSepararPorDia = false;
}

void TArquivosConf::SetSepararPorDia(bool AValue)
{
    FSepararPorDia = AValue;
    if (AValue)
        FSepararPorMes = true;
}

QString TArquivosConf::GetPath(const QString& APath, const QString& ALiteral, const QString& CNPJ, TDateTime Data,
                               const QString& ModeloDescr)
{
    // GetPath is MontarPath plus creating the folder it returns.
    const QString dir = MontarPath(APath, ALiteral, CNPJ, Data, ModeloDescr);
    CriarPasta(dir);
    return dir;
}

QString TArquivosConf::MontarPath(const QString& APath, const QString& ALiteral, const QString& CNPJ, TDateTime Data,
                                  const QString& ModeloDescr)
{
    // An empty APath falls back to PathSalvar, which already ends with a delimiter.
    QString dir = APath.isEmpty() ? PathSalvar() : APath;

    // Filled once from the flags; later changes of the flags keep this order.
    if (FOrdenacaoPath.Count() == 0) {
        if (SepararPorCNPJ)
            FOrdenacaoPath.Add().Item = TTagOrdenacaoPath::opCNPJ;
        if (SepararPorModelo)
            FOrdenacaoPath.Add().Item = TTagOrdenacaoPath::opModelo;
        // Only one date element is added even when year, month and day are all on; the opData case
        // splits it into folders.
        if (SepararPorAno || FSepararPorMes || FSepararPorDia)
            FOrdenacaoPath.Add().Item = TTagOrdenacaoPath::opData;
        if (AdicionarLiteral)
            FOrdenacaoPath.Add().Item = TTagOrdenacaoPath::opLiteral;
    }

    for (int i = 0; i < FOrdenacaoPath.Count(); ++i) {
        switch (FOrdenacaoPath[i].Item) {
        case TTagOrdenacaoPath::opCNPJ: {
            // Only the digits of the CNPJ are used. When none are given, the certificate's CNPJ is
            // used, and if that is also empty no CNPJ folder is added.
            QString digitos = OnlyNumber(CNPJ);
            if (digitos.isEmpty() && TemDono())
                digitos = OnlyNumber(FConfiguracoes->DFe()->SSL().CertCNPJ());
            if (!digitos.isEmpty())
                Acrescentar(dir, digitos);
            break;
        }
        case TTagOrdenacaoPath::opModelo: {
            QString modelo = ModeloDescr;
            if (modelo.isEmpty() && TemDono())
                modelo = FConfiguracoes->DFe()->GetNomeModeloDFe();
            // The model is appended even when it is empty, in which case only a delimiter is
            // added.
            Acrescentar(dir, modelo);
            break;
        }
        case TTagOrdenacaoPath::opData: {
            // A Data of 0 means the moment of the call.
            const TDateTime d = Data == 0 ? Now() : Data;
            // Zero padding keeps folder names at a fixed width, for example month 3 becomes "03".
            const QString ano = QString::number(YearOf(d)).rightJustified(4, QLatin1Char('0'));
            const QString mes = QString::number(MonthOf(d)).rightJustified(2, QLatin1Char('0'));
            const QString dia = QString::number(DayOf(d)).rightJustified(2, QLatin1Char('0'));
            if (SepararPorAno)
                Acrescentar(dir, ano);
            // With the year on, month and day give YYYY/MM/DD. With the year off, year and month
            // are joined into one YYYYMM folder, then DD. With the month off, the day is ignored.
            if (FSepararPorMes) {
                Acrescentar(dir, SepararPorAno ? mes : ano + mes);
                if (FSepararPorDia)
                    Acrescentar(dir, dia);
            }
            break;
        }
        case TTagOrdenacaoPath::opLiteral: {
            // A base that already ends with the literal, with or without a final delimiter, gets no second one.
            QString semDelimitador = dir;
            // Trailing delimiters are stripped before comparing. For example, "C:/Docs/NFe/" with
            // literal "NFe" gets nothing more.
            while (TerminaComDelimitador(semDelimitador))
                semDelimitador.chop(1);
            if (!ALiteral.isEmpty() && !semDelimitador.endsWith(ALiteral))
                Acrescentar(dir, ALiteral);
            break;
        }
        case TTagOrdenacaoPath::opNenhum:
            break;
        }
    }
    return dir;
}

void TArquivosConf::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TArquivosConf*>(Source);
    if (src == nullptr)
        return;
    // The getters hand over the source's resolved defaults, already ending with a delimiter,
    // rather than its raw fields.
    SetPathSalvar(src->PathSalvar());
    SetPathSchemas(src->PathSchemas());
    SetIniServicos(src->IniServicos());
    Salvar = src->Salvar;
    AdicionarLiteral = src->AdicionarLiteral;
    SepararPorCNPJ = src->SepararPorCNPJ;
    SepararPorModelo = src->SepararPorModelo;
    // Month is copied before day because the month setter may clear the day; in this order the
    // source's pair arrives unchanged.
    SetSepararPorMes(src->SepararPorMes());
    SetSepararPorDia(src->SepararPorDia());
    FDownloadDFe.Assign(&src->DownloadDFe());
    // The order replaces this object's order. An empty source order leaves this one empty, so the
    // next MontarPath rebuilds it from the copied flags.
    FOrdenacaoPath.Clear();
    for (int i = 0; i < src->OrdenacaoPath().Count(); ++i)
        FOrdenacaoPath.Add().Assign(src->OrdenacaoPath()[i]);
}

void TArquivosConf::GravarIni(TMemIniFile& AIni) const
{
    // The section name comes from the owning configuration. With an empty name the base keys are
    // not written.
    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    // The resolved paths are written, so filled-in defaults are stored too.
    AIni.WriteString(s, QStringLiteral("PathSalvar"), PathSalvar());
    AIni.WriteString(s, QStringLiteral("PathSchemas"), PathSchemas());
    AIni.WriteString(s, QStringLiteral("IniServicos"), IniServicos());
    AIni.WriteBool(s, QStringLiteral("SalvarArq"), Salvar);
    AIni.WriteBool(s, QStringLiteral("AdicionarLiteral"), AdicionarLiteral);
    AIni.WriteBool(s, QStringLiteral("SepararPorCNPJ"), SepararPorCNPJ);
    AIni.WriteBool(s, QStringLiteral("SepararPorModelo"), SepararPorModelo);
    AIni.WriteBool(s, QStringLiteral("SepararPorAno"), SepararPorAno);
    AIni.WriteBool(s, QStringLiteral("SepararPorMes"), FSepararPorMes);
    AIni.WriteBool(s, QStringLiteral("SepararPorDia"), FSepararPorDia);
    AIni.WriteString(s, QStringLiteral("Download.PathDownload"), FDownloadDFe.PathDownload);
    AIni.WriteBool(s, QStringLiteral("Download.SepararPorNome"), FDownloadDFe.SepararPorNome);
}

void TArquivosConf::LerIni(const TMemIniFile& AIni)
{
    const QString s = FConfiguracoes->SessaoIni();
    if (s.isEmpty())
        return;
    // Each current value is the default used when its key is missing.
    SetPathSalvar(AIni.ReadString(s, QStringLiteral("PathSalvar"), PathSalvar()));
    SetPathSchemas(AIni.ReadString(s, QStringLiteral("PathSchemas"), PathSchemas()));
    SetIniServicos(AIni.ReadString(s, QStringLiteral("IniServicos"), IniServicos()));
    Salvar = AIni.ReadBool(s, QStringLiteral("SalvarArq"), Salvar);
    AdicionarLiteral = AIni.ReadBool(s, QStringLiteral("AdicionarLiteral"), AdicionarLiteral);
    SepararPorCNPJ = AIni.ReadBool(s, QStringLiteral("SepararPorCNPJ"), SepararPorCNPJ);
    SepararPorModelo = AIni.ReadBool(s, QStringLiteral("SepararPorModelo"), SepararPorModelo);
    SepararPorAno = AIni.ReadBool(s, QStringLiteral("SepararPorAno"), SepararPorAno);
    // If the file holds SepararPorMes=false and SepararPorDia=true, the month setter clears the
    // day, then the day setter turns the month back on, so both end true.
    SetSepararPorMes(AIni.ReadBool(s, QStringLiteral("SepararPorMes"), FSepararPorMes));
    SetSepararPorDia(AIni.ReadBool(s, QStringLiteral("SepararPorDia"), FSepararPorDia));
    // Download settings share the section and are told apart by the "Download." prefix on their
    // keys.
    FDownloadDFe.PathDownload = AIni.ReadString(s, QStringLiteral("Download.PathDownload"), FDownloadDFe.PathDownload);
    FDownloadDFe.SepararPorNome =
        AIni.ReadBool(s, QStringLiteral("Download.SepararPorNome"), FDownloadDFe.SepararPorNome);
}

// ---------------------------------------------------------------------------------------------

TArquivosConfNFe::TArquivosConfNFe(TConfiguracoes* AOwner) : TArquivosConf(AOwner) {}

TArquivosConfNFe::~TArquivosConfNFe() = default;

void TArquivosConfNFe::Assign(const TPersistent* Source)
{
    // Base fields are copied for any TArquivosConf source; the NFe fields below are copied only
    // from another TArquivosConfNFe.
    TArquivosConf::Assign(Source);
    const auto* src = dynamic_cast<const TArquivosConfNFe*>(Source);
    if (src == nullptr)
        return;
    EmissaoPathNFe = src->EmissaoPathNFe;
    SalvarEvento = src->SalvarEvento;
    SalvarApenasNFeProcessadas = src->SalvarApenasNFeProcessadas;
    NormatizarMunicipios = src->NormatizarMunicipios;
    PathNFe = src->PathNFe;
    PathInu = src->PathInu;
    PathEvento = src->PathEvento;
    PathArquivoMunicipios = src->PathArquivoMunicipios;
}

void TArquivosConfNFe::GravarIni(TMemIniFile& AIni) const
{
    TArquivosConf::GravarIni(AIni);
    const QString s = FConfiguracoes->SessaoIni();
    AIni.WriteBool(s, QStringLiteral("SalvarEvento"), SalvarEvento);
    AIni.WriteBool(s, QStringLiteral("SalvarApenasNFeProcessadas"), SalvarApenasNFeProcessadas);
    AIni.WriteBool(s, QStringLiteral("EmissaoPathNFe"), EmissaoPathNFe);
    AIni.WriteBool(s, QStringLiteral("NormatizarMunicipios"), NormatizarMunicipios);
    AIni.WriteString(s, QStringLiteral("PathNFe"), PathNFe);
    AIni.WriteString(s, QStringLiteral("PathInu"), PathInu);
    AIni.WriteString(s, QStringLiteral("PathEvento"), PathEvento);
    AIni.WriteString(s, QStringLiteral("PathArquivoMunicipios"), PathArquivoMunicipios);
}

void TArquivosConfNFe::LerIni(const TMemIniFile& AIni)
{
    TArquivosConf::LerIni(AIni);
    const QString s = FConfiguracoes->SessaoIni();
    SalvarEvento = AIni.ReadBool(s, QStringLiteral("SalvarEvento"), SalvarEvento);
    SalvarApenasNFeProcessadas = AIni.ReadBool(s, QStringLiteral("SalvarApenasNFeProcessadas"), SalvarApenasNFeProcessadas);
    EmissaoPathNFe = AIni.ReadBool(s, QStringLiteral("EmissaoPathNFe"), EmissaoPathNFe);
    NormatizarMunicipios = AIni.ReadBool(s, QStringLiteral("NormatizarMunicipios"), NormatizarMunicipios);
    PathNFe = AIni.ReadString(s, QStringLiteral("PathNFe"), PathNFe);
    PathInu = AIni.ReadString(s, QStringLiteral("PathInu"), PathInu);
    PathEvento = AIni.ReadString(s, QStringLiteral("PathEvento"), PathEvento);
    PathArquivoMunicipios = AIni.ReadString(s, QStringLiteral("PathArquivoMunicipios"), PathArquivoMunicipios);
}

QString TArquivosConfNFe::GetPathNFe(TDateTime Data, const QString& CNPJ, int Modelo)
{
    QString descricaoModelo;
    switch (Modelo) {
    case 0:
        // The same description serves as both literal and model. For example, base "C:/Docs" with
        // order Modelo then Literal and model 65 gives "C:/Docs/NFCe" rather than
        // "C:/Docs/NFCe/NFCe", because the literal step sees it already present.
        descricaoModelo = TemDono() ? FConfiguracoes->DFe()->GetNomeModeloDFe() : QStringLiteral("NFe");
        break;
    case 55:
        descricaoModelo = QStringLiteral("NFe");
        break;
    case 65:
        descricaoModelo = QStringLiteral("NFCe");
        break;
    default:
        break;
    }
    return GetPath(PathNFe, descricaoModelo, CNPJ, Data, descricaoModelo);
}

// A Data of 0 puts any date folder at the moment of the call.
QString TArquivosConfNFe::GetPathInu(const QString& CNPJ) { return GetPath(PathInu, QStringLiteral("Inu"), CNPJ, 0, QString()); }

QString TArquivosConfNFe::PathInuDoDia(const QString& CNPJ, TDateTime Data)
{
    // Passing that day's date with the same options rebuilds the path GetPathInu gave on that day,
    // without creating it.
    return MontarPath(PathInu, QStringLiteral("Inu"), CNPJ, Data, QString());
}

QString TArquivosConfNFe::AddPathEvento(QString Dir, TpcnTpEvento tipoEvento)
{
    // The event-type folder is added only when AdicionarLiteral is on, below the folder GetPath
    // built.
    if (AdicionarLiteral) {
        Dir = PathWithDelim(Dir) + TpEventoToDescStr(tipoEvento);
        CriarPasta(Dir);
    }
    return Dir;
}

QString TArquivosConfNFe::GetPathEvento(TpcnTpEvento tipoEvento, const QString& CNPJ, TDateTime Data)
{
    return AddPathEvento(GetPath(PathEvento, QStringLiteral("Evento"), CNPJ, Data, QString()), tipoEvento);
}

QString TArquivosConfNFe::BaseDownload(const QString& xNome)
{
    TDownloadConf& download = DownloadDFe();
    // An empty download folder is replaced by PathSalvar and stored in the settings, so GravarIni
    // writes it from then on.
    if (download.PathDownload.isEmpty())
        download.PathDownload = PathSalvar();
    // Only the alphanumeric characters of xNome form the name folder; an empty xNome adds no name
    // folder.
    if (download.SepararPorNome && !xNome.isEmpty())
        return PathWithDelim(download.PathDownload) + OnlyAlphaNum(xNome);
    return download.PathDownload;
}

QString TArquivosConfNFe::GetPathDownload(const QString& xNome, const QString& CNPJ, TDateTime Data)
{
    // Downloads use "Down" as the literal below the download base.
    return GetPath(BaseDownload(xNome), QStringLiteral("Down"), CNPJ, Data, QString());
}

QString TArquivosConfNFe::GetPathDownloadEvento(TpcnTpEvento tipoEvento, const QString& xNome, const QString& CNPJ,
                                                TDateTime Data)
{
    // Download events sit under the download base with "Evento" as the literal, then the
    // event-type folder when the literal is on.
    return AddPathEvento(GetPath(BaseDownload(xNome), QStringLiteral("Evento"), CNPJ, Data, QString()), tipoEvento);
}

}  // namespace fiscal
