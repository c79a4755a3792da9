#pragma once

// A component whose every client reaches one address, with the voiding filled and a cancellation
// at hand: what the tests that run one reply through all the clients share.

#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"
#include "tests/fiscal/formats/event_fixtures.h"

namespace fiscal::test {

class WsClientesTest : public WsLoteTest {
protected:
    void SetUp() override
    {
        WsLoteTest::SetUp();
        if (IsSkipped())
            return;
        FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/signNFe_modelo_65.xml");
        auto& c = nfe_.Configuracoes();
        c.Arquivos().Salvar = true;
        c.Arquivos().PathEvento = dir_.File(QStringLiteral("eventos"));
        TNFeInutilizacao& inut = nfe_.WebServices().Inutilizacao();
        inut.Modelo = 65;
        inut.Serie = 1;
        inut.CNPJ = QStringLiteral("11222333000181");
        inut.Ano = 2026;
        inut.NumeroInicial = 123;
        inut.NumeroFinal = 123;
        inut.SetJustificativa(QStringLiteral("Numeração pulada por falha do sistema"));
    }

    // A cancellation of the events' NFC-e key to send.
    TInfEventoCollectionItem& NovoCancelamento()
    {
        nfe_.EventoNFe().Evento.Clear();
        TInfEventoCollectionItem& item = nfe_.EventoNFe().Evento.New();
        TInfEvento& inf = item.InfEvento;
        inf.chNFe = eventos::kChaveNFCeSP;
        inf.CNPJ = QStringLiteral("93623057000128");
        inf.dhEvento = Now();
        inf.tpEvento = TpcnTpEvento::teCancelamento;
        inf.nSeqEvento = 1;
        inf.tpAmb = TpcnTipoAmbiente::taHomologacao;
        inf.detEvento.nProt = QStringLiteral("135240000012345");
        inf.detEvento.xJust = QStringLiteral("Cancelamento por falha tecnica");
        nfe_.EventoNFe().idLote = 1;
        return item;
    }
};

}  // namespace fiscal::test
