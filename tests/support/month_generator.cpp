/*
 * Generates a month of NF-e files for tests from XML templates. The constructor reads the invoice,
 * cancellation event and voiding request and answer templates once, and each Add method copies
 * them, patches elements by plain text search and replace, and writes the result under the yyyyMM
 * folder of its kind. Invoice keys are rebuilt from the template's key with new date, series,
 * number and emission type and a fresh check digit, and protocols are derived from key and number,
 * so an event made later for a generated key gets the protocol its invoice got. AddMonth drives
 * the other Add methods from a plan with gaps, pending and cancelled invoices.
 */
#include "tests/support/month_generator.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace fiscal::test {

namespace {

const QByteArray kNamespace = "http://www.portalfiscal.inf.br/nfe";

QByteArray ReadTemplate(const QString& dir, const QString& name)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("month generator: cannot read template " + path.toStdString());
    return f.readAll();
}

// The fixtures' name of a template, else the demo's own (scripts/demo_mes).
QByteArray ReadTemplate(const QString& dir, const QString& name, const QString& ownName)
{
    // When neither file exists, the error names ownName, the last path tried.
    return ReadTemplate(dir, QFileInfo::exists(dir + QLatin1Char('/') + name) ? name : ownName);
}

// The element from "<tag" (followed by a blank or ">") to its end tag, both included.
QByteArray CutElement(const QByteArray& doc, const QByteArray& tag)
{
    // Accepts "<tag" only when a blank or '>' follows, so an element whose name merely begins with
    // tag is skipped; the end is the first end tag after the start, and a missing start or end
    // throws.
    qsizetype start = -1;
    for (qsizetype p = doc.indexOf("<" + tag); p >= 0; p = doc.indexOf("<" + tag, p + 1)) {
        const char next = p + tag.size() + 1 < doc.size() ? doc.at(p + tag.size() + 1) : '\0';
        if (next == ' ' || next == '>') {
            start = p;
            break;
        }
    }
    const QByteArray close = "</" + tag + ">";
    const qsizetype end = start < 0 ? -1 : doc.indexOf(close, start);
    if (end < 0)
        throw std::runtime_error("month generator: template without <" + tag.toStdString() + ">");
    return doc.mid(start, end + close.size() - start);
}

QByteArray WithoutBlanksBetweenTags(QByteArray doc)
{
    // Collapses whitespace runs between tags, so ">\n  <" becomes "><", while text inside elements
    // keeps its blanks.
    static const QRegularExpression blanks(QStringLiteral(">\\s+<"));
    return QString::fromUtf8(doc).replace(blanks, QStringLiteral("><")).toUtf8();
}

// Replaces the content of the first <tag>…</tag> at or after from; returns where it was, or -1.
qsizetype SetElement(QByteArray& doc, const QByteArray& tag, const QByteArray& value, qsizetype from = 0)
{
    // Matches only the bare "<tag>", so an element carrying attributes is not found; only the
    // first match at or after from changes, and -1 reports absence.
    const QByteArray open = "<" + tag + ">";
    const qsizetype p = doc.indexOf(open, from);
    if (p < 0)
        return -1;
    const qsizetype b = p + open.size();
    const qsizetype e = doc.indexOf("</" + tag + ">", b);
    if (e < 0)
        return -1;
    doc.replace(b, e - b, value);
    return p;
}

QByteArray RequireElement(QByteArray& doc, const QByteArray& tag, const QByteArray& value, qsizetype from = 0)
{
    if (SetElement(doc, tag, value, from) < 0)
        throw std::runtime_error("month generator: template without <" + tag.toStdString() + ">");
    return doc;
}

// Gives the trimmed text of the first bare <tag>…</tag>, or empty when either tag is missing.
QByteArray ElementText(const QByteArray& doc, const QByteArray& tag)
{
    const QByteArray open = "<" + tag + ">";
    const qsizetype p = doc.indexOf(open);
    if (p < 0)
        return {};
    const qsizetype b = p + open.size();
    const qsizetype e = doc.indexOf("</" + tag + ">", b);
    return e < 0 ? QByteArray() : doc.mid(b, e - b).trimmed();
}

QByteArray AttributeValue(const QByteArray& doc, const QByteArray& attr)
{
    const QByteArray intro = attr + "=\"";
    const qsizetype p = doc.indexOf(intro);
    if (p < 0)
        return {};
    const qsizetype b = p + intro.size();
    return doc.mid(b, doc.indexOf('"', b) - b);
}

