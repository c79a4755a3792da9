#include "app/passos_etapas.h"

#include "app/arquivo_da_loja.h"
#include "app/delimited_text.h"
#include "app/guard.h"
#include "app/plataforma.h"
#include "app/sinais.h"
#include "app/working_tables.h"
#include "fiscal/base/access_key.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/security/http_winreq.h"
#include "fiscal/security/ror_mail.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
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

// 0 is "no date": the field stays empty.
void SetData(const dataset::TField& field, double value)
{
    if (value == 0)
        field.Clear();
    else
        field.SetAsDateTime(value);
}

}  // namespace

int SerieDaChave(const QString& chave)
{
    if (chave.size() != 44)
        return -1;
    for (const QChar c : chave)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return chave.mid(22, 3).toInt();
}

bool LerInutilizacaoGravada(const QString& arquivo, TInutilizacaoLida& lida)
{
    QByteArray bytes;
    return LerDaLoja(arquivo, bytes) && LerInutilizacaoGravada(arquivo, bytes, lida);
}

bool LerInutilizacaoGravada(const QString& arquivo, const QByteArray& bytes, TInutilizacaoLida& lida)
{
    TinutNFe inut;
    if (!LerResultadoDeInutilizacao(bytes, inut, lida.inteira))
        return false;
    const TRetInutNFe& ret = inut.RetInutNFe();
    lida.cnpj = inut.CNPJ;
    lida.tpAmb = static_cast<int>(inut.tpAmb) + 1;
    lida.ano = inut.ano;
    lida.modelo = inut.modelo;
    lida.serie = inut.serie;
    lida.inicial = inut.nNFIni;
    lida.final = inut.nNFFin;
    lida.cStat = ret.cStat;
    lida.resultado.protocolo = ret.nProt;
    if (lida.resultado.protocolo.isEmpty() && JaInutilizado(ret.cStat))
        lida.resultado.protocolo = kProtocoloJaInutilizado;
    lida.resultado.justificativa = ret.xJust;
    lida.resultado.dhRecbto = ret.dhRecbto;
    lida.resultado.arquivo = arquivo;
    lida.resultado.motivo = ret.xMotivo;
    lida.resultado.inicial = inut.nNFIni;
    lida.resultado.final = inut.nNFFin;
    return true;
}

int AplicarInutilizacoesGravadas(TMemTable& inutilizacoes, const QMap<qint64, TInutilizacaoGravada>& gravadas)
{
    int preenchidas = 0;
    if (gravadas.isEmpty())
        return preenchidas;
    for (const TMemTable::Bookmark linha : Linhas(inutilizacoes)) {
        inutilizacoes.GotoBookmark(linha);
        if (!inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).IsNull())
            continue;
        const auto it = gravadas.constFind(inutilizacoes.FieldByName(QStringLiteral("NR_INU")).AsInteger());
        if (it == gravadas.constEnd())
            continue;
        inutilizacoes.Edit();
        inutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(it->protocolo);
        inutilizacoes.FieldByName(QStringLiteral("TX_JUSTIFICATIVA")).SetAsString(it->justificativa);
        SetData(inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")), it->dhRecbto);
        inutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(it->arquivo);
        inutilizacoes.FieldByName(QStringLiteral("TX_RETORNO")).SetAsString(it->motivo);
        inutilizacoes.Post();
        ++preenchidas;
    }
    return preenchidas;
}

namespace {

// A warning, then each number with its reason, a line each.
QString MensagemNumeros(const QString& aviso, const QList<TFalhaInutilizacao>& numeros)
{
    QString texto = aviso;
    for (const TFalhaInutilizacao& n : numeros)
        texto += QStringLiteral("\nNúmero %1: %2").arg(n.numero).arg(n.motivo);
    return texto;
}

}  // namespace

QString MensagemPendentes(const QList<TFalhaInutilizacao>& falhas) { return MensagemNumeros(kMsgPendentes, falhas); }

QString MensagemRetidos(const QList<TFalhaInutilizacao>& retidos) { return MensagemNumeros(kMsgRetidos, retidos); }

QString MensagemUsadosDepois(const QList<TFalhaInutilizacao>& numeros)
{
    // A number only invoices whose use the authority denied show used is listed apart.
    QList<TFalhaInutilizacao> vendidos, denegados;
    for (const TFalhaInutilizacao& n : numeros) {
        const QStringList quem = n.motivo.split(QStringLiteral("; "));
        const bool denegado =
            std::all_of(quem.cbegin(), quem.cend(), [](const QString& q) { return q.contains(kUsoDenegado); });
        (denegado ? denegados : vendidos) << n;
    }
    QStringList texto;
    if (!vendidos.isEmpty())
        texto << MensagemNumeros(kMsgUsadosDepois, vendidos);
    if (!denegados.isEmpty())
        texto << MensagemNumeros(kMsgDenegadosDepois, denegados);
    return texto.join(QLatin1Char('\n'));
}

