#include "app/frm_kontar.h"

#include "app/arquivo_da_loja.h"
#include "app/dialogs.h"
#include "app/passos_etapas.h"
#include "app/plataforma.h"
#include "app/sem_operador.h"
#include "app/sinais.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_status.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace fiscal::app {

namespace {

TRespostaConsulta Consultar(TNFeConsulta& consulta, TNotasFiscais& notas, const QString& chave)
{
    consulta.SetNFeChave(chave);
    // An invoice read from a file holding others too (a batch) is written apart when authorised:
    // its row then names that file.
    NotaFiscal* nota = notas.DaChave(chave);
    const bool deLote = nota && nota->NotasNoArquivo() > 1;
    TRespostaConsulta resposta;
    // A stop waits for the answer and its storing; the protocol is said as soon as the stop is
    // taken, before it is stored.
    const QString daNota = QStringLiteral("nota %1 (chave %2)").arg(chave.mid(25, 9).toLongLong()).arg(chave);
    TPedidoEmCurso emCurso(QStringLiteral("consulta da ") + daNota);
    consulta.OnRespostaLida = [&] {
        // The invoice is written next: in the room held for the results when the disk is full.
        CederEspacoParaResultado();
        emCurso.Recebido(QStringLiteral("a SEFAZ respondeu à consulta da %1: %2 - %3, protocolo %4 em %5")
                             .arg(daNota)
                             .arg(consulta.cStat())
                             .arg(consulta.XMotivo(), consulta.Protocolo(), FormatDateTimeBr(consulta.DhRecbto())));
    };
    const auto retomar = qScopeGuard([&] {
        consulta.OnRespostaLida = nullptr;
        EspacoDosResultadosInteiro();
    });
    try {
        resposta.conhecida = consulta.Executar();
    } catch (const std::exception& e) {
        // The authority answered with a protocol, but the invoice could not be written with it (its
        // folder refuses writing, a full disk): the answer is kept in "temp", or printed, and the
        // error says where.
        if (!consulta.RespostaPropria() || consulta.Protocolo().isEmpty() || consulta.RetWS.isEmpty())
            throw;
        QString erro;
        const QString guardada = GuardarRespostaDaChave(
            QString(), chave, consulta.RetWS, QDir(ApplicationPath()).filePath(QStringLiteral("temp")), &erro);
        QString onde;
        if (!guardada.isEmpty()) {
            onde = QStringLiteral("a resposta da SEFAZ, com o protocolo, foi guardada em \"%1\"")
                       .arg(QDir::toNativeSeparators(guardada));
        } else {
            std::fprintf(stderr, "%s\n", consulta.RetWS.toUtf8().constData());
            std::fflush(stderr);
            onde = QStringLiteral("a resposta da SEFAZ, com o protocolo, não pôde ser guardada (%1) e foi escrita na "
                                  "saída de erros")
                       .arg(erro);
        }
        throw ERORuNFeException::CreateDef(MensagemDeExcecao(e) + QStringLiteral("; ") + onde);
    }
    resposta.protocolo = consulta.Protocolo();
    resposta.dhRecbto = consulta.DhRecbto();
    // Not found is 217 alone; 613 and 562 say the number is used under another key; any other
    // answer, or one not for this key and environment, says nothing of the invoice.
    if (!consulta.RespostaPropria()) {
        resposta.conhecida = false;
        resposta.incerta = true;
        resposta.motivo = consulta.Msg;
    } else if (!resposta.conhecida) {
        resposta.outraChave = consulta.cStat() == 613 || consulta.cStat() == 562;
        resposta.incerta = !resposta.outraChave && consulta.cStat() != 217;
        resposta.motivo = QStringLiteral("%1 - %2").arg(consulta.cStat()).arg(consulta.XMotivo());
    }
    nota = notas.DaChave(chave);
    if (resposta.conhecida && deLote && nota && nota->NotasNoArquivo() <= 1 && IsRegularFile(nota->NomeArq()))
        resposta.arquivo = nota->NomeArq();
    // The invoice holds its protocol now: the answer an earlier run kept in temp in its stead goes.
    if (resposta.conhecida && nota)
        QFile::remove(QDir(ApplicationPath()).filePath(QStringLiteral("temp/%1-sit.xml").arg(chave)));
    return resposta;
}

// The consultation of a key in one environment: the configured one is changed for the call only.
TRespostaConsulta ConsultarNoAmbiente(TNFeConsulta& consulta, TNotasFiscais& notas, TWebServicesConf& ws,
                                      const QString& chave, int tpAmb)
{
    const TpcnTipoAmbiente configurado = ws.Ambiente;
    struct Restaurar {
        TWebServicesConf& ws;
        TpcnTipoAmbiente ambiente;
        ~Restaurar() { ws.Ambiente = ambiente; }
    } restaurar{ws, configurado};
    ws.Ambiente = tpAmb == 1 ? TpcnTipoAmbiente::taProducao : TpcnTipoAmbiente::taHomologacao;
    return Consultar(consulta, notas, chave);
}

// A key of the row's environment is asked there. A key whose environment no file shows is asked
// in the audited environment, then in the other: where the authority knows it (or its number under
// another key) is its environment; known in neither, its number stays undecided.
TRespostaConsulta ConsultarLinha(TNFeConsulta& consulta, TNotasFiscais& notas, TWebServicesConf& ws,
                                 const QString& chave, int tpAmbDaLinha, int tpAmbAuditado)
{
    if (tpAmbDaLinha == 1 || tpAmbDaLinha == 2)
        return ConsultarNoAmbiente(consulta, notas, ws, chave, tpAmbDaLinha);
    if (tpAmbDaLinha != kAmbienteDesconhecido)
        return Consultar(consulta, notas, chave);
    QStringList motivos;
    for (const int tpAmb : {tpAmbAuditado, tpAmbAuditado == 1 ? 2 : 1}) {
        TRespostaConsulta resposta = ConsultarNoAmbiente(consulta, notas, ws, chave, tpAmb);
        if (resposta.conhecida || resposta.outraChave) {
            resposta.tpAmb = tpAmb;
            return resposta;
        }
        motivos << QStringLiteral("%1: %2")
                       .arg(tpAmb == 1 ? QStringLiteral("produção") : QStringLiteral("homologação"), resposta.motivo);
    }
    TRespostaConsulta resposta;
    resposta.incerta = true;
    resposta.motivo = QStringLiteral("nenhum arquivo mostra o ambiente da chave %1, e a SEFAZ não a conhece em nenhum "
                                     "dos dois ambientes (%2)")
                          .arg(chave, motivos.join(QStringLiteral("; ")));
    return resposta;
}

bool TemLinhas(const dataset::TMemTable& t) { return t.Active() && !t.IsEmpty(); }

// A key the authority knows whose invoice the program does not hold whole (its row's file emptied,
// cut, or another file showing the key): the authority's answer, as received, is kept beside the
// row's file and takes the file's place in the archive. Answers the line naming it; empty for an
// invoice held whole.
QString GuardarSemDocumento(TNFeConsulta& consulta, TNotasFiscais& notas, const QString& chave,
                            const QString& arquivoDaLinha, TRespostaConsulta& resposta, const QString& pastaTemp)
{
    if (!resposta.conhecida || !resposta.arquivo.isEmpty() || notas.DaChave(chave))
        return {};
    QString erro;
    const QString guardada = GuardarRespostaDaChave(arquivoDaLinha, chave, consulta.RetWS, pastaTemp, &erro);
    const QString linha = QStringLiteral("\"%1\" não guarda a nota (chave %2)").arg(QDir::toNativeSeparators(ShownName(arquivoDaLinha)), chave);
    if (guardada.isEmpty())
        return linha + QStringLiteral("; a resposta da SEFAZ não pôde ser guardada (%1)").arg(erro);
    resposta.arquivo = guardada;
    return linha + QStringLiteral("; a resposta da SEFAZ, com o protocolo, foi guardada em \"%1\"")
                       .arg(QDir::toNativeSeparators(ShownName(guardada)));
}

// Of a key held in several versions (an edit signed again): the version whose digest the protocol
// carries took the protocol and goes to the archive in the row's place. With none, the authority's
// answer is kept as received beside the row's file and takes the file's place in the archive.
// Answers the line naming the number then; empty otherwise.
QString EscolherVersao(TNFeConsulta& consulta, const QString& chave, const QHash<QString, QString>& versoes,
                       const QString& arquivoDaLinha, TRespostaConsulta& resposta, const QString& pastaTemp)
{
    const QString digVal = consulta.protNFe().digVal;
    const QString daVersao = versoes.value(digVal);
    if (resposta.conhecida) {
        if (!daVersao.isEmpty() && resposta.arquivo.isEmpty() && daVersao != arquivoDaLinha)
            resposta.arquivo = daVersao;
        return {};
    }
    const QString alheio = QStringLiteral(": o digVal do protocolo não é o DigestValue da nota.");
    if (consulta.RespostaPropria() || digVal.isEmpty() || !daVersao.isEmpty() || !consulta.Msg.endsWith(alheio))
        return {};
    QString erro;
    const QString guardada = GuardarRespostaDaChave(arquivoDaLinha, chave, consulta.RetWS, pastaTemp, &erro);
    if (guardada.isEmpty())
        return {};
    QStringList arquivos;
    for (const QString& v : versoes)
        arquivos << QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(ShownName(v)));
    arquivos.sort();
    const int tpAmb = resposta.tpAmb;
    resposta = TRespostaConsulta{};
    resposta.conhecida = true;
    resposta.protocolo = consulta.protNFe().nProt;
    resposta.dhRecbto = consulta.protNFe().dhRecbto;
    resposta.arquivo = guardada;
    resposta.tpAmb = tpAmb;
    return QStringLiteral("nenhuma versão da nota (chave %1: %2) tem o DigestValue \"%3\" que o protocolo da SEFAZ "
                          "traz; a resposta da SEFAZ, com o protocolo, foi guardada em \"%4\"")
        .arg(chave, arquivos.join(QStringLiteral(", ")), digVal, QDir::toNativeSeparators(ShownName(guardada)));
}