QByteArray Digits(qint64 value, int width)
{
    // Zero-pads to width; truncation keeps the leftmost characters, so Digits(5, 2) gives "05" and
    // Digits(123, 2) gives "12".
    return QByteArray::number(value).rightJustified(width, '0', true);
}

QByteArray DateTimeText(const QDateTime& local)
{
    // The hours are kMonthOffsetSeconds negated and written after a fixed minus sign, giving wall
    // time plus "-hh:00"; no offset minutes are written.
    const int h = -kMonthOffsetSeconds / 3600;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "-" + Digits(h, 2) + ":00";
}

QByteArray Amount(qint64 cents)
{
    // 56755 cents gives "567.55" and 5 gives "0.05".
    return QByteArray::number(cents / 100) + "." + Digits(cents % 100, 2);
}

QDateTime Local(const QDate& d, const QTime& t)
{
    // Qt::UTC keeps the test machine's time zone and daylight rules from moving the wall time.
    return QDateTime(d, t, Qt::UTC);  // wall time only; the offset is written beside it
}

QByteArray StatusReason(int cStat)
{
    // Codes 100, 150, 101 and 102 have their own texts; any other code gets the duplicate-invoice
    // rejection text.
    switch (cStat) {
    case 100: return QStringLiteral("Autorizado o uso da NF-e").toUtf8();
    case 150: return QStringLiteral("Autorizado o uso da NF-e, autorização fora de prazo").toUtf8();
    case 101: return QStringLiteral("Cancelamento de NF-e homologado").toUtf8();
    case 102: return QStringLiteral("Inutilização de número homologado").toUtf8();
    default: return QStringLiteral("Rejeição: Duplicidade de NF-e").toUtf8();
    }
}

}  // namespace

MonthFolders DefaultMonthFolders(const QString& programFolder)
{
    // cleanPath drops a trailing slash, so "/data/app/" and "/data/app" both give
    // "/data/app/NFe/Emitidas", "/data/app/NFe/Eventos" and "/data/app/NFe/Inutilizadas".
    const QString base = QDir::cleanPath(programFolder) + QStringLiteral("/NFe/");
    return {base + QStringLiteral("Emitidas"), base + QStringLiteral("Eventos"), base + QStringLiteral("Inutilizadas")};
}

MonthGenerator::MonthGenerator(const MonthFolders& folders, int year, int month, const QString& fixturesXmlDir)
    : folders_(folders), year_(year), month_(month)
{
    // Checked first because every folder method builds QDate(year, month, 1) from it.
    if (month < 1 || month > 12)
        throw std::runtime_error("month generator: month out of range");
    QString dir = fixturesXmlDir;
    // An empty fixturesXmlDir falls back to SharedPath, and an empty result from that is treated
    // as not found.
    if (dir.isEmpty())
        dir = SharedPath(QStringLiteral("fixtures/xml"));
    if (dir.isEmpty())
        throw std::runtime_error("month generator: tests/fixtures/xml not found");

    invoiceTemplate_ = ReadTemplate(dir, QStringLiteral("nfce.xml"));
    // The XML declaration is dropped so the invoice can sit inside nfeProc, which gets its own
    // declaration.
    if (invoiceTemplate_.startsWith("<?xml"))
        invoiceTemplate_.remove(0, invoiceTemplate_.indexOf("?>") + 2);
    invoiceTemplate_ = invoiceTemplate_.trimmed();
    const QByteArray id = AttributeValue(invoiceTemplate_, "Id");
    // The Id must be "NFe" plus 44 characters (47 in all); the key without the prefix is the text
    // every invoice copy replaces and the source of BuildKey's fixed parts.
    if (!id.startsWith("NFe") || id.size() != 47)
        throw std::runtime_error("month generator: invoice template without its key");
    templateKey_ = QString::fromLatin1(id.mid(3));

    // Each of the other templates is cut down to its one element so it can be wrapped in a new
    // document; the voiding pieces also lose blanks between tags, as they are joined back to back
    // inside ProcInutNFe.
    eventTemplate_ = CutElement(
        ReadTemplate(dir, QStringLiteral("exemplo_xml_sefazCancela.xml"), QStringLiteral("evento.xml")), "evento");
    voidingRequestTemplate_ = WithoutBlanksBetweenTags(CutElement(
        ReadTemplate(dir, QStringLiteral("exemplo_xml_inutiliza.xml"), QStringLiteral("inutNFe.xml")), "inutNFe"));
    voidingAnswerTemplate_ = WithoutBlanksBetweenTags(CutElement(
        ReadTemplate(dir, QStringLiteral("response_inut_cnpj.xml"), QStringLiteral("retInutNFe.xml")), "retInutNFe"));
}

