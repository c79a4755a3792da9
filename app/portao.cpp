/*
 * Decides, for each number of the audited month's series 1, what shows it used, or what holds the
 * whole month, and returns those reasons as text. TPortao first applies the fixed holds: the
 * collect's state, the audit, changed settings and the state in the keys. If none applies, it
 * keeps a copy of the collected month, and Rever compares the folder snapshots taken at the
 * collect (FotografarPastas) with the folders now (MudancasDesde). A change in the month's own
 * folders holds every number, while new or changed files in the next month's folders are read by
 * JulgarSeguinte into per-number maps. PortaoDeInutilizacao builds a closure over the invoice
 * table, the authority's answers, earlier uses and events, and operator() joins that closure's
 * text with the folder findings; an empty string means nothing shows the number.
 */
#include "app/portao.h"

#include "app/arquivo_da_loja.h"
#include "app/guard.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/base/formatting.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <memory>

namespace fiscal::app {

using dataset::TMemTable;

namespace {

// Resolves the column by name on every call, so a loop over rows pays one name lookup per field
// per row.
QVariant Valor(const TMemTable& t, int row, const char* campo)
{
    return t.ValueAt(row, t.FieldIndex(QString::fromLatin1(campo)));
}

}  // namespace

// A protocol counts only if it belongs to this note: same key, same signature digest and same
// environment as the note itself, on a note that is confirmed or cancelled.
bool AutorizadaPelaSefaz(const NotaFiscal& nota)
{
    const TNFe& nfe = nota.NFe();
    return (nota.Confirmada() || nota.Cancelada()) && !nfe.procNFe.nProt.isEmpty() &&
           nfe.procNFe.chNFe == nota.NumID() && !nfe.signature.DigestValue.isEmpty() &&
           nfe.procNFe.digVal == nfe.signature.DigestValue && nfe.procNFe.tpAmb == nfe.Ide.tpAmb;
}

bool UsoDenegadoPelaSefaz(const NotaFiscal& nota)
{
    const int cStat = nota.NFe().procNFe.cStat;
    // Only an authorised note whose protocol status is one of these four codes counts as denied;
    // any other status with a matching protocol is plain authorised.
    return AutorizadaPelaSefaz(nota) && (cStat == 110 || cStat == 301 || cStat == 302 || cStat == 303);
}

// Builds the per-number index once and returns a closure that answers each number from it. A
// non-empty month hold short-circuits, so every number gets that same reason.
std::function<QString(qint64 numero)> PortaoDeInutilizacao(TPortaoInutilizacao portao, const TMemTable& notas)
{
    if (!portao.retencaoDoMes.isEmpty())
        return [motivo = portao.retencaoDoMes](qint64) { return motivo; };

    // What shows each number used, or not yet known unused, looked up once per row and file.
    struct Indice {
        QHash<qint64, QStringList> quem;
        QSet<qint64> usadosEmEventos;
        QList<TEventoRegistrado> eventos;
    };
    // Shared so that copies of the returned std::function reuse one index, which outlives this
    // call.
    auto indice = std::make_shared<Indice>();
    indice->usadosEmEventos = portao.usadosEmEventos;
    indice->eventos = portao.eventos;
    // Active() sits in the loop condition, so an inactive table contributes no rows.
    for (int r = 0; notas.Active() && r < notas.RecordCount(); ++r) {
        if (!DaSerieAuditada(notas, r, portao.tpAmbAuditado, true))
            continue;
        const qint64 numero = Valor(notas, r, "ID_NOTA").toLongLong();
        const QString chave = Valor(notas, r, "CD_CHAVE").toString();
        const QVariant ambiente = Valor(notas, r, "TP_AMBIENTE");
        // A row whose state text is non-empty shows its number used, and the authority's answer is
        // not consulted for it.
        if (const QString estado = EstadoDaNota(notas, r); !estado.isEmpty()) {
            indice->quem[numero] << QStringLiteral("NFC-e de chave %1, %2").arg(chave, estado);
            continue;
        }
        // Unconfirmed: only the authority's "unknown" (217) for its key frees the number.
        const auto resposta = portao.respostas.constFind(chave);
        // Of the answers found, only one that is not about another key, not uncertain and not
        // known, on a row whose environment is not kAmbienteDesconhecido, adds nothing and so
        // leaves the number free for that row.
        if (resposta == portao.respostas.constEnd())
            indice->quem[numero] << QStringLiteral("NFC-e de chave %1 não consultada na SEFAZ").arg(chave);
        else if (resposta->outraChave)
            indice->quem[numero] << QStringLiteral("a SEFAZ diz que o número da NFC-e de chave %1 foi usado com outra "
                                                   "chave (%2)")
                                        .arg(chave, resposta->motivo);
        else if (resposta->incerta || resposta->conhecida ||
                 (!ambiente.isNull() && ambiente.toInt() == kAmbienteDesconhecido))
            indice->quem[numero] << QStringLiteral("a SEFAZ não respondeu que desconhece a NFC-e de chave %1 (%2)")
                                        .arg(chave, resposta->motivo);
    }
    // Earlier uses are appended as given; several sources for one number all end up in its list.
    for (auto it = portao.usadosAntes.cbegin(); it != portao.usadosAntes.cend(); ++it)
        indice->quem[it.key()] << it.value();
    for (const TNotaForaDoMes& n : portao.foraDoMes) {
        // A tpAmb of 0 is taken as possibly the audited environment, so such a sale still holds
        // its number.
        if (n.serie == 1 && (n.tpAmb == portao.tpAmbAuditado || n.tpAmb == 0))
            indice->quem[n.numero] << QStringLiteral("NFC-e de chave %1 em %2, sem o protocolo de autorização da SEFAZ")
                                          .arg(n.chave, QDir::toNativeSeparators(ShownName(n.arquivo)));
    }
    // Events are added only for numbers in usadosEmEventos; if none of the stored events matches
    // the number, a generic text stands in. The pieces are joined with "; ", which gives an empty
    // string when nothing shows the number.
    return [indice](qint64 numero) {
        QStringList quem = indice->quem.value(numero);
        if (indice->usadosEmEventos.contains(numero)) {
            const QStringList eventos = EventosDoNumero(indice->eventos, numero);
            quem << (eventos.isEmpty() ? QStringList{QStringLiteral("evento registrado pela SEFAZ")} : eventos);
        }
        return quem.join(QStringLiteral("; "));
    };
}

namespace {

// Walks one folder recursively into foto. visitadas, keyed by device and inode, keeps a folder
// reached twice, through another spelling or another base, from being pictured twice. A folder
// whose stat fails is still listed, just not remembered. A missing folder adds nothing, and a
// listing failure adds its text to falhas.
void Fotografar(const QString& pasta, TFotoDasPastas& foto, QSet<QPair<quint64, quint64>>& visitadas)
{
    struct stat st {};
    if (::stat(NameToBytes(pasta).constData(), &st) == 0) {
        if (visitadas.contains({st.st_dev, st.st_ino}))
            return;
        visitadas.insert({st.st_dev, st.st_ino});
    }
    QList<FolderEntry> entradas;
    QString motivo;
    switch (ListFolder(pasta, entradas, &motivo)) {
    case FolderListing::Missing:
        return;
    case FolderListing::Failed:
        foto.falhas << QStringLiteral("a pasta %1 não pôde ser listada (%2)")
                           .arg(QDir::toNativeSeparators(ShownName(pasta)), motivo);
        return;
    case FolderListing::Listed:
        break;
    }
    // Avoids a doubled slash when the folder already ends in one.
    const QString prefixo = pasta.endsWith(QLatin1Char('/')) ? pasta : pasta + QLatin1Char('/');
    for (const FolderEntry& e : entradas) {
        // A writer's temporary is not the month's: it becomes a file, or goes.
        if (!TemporaryTarget(NameToBytes(e.name)).isEmpty())
            continue;
        const QString caminho = prefixo + e.name;
        // A link is pictured as itself, never walked: what it leads to is not the month's. A folder
        // named with keys is pictured as well, by what it is, not by what it holds.
        const bool pasta = e.kind == FolderEntry::Folder && !e.link;
        // Subfolders are walked first; a folder whose name carries no keys is then left out of the
        // picture itself.
        if (pasta) {
            Fotografar(caminho, foto, visitadas);
            if (ChavesEm(e.name).isEmpty())
                continue;
        }
        struct stat a {};
        // lstat, not stat, so a link is pictured by its own inode and times.
        if (::lstat(NameToBytes(caminho).constData(), &a) != 0)
            continue;  // gone while listed
        TFotoDasPastas::Estado estado;
        // A folder is pictured only by device, inode and file type, so changes to what it holds do
        // not mark it changed; only its replacement does. An entry listed as a folder that is no
        // longer a directory falls through to the full picture.
        if (pasta && S_ISDIR(a.st_mode)) {
            estado.dev = a.st_dev;
            estado.ino = a.st_ino;
            estado.modo = a.st_mode & S_IFMT;
            foto.arquivos.insert(caminho, estado);
            continue;
        }
        estado.dev = a.st_dev;
        estado.ino = a.st_ino;
        estado.tamanho = a.st_size;
        // Nanoseconds since the epoch; for example, 10 s and 5 ns give 10000000005.
        estado.mtimeNs = qint64(a.st_mtim.tv_sec) * 1000000000 + a.st_mtim.tv_nsec;
        estado.ctimeNs = qint64(a.st_ctim.tv_sec) * 1000000000 + a.st_ctim.tv_nsec;
        estado.modo = a.st_mode;
        foto.arquivos.insert(caminho, estado);
    }
}

// Every field counts, so a touch, a chmod or a rename over the same path with a new inode each
// show as a change.
bool Igual(const TFotoDasPastas::Estado& a, const TFotoDasPastas::Estado& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.tamanho == b.tamanho && a.mtimeNs == b.mtimeNs &&
           a.ctimeNs == b.ctimeNs && a.modo == b.modo;
}

}  // namespace

// Each base is expanded into its spellings by Grafias, whose failures join falhas. visitadas is
// shared across all bases, so a folder reachable from two of them is pictured once, under the
// first path. The record is kept for MudancasDesde.
TFotoDasPastas FotografarPastas(const QStringList& bases, std::shared_ptr<const FileRecord> registro)
{
    TFotoDasPastas foto;
    foto.bases = bases;
    foto.registro = std::move(registro);
    QSet<QPair<quint64, quint64>> visitadas;
    for (const QString& base : bases)
        for (const QString& pasta : Grafias(base, &foto.falhas))
            Fotografar(pasta, foto, visitadas);
    return foto;
}

// Takes a new snapshot of the same bases, without a record, and lists the changes. First come new
// listing failures, then failures that cleared, then removed paths, then new or different entries.
// An entry that differs but that the record knows is read again as recorded: if it reads, it is no
// change; if reading throws, it is reported unreadable with the exception's message.
QList<TMudanca> MudancasDesde(const TFotoDasPastas& foto)
{
    QList<TMudanca> mudancas;
    const TFotoDasPastas agora = FotografarPastas(foto.bases);
    for (const QString& falha : agora.falhas) {
        if (!foto.falhas.contains(falha))
            mudancas.append({TMudanca::Tipo::Listagem, QString(), falha});
    }
    for (const QString& falha : foto.falhas) {
        if (!agora.falhas.contains(falha))
            mudancas.append({TMudanca::Tipo::Listagem, QString(),
                             falha.section(QStringLiteral(" não pôde"), 0, 0) +
                                 QStringLiteral(" pode ser listada agora")});
    }
    for (auto it = foto.arquivos.constBegin(); it != foto.arquivos.constEnd(); ++it) {
        if (!agora.arquivos.contains(it.key()))
            mudancas.append({TMudanca::Tipo::Removido, it.key(),
                             QStringLiteral("O arquivo %1 foi removido ou movido")
                                 .arg(QDir::toNativeSeparators(ShownName(it.key())))});
    }
    for (auto it = agora.arquivos.constBegin(); it != agora.arquivos.constEnd(); ++it) {
        const auto antes = foto.arquivos.constFind(it.key());
        if (antes != foto.arquivos.constEnd() && Igual(*antes, *it))
            continue;
        const QString nome = QDir::toNativeSeparators(ShownName(it.key()));
        // Without a record, or for a path the record does not know, any difference is reported as
        // new or changed.
        if (!foto.registro || !foto.registro->Knows(it.key())) {
            if (antes == foto.arquivos.constEnd())
                mudancas.append({TMudanca::Tipo::Novo, it.key(), QStringLiteral("O arquivo %1 é novo").arg(nome)});
            else
                mudancas.append({TMudanca::Tipo::Mudou, it.key(), QStringLiteral("O arquivo %1 mudou").arg(nome)});
            continue;
        }
        try {
            foto.registro->ReadAsRecorded(it.key());
        } catch (const std::exception&) {
            mudancas.append({TMudanca::Tipo::Ilegivel, it.key(), TGuard::MessageOf(std::current_exception())});
        }
    }
    return mudancas;
}

// Only the first change's text, or an empty string when nothing changed; listing changes come
// first because they are appended first.
QString MudancaDesde(const TFotoDasPastas& foto)
{
    const QList<TMudanca> mudancas = MudancasDesde(foto);
    return mudancas.isEmpty() ? QString() : mudancas.first().texto;
}

// Every change in the month's own folders counts. From the next month's folders, only removed,
// changed or unreadable files that are among arquivados count; new files and listing changes there
// are left out.
QStringList MudancasAntesDoEnvio(const TMesColetado& mes, const QStringList& arquivados)
{
    QStringList nomes;
    for (const TMudanca& m : MudancasDesde(mes.fotoDoMes))
        nomes << m.texto;
    const QSet<QString> doEnvio(arquivados.cbegin(), arquivados.cend());
    for (const auto& [pasta, foto] : mes.fotoSeguinte)
        for (const TMudanca& m : MudancasDesde(foto))
            if (m.tipo != TMudanca::Tipo::Novo && m.tipo != TMudanca::Tipo::Listagem && doEnvio.contains(m.arquivo))
                nomes << m.texto;
    return nomes;
}

// Returns the differences joined with "; ", or an empty string when the two match. A tpAmb of 1 is
// shown as Produção and any other value as Homologação.
QString DiferencasDeConfiguracao(const TConfiguracaoDoMes& coleta, const TConfiguracaoDoMes& agora)
{
    QStringList diferencas;
    const auto ambiente = [](int tpAmb) {
        return tpAmb == 1 ? QStringLiteral("Produção") : QStringLiteral("Homologação");
    };
    if (coleta.mes != agora.mes || coleta.ano != agora.ano)
        diferencas << QStringLiteral("o mês coletado é %1/%2 e o escolhido agora é %3/%4")
                          .arg(coleta.textoMes, coleta.textoAno, agora.textoMes, agora.textoAno);
    if (coleta.tpAmb != agora.tpAmb)
        diferencas << QStringLiteral("o ambiente era %1 na coleta e agora é %2")
                          .arg(ambiente(coleta.tpAmb), ambiente(agora.tpAmb));
    // A certificate that cannot be read now sends nothing: step 3 ends with its error.
    if (!agora.cnpj.isEmpty() && coleta.cnpj != agora.cnpj) {
        // Only the collect's side can be empty here, and it is then shown as unreadable together
        // with its stored error.
        const auto cnpj = [](const TConfiguracaoDoMes& c) {
            return c.cnpj.isEmpty() ? QStringLiteral("ilegível (%1)").arg(c.erroCnpj) : FormatarCNPJ(c.cnpj);
        };
        diferencas << QStringLiteral("o CNPJ do certificado era %1 na coleta e agora é %2")
                          .arg(cnpj(coleta), cnpj(agora));
    }
    if (coleta.uf != agora.uf)
        diferencas << QStringLiteral("o estado era %1 na coleta e agora é %2").arg(coleta.uf, agora.uf);
    // Paths are compared as raw strings, so a path that differs only in separators or a trailing
    // slash still counts as different.
    const auto pasta = [&](const QString& nome, const QString& antes, const QString& depois) {
        if (antes != depois)
            diferencas << QStringLiteral("a pasta %1 era %2 na coleta e agora é %3")
                              .arg(nome, QDir::toNativeSeparators(antes), QDir::toNativeSeparators(depois));
    };
    pasta(QStringLiteral("das notas"), coleta.pathNFe, agora.pathNFe);
    pasta(QStringLiteral("dos eventos"), coleta.pathEvento, agora.pathEvento);
    pasta(QStringLiteral("das inutilizações"), coleta.pathInu, agora.pathInu);
    return diferencas.join(QStringLiteral("; "));
}

namespace {

// Characters 7 to 20 of the key must equal the digits-only CNPJ, and characters 21 to 22 must be
// "65". A shorter key yields shorter pieces and fails the test.
bool DaLoja(const QString& chave, const QString& cnpj)
{
    return chave.mid(6, 14) == cnpj && chave.mid(20, 2) == QLatin1String("65");
}

// An entry gone from its folder (renamed or removed since it was listed).
bool Sumiu(const QString& caminho)
{
    struct stat st {};
    // Only a failed lstat with ENOENT counts as gone; any other error, such as a denied
    // permission, does not. errno is read right after the call, before anything else can change
    // it.
    return ::lstat(NameToBytes(caminho).constData(), &st) != 0 && errno == ENOENT;
}

// What a file of the next month's folders, new or changed since the collect, holds: the month (its
// reason is answered) or the numbers of series 1 of the audited environment it shows (into
// `numeros`, each with what shows it; a sale read whole with the authority's protocol into `vendas`
// instead). Judged as the collect judges that folder's files: an entry that is no file shows the
// keys its name carries. A file gone when read sets *sumiu and holds
// nothing, when sumiu is given: its new name, if any, is judged as any new file.
QString JulgarSeguinte(const QString& caminho, TPastaSeguinte pasta, const TAgora& agora, int tpAmbAuditado,
                       QHash<qint64, QStringList>& numeros, QHash<qint64, QStringList>& vendas,
                       QHash<qint64, QList<TPortao::TEventoDeOutroMes>>& eventos, QSet<QString>& vendidas, bool* sumiu)
{
    const QString nome = QDir::toNativeSeparators(ShownName(caminho));
    QString cnpj;
    bool lido = false;
    // Fetched on first use and cached in cnpj and lido, so a file that shows no key never asks
    // agora for the CNPJ.
    const auto loja = [&] {
        if (!lido) {
            cnpj = OnlyNumber(agora.cnpjDaLoja());
            lido = true;
        }
        return cnpj;
    };
    // The environment each key is shown in, by the documents read whole.
    QHash<QString, int> ambientes;
    // A sale the authority knows goes to `vendas`; what shows a number used otherwise holds it.
    const auto reter = [&](const QString& chave, int tpAmb, bool autorizada, bool denegada = false) {
        // Keeps only the store's series 1 keys in the audited environment, or with 0 when no
        // document places the key. Authorised sales go to vendas and their keys into vendidas;
        // everything else goes to numeros. A text already listed for the number is skipped, so
        // reading a file again does not repeat it.
        if (!DaLoja(chave, loja()) || SerieDaChave(chave) != 1)
            return;
        if (tpAmb != 0 && tpAmb != tpAmbAuditado)
            return;
        // The nine characters from offset 25; for example, "000001234" there gives 1234.
        const qint64 numero = chave.mid(25, 9).toLongLong();
        const QString quem =
            autorizada ? QStringLiteral("NFC-e de chave %1 em %2, novo desde a coleta%3")
                             .arg(chave, nome, denegada ? QStringLiteral(", ") + kUsoDenegado : QString())
                       : QStringLiteral("NFC-e de chave %1 em %2, novo desde a coleta, sem o protocolo de autorização "
                                        "da SEFAZ")
                             .arg(chave, nome);
        if (autorizada)
            vendidas.insert(chave);
        QHash<qint64, QStringList>& onde = autorizada ? vendas : numeros;
        if (!onde.value(numero).contains(quem))
            onde[numero] << quem;
    };
    // An event the authority registered is the sale's when the sale is read authorised.
    const auto registrado = [&](const QString& chave, int tpAmb) {
        // Unlike reter, an environment of 0 is not accepted here: an event is kept only in the
        // exact audited environment.
        if (!DaLoja(chave, loja()) || SerieDaChave(chave) != 1 || tpAmb != tpAmbAuditado)
            return;
        const qint64 numero = chave.mid(25, 9).toLongLong();
        const QString quem = QStringLiteral("evento registrado pela SEFAZ da NFC-e de chave %1 em %2, novo desde a "
                                            "coleta, sem a venda autorizada entre os arquivos lidos")
                                 .arg(chave, nome);
        // Appended without a duplicate check; EventosSemVenda drops repeated texts when it
        // answers.
        eventos[numero].append({chave, quem});
    };

    // Read as the collect reads the folder's files; a voiding result is only read, as it shows no
    // number used.
    const bool notas = pasta == TPastaSeguinte::Notas;
    // Notes and events go through LerArquivo, with the note reader only for notes. A voiding file
    // is only read into bytes to see whether it can be read; what it holds is ignored.
    const auto ler = [&] {
        if (pasta != TPastaSeguinte::Inutilizadas)
            return LerArquivo(caminho, notas ? PastaDaLoja::Notas : PastaDaLoja::Eventos,
                              notas ? agora.lerNotas : std::function<TNotasFiscais::Lidas(const QByteArray&)>());
        ArquivoLido arquivo;
        try {
            QByteArray bytes;
            arquivo.comum = LerDaLoja(caminho, bytes);
        } catch (...) {
            arquivo.erro = std::current_exception();
        }
        return arquivo;
    };
    ArquivoLido arquivo;
    {
        struct stat st {};
        // A folder, FIFO, device or socket is never opened.
        arquivo.comum =
            ::lstat(NameToBytes(caminho).constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
    }
    if (arquivo.comum) {
        arquivo = ler();
        // A sale being written now (a till's temporary) is whole a moment later: it is read again
        // after the collect's pause.
        if (arquivo.Para(loja, true)) {
            EsperarPausa(arquivo.lidoEm);
            arquivo = ler();
        }
    }
    if (arquivo.erro) {
        // A vanished file is excused only while the caller passes sumiu; on the last listing it is
        // reported as unreadable.
        if (sumiu && Sumiu(caminho)) {
            *sumiu = true;
            return {};
        }
        return QStringLiteral("O arquivo %1, na pasta do mês seguinte, não pôde ser lido (%2)")
            .arg(nome, TGuard::MessageOf(arquivo.erro));
    }
    // An entry that is no file shows the keys in its name as unauthorised with an unknown
    // environment; in the voiding folder such entries are ignored.
    if (!arquivo.comum) {
        if (pasta != TPastaSeguinte::Inutilizadas)
            for (const QString& chave : ChavesEm(QFileInfo(caminho).fileName()))
                reter(chave, 0, false);
        return {};
    }
    if (pasta == TPastaSeguinte::Inutilizadas)
        return {};
    const ArquivoJulgado& julgado = arquivo.julgado;
    if (arquivo.Para(loja, true))
        return QStringLiteral("O arquivo %1, na pasta do mês seguinte e lido de novo após uma pausa, pode ocultar uma "
                              "Nota Fiscal: %2")
            .arg(nome, kConfiraOCaixa);

    if (notas) {
        for (const std::unique_ptr<NotaFiscal>& n : julgado.notas.notas) {
            // The enum value plus one, so that it matches the 1-based tpAmbAuditado (1 is
            // Produção, as in DiferencasDeConfiguracao) and leaves 0 for an unknown environment.
            ambientes.insert(n->NumID(), static_cast<int>(n->NFe().Ide.tpAmb) + 1);
            reter(n->NumID(), static_cast<int>(n->NFe().Ide.tpAmb) + 1, AutorizadaPelaSefaz(*n),
                  UsoDenegadoPelaSefaz(*n));
        }
    } else {
        for (const EventoLido& e : julgado.eventos.eventos) {
            ambientes.insert(e.Chave(), static_cast<int>(e.Ambiente()) + 1);
            // An event whose parts agree and that RegistroRastro accepts waits for its sale; any
            // other event shows its number as unauthorised.
            if (!e.Discordam() && RegistroRastro(e))
                registrado(e.Chave(), static_cast<int>(e.Ambiente()) + 1);
            else
                reter(e.Chave(), static_cast<int>(e.Ambiente()) + 1, false);
        }
    }
    // A key no document read whole places in an environment may be of the audited one.
    for (const QString& chave : julgado.chaves) {
        if (!ambientes.contains(chave))
            reter(chave, 0, false);
    }
    return {};
}

}  // namespace

namespace {

// An unconfirmed invoice row, while step 2 has not run since the collect.
bool NaoConsultado(const TMesColetado& mes, const TMemTable& notas)
{
    // False once step 2 has run (apurado) or when the table is inactive; otherwise true on the
    // first row not confirmed. An empty table gives false.
    if (mes.apurado || !notas.Active())
        return false;
    const int f = notas.FieldIndex(QStringLiteral("TP_CONFIRMADA"));
    for (int r = 0; r < notas.RecordCount(); ++r) {
        if (!notas.ValueAt(r, f).toBool())
            return true;
    }
    return false;
}

// How many times the next month's folders are listed again while files in them are gone when read
// (a till's temporary renamed to its final name), before such a file holds the month.
constexpr int kListagensSeguintes = 4;

// Suffix shared by every hold that needs the collect and step 2 run again.
const QString kRefazer = QStringLiteral("execute 1.Coletar e 2.Apurar Falhas antes de inutilizar");

QString NaoAuditado(const TMesColetado& mes) { return QStringLiteral("o mês não foi auditado: ") + mes.naoAuditado; }

// What holds the month whatever the folders hold: the collect, the settings, the state.
TRetencaoDoMes RetencaoFixa(const TMesColetado& mes, const TAgora& agora, const TMemTable& notas)
{
    using Tipo = TRetencaoDoMes::Tipo;
    // The checks run in a fixed order and the first that applies is the hold: no collect, a
    // stopped collect, not audited, changed settings, keys of another state.
    const auto reter = [](Tipo tipo, const QString& motivo) { return TRetencaoDoMes{tipo, motivo}; };
    if (mes.coleta == TMesColetado::Coleta::Nenhuma)
        return reter(Tipo::Coleta, QStringLiteral("o mês não foi coletado nesta janela: ") + kRefazer);
    if (mes.coleta == TMesColetado::Coleta::Parou)
        return reter(Tipo::Coleta,
                     QStringLiteral("a última coleta do mês parou antes do fim: resolva o que ela apontou e ") + kRefazer);
    if (!mes.naoAuditado.isEmpty())
        return reter(Tipo::Estado, NaoAuditado(mes));
    {
        QString diferencas;
        // A failure while reading the current settings becomes the hold's text instead of escaping
        // the TPortao constructor.
        try {
            diferencas = DiferencasDeConfiguracao(mes.configuracao, agora.configuracao());
        } catch (...) {
            diferencas = TGuard::MessageOf(std::current_exception());
        }
        if (!diferencas.isEmpty())
            return reter(Tipo::Configuracoes,
                         diferencas + QStringLiteral("; as configurações mudaram desde a coleta: ") + kRefazer);
    }
    // Compared against the collect's state, which is known to match the current one by this point.
    if (const QString estado = EstadoDoMes(notas, mes.configuracao.uf); !estado.isEmpty())
        return reter(Tipo::Estado, estado);
    return {};
}

// The folders as they stand now against the collect's: a change in the month's own holds the month;
// each change in the next months' holds only what it concerns (the numbers into `seguinte`).
TRetencaoDoMes RetencaoDasPastas(const TMesColetado& mes, const TAgora& agora, QHash<qint64, QStringList>& seguinte,
                                 QHash<qint64, QStringList>& vendas,
                                 QHash<qint64, QList<TPortao::TEventoDeOutroMes>>& eventos, QSet<QString>& vendidas)
{
    // Every folder hold carries the change, the note that the folders changed, and kRefazer.
    const auto reter = [](const QString& motivo) {
        return TRetencaoDoMes{TRetencaoDoMes::Tipo::Pastas,
                              motivo + QStringLiteral("; as pastas do mês mudaram desde a coleta: ") + kRefazer};
    };
    // Any change in the month's own folders holds every number.
    if (const QString mudanca = MudancaDesde(mes.fotoDoMes); !mudanca.isEmpty())
        return reter(mudanca);
    for (const auto& [pasta, foto] : mes.fotoSeguinte) {
        // A file renamed between listing and reading sets sumiu, and the folder is listed again.
        // Passes 1 to 3 pass &sumiu; pass 4 passes nullptr, so a file still gone then holds the
        // month. The maps are not cleared between passes; texts already present are skipped.
        for (int vez = 1;; ++vez) {
            bool sumiu = false;
            for (const TMudanca& m : MudancasDesde(foto)) {
                switch (m.tipo) {
                case TMudanca::Tipo::Removido:
                    break;  // what it showed the collect took
                case TMudanca::Tipo::Listagem:
                    // A folder of the next month that starts or stops listing holds the whole
                    // month.
                    return reter(m.texto);
                case TMudanca::Tipo::Novo:
                case TMudanca::Tipo::Mudou:
                case TMudanca::Tipo::Ilegivel:
                    if (const QString motivo =
                            JulgarSeguinte(m.arquivo, pasta, agora, mes.configuracao.tpAmb, seguinte, vendas, eventos,
                                           vendidas, vez < kListagensSeguintes ? &sumiu : nullptr);
                        !motivo.isEmpty())
                        return reter(motivo);
                    break;
                }
            }
            if (!sumiu)
                break;
        }
    }
    return {};
}

// Step 2 has asked about every unconfirmed invoice.
TRetencaoDoMes RetencaoDaApuracao(const TMesColetado& mes, const TMemTable& notas)
{
    // Holds every number while any unconfirmed row has not been asked about since the collect.
    if (NaoConsultado(mes, notas))
        return {TRetencaoDoMes::Tipo::Apuracao,
                QStringLiteral("as Notas Fiscais não confirmadas do mês ainda não foram consultadas na "
                               "SEFAZ: execute 2.Apurar Falhas antes de inutilizar")};
    return {};
}

}  // namespace

// The same collect, audit and step-2 checks as the holds, in that order, with messages that ask
// only for the steps; settings, state and folders are not checked here.
QString MesIncompleto(const TMesColetado& mes, const TMemTable& notas)
{
    switch (mes.coleta) {
    case TMesColetado::Coleta::Nenhuma:
        return QStringLiteral("o mês não foi coletado nesta janela: execute 1.Coletar e 2.Apurar Falhas");
    case TMesColetado::Coleta::Parou:
        return QStringLiteral("a última coleta do mês parou antes do fim: resolva o que ela apontou e execute "
                              "1.Coletar e 2.Apurar Falhas");
    case TMesColetado::Coleta::Completa:
        break;
    }
    if (!mes.naoAuditado.isEmpty())
        return NaoAuditado(mes);
    if (NaoConsultado(mes, notas))
        return QStringLiteral("as Notas Fiscais não confirmadas do mês não foram consultadas na SEFAZ: execute "
                              "2.Apurar Falhas");
    return {};
}

// Collects, sorted by state abbreviation with duplicates merged, every state other than uf found
// in the first two digits of a 44-character key. Keys of another length, non-numeric prefixes and
// codes CUFtoUF does not map to a state are skipped. The message suggests the first state
// alphabetically.
QString EstadoDoMes(const TMemTable& notas, const QString& uf)
{
    QMap<QString, int> estados;  // state of the keys -> its code
    // -1 when inactive, and the loop below then does not run.
    const int f = notas.Active() ? notas.FieldIndex(QStringLiteral("CD_CHAVE")) : -1;
    for (int r = 0; notas.Active() && r < notas.RecordCount(); ++r) {
        const QString chave = notas.ValueAt(r, f).toString();
        bool ok = false;
        const int cUF = chave.left(2).toInt(&ok);
        if (chave.size() != 44 || !ok)
            continue;
        const QString sigla = CUFtoUF(cUF);
        if (!sigla.isEmpty() && sigla != uf)
            estados.insert(sigla, cUF);
    }
    if (estados.isEmpty())
        return {};
    QStringList quais;
    for (auto it = estados.cbegin(); it != estados.cend(); ++it)
        quais << QStringLiteral("%1 (código %2 nas chaves)").arg(it.key()).arg(it.value());
    return QStringLiteral("as Notas Fiscais do mês são do estado %1, mas sistema.ini está configurado para o estado "
                          "%2: nenhum número do mês é inutilizado no estado %2. Para auditar o mês, altere "
                          "[Certificado] Estado para %3 e execute de novo")
        .arg(quais.join(QStringLiteral(", ")), uf, estados.firstKey());
}

// If a fixed hold applies, nothing else is kept: mesColetado_ stays null, so Rever does nothing,
// numeros_ stays empty, and operator() returns the hold for every number.
TPortao::TPortao(const TMesColetado& mes, const TAgora& agora, const TMemTable& notas)
    : mes_(RetencaoFixa(mes, agora, notas))
{
    if (mes_.tipo != TRetencaoDoMes::Tipo::Nenhuma)
        return;
    mesColetado_ = std::make_shared<const TMesColetado>(mes);
    agora_ = agora;
    // Computed once; Rever uses it only when the folders show no hold, so a folder hold is
    // reported first.
    apuracao_ = RetencaoDaApuracao(mes, notas);
    Rever();
    TPortaoInutilizacao portao;
    portao.tpAmbAuditado = mes.configuracao.tpAmb;
    portao.respostas = mes.respostas;
    portao.eventos = mes.eventos;
    portao.usadosEmEventos = mes.usadosEmEventos;
    // A number a sale of another month the authority knows uses is a finding, whenever it was read.
    for (const TNotaForaDoMes& n : mes.foraDoMes) {
        // A registered event of the key: the sale's when the sale is read authorised, else a hold.
        if (n.evento) {
            // Events of another series or environment are dropped; the rest wait in
            // eventosDaColeta_ until a sale of the same key is read authorised.
            if (n.serie == 1 && n.tpAmb == mes.configuracao.tpAmb)
                eventosDaColeta_[n.numero].append(
                    {n.chave, QStringLiteral("evento registrado pela SEFAZ da NFC-e de chave %1 em %2, sem a venda "
                                             "autorizada entre os arquivos lidos")
                                  .arg(n.chave, QDir::toNativeSeparators(ShownName(n.arquivo)))});
            continue;
        }
        // Unauthorised sales, or sales of another series or environment, go to
        // PortaoDeInutilizacao, which keeps those of series 1 in the audited environment or with
        // 0.
        if (!n.autorizada || n.serie != 1 || n.tpAmb != mes.configuracao.tpAmb) {
            portao.foraDoMes << n;
            continue;
        }
        // The key makes any event of the same key count as this sale's; the text is added once per
        // number.
        vendidasDaColeta_.insert(n.chave);
        const QString quem = QStringLiteral("NFC-e de chave %1, %2, em %3")
                                 .arg(n.chave, n.denegada ? kUsoDenegado : QStringLiteral("autorizada pela SEFAZ"),
                                      QDir::toNativeSeparators(ShownName(n.arquivo)));
        if (!vendasDaColeta_.value(n.numero).contains(quem))
            vendasDaColeta_[n.numero] << quem;
    }
    portao.usadosAntes = mes.usadosAntes;
    numeros_ = PortaoDeInutilizacao(portao, notas);
}

// Rebuilds the folder findings from scratch. The four maps are cleared first, so a file that
// disappeared since the last call no longer shows its number.
void TPortao::Rever()
{
    if (!mesColetado_)
        return;
    seguinte_.clear();
    vendas_.clear();
    eventos_.clear();
    vendidas_.clear();
    mes_ = RetencaoDasPastas(*mesColetado_, agora_, seguinte_, vendas_, eventos_, vendidas_);
    // The step-2 hold applies only when the folders show none.
    if (mes_.tipo == TRetencaoDoMes::Tipo::Nenhuma)
        mes_ = apuracao_;
}

// With a month hold, every number gets the same reason. Otherwise the texts of the closure, the
// next month's files, events without a sale and authorised sales (from the collect and from the
// folders) are joined with "; ", and an empty result means nothing was found.
QString TPortao::operator()(qint64 numero) const
{
    if (mes_.tipo != TRetencaoDoMes::Tipo::Nenhuma)
        return mes_.motivo;
    QStringList quem;
    if (numeros_)
        if (const QString n = numeros_(numero); !n.isEmpty())
            quem << n;
    quem << seguinte_.value(numero) << EventosSemVenda(numero) << vendasDaColeta_.value(numero)
         << vendas_.value(numero);
    return quem.join(QStringLiteral("; "));
}

QStringList TPortao::EventosSemVenda(qint64 numero) const
{
    QStringList quem;
    // Events from the collect and from the next month's files whose key is an authorised sale in
    // either set are left out; repeated texts appear once.
    for (const TEventoDeOutroMes& e : eventosDaColeta_.value(numero) + eventos_.value(numero))
        if (!vendidasDaColeta_.contains(e.chave) && !vendidas_.contains(e.chave) && !quem.contains(e.quem))
            quem << e.quem;
    return quem;
}

// Returns the authorised sales' texts only when nothing else shows the number, neither a hold, the
// closure, the next month's files nor an event without a sale. A non-empty result therefore means
// authorised sales are the only finding.
QString TPortao::UsadoDepois(qint64 numero) const
{
    if (mes_.tipo != TRetencaoDoMes::Tipo::Nenhuma || (numeros_ && !numeros_(numero).isEmpty()) ||
        seguinte_.contains(numero) || !EventosSemVenda(numero).isEmpty())
        return {};
    return (vendasDaColeta_.value(numero) + vendas_.value(numero)).join(QStringLiteral("; "));
}

}  // namespace fiscal::app
