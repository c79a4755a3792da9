// Signing a consumer invoice writes again only what follows infNFe: the result must be the bytes
// a whole new write of the signed model gives.

#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace fiscal;

namespace {

// One scenario: a trace name, the fixture to load, the emission type forced on the model, and
// whether a protocol number is set before signing.
struct Caso {
    const char* nome;
    const char* arquivo;
    TpcnTipoEmissao tpEmis;
    bool protocolo;
};

const Caso kCasos[] = {
    {"NFC-e online", "fixtures/xml/signNFe_modelo_65.xml", TpcnTipoEmissao::teNormal, false},
    {"NFC-e offline contingency", "fixtures/xml/signNFe_modelo_65.xml", TpcnTipoEmissao::teOffLine, false},
    {"NFC-e with its old query code", "fixtures/xml/nfce_com_qrcode.xml", TpcnTipoEmissao::teNormal, false},
    {"NFC-e with its old query code, offline", "fixtures/xml/nfce_com_qrcode.xml", TpcnTipoEmissao::teOffLine,
     false},
    {"NFC-e drawing alerts", "fixtures/xml/nfce.xml", TpcnTipoEmissao::teNormal, false},
    {"NFC-e with a protocol", "fixtures/xml/nfce_com_qrcode.xml", TpcnTipoEmissao::teNormal, true},
};

}  // namespace

TEST(NotaFiscalAssinar, ConsumerInvoiceEqualsAWholeNewWriteOfTheSignedModel)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    for (const Caso& c : kCasos) {
        SCOPED_TRACE(c.nome);
        const QString arquivo = test::SharedPath(QString::fromLatin1(c.arquivo));
        ASSERT_FALSE(arquivo.isEmpty());
        // A fresh component per scenario, so settings and loaded invoices never carry over from
        // one case to the next.
        TRORuNFe comp;
        comp.Configuracoes().Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        comp.Configuracoes().Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
        comp.Configuracoes().Geral().Salvar = false;
        // Signing saves the invoice beside its file: never into the repository's fixtures.
        comp.Configuracoes().Arquivos().Salvar = false;
        comp.Configuracoes().Certificados().SetArquivoPFX(pfx);
        comp.Configuracoes().Certificados().SetSenha("minhasenha");
        // A CSC id and token are set because signing a consumer invoice builds the query code,
        // which is asserted below.
        comp.Configuracoes().Geral().SetIdCSC(QStringLiteral("1"));
        comp.Configuracoes().Geral().SetCSC(QStringLiteral("123456789012345678901234567890123456"));
        ASSERT_TRUE(comp.NotasFiscais().LoadFromFile(arquivo));
        NotaFiscal& n = comp.NotasFiscais()[0];
        n.NFe().Emit.CNPJCPF = QStringLiteral("06157250000116");
        n.NFe().Ide.tpEmis = c.tpEmis;
        if (c.protocolo)
            n.NFe().procNFe.nProt = QStringLiteral("135200000000001");

        // A backend that reports "não suportado" skips the test; any other failure is rethrown and
        // fails it.
        try {
            n.Assinar();
        } catch (const Exception& e) {
            if (e.Message().contains(QStringLiteral("não suportado")))
                GTEST_SKIP() << "signature backend absent: " << e.Message().toStdString();
            throw;
        }
        const QByteArray assinado = n.XMLAssinado();
        const QString alertas = n.Alertas();
        ASSERT_TRUE(assinado.contains("<qrCode>"));
        // After signing, the stored original is the signed text itself.
        EXPECT_EQ(n.XMLOriginal(), assinado);

        // Regenerating from the model must give the same bytes and the same alerts, so the partial
        // rewrite after infNFe matches a full write.
        EXPECT_EQ(n.GerarXML(), assinado);
        EXPECT_EQ(n.Alertas(), alertas);
        EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao().toStdString();
    }
}