QString MonthGenerator::InvoiceFolder() const
{
    // Year 2024 and month 3 give <nfe folder>/202403.
    return folders_.nfe + QLatin1Char('/') + QDate(year_, month_, 1).toString(QStringLiteral("yyyyMM"));
}

QString MonthGenerator::EventFolder() const
{
    return folders_.evento + QLatin1Char('/') + QDate(year_, month_, 1).toString(QStringLiteral("yyyyMM"));
}

QString MonthGenerator::VoidingFolder(bool followingMonth) const
{
    // followingMonth crosses the year end: December 2024 gives 202501.
    const QDate d = QDate(year_, month_, 1).addMonths(followingMonth ? 1 : 0);
    return folders_.inu + QLatin1Char('/') + d.toString(QStringLiteral("yyyyMM"));
}

// Modulo 11 with weights 2 to 9 repeating from the rightmost digit: for "12" the sum is 2×2 + 1×3
// = 7, remainder 7, digit 11 − 7 = 4. Remainders 0 and 1 give 0, so the result is one digit.
int MonthGenerator::KeyCheckDigit(const QString& digits43)
{
    int sum = 0;
    int weight = 2;
    for (qsizetype i = digits43.size() - 1; i >= 0; --i) {
        sum += (digits43.at(i).unicode() - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

QString MonthGenerator::BuildKey(int number, int serie, const QDate& emission, int tpEmis) const
{
    // Counting from 0, the template key's characters 2–5 become the emission's yyMM, 22–24 the
    // series, 25–33 the number and 34 the emission type. That is 43 characters for numbers below
    // 10^9, and the check digit makes 44. A series or type of 0 or less keeps the template's.
    const QString& t = templateKey_;
    const QString serieText = serie > 0 ? QString::number(serie).rightJustified(3, QLatin1Char('0')) : t.mid(22, 3);
    const QString tpEmisText = tpEmis > 0 ? QString::number(tpEmis % 10) : t.mid(34, 1);
    const QString body = t.left(2) + emission.toString(QStringLiteral("yyMM")) + t.mid(6, 14) + t.mid(20, 2) +
                         serieText + QString::number(number).rightJustified(9, QLatin1Char('0')) + tpEmisText +
                         t.mid(35, 8);
    return body + QString::number(KeyCheckDigit(body));
}

QString MonthGenerator::DefaultProtocol(int number) const
{
    // Builds "1", the key's first two characters, the generator's year in two digits and the
    // number padded to ten, 15 characters in all. AddEvent rebuilds this from a key's number, so
    // it equals the invoice's protocol within the same generator year.
    return QStringLiteral("1") + templateKey_.left(2) + QString::number(year_ % 100).rightJustified(2, QLatin1Char('0')) +
           QString::number(number).rightJustified(10, QLatin1Char('0'));
}

QByteArray MonthGenerator::InvoiceXml(const MonthInvoice& in, GeneratedInvoice* info) const
{
    GeneratedInvoice out;
    out.number = in.number;
    const int days = QDate(year_, month_, 1).daysInMonth();
    // Without an emission, number n lands on day 1 + n % daysInMonth at 08:00 plus (n × 37) %
    // 36000 seconds; n = 45 in a 30-day month gives day 16 at 08:27:45.
    out.emission = in.emission.isValid()
                       ? in.emission
                       : Local(QDate(year_, month_, 1 + in.number % days),
                               QTime(8, 0).addSecs((in.number * 37) % 36000));
    // A negative amount becomes 100 + (n × 7919) % 99900 cents, from 1.00 to 999.99; n = 45 gives
    // 56755, "567.55".
    out.amountCents = in.amountCents >= 0 ? in.amountCents : 100 + (static_cast<qint64>(in.number) * 7919) % 99900;
    out.key = BuildKey(in.number, in.serie, out.emission.date(), in.tpEmis);
    out.authorised = in.authorised;

    QByteArray doc = invoiceTemplate_;
    doc.replace(templateKey_.toLatin1(), out.key.toLatin1());  // Id, query code, signature reference
    RequireElement(doc, "nNF", QByteArray::number(in.number));
    // cDV takes the new key's last character, the check digit from BuildKey.
    RequireElement(doc, "cDV", out.key.right(1).toLatin1());
    RequireElement(doc, "dhEmi", DateTimeText(out.emission));
    // A template without dhCont is accepted and left as is.
    SetElement(doc, "dhCont", DateTimeText(out.emission));
    // Series, environment and emission type change only when positive, matching what BuildKey kept
    // in the key.
    if (in.serie > 0)
        RequireElement(doc, "serie", QByteArray::number(in.serie));
    if (in.tpAmb > 0)
        RequireElement(doc, "tpAmb", QByteArray::number(in.tpAmb));
    if (in.tpEmis > 0)
        RequireElement(doc, "tpEmis", QByteArray::number(in.tpEmis));
    // The totals are searched from <ICMSTot> on, so a vProd earlier in the document keeps its
    // value; vPag is optional.
    const qsizetype tot = doc.indexOf("<ICMSTot>");
    if (tot < 0)
        throw std::runtime_error("month generator: template without <ICMSTot>");
    RequireElement(doc, "vProd", Amount(out.amountCents), tot);
    RequireElement(doc, "vNF", Amount(out.amountCents), tot);
    SetElement(doc, "vPag", Amount(out.amountCents), tot);

    // Only an authorised invoice is wrapped as nfeProc with protNFe; otherwise the bare NFe
    // element, without declaration, is returned.
    if (in.authorised) {
        out.cStat = in.cStat;
        out.protocol = DefaultProtocol(in.number);
        out.infProtId = QStringLiteral("ID") + out.protocol;
        // The receipt is 5 seconds after emission, and digVal copies the signature's DigestValue
        // only when the template has one.
        out.receipt = out.emission.addSecs(5);
        const QByteArray tpAmb = in.tpAmb > 0 ? QByteArray::number(in.tpAmb) : ElementText(doc, "tpAmb");
        QByteArray digVal = ElementText(doc, "DigestValue");
        QByteArray prot = "<protNFe versao=\"4.00\"><infProt Id=\"" + out.infProtId.toLatin1() + "\"><tpAmb>" +
                          tpAmb + "</tpAmb><verAplic>PR-v4_5_10</verAplic><chNFe>" + out.key.toLatin1() +
                          "</chNFe><dhRecbto>" + DateTimeText(out.receipt) + "</dhRecbto><nProt>" +
                          out.protocol.toLatin1() + "</nProt>" +
                          (digVal.isEmpty() ? QByteArray() : "<digVal>" + digVal + "</digVal>") + "<cStat>" +
                          QByteArray::number(in.cStat) + "</cStat><xMotivo>" + StatusReason(in.cStat) +
                          "</xMotivo></infProt></protNFe>";
        doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"" + kNamespace + "\">" +
              doc + prot + "</nfeProc>";
    }
    // info may be null; its path is left for AddInvoice to fill.
    if (info)
        *info = out;
    return doc;
}

void MonthGenerator::WriteFile(const QString& path, const QByteArray& bytes)
{
    // The folder is created first. QSaveFile renames only on commit, so a failure at open, write
    // or commit throws and leaves no partial file.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("month generator: cannot create the folder of " + path.toStdString());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error("month generator: cannot write " + path.toStdString());
}

namespace {
QString Place(const QString& folder, const QString& subfolder, const QString& name)
{
    QString dir = folder;
    if (!subfolder.isEmpty())
        dir += QLatin1Char('/') + subfolder;
    return dir + QLatin1Char('/') + name;
}
}  // namespace

GeneratedInvoice MonthGenerator::AddInvoice(const MonthInvoice& invoice)
{
    GeneratedInvoice out;
    const QByteArray doc = InvoiceXml(invoice, &out);
    // The default name is the key plus "-nfe.xml"; a given fileName is used as is.
    out.path = Place(InvoiceFolder(), invoice.subfolder,
                     invoice.fileName.isEmpty() ? out.key + QStringLiteral("-nfe.xml") : invoice.fileName);
    WriteFile(out.path, doc);
    return out;
}

GeneratedEvent MonthGenerator::AddEvent(const MonthEvent& in)
{
    // Only the length is checked; characters 0–1, 2–3, 6–19 and 25–33 of the key are read below,
    // as BuildKey places them.
    if (in.key.size() != 44)
        throw std::runtime_error("month generator: an event needs a 44-digit key");
    GeneratedEvent out;
    out.key = in.key;
    // The default time is the 15th of the month at 12:00.
    out.when = in.when.isValid() ? in.when : Local(QDate(year_, month_, 15), QTime(12, 0));

    QByteArray doc = eventTemplate_;
    const QByteArray oldId = AttributeValue(doc, "Id");
    // The new Id has 54 characters, and the default file name drops its "ID".
    const QByteArray newId = "ID110111" + in.key.toLatin1() + "01";
    doc.replace(oldId, newId);  // Id and the signature reference
    const QByteArray cnpj = in.key.mid(6, 14).toLatin1();
    // Without tpAmb, the invoice template's environment is used, not the event template's.
    const QByteArray tpAmb = in.tpAmb > 0 ? QByteArray::number(in.tpAmb) : ElementText(invoiceTemplate_, "tpAmb");
    RequireElement(doc, "tpAmb", tpAmb);
    RequireElement(doc, "cOrgao", in.key.left(2).toLatin1());
    RequireElement(doc, "CNPJ", cnpj);
    RequireElement(doc, "chNFe", in.key.toLatin1());
    RequireElement(doc, "dhEvento", DateTimeText(out.when));
    // Without a given protocol, DefaultProtocol is taken of the number at key characters 25–33,
    // the protocol InvoiceXml gives an authorised invoice of that number in this generator.
    const QString invoiceProt = in.invoiceProtocol.isEmpty()
                                    ? DefaultProtocol(in.key.mid(25, 9).toInt())
                                    : in.invoiceProtocol;
    RequireElement(doc, "nProt", invoiceProt.toLatin1());
    RequireElement(doc, "xJust", in.xJust.toUtf8());

    QByteArray ret;
    // Only a registered event gets a retEvento; its protocol is "1", the key's first four
    // characters, "9" and the nine-digit number, stamped 3 seconds after the event.
    if (in.registered) {
        out.protocol = QStringLiteral("1") + in.key.left(2) + in.key.mid(2, 2) + QStringLiteral("9") +
                       in.key.mid(25, 9);
        out.registeredAt = out.when.addSecs(3);
        ret = "<retEvento versao=\"1.00\"><infEvento Id=\"ID" + out.protocol.toLatin1() + "\"><tpAmb>" + tpAmb +
              "</tpAmb><verAplic>PR-v4_5_10</verAplic><cOrgao>" + in.key.left(2).toLatin1() +
              "</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" +
              in.key.toLatin1() +
              "</chNFe><tpEvento>110111</tpEvento><xEvento>Cancelamento registrado</xEvento>"
              "<nSeqEvento>1</nSeqEvento><dhRegEvento>" +
              DateTimeText(out.registeredAt) + "</dhRegEvento><nProt>" + out.protocol.toLatin1() +
              "</nProt></infEvento></retEvento>";
    }
    doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe versao=\"1.00\" xmlns=\"" + kNamespace + "\">" +
          doc + ret + "</procEventoNFe>";
    out.path = Place(EventFolder(), in.subfolder,
                     in.fileName.isEmpty() ? QString::fromLatin1(newId.mid(2)) + QStringLiteral("-procEventoNFe.xml")
                                           : in.fileName);
    WriteFile(out.path, doc);
    return out;
}

GeneratedVoiding MonthGenerator::AddVoiding(const MonthVoiding& in)
{
    GeneratedVoiding out;
    out.first = in.first;
    // A last number of 0 or less voids only first.
    out.last = in.last > 0 ? in.last : in.first;
    out.xJust = in.xJust;
    out.xMotivo = QString::fromUtf8(StatusReason(in.cStat));
    const QDate next = QDate(year_, month_, 1).addMonths(1);
    // The default receipt is the 2nd of the next month at 10:00, so for December 2024 it is
    // 2025-01-02, and the Id and protocol carry "25", not the generator's year.
    out.receipt = in.receipt.isValid() ? in.receipt : Local(QDate(next.year(), next.month(), 2), QTime(10, 0));
    // Protocol: "1", cUF, receipt year, "5" and first padded to nine, 15 characters in all.
    out.protocol = QStringLiteral("1") + templateKey_.left(2) +
                   QString::number(out.receipt.date().year() % 100).rightJustified(2, QLatin1Char('0')) +
                   QStringLiteral("5") + QString::number(out.first).rightJustified(9, QLatin1Char('0'));

    const QByteArray cUF = templateKey_.left(2).toLatin1();
    const QByteArray ano = Digits(out.receipt.date().year() % 100, 2);
    const QByteArray cnpj = templateKey_.mid(6, 14).toLatin1();
    const QByteArray mod = templateKey_.mid(20, 2).toLatin1();
    const QByteArray serie = templateKey_.mid(22, 3).toLatin1();
    const QByteArray tpAmb = in.tpAmb > 0 ? QByteArray::number(in.tpAmb) : ElementText(invoiceTemplate_, "tpAmb");
    // The Id holds cUF, year, CNPJ, model and series from the template key and both numbers padded
    // to nine, 2 + 41 characters; its part after "ID" names the file.
    const QByteArray id = "ID" + cUF + ano + cnpj + mod + serie + Digits(out.first, 9) + Digits(out.last, 9);

    // Request and answer get the same identifying fields so they agree.
    auto fill = [&](QByteArray& doc) {
        RequireElement(doc, "tpAmb", tpAmb);
        RequireElement(doc, "cUF", cUF);
        RequireElement(doc, "ano", ano);
        RequireElement(doc, "CNPJ", cnpj);
        // toInt drops leading zeros, so series "001" is written as 1.
        RequireElement(doc, "mod", QByteArray::number(mod.toInt()));
        RequireElement(doc, "serie", QByteArray::number(serie.toInt()));
        RequireElement(doc, "nNFIni", QByteArray::number(out.first));
        RequireElement(doc, "nNFFin", QByteArray::number(out.last));
    };
    QByteArray request = voidingRequestTemplate_;
    request.replace(AttributeValue(request, "Id"), id);
    fill(request);
    RequireElement(request, "xJust", in.xJust.toUtf8());

    QByteArray answer = voidingAnswerTemplate_;
    fill(answer);
    RequireElement(answer, "cStat", QByteArray::number(in.cStat));
    RequireElement(answer, "xMotivo", out.xMotivo.toUtf8());
    RequireElement(answer, "dhRecbto", DateTimeText(out.receipt));
    RequireElement(answer, "nProt", out.protocol.toLatin1());

    const QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe versao=\"4.00\" xmlns=\"" +
                           kNamespace + "\">" + request + answer + "</ProcInutNFe>";
    out.path = Place(VoidingFolder(in.followingMonth), in.subfolder,
                     in.fileName.isEmpty() ? QString::fromLatin1(id.mid(2)) + QStringLiteral("-procInutNFe.xml")
                                           : in.fileName);
    WriteFile(out.path, doc);
    return out;
}

GeneratedMonth MonthGenerator::AddMonth(const MonthPlan& plan)
{
    GeneratedMonth out;
    out.invoices.reserve(static_cast<size_t>(plan.count));
    int number = plan.firstNumber;
    for (int i = 0; i < plan.count; ++i, ++number) {
        // A number is skipped when its offset from firstNumber leaves gapEvery − 1: with
        // firstNumber 1, gapEvery 3 and count 5, the invoices are 1, 2, 4, 5 and 7 and the gaps 3
        // and 6. A skip uses no iteration, so count invoices are always written.
        if (plan.gapEvery > 0 && i > 0 && (number - plan.firstNumber) % plan.gapEvery == plan.gapEvery - 1) {
            out.gaps.push_back(number);
            ++number;
        }
        MonthInvoice inv;
        inv.number = number;
        inv.tpAmb = plan.tpAmb;
        // Counted by position, not number: with pendingEvery 3 the 3rd, 6th and later multiples
        // are left unauthorised.
        inv.authorised = !(plan.pendingEvery > 0 && (i + 1) % plan.pendingEvery == 0);
        out.invoices.push_back(AddInvoice(inv));
        // A pending invoice can be cancelled too; its empty protocol makes AddEvent fall back to
        // DefaultProtocol.
        if (plan.cancelEvery > 0 && (i + 1) % plan.cancelEvery == 0) {
            MonthEvent ev;
            ev.key = out.invoices.back().key;
            ev.invoiceProtocol = out.invoices.back().protocol;
            ev.tpAmb = plan.tpAmb;
            out.events.push_back(AddEvent(ev));
        }
    }
    if (plan.voidGaps) {
        // Each gap gets its own single-number voiding.
        for (int gap : out.gaps) {
            MonthVoiding v;
            v.first = gap;
            v.tpAmb = plan.tpAmb;
            out.voidings.push_back(AddVoiding(v));
        }
    }
    return out;
}

}  // namespace fiscal::test