// What a killed run left in the folders a step writes to: the hidden temporaries of the files
// this program writes there (XML results, the archives).
void LimparTemporarios(const QStringList& pastas, const std::function<bool(const QString& nome)>& nossos)
{
    QSet<QString> vistas;
    for (const QString& pasta : pastas) {
        if (pasta.isEmpty() || vistas.contains(pasta))
            continue;
        vistas.insert(pasta);
        RemoveStaleTemporaries(pasta, nossos);
    }
}

bool NomeDeXml(const QString& nome) { return nome.endsWith(QLatin1String(".xml")); }

// The mail's words before what changed since the run read it.
const QString kMsgMudancasDaExecucao =
    QStringLiteral("Atenção: arquivos do mês mudaram desde que esta execução os leu:");

// How many times step 3 goes over the pending numbers while the month held some of them for a while.
constexpr int kPassagensDoPasso3 = 3;

// base/yyyymm, as the month folders are laid out; never created here.
QString PastaDoMes(const QString& base, TDateTime data)
{
    return PathWithDelim(base) + QString::number(YearOf(data)) +
           QString::number(MonthOf(data)).rightJustified(2, QLatin1Char('0'));
}

// The voiding results filed in the next month's voiding folder since the collect (a run between
// two steps of the window) that prove a queued number voided, as the collect takes them: whole, the
// shop's, model 65, series 1, the audited environment, a year from the month's to now's, and no
// number of the range shown used. Each goes into `gravadas` for the numbers of `numeros` it covers.
void GravadasDesdeAColeta(const TMesColetado& mes, const QString& cnpj, const QSet<qint64>& usados,
                          const QList<qint64>& numeros, QMap<qint64, TInutilizacaoGravada>& gravadas)
{
    const int anoDoMes = mes.configuracao.ano % 100;
    const int anoAgora = NowLocal().date().year() % 100;
    for (const auto& [pasta, foto] : mes.fotoSeguinte) {
        if (pasta != TPastaSeguinte::Inutilizadas)
            continue;
        for (const TMudanca& m : MudancasDesde(foto)) {
            if (m.tipo != TMudanca::Tipo::Novo && m.tipo != TMudanca::Tipo::Mudou)
                continue;
            // Read as the gate reads it, which holds the month naming what cannot be read.
            QByteArray bytes;
            try {
                if (!LerDaLoja(m.arquivo, bytes))
                    continue;
            } catch (...) {
                continue;
            }
            TInutilizacaoLida lida;
            if (!LerInutilizacaoGravada(m.arquivo, bytes, lida))
                continue;
            const qint64 final = std::max(lida.inicial, lida.final);
            if (!lida.inteira || lida.modelo != 65 || lida.serie != 1 || OnlyNumber(lida.cnpj) != cnpj ||
                lida.tpAmb != mes.configuracao.tpAmb || lida.ano < anoDoMes || lida.ano > anoAgora ||
                UsadoNaFaixa(usados, lida.inicial, final) != 0)
                continue;
            for (const qint64 n : numeros) {
                if (n < lida.inicial || n > final)
                    continue;
                // The authority's protocol wins over "already voided" without one.
                const auto antes = gravadas.constFind(n);
                if (antes == gravadas.constEnd() || antes->protocolo == kProtocoloJaInutilizado)
                    gravadas.insert(n, lida.resultado);
            }
        }
    }
}

// The voiding results of the month's folders a collect that could not audit the month read, each
// with its numbers, environment and shop: what the run knows of them.
QString InutilizacoesDasPastas(const QList<TfrmKontar::TInutilizacaoNaPasta>& inutilizacoes)
{
    if (inutilizacoes.isEmpty())
        return QStringLiteral("Nenhuma inutilização foi lida nas pastas do mês, e os números do mês não foram "
                              "apurados.");
    QStringList itens;
    for (const TfrmKontar::TInutilizacaoNaPasta& i : inutilizacoes)
        itens << QStringLiteral("%1, ambiente de %2, CNPJ %3%4, em \"%5\"")
                     .arg(i.final > i.inicial ? QStringLiteral("números %1 a %2").arg(i.inicial).arg(i.final)
                                              : QStringLiteral("número %1").arg(i.inicial),
                          i.tpAmb == 1 ? QStringLiteral("Produção") : QStringLiteral("Homologação"), i.cnpj,
                          i.comProtocolo ? QString() : QStringLiteral(", sem o protocolo da SEFAZ"),
                          QDir::toNativeSeparators(ShownName(i.arquivo)));
    return QStringLiteral("Inutilizações lidas nas pastas do mês, que não foram auditadas com ele: %1.")
        .arg(itens.join(QStringLiteral("; ")));
}

}  // namespace

void TfrmKontar::btnApurarClick()
{
    Guard.Hourglass();
    GuardarProvasSoNaMemoria();
    // The month is consulted under the settings it was collected with, or not at all; refused, the
    // steps stay as they were.
    if (MesColetado.coleta != TMesColetado::Coleta::Nenhuma) {
        if (const QString diferencas = DiferencasDeConfiguracao(MesColetado.configuracao, ConfiguracaoAgora());
            !diferencas.isEmpty())
            throw Exception(diferencas +
                            QStringLiteral("; as configurações mudaram desde a coleta: nada foi consultado. Volte as "
                                           "configurações e o mês escolhido aos da coleta, ou execute 1.Coletar de "
                                           "novo, antes de 2.Apurar Falhas."));
    }
    if (!Automatico) {
        btnInutilizar->setEnabled(false);
        btnEnviar->setEnabled(false);
    }
    {
        // A consultation rewrites the invoice's file and writes its copy in the current month.
        QStringList pastas;
        if (tblNotasFiscais.Active()) {
            const int f = tblNotasFiscais.FieldIndex(QStringLiteral("TX_ARQUIVO"));
            for (int r = 0; r < tblNotasFiscais.RecordCount(); ++r) {
                const QString arquivo = tblNotasFiscais.ValueAt(r, f).toString();
                if (!arquivo.isEmpty())
                    pastas << QFileInfo(arquivo).absolutePath();
            }
        }
        pastas << PastaDoMes(RORuNFe.Configuracoes().Arquivos().PathNFe, Now());
        LimparTemporarios(pastas, NomeDeXml);
    }
    ContingenciaPendente = false;
    PendenciasDaApuracao.clear();
    NumerosIndecisos = false;
    SaltosDemais = false;
    EventosSemNota = false;
    TNFeConsulta& consulta = RORuNFe.WebServices().Consulta();
    TNotasFiscais& notas = RORuNFe.NotasFiscais();
    const int tpAmb = static_cast<int>(RORuNFe.Configuracoes().WebServices().Ambiente) + 1;
    QList<TFalhaInutilizacao> indecisos;
    QList<TInutilizacaoDesmentida> desmentidas;
    QMap<QString, TRespostaConsulta> respostas;
    QList<TFalhaInutilizacao> semDocumento;
    NotasSemDocumento = false;
    QString saltosDemais;
    // A number an earlier collect of the run saw used by an invoice or event of the month is used.
    QSet<qint64> usados = UsadosEmEventos;
    for (auto it = MesColetado.usadosAntes.cbegin(); it != MesColetado.usadosAntes.cend(); ++it)
        if (LidoNaExecucao.usados.value(it.key()).doMes)
            usados.insert(it.key());
    const QList<TNotaNaoTransmitida> naoTransmitidas = ApurarFalhas(
        tblNotasFiscais, tblInutilizacoes,
        [&](const QString& chave) {
            // The asked row is current; the status bar names it while the grid stays detached.
            AtualizarAndamento();
            const dataset::TField ambiente = tblNotasFiscais.FieldByName(QStringLiteral("TP_AMBIENTE"));
            const int tpAmbDaLinha = ambiente.IsNull() ? tpAmb : static_cast<int>(ambiente.AsInteger());
            TRespostaConsulta resposta =
                ConsultarLinha(consulta, notas, RORuNFe.Configuracoes().WebServices(), chave, tpAmbDaLinha, tpAmb);
            // The archive lacks the document of an invoice of the audited environment: the run fails.
            const int tpAmbDaResposta = resposta.tpAmb != 0 ? resposta.tpAmb : tpAmbDaLinha;
            const QString arquivoDaLinha = tblNotasFiscais.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString();
            const QString pastaTemp = QDir(ApplicationPath()).filePath(QStringLiteral("temp"));
            QString linha;
            if (const auto versoes = VersoesDaChave.constFind(chave); versoes != VersoesDaChave.constEnd())
                linha = EscolherVersao(consulta, chave, *versoes, arquivoDaLinha, resposta, pastaTemp);
            else
                linha = GuardarSemDocumento(consulta, notas, chave, arquivoDaLinha, resposta, pastaTemp);
            if (!linha.isEmpty() && tpAmbDaResposta == tpAmb)
                semDocumento.append({tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), linha});
            return respostas[chave] = resposta;
        },
        tpAmb,
        InutilizacoesGravadas, [] { TGuard::ProcessMessages(); }, &indecisos, &desmentidas, usados, &saltosDemais);
    // Every unconfirmed invoice has its answer: what the voiding's check takes them from.
    MesColetado.apurado = true;
    ApurouNaExecucao = true;
    MesColetado.respostas = respostas;
    const QList<TFalhaInutilizacao> eventosSemNota = EventosDeNotasDesconhecidas(EventosRegistrados, respostas);
    // A result the answers showed contradicted proves nothing for the later steps either.
    for (const TInutilizacaoDesmentida& d : desmentidas)
        InutilizacoesGravadas.removeIf([&](const auto it) { return it->arquivo == d.resultado.arquivo; });
    if (!tblInutilizacoes.Active())
        tblInutilizacoes.CreateDataSet();
    tblInutilizacoes.First();
    pgcPrincipal->setCurrentWidget(tabInutilizacoes);
    if (!naoTransmitidas.isEmpty()) {
        ContingenciaPendente = true;
        PendenciasDaApuracao << MensagemContingencia(naoTransmitidas);
        Dialogs().Erro(PendenciasDaApuracao.last());
    }
    if (!saltosDemais.isEmpty()) {
        SaltosDemais = true;
        PendenciasDaApuracao << saltosDemais;
        Dialogs().Erro(PendenciasDaApuracao.last());
    }
    if (!indecisos.isEmpty()) {
        NumerosIndecisos = true;
        PendenciasDaApuracao << MensagemIndecisos(indecisos);
        Dialogs().Erro(PendenciasDaApuracao.last());
    }
    if (!desmentidas.isEmpty()) {
        InutilizacaoDesmentida = true;
        PendenciasDaApuracao << MensagemDesmentidas(desmentidas);
        Dialogs().Erro(PendenciasDaApuracao.last());
    }
    if (!eventosSemNota.isEmpty()) {
        EventosSemNota = true;
        PendenciasDaApuracao << MensagemEventosSemNota(eventosSemNota);
        Dialogs().Erro(PendenciasDaApuracao.last());
    }
    if (!semDocumento.isEmpty()) {
        NotasSemDocumento = true;
        PendenciasDaApuracao << MensagemSemDocumento(semDocumento);
        Dialogs().Erro(PendenciasDaApuracao.last());
    }
    if (Automatico)
        return;
    Guard.NormalCursor();
    btnInutilizar->setEnabled(true);
    Focar(btnInutilizar);
}