QString NumerosDasInutilizacoes(const TMemTable& inutilizacoes)
{
    QList<qint64> inutilizados, abertos;
    if (inutilizacoes.Active()) {
        const int fNumero = inutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        const int fRecibo = inutilizacoes.FieldIndex(QStringLiteral("DT_RECIBO"));
        const int fProtocolo = inutilizacoes.FieldIndex(QStringLiteral("CD_PROTOCOLO"));
        for (int r = 0; r < inutilizacoes.RecordCount(); ++r) {
            const qint64 n = inutilizacoes.ValueAt(r, fNumero).toLongLong();
            const bool feito = !inutilizacoes.ValueAt(r, fRecibo).isNull() &&
                               !inutilizacoes.ValueAt(r, fProtocolo).toString().isEmpty();
            (feito ? inutilizados : abertos) << n;
        }
    }
    std::sort(inutilizados.begin(), inutilizados.end());
    inutilizados.erase(std::unique(inutilizados.begin(), inutilizados.end()), inutilizados.end());
    // a number voided in one row is done, whatever another row of it says
    abertos.removeIf([&](qint64 n) { return std::binary_search(inutilizados.cbegin(), inutilizados.cend(), n); });
    std::sort(abertos.begin(), abertos.end());
    abertos.erase(std::unique(abertos.begin(), abertos.end()), abertos.end());
    const auto lista = [](const QList<qint64>& numeros) {
        QStringList t;
        for (const qint64 n : numeros)
            t << QString::number(n);
        return t.join(QStringLiteral(", "));
    };
    QStringList texto;
    texto << (inutilizados.isEmpty() ? QStringLiteral("Nenhum número do mês está inutilizado.")
                                     : QStringLiteral("Números inutilizados: %1.").arg(lista(inutilizados)));
    if (!abertos.isEmpty())
        texto << QStringLiteral("Números não inutilizados: %1.").arg(lista(abertos));
    return texto.join(QLatin1Char(' '));
}

