// The TXT side of the writer core: template lines opened by groups, filled by fields and turned
// into pipe-delimited records at the end.

#include "fiscal/formats/gerador.h"

#include "fiscal/base/text_utils.h"

#include <QSet>
#include <QStringView>

namespace fiscal {

namespace {

// Every record in ArquivoFormatoTXT ends with this pair, and the record offsets rely on it: a
// record's text ends kCRLF.size() characters before the next record's start.
const QString kCRLF = QStringLiteral("\r\n");
// Closes the name of a field marker in a template line, as in "|CNPJ¨"; a record that still holds
// this character has a field that was never filled.
const QChar kFimCampo(0x00A8);

// The group ID of a template line: the text of its first "<...>".
QString GrupoDaLinha(const QString& linha)
{
    // For "<C02> C02|CNPJ¨" the result is "C02". A line without '<', or without a '>' after it,
    // gives an empty ID and belongs to no group.
    const qsizetype abre = linha.indexOf(QLatin1Char('<'));
    if (abre < 0)
        return {};
    const qsizetype fecha = linha.indexOf(QLatin1Char('>'), abre + 1);
    if (fecha < 0)
        return {};
    return UpperAscii(linha.mid(abre + 1, fecha - abre - 1));
}

// The value as the XML element carries it, without entity encoding; "|" would split the record.
QString TextoDoCampo(const QString& conteudo, const TGeradorOpcoes& o)
{
    QString s = o.RetirarAcentos ? TiraAcentos(conteudo) : conteudo;
    if (o.RetirarEspacos) {
        // The loop is needed because one pass of replace turns four spaces into two, and only a
        // second pass leaves one.
        while (s.contains(QStringLiteral("  ")))
            s.replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    return Trim(ChangeLineBreak(s, QStringLiteral(";")));
}

// Every "|NAME¨" of a line, in order.
void MarcadoresDe(const QString& linha, QStringList& out)
{
    // Each '|' starts a candidate, which counts only when a '¨' comes before the next '|'. For
    // "A|X¨|Y|Z¨" the markers are "|X¨" and "|Z¨", and "|Y" is skipped.
    qsizetype p = linha.indexOf(QLatin1Char('|'));
    while (p >= 0) {
        const qsizetype proxima = linha.indexOf(QLatin1Char('|'), p + 1);
        const qsizetype fim = linha.indexOf(kFimCampo, p + 1);
        if (fim >= 0 && (proxima < 0 || fim < proxima))
            out << linha.mid(p, fim - p + 1);
        p = proxima;
    }
}

}  // namespace

void TGerador::IndexarLayoutTXT()
{
    // The copy made below shares LayoutArquivoTXT's data, so any edit to LayoutArquivoTXT detaches
    // it and changes constData; the same size and the same pointer mean the index still fits.
    if (FLayoutIndexado.size() == LayoutArquivoTXT.size() &&
        FLayoutIndexado.constData() == LayoutArquivoTXT.constData())
        return;
    FLayoutIndexado = LayoutArquivoTXT;
    FLinhasDoGrupoTXT.clear();
    // Maps each group ID to its template lines in layout order; gtNivel never opens a line that
    // has no group.
    for (qsizetype i = 0; i < FLayoutIndexado.size(); ++i) {
        const QString grupo = GrupoDaLinha(FLayoutIndexado.at(i));
        if (!grupo.isEmpty())
            FLinhasDoGrupoTXT[grupo].push_back(i);
    }
}

// ArquivoFormatoTXT changed from outside (cleared or replaced): take its lines as the records.
void TGerador::SincronizarTXT()
{
    // FTamanhoTXT is the size left by this class's last write, so a different size means the text
    // was cleared or replaced from outside.
    if (ArquivoFormatoTXT.size() == FTamanhoTXT)
        return;
    // Openings point at records of the old text, so they are dropped, and gtCampo fills nothing
    // until the next gtNivel.
    FAberturaTXT.clear();
    FInicioRegistroTXT.clear();
    QString texto = ArquivoFormatoTXT;
    // A lone CR also counts as a line end, and the empty piece after a final terminator is removed
    // so it does not become an empty record.
    texto.replace(kCRLF, QStringLiteral("\n"));
    texto.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList linhas = texto.split(QLatin1Char('\n'));
    if (!linhas.isEmpty() && linhas.last().isEmpty())
        linhas.removeLast();
    ArquivoFormatoTXT.clear();
    for (const QString& linha : linhas) {
        FInicioRegistroTXT.push_back(ArquivoFormatoTXT.size());
        ArquivoFormatoTXT += linha + kCRLF;
    }
    FTamanhoTXT = ArquivoFormatoTXT.size();
}

void TGerador::gtNivel(const QString& ID)
{
    // With SomenteValidar set nothing is appended, and IDNivel keeps its earlier value.
    if (LayoutArquivoTXT.isEmpty() || Opcoes.SomenteValidar)
        return;
    IDNivel = UpperAscii(ID);
    // An empty IDNivel keys no opening, so later gtCampo calls fill nothing until a named group
    // opens.
    if (ID.isEmpty())
        return;
    IndexarLayoutTXT();
    // This must run before primeiro is taken, because it may rebuild FInicioRegistroTXT.
    SincronizarTXT();
    const auto linhas = FLinhasDoGrupoTXT.constFind(IDNivel);
    const qsizetype primeiro = static_cast<qsizetype>(FInicioRegistroTXT.size());
    if (linhas != FLinhasDoGrupoTXT.cend()) {
        for (const qsizetype i : *linhas) {
            FInicioRegistroTXT.push_back(ArquivoFormatoTXT.size());
            ArquivoFormatoTXT += FLayoutIndexado.at(i) + kCRLF;
        }
    }
    // insert replaces an earlier opening of the same group, so fields fill only the records just
    // appended; a group with no template lines gets a count of zero.
    FAberturaTXT.insert(IDNivel, {primeiro, static_cast<qsizetype>(FInicioRegistroTXT.size()) - primeiro});
    FTamanhoTXT = ArquivoFormatoTXT.size();
}

void TGerador::gtCampo(const QString& Tag, const QString& ConteudoProcessado, const QString& ID,
                       const QString& Descricao)
{
    if (LayoutArquivoTXT.isEmpty())
        return;
    // Resyncs first: if the text was replaced, the openings are cleared and the lookup below
    // fails, so no outdated offset is used.
    SincronizarTXT();
    const auto abertura = FAberturaTXT.constFind(UpperAscii(IDNivel));
    if (abertura == FAberturaTXT.cend())
        return;
    const QString marca = QLatin1Char('|') + UpperAscii(Tag.trimmed()) + kFimCampo;
    QString valor = TextoDoCampo(ConteudoProcessado, Opcoes);
    // A '|' in the value would split the record, so it becomes a space. The alert is recorded only
    // if the value actually landed in a record.
    const bool barra = valor.contains(QLatin1Char('|'));
    valor.replace(QLatin1Char('|'), QLatin1Char(' '));
    const QString novo = QLatin1Char('|') + valor;

    bool preenchido = false;
    const qsizetype total = static_cast<qsizetype>(FInicioRegistroTXT.size());
    const qsizetype ultimo = abertura->first + abertura->second;
    for (qsizetype r = abertura->first; r < ultimo && r < total; ++r) {
        const qsizetype inicio = FInicioRegistroTXT[r];
        const qsizetype fim = (r + 1 < total ? FInicioRegistroTXT[r + 1] : ArquivoFormatoTXT.size()) - kCRLF.size();
        // Only the first marker in each record is filled, but every record of the opening that
        // holds the marker is filled.
        const qsizetype p = QStringView(ArquivoFormatoTXT).mid(inicio, fim - inicio).indexOf(marca);
        if (p < 0)
            continue;
        ArquivoFormatoTXT.replace(inicio + p, marca.size(), novo);
        // For the marker "|CNPJ¨" (6 characters) and the value "123", the new text is "|123" (4
        // characters), so delta is -2 and every later record start moves back by 2.
        const qsizetype delta = novo.size() - marca.size();
        for (qsizetype k = r + 1; k < total; ++k)
            FInicioRegistroTXT[k] += delta;
        preenchido = true;
    }
    FTamanhoTXT = ArquivoFormatoTXT.size();
    if (preenchido && barra)
        wAlerta(ID, Tag, Descricao, ERR_MSG_INVALIDO);
}

void TGerador::gtAjustarRegistros(const QString& ID)
{
    if (LayoutArquivoTXT.isEmpty())
        return;
    SincronizarTXT();

    // modelos holds the template lines exactly as written, so untouched records can be recognised;
    // marcadores counts how often each marker stands across all templates.
    QSet<QString> modelos;
    QHash<QString, int> marcadores;  // how often each marker stands in the templates
    QStringList lista;
    for (const QString& linha : LayoutArquivoTXT) {
        if (linha.isEmpty())
            continue;
        modelos.insert(linha);
        lista.clear();
        MarcadoresDe(linha, lista);
        for (const QString& m : lista)
            ++marcadores[m];
    }

    QString saida;
    const qsizetype total = static_cast<qsizetype>(FInicioRegistroTXT.size());
    for (qsizetype r = 0; r < total; ++r) {
        const qsizetype inicio = FInicioRegistroTXT[r];
        const qsizetype fim = (r + 1 < total ? FInicioRegistroTXT[r + 1] : ArquivoFormatoTXT.size()) - kCRLF.size();
        QString linha = ArquivoFormatoTXT.mid(inicio, fim - inicio);

        // a record none of whose fields was filled
        if (linha.contains(kFimCampo) && modelos.contains(linha))
            continue;

        // "^ID^" is replaced only when it is found after the first character of the record.
        const qsizetype pid = linha.indexOf(QStringLiteral("^ID^"));
        if (pid > 0)
            linha.replace(pid, 4, ID);

        // unfilled fields become empty fields
        if (linha.contains(kFimCampo)) {
            // Each remaining marker becomes a bare "|", an empty field. A marker is emptied at
            // most as many times as it stands in the templates, and a marker found in no template
            // stays.
            lista.clear();
            MarcadoresDe(linha, lista);
            QHash<QString, int> usados;
            for (const QString& m : std::as_const(lista)) {
                const auto n = marcadores.constFind(m);
                if (n == marcadores.cend() || usados[m] >= *n)
                    continue;
                const qsizetype p = linha.indexOf(m);
                if (p >= 0) {
                    linha.replace(p, m.size(), QStringLiteral("|"));
                    ++usados[m];
                }
            }
        }

        // group marker and alignment
        const qsizetype fecha = linha.indexOf(QLatin1Char('>'));
        // Drops the group marker, so "<C02> C02|123|" becomes "C02|123|".
        if (fecha >= 0)
            linha = linha.mid(fecha + 1).trimmed();

        // C02A becomes C02a; NA, YA and identifiers ending in a digit stay
        const qsizetype barra = linha.indexOf(QLatin1Char('|'));
        // The identifier is the text before the first '|', or the whole line when there is none;
        // "C02A|" becomes "C02a|".
        const qsizetype tam = barra < 0 ? linha.size() : barra;
        if (tam >= 3 && linha.left(tam) != QLatin1String("NOTA FISCAL") && !linha.at(tam - 1).isDigit())
            linha[tam - 1] = linha.at(tam - 1).toLower();

        saida += linha + kCRLF;
    }

    ArquivoFormatoTXT = saida;
    FInicioRegistroTXT.clear();
    FAberturaTXT.clear();
    // No text has size -1, so the next gt call always resyncs: the final lines are taken as
    // records and every opening is dropped.
    FTamanhoTXT = -1;
}

}  // namespace fiscal
