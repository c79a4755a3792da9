// Step 1 over the shop's event files: every registration a file keeps, what a file it cannot read
// whole still shows, the next month's folder and each event in its own environment.
#include "app/frm_kontar.h"

#include "app/passos_etapas.h"
#include "fiscal/base/utils.h"
#include "platform/core/clock.h"
#include "tests/app/relogio_da_venda.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace fiscal;
using namespace fiscal::app;
using dataset::TMemTable;
using fiscal::test::GeneratedInvoice;
using fiscal::test::MonthEvent;
using fiscal::test::MonthGenerator;
using fiscal::test::MonthInvoice;
using fiscal::test::MonthVoiding;
using fiscal::test::ScriptedDialogs;

namespace {

constexpr int kMes = 3;

// A main window in production over its own program folder, March of the second year of the list
// chosen, with the generated invoices as the shop's.
struct Loja {
    fiscal::test::TempDir dir;
    QString pastaAnterior = ApplicationPath();
    std::unique_ptr<TfrmKontar> w;
    std::unique_ptr<MonthGenerator> gen;
    int ano = 0;

    Loja()
    {
        SetApplicationPath(dir.Path() + QLatin1Char('/'));
        w = std::make_unique<TfrmKontar>(QStringList{QStringLiteral("nfe_kontar")});
        w->RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
        // of PR, as the generated invoices are
        w->RORuNFe.Configuracoes().WebServices().SetUF(QStringLiteral("PR"));
        w->edtAno->setCurrentIndex(1);
        ano = w->edtAno->currentText().toInt();
        w->edtMes->setCurrentIndex(kMes - 1);
        gen = std::make_unique<MonthGenerator>(fiscal::test::DefaultMonthFolders(dir.Path()), ano, kMes);
        const QString cnpj = Chave(1).mid(6, 14);
        w->CnpjDaLoja = [cnpj] { return cnpj; };
    }
    ~Loja()
    {
        w.reset();
        SetApplicationPath(pastaAnterior);
    }

    // The key of the month's invoice with this number, written or not.
    QString Chave(int numero)
    {
        MonthInvoice m;
        m.number = numero;
        GeneratedInvoice g;
        gen->InvoiceXml(m, &g);
        return g.key;
    }

    // The registered cancellation of the key as the generator writes it (procEventoNFe), of that
    // environment (0: the invoices').
    QByteArray Processado(const QString& chave, int tpAmb = 0)
    {
        MonthEvent ev;
        ev.key = chave;
        ev.tpAmb = tpAmb;
        ev.subfolder = QStringLiteral("rascunho");
        const QString caminho = gen->AddEvent(ev).path;
        const QByteArray bytes = fiscal::test::ReadBytes(caminho);
        QDir(QFileInfo(caminho).path()).removeRecursively();
        return bytes;
    }

    QString PastaSeguinte() const
    {
        return QFileInfo(gen->EventFolder()).dir().filePath(QDate(ano, kMes, 1).addMonths(1).toString(QStringLiteral("yyyyMM")));
    }

