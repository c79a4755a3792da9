// One judgement of a shop's file from its name and bytes: what it holds read whole, the keys it
// shows, and whether it could hide a used number no key of it tells.
#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace fiscal;
using namespace fiscal::app;

namespace {

const QString kCnpj = QStringLiteral("11222333000181");
const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const QByteArray kNs = "xmlns=\"http://www.portalfiscal.inf.br/nfe\"";

QByteArray Chave(int numero)
{
    return GerarChaveAcesso(41, EncodeDate(2024, 3, 15), kCnpj, 1, numero, 1, 12345678, 65).toLatin1();
}

// An invoice element of the key, whole, or cut before its key.
QByteArray Nota(int numero) { return "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe" + Chave(numero) + "\"><ide/></infNFe></NFe>"; }
const QByteArray kNotaSemChave = "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe41";

QByteArray Evento(int numero)
{
    return "<evento versao=\"1.00\" " + kNs + "><infEvento Id=\"ID110111" + Chave(numero) +
           "01\"><cOrgao>41</cOrgao><tpAmb>1</tpAmb><CNPJ>" + kCnpj.toLatin1() + "</CNPJ><chNFe>" + Chave(numero) +
           "</chNFe><dhEvento>2024-03-15T12:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
           "<descEvento>Cancelamento</descEvento><nProt>141240000000001</nProt><xJust>Cancelamento por erro"
           "</xJust></detEvento></infEvento></evento>";
}

QByteArray Processado(int numero)
{
    return kDeclaracao + "<procEventoNFe versao=\"1.00\" " + kNs + ">" + Evento(numero).replace(" " + kNs, "") +
           "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>PR</verAplic><cOrgao>41</cOrgao>"
           "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" +
           Chave(numero) +
           "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<dhRegEvento>2024-03-15T12:00:01-03:00</dhRegEvento><nProt>141240000000099</nProt></infEvento>"
           "</retEvento></procEventoNFe>";
}

QByteArray Utf16(const QByteArray& utf8)
{
    QStringEncoder codificador(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return codificador.encode(QString::fromUtf8(utf8));
}

}  // namespace

// Each row: a file as a crash or a point of sale leaves it; whether it could hide more than it
// shows, whether it stops the month, and the keys it shows that nothing read whole in it traces.
TEST(ArquivoJulgado, WhatAFileShowsAndWhatItCouldHide)
{
    const QByteArray nul(4096, '\0');
    const struct {
        const char* nome;
        QString arquivo;
        QByteArray bytes;
        PastaDaLoja pasta;
        bool ocultar;
        bool para;
        QList<int> semRastro;
    } casos[] = {
        // What a power cut leaves: the bytes before the NULs are the file.
        {"NULs alone", QStringLiteral("nfce_000012.xml"), nul, PastaDaLoja::Notas, true, true, {}},
        {"an invoice's first bytes, then NULs", QStringLiteral("a.xml"), kDeclaracao + "<nfeP" + nul,
         PastaDaLoja::Notas, true, true, {}},
        {"the first byte of a byte-order mark", QStringLiteral("a.xml"), "\xEF", PastaDaLoja::Notas, true, true, {}},
        {"the first two bytes of a byte-order mark", QStringLiteral("a.xml"), "\xEF\xBB", PastaDaLoja::Notas, true,
         true, {}},
        {"a UTF-16 invoice cut before its key, then NULs", QStringLiteral("a.xml"),
         Utf16(kDeclaracao + kNotaSemChave) + nul, PastaDaLoja::Notas, true, true, {}},
        {"empty", QStringLiteral("a.XML"), QByteArray(), PastaDaLoja::Notas, true, true, {}},
        // The shop's roots, whatever the name: with no namespace, or carried in an envelope.
        {".XML cut before its key", QStringLiteral("NFCe12.XML"), kDeclaracao + kNotaSemChave, PastaDaLoja::Notas,
         true, true, {}},
        {"a root without its namespace cut before its key", QStringLiteral("a.tmp"),
         kDeclaracao + "<nfeProc versao=\"4.00\">" + kNotaSemChave, PastaDaLoja::Notas, true, true, {}},
        {"a batch in a message envelope cut before its key", QStringLiteral("a.xml"),
         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><enviNFe " + kNs +
             "><idLote>1</idLote>" + kNotaSemChave,
         PastaDaLoja::Notas, true, true, {}},
        {"a root of another namespace cut short", QStringLiteral("a.xml"),
         "<nfeProc xmlns=\"urn:outro\"><infNFe versao=\"4.00\" Id=\"NFe41", PastaDaLoja::Notas, false, false, {}},
        // Cut after a whole invoice: a batch or several documents could hold more than they show.
        {"a batch cut after its first invoice", QStringLiteral("lote-0011.xml"),
         kDeclaracao + "<enviNFe versao=\"4.00\" " + kNs + "><idLote>11</idLote>" + Nota(11) + kNotaSemChave,
         PastaDaLoja::Notas, true, true, {11}},
        {"a batch cut just after its first invoice", QStringLiteral("lote.xml"),
         kDeclaracao + "<enviNFe versao=\"4.00\" " + kNs + "><idLote>11</idLote>" + Nota(11), PastaDaLoja::Notas,
         true, true, {11}},
        {"two documents, the second cut after its key", QStringLiteral("vendas.xml"),
         Nota(11) + "\n" + Nota(12).left(Nota(12).size() - 10), PastaDaLoja::Notas, true, true, {11, 12}},
        {"a single invoice cut after its key is consulted by it", QStringLiteral("venda.xml"),
         Nota(12).left(Nota(12).size() - 10), PastaDaLoja::Notas, true, false, {12}},
        {"a cut invoice with its key in its name", Chave(12) + QStringLiteral("-nfe.xml"), kDeclaracao + kNotaSemChave,
         PastaDaLoja::Notas, true, false, {12}},
        // Events.
        {"an event cut before its Id", QStringLiteral("cancelamento-nfce8.xml"),
         Processado(8).left(Processado(8).indexOf("Id=\"ID")), PastaDaLoja::Eventos, true, true, {}},
        {"an empty event file", QStringLiteral("evento.xml"), QByteArray(), PastaDaLoja::Eventos, true, true, {}},
        {"the request alone: its key is consulted", QStringLiteral("cancelamento-8.xml"), kDeclaracao + Evento(8),
         PastaDaLoja::Eventos, false, false, {8}},
        {"a registered event traces its key", QStringLiteral("can.xml"), Processado(8), PastaDaLoja::Eventos, false,
         false, {}},
        {"a registered event, then NULs", QStringLiteral("can.xml"), Processado(8) + nul, PastaDaLoja::Eventos, false,
         false, {}},
        // What cannot be a document of the shop.
        {"desktop.ini", QStringLiteral("desktop.ini"), "[.ShellClassInfo]\r\nIconResource=nfe.ico,0\r\n",
         PastaDaLoja::Notas, false, false, {}},
        {"a PDF named .xml", QStringLiteral("danfe.xml"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", PastaDaLoja::Eventos,
         false, false, {}},
        {"settings", QStringLiteral("config.xml"), kDeclaracao + "<config><NFeSerie>1</NFeSerie></config>",
         PastaDaLoja::Eventos, false, false, {}},
        {"a picture", QStringLiteral("foto.xml"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), PastaDaLoja::Notas,
         false, false, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const bool ler = c.arquivo.endsWith(QLatin1String(".xml"));
        const ArquivoJulgado j = JulgarArquivo(c.arquivo, c.bytes, c.pasta, ler && c.pasta == PastaDaLoja::Eventos);
        EXPECT_EQ(j.PodeOcultar(), c.ocultar);
        EXPECT_EQ(j.Para(), c.para);
        QStringList esperadas;
        for (const int n : c.semRastro)
            esperadas << QString::fromLatin1(Chave(n));
        EXPECT_EQ(j.ChavesSemRastro(), esperadas);
    }
}

// NULs a stopped write left are passed over; a UTF-16 text keeps its last character.
TEST(ArquivoJulgado, TheNulsAtTheEndAreNoPartOfTheFile)
{
    bool havia = false;
    EXPECT_EQ(SemNulosNoFim(QByteArray("<a/>\0\0\0", 7), &havia), QByteArray("<a/>"));
    EXPECT_TRUE(havia);
    EXPECT_EQ(SemNulosNoFim(QByteArray("<a/>"), &havia), QByteArray("<a/>"));
    EXPECT_FALSE(havia);
    EXPECT_EQ(SemNulosNoFim(Utf16("<a/>") + QByteArray(6, '\0'), &havia), Utf16("<a/>"));
    EXPECT_TRUE(havia);
    EXPECT_EQ(SemNulosNoFim(Utf16("<a/>"), &havia), Utf16("<a/>"));
    EXPECT_FALSE(havia);
    EXPECT_EQ(SemNulosNoFim(QByteArray("\xEF\xBB"), &havia), QByteArray());
    EXPECT_EQ(SemNulosNoFim(QByteArray("\xEF\xBB\xBF<"), &havia), QByteArray("\xEF\xBB\xBF<"));
}