void ConfirmarNota(TMemTable& notas, const TRespostaConsulta& resposta)
{
    if (notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean())
        return;
    notas.Edit();
    notas.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(resposta.protocolo);
    notas.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(resposta.dhRecbto);
    notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(true);
    if (!resposta.arquivo.isEmpty())
        notas.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(resposta.arquivo);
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

bool EmitidaEmContingenciaOffLine(const TMemTable& notas, int row)
{
    const QString chave = Valor(notas, row, "CD_CHAVE").toString();
    if (SerieDaChave(chave) >= 0 && ExtrairTipoEmissaoChaveAcesso(chave) == 9)
        return true;
    const QVariant tpEmis = Valor(notas, row, "TP_EMISSAO");
    return !tpEmis.isNull() && tpEmis.toInt() == static_cast<int>(TpcnTipoEmissao::teOffLine);
}

qint64 UsadoNaFaixa(const QSet<qint64>& usados, qint64 inicial, qint64 final)
{
    qint64 primeiro = 0;
    for (const qint64 n : usados) {
        if (n >= inicial && n <= final && (primeiro == 0 || n < primeiro))
            primeiro = n;
    }
    return primeiro;
}

QString MotivoDesmentida(const TInutilizacaoDesmentida& desmentida)
{
    return QStringLiteral("inutilização da faixa %1 a %2 desmentida pelas notas do mês (número %3 usado): não vale "
                          "como prova, e os números não usados serão pedidos de novo")
        .arg(desmentida.resultado.inicial)
        .arg(desmentida.resultado.final)
        .arg(desmentida.usado);
}

QString MensagemDesmentidas(const QList<TInutilizacaoDesmentida>& desmentidas)
{
    QString texto = kMsgDesmentidas;
    for (const TInutilizacaoDesmentida& d : desmentidas)
        texto += QLatin1Char('\n') + QDir::toNativeSeparators(d.resultado.arquivo) + QStringLiteral(": ") +
                 MotivoDesmentida(d);
    return texto;
}

QString MensagemSaltosDemais(qint64 faltando, qint64 menor, qint64 maior)
{
    return QStringLiteral("Faltam %1 números entre a nota %2 e a nota %3, mais que o limite de %4: verifique se há "
                          "notas de outra série ou de outro ambiente na pasta do mês.")
        .arg(faltando)
        .arg(menor)
        .arg(maior)
        .arg(kMaxSaltos);
}

namespace {

// A row of unknown environment takes the one the authority knows its key in; answers that one.
int DefinirAmbienteDaResposta(TMemTable& notas, const TRespostaConsulta& resposta)
{
    const dataset::TField ambiente = notas.FieldByName(QStringLiteral("TP_AMBIENTE"));
    if (resposta.tpAmb == 0 || ambiente.IsNull() || ambiente.AsInteger() != kAmbienteDesconhecido)
        return 0;
    notas.Edit();
    ambiente.SetAsInteger(resposta.tpAmb);
    notas.Post();
    return resposta.tpAmb;
}

// Once a key of unknown environment is known to be of the audited one, the month's range of series
// 1 there may be wider than the collect saw: every number of the range without a row of the audited
// environment (nor a registered event) gets a voiding row, to be decided with the others; answers
// those numbers. A range with more gaps than a month could hold is left as it was, and `erro`
// names it.
QSet<qint64> SaltosDoAmbienteAuditado(TMemTable& notas, TMemTable& inutilizacoes, int tpAmbAuditado,
                                      const QSet<qint64>& usadosEmEventos, QString& erro)
{
    QSet<qint64> saltos;
    QSet<qint64> presentes = usadosEmEventos;
    const int fNota = notas.FieldIndex(QStringLiteral("ID_NOTA"));
    const int fChave = notas.FieldIndex(QStringLiteral("CD_CHAVE"));
    const int fAmbiente = notas.FieldIndex(QStringLiteral("TP_AMBIENTE"));
    for (int r = 0; r < notas.RecordCount(); ++r) {
        const int serie = SerieDaChave(notas.ValueAt(r, fChave).toString());
        const QVariant ambiente = notas.ValueAt(r, fAmbiente);
        if ((serie < 0 || serie == 1) && (ambiente.isNull() || ambiente.toInt() == tpAmbAuditado))
            presentes.insert(notas.ValueAt(r, fNota).toLongLong());
    }
    if (presentes.isEmpty())
        return saltos;
    const auto [menor, maior] = std::minmax_element(presentes.cbegin(), presentes.cend());
    const qint64 faltando = (*maior - *menor + 1) - presentes.size();
    if (faltando > kMaxSaltos) {
        erro = MensagemSaltosDemais(faltando, *menor, *maior) +
               QStringLiteral(" Nenhum número fora da faixa das notas coletadas foi inutilizado.");
        return saltos;
    }
    for (qint64 numero = *menor; numero <= *maior; ++numero) {
        if (!presentes.contains(numero)) {
            MarcarParaInutilizar(inutilizacoes, numero);
            saltos.insert(numero);
        }
    }
    return saltos;
}

bool Usado(const QList<TTracoNumero>& tracos, int tpAmbAuditado)
{
    return std::any_of(tracos.begin(), tracos.end(), [&](const TTracoNumero& t) {
        return t.tpAmb == tpAmbAuditado && (t.usada || t.contingencia);
    });
}

// The traces of each number of series 1 (a row without a key counts as series 1), with the answers
// step 2 got for the rows; `motivos` takes the reason of each number's first unknown answer.
QMap<qint64, QList<TTracoNumero>> TracosDasNotas(TMemTable& notas, int tpAmbAuditado,
                                                 const QMap<TMemTable::Bookmark, TRespostaConsulta>& respostas,
                                                 QMap<qint64, QString>* motivos)
{
    QMap<qint64, QList<TTracoNumero>> tracos;
    const int fNota = notas.FieldIndex(QStringLiteral("ID_NOTA"));
    const int fChave = notas.FieldIndex(QStringLiteral("CD_CHAVE"));
    const int fAmbiente = notas.FieldIndex(QStringLiteral("TP_AMBIENTE"));
    const int fConfirmada = notas.FieldIndex(QStringLiteral("TP_CONFIRMADA"));
    const int fCancelada = notas.FieldIndex(QStringLiteral("TP_CANCELADA"));
    for (int r = 0; notas.Active() && r < notas.RecordCount(); ++r) {
        const int serie = SerieDaChave(notas.ValueAt(r, fChave).toString());
        if (serie >= 0 && serie != 1)
            continue;
        TTracoNumero t;
        const QVariant ambiente = notas.ValueAt(r, fAmbiente);
        t.tpAmb = ambiente.isNull() ? tpAmbAuditado : ambiente.toInt();
        // A key no file and no answer placed in an environment may be of the audited one: it
        // leaves its number undecided there.
        const bool semAmbiente = !ambiente.isNull() && t.tpAmb == kAmbienteDesconhecido;
        if (semAmbiente)
            t.tpAmb = tpAmbAuditado;
        t.usada = notas.ValueAt(r, fConfirmada).toBool() || notas.ValueAt(r, fCancelada).toBool();
        t.contingencia = EmitidaEmContingenciaOffLine(notas, r);
        const qint64 numero = notas.ValueAt(r, fNota).toLongLong();
        if (!respostas.isEmpty()) {
            notas.SetRecNo(r);
            const auto resposta = respostas.constFind(notas.GetBookmark());
            if (resposta != respostas.constEnd()) {
                t.usada = t.usada || resposta->outraChave;
                t.incerta = resposta->incerta || semAmbiente;
                if (motivos && t.incerta && t.tpAmb == tpAmbAuditado && !motivos->contains(numero))
                    motivos->insert(numero, resposta->motivo);
            }
        }
        tracos[numero].append(t);
    }
    return tracos;
}

QSet<qint64> Usados(const QMap<qint64, QList<TTracoNumero>>& tracos, int tpAmbAuditado)
{
    QSet<qint64> usados;
    for (auto it = tracos.constBegin(); it != tracos.constEnd(); ++it) {
        if (Usado(*it, tpAmbAuditado))
            usados.insert(it.key());
    }
    return usados;
}

}  // namespace

QSet<qint64> NumerosUsados(TMemTable& notas, int tpAmbAuditado)
{
    return Usados(TracosDasNotas(notas, tpAmbAuditado, {}, nullptr), tpAmbAuditado);
}

TDestinoNumero DecidirNumero(const QList<TTracoNumero>& tracos, int tpAmbAuditado, TProvaInutilizacao prova)
{
    if (Usado(tracos, tpAmbAuditado))
        return TDestinoNumero::Usado;
    for (const TTracoNumero& t : tracos) {
        if (t.tpAmb == tpAmbAuditado && t.incerta)
            return TDestinoNumero::Indeciso;
    }
    return prova == TProvaInutilizacao::Inteira ? TDestinoNumero::Inutilizado : TDestinoNumero::Inutilizar;
}

QList<TNotaNaoTransmitida> ApurarFalhas(TMemTable& notas, TMemTable& inutilizacoes, const TConsultar& consultar,
                                        int tpAmbAuditado, const QMap<qint64, TInutilizacaoGravada>& gravadas,
                                        const std::function<void()>& depoisDaLinha,
                                        QList<TFalhaInutilizacao>* indecisos,
                                        QList<TInutilizacaoDesmentida>* desmentidas,
                                        const QSet<qint64>& usadosEmEventos, QString* saltosDemais)
{
    // The grid follows the rows once, at the end, not at every move through them.
    struct Controles {
        TMemTable& t;
        explicit Controles(TMemTable& tabela) : t(tabela) { t.DisableControls(); }
        ~Controles() { t.EnableControls(); }
    } controles(notas);

    // Every row gets its answer first; numbers are decided afterwards, each once.
    QList<TNotaNaoTransmitida> naoTransmitidas;
    QMap<TMemTable::Bookmark, TRespostaConsulta> respostas;
    bool auditadaPelaResposta = false;  // a key of unknown environment is the audited one's
    const std::vector<TMemTable::Bookmark> linhas = Linhas(notas);
    QElapsedTimer janela;
    janela.start();
    for (const TMemTable::Bookmark linha : linhas) {
        if (!notas.BookmarkValid(linha))
            continue;
        notas.GotoBookmark(linha);
        if (!notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean()) {
            const QString chave = notas.FieldByName(QStringLiteral("CD_CHAVE")).AsString();
            const TRespostaConsulta resposta = consultar(chave);
            respostas.insert(linha, resposta);
            notas.GotoBookmark(linha);
            auditadaPelaResposta = DefinirAmbienteDaResposta(notas, resposta) == tpAmbAuditado || auditadaPelaResposta;
            if (resposta.conhecida)
                ConfirmarNota(notas, resposta);
            else if (EmitidaEmContingenciaOffLine(notas, notas.RecNo())) {
                naoTransmitidas.append({notas.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), chave});
            }
        }
        // The window is kept alive a few times a second, not after every row: a repaint costs
        // far more than a row that asks nothing.
        if (depoisDaLinha && janela.elapsed() >= kIntervaloJanelaMs) {
            depoisDaLinha();
            janela.restart();
        }
    }

    // The numbers a widened range adds are gaps of the audited environment, whatever else holds them.
    QSet<qint64> saltosNovos;
    if (auditadaPelaResposta) {
        QString erro;
        saltosNovos = SaltosDoAmbienteAuditado(notas, inutilizacoes, tpAmbAuditado, usadosEmEventos, erro);
        if (saltosDemais)
            *saltosDemais = erro;
    }
    QMap<qint64, QString> motivos;
    QMap<qint64, QList<TTracoNumero>> tracos = TracosDasNotas(notas, tpAmbAuditado, respostas, &motivos);
    for (const qint64 numero : saltosNovos)
        tracos[numero];
    for (const qint64 numero : usadosEmEventos) {
        TTracoNumero t;
        t.tpAmb = tpAmbAuditado;
        t.usada = true;
        tracos[numero].append(t);
    }

    // A stored result whose range covers a number now shown used proves nothing for any number of
    // it; a voiding row it filled is pending again.
    const QSet<qint64> usados = Usados(tracos, tpAmbAuditado);
    QMap<qint64, TInutilizacaoGravada> validas = gravadas;
    QSet<QString> vistos;
    QSet<QString> recusados;
    for (const TInutilizacaoGravada& g : gravadas) {
        if (vistos.contains(g.arquivo))
            continue;  // each result once, whatever the numbers it stands for
        vistos.insert(g.arquivo);
        if (const qint64 usado = UsadoNaFaixa(usados, g.inicial, g.final)) {
            recusados.insert(g.arquivo);
            if (desmentidas)
                desmentidas->append({g, usado});
        }
    }
    if (!recusados.isEmpty()) {
        validas.removeIf([&](const auto it) { return recusados.contains(it->arquivo); });
        for (const TMemTable::Bookmark linha : Linhas(inutilizacoes)) {
            inutilizacoes.GotoBookmark(linha);
            const QString arquivo = inutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString();
            if (arquivo.isEmpty() || !recusados.contains(arquivo))
                continue;
            inutilizacoes.Edit();
            for (const char* campo : {"CD_PROTOCOLO", "DT_RECIBO", "TX_JUSTIFICATIVA", "TX_ARQUIVO", "TX_RETORNO"})
                inutilizacoes.FieldByName(QString::fromLatin1(campo)).Clear();
            inutilizacoes.Post();
        }
    }

    QMap<qint64, TInutilizacaoGravada> feitas;
    for (auto it = tracos.constBegin(); it != tracos.constEnd(); ++it) {
        const qint64 numero = it.key();
        const bool doAmbiente = saltosNovos.contains(numero) ||
                                std::any_of(it->begin(), it->end(),
                                            [&](const TTracoNumero& t) { return t.tpAmb == tpAmbAuditado; });
        if (!doAmbiente)
            continue;  // another environment's number: listed, never voided
        const auto gravada = validas.constFind(numero);
        const TProvaInutilizacao prova =
            gravada == validas.constEnd() ? TProvaInutilizacao::Nenhuma : TProvaInutilizacao::Inteira;
        switch (DecidirNumero(*it, tpAmbAuditado, prova)) {
        case TDestinoNumero::Indeciso:
            if (indecisos)
                indecisos->append({numero, motivos.value(numero)});
            [[fallthrough]];
        case TDestinoNumero::Usado:
            // A pending voiding row queued earlier for it (a run of this step before the authority
            // knew the invoice) is taken back.
            while (inutilizacoes.Active() && inutilizacoes.Locate(QStringLiteral("NR_INU"), numero) &&
                   inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).IsNull())
                inutilizacoes.Delete();
            break;
        case TDestinoNumero::Inutilizado:
            feitas.insert(numero, *gravada);
            MarcarParaInutilizar(inutilizacoes, numero);
            break;
        case TDestinoNumero::Inutilizar:
            MarcarParaInutilizar(inutilizacoes, numero);
            break;
        }
    }
    AplicarInutilizacoesGravadas(inutilizacoes, feitas);
    return naoTransmitidas;
}

