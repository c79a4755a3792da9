#include "app/frm_kontar.h"

namespace fiscal::app {

void TfrmKontar::btnColetarClick() {}

void TfrmKontar::ColetarNotasFiscais() {}

void TfrmKontar::ColetarEventos() {}

void TfrmKontar::ColetarSaltos() {}

QStringList TfrmKontar::ListDir(const QString&) { return {}; }

TDateTime TfrmKontar::Referencia() { return 0; }

}  // namespace fiscal::app
