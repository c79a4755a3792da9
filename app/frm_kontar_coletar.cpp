#include "app/frm_kontar.h"

#include "app/arquivo_da_loja.h"
#include "app/arquivos_do_mes.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "app/passos_etapas.h"
#include "app/plataforma.h"
#include "app/settings_file.h"
#include "app/working_tables.h"
#include "fiscal/base/access_key.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/formats/leitor.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

QString MonthFolder(const QString& base, TDateTime data)
{
    QString dir = base;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QString::number(YearOf(data)) + QString::number(MonthOf(data)).rightJustified(2, QLatin1Char('0'));
}

// Two names alike but for the letter case of their ASCII letters (the folder names the program
// looks for are ASCII; the Windows the shop moved from does not tell them apart).
bool MesmoNomeEmOutraCaixa(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// An extension ".xml" in any letter case: the folder's document, read as the lower-case one is.
bool ExtensaoXml(const QString& path) { return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive); }
bool NomeXml(const QString& nome) { return ExtensaoXml(nome); }

QString NaoColetado(const QString& caminho, const QString& motivo)
{
    return QDir::toNativeSeparators(ShownName(caminho)) + QStringLiteral(": ") + motivo;
}

// 0 is "no date": the field stays empty.
void SetData(const dataset::TField& field, TDateTime value)
{
    if (value == 0)
        field.Clear();
    else
        field.SetAsDateTime(value);
}

// The short description of an event type ("Cancelamento"); empty for types without one.
QString DescricaoCurta(TpcnTpEvento tipo)
{
    TInfEvento inf;
    inf.tpEvento = tipo;
    return inf.DescEvento();
}

// A row stands for one invoice number of one environment and series.
QString Identidade(int tpAmb, int serie, qint64 numero)
{
    return QStringLiteral("%1/%2/%3").arg(tpAmb).arg(serie).arg(numero);
}

// While rows pour in, the grids hear of them a few times a second instead of once per row; the
// window still repaints and takes its messages after every file.
class Lote {
public:
    explicit Lote(std::initializer_list<dataset::TMemTable*> tabelas) : tabelas_(tabelas)
    {
        for (dataset::TMemTable* t : tabelas_)
            t->DisableControls();
        relogio_.start();
    }
    ~Lote()
    {
        for (dataset::TMemTable* t : tabelas_)
            t->EnableControls();
    }
    Lote(const Lote&) = delete;
    Lote& operator=(const Lote&) = delete;

    void Passo()
    {
        if (relogio_.elapsed() >= 250) {
            for (dataset::TMemTable* t : tabelas_) {
                t->EnableControls();
                t->DisableControls();
            }
            relogio_.restart();
        }
        TGuard::ProcessMessages();
    }

private:
    std::vector<dataset::TMemTable*> tabelas_;
    QElapsedTimer relogio_;
};

// Reads and judges the folder's files on a few threads ahead of the window, which takes them in
// file order: the rows, the collection and the messages are those of a reading in turn. At most
// kJanela files wait read.
class LeituraAntecipada {
public:
    using Arquivo = ArquivoLido;

    // Reads and judges one file of the invoice folder.
    static Arquivo Ler(TNotasFiscais& notas, const QString& caminho)
    {
        return LerArquivo(caminho, PastaDaLoja::Notas, [&notas](const QByteArray& b) { return notas.Ler(b); });
    }

    LeituraAntecipada(TNotasFiscais& notas, const QStringList& caminhos)
        : notas_(notas), caminhos_(caminhos), prontos_(static_cast<std::size_t>(caminhos.size()))
    {
        const int n = std::clamp(QThread::idealThreadCount() - 1, 1, kMaxTrabalhadores);
        for (int i = 0; i < n && i < caminhos.size(); ++i)
            trabalhadores_.emplace_back([this] { Trabalhar(); });
    }
    ~LeituraAntecipada()
    {
        {
            std::lock_guard<std::mutex> trava(m_);
            parar_ = true;
        }
        espaco_.notify_all();
        for (std::thread& t : trabalhadores_)
            t.join();
    }
    LeituraAntecipada(const LeituraAntecipada&) = delete;
    LeituraAntecipada& operator=(const LeituraAntecipada&) = delete;

    // File i, once read; files are taken in order.
    Arquivo Tomar(qsizetype i)
    {
        std::unique_lock<std::mutex> trava(m_);
        pronto_.wait(trava, [&] { return prontos_[static_cast<std::size_t>(i)].has_value(); });
        Arquivo a = std::move(*prontos_[static_cast<std::size_t>(i)]);
        prontos_[static_cast<std::size_t>(i)].reset();
        tomados_ = i + 1;
        trava.unlock();
        espaco_.notify_all();
        return a;
    }

private:
    static constexpr int kMaxTrabalhadores = 3;
    static constexpr qsizetype kJanela = 64;

    void Trabalhar()
    {
        for (;;) {
            qsizetype i;
            {
                std::unique_lock<std::mutex> trava(m_);
                espaco_.wait(trava, [&] { return parar_ || proximo_ >= caminhos_.size() || proximo_ < tomados_ + kJanela; });
                if (parar_ || proximo_ >= caminhos_.size())
                    return;
                i = proximo_++;
            }
            Arquivo a = Ler(notas_, caminhos_[i]);
            {
                std::lock_guard<std::mutex> trava(m_);
                prontos_[static_cast<std::size_t>(i)] = std::move(a);
            }
            pronto_.notify_all();
        }
    }

    TNotasFiscais& notas_;
    const QStringList& caminhos_;
    std::mutex m_;
    std::condition_variable pronto_;
    std::condition_variable espaco_;
    std::vector<std::optional<Arquivo>> prontos_;
    qsizetype proximo_ = 0;
    qsizetype tomados_ = 0;
    bool parar_ = false;
    std::vector<std::thread> trabalhadores_;
};

// An entry that is no regular file (a folder, a FIFO, a device, a socket) whose name shows keys.
struct EntradaComChave {
    QString caminho;
    QString motivo;  // what it is
    QStringList chaves;
};

// What a walk keeps besides the files.
struct Listagem {
    QStringList* ignorados = nullptr;  // what is left out under an ".xml" name
    QStringList* falhas = nullptr;     // each entry that stops the collect; without it, the walk raises
    bool varrer = false;               // the atomic writer's abandoned temporaries go first
    QList<EntradaComChave>* comChave = nullptr;  // entries that are no file whose names show keys
};

// Keeps an entry that is no file when its name shows keys: whatever its kind, they are consulted.
bool GuardarComChave(const Listagem& l, const QString& caminho, const QString& nome, const QString& motivo)
{
    if (!l.comChave)
        return false;
    QStringList chaves = ChavesEm(nome);
    if (chaves.isEmpty())
        return false;
    l.comChave->append({caminho, motivo, std::move(chaves)});
    return true;
}

// The line a folder that cannot be listed stops the collect with.
QString FalhaNaPasta(const QString& pasta, const QString& motivo)
{
    return QStringLiteral("Erro ao listar a pasta \"%1\": %2: restabeleça o acesso à pasta antes de coletar.")
        .arg(QDir::toNativeSeparators(ShownName(pasta)), motivo);
}

// The line a file or entry of the folders that cannot be read stops the collect with (one gone
// between the listing and its reading among them).
QString FalhaNaEntrada(const QString& caminho, const QString& motivo)
{
    return QStringLiteral("Erro ao ler o arquivo \"%1\": %2: recupere o arquivo ou retire-o da pasta antes de coletar.")
        .arg(QDir::toNativeSeparators(ShownName(caminho)), motivo);
}

// The line a link to a folder stops the collect with: what it leads to is never walked.
QString FalhaNoLink(const QString& caminho)
{
    return QStringLiteral("O link simbólico \"%1\" leva a uma pasta, que a coleta não percorre: troque o link pela "
                          "pasta ou retire-o da pasta do mês antes de coletar.")
        .arg(QDir::toNativeSeparators(ShownName(caminho)));
}

// Regular files only (and links to anything but a folder, which the reading refuses): a FIFO or a
// device is never opened, and a link to a folder stops the collect unwalked. What is left out under
// an ".xml" name goes to ignorados. Every entry is listed by its bytes, whatever its name; a folder
// that cannot be listed is a failure, never an empty folder: only one that does not exist is, and a
// subfolder (listada) that is gone when opened is a failure too, as is an entry gone when stated.
void Listar(const QString& dir, QStringList& out, QSet<QPair<dev_t, ino_t>>& visitadas, const Listagem& l,
            bool listada = false)
{
    const auto falhar = [&](const QString& linha) {
        if (!l.falhas)
            throw EFileError(linha);
        l.falhas->append(linha);
    };
    struct stat st {};
    if (::stat(NameToBytes(dir).constData(), &st) == 0) {
        if (visitadas.contains({st.st_dev, st.st_ino}))
            return;
        visitadas.insert({st.st_dev, st.st_ino});
    }

    QList<FolderEntry> entradas;
    QString motivo;
    switch (ListFolder(dir, entradas, &motivo, l.varrer)) {
    case FolderListing::Missing:
        if (listada)
            falhar(FalhaNaPasta(dir, QString::fromLocal8Bit(std::strerror(ENOENT))));
        return;
    case FolderListing::Failed:
        falhar(FalhaNaPasta(dir, motivo));
        return;
    case FolderListing::Listed:
        break;
    }
    // Name order, case-insensitive first: the result never depends on how the folder is stored.
    std::sort(entradas.begin(), entradas.end(), [](const FolderEntry& a, const FolderEntry& b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    const QString prefixo = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const FolderEntry& e : entradas) {
        const QString caminho = prefixo + e.name;
        if (e.link && e.kind != FolderEntry::Folder) {
            out << caminho;
            continue;
        }
        switch (e.kind) {
        case FolderEntry::Folder:
            if (e.link) {
                falhar(FalhaNoLink(caminho));
                break;
            }
            if (!GuardarComChave(l, caminho, e.name, QStringLiteral("é uma pasta")) && l.ignorados && NomeXml(e.name))
                l.ignorados->append(NaoColetado(caminho, QStringLiteral("é uma pasta")));
            Listar(caminho, out, visitadas, l, true);
            break;
        case FolderEntry::Gone:
            falhar(FalhaNaEntrada(caminho, QString::fromLocal8Bit(std::strerror(ENOENT))));
            break;
        case FolderEntry::File:
        case FolderEntry::Dangling:
            out << caminho;
            break;
        case FolderEntry::Other:
            if (!GuardarComChave(l, caminho, e.name, QStringLiteral("não é um arquivo comum")) && l.ignorados &&
                NomeXml(e.name))
                l.ignorados->append(NaoColetado(caminho, QStringLiteral("não é um arquivo comum")));
            break;
        }
    }
}

// The ".xml" files (in any letter case) under the folder, in listing order.
QStringList ListarXml(const QString& pasta, QStringList& ignorados, QStringList& falhas)
{
    QStringList out;
    QSet<QPair<dev_t, ino_t>> visitadas;
    Listar(pasta, out, visitadas, {&ignorados, &falhas, true});
    out.removeIf([&](const QString& caminho) { return !ExtensaoXml(caminho); });
    return out;
}

// Every file under the folder, whatever its name, in listing order; the entries that are no file
// whose names show keys go to comChave.
QStringList ListarTodos(const QString& pasta, QStringList& ignorados, QStringList& falhas,
                        QList<EntradaComChave>& comChave)
{
    QStringList out;
    QSet<QPair<dev_t, ino_t>> visitadas;
    Listar(pasta, out, visitadas, {&ignorados, &falhas, true, &comChave});
    return out;
}

// Every file under a next month's folder: what it leaves out is that month's concern, but what could
// hide a sale of the month there (a folder that cannot be listed, a link, an entry named with a key)
// is the month's.
QStringList ListarSeguinte(const QString& pasta, QStringList& falhas, QList<EntradaComChave>& comChave)
{
    QStringList ignorados;
    QStringList out;
    QSet<QPair<dev_t, ino_t>> visitadas;
    Listar(pasta, out, visitadas, {&ignorados, &falhas, true, &comChave});
    return out;
}

}  // namespace