QString MensagemIndecisos(const QList<TFalhaInutilizacao>& numeros) { return MensagemNumeros(kMsgIndecisos, numeros); }

QList<TFalhaInutilizacao> EventosDeNotasDesconhecidas(const QList<TEventoRegistrado>& eventos,
                                                      const QMap<QString, TRespostaConsulta>& respostas)
{
    QList<TFalhaInutilizacao> numeros;
    QSet<QString> vistas;
    for (const TEventoRegistrado& e : eventos) {
        const auto resposta = respostas.constFind(e.chave);
        if (resposta == respostas.constEnd() || resposta->conhecida || resposta->outraChave || resposta->incerta ||
            vistas.contains(e.chave))
            continue;
        vistas.insert(e.chave);
        QString motivo = QStringLiteral("chave %1: a SEFAZ não conhece a nota (%2), mas registrou %3 (%4)")
                             .arg(e.chave, resposta->motivo.isEmpty() ? QStringLiteral("217") : resposta->motivo,
                                  e.descricao.isEmpty() ? QStringLiteral("um evento dela")
                                                        : QStringLiteral("o evento %1").arg(e.descricao),
                                  QDir::toNativeSeparators(e.arquivo));
        if (e.epec)
            motivo += QStringLiteral("; a nota emitida em EPEC ainda precisa ser transmitida");
        numeros.append({e.numero, motivo});
    }
    return numeros;
}

