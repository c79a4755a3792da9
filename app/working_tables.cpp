/*
 * Declares the fields, index and aggregates of the working tables of notes, events and voidings;
 * picks the row colours their grids paint; and sums the notes' value. Each Definir function adds
 * fields to the TMemTable it is given. The colour functions and ValorTotalDasNotas read rows by
 * field name, and an inactive table or a missing field reads as null there.
 */
#include "app/working_tables.h"

#include "app/passos_etapas.h"

#include <QSet>

namespace fiscal::app {

using dataset::AggregateKind;
using dataset::FieldDef;
using dataset::FieldType;
using dataset::TMemTable;

namespace {

// Width is in characters, as WidthChars reads it; 0 leaves the width to the field's type and size.
FieldDef Campo(const char* name, FieldType type, int size, const QString& title, int width)
{
    FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    d.title = title;
    d.width = width;
    return d;
}

// Calculated fields always show as empty text in a grid, whatever their value.
FieldDef Calculado(const char* name, FieldType type, int size, const QString& title, int width)
{
    FieldDef d = Campo(name, type, size, title, width);
    d.calculated = true;
    return d;
}

// Path fields are 200-character text with cutToSize off and no width of their own, so a grid gives
// them 200 characters.
FieldDef Caminho(const char* name, const QString& title)
{
    FieldDef d = Campo(name, FieldType::String, 200, title, 0);
    d.cutToSize = false;
    return d;
}

}  // namespace

void DefinirNotasFiscais(TMemTable& t)
{
    t.AddField(Campo("ID_NOTA", FieldType::Integer, 0, QStringLiteral("Número"), 7));
    t.AddField(Campo("CD_CHAVE", FieldType::String, 50, QStringLiteral("Chave"), 45));
    t.AddField(Campo("DT_EMISSAO", FieldType::DateTime, 0, QStringLiteral("Emissão"), 18));
    t.AddField(Campo("CD_PROTOCOLO", FieldType::String, 20, QStringLiteral("Protocolo"), 16));
    t.AddField(Campo("DT_RECIBO", FieldType::DateTime, 0, QStringLiteral("Recibo"), 18));
    t.AddField(Campo("VL_NOTA", FieldType::Currency, 0, QStringLiteral("Valor"), 12));
    t.AddField(Campo("TP_AMBIENTE", FieldType::Integer, 0, QStringLiteral("Ambiente"), 15));
    t.AddField(Campo("TX_JUSTIFICATIVA", FieldType::String, 60, QStringLiteral("Justificativa"), 20));
    t.AddField(Campo("CD_INFPROT", FieldType::String, 17, QStringLiteral("InfProt ID"), 20));
    // NR_QUANTIDADE and TX_AMBIENTE have no title, and as calculated fields they display empty.
    t.AddField(Calculado("NR_QUANTIDADE", FieldType::Integer, 0, QString(), 10));
    t.AddField(Campo("TP_CONFIRMADA", FieldType::Boolean, 0, QStringLiteral("Confirmada"), 5));
    t.AddField(Calculado("TX_AMBIENTE", FieldType::String, 20, QString(), 20));
    t.AddField(Campo("TP_EMISSAO", FieldType::Integer, 0, QString(), 10));
    t.AddField(Calculado("TP_VALIDA", FieldType::Boolean, 0, QStringLiteral("Válida"), 0));
    t.AddField(Campo("NR_IND_IE_DEST", FieldType::Integer, 0, QString(), 0));
    t.AddField(Campo("NR_IDDEST", FieldType::Integer, 0, QString(), 0));
    t.AddField(Campo("CD_VERSAO", FieldType::String, 15, QStringLiteral("Versão do Emissor"), 0));
    t.AddField(Campo("TP_CANCELADA", FieldType::Boolean, 0, QStringLiteral("Cancelada"), 0));
    t.AddField(Caminho("TX_ARQUIVO", QString()));
    // Records are indexed by note number; the aggregates below are read by name, and
    // ValorTotalDasNotas reads VL_TOTAL.
    t.SetIndexFieldName(QStringLiteral("ID_NOTA"));
    t.AddAggregate(QStringLiteral("VL_TOTAL"), AggregateKind::Sum, QStringLiteral("VL_NOTA"));
    t.AddAggregate(QStringLiteral("ID_MAX_NOTA"), AggregateKind::Max, QStringLiteral("ID_NOTA"));
    t.AddAggregate(QStringLiteral("ID_MIN_NOTA"), AggregateKind::Min, QStringLiteral("ID_NOTA"));
}

void DefinirEventos(TMemTable& t)
{
    t.AddField(Campo("CD_CHAVE", FieldType::String, 45, QStringLiteral("Chave"), 0));
    t.AddField(Campo("TX_DESCRICAO", FieldType::String, 20, QStringLiteral("Descrição"), 0));
    t.AddField(Campo("TP_EVENTO", FieldType::Integer, 0, QStringLiteral("Tipo"), 0));
    t.AddField(Campo("DT_EVENTO", FieldType::DateTime, 0, QStringLiteral("Data"), 18));
    t.AddField(Campo("CD_PROTOCOLO", FieldType::String, 16, QStringLiteral("Protocolo"), 0));
    t.AddField(Campo("DT_RECIBO", FieldType::DateTime, 0, QStringLiteral("Recibo"), 18));
    t.AddField(Campo("TP_AMBIENTE", FieldType::Integer, 0, QStringLiteral("Ambiente"), 0));
    t.AddField(Campo("TX_JUSTIFICATIVA", FieldType::String, 60, QStringLiteral("Justificativa"), 0));
    t.AddField(Caminho("TX_ARQUIVO", QStringLiteral("Arquivo")));
    // Events are indexed by key rather than by number.
    t.SetIndexFieldName(QStringLiteral("CD_CHAVE"));
}

void DefinirInutilizacoes(TMemTable& t)
{
    t.AddField(Campo("NR_INU", FieldType::Integer, 0, QStringLiteral("Número"), 0));
    t.AddField(Campo("CD_PROTOCOLO", FieldType::String, 16, QStringLiteral("Protocolo"), 0));
    t.AddField(Campo("TX_JUSTIFICATIVA", FieldType::String, 60, QStringLiteral("Justificativa"), 0));
    t.AddField(Campo("DT_RECIBO", FieldType::DateTime, 0, QStringLiteral("Recibo"), 18));
    t.AddField(Caminho("TX_ARQUIVO", QStringLiteral("TX_ARQUIVO")));
    t.AddField(Campo("TX_RETORNO", FieldType::String, 200, QStringLiteral("Retorno"), 0));
    t.SetIndexFieldName(QStringLiteral("NR_INU"));
}

namespace {

// The field is looked up by name on every call; a missing field or an inactive table gives an
// invalid QVariant, which reads as false, zero or empty text.
QVariant Valor(const TMemTable& t, int row, const char* field)
{
    const int f = t.FieldIndex(QString::fromLatin1(field));
    return f < 0 || !t.Active() ? QVariant() : t.ValueAt(row, f);
}

}  // namespace

QColor CorNotaFiscal(const TMemTable& t, int row, bool selected)
{
    // A selected row is always aqua. Otherwise cancelled wins over confirmed, so a note both
    // cancelled and confirmed is yellow, and a note that is neither is red.
    if (selected)
        return kAqua;
    if (Valor(t, row, "TP_CANCELADA").toBool())
        return kAmarelo;
    if (Valor(t, row, "TP_CONFIRMADA").toBool())
        return kLima;
    return kVermelho;
}

QColor CorInutilizacao(const TMemTable& t, int row, bool selected)
{
    if (selected)
        return kAqua;
    // A row with no receipt date is yellow, a receipt with a protocol is lime, and a receipt
    // without one is red.
    if (!Valor(t, row, "DT_RECIBO").isValid())
        return kAmarelo;
    if (!Valor(t, row, "CD_PROTOCOLO").toString().isEmpty())
        return kLima;
    return kVermelho;
}

Currency ValorTotalDasNotas(const TMemTable& notas, const TMemTable& inutilizacoes, int tpAmb)
{
    // With no notes the result is a default Currency; without voidings, the VL_TOTAL sum is
    // returned unchanged.
    if (!notas.Active() || notas.IsEmpty())
        return Currency();
    Currency total = notas.AggregateCurrency(QStringLiteral("VL_TOTAL"));
    if (!inutilizacoes.Active() || inutilizacoes.IsEmpty())
        return total;
    QSet<qint64> inutilizados;
    // Only voidings that got a protocol count; their numbers are gathered once, so each note needs
    // only one lookup.
    for (int r = 0; r < inutilizacoes.RecordCount(); ++r)
        if (!Valor(inutilizacoes, r, "CD_PROTOCOLO").toString().isEmpty())
            inutilizados.insert(Valor(inutilizacoes, r, "NR_INU").toLongLong());
    if (inutilizados.isEmpty())
        return total;
    for (int r = 0; r < notas.RecordCount(); ++r) {
        // A confirmed note keeps its value even when its number was voided.
        if (Valor(notas, r, "TP_CONFIRMADA").toBool() || !inutilizados.contains(Valor(notas, r, "ID_NOTA").toLongLong()))
            continue;
        const int serie = SerieDaChave(Valor(notas, r, "CD_CHAVE").toString());
        const QVariant ambiente = Valor(notas, r, "TP_AMBIENTE");
        // A note is subtracted only in series 1 and in environment tpAmb; a series below zero or a
        // null environment does not exclude it. With VL_TOTAL at 300,00 and an unconfirmed note 10
        // of 100,00 in series 1, voided with a protocol, the total is 200,00.
        if ((serie >= 0 && serie != 1) || (!ambiente.isNull() && ambiente.toInt() != tpAmb))
            continue;
        total = total - Currency::FromRaw(Valor(notas, r, "VL_NOTA").toLongLong());
    }
    return total;
}

}  // namespace fiscal::app
