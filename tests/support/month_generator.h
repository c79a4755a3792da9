#pragma once

// Writes a month of stored NFC-e files, cancellation events and voiding results, made from the
// fixture documents (tests/fixtures/xml), into the folder tree the audit window collects from:
//   <nfe>/yyyymm, <evento>/yyyymm and <inu>/<yyyymm of the following month>.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace fiscal::test {

// The three base folders (the component's PathNFe, PathEvento, PathInu).
struct MonthFolders {
    QString nfe;
    QString evento;
    QString inu;
};

// The program folder's default tree: NFe/Emitidas, NFe/Eventos, NFe/Inutilizadas.
MonthFolders DefaultMonthFolders(const QString& programFolder);

// Shop time of the generated documents: written with this offset ("-03:00").
inline constexpr int kMonthOffsetSeconds = -3 * 3600;

// One invoice to write. Unset values are derived from the number.
struct MonthInvoice {
    int number = 0;
    QDateTime emission;        // local wall time of the shop; invalid: a time in the month
    qint64 amountCents = -1;   // vNF in cents; negative: derived from the number
    bool authorised = true;    // wrapped in nfeProc with a protocol
    int cStat = 100;           // the protocol's status when authorised
    int serie = 0;             // 0: the template's
    int tpAmb = 0;             // 0: the template's; 1 production, 2 homologation
    int tpEmis = 0;            // 0: the template's; else in ide and in the key (9: offline contingency)
    QString subfolder;         // below the month folder
    QString fileName;          // default "<key>-nfe.xml"
};

struct GeneratedInvoice {
    int number = 0;
    QString key;               // 44 digits
    QString path;
    QDateTime emission;
    qint64 amountCents = 0;
    bool authorised = false;
    int cStat = 0;
    QString protocol;          // nProt, empty when not authorised
    QString infProtId;         // "ID" + nProt
    QDateTime receipt;         // dhRecbto
};

// A cancellation event (110111) for an access key.
struct MonthEvent {
    QString key;
    QString invoiceProtocol;   // nProt of the cancelled invoice; default derived from the key
    QDateTime when;            // dhEvento; invalid: day 15 of the month at 12:00
    bool registered = true;    // with the authority's registration (retEvento)
    int tpAmb = 0;             // 0: the invoice template's
    QString xJust = QStringLiteral("Cancelamento por erro de digitacao");
    QString subfolder;
    QString fileName;          // default "110111<key>01-procEventoNFe.xml"
};

struct GeneratedEvent {
    QString key;
    QString path;
    QDateTime when;
    QString protocol;          // registration protocol, empty when not registered
    QDateTime registeredAt;
};

// A stored voiding result (request and answer) for a range of numbers.
struct MonthVoiding {
    int first = 0;
    int last = 0;              // 0: first
    bool followingMonth = true; // filed under the month after the reference month (where they belong)
    int cStat = 102;
    int tpAmb = 0;             // 0: the invoice template's
    QDateTime receipt;         // invalid: day 2 of the following month at 10:00
    QString xJust = QStringLiteral("Numero nao utilizado por falha tecnica");
    QString subfolder;
    QString fileName;          // default "<Id digits>-procInutNFe.xml"
};

struct GeneratedVoiding {
    int first = 0;
    int last = 0;
    QString path;
    QString protocol;
    QString xJust;
    QString xMotivo;
    QDateTime receipt;
};

// A whole month in one call: count invoice files numbered from firstNumber upwards, skipping
// the gaps.
struct MonthPlan {
    int count = 30;
    int firstNumber = 1;
    int gapEvery = 0;          // every n-th number is left out; 0: no gaps
    int pendingEvery = 0;      // every n-th invoice is written without a protocol; 0: all authorised
    int cancelEvery = 0;       // a cancellation event for every n-th invoice; 0: none
    bool voidGaps = false;     // stored voidings for the gaps, in the following month's folder
    int tpAmb = 0;             // 0: the template's
};

struct GeneratedMonth {
    std::vector<GeneratedInvoice> invoices;
    std::vector<int> gaps;
    std::vector<GeneratedEvent> events;
    std::vector<GeneratedVoiding> voidings;
};

class MonthGenerator {
public:
    // Reads the templates from fixturesXmlDir (the fixtures/xml folder; empty: the tests'
    // own, through SharedPath). Throws std::runtime_error when a template is missing.
    MonthGenerator(const MonthFolders& folders, int year, int month, const QString& fixturesXmlDir = QString());

    int Year() const { return year_; }
    int Month() const { return month_; }
    QString InvoiceFolder() const;   // <nfe>/yyyymm
    QString EventFolder() const;     // <evento>/yyyymm
    QString VoidingFolder(bool followingMonth = true) const;  // <inu>/yyyymm

    // The invoice's document, without writing it.
    QByteArray InvoiceXml(const MonthInvoice& invoice, GeneratedInvoice* info = nullptr) const;

    GeneratedInvoice AddInvoice(const MonthInvoice& invoice);
    GeneratedEvent AddEvent(const MonthEvent& event);
    GeneratedVoiding AddVoiding(const MonthVoiding& voiding);
    GeneratedMonth AddMonth(const MonthPlan& plan);

    // Writes bytes under a folder, creating what is missing. Throws on failure.
    static void WriteFile(const QString& path, const QByteArray& bytes);

    // Check digit of the first 43 digits of an access key (modulo 11).
    static int KeyCheckDigit(const QString& digits43);

private:
    QString BuildKey(int number, int serie, const QDate& emission, int tpEmis = 0) const;
    QString DefaultProtocol(int number) const;

    MonthFolders folders_;
    int year_;
    int month_;
    QByteArray invoiceTemplate_;
    QString templateKey_;
    QByteArray eventTemplate_;
    QByteArray voidingRequestTemplate_;
    QByteArray voidingAnswerTemplate_;
};

}  // namespace fiscal::test