namespace {

// How the last box of a step 3 that leaves 4.Enviar off begins its reason.
const QString kMsgSemEnvio = QStringLiteral("4.Enviar fica desabilitado: o mês não pode ser enviado enquanto ");

// What the last box of a step 3 that left numbers open says of the send: the month goes incomplete,
// and only numbers whose request had no answer are asked again by another step 3.
QString ComoEnviarIncompleto(const dataset::TMemTable& inutilizacoes, const QList<TFalhaInutilizacao>& falhas,
                             const QList<TFalhaInutilizacao>& retidos)
{
    QString texto = QStringLiteral("4.Enviar envia o mês incompleto: o e-mail nomeia cada número não inutilizado, com "
                                   "a resposta da SEFAZ ou a falta dela.");
    QStringList semResposta;
    if (inutilizacoes.Active()) {
        const int fNumero = inutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        const int fRecibo = inutilizacoes.FieldIndex(QStringLiteral("DT_RECIBO"));
        const int fProtocolo = inutilizacoes.FieldIndex(QStringLiteral("CD_PROTOCOLO"));
        for (const TFalhaInutilizacao& f : falhas) {
            for (int r = 0; r < inutilizacoes.RecordCount(); ++r) {
                const QVariant recibo = inutilizacoes.ValueAt(r, fRecibo);
                if (inutilizacoes.ValueAt(r, fNumero).toLongLong() == f.numero && !recibo.isNull() &&
                    recibo.toDouble() == 0 && inutilizacoes.ValueAt(r, fProtocolo).toString().isEmpty() &&
                    !semResposta.contains(QString::number(f.numero)))
                    semResposta << QString::number(f.numero);
            }
        }
    }
    if (!semResposta.isEmpty())
        texto += QStringLiteral(" 3.Inutilizar Saltos pede de novo à SEFAZ %1 sem resposta: %2.")
                     .arg(semResposta.size() > 1 ? QStringLiteral("os números") : QStringLiteral("o número"),
                          semResposta.join(QStringLiteral(", ")));
    if (!retidos.isEmpty())
        texto += QStringLiteral(" Os números retidos vão à SEFAZ por 3.Inutilizar Saltos quando o que os retém for "
                                "resolvido.");
    return texto;
}

}  // namespace

