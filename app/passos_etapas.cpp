#include "app/passos_etapas.h"

#include "app/delimited_text.h"
#include "app/guard.h"
#include "app/working_tables.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/security/ror_mail.h"
#include "platform/core/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <zip.h>

#include <exception>
#include <memory>
#include <vector>

namespace fiscal::app {

using dataset::TMemTable;

namespace {

// Bookmarks of every row in table order, so edits during a loop never skip or repeat a row.
std::vector<TMemTable::Bookmark> Linhas(TMemTable& t)
{
    std::vector<TMemTable::Bookmark> linhas;
    if (!t.Active())
        return linhas;
    const int n = t.RecordCount();
    linhas.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        t.SetRecNo(i);
        linhas.push_back(t.GetBookmark());
    }
    return linhas;
}

QVariant Valor(const TMemTable& t, int row, const char* campo)
{
    return t.ValueAt(row, t.FieldIndex(QString::fromLatin1(campo)));
}

QStringList Arquivos(const TMemTable& t, const std::function<bool(int row)>& incluir)
{
    QStringList arquivos;
    if (!t.Active())
        return arquivos;
    for (int row = 0; row < t.RecordCount(); ++row) {
        if (incluir(row))
            arquivos.append(Valor(t, row, "TX_ARQUIVO").toString());
    }
    return arquivos;
}

}  // namespace

void ConfirmarNota(TMemTable& notas, const TRespostaConsulta& resposta)
{
    if (notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean())
        return;
    notas.Edit();
    notas.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(resposta.protocolo);
    notas.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(resposta.dhRecbto);
    notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(true);
    notas.Post();
}

void MarcarParaInutilizar(TMemTable& inutilizacoes, qint64 numero)
{
    if (!inutilizacoes.Active())
        inutilizacoes.CreateDataSet();
    if (inutilizacoes.Locate(QStringLiteral("NR_INU"), numero))
        return;
    inutilizacoes.Append();
    inutilizacoes.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
    inutilizacoes.Post();
}

void ApurarFalhas(TMemTable& notas, TMemTable& inutilizacoes, const TConsultar& consultar,
                  const std::function<void()>& depoisDaLinha)
{
    for (const TMemTable::Bookmark linha : Linhas(notas)) {
        if (!notas.BookmarkValid(linha))
            continue;
        notas.GotoBookmark(linha);
        if (!notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean()) {
            const TRespostaConsulta resposta = consultar(notas.FieldByName(QStringLiteral("CD_CHAVE")).AsString());
            if (resposta.conhecida)
                ConfirmarNota(notas, resposta);
            else
                MarcarParaInutilizar(inutilizacoes, notas.FieldByName(QStringLiteral("ID_NOTA")).AsInteger());
        }
        if (depoisDaLinha)
            depoisDaLinha();
    }
}

bool InutilizarPendentes(TMemTable& inutilizacoes, TNFeInutilizacao& cliente, const std::function<QString()>& cnpj,
                         int ano)
{
    bool semProtocolo = false;
    for (const TMemTable::Bookmark linha : Linhas(inutilizacoes)) {
        inutilizacoes.GotoBookmark(linha);
        if (!inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).IsNull())
            continue;
        const qint64 numero = inutilizacoes.FieldByName(QStringLiteral("NR_INU")).AsInteger();
        cliente.CNPJ = cnpj();
        cliente.SetJustificativa(kJustificativaSalto);
        cliente.Ano = ano;
        cliente.Modelo = 65;
        cliente.Serie = 1;
        cliente.NumeroInicial = static_cast<int>(numero);
        cliente.NumeroFinal = static_cast<int>(numero);

        QString erro;
        bool falhou = false;
        try {
            cliente.Executar();
        } catch (...) {
            falhou = true;
            erro = TGuard::MessageOf(std::current_exception());
        }

        // A failed call keeps what it got (empty until an answer was read) and a receipt time of
        // zero, so the row reads as failed rather than pending, with the error as its reason.
        inutilizacoes.GotoBookmark(linha);
        inutilizacoes.Edit();
        inutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(cliente.Protocolo);
        inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(cliente.dhRecbto());
        inutilizacoes.FieldByName(QStringLiteral("TX_JUSTIFICATIVA")).SetAsString(cliente.Justificativa());
        inutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(cliente.NomeArquivo);
        inutilizacoes.FieldByName(QStringLiteral("TX_RETORNO")).SetAsString(falhou ? erro : cliente.Msg);
        inutilizacoes.Post();
        if (cliente.Protocolo.isEmpty())
            semProtocolo = true;
    }
    return semProtocolo;
}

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

void ExigirArquivos(const QString& zip, const QStringList& arquivos)
{
    for (const QString& arquivo : arquivos) {
        const QFileInfo info(arquivo);
        if (arquivo.isEmpty() || !info.isFile() || !info.isReadable())
            throw EFileError(QStringLiteral("Arquivo para \"%1\" não encontrado: \"%2\".")
                                 .arg(zip, QDir::toNativeSeparators(arquivo)));
    }
}

