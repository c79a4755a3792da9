#include "app/arquivos_do_mes.h"

#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace fiscal::app {

using dataset::TMemTable;

namespace {

QVariant Valor(const TMemTable& t, int row, const char* campo)
{
    return t.ValueAt(row, t.FieldIndex(QString::fromLatin1(campo)));
}

// Each file once: rows of one file (the invoices of a batch) share it.
QStringList Arquivos(const TMemTable& t, const std::function<bool(int row)>& incluir)
{
    QStringList arquivos;
    if (!t.Active())
        return arquivos;
    QSet<QString> vistos;
    for (int row = 0; row < t.RecordCount(); ++row) {
        if (!incluir(row))
            continue;
        const QString arquivo = Valor(t, row, "TX_ARQUIVO").toString();
        if (!arquivo.isEmpty() && vistos.contains(arquivo))
            continue;
        vistos.insert(arquivo);
        arquivos.append(arquivo);
    }
    return arquivos;
}

}  // namespace

QString PrepararPastaTemp(const QString& pastaPrograma)
{
    const QString pasta = QDir(pastaPrograma).filePath(QStringLiteral("temp"));
    if (!QDir().mkpath(pasta) || !QFileInfo(pasta).isDir())
        throw EFileError(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(QDir::toNativeSeparators(pasta)));
    return pasta;
}

QStringList ArquivosEmitidas(const TMemTable& notas)
{
    return Arquivos(notas, [&](int row) { return Valor(notas, row, "TP_CONFIRMADA").toBool(); });
}

QStringList ArquivosEventos(const TMemTable& eventos)
{
    return Arquivos(eventos, [](int) { return true; });
}

QStringList ArquivosInutilizadas(const TMemTable& inutilizacoes)
{
    // Failed and pending voidings have no file.
    return Arquivos(inutilizacoes,
                    [&](int row) { return !Valor(inutilizacoes, row, "TX_ARQUIVO").toString().isEmpty(); });
}