void TfrmKontar::btnInutilizarClick()
{
    Guard.Hourglass();
    GuardarProvasSoNaMemoria();
    if (!Automatico)
        btnEnviar->setEnabled(false);
    FalhouInutilizacao = false;
    PendenciasDaInutilizacao.clear();
    UsadosDepois.clear();
    // What an earlier step 3 left open stays open until voided: a number whose request had no answer
    // of the authority (a fault, a gateway's timeout) is asked again; one the authority answered is
    // said again, not asked.
    QList<TFalhaInutilizacao> respondidos;
    if (tblInutilizacoes.Active()) {
        const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        const int fRecibo = tblInutilizacoes.FieldIndex(QStringLiteral("DT_RECIBO"));
        const int fProtocolo = tblInutilizacoes.FieldIndex(QStringLiteral("CD_PROTOCOLO"));
        for (const TFalhaInutilizacao& aberto : AbertosDoPasso3) {
            QList<int> semResposta;
            bool respondido = false;
            bool inutilizado = false;
            for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
                if (tblInutilizacoes.ValueAt(r, fNumero).toLongLong() != aberto.numero)
                    continue;
                const QVariant recibo = tblInutilizacoes.ValueAt(r, fRecibo);
                inutilizado = inutilizado || !tblInutilizacoes.ValueAt(r, fProtocolo).toString().isEmpty();
                if (recibo.isNull() || !tblInutilizacoes.ValueAt(r, fProtocolo).toString().isEmpty())
                    continue;
                if (recibo.toDouble() == 0)
                    semResposta << r;
                else
                    respondido = true;
            }
            if (inutilizado)
                continue;
            for (const int r : semResposta) {
                tblInutilizacoes.SetRecNo(r);
                tblInutilizacoes.Edit();
                for (const char* campo : {"DT_RECIBO", "CD_PROTOCOLO", "TX_JUSTIFICATIVA", "TX_ARQUIVO", "TX_RETORNO"})
                    tblInutilizacoes.FieldByName(QString::fromLatin1(campo)).Clear();
                tblInutilizacoes.Post();
            }
            if (respondido && semResposta.isEmpty()) {
                const QString naoPedido = QStringLiteral("; a SEFAZ já respondeu a este pedido, que não é feito de novo "
                                                         "até que 1.Coletar liste o número outra vez");
                respondidos.append({aberto.numero, aberto.motivo.endsWith(naoPedido) ? aberto.motivo
                                                                                      : aberto.motivo + naoPedido});
            }
        }
        tblInutilizacoes.First();
    }
    AbertosDoPasso3.clear();
    const QString pathInu = RORuNFe.Configuracoes().Arquivos().PathInu;
    LimparTemporarios({PastaDoMes(pathInu, Now()), PastaDoMes(pathInu, IncMonth(Referencia(), 1))}, NomeDeXml);
    // A number with a stored voiding result is done, whatever queued it: never asked again. Results
    // filed since the collect count too.
    if (tblInutilizacoes.Active()) {
        QList<qint64> pendentes;
        const int fRecibo = tblInutilizacoes.FieldIndex(QStringLiteral("DT_RECIBO"));
        const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r)
            if (tblInutilizacoes.ValueAt(r, fRecibo).isNull())
                pendentes << tblInutilizacoes.ValueAt(r, fNumero).toLongLong();
        if (!pendentes.isEmpty() && MesColetado.coleta == TMesColetado::Coleta::Completa) {
            std::optional<QString> cnpj;
            try {
                cnpj = OnlyNumber(Agora().cnpjDaLoja());
            } catch (...) {  // no shop's CNPJ: nothing proves a number voided, and nothing can be sent
            }
            if (cnpj)
                GravadasDesdeAColeta(MesColetado, *cnpj,
                                     NumerosUsados(tblNotasFiscais, MesColetado.configuracao.tpAmb) | UsadosEmEventos,
                                     pendentes, InutilizacoesGravadas);
        }
        AplicarInutilizacoesGravadas(tblInutilizacoes, InutilizacoesGravadas);
    }
    // Whatever queued a number (the collect, step 2, a typed one, a row's command), it goes only
    // when the gate lets it.
    RetencaoDoPasso3 = TRetencaoDoMes();
    // What the rows hold voided with protocol is the run's proof from now on, whatever the files
    // hold later (after the results read since the collect are taken below).
    const auto lembrarProvas = qScopeGuard([this] {
        try {
            LembrarProvasDasLinhas();
        } catch (...) {  // what cannot be read now is not kept
        }
    });
    // The results the rows took from files read since the collect (filed by another run, or of an
    // earlier month) are archived as read now.
    // The numbers pending when the requests begin: those voided since are this run's voidings.
    QSet<qint64> pendentesAntes;
    const auto tomarResultados = qScopeGuard([this, &pendentesAntes] {
        if (!MesColetado.registro || !tblInutilizacoes.Active())
            return;
        const int f = tblInutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
        const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        const int fProtocolo = tblInutilizacoes.FieldIndex(QStringLiteral("CD_PROTOCOLO"));
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
            const QString arquivo = tblInutilizacoes.ValueAt(r, f).toString();
            if (!arquivo.isEmpty() && !MesColetado.registro->Knows(arquivo))
                MesColetado.registro->Take(arquivo);
            const qint64 numero = tblInutilizacoes.ValueAt(r, fNumero).toLongLong();
            if (!arquivo.isEmpty() && pendentesAntes.contains(numero) &&
                !tblInutilizacoes.ValueAt(r, fProtocolo).toString().isEmpty())
                InutilizadasNaExecucao.insert(numero, {arquivo, MesColetado.configuracao.mes,
                                                       MesColetado.configuracao.ano, MesColetado.registro});
        }
    });
    std::optional<TPortao> portao;  // once a number is pending
    QList<TFalhaInutilizacao> retidos;
    bool mesRetido = false;  // a number was held while the whole month was
    const auto inutilizar = [&](const QList<TFalhaInutilizacao>& anteriores) {
        return InutilizarPendentes(
            tblInutilizacoes, RORuNFe.WebServices().Inutilizacao(), [this] { return RORuNFe.SSL().CertCNPJ(); },
            NowLocal().date().year(), QDir(ApplicationPath()).filePath(QStringLiteral("temp")),
            [&](qint64 numero) {
                if (!portao) {
                    portao.emplace(MesColetado, Agora(), tblNotasFiscais);
                    RetencaoDoPasso3 = portao->DoMes();
                }
                mesRetido = mesRetido || RetencaoDoPasso3.tipo != TRetencaoDoMes::Tipo::Nenhuma;
                return (*portao)(numero);
            },
            retidos,
            [&](qint64 numero) {
                // What changed in the folders since the check is judged again before each request.
                if (!portao)
                    return RetencaoDoPasso3.motivo;
                portao->Rever();
                RetencaoDoPasso3 = portao->DoMes();
                mesRetido = mesRetido || RetencaoDoPasso3.tipo != TRetencaoDoMes::Tipo::Nenhuma;
                return (*portao)(numero);
            },
            &ResultadosGuardados, anteriores,
            [this](qint64 numero, const QByteArray& bytes, const QString& arquivo) {
                // The run's proof from the moment it arrives, whatever its file holds later: a result
                // of the shop's series 1 in the audited environment, as the collect takes one.
                TInutilizacaoLida lida;
                if (!LerInutilizacaoGravada(arquivo, bytes, lida) || !lida.inteira || lida.cStat != 102 ||
                    lida.modelo != 65 || lida.serie != 1 || lida.tpAmb != MesColetado.configuracao.tpAmb ||
                    numero < lida.inicial || numero > std::max(lida.inicial, lida.final))
                    return;
                try {
                    if (OnlyNumber(lida.cnpj) != OnlyNumber(Agora().cnpjDaLoja()))
                        return;
                } catch (...) {  // no shop's CNPJ: no result is the shop's
                    return;
                }
                const auto prova = LidoNaExecucao.provas.find(numero);
                if (prova == LidoNaExecucao.provas.end())
                    LembrarProva(numero, lida.resultado, bytes);
                else if (prova->bytes == bytes && prova->resultado.arquivo.isEmpty())
                    prova->resultado.arquivo = arquivo;
            });
    };
    if (tblInutilizacoes.Active()) {
        const int fRecibo = tblInutilizacoes.FieldIndex(QStringLiteral("DT_RECIBO"));
        const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r)
            if (tblInutilizacoes.ValueAt(r, fRecibo).isNull())
                pendentesAntes.insert(tblInutilizacoes.ValueAt(r, fNumero).toLongLong());
    }
    QList<TFalhaInutilizacao> falhas = inutilizar(respondidos);
    // What the month held for a while (a sale still being written in a later month's folder) goes
    // once nothing holds it, in this step.
    for (int vez = 1; vez < kPassagensDoPasso3 && mesRetido && portao; ++vez) {
        portao->Rever();
        RetencaoDoPasso3 = portao->DoMes();
        if (RetencaoDoPasso3.tipo != TRetencaoDoMes::Tipo::Nenhuma)
            break;
        mesRetido = false;
        retidos.clear();
        falhas = inutilizar(falhas);
    }
    AbertosDoPasso3 = falhas;
    Guard.NormalCursor();
    // Nothing was pending: a month collected in part, or not consulted, is held all the same.
    if (!portao && MesColetado.coleta != TMesColetado::Coleta::Nenhuma) {
        if (const QString motivo = MesIncompleto(MesColetado, tblNotasFiscais); !motivo.isEmpty()) {
            FalhouInutilizacao = true;
            const bool naoAuditado = MesColetado.coleta == TMesColetado::Coleta::Completa &&
                                     !MesColetado.naoAuditado.isEmpty();
            RetencaoDoPasso3 = {MesColetado.coleta == TMesColetado::Coleta::Parou ? TRetencaoDoMes::Tipo::Coleta
                                : naoAuditado                                     ? TRetencaoDoMes::Tipo::Estado
                                                                                  : TRetencaoDoMes::Tipo::Apuracao,
                                motivo};
            // What this run voided of the month before is said, never denied.
            QStringList daExecucao;
            for (auto it = InutilizadasNaExecucao.cbegin(); it != InutilizadasNaExecucao.cend(); ++it)
                if (it->mes == MesColetado.configuracao.mes && it->ano == MesColetado.configuracao.ano)
                    daExecucao << QString::number(it.key());
            const QString nenhum =
                daExecucao.isEmpty()
                    ? QStringLiteral("Esta execução não inutilizou nenhum número")
                    : QStringLiteral("Esta execução inutilizou %1 %2 antes desta coleta, e nenhum outro foi "
                                     "inutilizado")
                          .arg(daExecucao.size() > 1 ? QStringLiteral("os números") : QStringLiteral("o número"),
                               daExecucao.join(QStringLiteral(", ")));
            PendenciasDaInutilizacao << (naoAuditado ? QStringLiteral("%1: %2.").arg(nenhum, motivo)
                                                     : QStringLiteral("O mês está incompleto: %1.").arg(motivo));
            throw Exception(PendenciasDaInutilizacao.last() +
                            (Automatico ? QString()
                                        : QStringLiteral("\n") + kMsgSemEnvio +
                                              (naoAuditado ? QStringLiteral("não for auditado.")
                                                           : QStringLiteral("estiver incompleto."))));
        }
    }
    // A number a sale of another month the authority knows uses is the audit's finding, not a hold,
    // whenever the sale was read: it is never voided, and the month goes naming it.
    if (portao && RetencaoDoPasso3.tipo == TRetencaoDoMes::Tipo::Nenhuma) {
        retidos.removeIf([&](const TFalhaInutilizacao& r) {
            const QString venda = portao->UsadoDepois(r.numero);
            if (venda.isEmpty() || venda != r.motivo)
                return false;
            UsadosDepois.removeIf([&](const TFalhaInutilizacao& u) { return u.numero == r.numero; });
            UsadosDepois.append(r);
            return true;
        });
    }
    if (!retidos.isEmpty()) {
        FalhouInutilizacao = true;
        // Nothing of the month could go: the step ends here, saying why once.
        if (RetencaoDoPasso3.tipo != TRetencaoDoMes::Tipo::Nenhuma) {
            QStringList numeros;
            for (const TFalhaInutilizacao& r : retidos)
                numeros << QString::number(r.numero);
            PendenciasDaInutilizacao << kMsgRetidos + QStringLiteral("\nNúmero%1 %2: %3")
                                                          .arg(numeros.size() > 1 ? QStringLiteral("s") : QString(),
                                                               numeros.join(QStringLiteral(", ")), RetencaoDoPasso3.motivo);
            throw Exception(PendenciasDaInutilizacao.last() +
                            (Automatico ? QString() : QStringLiteral("\n") + kMsgSemEnvio +
                                                          QStringLiteral("o que retém o mês não for resolvido.")));
        }
    }
    // The step's boxes, in order (true: an error); from the window, the last one of a step that leaves
    // 4.Enviar off says that the month cannot be sent, and why.
    QList<std::pair<bool, QString>> caixas;
    if (!retidos.isEmpty()) {
        PendenciasDaInutilizacao << MensagemRetidos(retidos);
        caixas.append({true, PendenciasDaInutilizacao.last()});
    }
    if (!UsadosDepois.isEmpty())
        caixas.append({false, MensagemUsadosDepois(UsadosDepois)});
    // Voided, but the archive holds no protocol for them.
    if (const QList<TFalhaInutilizacao> semProtocolo = InutilizadasSemProtocolo(tblInutilizacoes);
        !semProtocolo.isEmpty())
        caixas.append({false, MensagemSemProtocolo(semProtocolo)});
    // Voided now, their results kept in temp in the voiding folder's stead.
    if (const QList<TFalhaInutilizacao> emTemp = InutilizadasEmTemp(
            tblInutilizacoes, QDir(ApplicationPath()).filePath(QStringLiteral("temp")), pendentesAntes);
        !emTemp.isEmpty()) {
        for (const TFalhaInutilizacao& n : emTemp)
            InutilizadasEmTempNaExecucao.insert(n.numero);
        caixas.append({false, MensagemInutilizadasEmTemp(emTemp)});
    }
    if (!falhas.isEmpty()) {
        FalhouInutilizacao = true;
        PendenciasDaInutilizacao << MensagemPendentes(falhas);
        caixas.append({true, PendenciasDaInutilizacao.last()});
    }
    if (!Automatico && !caixas.isEmpty()) {
        if (RORuMail.Host().isEmpty())
            caixas.last().second +=
                QStringLiteral("\n") + kMsgSemEnvio + QStringLiteral("não houver servidor de e-mail configurado.");
        else if (!falhas.isEmpty() || !retidos.isEmpty())
            caixas.last().second += QStringLiteral("\n") + ComoEnviarIncompleto(tblInutilizacoes, falhas, retidos);
    }
    for (const auto& [erro, texto] : caixas)
        erro ? Dialogs().Erro(texto) : Dialogs().Aviso(texto);
    // A result that came while no folder took it is written now if one does; its number is voided.
    GuardarProvasSoNaMemoria();
    if (!Automatico && !RORuMail.Host().isEmpty()) {
        btnEnviar->setEnabled(true);
        Focar(btnEnviar);
    }
}

