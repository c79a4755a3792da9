// Writing again only what follows infNFe must give the text and alerts of a whole new write.

#include "fiscal/formats/nfe_writer.h"
#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;

namespace {

// Invoices as stored and as they could stand at signing time.
const char* const kArquivos[] = {
    "fixtures/xml/nfce.xml",
    "fixtures/xml/nfce_com_qrcode.xml",
    "fixtures/xml/signNFe_modelo_65.xml",
    "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml",
    "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml",
};

// Each variant is a named tweak to the model and the writer. The test runs it once before the
// first write and again on every fresh writer, so each comparison writes from the same settings.
struct Variante {
    const char* nome;
    std::function<void(TNFe&, TNFeW&)> antes;  // before the first write
};

// An entry with an empty function is skipped by the `if (v.antes)` checks. The six variants are
// crossed with the five files and the three signatures, giving 5 × 6 × 3 = 90 traced cases.
const Variante kVariantes[] = {
    {"as read", {}},
    {"indented", [](TNFe&, TNFeW& w) { w.Gerador().Opcoes.IdentarXML = true; }},
    {"offline contingency", [](TNFe& n, TNFeW&) { n.Ide.tpEmis = TpcnTipoEmissao::teOffLine; }},
    {"with protocol",
     [](TNFe& n, TNFeW&) {
         // A filled protocol makes the whole write start at the nfeProc root. Here it is set
         // before the first write, so the rewritten tail must still line up with that root.
         n.procNFe.nProt = QStringLiteral("135200000000001");
         n.procNFe.cStat = 100;
         n.procNFe.xMotivo = QStringLiteral("Autorizado o uso da NF-e");
     }},
    {"alert inside infNFe", [](TNFe& n, TNFeW&) { n.Ide.natOp.clear(); }},
    {"never a signature element",
     [](TNFe&, TNFeW& w) { w.Opcoes().GerarTagAssinatura = TpcnTagAssinatura::taNunca; }},
};

// What signing puts into the model after the first write.
struct Assinatura {
    const char* nome;
    QString qrCode;  // a short one draws an alert in infNFeSupl
    QString urlChave;
};

// There are three signature outcomes: a long query code with a key URL, a short code carrying &
// and < with a one-character URL, and no code at all.
const Assinatura kAssinaturas[] = {
    {"query code",
     QStringLiteral("https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica/Paginas/"
                    "ConsultaQRCode.aspx?p=35200358716523000119650010000013051817822499|2|2|1|"
                    "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567"),
     QStringLiteral("www.homologacao.nfce.fazenda.sp.gov.br/consulta")},
    {"short query code & <special>", QStringLiteral("p=1&a<b"), QStringLiteral("x")},
    {"no query code", QString(), QString()},
};

// Assinar overwrites qrCode and urlChave and fills the three signature fields with fixed texts.
// Two calls with different entries therefore differ only inside infNFeSupl.
void Assinar(TNFe& n, const Assinatura& a)
{
    n.infNFeSupl.qrCode = a.qrCode;
    n.infNFeSupl.urlChave = a.urlChave;
    n.signature.DigestValue = QStringLiteral("9ZV0vAUa8d/8J4I2YfNZ2vOldYc=");
    n.signature.SignatureValue = QStringLiteral("c2lnbmF0dXJl");
    n.signature.X509Certificate = QStringLiteral("Y2VydGlmaWNhdGU=");
}

}  // namespace

