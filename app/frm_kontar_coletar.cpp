#include "app/frm_kontar.h"

#include "app/working_tables.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/inut_nfe.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fiscal::app {

namespace {

// A gap range longer than this is a stray number (another series or environment), not gaps.
constexpr qint64 kMaxSaltos = 100000;

QString MonthFolder(const QString& base, TDateTime data)
{
    QString dir = base;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QString::number(YearOf(data)) + QString::number(MonthOf(data)).rightJustified(2, QLatin1Char('0'));
}

bool ExtensaoXml(const QString& path) { return path.endsWith(QLatin1String(".xml")); }

// 0 is "no date": the field stays empty.
void SetData(const dataset::TField& field, TDateTime value)
{
    if (value == 0)
        field.Clear();
    else
        field.SetAsDateTime(value);
}

// The 17 characters after `infProt Id="`: the protocol element's identifier.
QString InfProtId(const QByteArray& bytes)
{
    static const QByteArray marca = "infProt Id=";
    const qsizetype p = bytes.indexOf(marca);
    if (p < 0)
        return {};
    return QString::fromUtf8(bytes.mid(p + marca.size() + 1, 17));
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

// Reads and parses the month's files on a few threads ahead of the window, which takes them in
// file order: the rows, the collection and the file an error stops at are those of a reading in
// turn. At most kJanela files wait read.
class LeituraAntecipada {
public:
    struct Arquivo {
        QString infProt;
        TNotasFiscais::Lidas lidas;
        std::exception_ptr erro;  // the file could not be read
    };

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
            Arquivo a;
            try {
                // One read per file: the same bytes feed the collection and the protocol Id search.
                thread_local QByteArray bytes;
                ReadFileBytes(caminhos_[i], bytes);
                a.lidas = notas_.Ler(bytes);
                a.infProt = InfProtId(bytes);
            } catch (...) {
                a.erro = std::current_exception();
            }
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

void Listar(const QString& dir, QStringList& out, QSet<QString>& visitadas)
{
    const QString real = QFileInfo(dir).canonicalFilePath();
    if (real.isEmpty() || visitadas.contains(real))
        return;
    visitadas.insert(real);

    QDir d(dir);
    QFileInfoList entradas =
        d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Name order, case-insensitive first: the result never depends on how the folder is stored.
    std::sort(entradas.begin(), entradas.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const int c = QString::compare(a.fileName(), b.fileName(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.fileName() < b.fileName();
    });
    const QString prefixo = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const QFileInfo& e : entradas) {
        if (e.isDir())
            Listar(prefixo + e.fileName(), out, visitadas);
        else
            out << prefixo + e.fileName();
    }
}

}  // namespace

QStringList TfrmKontar::ListDir(const QString& Dir)
{
    QStringList out;
    QSet<QString> visitadas;
    Listar(Dir, out, visitadas);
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

void TfrmKontar::btnColetarClick()
{
    if (!Automatico) {
        btnApurar->setEnabled(false);
        btnInutilizar->setEnabled(false);
        btnEnviar->setEnabled(false);
    }
    Guard.Hourglass();

    ColetarNotasFiscais();
    ColetarEventos();
    ColetarSaltos();

    tblNotasFiscais.First();
    tblEventos.First();
    tblInutilizacoes.First();

    if (Automatico)
        return;
    Guard.NormalCursor();
    btnApurar->setEnabled(true);
    btnApurar->setFocus();
}

void TfrmKontar::ColetarNotasFiscais()
{
    tblNotasFiscais.CreateDataSet();
    TNotasFiscais& notas = RORuNFe.NotasFiscais();
    notas.Clear();

    const TDateTime referencia = Referencia();
    const QString pasta = MonthFolder(RORuNFe.Configuracoes().Arquivos().PathNFe, referencia);
    const int anoRef = YearOf(referencia);
    const int mesRef = MonthOf(referencia);

    QStringList arquivos = ListDir(pasta);
    arquivos.removeIf([](const QString& caminho) { return !ExtensaoXml(caminho); });

    Lote lote({&tblNotasFiscais});
    LeituraAntecipada leitura(notas, arquivos);
    for (qsizetype k = 0; k < arquivos.size(); ++k) {
        const QString& caminho = arquivos[k];
        LeituraAntecipada::Arquivo lido = leitura.Tomar(k);
        if (lido.erro)
            std::rethrow_exception(lido.erro);
        const int antes = notas.Count();
        auto marcar = [&] {
            for (int i = antes; i < notas.Count(); ++i)
                notas.Items(i).SetNomeArq(caminho, notas.Count() - antes);
        };
        try {
            notas.Acrescentar(std::move(lido.lidas));
        } catch (...) {
            marcar();
            throw;
        }
        marcar();
        if (notas.Count() <= antes)
            continue;

        NotaFiscal& nota = notas.Items(notas.Count() - 1);
        const TNFe& nfe = nota.NFe();
        if (YearOf(nfe.Ide.dEmi) != anoRef || MonthOf(nfe.Ide.dEmi) != mesRef)
            continue;

        const bool confirmada = nota.Confirmada();
        if (confirmada && tblNotasFiscais.Locate(QStringLiteral("ID_NOTA"), nfe.Ide.nNF))
            tblNotasFiscais.Edit();
        else
            tblNotasFiscais.Append();

        auto campo = [this](const char* nome) { return tblNotasFiscais.FieldByName(QString::fromLatin1(nome)); };
        campo("ID_NOTA").SetAsInteger(nfe.Ide.nNF);
        campo("CD_CHAVE").SetAsString(nota.NumID());
        SetData(campo("DT_EMISSAO"), nfe.Ide.dEmi);
        campo("CD_PROTOCOLO").SetAsString(nfe.procNFe.nProt);
        campo("VL_NOTA").SetAsCurrency(nfe.Total.ICMSTot.vNF);
        campo("TP_AMBIENTE").SetAsInteger(static_cast<int>(nfe.Ide.tpAmb) + 1);
        campo("TP_CONFIRMADA").SetAsBoolean(confirmada);
        campo("TP_CANCELADA").SetAsBoolean(nota.Cancelada());
        campo("TP_EMISSAO").SetAsInteger(static_cast<int>(nfe.Ide.tpEmis));
        campo("TX_JUSTIFICATIVA").SetAsString(nfe.Ide.xJust);
        campo("NR_IDDEST").SetAsInteger(static_cast<int>(nfe.Ide.idDest));
        campo("NR_IND_IE_DEST").SetAsInteger(static_cast<int>(nfe.Dest.indIEDest));
        campo("CD_VERSAO").SetAsString(nfe.Ide.verProc);
        campo("TX_ARQUIVO").SetAsString(caminho);
        if (!lido.infProt.isEmpty())
            campo("CD_INFPROT").SetAsString(lido.infProt);
        if (confirmada)
            SetData(campo("DT_RECIBO"), nfe.procNFe.dhRecbto);
        tblNotasFiscais.Post();
        lote.Passo();
    }
}

void TfrmKontar::ColetarEventos()
{
    tblEventos.CreateDataSet();
    TEventoNFe& eventos = RORuNFe.EventoNFe();
    eventos.Evento.Clear();

    const QString pasta = MonthFolder(RORuNFe.Configuracoes().Arquivos().PathEvento, Referencia());
    Lote lote({&tblEventos, &tblNotasFiscais});
    for (const QString& caminho : ListDir(pasta)) {
        if (!ExtensaoXml(caminho))
            continue;
        eventos.LerXML(caminho);
        const TInfEventoCollectionItem& item = eventos.Evento.Items(eventos.Evento.Count() - 1);
        const TInfEvento& inf = item.InfEvento;

        tblEventos.Append();
        auto campo = [this](const char* nome) { return tblEventos.FieldByName(QString::fromLatin1(nome)); };
        campo("CD_CHAVE").SetAsString(inf.chNFe);
        SetData(campo("DT_EVENTO"), inf.dhEvento);
        campo("TX_DESCRICAO").SetAsString(inf.DescEvento());
        campo("TX_JUSTIFICATIVA").SetAsString(inf.detEvento.xJust);
        campo("TP_EVENTO").SetAsInteger(static_cast<int>(inf.tpEvento));
        campo("TP_AMBIENTE").SetAsInteger(static_cast<int>(inf.tpAmb));
        SetData(campo("DT_RECIBO"), item.RetInfEvento.dhRegEvento);
        campo("CD_PROTOCOLO").SetAsString(item.RetInfEvento.nProt);
        campo("TX_ARQUIVO").SetAsString(caminho);
        tblEventos.Post();

        if (tblNotasFiscais.Locate(QStringLiteral("CD_CHAVE"), inf.chNFe) &&
            inf.tpEvento == TpcnTpEvento::teCancelamento) {
            tblNotasFiscais.Edit();
            tblNotasFiscais.FieldByName(QStringLiteral("TP_CANCELADA")).SetAsBoolean(true);
            tblNotasFiscais.Post();
        }
        lote.Passo();
    }
}

void TfrmKontar::ColetarSaltos()
{
    tblInutilizacoes.CreateDataSet();
    if (tblNotasFiscais.IsEmpty())
        return;

    const qint64 menor = tblNotasFiscais.AggregateText(QStringLiteral("ID_MIN_NOTA")).toLongLong();
    const qint64 maior = tblNotasFiscais.AggregateText(QStringLiteral("ID_MAX_NOTA")).toLongLong();

    // The rows are in number order: the numbers present, once each.
    const int fNota = tblNotasFiscais.FieldIndex(QStringLiteral("ID_NOTA"));
    std::vector<qint64> presentes;
    presentes.reserve(static_cast<size_t>(tblNotasFiscais.RecordCount()));
    for (int r = 0; r < tblNotasFiscais.RecordCount(); ++r) {
        const qint64 n = tblNotasFiscais.ValueAt(r, fNota).toLongLong();
        if (presentes.empty() || presentes.back() != n)
            presentes.push_back(n);
    }
    const qint64 faltando = (maior - menor + 1) - static_cast<qint64>(presentes.size());
    if (faltando > kMaxSaltos)
        throw Exception(QStringLiteral("Faltam %1 números entre a nota %2 e a nota %3, mais que o limite de %4: "
                                       "verifique se há notas de outra série ou de outro ambiente na pasta do mês.")
                            .arg(faltando)
                            .arg(menor)
                            .arg(maior)
                            .arg(kMaxSaltos));

    {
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

    const TDateTime emissao = tblNotasFiscais.FieldByName(QStringLiteral("DT_EMISSAO")).AsDateTime();
    const QString pasta = MonthFolder(RORuNFe.Configuracoes().Arquivos().PathInu, IncMonth(emissao, 1));
    Lote lote({&tblInutilizacoes});
    for (const QString& caminho : ListDir(pasta)) {
        if (!ExtensaoXml(caminho))
            continue;
        TinutNFe inut;  // one per file: nothing carries over from the previous one
        if (!inut.LerXML(caminho))
            continue;
        if (tblInutilizacoes.Locate(QStringLiteral("NR_INU"), inut.nNFIni)) {
            const TRetInutNFe& ret = inut.RetInutNFe();
            tblInutilizacoes.Edit();
            tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(ret.nProt);
            tblInutilizacoes.FieldByName(QStringLiteral("TX_JUSTIFICATIVA")).SetAsString(ret.xJust);
            SetData(tblInutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")), ret.dhRecbto);
            tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(caminho);
            tblInutilizacoes.FieldByName(QStringLiteral("TX_RETORNO")).SetAsString(ret.xMotivo);
            tblInutilizacoes.Post();
        }
        lote.Passo();
    }
}

}  // namespace fiscal::app