void TfrmKontar::LembrarProvasDasLinhas()
{
    if (MesColetado.coleta == TMesColetado::Coleta::Nenhuma || !tblInutilizacoes.Active())
        return;
    const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
    const int fProtocolo = tblInutilizacoes.FieldIndex(QStringLiteral("CD_PROTOCOLO"));
    const int fArquivo = tblInutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
    std::optional<QString> loja;
    for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
        const qint64 numero = tblInutilizacoes.ValueAt(r, fNumero).toLongLong();
        const QString protocolo = tblInutilizacoes.ValueAt(r, fProtocolo).toString();
        const QString arquivo = tblInutilizacoes.ValueAt(r, fArquivo).toString();
        if (protocolo.isEmpty() || protocolo == kProtocoloJaInutilizado || arquivo.isEmpty() ||
            LidoNaExecucao.provas.contains(numero))
            continue;
        // as the program read or wrote it
        QByteArray bytes;
        try {
            bytes = MesColetado.registro ? MesColetado.registro->ReadAsRecorded(arquivo) : ReadFileAsLastSeen(arquivo);
        } catch (...) {
            continue;
        }
        TInutilizacaoLida lida;
        if (!LerInutilizacaoGravada(arquivo, bytes, lida) || !lida.inteira || lida.cStat != 102 || lida.modelo != 65 ||
            lida.serie != 1 || lida.tpAmb != MesColetado.configuracao.tpAmb || numero < lida.inicial ||
            numero > std::max(lida.inicial, lida.final))
            continue;
        if (!loja) {
            try {
                loja = OnlyNumber(Agora().cnpjDaLoja());
            } catch (...) {  // no shop's CNPJ: no result is the shop's
                return;
            }
        }
        if (OnlyNumber(lida.cnpj) == *loja)
            LembrarProva(numero, lida.resultado, bytes);
    }
}

void TfrmKontar::GuardarProvasSoNaMemoria(bool fechando)
{
    if (!tblInutilizacoes.Active() || MesColetado.coleta == TMesColetado::Coleta::Nenhuma)
        return;
    const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
    QList<qint64> numeros;
    for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
        const qint64 numero = tblInutilizacoes.ValueAt(r, fNumero).toLongLong();
        const auto prova = LidoNaExecucao.provas.constFind(numero);
        if (prova != LidoNaExecucao.provas.cend() && prova->resultado.arquivo.isEmpty() && !numeros.contains(numero))
            numeros << numero;
    }
    if (numeros.isEmpty())
        return;
    QStringList textos;
    bool todos = true;
    for (const qint64 numero : numeros) {
        QString texto;
        // Written in the room held for the results, when one is held.
        CederEspacoParaResultado();
        const TInutilizacaoGravada resultado = RestaurarProva(numero, QString(), texto);
        EspacoDosResultadosInteiro();
        if (resultado.arquivo.isEmpty()) {
            todos = false;
            // The window goes: what the authority sent is printed, as the only copy left.
            if (fechando) {
                std::fprintf(stderr, "%s\n", LidoNaExecucao.provas.value(numero).bytes.constData());
                std::fflush(stderr);
                texto += QStringLiteral(" O resultado, como a SEFAZ o enviou, foi escrito na saída de erros.");
            }
        } else {
            InutilizadasNaExecucao.insert(numero, {resultado.arquivo, MesColetado.configuracao.mes,
                                                   MesColetado.configuracao.ano, MesColetado.registro});
        }
        if (!textos.contains(texto))
            textos << texto;
        // The authority voided it: its rows say so, with the file once one holds the result.
        const dataset::TMemTable::Bookmark onde = tblInutilizacoes.GetBookmark();
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
            if (tblInutilizacoes.ValueAt(r, fNumero).toLongLong() != numero)
                continue;
            tblInutilizacoes.SetRecNo(r);
            tblInutilizacoes.Edit();
            tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(resultado.protocolo);
            tblInutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(resultado.dhRecbto);
            tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(resultado.arquivo);
            tblInutilizacoes.FieldByName(QStringLiteral("TX_RETORNO")).SetAsString(resultado.motivo);
            tblInutilizacoes.Post();
        }
        if (tblInutilizacoes.BookmarkValid(onde))
            tblInutilizacoes.GotoBookmark(onde);
    }
    // What step 3 said of them (failed, the protocol only printed) holds no more: they are voided.
    AbertosDoPasso3.removeIf([&](const TFalhaInutilizacao& a) { return numeros.contains(a.numero); });
    for (QString& pendencia : PendenciasDaInutilizacao) {
        QStringList linhas = pendencia.split(QLatin1Char('\n'));
        linhas.removeIf([&](const QString& l) {
            return std::any_of(numeros.cbegin(), numeros.cend(),
                               [&](qint64 n) { return l.startsWith(QStringLiteral("Número %1:").arg(n)); });
        });
        pendencia = linhas.size() > 1 ? linhas.join(QLatin1Char('\n')) : QString();
    }
    PendenciasDaInutilizacao.removeAll(QString());
    if (PendenciasDaInutilizacao.isEmpty() && AbertosDoPasso3.isEmpty() &&
        RetencaoDoPasso3.tipo == TRetencaoDoMes::Tipo::Nenhuma)
        FalhouInutilizacao = false;
    todos ? Dialogs().Aviso(textos.join(QLatin1Char('\n'))) : Dialogs().Erro(textos.join(QLatin1Char('\n')));
}

QString TfrmKontar::RestaurarArquivoDeProva(const QString& arquivo, QStringList& textos)
{
    // The numbers the file proves: those of the rows naming it, and those whose kept result it holds.
    QList<qint64> numeros;
    if (tblInutilizacoes.Active()) {
        const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        const int fArquivo = tblInutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r)
            if (tblInutilizacoes.ValueAt(r, fArquivo).toString() == arquivo)
                numeros << tblInutilizacoes.ValueAt(r, fNumero).toLongLong();
    }
    for (auto it = LidoNaExecucao.provas.cbegin(); it != LidoNaExecucao.provas.cend(); ++it)
        if (it->resultado.arquivo == arquivo)
            numeros << it.key();
    const auto numero = std::find_if(numeros.cbegin(), numeros.cend(),
                                      [this](qint64 n) { return LidoNaExecucao.provas.contains(n); });
    if (numero == numeros.cend())
        return {};
    QString texto;
    const TInutilizacaoGravada resultado = RestaurarProva(*numero, arquivo, texto);
    if (resultado.arquivo == arquivo)
        return {};
    textos << texto;
    Dialogs().Erro(texto);
    if (tblInutilizacoes.Active()) {
        const dataset::TMemTable::Bookmark onde = tblInutilizacoes.GetBookmark();
        const int fArquivo = tblInutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
            if (tblInutilizacoes.ValueAt(r, fArquivo).toString() != arquivo)
                continue;
            tblInutilizacoes.SetRecNo(r);
            tblInutilizacoes.Edit();
            tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(resultado.arquivo);
            tblInutilizacoes.Post();
        }
        if (tblInutilizacoes.BookmarkValid(onde))
            tblInutilizacoes.GotoBookmark(onde);
    }
    return resultado.arquivo;
}

TConfiguracaoDoMes TfrmKontar::ConfiguracaoAgora()
{
    TConfiguracaoDoMes c;
    const TDateTime referencia = Referencia();
    c.mes = MonthOf(referencia);
    c.ano = YearOf(referencia);
    c.textoMes = edtMes->currentText();
    c.textoAno = edtAno->currentText();
    const auto& conf = RORuNFe.Configuracoes();
    c.tpAmb = static_cast<int>(conf.WebServices().Ambiente) + 1;
    c.uf = conf.WebServices().UF();
    // The certificate the voidings would go with; a month without invoices needs none to collect.
    try {
        c.cnpj = OnlyNumber(RORuNFe.SSL().CertCNPJ());
    } catch (...) {
        c.erroCnpj = TGuard::MessageOf(std::current_exception());
    }
    c.pathNFe = conf.Arquivos().PathNFe;
    c.pathEvento = conf.Arquivos().PathEvento;
    c.pathInu = conf.Arquivos().PathInu;
    return c;
}