QStringList NomesDasEntradas(const QStringList& arquivos)
{
    QStringList nomes;
    QSet<QString> usados;
    for (const QString& arquivo : arquivos) {
        const QFileInfo info(arquivo);
        QString nome = info.fileName();
        for (int n = 2; usados.contains(nome.toLower()); ++n) {
            const QString sufixo = info.suffix();
            const QString base = sufixo.isEmpty() ? info.fileName() : info.fileName().chopped(sufixo.size() + 1);
            nome = QStringLiteral("%1 (%2)").arg(base).arg(n) + (sufixo.isEmpty() ? QString() : QLatin1Char('.') + sufixo);
        }
        usados.insert(nome.toLower());
        nomes.append(nome);
    }
    return nomes;
}

void CompactarArquivos(const QString& arquivoZip, const QStringList& arquivos)
{
    const auto falha = [&](const QString& causa) {
        return EFileError(QStringLiteral("Falha ao gravar \"%1\": %2").arg(QDir::toNativeSeparators(arquivoZip), causa));
    };

    if (arquivos.isEmpty()) {
        // The library writes nothing for an archive without entries: only the end record.
        static const char kVazio[22] = {'P', 'K', 5, 6};
        QSaveFile f(arquivoZip);
        if (!f.open(QIODevice::WriteOnly) || f.write(kVazio, sizeof kVazio) != qint64(sizeof kVazio) || !f.commit())
            throw falha(f.errorString());
        return;
    }

    int codigo = 0;
    zip_t* za = zip_open(QFile::encodeName(arquivoZip).constData(), ZIP_CREATE | ZIP_TRUNCATE, &codigo);
    if (!za) {
        zip_error_t erro;
        zip_error_init_with_code(&erro, codigo);
        const QString causa = QString::fromUtf8(zip_error_strerror(&erro));
        zip_error_fini(&erro);
        throw falha(causa);
    }
    const auto abortar = [&](const QString& causa) {
        zip_discard(za);
        throw falha(causa);
    };

    const QStringList nomes = NomesDasEntradas(arquivos);
    for (int i = 0; i < arquivos.size(); ++i) {
        zip_source_t* fonte = zip_source_file(za, QFile::encodeName(arquivos[i]).constData(), 0, 0);
        if (!fonte)
            abortar(QString::fromUtf8(zip_strerror(za)));
        const zip_int64_t indice = zip_file_add(za, nomes[i].toUtf8().constData(), fonte, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            zip_source_free(fonte);
            abortar(QString::fromUtf8(zip_strerror(za)));
        }
        if (zip_set_file_compression(za, zip_uint64_t(indice), ZIP_CM_DEFLATE, 0) != 0)
            abortar(QString::fromUtf8(zip_strerror(za)));
    }
    // The archive is written to a temporary file and renamed over the old one here.
    if (zip_close(za) != 0)
        abortar(QString::fromUtf8(zip_strerror(za)));
}

QString AssuntoDoMes(const QString& mes, const QString& ano)
{
    return QStringLiteral("Notas Fiscais %1/%2").arg(mes, ano);
}

void EnviarArquivosDoMes(TRORuMail& mail, const QString& pastaPrograma, const TMemTable& notas,
                         const TMemTable& eventos, const TMemTable& inutilizacoes, const QString& assunto,
                         const std::function<void(TRORuMail&)>& destinatarios)
{
    const QString pasta = PrepararPastaTemp(pastaPrograma);
    struct Pacote {
        QString nome;
        QStringList arquivos;
        bool anexar;
    };
    const Pacote pacotes[] = {
        {kZipEmitidas, ArquivosEmitidas(notas), notas.Active() && !notas.IsEmpty()},
        {kZipEventos, ArquivosEventos(eventos), eventos.Active() && !eventos.IsEmpty()},
        {kZipInutilizadas, ArquivosInutilizadas(inutilizacoes), inutilizacoes.Active() && !inutilizacoes.IsEmpty()},
    };
    for (const Pacote& p : pacotes)
        ExigirArquivos(p.nome, p.arquivos);
    for (const Pacote& p : pacotes)
        CompactarArquivos(QDir(pasta).filePath(p.nome), p.arquivos);

    mail.ClearAttachments();
    for (const Pacote& p : pacotes) {
        if (p.anexar)
            mail.AddAttachment(QDir(pasta).filePath(p.nome));
    }
    if (destinatarios)
        destinatarios(mail);
    mail.Subject = assunto;
    mail.Send(false);
}

QList<qint64> NumerosDigitados(const QString& texto)
{
    QList<qint64> numeros;
    for (const QString& item : DelimitedSplit(texto)) {
        if (item.isEmpty())
            continue;
        bool ok = false;
        const qint64 n = item.toLongLong(&ok);
        if (!ok || n < 1 || n > 999999999)
            throw EConvertError(QStringLiteral("'%1' não é um número de nota válido (de 1 a 999999999).").arg(item));
        numeros.append(n);
    }
    return numeros;
}

TMenuNotas RegrasMenuNotas(const TMemTable& notas)
{
    TMenuNotas menu;
    const bool linhas = notas.Active() && !notas.IsEmpty();
    menu.visualizar = linhas;
    menu.consultar = linhas;
    menu.inutilizar = linhas && !Valor(notas, notas.RecNo(), "TP_CONFIRMADA").toBool();
    // A cancellation needs an invoice row to name.
    menu.cancelar = linhas;
    return menu;
}

}  // namespace fiscal::app
