#include "app/frm_kontar.h"

#include "app/dialogs.h"
#include "app/passos_etapas.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_status.h"
#include "platform/core/clock.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace fiscal::app {

namespace {

TRespostaConsulta Consultar(TNFeConsulta& consulta, const QString& chave)
{
    consulta.SetNFeChave(chave);
    TRespostaConsulta resposta;
    resposta.conhecida = consulta.Executar();
    resposta.protocolo = consulta.Protocolo();
    resposta.dhRecbto = consulta.DhRecbto();
    return resposta;
}

bool TemLinhas(const dataset::TMemTable& t) { return t.Active() && !t.IsEmpty(); }

}  // namespace

void TfrmKontar::btnApurarClick()
{
    Guard.Hourglass();
    if (!Automatico) {
        btnInutilizar->setEnabled(false);
        btnEnviar->setEnabled(false);
    }
    TNFeConsulta& consulta = RORuNFe.WebServices().Consulta();
    ApurarFalhas(
        tblNotasFiscais, tblInutilizacoes, [&](const QString& chave) { return Consultar(consulta, chave); },
        [] { TGuard::ProcessMessages(); });
    if (!tblInutilizacoes.Active())
        tblInutilizacoes.CreateDataSet();
    tblInutilizacoes.First();
    pgcPrincipal->setCurrentWidget(tabInutilizacoes);
    if (Automatico)
        return;
    Guard.NormalCursor();
    btnInutilizar->setEnabled(true);
    btnInutilizar->setFocus();
}

void TfrmKontar::btnInutilizarClick()
{
    Guard.Hourglass();
    if (!Automatico)
        btnEnviar->setEnabled(false);
    const bool semProtocolo =
        InutilizarPendentes(tblInutilizacoes, RORuNFe.WebServices().Inutilizacao(),
                            [this] { return RORuNFe.SSL().CertCNPJ(); }, NowLocal().date().year());
    Guard.NormalCursor();
    if (semProtocolo) {
        Dialogs().Erro(kMsgPendentes);
        return;
    }
    if (!Automatico && !RORuMail.Host().isEmpty()) {
        btnEnviar->setEnabled(true);
        btnEnviar->setFocus();
    }
}

void TfrmKontar::btnEnviarClick()
{
    Guard.Hourglass();
    EnviarArquivosDoMes(RORuMail, ApplicationPath(), tblNotasFiscais, tblEventos, tblInutilizacoes,
                        AssuntoDoMes(edtMes->currentText(), edtAno->currentText()), [this](TRORuMail& mail) {
                            // Start-up gave the sender these recipients already: once each.
                            mail.MIMEMess().Header.ToList.clear();
                            AdicionarDestinatarios();
                        });
    Guard.NormalCursor();
    Dialogs().Informacao(kMsgEnviados);
}

void TfrmKontar::tmrAutoTimer()
{
    tmrAuto->stop();
    for (void (TfrmKontar::*passo)() : {&TfrmKontar::btnColetarClick, &TfrmKontar::btnApurarClick,
                                        &TfrmKontar::btnInutilizarClick, &TfrmKontar::btnEnviarClick}) {
        // A step that fails has shown its message; the window stays open.
        if (!Guard.RunInside([this, passo] { (this->*passo)(); }))
            return;
    }
    close();
}

void TfrmKontar::mnuConsultarClick()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    TNFeConsulta& consulta = RORuNFe.WebServices().Consulta();
    const TRespostaConsulta resposta =
        Consultar(consulta, tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString());
    if (!resposta.conhecida) {
        Dialogs().Erro(consulta.Msg);
        return;
    }
    Dialogs().Informacao(consulta.Msg);
    ConfirmarNota(tblNotasFiscais, resposta);
}

void TfrmKontar::Cancelar1Click()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    if (RORuNFe.NotasFiscais().Count() == 0)
        throw ERORuNFeException(QStringLiteral("Nenhuma Nota Fiscal carregada: colete o mês antes de cancelar."));

    TEventoNFe& eventos = RORuNFe.EventoNFe();
    eventos.Evento.Clear();
    eventos.idLote = 1;
    TInfEvento& ev = eventos.Evento.New().InfEvento;
    ev.chNFe = tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).AsString();
    ev.CNPJ = RORuNFe.NotasFiscais().Items(0).NFe().Emit.CNPJCPF;
    ev.dhEvento = Now();
    ev.tpEvento = TpcnTpEvento::teCancelamento;
    ev.detEvento.xJust = kJustificativaCancelamento;
    ev.detEvento.nProt = tblNotasFiscais.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString();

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
    MarcarParaInutilizar(tblInutilizacoes, tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).AsInteger());
}

void TfrmKontar::mnuVisualizarClick()
{
    if (!TemLinhas(tblNotasFiscais))
        return;
    const qint64 numero = tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).AsInteger();
    TNotasFiscais& notas = RORuNFe.NotasFiscais();
    for (int i = 0; i < notas.Count(); ++i) {
        if (notas[i].NFe().Ide.nNF == numero) {
            notas[i].Imprimir();
            return;
        }
    }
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
    // Every item is checked before the first row is appended.
    for (const qint64 numero : NumerosDigitados(texto)) {
        tblInutilizacoes.Append();
        tblInutilizacoes.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
        tblInutilizacoes.Post();
    }
    pgcPrincipal->setCurrentWidget(tabInutilizacoes);
    btnInutilizar->setEnabled(true);
    btnInutilizar->setFocus();
}

void TfrmKontar::VerificarConexo1Click()
{
    TNFeStatusServico& status = RORuNFe.WebServices().StatusServico();
    status.Executar();
    Dialogs().Informacao(status.Msg);
}

void TfrmKontar::Sair1Click() { close(); }

}  // namespace fiscal::app