TAgora TfrmKontar::Agora()
{
    TAgora agora;
    agora.configuracao = [this] { return ConfiguracaoAgora(); };
    agora.cnpjDaLoja = [this] { return CnpjDaLoja ? CnpjDaLoja() : RORuNFe.SSL().CertCNPJ(); };
    agora.lerNotas = [this](const QByteArray& bytes) { return RORuNFe.NotasFiscais().Ler(bytes); };
    return agora;
}

void TfrmKontar::btnEnviarClick()
{
    // A result held only in memory is written first, wherever the step ends.
    GuardarProvasSoNaMemoria();
    // The month collected is sent, under its own name, whatever the lists show now; nothing
    // before a collect.
    if (MesColetado.coleta == TMesColetado::Coleta::Nenhuma)
        throw Exception(QStringLiteral("Nenhum mês foi coletado nesta janela: execute 1.Coletar antes de enviar."));
    RetencaoDoEnvio = TRetencaoDoMes();
    // From the window only a month collected whole, audited and consulted goes as the month; an
    // unattended run mails it as it stands, saying what it lacks, and fails.
    const QString incompleto = MesIncompleto(MesColetado, tblNotasFiscais);
    if (!incompleto.isEmpty() && !Automatico)
        throw Exception(QStringLiteral("O mês não foi enviado: %1 antes de enviar.").arg(incompleto));
    // Numbers step 3 left open do not hold the month: it goes as incomplete, each named.
    // A voiding result with protocol the run read or stored, that its file holds no more as it was,
    // goes as the run read it: kept again in temp, the change named.
    if (tblInutilizacoes.Active()) {
        QStringList mudados;
        const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        const int fArquivo = tblInutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
        const dataset::TMemTable::Bookmark onde = tblInutilizacoes.GetBookmark();
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r) {
            const qint64 numero = tblInutilizacoes.ValueAt(r, fNumero).toLongLong();
            const QString arquivo = tblInutilizacoes.ValueAt(r, fArquivo).toString();
            if (arquivo.isEmpty() || !LidoNaExecucao.provas.contains(numero))
                continue;
            try {
                if (MesColetado.registro)
                    MesColetado.registro->ReadAsRecorded(arquivo);
                else
                    ReadFileAsLastSeen(arquivo);
                continue;
            } catch (...) {  // gone or changed
            }
            QString texto;
            const TInutilizacaoGravada resultado = RestaurarProva(numero, arquivo, texto);
            if (resultado.arquivo == arquivo)
                throw Exception(QStringLiteral("O mês não foi enviado: ") + texto);
            tblInutilizacoes.SetRecNo(r);
            tblInutilizacoes.Edit();
            tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(resultado.protocolo);
            tblInutilizacoes.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(resultado.arquivo);
            tblInutilizacoes.Post();
            if (!mudados.contains(texto))
                mudados << texto;
        }
        if (tblInutilizacoes.BookmarkValid(onde))
            tblInutilizacoes.GotoBookmark(onde);
        if (!mudados.isEmpty())
            Dialogs().Erro(mudados.join(QLatin1Char('\n')));
    }
    // The voiding results kept in temp go with those of the voiding folder, each once.
    QStringList guardados;
    if (tblInutilizacoes.Active()) {
        QSet<qint64> numeros;
        const int f = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
        for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r)
            numeros.insert(tblInutilizacoes.ValueAt(r, f).toLongLong());
        // of this month's shop, model, series and years only
        const TConfiguracaoDoMes& mes = MesColetado.configuracao;
        for (const TResultadoGuardado& g : ResultadosGuardados)
            if (numeros.contains(g.numero) && OnlyNumber(g.cnpj) == OnlyNumber(mes.cnpj) && g.modelo == 65 &&
                g.serie == 1 && g.ano >= mes.ano && !guardados.contains(g.arquivo))
                guardados << g.arquivo;
    }
    const TConfiguracaoDoMes& coletado = MesColetado.configuracao;
    // A change found as the archives are packed is one found before: the window names it; an
    // unattended run collects again, and at its last collect mails the month without it, saying so.
    QStringList mudadosAoEmpacotar;
    // A voiding result the run keeps as it read or stored it goes in the changed file's place,
    // written again from those bytes, the change named.
    QStringList restauradosAoEmpacotar;
    QStringList copiasAoEmpacotar;
    const auto mudouAoEmpacotar = [&](const QString& arquivo, const QString& erro) -> QString {
        if (!copiasAoEmpacotar.contains(arquivo)) {
            if (const QString copia = RestaurarArquivoDeProva(arquivo, restauradosAoEmpacotar); !copia.isEmpty()) {
                copiasAoEmpacotar << copia;
                return copia;
            }
        }
        if (!Automatico || !EnviarComoEsta) {
            RetencaoDoEnvio = {TRetencaoDoMes::Tipo::Pastas,
                               QStringLiteral("as pastas do mês mudaram desde a coleta, e o que mudou não foi "
                                              "auditado:\n") +
                                   erro.trimmed()};
            throw Exception(kMsgNaoEnviado + RetencaoDoEnvio.motivo +
                            (Automatico ? QString()
                                        : QStringLiteral("\nExecute 1.Coletar, 2.Apurar Falhas e 3.Inutilizar Saltos "
                                                         "de novo antes de enviar.")));
        }
        MesNaoAuditado = true;
        mudadosAoEmpacotar << erro.trimmed();
        return QString();
    };
    // What the folders hold now that the collect did not read is not mailed as audited: the
    // window names it; an unattended run collects again, and at its last collect mails the month
    // saying so.
    QString mudou;
    if (MesColetado.coleta == TMesColetado::Coleta::Completa) {
        const QStringList mudancas = MudancasAntesDoEnvio(
            MesColetado,
            ArquivosEmitidas(tblNotasFiscais) + ArquivosEventos(tblEventos) + ArquivosInutilizadas(tblInutilizacoes) + guardados);
        if (!mudancas.isEmpty()) {
            mudou = QStringLiteral("as pastas do mês mudaram desde a coleta, e o que mudou não foi auditado:\n") +
                    mudancas.join(QLatin1Char('\n'));
            if (!Automatico || !EnviarComoEsta) {
                RetencaoDoEnvio = {TRetencaoDoMes::Tipo::Pastas, mudou};
                throw Exception(QStringLiteral("O mês não foi enviado: ") + mudou +
                                (Automatico ? QString()
                                            : QStringLiteral("\nExecute 1.Coletar, 2.Apurar Falhas e 3.Inutilizar "
                                                             "Saltos de novo antes de enviar.")));
            }
            MesNaoAuditado = true;
        }
    }
    // What this run voided and stored of the month goes whatever a later collect read: the rows hold
    // it, or its record does.
    QList<qint64> daExecucao;
    QStringList arquivosAlemDasLinhas;
    {
        const QStringList dasLinhas = ArquivosInutilizadas(tblInutilizacoes) + guardados;
        // A number whose row holds a result file goes with that file (the one read, or the copy
        // of it kept in temp when the file changed).
        QSet<qint64> comArquivoNaLinha;
        if (tblInutilizacoes.Active()) {
            const int fNumero = tblInutilizacoes.FieldIndex(QStringLiteral("NR_INU"));
            const int fArquivo = tblInutilizacoes.FieldIndex(QStringLiteral("TX_ARQUIVO"));
            for (int r = 0; r < tblInutilizacoes.RecordCount(); ++r)
                if (!tblInutilizacoes.ValueAt(r, fArquivo).toString().isEmpty())
                    comArquivoNaLinha.insert(tblInutilizacoes.ValueAt(r, fNumero).toLongLong());
        }
        for (auto it = InutilizadasNaExecucao.cbegin(); it != InutilizadasNaExecucao.cend(); ++it) {
            if (it->mes != coletado.mes || it->ano != coletado.ano)
                continue;
            daExecucao << it.key();
            if (comArquivoNaLinha.contains(it.key()) || dasLinhas.contains(it->arquivo) ||
                arquivosAlemDasLinhas.contains(it->arquivo))
                continue;
            if (MesColetado.registro && it->registro && !MesColetado.registro->Knows(it->arquivo))
                MesColetado.registro->TakeFrom(*it->registro, it->arquivo);
            arquivosAlemDasLinhas << it->arquivo;
        }
    }
    // A month not audited goes with the voiding results its folders hold, named.
    const bool naoAuditado =
        MesColetado.coleta == TMesColetado::Coleta::Completa && !MesColetado.naoAuditado.isEmpty();
    if (naoAuditado)
        for (const TInutilizacaoNaPasta& i : InutilizacoesNasPastas)
            if (!arquivosAlemDasLinhas.contains(i.arquivo) && !ArquivosInutilizadas(tblInutilizacoes).contains(i.arquivo))
                arquivosAlemDasLinhas << i.arquivo;
    QString texto;
    if (MesColetado.coleta == TMesColetado::Coleta::Parou)
        texto = (daExecucao.isEmpty() && !ApurouNaExecucao
                     ? QStringLiteral("O mês não foi auditado: a coleta parou antes do fim, e nenhuma Nota Fiscal foi "
                                      "consultada nem número inutilizado. Os arquivos vão como estavam.\n")
                     : QStringLiteral("O mês não foi auditado: a última coleta parou antes do fim. O que esta execução "
                                      "consultou e inutilizou antes dela está guardado; os arquivos vão como estavam, "
                                      "com as inutilizações desta execução.\n")) +
                ArquivosQueParam.join(QLatin1Char('\n'));
    else if (naoAuditado)
        texto = QStringLiteral("O mês não foi auditado: %1.\n").arg(MesColetado.naoAuditado) +
                InutilizacoesDasPastas(InutilizacoesNasPastas);
    else if (!mudou.isEmpty())
        texto = QStringLiteral("O mês não foi auditado: ") + mudou;
    else if (!incompleto.isEmpty())
        texto = QStringLiteral("O mês está incompleto: %1.").arg(incompleto);
    else if (RetencaoDoPasso3.tipo != TRetencaoDoMes::Tipo::Nenhuma)
        texto = QStringLiteral("O mês está incompleto: %1.").arg(RetencaoDoPasso3.motivo);
    // What changed since the run read it is said whatever else the text says.
    if (!LidoNaExecucao.mudancas.isEmpty())
        texto += (texto.isEmpty() ? QString() : QStringLiteral("\n")) + kMsgMudancasDaExecucao + QLatin1Char('\n') +
                 LidoNaExecucao.mudancas.join(QLatin1Char('\n'));
    // What else keeps the month from being done, as steps 2 and 3 said it.
    {
        QStringList abertos;
        for (const QString& p : PendenciasDaApuracao + PendenciasDaInutilizacao)
            if (!texto.contains(p) && !abertos.contains(p))
                abertos << p;
        if (InutilizacaoDesmentida && !texto.contains(kMsgDesmentidas) &&
            std::none_of(abertos.cbegin(), abertos.cend(), [](const QString& a) { return a.startsWith(kMsgDesmentidas); })) {
            QStringList desmentidas{kMsgDesmentidas};
            for (const QString& a : ArquivosNaoColetados)
                if (a.contains(QStringLiteral("desmentida pelas notas do mês")))
                    desmentidas << a;
            abertos << desmentidas.join(QLatin1Char('\n'));
        }
        if (!abertos.isEmpty())
            texto += (texto.isEmpty() ? QStringLiteral("O mês está incompleto:\n") : QStringLiteral("\n")) +
                     abertos.join(QLatin1Char('\n'));
    }
    // Numbers later sales use: found by the audit, never voided.
    if (!UsadosDepois.isEmpty())
        texto += (texto.isEmpty() ? QString() : QStringLiteral("\n")) + MensagemUsadosDepois(UsadosDepois);
    // Voided at the authority, its protocol not held here: said as step 3's box says it.
    if (const QList<TFalhaInutilizacao> semProtocolo = InutilizadasSemProtocolo(tblInutilizacoes);
        !semProtocolo.isEmpty())
        texto += (texto.isEmpty() ? QString() : QStringLiteral("\n")) + MensagemSemProtocolo(semProtocolo);
    // Voided numbers whose results went to temp, not to the voiding folder: said, never as not voided.
    if (const QList<TFalhaInutilizacao> emTemp = InutilizadasEmTemp(
            tblInutilizacoes, QDir(ApplicationPath()).filePath(QStringLiteral("temp")), InutilizadasEmTempNaExecucao);
        !emTemp.isEmpty())
        texto += (texto.isEmpty() ? QString() : QStringLiteral("\n")) + MensagemInutilizadasEmTemp(emTemp);
    // The text as the mail goes: what changed as the archives were packed first, then what the rows
    // and this run say of the month's numbers.
    const auto textoDoEmail = [&] {
        QString t = texto;
        if (!restauradosAoEmpacotar.isEmpty())
            t += (t.isEmpty() ? QString() : QStringLiteral("\n")) +
                 (t.contains(kMsgMudancasDaExecucao) ? QString() : kMsgMudancasDaExecucao + QLatin1Char('\n')) +
                 restauradosAoEmpacotar.join(QLatin1Char('\n'));
        if (!mudadosAoEmpacotar.isEmpty())
            t = QStringLiteral("O mês não foi auditado: as pastas do mês mudaram enquanto os arquivos eram "
                               "compactados, e o que mudou não vai anexo:\n") +
                mudadosAoEmpacotar.join(QLatin1Char('\n')) + (t.isEmpty() ? QString() : QStringLiteral("\n") + t);
        if (t.isEmpty())
            return t;
        if (MesColetado.coleta == TMesColetado::Coleta::Completa && (!naoAuditado || TemLinhas(tblInutilizacoes)))
            t += QLatin1Char('\n') + NumerosDasInutilizacoes(tblInutilizacoes);
        if (!daExecucao.isEmpty()) {
            QStringList numeros;
            for (const qint64 n : daExecucao)
                numeros << QString::number(n);
            t += QStringLiteral("\nNúmeros inutilizados nesta execução: %1.").arg(numeros.join(QStringLiteral(", ")));
        }
        return t;
    };
    Guard.Hourglass();
    // Unattended, the month taken by the mail server is the run's last step: a stop after it
    // interrupts nothing.
    if (Automatico)
        RORuMail.OnMailProcess = [](TRORuMail*, TMailStatus status) {
            if (status == TMailStatus::pmsLogoutSMTP)
                EtapasConcluidas();
        };
    const auto semAviso = qScopeGuard([this] { RORuMail.OnMailProcess = nullptr; });
    // No result is written any more: the archives take the room held for them.
    SoltarEspacoDosResultados();
    EnviarArquivosDoMes(RORuMail, ApplicationPath(), tblNotasFiscais, tblEventos, tblInutilizacoes,
                        AssuntoDoMes(coletado.textoMes, coletado.textoAno), [this, &textoDoEmail](TRORuMail& mail) {
                            // Without a server nothing is tried; the archives stay in temp.
                            if (mail.Host().trimmed().isEmpty())
                                throw Exception(MensagemSemServidor(ContaIlegivel, ApplicationPath()));
                            // What the window did not check at start, said before anything is sent.
                            if (const QString problema = ProblemaDoCorreio(); !problema.isEmpty())
                                throw Exception(problema +
                                                OndeEstaoOsArquivos(QDir(ApplicationPath()).filePath(QStringLiteral("temp"))));
                            // Start-up gave the sender these recipients already: once each.
                            mail.MIMEMess().Header.ToList.clear();
                            AdicionarDestinatarios();
                            // A month not audited with nothing attached says only that.
                            if (const QString texto = textoDoEmail(); !texto.isEmpty())
                                mail.AltBody = texto.split(QLatin1Char('\n')) +
                                               (mail.AltBody.isEmpty() ? QStringList() : TextoDoEmail({}, false));
                        },
                        {}, guardados + arquivosAlemDasLinhas, MesColetado.registro.get(),
                        [this](const QString& endereco) { return ChaveDoEndereco(endereco); }, mudouAoEmpacotar);
    Guard.NormalCursor();
    // What steps 2 and 3 left open went in the mail: the box says the month went incomplete.
    if (!Automatico && (!AbertosDoPasso3.isEmpty() || !PendenciasDaApuracao.isEmpty() ||
                        !PendenciasDaInutilizacao.isEmpty() || !incompleto.isEmpty())) {
        Dialogs().Aviso(kMsgEnviadoIncompleto + QLatin1Char('\n') + NumerosDasInutilizacoes(tblInutilizacoes));
        return;
    }
    Dialogs().Informacao(kMsgEnviados);
}