    QString Escrever(bool seguinte, const QString& nome, const QByteArray& bytes)
    {
        const QString caminho = (seguinte ? PastaSeguinte() : gen->EventFolder()) + QLatin1Char('/') + nome;
        MonthGenerator::WriteFile(caminho, bytes);
        return caminho;
    }
};

const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The processed event without its declaration.
QByteArray SemDeclaracao(const QByteArray& processado) { return processado.mid(processado.indexOf("<procEventoNFe")); }

// The authority's registration inside a processed event: its retEvento element.
QByteArray Registro(const QByteArray& processado)
{
    const qsizetype inicio = processado.indexOf("<retEvento");
    return processado.mid(inicio, processado.indexOf("</procEventoNFe>") - inicio);
}

// The answer to a batch of events (128) holding these registrations.
QByteArray RespostaDoLote(const QList<QByteArray>& registros)
{
    QByteArray corpo;
    for (const QByteArray& r : registros)
        corpo += r;
    return kDeclaracao +
           "<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote>"
           "<tpAmb>1</tpAmb><verAplic>PR-v4_5_10</verAplic><cOrgao>41</cOrgao><cStat>128</cStat>"
           "<xMotivo>Lote de evento processado</xMotivo>" +
           corpo + "</retEnvEvento>";
}

// A registration turned into the authority's refusal with that status: no protocol.
QByteArray Recusa(QByteArray registro, const QByteArray& cStat)
{
    const qsizetype p = registro.indexOf("<nProt>");
    registro.remove(p, registro.indexOf("</nProt>") + 8 - p);
    return registro.replace("<cStat>135</cStat>", "<cStat>" + cStat + "</cStat>");
}

QVariant Valor(const TMemTable& t, int row, const char* field)
{
    return t.ValueAt(row, t.FieldIndex(QString::fromLatin1(field)));
}

// The numbers of the invoice rows that match.
QList<qint64> Numeros(const TMemTable& t, const std::function<bool(int row)>& incluir)
{
    QList<qint64> out;
    for (int r = 0; r < t.RecordCount(); ++r)
        if (incluir(r))
            out << Valor(t, r, "ID_NOTA").toLongLong();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Invoices 1001, 1002 and 1005 of the month are in the folder, authorised in production; 1003's and
// 1004's files are gone. Every registration an event file keeps is a trace of its own key (never a
// gap), each cancellation marks its own invoice; a file that cannot be read whole, or is skipped for
// its name, is named and each shop key of the month in it gets an invoice row to consult by that
// key; the next month's folder is read for the month's keys; an event counts only in its own
// environment.
TEST(ColetarEventos, EveryTraceAnEventFileKeeps)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    struct Caso {
        const char* nome;
        std::function<void(Loja&)> preparar;
        QList<qint64> usados;        // shown used by registered events
        QList<qint64> canceladas;    // invoice rows cancelled
        QList<qint64> consultadas;   // invoice rows made from event files, to consult
        QList<qint64> inutilizar;    // gap rows
        QStringList mensagens = {};  // each in the message of files left out
        QStringList ausentes = {};   // none of these in it
        QString parada = {};         // a part of the message the collect stops with
    };
    const auto processado = [](int numero, int tpAmb = 0) {
        return [numero, tpAmb](Loja& l) { return l.Processado(l.Chave(numero), tpAmb); };
    };
    const QString registrado = QStringLiteral("evento registrado da chave ");
    const QString inteiro = QStringLiteral("não pôde ser lido inteiro como evento; será consultada pela chave ");
    const Caso casos[] = {
        {"a batch answer with the cancellations of two removed invoices",
         [&](Loja& l) {
             l.Escrever(false, QStringLiteral("lote-ret.xml"),
                        RespostaDoLote({Registro(processado(1003)(l)), Registro(processado(1004)(l))}));
         },
         {1003, 1004}, {}, {}, {},
         {QStringLiteral("lote-ret.xml: ") + registrado, QStringLiteral("nota 1003"), QStringLiteral("nota 1004")}},
        {"a batch answer cancelling two present invoices",
         [&](Loja& l) {
             l.Escrever(false, QStringLiteral("lote-ret.xml"),
                        RespostaDoLote({Registro(processado(1001)(l)), Registro(processado(1002)(l))}));
         },
         {1001, 1002}, {1001, 1002}, {}, {1003, 1004}},
        // XML reads nothing after a whole document: what the file appends could go unseen.
        {"two processed events side by side in one file",
         [&](Loja& l) {
             l.Escrever(false, QStringLiteral("eventos.xml"), processado(1003)(l) + "\r\n" + processado(1004)(l));
         },
         {1003, 1004}, {}, {}, {}, {QStringLiteral("nota 1003"), QStringLiteral("nota 1004")}, {},
         QStringLiteral("eventos.xml\" tem outro documento depois do primeiro inteiro")},
        {"two processed events under one root",
         [&](Loja& l) {
             l.Escrever(false, QStringLiteral("eventos.xml"),
                        kDeclaracao + "<eventos>" + SemDeclaracao(processado(1001)(l)) +
                            SemDeclaracao(processado(1004)(l)) + "</eventos>");
         },
         {1001, 1004}, {1001}, {}, {1003}, {QStringLiteral("nota 1004")}, {QStringLiteral("nota 1001")}},
        {"a processed event cut after its registration's status",
         [&](Loja& l) {
             const QByteArray b = processado(1003)(l);
             l.Escrever(false, QStringLiteral("cortado.xml"), b.left(b.indexOf("</cStat>", b.indexOf("<retEvento")) + 8));
         },
         {}, {}, {1003}, {1004}, {QStringLiteral("cortado.xml: ") + inteiro}},
        // Several documents cut short could hold more events than the file shows: the month stops.
        {"a whole processed event, then one cut short",
         [&](Loja& l) {
             const QByteArray b = processado(1003)(l);
             l.Escrever(false, QStringLiteral("cortado.xml"), processado(1004)(l) + b.left(b.size() / 2));
         },
         {1004}, {}, {1003}, {}, {QStringLiteral("nota 1004"), QStringLiteral("cortado.xml: não pôde ser lido inteiro")},
         {}, QStringLiteral("cortado.xml\" não está inteiro e pode guardar mais notas ou eventos")},
        {"a processed event under the nfe: prefix",
         [&](Loja& l) {
             QByteArray b = SemDeclaracao(processado(1003)(l));
             b.replace("<", "<nfe:").replace("<nfe:/", "</nfe:").replace("xmlns=", "xmlns:nfe=");
             l.Escrever(false, QStringLiteral("prefixado.xml"), kDeclaracao + b);
         },
         {}, {}, {1003}, {1004}, {QStringLiteral("prefixado.xml: não pôde ser lido inteiro")}},
        {"a cut event of an invoice in the folder adds no row",
         [&](Loja& l) {
             const QByteArray b = processado(1001)(l);
             l.Escrever(false, QStringLiteral("cortado.xml"), b.left(b.size() - 40));
         },
         {}, {}, {}, {1003, 1004}, {QStringLiteral("cortado.xml: não pôde ser lido inteiro")}},
        // An extension in any letter case is the folder's event, read as the lower-case one is.
        {"an event file named .XML",
         [&](Loja& l) { l.Escrever(false, QStringLiteral("evento.XML"), processado(1003)(l)); },
         {1003}, {}, {}, {1004}, {QStringLiteral("evento.XML: ") + registrado}},
        {"an event file of the next month named -PROCEVENTONFE.XML",
         [&](Loja& l) { l.Escrever(true, QStringLiteral("110111-PROCEVENTONFE.XML"), processado(1004)(l)); },
         {1004}, {}, {}, {1003}, {QStringLiteral("110111-PROCEVENTONFE.XML: ") + registrado}},
        {"the next month's cancellation of a removed invoice",
         [&](Loja& l) { l.Escrever(true, QStringLiteral("can.xml"), processado(1003)(l)); },
         {1003}, {}, {}, {1004}, {QStringLiteral("can.xml: ") + registrado}},
        {"the next month's cancellation of a present invoice",
         [&](Loja& l) { l.Escrever(true, QStringLiteral("can.xml"), processado(1002)(l)); },
         {1002}, {1002}, {}, {1003, 1004}},
        {"the next month's event of a key of that month",
         [&](Loja& l) {
             MonthGenerator seguinte(fiscal::test::DefaultMonthFolders(l.dir.Path()), l.ano, kMes + 1);
             MonthInvoice m;
             m.number = 1003;
             GeneratedInvoice g;
             seguinte.InvoiceXml(m, &g);
             l.Escrever(true, QStringLiteral("can.xml"), l.Processado(g.key));
         },
         {}, {}, {}, {1003, 1004}},
        {"a homologation cancellation of a production invoice",
         [&](Loja& l) { l.Escrever(false, QStringLiteral("can.xml"), processado(1002, 2)(l)); },
         {}, {}, {}, {1003, 1004}, {QStringLiteral("o evento é do ambiente 2")},
         {QStringLiteral("conta como usado")}},
        {"a homologation registration of a removed invoice",
         [&](Loja& l) { l.Escrever(false, QStringLiteral("can.xml"), processado(1003, 2)(l)); },
         {}, {}, {}, {1003, 1004}, {QStringLiteral("o evento é do ambiente 2")},
         {QStringLiteral("conta como usado")}},
        // 573: the same event was registered before; no protocol, so nothing is cancelled. Any other
        // refusal is no trace.
        {"a batch answer refusing a removed invoice's cancellation as registered before (573)",
         [&](Loja& l) {
             l.Escrever(false, QStringLiteral("1-eve.xml"), RespostaDoLote({Recusa(Registro(processado(1003)(l)), "573")}));
         },
         {1003}, {}, {}, {1004}, {QStringLiteral("1-eve.xml: ") + registrado, QStringLiteral("nota 1003")}},
        {"a present invoice's cancellation refused as registered before (573)",
         [&](Loja& l) {
             const QByteArray b = processado(1002)(l);
             const qsizetype p = b.indexOf("<retEvento");
             l.Escrever(false, QStringLiteral("can.xml"), b.left(p) + Recusa(b.mid(p), "573"));
         },
         {1002}, {}, {}, {1003, 1004}},
        {"a batch answer refusing two removed invoices' cancellations otherwise",
         [&](Loja& l) {
             l.Escrever(false, QStringLiteral("1-eve.xml"),
                        RespostaDoLote({Recusa(Registro(processado(1003)(l)), "580"),
                                        Recusa(Registro(processado(1004)(l)), "494")}));
         },
         {}, {}, {1003, 1004}, {}, {QStringLiteral("1-eve.xml: nenhum registro da SEFAZ confirma o evento; será consultada")},
         {registrado}},
        // The request the shop sent, kept without the answer: its key is consulted, never voided unseen.
        {"a removed invoice's cancellation kept as the request alone, under the event's own name",
         [&](Loja& l) {
             const QByteArray b = processado(1003)(l);
             const QString nome = QStringLiteral("110111") + l.Chave(1003) + QStringLiteral("01-procEventoNFe.xml");
             l.Escrever(false, nome, b.left(b.indexOf("<retEvento")) + "</procEventoNFe>");
         },
         {}, {}, {1003}, {1004}, {QStringLiteral("nenhum registro da SEFAZ confirma o evento; será consultada")}},
        {"a present invoice's cancellation kept as the request alone says nothing",
         [&](Loja& l) {
             const QByteArray b = processado(1002)(l);
             l.Escrever(false, QStringLiteral("can.xml"), b.left(b.indexOf("<retEvento")) + "</procEventoNFe>");
         },
         {}, {}, {}, {1003, 1004}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Loja l;
        for (const int n : {1001, 1002, 1005}) {
            MonthInvoice m;
            m.number = n;
            l.gen->AddInvoice(m);
        }
        c.preparar(l);
        const QStringList& mensagens = c.mensagens;

        ScriptedDialogs dialogs;
        if (!mensagens.isEmpty())
            dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
        if (!c.parada.isEmpty())
            dialogs.Expect(ScriptedDialogs::Kind::Erro, QString());
        l.w->btnColetar->click();
        EXPECT_EQ(dialogs.Calls().size(), (mensagens.isEmpty() ? 0u : 1u) + (c.parada.isEmpty() ? 0u : 1u))
            << (dialogs.Calls().empty() ? std::string() : dialogs.Calls()[0].text.toStdString());
        if (!c.parada.isEmpty() && !dialogs.Calls().empty()) {
            EXPECT_TRUE(dialogs.Calls().back().text.contains(c.parada)) << dialogs.Calls().back().text.toStdString();
        }
        const QString texto = dialogs.Calls().empty() ? QString() : dialogs.Calls()[0].text;
        for (const QString& m : mensagens)
            EXPECT_TRUE(texto.contains(m)) << m.toStdString() << "\n" << texto.toStdString();
        for (const QString& m : c.ausentes)
            EXPECT_FALSE(texto.contains(m)) << m.toStdString() << "\n" << texto.toStdString();

        QList<qint64> usados = l.w->UsadosEmEventos.values();
        std::sort(usados.begin(), usados.end());
        EXPECT_EQ(usados, c.usados);
        const TMemTable& notas = l.w->tblNotasFiscais;
        EXPECT_EQ(Numeros(notas, [&](int r) { return Valor(notas, r, "TP_CANCELADA").toBool(); }), c.canceladas);
        const QString eventos = QFileInfo(l.gen->EventFolder()).path();
        EXPECT_EQ(Numeros(notas,
                          [&](int r) {
                              return Valor(notas, r, "TX_ARQUIVO").toString().startsWith(eventos) &&
                                     !Valor(notas, r, "TP_CONFIRMADA").toBool() &&
                                     Valor(notas, r, "TP_AMBIENTE").toInt() == 1;
                          }),
                  c.consultadas);
        QList<qint64> inutilizar;
        for (int r = 0; r < l.w->tblInutilizacoes.RecordCount(); ++r)
            inutilizar << Valor(l.w->tblInutilizacoes, r, "NR_INU").toLongLong();
        EXPECT_EQ(inutilizar, c.inutilizar);
    }
}

// A file holding several registrations gives one event row for each, with its own key, type,
// protocol and registration time, and the event it registers when the file keeps it.
TEST(ColetarEventos, EachRegistrationIsARowOfItsOwn)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Loja l;
    MonthInvoice m;
    m.number = 1001;
    l.gen->AddInvoice(m);
    const QString c3 = l.Chave(1003);
    const QString c4 = l.Chave(1004);
    QByteArray epec = Registro(l.Processado(c4));
    epec.replace("<tpEvento>110111</tpEvento>", "<tpEvento>110140</tpEvento>").replace("<cStat>135</cStat>", "<cStat>136</cStat>");
    const QString lote = l.Escrever(false, QStringLiteral("lote.xml"), RespostaDoLote({Registro(l.Processado(c3)), epec}));
    const QString juntos =
        l.Escrever(false, QStringLiteral("juntos.xml"),
                   kDeclaracao + "<eventos>" + SemDeclaracao(l.Processado(l.Chave(1006))) +
                       SemDeclaracao(l.Processado(l.Chave(1007))) + "</eventos>");

    ScriptedDialogs dialogs;
    dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
    l.w->btnColetar->click();

    const TMemTable& ev = l.w->tblEventos;
    struct Linha {
        QString chave;
        int tipo;
        QString arquivo;
        bool comEvento;
    };
    const Linha esperadas[] = {
        {c3, static_cast<int>(TpcnTpEvento::teCancelamento), lote, false},
        {c4, static_cast<int>(TpcnTpEvento::teEPECNFe), lote, false},
        {l.Chave(1006), static_cast<int>(TpcnTpEvento::teCancelamento), juntos, true},
        {l.Chave(1007), static_cast<int>(TpcnTpEvento::teCancelamento), juntos, true},
    };
    ASSERT_EQ(ev.RecordCount(), 4);
    QSet<QString> protocolos;
    for (const Linha& e : esperadas) {
        int r = 0;
        while (r < ev.RecordCount() && Valor(ev, r, "CD_CHAVE").toString() != e.chave)
            ++r;
        ASSERT_LT(r, ev.RecordCount()) << e.chave.toStdString();
        EXPECT_EQ(Valor(ev, r, "TP_EVENTO").toInt(), e.tipo);
        EXPECT_EQ(Valor(ev, r, "TX_ARQUIVO").toString(), e.arquivo);
        EXPECT_EQ(Valor(ev, r, "CD_PROTOCOLO").toString().right(9), e.chave.mid(25, 9));
        EXPECT_TRUE(Valor(ev, r, "DT_RECIBO").isValid());
        EXPECT_EQ(Valor(ev, r, "DT_EVENTO").isValid(), e.comEvento);
        protocolos.insert(Valor(ev, r, "CD_PROTOCOLO").toString());
    }
    EXPECT_EQ(protocolos.size(), 4);
    ASSERT_EQ(l.w->EventosRegistrados.size(), 4);
    EXPECT_TRUE(std::any_of(l.w->EventosRegistrados.cbegin(), l.w->EventosRegistrados.cend(),
                            [&](const TEventoRegistrado& e) { return e.chave == c4 && e.epec; }));
}

// A link is judged alike in every folder the collect reads, before any number is asked: in the
// month's or the next month's invoice or event folder, in either voiding folder or among the answers
// kept in "temp" it stops the step, naming it. Each link leads to a whole file of 1003 outside the
// program's folders.
TEST(ColetarEventos, ALinkIsJudgedAlikeInEveryFolder)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    const auto proximo = [](Loja& l, const QString& pasta) {
        return QFileInfo(pasta).dir().filePath(QDate(l.ano, kMes, 1).addMonths(1).toString(QStringLiteral("yyyyMM")));
    };
    const auto nota = [](Loja& l) {
        MonthInvoice m;
        m.number = 1003;
        return l.gen->InvoiceXml(m);
    };
    const auto inutilizacao = [](Loja& l) {
        MonthVoiding v;
        v.first = 1003;
        v.fileName = QStringLiteral("rascunho.xml");
        const QString caminho = l.gen->AddVoiding(v).path;
        const QByteArray bytes = fiscal::test::ReadBytes(caminho);
        QFile::remove(caminho);
        return bytes;
    };
    struct Caso {
        const char* nome;
        std::function<QString(Loja&)> pasta;
        QString arquivo;
        std::function<QByteArray(Loja&)> conteudo;
        bool para;  // the step stops; otherwise the link is named and 1003 stays a gap
    };
    const Caso casos[] = {
        {"the month's invoice folder", [](Loja& l) { return l.gen->InvoiceFolder(); }, QStringLiteral("1003.xml"), nota,
         true},
        {"the next month's invoice folder", [&](Loja& l) { return proximo(l, l.gen->InvoiceFolder()); },
         QStringLiteral("1003.xml"), nota, true},
        {"the month's event folder", [](Loja& l) { return l.gen->EventFolder(); }, QStringLiteral("can.xml"),
         [](Loja& l) { return l.Processado(l.Chave(1003)); }, true},
        {"the next month's event folder", [](Loja& l) { return l.PastaSeguinte(); }, QStringLiteral("can.xml"),
         [](Loja& l) { return l.Processado(l.Chave(1003)); }, true},
        {"the month's own voiding folder", [](Loja& l) { return l.gen->VoidingFolder(false); },
         QStringLiteral("1003-procInutNFe.xml"), inutilizacao, true},
        {"the next month's voiding folder", [](Loja& l) { return l.gen->VoidingFolder(true); },
         QStringLiteral("1003-procInutNFe.xml"), inutilizacao, true},
        {"the answers kept in temp", [](Loja& l) { return l.dir.File(QStringLiteral("temp")); },
         QStringLiteral("1003-procInutNFe.xml"), inutilizacao, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Loja l;
        for (const int n : {1001, 1002, 1005}) {
            MonthInvoice m;
            m.number = n;
            l.gen->AddInvoice(m);
        }
        const QString fora = l.dir.File(QStringLiteral("fora/") + c.arquivo);
        MonthGenerator::WriteFile(fora, c.conteudo(l));
        const QString link = c.pasta(l) + QLatin1Char('/') + c.arquivo;
        ASSERT_TRUE(QDir().mkpath(c.pasta(l)));
        ASSERT_TRUE(QFile::link(fora, link));

        ScriptedDialogs dialogs;
        dialogs.Expect(c.para ? ScriptedDialogs::Kind::Erro : ScriptedDialogs::Kind::Informacao, QString());
        l.w->btnColetar->click();
        EXPECT_EQ(dialogs.Calls().size(), 1u);
        const QString texto = dialogs.Calls().empty() ? QString() : dialogs.Calls()[0].text;
        const QString nativo = QDir::toNativeSeparators(link);
        EXPECT_TRUE(texto.contains(c.para ? QStringLiteral("Erro ao ler o arquivo \"%1\": ").arg(nativo)
                                          : nativo + QStringLiteral(": ")))
            << texto.toStdString();
        EXPECT_TRUE(texto.contains(QStringLiteral("é um link simbólico"))) << texto.toStdString();
        EXPECT_EQ(l.w->btnApurar->isEnabled(), !c.para);
        if (c.para)
            continue;
        EXPECT_TRUE(l.w->UsadosEmEventos.isEmpty());
        QList<qint64> inutilizar;
        for (int r = 0; r < l.w->tblInutilizacoes.RecordCount(); ++r)
            inutilizar << Valor(l.w->tblInutilizacoes, r, "NR_INU").toLongLong();
        EXPECT_EQ(inutilizar, (QList<qint64>{1003, 1004}));
    }
}

// An event file of the next month's folder that could hide a key is read again after a pause: whole
// by then, its registration shows its number used; still cut, it stops the step.
TEST(ColetarEventos, ANextMonthsCutEventIsReadAgainAfterAPause)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    for (const bool completo : {true, false}) {
        SCOPED_TRACE(completo ? "written whole during the pause" : "still cut");
        Loja l;
        for (const int n : {1001, 1002, 1004}) {
            MonthInvoice m;
            m.number = n;
            l.gen->AddInvoice(m);
        }
        const QByteArray evento = l.Processado(l.Chave(1003));
        const QString arquivo = l.Escrever(true, QStringLiteral("can.xml"), evento.left(evento.indexOf("Id=\"ID") + 6));
        fiscal::test::RelogioDaVenda relogio;
        if (completo)
            relogio.aoEsperar = [&] { MonthGenerator::WriteFile(arquivo, evento); };
        ScopedClock instalado(&relogio);
        ScriptedDialogs dialogs;
        dialogs.Expect(completo ? ScriptedDialogs::Kind::Informacao : ScriptedDialogs::Kind::Erro);
        l.w->btnColetar->click();
        EXPECT_EQ(relogio.pausas, 1);
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        EXPECT_EQ(l.w->tblInutilizacoes.RecordCount(), 0);
        if (completo) {
            EXPECT_TRUE(l.w->UsadosEmEventos.contains(1003));
            EXPECT_TRUE(l.w->btnApurar->isEnabled());
        } else {
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(
                QDir::toNativeSeparators(arquivo) +
                QStringLiteral("\", na pasta do mês seguinte e lido de novo após uma pausa, não contém um evento completo")))
                << dialogs.Calls()[0].text.toStdString();
            EXPECT_FALSE(l.w->btnApurar->isEnabled());
        }
    }
}