QString MensagemEventosSemNota(const QList<TFalhaInutilizacao>& numeros)
{
    return MensagemNumeros(kMsgEventosSemNota, numeros);
}

QString MensagemContingencia(const QList<TNotaNaoTransmitida>& notas)
{
    QString texto = kMsgContingencia;
    for (const TNotaNaoTransmitida& n : notas)
        texto += QStringLiteral("\nNúmero %1: chave %2").arg(n.numero).arg(n.chave);
    return texto;
}

namespace {

// Keeps the answer of a voiding whose result could not be stored (or that answered another
// request) in its folder, under a name of its own: base + "-" + the time in milliseconds (and a
// count, when taken) + ".xml", so no answer kept earlier is replaced; when that folder refuses it,
// in each of `outras` in turn the same way. Says where it went; the file's path goes to `caminho`
// when given and written.
QString GuardarResposta(const QString& pasta, const QString& base, const QString& xml, QString* caminho = nullptr,
                        const QStringList& outras = {})
{
    QStringList recusas;
    for (const QString& onde : QStringList{pasta} + outras) {
        if (onde.isEmpty())
            continue;
        try {
            if (!QDir().mkpath(onde))
                throw EFileError(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(onde));
            const QString marca = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
            QString arquivo = QDir(onde).filePath(QStringLiteral("%1-%2.xml").arg(base, marca));
            for (int n = 2; QFileInfo::exists(arquivo) || QFileInfo(arquivo).isSymLink(); ++n)
                arquivo = QDir(onde).filePath(QStringLiteral("%1-%2-%3.xml").arg(base, marca).arg(n));
            WriteFileAtomic(arquivo, xml.toUtf8());
            if (caminho)
                *caminho = arquivo;
            return QStringLiteral("a resposta da SEFAZ foi guardada em \"%1\"").arg(QDir::toNativeSeparators(arquivo));
        } catch (const std::exception& e) {
            recusas << MensagemDeExcecao(e);
        }
    }
    std::fprintf(stderr, "%s\n", xml.toUtf8().constData());
    std::fflush(stderr);
    return QStringLiteral("a resposta da SEFAZ não pôde ser guardada (%1) e foi escrita na saída de erros")
        .arg(recusas.join(QStringLiteral("; ")));
}

// What names a number voided whose result lies in temp, not in the voiding folder.
QString InutilizadaEmTemp(const QString& protocolo, const QString& arquivo)
{
    return QStringLiteral("inutilizado com o protocolo %1; o resultado está em \"%2\"")
        .arg(protocolo == kProtocoloJaInutilizado ? QStringLiteral("(já inutilizado)") : protocolo,
             QDir::toNativeSeparators(ShownName(arquivo)));
}

}  // namespace