void TfrmKontar::tmrAutoTimer()
{
    tmrAuto->stop();
    InutilizadasNaExecucao.clear();
    ApurouNaExecucao = false;
    using Passo = void (TfrmKontar::*)();
    const Passo passos[] = {&TfrmKontar::btnColetarClick, &TfrmKontar::btnApurarClick,
                            &TfrmKontar::btnInutilizarClick, &TfrmKontar::btnEnviarClick};
    int coletasDeNovo = 0;
    // The collect stopped: the month is mailed as it stands, unconsulted, and the run fails.
    bool naoAuditado = false;
    // A collect stopped by files of the next month's folders that changed under it (a sale being
    // filed now).
    const auto paradaPeloMesSeguinte = [this] {
        if (MesColetado.coleta != TMesColetado::Coleta::Parou || ArquivosQueParam.isEmpty())
            return false;
        const auto doMesSeguinte = [this](const QString& parada) {
            for (const auto& [pasta, foto] : MesColetado.fotoSeguinte) {
                for (const QString& base : foto.bases)
                    for (const QString& p : Grafias(base))
                        if (parada.contains(QDir::toNativeSeparators(ShownName(p))))
                            return true;
            }
            return false;
        };
        if (!std::all_of(ArquivosQueParam.cbegin(), ArquivosQueParam.cend(), doMesSeguinte))
            return false;
        // Changed under the collect: an entry added, removed, or written since it began (what the
        // collect read since is in its record, so the record cannot tell).
        const auto mudou = [](const TFotoDasPastas& antes) {
            const TFotoDasPastas agora = FotografarPastas(antes.bases);
            if (agora.arquivos.keys() != antes.arquivos.keys() || agora.falhas != antes.falhas)
                return true;
            for (auto it = antes.arquivos.cbegin(); it != antes.arquivos.cend(); ++it) {
                const TFotoDasPastas::Estado& a = it.value();
                const TFotoDasPastas::Estado& b = agora.arquivos.value(it.key());
                if (a.dev != b.dev || a.ino != b.ino || a.tamanho != b.tamanho || a.mtimeNs != b.mtimeNs)
                    return true;
            }
            return false;
        };
        return std::any_of(MesColetado.fotoSeguinte.cbegin(), MesColetado.fotoSeguinte.cend(),
                           [&](const auto& par) { return mudou(par.second); });
    };
    for (std::size_t i = 0; i < std::size(passos); ++i) {
        const Passo passo = passos[i];
        if (naoAuditado && (passo == &TfrmKontar::btnApurarClick || passo == &TfrmKontar::btnInutilizarClick))
            continue;
        if (passo == &TfrmKontar::btnColetarClick)
            ArquivosQueParam.clear();
        // At the last collect step 4 mails the month as it stands.
        EnviarComoEsta = coletasDeNovo >= kColetasDeNovo;
        bool deNovo = false;
        const bool ok = Guard.RunInside([&] {
            try {
                Executar(passo);
            } catch (...) {
                if (passo == &TfrmKontar::btnColetarClick && coletasDeNovo < kColetasDeNovo &&
                    paradaPeloMesSeguinte()) {
                    Dialogs().Aviso(TGuard::MessageOf(std::current_exception()) +
                                    QStringLiteral("\nAs pastas do mês seguinte mudaram durante a coleta: o mês é "
                                                   "coletado de novo."));
                    deNovo = true;
                    return;
                }
                // Step 3 held the whole month because its folders changed under it, or step 4 found
                // them changed: the month is collected and consulted again, a few times, before the
                // run gives up on voiding.
                const bool mudaram =
                    (passo == &TfrmKontar::btnInutilizarClick && RetencaoDoPasso3.tipo == TRetencaoDoMes::Tipo::Pastas) ||
                    (passo == &TfrmKontar::btnEnviarClick && RetencaoDoEnvio.tipo == TRetencaoDoMes::Tipo::Pastas);
                if (!mudaram || coletasDeNovo >= kColetasDeNovo)
                    throw;
                Dialogs().Aviso(TGuard::MessageOf(std::current_exception()) +
                                QStringLiteral("\nO mês é coletado e apurado de novo."));
                deNovo = true;
            }
        });
        if (deNovo) {
            ++coletasDeNovo;
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (ok)
            continue;
        // A collect that stopped on the month's files: the archives as they stand are mailed.
        if (passo == &TfrmKontar::btnColetarClick && MesColetado.coleta == TMesColetado::Coleta::Parou &&
            !ArquivosQueParam.isEmpty()) {
            naoAuditado = true;
            continue;
        }
        // Whatever step 3 holds, the month's archives are mailed; the run fails.
        if (passo == &TfrmKontar::btnInutilizarClick && RetencaoDoPasso3.tipo != TRetencaoDoMes::Tipo::Nenhuma) {
            FalhouInutilizacao = true;
            continue;
        }
        // A step that fails has shown its message; the window stays open.
        return;
    }
    // Step 4 has sent what there was; numbers step 3 could not void, numbers step 2 left
    // undecided or could not list (too many gaps), contingency invoices still to be transmitted, a
    // stored voiding result the month's invoices contradict, registered events of invoices the
    // authority does not know, and invoices whose document no file holds whole, fail the run.
    if (FalhouInutilizacao || ContingenciaPendente || NumerosIndecisos || SaltosDemais || InutilizacaoDesmentida ||
        EventosSemNota || MesNaoAuditado || NotasSemDocumento || naoAuditado || !LidoNaExecucao.mudancas.isEmpty())
        ExecucaoComFalha();
    close();
}

void TfrmKontar::mnuConsultarClick()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    TNFeConsulta& consulta = RORuNFe.WebServices().Consulta();
    const QString chave = tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString();
    TRespostaConsulta resposta = Consultar(consulta, RORuNFe.NotasFiscais(), chave);
    if (!resposta.conhecida) {
        Dialogs().Erro(consulta.Msg);
        return;
    }
    const QString semDocumento =
        GuardarSemDocumento(consulta, RORuNFe.NotasFiscais(), chave,
                            tblNotasFiscais.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString(), resposta,
                            QDir(ApplicationPath()).filePath(QStringLiteral("temp")));
    Dialogs().Informacao(semDocumento.isEmpty() ? consulta.Msg : consulta.Msg + QLatin1Char('\n') + semDocumento);
    ConfirmarNota(tblNotasFiscais, resposta);
}