QStringList Grafias(const QString& pasta, QStringList* falhas)
{
    const QString raiz = QDir::cleanPath(ApplicationPath());
    const QString limpa = QDir::cleanPath(pasta);
    if (raiz.isEmpty() || !limpa.startsWith(raiz + QLatin1Char('/')))
        return {pasta};
    QStringList caminhos{raiz};
    for (const QString& parte : limpa.mid(raiz.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QStringList seguintes;
        for (const QString& pai : caminhos) {
            QList<FolderEntry> entradas;
            QString motivo;
            switch (ListFolder(pai, entradas, &motivo)) {
            case FolderListing::Missing:
                continue;
            case FolderListing::Failed:
                if (falhas)
                    falhas->append(FalhaNaPasta(pai, motivo));
                seguintes << pai + QLatin1Char('/') + parte;
                continue;
            case FolderListing::Listed:
                break;
            }
            QStringList nomes;
            for (const FolderEntry& e : entradas)
                if (e.kind == FolderEntry::Folder && MesmoNomeEmOutraCaixa(e.name, parte))
                    nomes << e.name;
            std::sort(nomes.begin(), nomes.end());
            for (const QString& nome : nomes)
                seguintes << pai + QLatin1Char('/') + nome;
        }
        caminhos = seguintes;
    }
    QStringList out{pasta};
    QSet<QPair<dev_t, ino_t>> vistas;
    const auto nova = [&](const QString& p) {
        struct stat st {};
        if (::stat(NameToBytes(p).constData(), &st) != 0)
            return true;
        if (vistas.contains({st.st_dev, st.st_ino}))
            return false;
        vistas.insert({st.st_dev, st.st_ino});
        return true;
    };
    nova(pasta);
    for (const QString& p : caminhos)
        if (p != limpa && nova(p))
            out << p;
    return out;
}

namespace {

// The months after the reference up to today's (the next one at least): a sale there shows its
// number used, whatever month is audited.
QList<TDateTime> MesesSeguintes(TDateTime referencia)
{
    const QDate hoje = NowLocal().date();
    QList<TDateTime> meses{IncMonth(referencia, 1)};
    while (meses.size() < 1200 &&
           YearOf(meses.last()) * 12 + MonthOf(meses.last()) < hoje.year() * 12 + hoje.month())
        meses << IncMonth(meses.last(), 1);
    return meses;
}

// The later months' folders of `base` listed again: each file not listed yet goes to `novos`, each
// entry named with keys not listed yet to `comChave`.
void ListarSeguintesDeNovo(const QString& base, TDateTime referencia, QSet<QString>& listados, QStringList& novos,
                           QList<EntradaComChave>& comChave, QStringList& falhas)
{
    for (const TDateTime mes : MesesSeguintes(referencia))
        for (const QString& pasta : Grafias(MonthFolder(base, mes), &falhas)) {
            QList<EntradaComChave> entradas;
            for (const QString& caminho : ListarSeguinte(pasta, falhas, entradas))
                if (!listados.contains(caminho)) {
                    listados.insert(caminho);
                    novos << caminho;
                }
            for (const EntradaComChave& e : entradas)
                if (!listados.contains(e.caminho)) {
                    listados.insert(e.caminho);
                    comChave.append(e);
                }
        }
}

// A key of the month: its year and month are the reference's.
bool ChaveDoMes(const QString& chave, TDateTime referencia)
{
    return chave.size() == 44 && 2000 + chave.mid(2, 2).toInt() == YearOf(referencia) &&
           chave.mid(4, 2).toInt() == MonthOf(referencia);
}

// Why a file cannot be read, without the path the reading's message starts with.
QString MotivoDaFalha(const QString& caminho, std::exception_ptr erro)
{
    QString motivo = TGuard::MessageOf(erro);
    const QString prefixo = QStringLiteral("Não foi possível ler o arquivo %1: ").arg(ShownName(caminho));
    if (motivo.startsWith(prefixo))
        motivo.remove(0, prefixo.size());
    return motivo;
}

// The line a file of the month that cannot be read stops the collect with.
QString FalhaNoArquivo(const QString& caminho, std::exception_ptr erro)
{
    return FalhaNaEntrada(caminho, MotivoDaFalha(caminho, erro));
}

// What a file that ended in NUL bytes is named with.
const QString kNulos = QStringLiteral(" (termina em bytes nulos: a gravação parou)");

// Why a file that could hide a number stops the collect, and what to do. descricao says what the
// invoice folder's reading found of it.
QString MotivoDaParada(const ArquivoJulgado& j, const QString& descricao)
{
    const QString nulos = j.nulos ? kNulos : QString();
    if (!j.duvida.isEmpty())
        return j.duvida;
    if (j.compactado)
        return QStringLiteral("é um arquivo compactado (zip ou gzip) e pode guardar notas ou eventos que a coleta não lê: "
                              "extraia-os ou retire o arquivo da pasta do mês");
    if (!j.chaves.isEmpty() && !j.estrutura.inteira && j.estrutura.varios)
        return QStringLiteral("não está inteiro%1 e pode guardar mais notas ou eventos além dos que mostra (um lote ou "
                              "vários documentos cortados): recupere o arquivo ou retire-o da pasta do mês")
            .arg(nulos);
    if (j.pasta == PastaDaLoja::Eventos)
        return QStringLiteral("não contém um evento completo%1 e sua chave de acesso não pôde ser lida: recupere o evento "
                              "ou retire o arquivo da pasta do mês")
            .arg(nulos);
    return QStringLiteral("%1%2 e sua chave de acesso não pôde ser lida: recupere a nota ou retire o arquivo da pasta do mês")
        .arg(descricao, nulos);
}

// The line of a file that stops the collect.
QString Parada(const QString& caminho, const ArquivoJulgado& j, const QString& descricao = kIncompleta)
{
    return QStringLiteral("O arquivo \"%1\" %2 antes de coletar.")
        .arg(QDir::toNativeSeparators(ShownName(caminho)), MotivoDaParada(j, descricao));
}

// The same file in the next month's folder, still so when read again after a pause.
QString ParadaSeguinte(const QString& caminho, const ArquivoJulgado& j, const QString& descricao = kIncompleta)
{
    return QStringLiteral("O arquivo \"%1\", na pasta do mês seguinte e lido de novo após uma pausa, %2; %3 antes de "
                          "coletar.")
        .arg(QDir::toNativeSeparators(ShownName(caminho)), MotivoDaParada(j, descricao), kConfiraOCaixa);
}

// Reads and judges one file of the event folders.
ArquivoLido JulgarEvento(const QString& caminho) { return LerArquivo(caminho, PastaDaLoja::Eventos); }

// An entry gone from its folder since it was listed (renamed or removed).
bool Sumiu(const QString& caminho)
{
    struct stat st {};
    return ::lstat(NameToBytes(caminho).constData(), &st) != 0 && errno == ENOENT;
}

// How many times the next months' folders are listed while files in them are gone when read.
constexpr int kListagensSeguintes = 4;

}  // namespace

QString TfrmKontar::ConferirMes()
{
    // Only what the month shows of the shop: its invoice rows of a known environment and the events
    // the authority registered for its keys (those of the audited environment).
    const int configurado = static_cast<int>(RORuNFe.Configuracoes().WebServices().Ambiente) + 1;
    const int fAmbiente = tblNotasFiscais.FieldIndex(QStringLiteral("TP_AMBIENTE"));
    QMap<int, int> ambientes;  // invoices of each environment
    for (int r = 0; tblNotasFiscais.Active() && r < tblNotasFiscais.RecordCount(); ++r) {
        const QVariant a = tblNotasFiscais.ValueAt(r, fAmbiente);
        if (!a.isNull() && a.toInt() != kAmbienteDesconhecido)
            ++ambientes[a.toInt()];
    }
    const auto nome = [](int tpAmb) { return tpAmb == 1 ? QStringLiteral("Produção") : QStringLiteral("Homologação"); };
    const auto lido = [this] {
        return LerSistemaIni().ReadString(QStringLiteral("Certificado"), QStringLiteral("Ambiente"), QStringLiteral("T"));
    };
    // Invoices of other issuers and none of the shop's: a month of another shop, whatever events
    // of the shop lie beside them.
    const bool daLoja = tblNotasFiscais.Active() && !tblNotasFiscais.IsEmpty();
    if (!daLoja && !CnpjsDeOutrosEmitentes.isEmpty()) {
        QStringList outros(CnpjsDeOutrosEmitentes.cbegin(), CnpjsDeOutrosEmitentes.cend());
        outros.sort();
        const QString loja = OnlyNumber(CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ());
        return QStringLiteral("Nenhuma Nota Fiscal do mês é do CNPJ %1 do certificado: as notas das pastas do mês são "
                              "do CNPJ %2. O mês não foi auditado; confira o certificado (sistema.ini, [Certificado] "
                              "Numero) ou a pasta das notas.")
            .arg(loja, outros.join(QStringLiteral(", ")));
    }
    // The shop's sales audited as tests: a test invoice beside them never makes a month of
    // homologation (the converse, test invoices in a month audited in production, is usual).
    if (configurado == 2 && ambientes.contains(1) && ambientes.contains(2)) {
        const int producao = ambientes.value(1);
        return QStringLiteral("sistema.ini está configurado para o ambiente de Homologação, mas o mês tem %1 do "
                              "ambiente de Produção (e %2 do ambiente de Homologação): nenhum número foi auditado em "
                              "Produção. Para auditar o ambiente de Produção, altere [Certificado] Ambiente para P "
                              "(lido agora: \"%3\") e execute de novo.")
            .arg(producao == 1 ? QStringLiteral("1 Nota Fiscal")
                               : QStringLiteral("%1 Notas Fiscais").arg(producao))
            .arg(ambientes.value(2))
            .arg(lido());
    }
    const bool soOutro = !ambientes.isEmpty() && !ambientes.contains(configurado);
    if (soOutro && (configurado == 2 || EventosRegistrados.isEmpty())) {
        const int outro = configurado == 1 ? 2 : 1;
        return QStringLiteral("sistema.ini está configurado para o ambiente de %1, mas as Notas Fiscais do mês são "
                              "todas do ambiente de %2: nenhum número foi auditado em %2. Para auditar o ambiente de "
                              "%2, altere [Certificado] Ambiente para %3 (lido agora: \"%4\") e execute de novo.")
            .arg(nome(configurado), nome(outro), outro == 1 ? QStringLiteral("P") : QStringLiteral("T"), lido());
    }
    // The month's state is its keys'.
    if (QString estado = EstadoDoMes(tblNotasFiscais, RORuNFe.Configuracoes().WebServices().UF()); !estado.isEmpty()) {
        estado[0] = estado[0].toUpper();
        return estado + QLatin1Char('.');
    }
    return {};
}

QString TfrmKontar::ConferirPastaDoMes()
{
    // Any invoice read, of the shop or not, shows the month's folder is where it is looked for.
    if ((tblNotasFiscais.Active() && !tblNotasFiscais.IsEmpty()) || !CnpjsDeOutrosEmitentes.isEmpty())
        return {};
    const auto& arquivos = RORuNFe.Configuracoes().Arquivos();
    const TDateTime referencia = Referencia();
    const QString pasta = MonthFolder(arquivos.PathNFe, referencia);
    const auto nativo = [](const QString& p) { return QDir::toNativeSeparators(ShownName(p)); };
    // in any letter case
    const auto existe = [](const QString& p) {
        for (const QString& grafia : Grafias(p)) {
            struct stat st {};
            if (::stat(NameToBytes(grafia).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                return true;
        }
        return false;
    };

    QString motivo;
    const QString base = QDir::cleanPath(arquivos.PathNFe);
    if (!existe(base)) {
        motivo = QStringLiteral("a pasta \"%1\" não existe").arg(nativo(base));
    } else if (!existe(pasta)) {
        // The month's files one level up, without their month folder.
        for (const QString& grafia : Grafias(base)) {
            QList<FolderEntry> entradas;
            ListFolder(grafia, entradas);
            for (const FolderEntry& e : entradas)
                if (e.kind == FolderEntry::File && NomeXml(e.name)) {
                    motivo = QStringLiteral("a pasta \"%1\" guarda arquivos XML fora das pastas dos meses (\"%2\")")
                                 .arg(nativo(grafia), nativo(e.name));
                    break;
                }
            if (!motivo.isEmpty())
                break;
        }
    }
    // The month's events of the shop's keys, or the voidings a run files for it, show it had sales.
    std::optional<QString> cnpjLoja;
    const auto loja = [&] {
        if (!cnpjLoja)
            cnpjLoja = OnlyNumber(CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ());
        return *cnpjLoja;
    };
    const QString anoMes = QString::number(YearOf(referencia) % 100).rightJustified(2, QLatin1Char('0')) +
                           QString::number(MonthOf(referencia)).rightJustified(2, QLatin1Char('0'));
    if (motivo.isEmpty()) {
        const int fChave = tblEventos.FieldIndex(QStringLiteral("CD_CHAVE"));
        const int fArquivo = tblEventos.FieldIndex(QStringLiteral("TX_ARQUIVO"));
        for (int r = 0; tblEventos.Active() && r < tblEventos.RecordCount(); ++r) {
            const QString chave = tblEventos.ValueAt(r, fChave).toString();
            if (chave.size() == 44 && chave.mid(2, 4) == anoMes && chave.mid(6, 14) == loja()) {
                motivo = QStringLiteral("a pasta de eventos do mês guarda eventos das notas da loja (\"%1\")")
                             .arg(nativo(tblEventos.ValueAt(r, fArquivo).toString()));
                break;
            }
        }
    }
    if (motivo.isEmpty()) {
        QStringList ignorados;
        QStringList falhas;
        QStringList resultados;
        for (const QString& grafia : Grafias(MonthFolder(arquivos.PathInu, IncMonth(referencia, 1))))
            resultados += ListarXml(grafia, ignorados, falhas);
        for (const QString& caminho : resultados) {
            TInutilizacaoLida lida;
            try {
                if (!LerInutilizacaoGravada(caminho, lida) || lida.modelo != 65 || OnlyNumber(lida.cnpj) != loja())
                    continue;
            } catch (...) {
                continue;
            }
            motivo = QStringLiteral("a pasta de inutilizações do mês guarda inutilizações da loja (\"%1\")").arg(nativo(caminho));
            break;
        }
    }
    if (motivo.isEmpty())
        return {};
    return QStringLiteral("Nenhuma Nota Fiscal do mês na pasta \"%1\", onde o programa as procura, mas %2: as notas do "
                          "mês não estão onde deveriam. Coloque-as na pasta \"%1\" (a pasta do mês, aaaamm, dentro "
                          "da pasta das notas emitidas) e execute de novo.")
        .arg(nativo(pasta), motivo);
}

namespace {

// The voiding result with a protocol (102) the file holds whole; nothing when it holds none.
std::optional<TInutilizacaoLida> ResultadoComProtocolo(const QString& arquivo, QByteArray& bytes)
{
    TInutilizacaoLida lida;
    try {
        if (!LerDaLoja(arquivo, bytes) || !LerInutilizacaoGravada(arquivo, bytes, lida))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (!lida.inteira || lida.cStat != 102 || lida.resultado.protocolo.isEmpty())
        return std::nullopt;
    return lida;
}

}  // namespace

bool TfrmKontar::TemporarioDispensavel(const QString& alvo, const QString& temporario)
{
    // The program's other files (the archives) are whole as written; the month's XML files are
    // judged as the collect judges them.
    if (!ExtensaoXml(alvo))
        return true;
    // A voiding result with its protocol may be the only copy of it: it goes only beside a target
    // holding the same protocol whole.
    QByteArray doResultado;
    if (const std::optional<TInutilizacaoLida> resultado = ResultadoComProtocolo(temporario, doResultado)) {
        QByteArray doAlvo;
        const std::optional<TInutilizacaoLida> alvoLido = ResultadoComProtocolo(alvo, doAlvo);
        return alvoLido && alvoLido->resultado.protocolo == resultado->resultado.protocolo &&
               alvoLido->inicial == resultado->inicial && alvoLido->final == resultado->final;
    }
    // No target: nothing else to judge it by.
    if (!QFileInfo::exists(alvo) && !QFileInfo(alvo).isSymLink())
        return true;
    QByteArray bytes;
    try {
        if (!LerDaLoja(alvo, bytes))
            return false;
    } catch (...) {
        return false;
    }
    if (bytes.isEmpty())
        return false;
    TNotasFiscais& notas = RORuNFe.NotasFiscais();
    const QString nome = QFileInfo(alvo).fileName();
    std::optional<QStringList> chavesDoAlvo;  // when it is whole
    for (const PastaDaLoja pasta : {PastaDaLoja::Notas, PastaDaLoja::Eventos}) {
        const ArquivoJulgado j =
            JulgarArquivo(nome, bytes, pasta, true, [&notas](const QByteArray& b) { return notas.Ler(b); });
        if (!j.nulos && !j.compactado && j.estrutura.inteira && !j.PodeOcultar()) {
            chavesDoAlvo = j.chaves;
            break;
        }
    }
    if (!chavesDoAlvo)
        return false;
    // A temporary holding a key its target does not show (another sale) is no leftover of it.
    QByteArray doTemporario;
    try {
        if (!LerDaLoja(temporario, doTemporario))
            return false;
    } catch (...) {
        return false;
    }
    const QStringList chaves = JulgarArquivo(QFileInfo(temporario).fileName(), doTemporario, PastaDaLoja::Notas, false).chaves;
    const QSet<QString> doAlvo(chavesDoAlvo->cbegin(), chavesDoAlvo->cend());
    return std::all_of(chaves.cbegin(), chaves.cend(), [&](const QString& c) { return doAlvo.contains(c); });
}

namespace {

// The run's record is of the month collected under these settings.
bool DoMesda(const TLidoNaExecucao& lido, const TConfiguracaoDoMes& configuracao)
{
    return lido.configuracao.mes != 0 && DiferencasDeConfiguracao(lido.configuracao, configuracao).isEmpty();
}

const QString kMsgUsadosSumidos =
    QStringLiteral("Atenção: números que uma coleta anterior desta execução viu usados e que nenhum arquivo do mês mostra "
                   "mais usados; não serão inutilizados:");

}  // namespace

void TfrmKontar::LembrarUsados()
{
    if (MesColetado.coleta == TMesColetado::Coleta::Nenhuma || !DoMesda(LidoNaExecucao, MesColetado.configuracao))
        return;
    const int tpAmb = MesColetado.configuracao.tpAmb;
    const auto lembrar = [this](qint64 numero, const QString& chave, const QString& arquivo, const QString& estado,
                                bool doMes = true) {
        if (!LidoNaExecucao.usados.contains(numero))
            LidoNaExecucao.usados.insert(numero, {chave, arquivo, estado, doMes});
    };
    if (tblNotasFiscais.Active()) {
        const int fNota = tblNotasFiscais.FieldIndex(QStringLiteral("ID_NOTA"));
        const int fChave = tblNotasFiscais.FieldIndex(QStringLiteral("CD_CHAVE"));
        const int fArquivo = tblNotasFiscais.FieldIndex(QStringLiteral("TX_ARQUIVO"));
        for (int r = 0; r < tblNotasFiscais.RecordCount(); ++r) {
            if (!DaSerieAuditada(tblNotasFiscais, r, tpAmb, false))
                continue;
            if (const QString estado = EstadoDaNota(tblNotasFiscais, r); !estado.isEmpty())
                lembrar(tblNotasFiscais.ValueAt(r, fNota).toLongLong(), tblNotasFiscais.ValueAt(r, fChave).toString(),
                        tblNotasFiscais.ValueAt(r, fArquivo).toString(), estado);
        }
    }
    for (const TEventoRegistrado& e : EventosRegistrados)
        if (UsadosEmEventos.contains(e.numero) && SerieDaChave(e.chave) == 1)
            lembrar(e.numero, e.chave, e.arquivo, QStringLiteral("evento %1 registrado pela SEFAZ").arg(e.descricao));
    for (const TNotaForaDoMes& n : NotasForaDoMes)
        if (n.serie == 1 && n.tpAmb == tpAmb)
            lembrar(n.numero, n.chave, n.arquivo, QStringLiteral("NFC-e de outro mês"), false);
}

QStringList TfrmKontar::PublicarResultadosInterrompidos(const QStringList& pastas)
{
    QStringList ditos;
    std::optional<QString> loja;
    for (const QString& pasta : pastas) {
        QList<FolderEntry> entradas;
        if (ListFolder(pasta, entradas) != FolderListing::Listed)
            continue;
        for (const FolderEntry& e : entradas) {
            const QString alvo = NameFromBytes(TemporaryTarget(NameToBytes(e.name)));
            if (alvo.isEmpty() || e.link || e.kind != FolderEntry::File || !ExtensaoXml(alvo) ||
                !alvo.contains(QLatin1String("-procInutNFe"), Qt::CaseInsensitive))
                continue;
            const QString temporario = QDir(pasta).filePath(e.name);
            QByteArray bytes;
            const std::optional<TInutilizacaoLida> lida = ResultadoComProtocolo(temporario, bytes);
            if (!lida)
                continue;
            try {
                if (!loja)
                    loja = OnlyNumber(CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ());
            } catch (...) {  // no shop's CNPJ: no result is the shop's
                return ditos;
            }
            if (OnlyNumber(lida->cnpj) != *loja)
                continue;
            // Held by no writer (a writer keeps its temporary locked until it renames it), and
            // still the file read.
            const QByteArray nome = NameToBytes(temporario);
            const int fd = ::open(nome.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                continue;
            const auto fechar = qScopeGuard([fd] { ::close(fd); });
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                continue;
            QString destino;
            try {
                if (ReadFileBytes(temporario) != bytes)
                    continue;
                destino = NomeDoResultado(QDir(pasta).filePath(alvo), bytes);
                const bool jaEsta = QFileInfo(destino).isFile() && !QFileInfo(destino).isSymLink() &&
                                    ReadFileBytes(destino) == bytes;
                if (!jaEsta)
                    WriteFileAtomic(destino, bytes);
                if (ReadFileBytes(destino) != bytes)
                    continue;
            } catch (...) {  // not published: the temporary stays
                continue;
            }
            struct stat aberto {}, agora {};
            if (::fstat(fd, &aberto) == 0 && ::lstat(nome.constData(), &agora) == 0 && aberto.st_ino == agora.st_ino &&
                aberto.st_dev == agora.st_dev)
                ::unlink(nome.constData());
            ditos << QStringLiteral("O resultado da inutilização do número %1, com o protocolo %2, que uma execução "
                                    "interrompida deixou inteiro em \"%3\", foi guardado em \"%4\".")
                         .arg(lida->inicial)
                         .arg(lida->resultado.protocolo, QDir::toNativeSeparators(ShownName(temporario)),
                              QDir::toNativeSeparators(ShownName(destino)));
        }
    }
    return ditos;
}

void TfrmKontar::LembrarProva(qint64 numero, const TInutilizacaoGravada& resultado, const QByteArray& bytes)
{
    if (!LidoNaExecucao.provas.contains(numero))
        LidoNaExecucao.provas.insert(numero, {resultado, bytes});
}

TInutilizacaoGravada TfrmKontar::RestaurarProva(qint64 numero, const QString& arquivo, QString& texto)
{
    const TLidoNaExecucao::Prova prova = LidoNaExecucao.provas.value(numero);
    TInutilizacaoGravada resultado = prova.resultado;
    // the same words for every number of the result's range
    const QString numeros =
        prova.resultado.final > prova.resultado.inicial && numero >= prova.resultado.inicial &&
                numero <= prova.resultado.final
            ? QStringLiteral("dos números %1 a %2").arg(prova.resultado.inicial).arg(prova.resultado.final)
            : QStringLiteral("do número %1").arg(numero);
    texto = arquivo.isEmpty()
                ? QStringLiteral("O resultado da inutilização %1, com o protocolo %2, que nenhuma pasta aceitou quando "
                                 "a SEFAZ respondeu, estava só com esta execução")
                      .arg(numeros, prova.resultado.protocolo)
                : QStringLiteral("O resultado da inutilização %1, com o protocolo %2, que esta execução leu ou gravou "
                                 "em \"%3\", não está mais lá como era (o arquivo foi removido, movido ou mudou)")
                      .arg(numeros, prova.resultado.protocolo, QDir::toNativeSeparators(ShownName(arquivo)));
    // A copy written already for another number of the result, still as written, serves it too.
    const QString origem =
        prova.resultado.arquivo.isEmpty() ? QStringLiteral("#%1").arg(numero) : prova.resultado.arquivo;
    if (const QString feita = LidoNaExecucao.copias.value(origem); !feita.isEmpty()) {
        bool inteira = false;
        try {
            inteira = ReadFileAsLastSeen(feita) == prova.bytes;
        } catch (...) {
        }
        if (inteira) {
            resultado.arquivo = feita;
            texto += QStringLiteral("; o resultado, como lido, foi guardado em \"%1\" e vai no arquivo do mês.")
                         .arg(QDir::toNativeSeparators(ShownName(feita)));
            GuardadaDaMemoria(numero, arquivo, feita, texto);
            return resultado;
        }
    }
    // Under a name the collect reads among temp's voiding results, never over another file; when
    // temp refuses it, in the voiding folder the run files results in.
    QString base = QFileInfo(prova.resultado.arquivo).completeBaseName();
    if (!base.contains(QLatin1String("-procInutNFe"), Qt::CaseInsensitive))
        base = QStringLiteral("%1-procInutNFe").arg(numero);
    const QString marca = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    QStringList recusas;
    bool guardado = false;
    for (const QString& pasta : {QDir(ApplicationPath()).filePath(QStringLiteral("temp")),
                                 MonthFolder(RORuNFe.Configuracoes().Arquivos().PathInu, Now())}) {
        QString copia = QDir(pasta).filePath(QStringLiteral("%1-%2.xml").arg(base, marca));
        for (int n = 2; QFileInfo::exists(copia) || QFileInfo(copia).isSymLink(); ++n)
            copia = QDir(pasta).filePath(QStringLiteral("%1-%2-%3.xml").arg(base, marca).arg(n));
        try {
            WriteFileAtomic(copia, prova.bytes);
        } catch (...) {
            recusas << QStringLiteral("\"%1\" (%2)").arg(QDir::toNativeSeparators(ShownName(pasta)),
                                                        TGuard::MessageOf(std::current_exception()));
            continue;
        }
        resultado.arquivo = copia;
        LidoNaExecucao.copias.insert(origem, copia);
        // Kept in memory only until now: from here on the copy is its file.
        if (prova.resultado.arquivo.isEmpty())
            LidoNaExecucao.provas[numero].resultado.arquivo = copia;
        texto += QStringLiteral("; o resultado, como lido, foi guardado em \"%1\" e vai no arquivo do mês")
                     .arg(QDir::toNativeSeparators(ShownName(copia)));
        guardado = true;
        break;
    }
    if (!guardado)
        texto += QStringLiteral("; o resultado, como lido, não pôde ser guardado em %1: %2")
                     .arg(recusas.join(QStringLiteral(", nem em ")),
                          arquivo.isEmpty() ? QStringLiteral("guarde o protocolo") : QStringLiteral("coloque o arquivo de volta"));
    texto += QLatin1Char('.');
    GuardadaDaMemoria(numero, arquivo, resultado.arquivo, texto);
    return resultado;
}

void TfrmKontar::GuardadaDaMemoria(qint64 numero, const QString& arquivo, const QString& copia, const QString& texto)
{
    // A result only this run held, now in a file, is a voided number like any other: no file of the
    // shop's changed, so the run does not fail for it. One in temp is named as such in the mail.
    if (arquivo.isEmpty() && !copia.isEmpty()) {
        // what an earlier try said of it (it could not be written) holds no more
        const QString dito = texto.left(texto.indexOf(QLatin1String("; o resultado")));
        LidoNaExecucao.mudancas.removeIf([&](const QString& m) { return m.startsWith(dito); });
        const QString temp = QDir::cleanPath(QDir(ApplicationPath()).filePath(QStringLiteral("temp"))) + QLatin1Char('/');
        if (QDir::cleanPath(copia).startsWith(temp))
            InutilizadasEmTempNaExecucao.insert(numero);
        return;
    }
    if (!LidoNaExecucao.mudancas.contains(texto))
        LidoNaExecucao.mudancas << texto;
}

QStringList TfrmKontar::ListDir(const QString& Dir)
{
    QStringList out;
    QSet<QPair<dev_t, ino_t>> visitadas;
    Listar(Dir, out, visitadas, {});
    return out;
}

TDateTime TfrmKontar::Referencia()
{
    bool ok = false;
    const int ano = edtAno->currentText().trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' não é um ano válido").arg(edtAno->currentText()));
    return EncodeDate(ano, edtMes->currentIndex() + 1, 1);
}

namespace {

// Beside each document, what an archive's entry adds (its headers and name, twice).
constexpr qint64 kEntradaDoArquivo = 256;
// What an invoice gains with its protocol.
constexpr qint64 kProtocoloDaNota = 2048;

// What the run writes on the program folder's disk besides the results: the archives of the
// documents the collect took, and each invoice to consult written again with its protocol and
// copied into the current month, when its folder is on that disk.
TEstimativaDeGravacao EstimarGravacao(const QString& pasta, const dataset::TMemTable& notas,
                                      const dataset::TMemTable& eventos, const dataset::TMemTable& inutilizacoes)
{
    TEstimativaDeGravacao e;
    QSet<QString> vistos;
    for (const QString& arquivo : ArquivosEmitidas(notas) + ArquivosEventos(eventos) + ArquivosInutilizadas(inutilizacoes)) {
        if (arquivo.isEmpty() || vistos.contains(arquivo))
            continue;
        vistos.insert(arquivo);
        ++e.documentos;
        e.bytesDosDocumentos += QFileInfo(arquivo).size() + kEntradaDoArquivo;
    }
    const auto disco = [](const QString& caminho) {
        struct stat st {};
        return ::stat(QFile::encodeName(caminho).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
    };
    const dev_t doPrograma = disco(pasta);
    if (!notas.Active())
        return e;
    const int fArquivo = notas.FieldIndex(QStringLiteral("TX_ARQUIVO"));
    const int fConfirmada = notas.FieldIndex(QStringLiteral("TP_CONFIRMADA"));
    for (int r = 0; r < notas.RecordCount(); ++r) {
        const QString arquivo = notas.ValueAt(r, fArquivo).toString();
        if (notas.ValueAt(r, fConfirmada).toBool() || arquivo.isEmpty() ||
            disco(QFileInfo(arquivo).absolutePath()) != doPrograma)
            continue;
        ++e.regravadas;
        e.bytesDasRegravadas += 2 * (QFileInfo(arquivo).size() + kProtocoloDaNota);
    }
    return e;
}

}  // namespace

void TfrmKontar::btnColetarClick()
{
    if (!Automatico) {
        btnApurar->setEnabled(false);
        btnInutilizar->setEnabled(false);
        btnEnviar->setEnabled(false);
    }
    Guard.Hourglass();
    // A voiding result of the last month held only in memory is written before the month is read.
    GuardarProvasSoNaMemoria();

    // What the collect before and the steps since showed used stays so for the run.
    LembrarUsados();
    // Until it ends without a stop, nothing of the month may be voided.
    MesColetado = TMesColetado();
    MesColetado.coleta = TMesColetado::Coleta::Parou;
    NotasForaDoMes.clear();
    VersoesDaChave.clear();
    // The voidings kept in temp are read again by the collect, as results of its month or not.
    ResultadosGuardados.clear();
    ExigirConfiguracao();
    // What the collect reads, and the program writes from now on, is the month's own record: the
    // gate compares the folders with it, never with what is read after the collect.
    const auto registro = std::make_shared<FileRecord>();
    MesColetado.registro = registro;
    struct FecharRegistro {
        FileRecord& r;
        ~FecharRegistro() { r.CloseForReading(); }
    } fecharRegistro{*registro};
    {
        // Taken before any file is read: a change after it shows, whenever the file was read.
        MesColetado.configuracao = ConfiguracaoAgora();
        // Another month, or other settings: what the run read before is not of this month. Its
        // record is kept aside, and this month's taken back when the session collected it before.
        if (!DoMesda(LidoNaExecucao, MesColetado.configuracao)) {
            if (LidoNaExecucao.configuracao.mes != 0)
                LidoEmOutrasColetas.append(std::move(LidoNaExecucao));
            const auto antes = std::find_if(LidoEmOutrasColetas.begin(), LidoEmOutrasColetas.end(),
                                            [&](const TLidoNaExecucao& l) { return DoMesda(l, MesColetado.configuracao); });
            if (antes != LidoEmOutrasColetas.end()) {
                LidoNaExecucao = std::move(*antes);
                LidoEmOutrasColetas.erase(antes);
            } else {
                LidoNaExecucao = TLidoNaExecucao();
                LidoNaExecucao.configuracao = MesColetado.configuracao;
            }
        }
        const TDateTime referencia = Referencia();
        const auto& arquivos = RORuNFe.Configuracoes().Arquivos();
        MesColetado.fotoDoMes = FotografarPastas({MonthFolder(arquivos.PathNFe, referencia),
                                                  MonthFolder(arquivos.PathEvento, referencia),
                                                  MonthFolder(arquivos.PathInu, referencia)},
                                                 registro);
        QStringList notas, eventos, inutilizadas;
        for (const TDateTime mes : MesesSeguintes(referencia)) {
            notas << MonthFolder(arquivos.PathNFe, mes);
            eventos << MonthFolder(arquivos.PathEvento, mes);
            inutilizadas << MonthFolder(arquivos.PathInu, mes);
        }
        MesColetado.fotoSeguinte = {{TPastaSeguinte::Notas, FotografarPastas(notas, registro)},
                                    {TPastaSeguinte::Eventos, FotografarPastas(eventos, registro)},
                                    {TPastaSeguinte::Inutilizadas, FotografarPastas(inutilizadas, registro)}};
    }
    ArquivosNaoColetados.clear();
    ArquivosQueParam.clear();
    CnpjsDeOutrosEmitentes.clear();
    MesNaoAuditado = false;
    AbertosDoPasso3.clear();
    InutilizacoesGravadas.clear();
    InutilizacaoDesmentida = false;
    ColetarNotasFiscais();
    ColetarEventos();
    // Every file is judged before the collect stops: the voiding folders' too.
    try {
        ColetarSaltos();
    } catch (...) {
        if (ArquivosQueParam.isEmpty())
            throw;
        ArquivosQueParam.append(TGuard::MessageOf(std::current_exception()));
    }

    tblNotasFiscais.First();
    tblEventos.First();
    tblInutilizacoes.First();

    // Every file left out, in one message. An unattended run does not wait on it: with a screen
    // it goes to standard error.
    if (!ArquivosNaoColetados.isEmpty()) {
        const QString texto = QStringLiteral("Arquivos não coletados:\n") + ArquivosNaoColetados.join(QLatin1Char('\n'));
        if (Automatico && !TQtDialogs::SemTela()) {
            std::fprintf(stderr, "%s\n", texto.toUtf8().constData());
            std::fflush(stderr);
        } else {
            Dialogs().Informacao(texto);
        }
    }
    // A month whose invoices are not where they are looked for stops as a file that could hide them.
    if (const QString motivo = ConferirPastaDoMes(); !motivo.isEmpty())
        ArquivosQueParam.append(motivo);
    // Each file that stops the month, once, in one message: nothing is asked before they are
    // mended, and no number is listed to void.
    ArquivosQueParam.removeDuplicates();
    if (!ArquivosQueParam.isEmpty()) {
        tblInutilizacoes.CreateDataSet();
        throw Exception(ArquivosQueParam.join(QLatin1Char('\n')));
    }
    // What the run writes from here on, on a disk that cannot take it, is said before anything is asked.
    if (const QString erro = GravacaoRecusada(
            ApplicationPath(), EstimarGravacao(ApplicationPath(), tblNotasFiscais, tblEventos, tblInutilizacoes));
        !erro.isEmpty())
        throw Exception(erro);
    MesColetado.coleta = TMesColetado::Coleta::Completa;
    MesColetado.foraDoMes = NotasForaDoMes;
    MesColetado.eventos = EventosRegistrados;
    MesColetado.usadosEmEventos = UsadosEmEventos;
    // A number an earlier collect of the run saw used is used still: the file that showed it, and
    // shows it no more, is named.
    {
        const int tpAmb = MesColetado.configuracao.tpAmb;
        QSet<qint64> usados = NumerosUsados(tblNotasFiscais, tpAmb) | UsadosEmEventos;
        for (const TNotaForaDoMes& n : NotasForaDoMes)
            if (n.serie == 1 && (n.tpAmb == tpAmb || n.tpAmb == 0))
                usados.insert(n.numero);
        QStringList linhas;
        for (auto it = LidoNaExecucao.usados.cbegin(); it != LidoNaExecucao.usados.cend(); ++it) {
            if (usados.contains(it.key())) {
                // shown used again (its file put back): what was said of it holds no more
                const QString dito = QStringLiteral("Número %1: uma coleta anterior").arg(it.key());
                LidoNaExecucao.mudancas.removeIf([&](const QString& m) { return m.startsWith(dito); });
                continue;
            }
            const QString motivo =
                QStringLiteral("uma coleta anterior desta execução leu a NFC-e de chave %1 (%2) em \"%3\", e nenhum "
                               "arquivo do mês a mostra mais (o arquivo foi removido, movido ou mudou): o número foi "
                               "usado. Recupere o arquivo (no ponto de venda ou na SEFAZ) e coloque-o de volta na pasta")
                    .arg(it->chave, it->estado, QDir::toNativeSeparators(ShownName(it->arquivo)));
            MesColetado.usadosAntes.insert(it.key(), motivo);
            const QString linha = QStringLiteral("Número %1: %2").arg(it.key()).arg(motivo);
            linhas << linha;
            if (!LidoNaExecucao.mudancas.contains(linha))
                LidoNaExecucao.mudancas << linha;
        }
        if (!linhas.isEmpty())
            Dialogs().Erro(kMsgUsadosSumidos + QLatin1Char('\n') + linhas.join(QLatin1Char('\n')));
    }
    // A month the shop cannot audit as configured is said plainly; its archives are still mailed.
    if (const QString motivo = ConferirMes(); !motivo.isEmpty()) {
        MesNaoAuditado = true;
        // the verdict every later step reads
        MesColetado.naoAuditado = motivo.endsWith(QLatin1Char('.')) ? motivo.chopped(1) : motivo;
        Dialogs().Erro(motivo);
    }

    if (Automatico)
        return;
    Guard.NormalCursor();
    btnApurar->setEnabled(true);
    Focar(btnApurar);
}

void TfrmKontar::ColetarNotasFiscais()
{
    tblNotasFiscais.CreateDataSet();
    TNotasFiscais& notas = RORuNFe.NotasFiscais();
    notas.Clear();

    const TDateTime referencia = Referencia();
    const QString pathNFe = RORuNFe.Configuracoes().Arquivos().PathNFe;
    const int anoRef = YearOf(referencia);
    const int mesRef = MonthOf(referencia);

    // The month's folder, then the next month's (and every later one's up to today's, where an older
    // month's later numbers stand): a point of sale that files by the day an invoice was saved or
    // authorised leaves there a sale of the month's last day. Of the next month's
    // files only the month's invoices are taken, and a file there is named only for what it does to
    // the month. Every file is judged by what its bytes could hold, whatever its name; only ".xml"
    // files are read as invoices.
    // Each folder in every letter case it stands in.
    QList<EntradaComChave> entradasDoMes;
    QList<EntradaComChave> entradasSeguintes;
    QStringList arquivos;
    for (const QString& pasta : Grafias(MonthFolder(pathNFe, referencia), &ArquivosQueParam))
        arquivos += ListarTodos(pasta, ArquivosNaoColetados, ArquivosQueParam, entradasDoMes);
    const qsizetype doMes = arquivos.size();
    for (const TDateTime mes : MesesSeguintes(referencia))
        for (const QString& pasta : Grafias(MonthFolder(pathNFe, mes), &ArquivosQueParam))
            arquivos += ListarSeguinte(pasta, ArquivosQueParam, entradasSeguintes);

    // Only the shop's own NFC-e: the certificate's CNPJ, model 65. Asked once, at the first invoice.
    std::optional<QString> cnpjLoja;
    const auto loja = [&] {
        if (!cnpjLoja)
            cnpjLoja = OnlyNumber(CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ());
        return *cnpjLoja;
    };

    // The first row of each invoice number, environment and series.
    QHash<QString, dataset::TMemTable::Bookmark> linhas;
    // Rows of keys files show without their invoice read whole there, and the keys of whole
    // invoices: such a row of an invoice read whole elsewhere is dropped once every file is read.
    struct LinhaCortada {
        dataset::TMemTable::Bookmark linha;
        QString chave;
        QString caminho;
        bool seguinte;
        QString incompleta;  // why the file's invoices were not read whole
        bool calado;         // a file of another name: named only when its key is consulted
    };
    QList<LinhaCortada> cortadas;
    QSet<QString> chavesInteiras;
    // The row of each key read whole, by key and environment, and the copies left out.
    struct Inteira {
        dataset::TMemTable::Bookmark linha;
        QString caminho;
        bool confirmada;
        bool padrao;  // the file has the invoice's standard name
        bool seguinte;
        NotaFiscal* nota;
    };
    QHash<QString, Inteira> inteiras;
    QSet<const NotaFiscal*> copias;
    auto campo = [this](const char* nome) { return tblNotasFiscais.FieldByName(QString::fromLatin1(nome)); };

    // Each key of the shop's month that a file shows without its invoice read whole there gets a
    // row, consulted by that key, never voided unseen; another key is named.
    const auto linhasDasChaves = [&](const QString& caminho, bool seguinte, const QStringList& chaves, int tpAmbTexto,
                                     const QString& incompleta, bool calado) {
        const auto nomear = [&](const QString& motivo) {
            if (!seguinte && !calado)
                ArquivosNaoColetados.append(NaoColetado(caminho, motivo));
        };
        for (const QString& chave : chaves) {
            const int anoChave = 2000 + chave.mid(2, 2).toInt();
            const int mesChave = chave.mid(4, 2).toInt();
            if (anoChave != anoRef || mesChave != mesRef) {
                // Another month's number, used all the same.
                if (chave.mid(6, 14) == loja() && chave.mid(20, 2) == QLatin1String("65"))
                    NotasForaDoMes.append(
                        {chave.mid(25, 9).toLongLong(), tpAmbTexto, ExtrairSerieChaveAcesso(chave), chave, caminho});
                nomear(incompleta + QStringLiteral("; chave %1 de %2/%3, fora do mês")
                                        .arg(chave)
                                        .arg(mesChave, 2, 10, QLatin1Char('0'))
                                        .arg(anoChave));
                continue;
            }
            if (chave.mid(6, 14) != loja() || chave.mid(20, 2) != QLatin1String("65")) {
                nomear(incompleta + QStringLiteral("; chave de outro emitente ou modelo (%1)").arg(chave));
                continue;
            }
            // What no file shows of the key's environment stays unknown: step 2 asks both.
            const int tpAmb = tpAmbTexto != 0 ? tpAmbTexto : kAmbienteDesconhecido;
            const qint64 numero = chave.mid(25, 9).toLongLong();
            tblNotasFiscais.Append();
            campo("ID_NOTA").SetAsInteger(numero);
            campo("CD_CHAVE").SetAsString(chave);
            campo("TP_AMBIENTE").SetAsInteger(tpAmb);
            campo("TP_CONFIRMADA").SetAsBoolean(false);
            campo("TP_CANCELADA").SetAsBoolean(false);
            bool ok = false;
            const TpcnTipoEmissao tpEmis = StrToTpEmis(ok, QString::number(ExtrairTipoEmissaoChaveAcesso(chave)));
            if (ok)
                campo("TP_EMISSAO").SetAsInteger(static_cast<int>(tpEmis));
            campo("TX_ARQUIVO").SetAsString(caminho);
            tblNotasFiscais.Post();
            cortadas.append({tblNotasFiscais.GetBookmark(), chave, caminho, seguinte, incompleta, calado});
            const QString id = Identidade(tpAmb, ExtrairSerieChaveAcesso(chave), numero);
            if (!linhas.contains(id))
                linhas.insert(id, tblNotasFiscais.GetBookmark());
        }
    };

    // A next month's file gone when read (a till's temporary renamed to its final name) is a
    // removal: the next months' folders are listed again, a few times, and each new name is judged
    // as any of their files.
    QStringList novos;  // after `arquivos`
    QSet<QString> listados(arquivos.cbegin(), arquivos.cend());
    for (const EntradaComChave& e : entradasSeguintes)
        listados.insert(e.caminho);
    bool sumiu = false;
    int listagens = 1;
    const auto listarDeNovo = [&] {
        if (!sumiu)
            return false;
        sumiu = false;
        ++listagens;
        ListarSeguintesDeNovo(pathNFe, referencia, listados, novos, entradasSeguintes, ArquivosQueParam);
        return true;
    };

    Lote lote({&tblNotasFiscais});
    LeituraAntecipada leitura(notas, arquivos);
    for (qsizetype k = 0; k < arquivos.size() + novos.size() || (listarDeNovo() && k < arquivos.size() + novos.size());
         ++k) {
        const bool novo = k >= arquivos.size();
        const QString caminho = novo ? novos[k - arquivos.size()] : arquivos[k];
        const bool seguinte = k >= doMes;
        // A file of another name than ".xml" in any case says nothing unless its bytes do.
        const bool outroNome = !NomeXml(caminho);
        const auto nomear = [&](const QString& motivo) {
            if (!seguinte)
                ArquivosNaoColetados.append(NaoColetado(caminho, motivo));
        };
        LeituraAntecipada::Arquivo lido = novo ? LeituraAntecipada::Ler(notas, caminho) : leitura.Tomar(k);
        // A next month's file that could hide an invoice may be a sale being written now: it is read
        // again after a moment, and what it still could hide stops the month as the month's own does.
        if (seguinte && lido.Para(loja, true)) {
            EsperarPausa(lido.lidoEm);
            lido = LeituraAntecipada::Ler(notas, caminho);
        }
        if (lido.erro && seguinte && listagens < kListagensSeguintes && Sumiu(caminho)) {
            sumiu = true;
            lote.Passo();
            continue;
        }
        // A file that cannot be read (a link among them) stops the collect, in the next month's
        // folder too: it could be a sale of the month.
        if (lido.erro) {
            ArquivosQueParam.append(FalhaNoArquivo(caminho, lido.erro));
            lote.Passo();
            continue;
        }
        if (!lido.comum) {
            const QString motivo = QStringLiteral("não é um arquivo comum");
            if (QStringList chaves = ChavesEm(QFileInfo(caminho).fileName()); !chaves.isEmpty())
                (seguinte ? entradasSeguintes : entradasDoMes).append({caminho, motivo, std::move(chaves)});
            else if (!outroNome)
                nomear(motivo);
            lote.Passo();
            continue;
        }
        ArquivoJulgado& julgado = lido.julgado;
        // What the judgement says, before the invoices read move into the collection.
        const bool inteiro = julgado.LidoInteiro();
        const bool para = lido.Para(loja, seguinte);
        const QStringList semRastro = julgado.ChavesSemRastro();

        const int antes = notas.Count();
        const int documentos = julgado.notas.documentos;
        auto marcar = [&] {
            for (int i = antes; i < notas.Count(); ++i)
                notas.Items(i).SetNomeArq(caminho, documentos);
        };
        // A file that cannot be read as invoices is taken as one cut short: the invoices read
        // before the fault stay, each key it names is consulted, and the step goes on.
        QString incompleta = julgado.lido ? kIncompleta : kExtensao;
        if (julgado.nulos)
            incompleta += kNulos;
        QString descricao = kIncompleta;  // what the reading found, for the message of a stop
        if (julgado.lido) {
            try {
                notas.Acrescentar(std::move(julgado.notas));
            } catch (...) {
                const QString erro = TGuard::MessageOf(std::current_exception());
                if (seguinte)
                    ArquivosNaoColetados.append(NaoColetado(caminho, erro));
                incompleta = QStringLiteral("não pôde ser lido como Nota Fiscal (%1)").arg(erro);
                descricao = incompleta;
            }
            marcar();
        }

        // Every invoice the file holds (a batch kept by the point of sale holds several).
        for (int i = antes; i < notas.Count(); ++i) {
            NotaFiscal& nota = notas.Items(i);
            const TNFe& nfe = nota.NFe();
            if (YearOf(nfe.Ide.dEmi) != anoRef || MonthOf(nfe.Ide.dEmi) != mesRef) {
                if (nfe.Ide.modelo == 65 && OnlyNumber(nfe.Emit.CNPJCPF) == loja())
                    NotasForaDoMes.append({nfe.Ide.nNF, static_cast<int>(nfe.Ide.tpAmb) + 1, nfe.Ide.serie,
                                           nota.NumID(), caminho, AutorizadaPelaSefaz(nota), false,
                                           UsoDenegadoPelaSefaz(nota)});
                nomear(QStringLiteral("emitida em %1/%2, fora do mês")
                           .arg(MonthOf(nfe.Ide.dEmi), 2, 10, QLatin1Char('0'))
                           .arg(YearOf(nfe.Ide.dEmi)));
                continue;
            }
            if (OnlyNumber(nfe.Emit.CNPJCPF) != loja()) {
                CnpjsDeOutrosEmitentes.insert(OnlyNumber(nfe.Emit.CNPJCPF));
                nomear(QStringLiteral("de outro emitente (CNPJ %1)").arg(nfe.Emit.CNPJCPF));
                continue;
            }
            if (nfe.Ide.modelo != 65) {
                nomear(QStringLiteral("modelo %1, não é NFC-e").arg(nfe.Ide.modelo));
                continue;
            }

            // A stored protocol counts only for its own invoice (its key, its exact digest, its
            // environment); another one's leaves the invoice unconfirmed, to be consulted, and the
            // file is named.
            const bool protocoloProprio =
                nfe.procNFe.cStat == 0 ||
                (nfe.procNFe.chNFe == nota.NumID() && !nfe.signature.DigestValue.isEmpty() &&
                 nfe.procNFe.digVal == nfe.signature.DigestValue && nfe.procNFe.tpAmb == nfe.Ide.tpAmb);
            if (!protocoloProprio)
                nomear(QStringLiteral("o protocolo guardado não é desta nota (chave %1, digVal \"%2\", ambiente %3): "
                                      "ela será consultada")
                           .arg(OnlyNumber(nfe.procNFe.chNFe), nfe.procNFe.digVal, TpAmbToStr(nfe.procNFe.tpAmb)));
            // A confirmed invoice takes the row of its number in its own environment and series;
            // an invoice of another series or environment never stands for it.
            const bool confirmada = protocoloProprio && nota.Confirmada();
            const QString id = Identidade(static_cast<int>(nfe.Ide.tpAmb) + 1, nfe.Ide.serie, nfe.Ide.nNF);
            const QString chave = nota.NumID();
            // One invoice is one row, one entry of the archive: of the files holding it whole, a
            // confirmed one (the last read, unless an earlier one has the standard name), else the
            // one under its standard name, else the first read. The others are copies: named, and
            // left out of the collection, so a consultation writes the protocol over the row's file.
            const bool padrao =
                QFileInfo(caminho).fileName().compare(chave + QStringLiteral("-nfe.xml"), Qt::CaseInsensitive) == 0;
            // The key with its environment: a test invoice of the same key is another document.
            const QString identidadeDaChave = chave + QLatin1Char('/') + QString::number(static_cast<int>(nfe.Ide.tpAmb));
            auto primeira = inteiras.find(identidadeDaChave);
            // unless a confirmed invoice of another key and the same number took its row over
            const auto aindaDaChave = [&](const Inteira& p) {
                if (!tblNotasFiscais.BookmarkValid(p.linha))
                    return false;
                tblNotasFiscais.GotoBookmark(p.linha);
                return tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString() == chave;
            };
            if (primeira != inteiras.end() && !aindaDaChave(*primeira)) {
                inteiras.erase(primeira);
                primeira = inteiras.end();
            }
            if (primeira != inteiras.end()) {
                const bool substitui =
                    (confirmada && !primeira->confirmada) ||
                    (confirmada == primeira->confirmada && (padrao || (confirmada && !primeira->padrao)));
                const QString& guardada = substitui ? caminho : primeira->caminho;
                const QString& copia = substitui ? primeira->caminho : caminho;
                const NotaFiscal& daCopia = substitui ? *primeira->nota : nota;
                const NotaFiscal& daGuardada = substitui ? nota : *primeira->nota;
                // Two unconfirmed versions signed apart (an edit signed again): the one whose digest
                // the authority's protocol carries is the invoice. Both stay until step 2 asks.
                const QString& digestDaCopia = daCopia.NFe().signature.DigestValue;
                const QString& digestDaGuardada = daGuardada.NFe().signature.DigestValue;
                const bool versoes = !confirmada && !primeira->confirmada && !digestDaCopia.isEmpty() &&
                                     !digestDaGuardada.isEmpty() && digestDaCopia != digestDaGuardada;
                // a copy in the next month's folder is that month's concern, and so is the same
                // invoice byte for byte beside one there (the copy step 2 writes in the current month)
                const bool doSeguinte = substitui ? primeira->seguinte : seguinte;
                const bool identica = (primeira->seguinte || seguinte) && daCopia.XMLOriginal() == daGuardada.XMLOriginal();
                if (versoes) {
                    auto& versoesDaChave = VersoesDaChave[chave];
                    versoesDaChave.insert(digestDaGuardada, guardada);
                    versoesDaChave.insert(digestDaCopia, copia);
                    if (!doSeguinte)
                        ArquivosNaoColetados.append(NaoColetado(
                            copia, QStringLiteral("outra versão da Nota Fiscal %1 (chave %2, DigestValue \"%3\", "
                                                  "não o de \"%4\"): vai para o arquivo do mês a versão cujo "
                                                  "DigestValue o protocolo da SEFAZ traz; a outra não vai")
                                       .arg(nfe.Ide.nNF)
                                       .arg(chave, digestDaCopia, QDir::toNativeSeparators(ShownName(guardada)))));
                } else if (!doSeguinte && !identica) {
                    ArquivosNaoColetados.append(NaoColetado(
                        copia, QStringLiteral("cópia da Nota Fiscal %1 (chave %2), que vai para o arquivo do mês "
                                              "como está em \"%3\"; a cópia não vai")
                                   .arg(nfe.Ide.nNF)
                                   .arg(chave, QDir::toNativeSeparators(ShownName(guardada)))));
                }
                if (!substitui) {
                    if (!versoes)
                        copias.insert(&nota);
                    continue;
                }
                if (!versoes)
                    copias.insert(primeira->nota);
                *primeira = {primeira->linha, caminho, confirmada, padrao, seguinte, &nota};
                tblNotasFiscais.GotoBookmark(primeira->linha);
                tblNotasFiscais.Edit();
                for (const char* f : {"CD_PROTOCOLO", "DT_RECIBO", "CD_INFPROT"})
                    campo(f).Clear();
            } else {
                const auto linha = linhas.constFind(id);
                if (confirmada && linha != linhas.constEnd() && tblNotasFiscais.BookmarkValid(*linha)) {
                    tblNotasFiscais.GotoBookmark(*linha);
                    tblNotasFiscais.Edit();
                } else {
                    tblNotasFiscais.Append();
                }
            }
            chavesInteiras.insert(chave);

            campo("ID_NOTA").SetAsInteger(nfe.Ide.nNF);
            campo("CD_CHAVE").SetAsString(nota.NumID());
            SetData(campo("DT_EMISSAO"), nfe.Ide.dEmi);
            campo("CD_PROTOCOLO").SetAsString(protocoloProprio ? nfe.procNFe.nProt : QString());
            campo("VL_NOTA").SetAsCurrency(nfe.Total.ICMSTot.vNF);
            campo("TP_AMBIENTE").SetAsInteger(static_cast<int>(nfe.Ide.tpAmb) + 1);
            campo("TP_CONFIRMADA").SetAsBoolean(confirmada);
            campo("TP_CANCELADA").SetAsBoolean(protocoloProprio && nota.Cancelada());
            campo("TP_EMISSAO").SetAsInteger(static_cast<int>(nfe.Ide.tpEmis));
            campo("TX_JUSTIFICATIVA").SetAsString(nfe.Ide.xJust);
            campo("NR_IDDEST").SetAsInteger(static_cast<int>(nfe.Ide.idDest));
            campo("NR_IND_IE_DEST").SetAsInteger(static_cast<int>(nfe.Dest.indIEDest));
            campo("CD_VERSAO").SetAsString(nfe.Ide.verProc);
            campo("TX_ARQUIVO").SetAsString(caminho);
            // The protocol element's identifier: the file's, or each invoice's own in a batch.
            const QString infProt = documentos > 1 ? InfProtId(nota.XMLOriginal()) : julgado.infProt;
            if (!infProt.isEmpty())
                campo("CD_INFPROT").SetAsString(infProt);
            if (confirmada)
                SetData(campo("DT_RECIBO"), nfe.procNFe.dhRecbto);
            tblNotasFiscais.Post();
            if (!linhas.contains(id))
                linhas.insert(id, tblNotasFiscais.GetBookmark());
            if (!inteiras.contains(identidadeDaChave))
                inteiras.insert(identidadeDaChave, {tblNotasFiscais.GetBookmark(), caminho, confirmada, padrao, seguinte, &nota});
        }

        // What the file shows beyond the invoices read whole in it (all of it, for a file cut short
        // by a crash of the point of sale or skipped for its name) still says numbers were used:
        // each access key in its name or text gets a row, consulted by that key, never voided
        // unseen. What it could hide that no key tells stops the month.
        if (para)
            ArquivosQueParam.append(seguinte ? ParadaSeguinte(caminho, julgado, descricao)
                                             : Parada(caminho, julgado, descricao));
        if (!semRastro.isEmpty()) {
            const QString motivo = inteiro ? QStringLiteral("mostra a chave de outra nota além das lidas nele") : incompleta;
            linhasDasChaves(caminho, seguinte, semRastro, julgado.tpAmb, motivo, outroNome);
        } else if (!inteiro && !para && (!outroNome || julgado.PodeOcultar())) {
            nomear(incompleta);
        }
        lote.Passo();
    }

    // An entry that is no file (a folder, a FIFO, a device) shows the keys its name carries: each
    // is consulted as a cut file's, and the entry is named, in the next month's folder too when a
    // key is the month's.
    for (const EntradaComChave& e : entradasDoMes)
        linhasDasChaves(e.caminho, false, e.chaves, 0, e.motivo, false);
    for (EntradaComChave e : entradasSeguintes) {
        e.chaves.removeIf([&](const QString& chave) { return !ChaveDoMes(chave, referencia); });
        if (!e.chaves.isEmpty())
            linhasDasChaves(e.caminho, false, e.chaves, 0, e.motivo, false);
    }

    // A key read whole in some file needs no row of its own: its number is traced already. Of the
    // files showing a key no whole invoice holds, the row stays with the first one named as an XML
    // file (the invoice's own file, emptied or cut, before a temporary or a copy of another name),
    // else the first.
    QHash<QString, qsizetype> escolhida;
    for (qsizetype i = 0; i < cortadas.size(); ++i) {
        const LinhaCortada& c = cortadas[i];
        if (chavesInteiras.contains(c.chave))
            continue;
        const auto e = escolhida.constFind(c.chave);
        if (e == escolhida.constEnd() || (cortadas[*e].calado && !c.calado))
            escolhida.insert(c.chave, i);
    }
    for (qsizetype i = 0; i < cortadas.size(); ++i) {
        const LinhaCortada& c = cortadas[i];
        const auto nomear = [&](const QString& motivo) {
            if (!c.seguinte)
                ArquivosNaoColetados.append(NaoColetado(c.caminho, c.incompleta + motivo));
        };
        const auto e = escolhida.constFind(c.chave);
        if (e != escolhida.constEnd() && *e == i) {
            nomear(QStringLiteral("; será consultada pela chave %1").arg(c.chave));
            continue;
        }
        if (e != escolhida.constEnd())
            nomear(QStringLiteral("; será consultada pela chave %1 com o arquivo \"%2\"")
                       .arg(c.chave, QDir::toNativeSeparators(ShownName(cortadas[*e].caminho))));
        else if (!c.calado)
            nomear(QStringLiteral("; a nota está inteira em outro arquivo"));
        if (!tblNotasFiscais.BookmarkValid(c.linha))
            continue;
        tblNotasFiscais.GotoBookmark(c.linha);
        // Unless a whole invoice took the row over.
        if (tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString() == c.chave &&
            tblNotasFiscais.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString() == c.caminho)
            tblNotasFiscais.Delete();
    }

    // The copies leave the collection: the invoice of each key is its row's.
    for (int i = notas.Count() - 1; i >= 0; --i)
        if (copias.contains(&notas.Items(i)))
            notas.Delete(i);
}

void TfrmKontar::ColetarEventos()
{
    tblEventos.CreateDataSet();
    UsadosEmEventos.clear();
    EventosRegistrados.clear();
    TEventoNFe& eventos = RORuNFe.EventoNFe();
    eventos.Evento.Clear();

    const TDateTime referencia = Referencia();
    const QString pathEvento = RORuNFe.Configuracoes().Arquivos().PathEvento;
    const int tpAmbAuditado = static_cast<int>(RORuNFe.Configuracoes().WebServices().Ambiente) + 1;
    std::optional<QString> cnpjLoja;
    const auto loja = [&] {
        if (!cnpjLoja)
            cnpjLoja = OnlyNumber(CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ());
        return *cnpjLoja;
    };
    const auto doMes = [&](const QString& chave) {
        return chave.size() == 44 && 2000 + chave.mid(2, 2).toInt() == YearOf(referencia) &&
               chave.mid(4, 2).toInt() == MonthOf(referencia);
    };
    // A key of the shop's NFC-e issued in the month.
    const auto daLoja = [&](const QString& chave) {
        return doMes(chave) && SerieDaChave(chave) >= 0 && ValidarChave(chave) &&
               chave.mid(20, 2) == QLatin1String("65") && chave.mid(6, 14) == loja();
    };
    // Registered (135, 136, 155), or refused because the same event was registered before (573:
    // a point of sale that sent it again after a lost answer), for a key of the shop's NFC-e issued
    // in the month. Any other refusal is no trace.
    const auto rastro = [&](const EventoLido& e) { return RegistroRastro(e) && daLoja(e.Chave()); };

    // The invoice rows of each key, by position: the collect only edits fields outside the order.
    QHash<QString, QList<int>> linhasDaChave;
    {
        const int fChave = tblNotasFiscais.FieldIndex(QStringLiteral("CD_CHAVE"));
        for (int r = 0; r < tblNotasFiscais.RecordCount(); ++r)
            linhasDaChave[tblNotasFiscais.ValueAt(r, fChave).toString()].append(r);
    }
    const int fAmbiente = tblNotasFiscais.FieldIndex(QStringLiteral("TP_AMBIENTE"));

    // The month's folder, then the next month's: an event made after midnight of the month's last
    // day (a late sale cancelled) is filed there. Of the next month's files only the month's keys
    // are taken, and a file is named only for what it does to the month. Every file is judged by
    // what its bytes could hold, whatever its name; only ".xml" files are read as events.
    const QString pasta = MonthFolder(pathEvento, referencia);
    QList<EntradaComChave> entradas;
    QList<EntradaComChave> entradasSeguintes;
    QStringList arquivos;
    for (const QString& grafia : Grafias(pasta, &ArquivosQueParam))
        arquivos += ListarTodos(grafia, ArquivosNaoColetados, ArquivosQueParam, entradas);
    const qsizetype doMesAte = arquivos.size();
    for (const TDateTime mes : MesesSeguintes(referencia))
        for (const QString& grafia : Grafias(MonthFolder(pathEvento, mes), &ArquivosQueParam))
            arquivos += ListarSeguinte(grafia, ArquivosQueParam, entradasSeguintes);

    // Keys files show that no registration read whole in them traces: each shop key of the month
    // gets an invoice row consulted by that key, as a cut invoice's does, unless an invoice row or
    // another file's registration has it.
    struct Cortado {
        QString caminho;
        QString motivo;
        QStringList chaves;
        int tpAmb = 0;
        bool seguinte = false;
        bool nomeado = false;  // named already when nothing of the month is in it
        bool inteiro = false;  // read whole: named only when a key of it is consulted
        bool calado = false;   // a file of another name: the same
    };
    QList<Cortado> cortados;
    QSet<QString> registradas;  // keys a registration read whole traces

    // The next month's files are judged first, all of them: those that could hide a key (a sale's
    // event being filed now) are read again after a single pause.
    // A file gone when read (a till's temporary renamed) is a removal: the folders are listed again,
    // a few times, and each new name is judged as any of their files.
    std::vector<ArquivoLido> seguintes;
    seguintes.reserve(static_cast<size_t>(arquivos.size() - doMesAte));
    QSet<qsizetype> sumidos;
    QSet<QString> listados(arquivos.cbegin(), arquivos.cend());
    for (const EntradaComChave& e : entradasSeguintes)
        listados.insert(e.caminho);
    for (int listagem = 1;; ++listagem) {
        const qsizetype de = doMesAte + static_cast<qsizetype>(seguintes.size());
        std::optional<std::chrono::steady_clock::time_point> ultimoCortado;
        for (qsizetype k = de; k < arquivos.size(); ++k) {
            seguintes.push_back(JulgarEvento(arquivos[k]));
            const ArquivoLido& e = seguintes.back();
            if (e.Para(loja, true))
                ultimoCortado = e.lidoEm;
            TGuard::ProcessMessages();
        }
        if (ultimoCortado) {
            EsperarPausa(*ultimoCortado);
            for (qsizetype k = de; k < arquivos.size(); ++k) {
                ArquivoLido& e = seguintes[static_cast<size_t>(k - doMesAte)];
                if (e.Para(loja, true))
                    e = JulgarEvento(arquivos[k]);
            }
        }
        bool sumiu = false;
        for (qsizetype k = de; k < arquivos.size(); ++k)
            if (seguintes[static_cast<size_t>(k - doMesAte)].erro && listagem < kListagensSeguintes &&
                Sumiu(arquivos[k])) {
                sumidos.insert(k);
                sumiu = true;
            }
        if (!sumiu)
            break;
        const qsizetype antes = arquivos.size();
        ListarSeguintesDeNovo(pathEvento, referencia, listados, arquivos, entradasSeguintes, ArquivosQueParam);
        if (arquivos.size() == antes)
            break;
    }

    QSet<QString> semArquivo;
    QHash<QByteArray, QString> eventosLidos;  // the first file of each event text read whole
    auto campo = [this](const char* nome) { return tblEventos.FieldByName(QString::fromLatin1(nome)); };
    Lote lote({&tblEventos, &tblNotasFiscais});
    for (qsizetype k = 0; k < arquivos.size(); ++k) {
        const QString& caminho = arquivos[k];
        const bool seguinte = k >= doMesAte;
        if (sumidos.contains(k))
            continue;
        const bool outroNome = !NomeXml(caminho);
        const bool ler = ExtensaoXml(caminho);
        // Read as the invoice folder's files are: a file that cannot be read (a link among them)
        // stops the collect, in the next month's folder too.
        ArquivoLido arquivo = seguinte ? std::move(seguintes[static_cast<size_t>(k - doMesAte)]) : JulgarEvento(caminho);
        if (arquivo.erro) {
            ArquivosQueParam.append(FalhaNoArquivo(caminho, arquivo.erro));
            lote.Passo();
            continue;
        }
        if (!arquivo.comum) {
            const QString motivo = QStringLiteral("não é um arquivo comum");
            if (QStringList chaves = ChavesEm(QFileInfo(caminho).fileName()); !chaves.isEmpty())
                (seguinte ? entradasSeguintes : entradas).append({caminho, motivo, std::move(chaves)});
            else if (!seguinte && !outroNome)
                ArquivosNaoColetados.append(NaoColetado(caminho, motivo));
            lote.Passo();
            continue;
        }
        ArquivoJulgado& julgado = arquivo.julgado;
        const bool para = arquivo.Para(loja, seguinte);
        if (para)
            ArquivosQueParam.append(seguinte ? ParadaSeguinte(caminho, julgado) : Parada(caminho, julgado));

        // The keys it shows that no registration read whole in it traces.
        {
            const QStringList chaves = julgado.ChavesSemRastro();
            const bool inteiro = julgado.LidoInteiro();
            // A file named by an event's Id is an event, however little of it is left.
            const bool evento = julgado.eventos.elementos > 0 || !julgado.estrutura.inteira ||
                                julgado.PodeOcultar() || TemIdDeEvento(QFileInfo(caminho).fileName());
            QString motivo = !ler       ? kExtensao
                             : inteiro  ? QStringLiteral("nenhum registro da SEFAZ confirma o evento")
                             : evento   ? QStringLiteral("não pôde ser lido inteiro como evento")
                                        : QStringLiteral("não é um evento");
            if (julgado.nulos)
                motivo += kNulos;
            if ((!ler && !outroNome) || (!inteiro && evento && !outroNome) ||
                std::any_of(chaves.cbegin(), chaves.cend(), daLoja))
                cortados.append({caminho, motivo, chaves, julgado.tpAmb, seguinte, para, inteiro, outroNome});
        }
        if (!ler) {
            lote.Passo();
            continue;
        }

        // The same events byte for byte as a file read before (a backup beside it): one entry.
        if (julgado.LidoInteiro() && !julgado.eventos.eventos.empty()) {
            const QByteArray resumo = QCryptographicHash::hash(julgado.textoEventos.toUtf8(), QCryptographicHash::Sha256);
            if (const auto lido = eventosLidos.constFind(resumo); lido != eventosLidos.constEnd()) {
                if (!seguinte)
                    ArquivosNaoColetados.append(NaoColetado(
                        caminho, QStringLiteral("cópia do evento (chave %1), que vai para o arquivo do mês como está "
                                                "em \"%2\"; a cópia não vai")
                                     .arg(julgado.eventos.eventos.front().Chave(),
                                          QDir::toNativeSeparators(ShownName(*lido)))));
                lote.Passo();
                continue;
            }
            eventosLidos.insert(resumo, caminho);
        }

        // The component's event set takes each file of the month as its import reads it, one item
        // per file.
        if (!seguinte)
            eventos.LerXMLFromString(julgado.textoEventos);
        EventosDoArquivo lido = julgado.eventos;
        // An event the authority registered for a key of the shop's NFC-e of another month (the
        // current month's, filed in the next month's folder) shows its number used, as an invoice of
        // another month read here does.
        for (const EventoLido& e : lido.eventos) {
            const QString chave = e.Chave();
            if (doMes(chave) || e.Discordam() || !RegistroRastro(e) || chave.size() != 44 ||
                SerieDaChave(chave) < 0 || !ValidarChave(chave) || chave.mid(20, 2) != QLatin1String("65") ||
                chave.mid(6, 14) != loja())
                continue;
            NotasForaDoMes.append({chave.mid(25, 9).toLongLong(), static_cast<int>(e.Ambiente()) + 1,
                                   SerieDaChave(chave), chave, caminho, false, true});
        }
        if (seguinte)
            std::erase_if(lido.eventos, [&](const EventoLido& e) { return !doMes(e.Chave()); });
        else if (lido.eventos.empty())
            lido.eventos.emplace_back();  // a file that is no event still has its row

        for (const EventoLido& e : lido.eventos) {
            const QString chave = e.Chave();
            const TpcnTipoAmbiente ambiente = e.Ambiente();
            const TpcnTpEvento tipo = e.Tipo();
            tblEventos.Append();
            campo("CD_CHAVE").SetAsString(chave);
            SetData(campo("DT_EVENTO"), e.dhEvento);
            campo("TX_DESCRICAO").SetAsString(DescricaoCurta(tipo));
            campo("TX_JUSTIFICATIVA").SetAsString(e.xJust);
            campo("TP_EVENTO").SetAsInteger(static_cast<int>(tipo));
            campo("TP_AMBIENTE").SetAsInteger(static_cast<int>(ambiente));
            SetData(campo("DT_RECIBO"), e.dhRegEvento);
            campo("CD_PROTOCOLO").SetAsString(e.nProt);
            campo("TX_ARQUIVO").SetAsString(caminho);
            tblEventos.Post();

            if (e.Discordam()) {
                ArquivosNaoColetados.append(NaoColetado(
                    caminho,
                    QStringLiteral("o evento (chave %1, ambiente %2) e o registro da SEFAZ (chave %3, ambiente %4) "
                                   "não são da mesma chave e ambiente: o arquivo não vale como evento")
                        .arg(e.chaveEvento, TpAmbToStr(e.ambienteEvento), e.chaveRegistro,
                             TpAmbToStr(e.ambienteRegistro))));
                continue;
            }

            // An event counts in its own environment only: it cancels the invoice of its key there,
            // and only when the authority registered the cancellation; a refused one cancels nothing,
            // nor does a 573, which carries no protocol.
            const int tpAmb = static_cast<int>(ambiente) + 1;
            const bool cancela = tipo == TpcnTpEvento::teCancelamento && (e.cStat == 135 || e.cStat == 155);
            bool temNota = false;
            for (const int r : linhasDaChave.value(chave)) {
                const QVariant a = tblNotasFiscais.ValueAt(r, fAmbiente);
                if (!a.isNull() && a.toInt() != tpAmb)
                    continue;
                temNota = true;
                if (cancela) {
                    tblNotasFiscais.SetRecNo(r);
                    tblNotasFiscais.Edit();
                    tblNotasFiscais.FieldByName(QStringLiteral("TP_CANCELADA")).SetAsBoolean(true);
                    tblNotasFiscais.Post();
                }
            }

            // A registered event shows its key's number used in its environment and series, as the
            // invoice would; when the invoice's file is missing, the event is named so the shop can
            // recover it. One of another environment says nothing of the audited one.
            if (rastro(e)) {
                registradas.insert(chave);
                const qint64 numero = chave.mid(25, 9).toLongLong();
                const bool auditado = tpAmb == tpAmbAuditado;
                if (auditado) {
                    EventosRegistrados.append(
                        {chave, numero, DescricaoCurta(tipo), tipo == TpcnTpEvento::teEPECNFe, caminho});
                    if (SerieDaChave(chave) == 1)
                        UsadosEmEventos.insert(numero);
                }
                if (!temNota && !semArquivo.contains(chave)) {
                    semArquivo.insert(chave);
                    const QString efeito =
                        auditado ? QStringLiteral("o número conta como usado e não será inutilizado; recupere a nota")
                                 : QStringLiteral("o evento é do ambiente %1 e não conta para o ambiente auditado (%2)")
                                       .arg(tpAmb)
                                       .arg(tpAmbAuditado);
                    ArquivosNaoColetados.append(NaoColetado(
                        caminho, QStringLiteral("evento registrado da chave %1, mas o arquivo da nota %2 não está entre "
                                                "as notas do mês: %3")
                                     .arg(chave)
                                     .arg(numero)
                                     .arg(efeito)));
                }
            }
        }
        lote.Passo();
    }

    // An entry that is no file (a folder, a FIFO, a device) shows the keys its name carries, as a
    // cut event's file does.
    for (const EntradaComChave& e : entradas)
        cortados.append({e.caminho, e.motivo, e.chaves, 0, false, false, false, false});
    for (const EntradaComChave& e : entradasSeguintes)
        cortados.append({e.caminho, e.motivo, e.chaves, 0, true, false, false, false});

    auto nota = [this](const char* nome) { return tblNotasFiscais.FieldByName(QString::fromLatin1(nome)); };
    QSet<QString> consultadas;
    for (const Cortado& c : cortados) {
        bool algum = false;
        for (const QString& chave : c.chaves) {
            if (!daLoja(chave))
                continue;
            const bool temLinha = linhasDaChave.contains(chave) || consultadas.contains(chave);
            // A whole file, or one of another name, tells only of a key it makes consulted.
            if ((c.inteiro || c.calado) && (temLinha || registradas.contains(chave)))
                continue;
            algum = true;
            ArquivosNaoColetados.append(NaoColetado(
                c.caminho, temLinha
                               ? c.motivo + QStringLiteral("; a nota da chave %1 já está entre as notas do mês").arg(chave)
                               : c.motivo + QStringLiteral("; será consultada pela chave %1").arg(chave)));
            if (temLinha)
                continue;
            consultadas.insert(chave);
            tblNotasFiscais.Append();
            nota("ID_NOTA").SetAsInteger(chave.mid(25, 9).toLongLong());
            nota("CD_CHAVE").SetAsString(chave);
            nota("TP_AMBIENTE").SetAsInteger(c.tpAmb != 0 ? c.tpAmb : kAmbienteDesconhecido);
            nota("TP_CONFIRMADA").SetAsBoolean(false);
            nota("TP_CANCELADA").SetAsBoolean(false);
            bool ok = false;
            const TpcnTipoEmissao tpEmis = StrToTpEmis(ok, QString::number(ExtrairTipoEmissaoChaveAcesso(chave)));
            if (ok)
                nota("TP_EMISSAO").SetAsInteger(static_cast<int>(tpEmis));
            nota("TX_ARQUIVO").SetAsString(c.caminho);
            tblNotasFiscais.Post();
        }
        if (!algum && !c.seguinte && !c.nomeado && !c.inteiro && !c.calado)
            ArquivosNaoColetados.append(NaoColetado(c.caminho, c.motivo));
        lote.Passo();
    }
}

namespace {

// The voiding results of model 65, series 1 in the month's voiding folders (its own, the next
// month's) and those kept in temp, whatever their shop or environment, as the collect reads them;
// what cannot be read is passed over. A month without invoice rows has no number to void, but a
// month not audited names them.
QList<TfrmKontar::TInutilizacaoNaPasta> InutilizacoesSemNotas(const QString& pathInu, TDateTime referencia,
                                                              const QString& temp)
{
    QStringList resultados, ignorados, falhas;
    for (const TDateTime mes : {referencia, IncMonth(referencia, 1)})
        for (const QString& pasta : Grafias(MonthFolder(pathInu, mes)))
            resultados += ListarXml(pasta, ignorados, falhas);
    for (const QString& caminho : ListarXml(temp, ignorados, falhas))
        if (QFileInfo(caminho).fileName().contains(QLatin1String("-procInutNFe"), Qt::CaseInsensitive))
            resultados << caminho;
    QList<TfrmKontar::TInutilizacaoNaPasta> lidas;
    for (const QString& caminho : resultados) {
        QByteArray bytes;
        try {
            if (!LerDaLoja(caminho, bytes))
                continue;
        } catch (...) {
            continue;
        }
        TInutilizacaoLida lida;
        if (LerInutilizacaoGravada(caminho, bytes, lida) && lida.modelo == 65 && lida.serie == 1)
            lidas.append({caminho, lida.inicial, std::max(lida.inicial, lida.final), lida.tpAmb, OnlyNumber(lida.cnpj),
                          lida.inteira && !lida.resultado.protocolo.isEmpty()});
    }
    return lidas;
}

}  // namespace

void TfrmKontar::ColetarSaltos()
{
    tblInutilizacoes.CreateDataSet();
    InutilizacoesNasPastas.clear();
    if (tblNotasFiscais.IsEmpty()) {
        InutilizacoesNasPastas = InutilizacoesSemNotas(RORuNFe.Configuracoes().Arquivos().PathInu, Referencia(),
                                                       QDir(ApplicationPath()).filePath(QStringLiteral("temp")));
        return;
    }

    // The numbers present, once each, of series 1 in the audited environment only: the gaps are
    // voided in that series and environment, and an invoice of another series or environment says
    // nothing about them (a homologation test invoice never voids production numbers). The rows
    // are in number order.
    const int tpAmb = static_cast<int>(RORuNFe.Configuracoes().WebServices().Ambiente) + 1;
    const int fNota = tblNotasFiscais.FieldIndex(QStringLiteral("ID_NOTA"));
    const int fChave = tblNotasFiscais.FieldIndex(QStringLiteral("CD_CHAVE"));
    const int fAmbiente = tblNotasFiscais.FieldIndex(QStringLiteral("TP_AMBIENTE"));
    std::vector<qint64> presentes;
    presentes.reserve(static_cast<size_t>(tblNotasFiscais.RecordCount()));
    for (int r = 0; r < tblNotasFiscais.RecordCount(); ++r) {
        const int serie = SerieDaChave(tblNotasFiscais.ValueAt(r, fChave).toString());
        if (serie >= 0 && serie != 1)
            continue;
        const QVariant ambiente = tblNotasFiscais.ValueAt(r, fAmbiente);
        if (!ambiente.isNull() && ambiente.toInt() != tpAmb)
            continue;
        const qint64 n = tblNotasFiscais.ValueAt(r, fNota).toLongLong();
        if (presentes.empty() || presentes.back() != n)
            presentes.push_back(n);
    }
    // A number a registered event shows used is present though its invoice's file is missing; so is
    // one an earlier collect of the run saw used by an invoice or event of the month.
    QList<qint64> usadosAntes;
    for (auto it = LidoNaExecucao.usados.cbegin(); it != LidoNaExecucao.usados.cend(); ++it)
        if (it->doMes)
            usadosAntes << it.key();
    if (!UsadosEmEventos.isEmpty() || !usadosAntes.isEmpty()) {
        presentes.insert(presentes.end(), UsadosEmEventos.cbegin(), UsadosEmEventos.cend());
        presentes.insert(presentes.end(), usadosAntes.cbegin(), usadosAntes.cend());
        std::sort(presentes.begin(), presentes.end());
        presentes.erase(std::unique(presentes.begin(), presentes.end()), presentes.end());
    }
    if (!presentes.empty()) {
        const qint64 menor = presentes.front();
        const qint64 maior = presentes.back();
        const qint64 faltando = (maior - menor + 1) - static_cast<qint64>(presentes.size());
        if (faltando > kMaxSaltos)
            throw Exception(MensagemSaltosDemais(faltando, menor, maior));

        Lote suspensa({&tblNotasFiscais});  // no flush: the invoice grid waits for the whole listing
        Lote lote({&tblInutilizacoes});
        size_t i = 0;
        for (qint64 numero = menor; numero <= maior; ++numero) {
            while (i < presentes.size() && presentes[i] < numero)
                ++i;
            if (i < presentes.size() && presentes[i] == numero)
                continue;
            tblInutilizacoes.Append();
            tblInutilizacoes.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
            tblInutilizacoes.Post();
            lote.Passo();
        }
    }

    // The stored results of the shop's voidings in series 1 of the audited environment, made in the
    // reference month's year or the next month's: those filed in the reference month's own folder
    // (voided during the month), in the next month's (where a run files them) and the answers a run
    // kept apart in "temp". Each counts for every number of its range the month has a row of, by
    // what it says, never by its file name; the authority's protocol (102) wins over "already
    // voided" without one. Only a result that reads whole and carries the authority's answer counts;
    // another is named and its number asked again. So is one whose range holds a number the month's
    // invoices or registered events show used: it proves nothing for any number of it. They mark the
    // gap rows now, and any row a later step or command adds for the same number.
    const auto& conf = RORuNFe.Configuracoes().Arquivos();
    const TDateTime referencia = Referencia();
    const TDateTime seguinte = IncMonth(referencia, 1);
    // What a stopped writer left whole in its temporary is published first, and read as filed.
    {
        QStringList pastas;
        for (const TDateTime mes : {referencia, seguinte, Now()})
            for (const QString& pasta : Grafias(MonthFolder(conf.PathInu, mes)))
                if (!pastas.contains(pasta))
                    pastas << pasta;
        pastas << QDir(ApplicationPath()).filePath(QStringLiteral("temp"));
        if (const QStringList publicados = PublicarResultadosInterrompidos(pastas); !publicados.isEmpty())
            Dialogs().Aviso(publicados.join(QLatin1Char('\n')));
    }
    // Each folder in every letter case it stands in.
    QStringList resultados;
    for (const TDateTime mes : {referencia, seguinte})
        for (const QString& pasta : Grafias(MonthFolder(conf.PathInu, mes), &ArquivosQueParam))
            resultados += ListarXml(pasta, ArquivosNaoColetados, ArquivosQueParam);
    {
        QStringList ignorados;
        for (const QString& caminho :
             ListarXml(QDir(ApplicationPath()).filePath(QStringLiteral("temp")), ignorados, ArquivosQueParam)) {
            if (QFileInfo(caminho).fileName().contains(QLatin1String("-procInutNFe"), Qt::CaseInsensitive))
                resultados << caminho;
        }
    }
    // A result is filed under the month it was made in: a number of the month voided later (the
    // window left open past a month's end, an older month chosen in the list, a late run) has it in a
    // later month's folder, of a later year. Every later month's folder is read as well, and of its
    // files only what concerns the month's numbers is named.
    const qsizetype nomeados = resultados.size();
    int ultimoAno = std::max(YearOf(seguinte), NowLocal().date().year());
    {
        const QString aposSeguinte = QFileInfo(MonthFolder(QString(), seguinte)).fileName();
        QStringList meses;
        for (const QString& base : Grafias(conf.PathInu, &ArquivosQueParam)) {
            QList<FolderEntry> entradas;
            QString motivo;
            const FolderListing listagem = ListFolder(base, entradas, &motivo);
            if (listagem == FolderListing::Failed)
                ArquivosQueParam.append(FalhaNaPasta(base, motivo));
            if (listagem != FolderListing::Listed)
                continue;
            for (const FolderEntry& e : entradas) {
                const bool mes = e.name.size() == 6 &&
                                 std::all_of(e.name.cbegin(), e.name.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
                if (!mes || e.name <= aposSeguinte || e.kind != FolderEntry::Folder)
                    continue;
                const QString pasta = QDir(base).filePath(e.name);
                if (e.link) {
                    ArquivosQueParam.append(FalhaNoLink(pasta));
                    continue;
                }
                meses << pasta;
                ultimoAno = std::max(ultimoAno, e.name.left(4).toInt());
            }
        }
        std::sort(meses.begin(), meses.end(), [](const QString& a, const QString& b) {
            return QFileInfo(a).fileName() != QFileInfo(b).fileName() ? QFileInfo(a).fileName() < QFileInfo(b).fileName()
                                                                      : a < b;
        });
        QStringList ignorados;
        for (const QString& pasta : meses)
            resultados += ListarXml(pasta, ignorados, ArquivosQueParam);
    }
    // The year a voiding is asked with is the year it is made in: from the month's to the latest.
    QSet<int> anos;
    for (int ano = YearOf(referencia); ano <= ultimoAno; ++ano)
        anos.insert(ano % 100);
    // The numbers the month has a row of: only those are looked up.
    QSet<qint64> numerosDoMes;
    for (const dataset::TMemTable* t : {&tblNotasFiscais, &tblInutilizacoes}) {
        const int f = t->FieldIndex(QString::fromLatin1(t == &tblNotasFiscais ? "ID_NOTA" : "NR_INU"));
        for (int r = 0; t->Active() && r < t->RecordCount(); ++r)
            numerosDoMes.insert(t->ValueAt(r, f).toLongLong());
    }
    // The range step 2 may widen to, once it knows the environment of a key no file shows: the
    // numbers it adds there take their stored results as the month's rows do.
    qint64 menorFaixa = 0;
    qint64 maiorFaixa = -1;
    {
        QSet<qint64> presentesFaixa = UsadosEmEventos;
        bool semAmbiente = false;
        for (int r = 0; r < tblNotasFiscais.RecordCount(); ++r) {
            const int serie = SerieDaChave(tblNotasFiscais.ValueAt(r, fChave).toString());
            const QVariant ambiente = tblNotasFiscais.ValueAt(r, fAmbiente);
            semAmbiente = semAmbiente || (!ambiente.isNull() && ambiente.toInt() == kAmbienteDesconhecido);
            if ((serie < 0 || serie == 1) &&
                (ambiente.isNull() || ambiente.toInt() == tpAmb || ambiente.toInt() == kAmbienteDesconhecido))
                presentesFaixa.insert(tblNotasFiscais.ValueAt(r, fNota).toLongLong());
        }
        if (semAmbiente && !presentesFaixa.isEmpty()) {
            const auto [menor, maior] = std::minmax_element(presentesFaixa.cbegin(), presentesFaixa.cend());
            if ((*maior - *menor + 1) - presentesFaixa.size() <= kMaxSaltos) {
                menorFaixa = *menor;
                maiorFaixa = *maior;
            }
        }
    }
    const QList<qint64> vistosUsados = LidoNaExecucao.usados.keys();
    const QSet<qint64> usados = NumerosUsados(tblNotasFiscais, tpAmb) | UsadosEmEventos |
                                QSet<qint64>(vistosUsados.cbegin(), vistosUsados.cend());
    QSet<qint64> comProtocolo;
    std::optional<QString> cnpjLoja;
    const auto loja = [&] {
        if (!cnpjLoja)
            cnpjLoja = OnlyNumber(CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ());
        return *cnpjLoja;
    };
    Lote lote({&tblInutilizacoes});
    for (qsizetype k = 0; k < resultados.size(); ++k) {
        const QString& caminho = resultados[k];
        // A later month's file is named only for what it does to the month.
        const bool quieto = k >= nomeados;
        const auto nomear = [&](const QString& motivo) {
            if (!quieto)
                ArquivosNaoColetados.append(NaoColetado(caminho, motivo));
        };
        // Judged as the invoice folder's files are, in every folder: a link, or a file that cannot
        // be read, stops the collect before any number is asked. What is read is judged.
        QByteArray bytes;
        {
            bool comum = false;
            try {
                comum = LerDaLoja(caminho, bytes);
            } catch (...) {
                ArquivosQueParam.append(FalhaNoArquivo(caminho, std::current_exception()));
                lote.Passo();
                continue;
            }
            if (!comum) {
                nomear(QStringLiteral("não é um arquivo comum"));
                lote.Passo();
                continue;
            }
        }
        TInutilizacaoLida lida;
        if (!LerInutilizacaoGravada(caminho, bytes, lida)) {
            nomear(QStringLiteral("não é um resultado de inutilização"));
            lote.Passo();
            continue;
        }
        if (!quieto && lida.modelo == 65 && lida.serie == 1)
            InutilizacoesNasPastas.append({caminho, lida.inicial, std::max(lida.inicial, lida.final), lida.tpAmb,
                                           OnlyNumber(lida.cnpj), lida.inteira && !lida.resultado.protocolo.isEmpty()});
        if (lida.modelo != 65 || lida.serie != 1 || OnlyNumber(lida.cnpj) != loja()) {
            nomear(QStringLiteral("inutilização de outro emitente, modelo ou série (CNPJ %1, modelo %2, série %3)")
                       .arg(lida.cnpj)
                       .arg(lida.modelo)
                       .arg(lida.serie));
            lote.Passo();
            continue;
        }
        if (lida.tpAmb != tpAmb || !anos.contains(lida.ano)) {
            nomear(QStringLiteral("inutilização de outro ambiente ou ano (ambiente %1, ano %2)")
                       .arg(lida.tpAmb)
                       .arg(lida.ano, 2, 10, QLatin1Char('0')));
            lote.Passo();
            continue;
        }
        if (!lida.inteira) {
            const bool doMes = std::any_of(numerosDoMes.cbegin(), numerosDoMes.cend(), [&](qint64 n) {
                return n >= lida.inicial && n <= std::max(lida.inicial, lida.final);
            });
            if (quieto && !doMes) {
                lote.Passo();
                continue;
            }
            ArquivosNaoColetados.append(NaoColetado(
                caminho, QStringLiteral("resultado de inutilização incompleto ou sem a resposta da SEFAZ: não vale "
                                        "como prova do número %1, %2")
                             .arg(lida.inicial)
                             .arg(LidoNaExecucao.provas.contains(lida.inicial)
                                      ? QStringLiteral("que vale pelo resultado que esta execução leu antes")
                                      : QStringLiteral("que será pedido de novo"))));
            lote.Passo();
            continue;
        }
        if (const qint64 usado = UsadoNaFaixa(usados, lida.inicial, lida.final)) {
            ArquivosNaoColetados.append(NaoColetado(caminho, MotivoDesmentida({lida.resultado, usado})));
            InutilizacaoDesmentida = true;
            lote.Passo();
            continue;
        }
        const bool protocolo = lida.cStat == 102;
        const auto guardar = [&](qint64 numero) {
            if (comProtocolo.contains(numero) || (!protocolo && InutilizacoesGravadas.contains(numero)))
                return;
            InutilizacoesGravadas.insert(numero, lida.resultado);
            if (protocolo) {
                comProtocolo.insert(numero);
                LembrarProva(numero, lida.resultado, bytes);
                // The kept result's own file, put back as it was: its change holds no more.
                if (const auto prova = LidoNaExecucao.provas.constFind(numero);
                    prova != LidoNaExecucao.provas.cend() && prova->resultado.arquivo == caminho && prova->bytes == bytes) {
                    const QString dito = QStringLiteral("em \"%1\", não está mais lá")
                                             .arg(QDir::toNativeSeparators(ShownName(caminho)));
                    LidoNaExecucao.mudancas.removeIf([&](const QString& m) { return m.contains(dito); });
                }
            }
        };
        for (const qint64 numero : numerosDoMes) {
            if (numero >= lida.inicial && numero <= lida.final)
                guardar(numero);
        }
        for (qint64 numero = std::max<qint64>(lida.inicial, menorFaixa);
             numero <= std::min<qint64>(lida.final, maiorFaixa); ++numero)
            guardar(numero);
        lote.Passo();
    }
    // A voiding result with protocol the run read or stored stays the number's proof when no file
    // holds it now as it was.
    QStringList mudados;
    for (auto it = LidoNaExecucao.provas.cbegin(); it != LidoNaExecucao.provas.cend(); ++it) {
        if (!numerosDoMes.contains(it.key()) || usados.contains(it.key()) || comProtocolo.contains(it.key()))
            continue;
        QString texto;
        InutilizacoesGravadas.insert(it.key(), RestaurarProva(it.key(), it->resultado.arquivo, texto));
        if (!mudados.contains(texto))
            mudados << texto;
    }
    if (!mudados.isEmpty())
        Dialogs().Erro(mudados.join(QLatin1Char('\n')));
    AplicarInutilizacoesGravadas(tblInutilizacoes, InutilizacoesGravadas);
}

}  // namespace fiscal::app