QList<TFalhaInutilizacao> InutilizarPendentes(TMemTable& inutilizacoes, TNFeInutilizacao& cliente,
                                              const std::function<QString()>& cnpj, int ano,
                                              const QString& pastaRespostas,
                                              const std::function<QString(qint64 numero)>& retencao,
                                              QList<TFalhaInutilizacao>& retidos,
                                              const std::function<QString(qint64 numero)>& antesDoPedido,
                                              QList<TResultadoGuardado>* guardados,
                                              const QList<TFalhaInutilizacao>& anteriores,
                                              const TResultadoRecebido& recebido)
{
    // Each number once, in its last state: what earlier passes left failed, until asked again.
    QList<TFalhaInutilizacao> falhas = anteriores;
    const auto esquecer = [&](qint64 numero) { falhas.removeIf([&](const TFalhaInutilizacao& f) { return f.numero == numero; }); };
    // The numbers this call voided whose results went to pastaRespostas: a stop names them too.
    QList<TFalhaInutilizacao> emTemp;
    const auto dizerSeInterrompida = [&] {
        QStringList textos;
        if (!falhas.isEmpty())
            textos << MensagemPendentes(falhas);
        if (!emTemp.isEmpty())
            textos << MensagemInutilizadasEmTemp(emTemp);
        DizerSeInterrompida(textos.join(QLatin1Char('\n')));
    };
    const auto ditas = qScopeGuard([] { DizerSeInterrompida({}); });
    const std::vector<TMemTable::Bookmark> linhas = Linhas(inutilizacoes);
    const auto pendente = [&] { return inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).IsNull(); };
    const auto numeroDaLinha = [&] { return inutilizacoes.FieldByName(QStringLiteral("NR_INU")).AsInteger(); };
    static const char* const kTextosDoResultado[] = {"CD_PROTOCOLO", "TX_JUSTIFICATIVA", "TX_ARQUIVO", "TX_RETORNO"};

    // The row of each number voided already: a number is asked once, however often it was queued.
    QMap<qint64, TMemTable::Bookmark> inutilizadas;
    for (const TMemTable::Bookmark linha : linhas) {
        inutilizacoes.GotoBookmark(linha);
        if (!pendente() && !inutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString().isEmpty() &&
            !inutilizadas.contains(numeroDaLinha()))
            inutilizadas.insert(numeroDaLinha(), linha);
    }
    // Why nothing more is asked in this call: the disk cannot take more results.
    QString semEspaco;
    // Every pending number passes the check before the first request goes.
    QSet<qint64> vistos;
    QSet<qint64> barrados;
    for (const TMemTable::Bookmark linha : linhas) {
        inutilizacoes.GotoBookmark(linha);
        const qint64 numero = numeroDaLinha();
        if (!pendente() || inutilizadas.contains(numero) || vistos.contains(numero))
            continue;
        vistos.insert(numero);
        if (const QString motivo = retencao(numero); !motivo.isEmpty()) {
            barrados.insert(numero);
            retidos.append({numero, motivo});
        }
    }

    for (const TMemTable::Bookmark linha : linhas) {
        inutilizacoes.GotoBookmark(linha);
        if (!pendente())
            continue;
        const qint64 numero = numeroDaLinha();
        if (const auto feita = inutilizadas.constFind(numero); feita != inutilizadas.constEnd()) {
            inutilizacoes.GotoBookmark(*feita);
            const double recibo = inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).AsDateTime();
            QStringList textos;
            for (const char* campo : kTextosDoResultado)
                textos << inutilizacoes.FieldByName(QString::fromLatin1(campo)).AsString();
            inutilizacoes.GotoBookmark(linha);
            inutilizacoes.Edit();
            inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(recibo);
            for (qsizetype i = 0; i < textos.size(); ++i)
                inutilizacoes.FieldByName(QString::fromLatin1(kTextosDoResultado[i])).SetAsString(textos[i]);
            inutilizacoes.Post();
            esquecer(numero);
            continue;
        }
        if (barrados.contains(numero))
            continue;
        // After a stop, the program ends here, before the next number.
        AtenderEncerramento();
        // Nothing is asked whose result the disk may not take: once a result could be kept
        // nowhere, or the room held for the results is no longer whole, the rest waits for the
        // next run.
        if (semEspaco.isEmpty() && !EspacoDosResultadosInteiro())
            semEspaco = QStringLiteral("não foi pedido: o disco da pasta do programa ficou sem espaço para guardar mais "
                                       "resultados de inutilização (resta só o espaço reservado para eles); nada mais é "
                                       "pedido à SEFAZ nesta execução, e a próxima execução pede este número");
        if (!semEspaco.isEmpty()) {
            barrados.insert(numero);
            retidos.append({numero, semEspaco});
            continue;
        }
        if (antesDoPedido) {
            if (const QString motivo = antesDoPedido(numero); !motivo.isEmpty()) {
                barrados.insert(numero);
                retidos.append({numero, motivo});
                continue;
            }
            inutilizacoes.GotoBookmark(linha);
        }
        cliente.CNPJ = cnpj();
        cliente.SetJustificativa(kJustificativaSalto);
        cliente.Ano = ano;
        cliente.Modelo = 65;
        cliente.Serie = 1;
        cliente.NumeroInicial = static_cast<int>(numero);
        cliente.NumeroFinal = static_cast<int>(numero);

        QString erro;
        bool falhou = false;
        // A stop waits for the answer and its storing, in the voiding folder or in its stead; the
        // run prints the protocol as soon as the stop is taken.
        std::optional<TPedidoEmCurso> emCurso;
        // the voiding folder: tried again, under a name of its own, when pastaRespostas refuses the result
        QString pastaDoResultado;
        {
            emCurso.emplace(QStringLiteral("inutilização do número %1").arg(numero));
            cliente.OnRespostaLida = [&] {
                // Kept as it arrived, whatever the disk does with it.
                if (recebido)
                    recebido(numero, cliente.XML_ProcInutNFe().toUtf8(), QString());
                // The result is written next: in the room held for it.
                CederEspacoParaResultado();
                emCurso->Recebido(QStringLiteral("a SEFAZ inutilizou o número %1 (série %2, modelo %3, CNPJ %4) com o "
                                                 "protocolo %5 em %6")
                                      .arg(numero)
                                      .arg(cliente.Serie)
                                      .arg(cliente.Modelo)
                                      .arg(cliente.CNPJ, cliente.Protocolo, FormatDateTimeBr(cliente.dhRecbto())));
            };
            // The result's own room is held before the request goes: whoever fills the disk
            // meanwhile, what the authority answers has its place.
            QString semLugar;
            cliente.OnPedidoPronto = [&](const QString& resultado) {
                pastaDoResultado = QFileInfo(resultado).absolutePath();
                if (!GuardarLugarDoResultado(resultado, semLugar))
                    throw Exception(semLugar);
            };
            try {
                cliente.Executar();
            } catch (...) {
                falhou = true;
                erro = TGuard::MessageOf(std::current_exception());
            }
            cliente.OnRespostaLida = nullptr;
            cliente.OnPedidoPronto = nullptr;
            ReleaseHeldWrite();
            if (!semLugar.isEmpty()) {
                semEspaco = QStringLiteral("não foi pedido: %1; nada mais é pedido à SEFAZ nesta execução, e a "
                                           "próxima execução pede este número")
                                .arg(semLugar);
                barrados.insert(numero);
                retidos.append({numero, semEspaco});
                continue;
            }
        }

        // Voided, but its result could not be stored (a full disk, a read-only share): after a call
        // that raised, neither the protocol nor the file name stands. The number is failed, and the
        // authority's answer is kept elsewhere so the protocol is not lost.
        QString protocolo = cliente.Protocolo;
        QString arquivo = cliente.NomeArquivo;
        // An answer for another request (another number, series, year...) proves nothing of this
        // number: it fails, and the answer is kept apart, never under the number's name.
        if (!falhou && !cliente.RespostaPropria()) {
            falhou = true;
            erro = cliente.Msg + QStringLiteral("; ") +
                   GuardarResposta(pastaRespostas, cliente.GerarPrefixoArquivo() + QStringLiteral("-inu"), cliente.RetWS);
            protocolo.clear();
            arquivo.clear();
        }
        const bool semResultado = !falhou && cliente.cStat() == 102 && arquivo.isEmpty();
        // The accepted result kept in pastaRespostas in the voiding folder's stead: the number is
        // voided, and that file is its result.
        QString emSeuLugar;
        if (falhou || semResultado) {
            if (semResultado)
                erro = QStringLiteral("o resultado da inutilização não foi gravado");
            if (!cliente.XML_ProcInutNFe().isEmpty()) {
                QString guardado;
                erro += QStringLiteral("; ") + (cliente.Protocolo.isEmpty()
                                                    ? QString()
                                                    : QStringLiteral("número inutilizado na SEFAZ com o protocolo %1; ")
                                                          .arg(cliente.Protocolo)) +
                        GuardarResposta(pastaRespostas, cliente.GerarPrefixoArquivo() + QStringLiteral("-procInutNFe"),
                                        cliente.XML_ProcInutNFe(), &guardado, {pastaDoResultado});
                const bool aceito =
                    cliente.RespostaPropria() && cliente.cStat() == 102 && !cliente.Protocolo.isEmpty();
                if (aceito && !guardado.isEmpty())
                    emSeuLugar = guardado;
                else if (guardados && !guardado.isEmpty())
                    guardados->append({numero, guardado, cliente.CNPJ, cliente.Modelo, cliente.Serie, ano});
                if (recebido && aceito && !guardado.isEmpty())
                    recebido(numero, cliente.XML_ProcInutNFe().toUtf8(), guardado);
                // Kept nowhere: its protocol is only in this run's output, and nothing more is asked.
                if (guardado.isEmpty() && !cliente.Protocolo.isEmpty()) {
                    erro += QStringLiteral("; o protocolo %1 só existe nesta saída: guarde-o").arg(cliente.Protocolo);
                    semEspaco = QStringLiteral("não foi pedido: o resultado da inutilização do número %1 não pôde ser "
                                               "guardado em nenhuma pasta, e seu protocolo só existe nesta saída; nada "
                                               "mais é pedido à SEFAZ nesta execução, e a próxima execução pede este "
                                               "número")
                                    .arg(numero);
                }
            }
            falhou = emSeuLugar.isEmpty();
            protocolo = falhou ? QString() : cliente.Protocolo;
            arquivo = emSeuLugar;
        }
        emCurso.reset();

        // Voided before (a run that stopped after the request, or another program): the number is
        // done. The result stored then, which the client keeps, gives the protocol when it has one.
        if (!falhou && JaInutilizado(cliente.cStat()) && protocolo.isEmpty()) {
            TInutilizacaoLida guardada;
            if (!cliente.NomeArquivo.isEmpty() && LerInutilizacaoGravada(cliente.NomeArquivo, guardada))
                protocolo = guardada.resultado.protocolo;
            if (protocolo.isEmpty())
                protocolo = kProtocoloJaInutilizado;
        }

        // A failed call keeps no protocol or file and the receipt time it got (zero until an answer
        // was read), so the row reads as failed rather than pending, with the error as its reason.
        inutilizacoes.GotoBookmark(linha);
        inutilizacoes.Edit();
        inutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(protocolo);
        inutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(cliente.dhRecbto());
        inutilizacoes.FieldByName(QStringLiteral("TX_JUSTIFICATIVA")).SetAsString(cliente.Justificativa());
        inutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        inutilizacoes.FieldByName(QStringLiteral("TX_RETORNO"))
            .SetAsString(falhou                ? erro
                         : emSeuLugar.isEmpty() ? cliente.Msg
                                                : QStringLiteral("%1; resultado guardado em \"%2\"")
                                                      .arg(cliente.Msg, QDir::toNativeSeparators(emSeuLugar)));
        inutilizacoes.Post();
        if (!protocolo.isEmpty())
            inutilizadas.insert(numero, linha);
        if (!emSeuLugar.isEmpty()) {
            emTemp.append({numero, InutilizadaEmTemp(protocolo, emSeuLugar)});
            dizerSeInterrompida();
        }
        if (recebido && !falhou && cliente.cStat() == 102 && !protocolo.isEmpty() && !arquivo.isEmpty())
            recebido(numero, cliente.XML_ProcInutNFe().toUtf8(), arquivo);
        esquecer(numero);
        if (protocolo.isEmpty()) {
            QString motivo = falhou ? erro : cliente.Msg;
            if (!falhou && cliente.cStat() != 0)
                motivo = QStringLiteral("%1 - %2").arg(cliente.cStat()).arg(motivo);
            // The authority may have voided it: the rerun learns which.
            if (falhou && erro.contains(kMsgEnviadaSemResposta))
                motivo = QStringLiteral("indeciso: o pedido de inutilização foi enviado à SEFAZ e ficou sem resposta; "
                                        "não se sabe se o número foi inutilizado, e a próxima execução pergunta (%1)")
                             .arg(erro.simplified());
            falhas.append({numero, motivo.isEmpty() ? QStringLiteral("sem resposta") : motivo});
            // A stop that ends the run before the step's message says them.
            dizerSeInterrompida();
        }
    }
    return falhas;
}