void TfrmKontar::Cancelar1Click()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    if (RORuNFe.NotasFiscais().Count() == 0)
        throw ERORuNFeException(QStringLiteral("Nenhuma Nota Fiscal carregada: colete o mês antes de cancelar."));

    // Irreversible: the operator says so first, of this row's invoice.
    const QString chave = tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString();
    const QString protocolo = tblNotasFiscais.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString();
    const qint64 numero = tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).AsInteger();
    if (!Dialogs().Confirmacao(QStringLiteral("Cancelar a NFC-e nº %1 junto à SEFAZ?").arg(numero)))
        return;

    TEventoNFe& eventos = RORuNFe.EventoNFe();
    eventos.Evento.Clear();
    eventos.idLote = 1;
    TInfEvento& ev = eventos.Evento.New().InfEvento;
    ev.chNFe = chave;
    ev.CNPJ = RORuNFe.NotasFiscais().Items(0).NFe().Emit.CNPJCPF;
    ev.dhEvento = Now();
    ev.tpEvento = TpcnTpEvento::teCancelamento;
    ev.detEvento.xJust = kJustificativaCancelamento;
    ev.detEvento.nProt = protocolo;

    RORuNFe.EnviarEvento(1);

    const TRetEventoNFe& retorno = RORuNFe.WebServices().EnvEvento().EventoRetorno();
    if (retorno.retEvento.Count() == 0) {
        // The batch was processed without a result for the event: its reason is all there is.
        Dialogs().Erro(retorno.xMotivo);
        return;
    }
    const TRetInfEvento& resultado = retorno.retEvento[0].RetInfEvento;
    if (!resultado.nProt.isEmpty())
        Dialogs().Informacao(resultado.xMotivo);
    else
        Dialogs().Erro(resultado.xMotivo);
}

void TfrmKontar::mnuInutilizarClick()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    const int antes = tblInutilizacoes.Active() ? tblInutilizacoes.RecordCount() : 0;
    MarcarParaInutilizar(tblInutilizacoes, tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).AsInteger());
    AplicarInutilizacoesGravadas(tblInutilizacoes, InutilizacoesGravadas);
    // A number queued is sent by step 3 before the month goes.
    if (tblInutilizacoes.RecordCount() != antes)
        btnEnviar->setEnabled(false);
}

void TfrmKontar::mnuVisualizarClick()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    // The row's own invoice, by its key: another series or month may have its number.
    if (NotaFiscal* nota =
            RORuNFe.NotasFiscais().DaChave(tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString()))
        nota->Imprimir();
}

void TfrmKontar::popNotasFiscaisPopup()
{
    const TMenuNotas menu = RegrasMenuNotas(tblNotasFiscais);
    mnuVisualizar->setEnabled(menu.visualizar);
    mnuConsultar->setEnabled(menu.consultar);
    mnuInutilizar->setEnabled(menu.inutilizar);
    Cancelar1->setEnabled(menu.cancelar);
}

void TfrmKontar::Inutilizaomanual1Click()
{
    if (!tblInutilizacoes.Active())
        tblInutilizacoes.CreateDataSet();
    const QString texto = Dialogs().InputBox(QStringLiteral("Inutlização"),
                                             QStringLiteral("Inisira os números separados por virgula"), QString());
    // Every item is checked before the first row is appended; a number the month shows used is
    // refused, naming what uses it.
    const int tpAmb = static_cast<int>(RORuNFe.Configuracoes().WebServices().Ambiente) + 1;
    QList<qint64> livres;
    const QList<TFalhaInutilizacao> usados =
        DigitadosUsados(NumerosDigitados(texto), tblNotasFiscais, tpAmb, EventosRegistrados, UsadosEmEventos, &livres);
    for (const qint64 numero : livres) {
        tblInutilizacoes.Append();
        tblInutilizacoes.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
        tblInutilizacoes.Post();
    }
    AplicarInutilizacoesGravadas(tblInutilizacoes, InutilizacoesGravadas);
    pgcPrincipal->setCurrentWidget(tabInutilizacoes);
    if (!usados.isEmpty())
        Dialogs().Erro(MensagemDigitadosUsados(usados));
    if (!livres.isEmpty())
        btnEnviar->setEnabled(false);
    btnInutilizar->setEnabled(true);
    Focar(btnInutilizar);
}

void TfrmKontar::VerificarConexo1Click()
{
    TNFeStatusServico& status = RORuNFe.WebServices().StatusServico();
    status.Executar();
    Dialogs().Informacao(status.Msg);
}

void TfrmKontar::Sair1Click() { close(); }

}  // namespace fiscal::app
