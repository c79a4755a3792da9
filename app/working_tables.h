#pragma once

// The audit's three working tables (invoices, events, voidings): their fields, index and aggregates,
// and the colours of their grid rows.

#include "platform/dataset/mem_table.h"

#include <QColor>

namespace fiscal::app {

// Fields, index and aggregates of the three working tables; each stays closed until its collect
// routine creates it. Paths (TX_ARQUIVO) are kept whole: a cut path would lose the file.
void DefinirNotasFiscais(dataset::TMemTable& table);
void DefinirEventos(dataset::TMemTable& table);
void DefinirInutilizacoes(dataset::TMemTable& table);

// Row colours.
inline const QColor kAqua{0, 255, 255};
inline const QColor kAmarelo{255, 255, 0};
inline const QColor kLima{0, 255, 0};
inline const QColor kVermelho{255, 0, 0};

// Invoice grid: aqua when selected; else yellow when cancelled; else lime when confirmed; else red.
QColor CorNotaFiscal(const dataset::TMemTable& table, int row, bool selected);
// Voiding grid: aqua when selected; else yellow while pending (no receipt time); else lime with
// a protocol; else red.
QColor CorInutilizacao(const dataset::TMemTable& table, int row, bool selected);

// "Valor Total": the sum of the invoices' amounts (VL_TOTAL), leaving out each invoice not
// confirmed whose number the voiding table shows voided (with a protocol) in the series and
// environment the voidings are made in (series 1, `tpAmb`): the authority never knew it.
Currency ValorTotalDasNotas(const dataset::TMemTable& notas, const dataset::TMemTable& inutilizacoes, int tpAmb);

}  // namespace fiscal::app