// Flow per case: read the file, apply the variant, write once, sign, rewrite only the tail, then
// compare with a writer built fresh on the same signed model.
TEST(NFeWriterRegerar, TailWrittenAgainEqualsAWholeNewWrite)
{
    for (const char* arquivo : kArquivos) {
        const QString caminho = test::SharedPath(QString::fromLatin1(arquivo));
        ASSERT_FALSE(caminho.isEmpty());
        // The file is read and decoded once per file. Each case then parses it into a new TNFe, so
        // one case's edits never reach the next.
        const QString texto = DecodeText(test::ReadBytes(caminho));
        for (const Variante& v : kVariantes) {
            for (const Assinatura& a : kAssinaturas) {
                SCOPED_TRACE(std::string(arquivo) + " / " + v.nome + " / " + a.nome);
                // fuso lives through every write of the case, so whatever time setting it holds is
                // the same for all three writers.
                test::FusoFixo fuso;
                TNFe n;
                test::Ler(texto, n);
                // The writer keeps a pointer to n, so fields changed after GerarXml are what
                // RegerarDepoisDeInfNFe sees.
                TNFeW w(&n);
                if (v.antes)
                    v.antes(n, w);
                // The first full write must come before Assinar; the tail rewrite works from the
                // state this write leaves behind.
                w.GerarXml();
                Assinar(n, a);
                const bool ok = w.RegerarDepoisDeInfNFe();

                // The reference writer is built after signing and gets the same variant tweak, so
                // it writes the signed model from scratch.
                TNFeW novo(&n);
                if (v.antes)
                    v.antes(n, novo);
                const bool okNovo = novo.GerarXml();
                // Besides text and alerts, the returned flag, NivelIdentacao and FTagNivel must
                // match too. A rewrite that left nesting state behind would fail here even with
                // equal text.
                EXPECT_EQ(w.Gerador().ArquivoFormatoXML, novo.Gerador().ArquivoFormatoXML);
                EXPECT_EQ(w.Gerador().ListaDeAlertas, novo.Gerador().ListaDeAlertas);
                EXPECT_EQ(ok, okNovo);
                EXPECT_EQ(w.Gerador().Opcoes.NivelIdentacao, novo.Gerador().Opcoes.NivelIdentacao);
                EXPECT_EQ(w.Gerador().FTagNivel, novo.Gerador().FTagNivel);

                // again with other values: the mark stays where infNFe ended, the alerts of the
                // previous tail go
                Assinar(n, &a == &kAssinaturas[1] ? kAssinaturas[0] : kAssinaturas[1]);
                // A second rewrite uses another signature: kAssinaturas[0] if a was
                // kAssinaturas[1], else kAssinaturas[1]. For "no query code" the second pass takes
                // the short code and gains its alert; for the short code it takes the long one,
                // and the earlier alert must vanish.
                w.RegerarDepoisDeInfNFe();
                TNFeW terceiro(&n);
                if (v.antes)
                    v.antes(n, terceiro);
                terceiro.GerarXml();
                // The third writer is built fresh after the second signing, so both rewrites are
                // judged against a whole write of the same values.
                EXPECT_EQ(w.Gerador().ArquivoFormatoXML, terceiro.Gerador().ArquivoFormatoXML);
                EXPECT_EQ(w.Gerador().ListaDeAlertas, terceiro.Gerador().ListaDeAlertas);
            }
        }
    }
}

// The rewrite must fall back to a full write in three cases: when no write came before it, when
// the TXT form is also wanted, and when the protocol changes the root element.
TEST(NFeWriterRegerar, WithoutAnEarlierWriteOrWithTheTxtFormWritesEverything)
{
    test::FusoFixo fuso;
    TNFe n;
    test::PreencherNFCe(n);
    Assinar(n, kAssinaturas[0]);
    TNFeW referencia(&n);
    referencia.GerarXml();

    TNFeW semAntes(&n);
    // No GerarXml was called on semAntes, so its rewrite must produce the whole document, equal to
    // the reference.
    semAntes.RegerarDepoisDeInfNFe();
    EXPECT_EQ(semAntes.Gerador().ArquivoFormatoXML, referencia.Gerador().ArquivoFormatoXML);

    TNFeW txt(&n);
    txt.Opcoes().GerarTXTSimultaneamente = true;
    txt.GerarXml();
    const QString txtAntes = txt.Gerador().ArquivoFormatoTXT;
    // Appending one character changes only infNFeSupl. The TXT text must still come out equal to a
    // full write, not stay as txtAntes.
    n.infNFeSupl.qrCode += QStringLiteral("0");
    txt.RegerarDepoisDeInfNFe();
    TNFeW txtNovo(&n);
    txtNovo.Opcoes().GerarTXTSimultaneamente = true;
    txtNovo.GerarXml();
    EXPECT_EQ(txt.Gerador().ArquivoFormatoXML, txtNovo.Gerador().ArquivoFormatoXML);
    EXPECT_EQ(txt.Gerador().ArquivoFormatoTXT, txtNovo.Gerador().ArquivoFormatoTXT);
    EXPECT_FALSE(txtAntes.isEmpty());

    // a protocol that came or went changes the document's root: everything is written again
    TNFeW prot(&n);
    prot.GerarXml();
    // The protocol is set only after prot's first write. The rewrite must notice the root changed
    // to nfeProc and write everything, as checked by startsWith.
    n.procNFe.nProt = QStringLiteral("135200000000001");
    prot.RegerarDepoisDeInfNFe();
    TNFeW protNovo(&n);
    protNovo.GerarXml();
    EXPECT_EQ(prot.Gerador().ArquivoFormatoXML, protNovo.Gerador().ArquivoFormatoXML);
    EXPECT_TRUE(prot.Gerador().ArquivoFormatoXML.startsWith(QStringLiteral("<nfeProc")));
}