// However many of the next month's event files could hide a key, they are all judged first and share
// one pause before they are read again; each still cut is named.
TEST(ColetarEventos, TheNextMonthsCutEventsShareOnePause)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Loja l;
    for (const int n : {1001, 1002, 1004}) {
        MonthInvoice m;
        m.number = n;
        l.gen->AddInvoice(m);
    }
    QStringList arquivos;
    for (const int n : {1001, 1002, 1003, 1004}) {
        const QByteArray evento = l.Processado(l.Chave(n));
        arquivos << l.Escrever(true, QStringLiteral("can-%1.xml").arg(n), evento.left(evento.indexOf("Id=\"ID") + 6));
    }
    fiscal::test::RelogioDaVenda relogio;
    ScopedClock instalado(&relogio);
    ScriptedDialogs dialogs;
    dialogs.Expect(ScriptedDialogs::Kind::Erro);
    l.w->btnColetar->click();
    EXPECT_EQ(relogio.pausas, 1);
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    for (const QString& arquivo : arquivos)
        EXPECT_TRUE(dialogs.Calls()[0].text.contains(QDir::toNativeSeparators(arquivo) +
                                                     QStringLiteral("\", na pasta do mês seguinte e lido de novo após "
                                                                    "uma pausa")))
            << arquivo.toStdString() << "\n" << dialogs.Calls()[0].text.toStdString();
    EXPECT_FALSE(l.w->btnApurar->isEnabled());
}