QList<TFalhaInutilizacao> InutilizadasEmTemp(const TMemTable& inutilizacoes, const QString& pastaTemp,
                                             const QSet<qint64>& numeros)
{
    QList<TFalhaInutilizacao> out;
    if (!inutilizacoes.Active())
        return out;
    const QString pasta = QDir::cleanPath(pastaTemp) + QLatin1Char('/');
    const int fNumero = inutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
    const int fProtocolo = inutilizacoes.FieldIndex(QStringLiteral("CD_PROTOCOLO"));
    const int fArquivo = inutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
    for (int r = 0; r < inutilizacoes.RecordCount(); ++r) {
        const qint64 numero = inutilizacoes.ValueAt(r, fNumero).toLongLong();
        const QString protocolo = inutilizacoes.ValueAt(r, fProtocolo).toString();
        const QString arquivo = inutilizacoes.ValueAt(r, fArquivo).toString();
        if (!numeros.contains(numero) || protocolo.isEmpty() || !QDir::cleanPath(arquivo).startsWith(pasta) ||
            std::any_of(out.cbegin(), out.cend(), [&](const TFalhaInutilizacao& f) { return f.numero == numero; }))
            continue;
        out.append({numero, InutilizadaEmTemp(protocolo, arquivo)});
    }
    return out;
}