std::optional<QString> ArquivoQueFalta(const QStringList& arquivos)
{
    for (const QString& arquivo : arquivos) {
        // by the name's bytes, as the collect listed it
        const QByteArray nome = NameToBytes(arquivo);
        struct stat st {};
        if (arquivo.isEmpty() || ::stat(nome.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(nome.constData(), R_OK) != 0)
            return arquivo;
    }
    return std::nullopt;
}

QString MensagemArquivoQueFalta(const QString& zip, const QString& arquivo)
{
    return QStringLiteral("Arquivo para \"%1\" não encontrado: \"%2\".")
        .arg(zip, QDir::toNativeSeparators(ShownName(arquivo)));
}

void ExigirArquivos(const QString& zip, const QStringList& arquivos)
{
    if (const std::optional<QString> falta = ArquivoQueFalta(arquivos))
        throw EFileError(MensagemArquivoQueFalta(zip, *falta));
}

namespace {

// A file's name as its entry gets it: each byte kept because it is not UTF-8 read as Windows-1252,
// the code page of the systems such names come from.
QString NomeDaEntrada(const QString& arquivo)
{
    const QString nome = QFileInfo(arquivo).fileName();
    QString texto;
    texto.reserve(nome.size());
    for (const QChar c : nome) {
        if (const int byte = KeptByte(c); byte >= 0)
            texto += Cp1252ToString(QByteArray(1, char(byte)));
        else
            texto += c;
    }
    return texto;
}

}  // namespace

QStringList NomesDasEntradas(const QStringList& arquivos)
{
    QStringList nomes;
    QSet<QString> usados;
    for (const QString& arquivo : arquivos) {
        const QString proprio = NomeDaEntrada(arquivo);
        // unique as written, after the kept bytes became text
        QString nome = proprio;
        for (int n = 2; usados.contains(nome.toLower()); ++n) {
            const QString sufixo = QFileInfo(proprio).suffix();
            const QString base = sufixo.isEmpty() ? proprio : proprio.chopped(sufixo.size() + 1);
            nome = QStringLiteral("%1 (%2)").arg(base).arg(n) + (sufixo.isEmpty() ? QString() : QLatin1Char('.') + sufixo);
        }
        usados.insert(nome.toLower());
        nomes.append(nome);
    }
    return nomes;
}

namespace {

// An entry of the archive, read from its file only when the library writes it, and let go then:
// one file at a time in memory, whatever the month's size.
struct EntradaZip {
    QString arquivo;
    const FileRecord* registro = nullptr;  // what the file must hold; none: the process's last read
    qint64 tamanho = -1;  // as last read; -1: never read (the read then says so)
    qint64 data = 0;
    QByteArray bytes;
    qint64 posicao = 0;
    zip_error_t erro;
    std::exception_ptr falha;  // why the file could not go in

    static zip_int64_t Fonte(void* estado, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* e = static_cast<EntradaZip*>(estado);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            try {
                e->bytes = e->registro ? e->registro->ReadAsRecorded(e->arquivo) : ReadFileAsLastSeen(e->arquivo);
                e->posicao = 0;
                return 0;
            } catch (...) {
                e->falha = std::current_exception();
                zip_error_set(&e->erro, ZIP_ER_READ, 0);
                return -1;
            }
        case ZIP_SOURCE_READ: {
            const qint64 n = qMin<qint64>(static_cast<qint64>(len), e->bytes.size() - e->posicao);
            std::memcpy(data, e->bytes.constData() + e->posicao, static_cast<size_t>(n));
            e->posicao += n;
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            e->bytes = QByteArray();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            if (e->tamanho >= 0) {
                st->size = static_cast<zip_uint64_t>(e->tamanho);
                st->mtime = static_cast<time_t>(e->data);
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&e->erro, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&e->erro);
            delete e;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&e->erro, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

// The archive's file, written by the library through the atomic writer (it goes back to fill in
// each entry's header once its data is written).
struct DestinoZip {
    AtomicFile* arquivo = nullptr;
    zip_error_t erro;
    std::exception_ptr falha;

    static zip_int64_t Fonte(void* estado, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* d = static_cast<DestinoZip*>(estado);
        try {
            switch (cmd) {
            case ZIP_SOURCE_STAT:
                // no archive there: a new one
                zip_error_set(&d->erro, ZIP_ER_READ, ENOENT);
                return -1;
            case ZIP_SOURCE_BEGIN_WRITE:
                d->arquivo->Open();
                return 0;
            case ZIP_SOURCE_WRITE:
                d->arquivo->Write(QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(len)));
                d->tamanho = qMax(d->tamanho, d->arquivo->Position());
                return static_cast<zip_int64_t>(len);
            case ZIP_SOURCE_SEEK_WRITE: {
                const qint64 atual = d->arquivo->Position();
                const zip_int64_t alvo = zip_source_seek_compute_offset(
                    static_cast<zip_uint64_t>(atual), static_cast<zip_uint64_t>(d->tamanho), data, len, &d->erro);
                if (alvo < 0)
                    return -1;
                d->arquivo->Seek(alvo);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return d->arquivo->Position();
            case ZIP_SOURCE_COMMIT_WRITE:
                return 0;  // committed once the library is done
            case ZIP_SOURCE_ROLLBACK_WRITE:
                d->arquivo->Cancel();
                return 0;
            case ZIP_SOURCE_REMOVE:
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&d->erro, data, len);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                    ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
                    ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                    ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
            default:
                zip_error_set(&d->erro, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        } catch (...) {
            d->falha = std::current_exception();
            zip_error_set(&d->erro, ZIP_ER_WRITE, 0);
            return -1;
        }
    }
    qint64 tamanho = 0;
};

// The file just written, held open: what was written, whatever is put at its name since.
TArquivoCompactado Gravado(AtomicFile& arquivo)
{
    const int fd = arquivo.OpenForReading();
    auto f = std::make_shared<QFile>();
    if (!f->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1").arg(arquivo.Path()));
    }
    arquivo.Commit();
    return {f, f->size()};
}

}  // namespace

QByteArray TArquivoCompactado::Bytes() const
{
    if (!arquivo || !arquivo->seek(0))
        return {};
    return arquivo->read(tamanho);
}

TArquivoCompactado CompactarArquivos(const QString& arquivoZip, const QStringList& arquivos, const FileRecord* registro,
                                     QString* arquivoQueFalhou)
{
    const auto falha = [&](const QString& causa) {
        return EFileError(QStringLiteral("Falha ao gravar \"%1\": %2").arg(QDir::toNativeSeparators(arquivoZip), causa));
    };

    AtomicFile arquivo(arquivoZip);
    if (arquivos.isEmpty()) {
        // The library writes nothing for an archive without entries: only the end record.
        static const char kVazio[22] = {'P', 'K', 5, 6};
        arquivo.Write(QByteArray(kVazio, sizeof kVazio));
        return Gravado(arquivo);
    }

    // Each file goes in as the program read (or wrote) it, never other bytes put at its name
    // since: read when the library writes its entry, straight into the archive's file, which the
    // atomic writer puts in place of the old one only when it is whole.
    DestinoZip destino;
    destino.arquivo = &arquivo;
    zip_error_init(&destino.erro);
    struct Fim {
        zip_error_t* erro;
        ~Fim() { zip_error_fini(erro); }
    } fim{&destino.erro};
    zip_error_t erro;
    zip_error_init(&erro);
    zip_source_t* saida = zip_source_function_create(&DestinoZip::Fonte, &destino, &erro);
    zip_t* za = saida ? zip_open_from_source(saida, ZIP_CREATE | ZIP_TRUNCATE, &erro) : nullptr;
    if (!za) {
        const QString causa = QString::fromUtf8(zip_error_strerror(&erro));
        zip_error_fini(&erro);
        if (saida)
            zip_source_free(saida);
        throw falha(causa);
    }
    zip_error_fini(&erro);
    std::exception_ptr falhaDeEntrada;
    const auto abortar = [&](const QString& causa) {
        zip_discard(za);
        arquivo.Cancel();
        if (falhaDeEntrada)
            std::rethrow_exception(falhaDeEntrada);
        if (destino.falha)
            std::rethrow_exception(destino.falha);
        throw falha(causa);
    };

    const QStringList nomes = NomesDasEntradas(arquivos);
    std::vector<EntradaZip*> entradas;  // owned by their sources
    entradas.reserve(static_cast<size_t>(arquivos.size()));
    for (int i = 0; i < arquivos.size(); ++i) {
        auto* e = new EntradaZip;
        e->arquivo = arquivos[i];
        e->registro = registro;
        zip_error_init(&e->erro);
        // each entry keeps its file's modification time when read
        if (registro ? !registro->Seen(e->arquivo, &e->tamanho, &e->data) : !LastSeen(e->arquivo, &e->tamanho, &e->data))
            e->tamanho = -1;
        zip_source_t* fonte = zip_source_function(za, &EntradaZip::Fonte, e);
        if (!fonte) {
            zip_error_fini(&e->erro);
            delete e;
            abortar(QString::fromUtf8(zip_strerror(za)));
        }
        entradas.push_back(e);
        const zip_int64_t indice = zip_file_add(za, nomes[i].toUtf8().constData(), fonte, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            entradas.pop_back();
            zip_source_free(fonte);
            abortar(QStringLiteral("%1 (\"%2\" como \"%3\")")
                        .arg(QString::fromUtf8(zip_strerror(za)), QDir::toNativeSeparators(ShownName(arquivos[i])), nomes[i]));
        }
        if (zip_set_file_compression(za, zip_uint64_t(indice), ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(za, zip_uint64_t(indice), static_cast<time_t>(e->data), 0) != 0)
            abortar(QString::fromUtf8(zip_strerror(za)));
    }
    if (zip_close(za) != 0) {
        for (const EntradaZip* e : entradas)
            if (e->falha && !falhaDeEntrada) {
                falhaDeEntrada = e->falha;
                if (arquivoQueFalhou)
                    *arquivoQueFalhou = e->arquivo;
            }
        abortar(QString::fromUtf8(zip_strerror(za)));
    }
    return Gravado(arquivo);
}

}  // namespace fiscal::app
