#include "app/frm_kontar.h"

namespace fiscal::app {

void TfrmKontar::btnApurarClick() {}

void TfrmKontar::btnInutilizarClick() {}

void TfrmKontar::btnEnviarClick() {}

void TfrmKontar::tmrAutoTimer() {}

void TfrmKontar::mnuConsultarClick() {}

void TfrmKontar::Cancelar1Click() {}

void TfrmKontar::mnuInutilizarClick() {}

void TfrmKontar::mnuVisualizarClick() {}

void TfrmKontar::popNotasFiscaisPopup() {}

void TfrmKontar::Inutilizaomanual1Click() {}

void TfrmKontar::VerificarConexo1Click() {}

void TfrmKontar::Sair1Click() {}

}  // namespace fiscal::app