QString MensagemInutilizadasEmTemp(const QList<TFalhaInutilizacao>& numeros)
{
    return MensagemNumeros(kMsgInutilizadasEmTemp, numeros);
}

QList<TFalhaInutilizacao> InutilizadasSemProtocolo(const TMemTable& inutilizacoes)
{
    QList<TFalhaInutilizacao> numeros;
    if (!inutilizacoes.Active())
        return numeros;
    QSet<qint64> vistos;
    for (int row = 0; row < inutilizacoes.RecordCount(); ++row) {
        const qint64 numero = Valor(inutilizacoes, row, "NR_INU").toLongLong();
        if (Valor(inutilizacoes, row, "CD_PROTOCOLO").toString() != kProtocoloJaInutilizado || vistos.contains(numero))
            continue;
        vistos.insert(numero);
        numeros.append({numero, Valor(inutilizacoes, row, "TX_RETORNO").toString()});
    }
    return numeros;
}

QString MensagemSemProtocolo(const QList<TFalhaInutilizacao>& numeros)
{
    return MensagemNumeros(kMsgSemProtocolo, numeros);
}

QString GuardarRespostaDaChave(const QString& arquivoDaLinha, const QString& chave, const QString& resposta,
                               const QString& pastaReserva, QString* erro)
{
    QByteArray xml = resposta.toUtf8();
    if (!xml.startsWith("<?xml"))
        xml.prepend("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    const QString nome = chave + QStringLiteral("-sit.xml");
    QStringList motivos;
    for (const QString& pasta : {arquivoDaLinha.isEmpty() ? QString() : QFileInfo(arquivoDaLinha).path(), pastaReserva}) {
        if (pasta.isEmpty())
            continue;
        QString motivo;
        const QString arquivo = QDir(pasta).filePath(nome);
        if (pasta == pastaReserva && !QDir().mkpath(pasta))
            motivo = QStringLiteral("a pasta \"%1\" não pôde ser criada").arg(QDir::toNativeSeparators(pasta));
        else if (TryWriteFileAtomic(arquivo, xml, &motivo))
            return arquivo;
        motivos << motivo;
    }
    if (erro)
        *erro = motivos.join(QStringLiteral("; "));
    return {};
}

QString MensagemSemDocumento(const QList<TFalhaInutilizacao>& notas) { return MensagemNumeros(kMsgSemDocumento, notas); }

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

// How the row's invoice is shown used, for the operator; empty when it is not.
QString EstadoDaNota(const TMemTable& notas, int row)
{
    if (Valor(notas, row, "TP_CANCELADA").toBool())
        return QStringLiteral("cancelada");
    if (Valor(notas, row, "TP_CONFIRMADA").toBool())
        return QStringLiteral("confirmada pela SEFAZ");
    if (EmitidaEmContingenciaOffLine(notas, row))
        return QStringLiteral("emitida em contingência off-line");
    return QString();
}

// The invoice row is of series 1 (a row without a key counts as such) of the audited environment,
// or with `desconhecido` of none a file shows.
bool DaSerieAuditada(const TMemTable& notas, int r, int tpAmbAuditado, bool desconhecido)
{
    const int serie = SerieDaChave(Valor(notas, r, "CD_CHAVE").toString());
    const QVariant ambiente = Valor(notas, r, "TP_AMBIENTE");
    const int tpAmb = ambiente.isNull() ? tpAmbAuditado : ambiente.toInt();
    return (serie < 0 || serie == 1) && (tpAmb == tpAmbAuditado || (desconhecido && tpAmb == kAmbienteDesconhecido));
}

// The registered events that show the number used in series 1, for the operator.
QStringList EventosDoNumero(const QList<TEventoRegistrado>& eventos, qint64 numero)
{
    QStringList quem;
    for (const TEventoRegistrado& e : eventos) {
        if (e.numero == numero && SerieDaChave(e.chave) == 1)
            quem << QStringLiteral("evento %1 registrado pela SEFAZ para a chave %2 (%3)")
                        .arg(e.descricao, e.chave, QDir::toNativeSeparators(e.arquivo));
    }
    return quem;
}

QList<TFalhaInutilizacao> DigitadosUsados(const QList<qint64>& digitados, TMemTable& notas, int tpAmbAuditado,
                                          const QList<TEventoRegistrado>& eventos,
                                          const QSet<qint64>& usadosEmEventos, QList<qint64>* livres)
{
    const QSet<qint64> usados = NumerosUsados(notas, tpAmbAuditado) | usadosEmEventos;
    QList<TFalhaInutilizacao> recusados;
    QSet<qint64> nomeados;
    for (const qint64 numero : digitados) {
        if (!usados.contains(numero)) {
            if (livres)
                livres->append(numero);
            continue;
        }
        if (nomeados.contains(numero))
            continue;
        nomeados.insert(numero);
        // What uses it: the rows of its number in the audited environment and series 1.
        QStringList quem;
        for (int r = 0; notas.Active() && r < notas.RecordCount(); ++r) {
            if (Valor(notas, r, "ID_NOTA").toLongLong() != numero || !DaSerieAuditada(notas, r, tpAmbAuditado, false))
                continue;
            const QString estado = EstadoDaNota(notas, r);
            if (!estado.isEmpty())
                quem << QStringLiteral("NFC-e de chave %1, %2").arg(Valor(notas, r, "CD_CHAVE").toString(), estado);
        }
        if (usadosEmEventos.contains(numero))
            quem << EventosDoNumero(eventos, numero);
        recusados.append({numero, quem.isEmpty() ? QStringLiteral("usado pelas notas do mês") : quem.join(QStringLiteral("; "))});
    }
    return recusados;
}

QString MensagemDigitadosUsados(const QList<TFalhaInutilizacao>& numeros)
{
    return MensagemNumeros(kMsgDigitadosUsados, numeros);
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
