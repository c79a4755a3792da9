// Writes a month of stored NFC-e files (with gaps, events and voidings on request) into a
// program folder's tree, for the demo and the benchmarks.
#include "tests/support/month_generator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>

// Reads the options into a MonthPlan, writes the month through MonthGenerator and prints how many
// invoices, gaps, events and voidings it made; it exits with 2 on bad arguments, 1 when generation
// throws, and 0 otherwise.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Writes a month of stored NFC-e files made from the fixtures."));
    p.addHelpOption();
    // An option built with a value name takes a value, and one built with a fourth argument has a
    // default that value() returns when the option is absent.
    const QCommandLineOption dir({QStringLiteral("d"), QStringLiteral("dir")},
                                 QStringLiteral("Program folder (files go to NFe/Emitidas, Eventos, Inutilizadas)."),
                                 QStringLiteral("folder"));
    const QCommandLineOption month({QStringLiteral("m"), QStringLiteral("month")}, QStringLiteral("Month as yyyymm."),
                                   QStringLiteral("yyyymm"));
    const QCommandLineOption count({QStringLiteral("n"), QStringLiteral("count")},
                                   QStringLiteral("Invoice files (default 30)."), QStringLiteral("n"),
                                   QStringLiteral("30"));
    const QCommandLineOption first(QStringLiteral("first"), QStringLiteral("First invoice number (default 1)."),
                                   QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption gapEvery(QStringLiteral("gap-every"),
                                      QStringLiteral("Leave out every n-th number (default 0: no gaps)."),
                                      QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption pendingEvery(QStringLiteral("pending-every"),
                                          QStringLiteral("Every n-th invoice without a protocol (default 0)."),
                                          QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption cancelEvery(QStringLiteral("cancel-every"),
                                         QStringLiteral("A cancellation event for every n-th invoice (default 0)."),
                                         QStringLiteral("n"), QStringLiteral("0"));
    // With no value name this is a plain flag, so it is read with isSet rather than value().
    const QCommandLineOption voidGaps(QStringLiteral("void-gaps"),
                                      QStringLiteral("Stored voidings for the gaps in the following month."));
    // The default "0" reaches plan.tpAmb unchanged, and 0 there means the environment of the
    // fixture template.
    const QCommandLineOption tpAmb(QStringLiteral("tpamb"),
                                   QStringLiteral("Environment: 1 production, 2 homologation (default: fixture's)."),
                                   QStringLiteral("n"), QStringLiteral("0"));
    // When absent, value() is empty, and the MonthGenerator constructor then falls back to the
    // tests' own fixtures folder.
    const QCommandLineOption fixtures(QStringLiteral("fixtures"),
                                      QStringLiteral("The fixtures/xml folder (default: the repository's tests/fixtures/xml)."),
                                      QStringLiteral("folder"));
    p.addOptions({dir, month, count, first, gapEvery, pendingEvery, cancelEvery, voidGaps, tpAmb, fixtures});
    // process() handles --help itself and ends the program on an unknown option before any
    // argument is checked.
    p.process(app);

    const QString ym = p.value(month);
    bool okY = false;
    bool okM = false;
    // The first four characters give the year and the rest the month, so "202403" gives 2024 and
    // 3; the size check below makes the month part exactly two characters.
    const int year = ym.left(4).toInt(&okY);
    const int mon = ym.mid(4).toInt(&okM);
    // A missing --month leaves ym empty, so okY is false and this branch is taken.
    if (!p.isSet(dir) || ym.size() != 6 || !okY || !okM || mon < 1 || mon > 12) {
        std::fprintf(stderr, "month_generator: --dir and --month yyyymm are required\n");
        return 2;
    }
    try {
        // The folders are NFe/Emitidas, NFe/Eventos and NFe/Inutilizadas under the program folder.
        // A missing template makes the constructor throw, and the catch below reports it.
        fiscal::test::MonthGenerator gen(fiscal::test::DefaultMonthFolders(p.value(dir)), year, mon,
                                         p.value(fixtures));
        fiscal::test::MonthPlan plan;
        // toInt gives 0 for text that is not a number, so a bad value behaves like 0, which turns
        // the *-every options off.
        plan.count = p.value(count).toInt();
        plan.firstNumber = p.value(first).toInt();
        plan.gapEvery = p.value(gapEvery).toInt();
        plan.pendingEvery = p.value(pendingEvery).toInt();
        plan.cancelEvery = p.value(cancelEvery).toInt();
        plan.voidGaps = p.isSet(voidGaps);
        plan.tpAmb = p.value(tpAmb).toInt();
        const fiscal::test::GeneratedMonth m = gen.AddMonth(plan);
        std::printf("invoices %zu in %s\n", m.invoices.size(), qPrintable(gen.InvoiceFolder()));
        std::printf("gaps %zu\n", m.gaps.size());
        std::printf("events %zu in %s\n", m.events.size(), qPrintable(gen.EventFolder()));
        // VoidingFolder() defaults to the following month, the folder where voidGaps files its
        // voidings.
        std::printf("voidings %zu in %s\n", m.voidings.size(), qPrintable(gen.VoidingFolder()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "month_generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
