/*
 * Builds and reads the request that voids a range of NF-e numbers, and reads the authority's
 * answer to it. GerarXML writes the request through the owned TGerador and checks values as it
 * goes; a problem becomes an alert, not a failure. LerXMLFromString reads the request fields and
 * the signature through the owned TLeitor. It then reads the same text again as an answer, using a
 * temporary TRetInutNFe, and copies what that found into RetInutNFe(). TRetInutNFe::LerXml reads
 * whatever text its Leitor().Arquivo holds, so that text must be set before it is called.
 */
#include "fiscal/formats/inut_nfe.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/nfe.h"

namespace fiscal {

namespace {

// The length of a complete Id: "ID" plus cUF 2, year 2, CNPJ 14, model 2, series 3 and each number
// 9, so 2+2+2+14+2+3+9+9 = 43. A CNPJ with fewer digits makes the Id shorter.
constexpr int kTamanhoIdInutilizacao = 43;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Answer

TRetInutNFe::TRetInutNFe() : FLeitor(std::make_unique<TLeitor>()) {}

TRetInutNFe::~TRetInutNFe() = default;

bool TRetInutNFe::LerXml()
{
    // Any exception raised while reading ends in false; fields already read keep their new values.
    try {
        TLeitor& leitor = *FLeitor;
        // a stored procInutNFe file: the request's Id
        if (!leitor.rExtrai(1, QStringLiteral("inutNFe")).isEmpty())
            Id = leitor.rAtributo(QStringLiteral("Id="));

        // infInut is looked for only when no retInutNFe is found.
        if (leitor.rExtrai(1, QStringLiteral("retInutNFe")).isEmpty() &&
            leitor.rExtrai(1, QStringLiteral("infInut")).isEmpty())
            return false;

        versao = leitor.rAtributo(QStringLiteral("versao"));
        bool ok = false;
        // ok is not checked, so tpAmb takes whatever StrToTpAmb gives for an unknown value.
        tpAmb = StrToTpAmb(ok, leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("tpAmb")));
        verAplic = leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("verAplic"));
        cStat = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("cStat"));
        xMotivo = leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("xMotivo"));
        cUF = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("cUF"));
        ano = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("ano"));
        CNPJ = leitor.rCampoCNPJCPF();  // a CPF where the issuer is a person
        Modelo = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("mod"));
        Serie = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("serie"));
        nNFIni = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("nNFIni"));
        nNFFin = leitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("nNFFin"));
        dhRecbto = leitor.rCampo(TpcnTipoCampo::tcDatHor, QStringLiteral("dhRecbto")).AsDateTime();
        nProt = leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("nProt"));

        // the request's justification in a stored file, else the answer's own
        if (!leitor.rExtrai(1, QStringLiteral("infInut")).isEmpty())
            xJust = leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("xJust"));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Request

TinutNFe::TinutNFe()
    : FGerador(std::make_unique<TGerador>()),
      FLeitor(std::make_unique<TLeitor>()),
      FRetInutNFe(std::make_unique<TRetInutNFe>())
{
}

TinutNFe::~TinutNFe() = default;

bool TinutNFe::GerarXML()
{
    TGerador& g = *FGerador;
    // each request starts without the alerts of an earlier one
    g.ListaDeAlertas.clear();

    // The Id is built before ano is reduced below, but both forms give the same two digits: 2024
    // pads to "2024" and 24 to "0024", and each ends in "24".
    IDInutilizacao = QStringLiteral("ID") + IntToStrZero(cUF, 2) + IntToStrZero(ano, 4).right(2) + OnlyNumber(CNPJ) +
                     IntToStrZero(modelo, 2) + IntToStrZero(serie, 3) + IntToStrZero(nNFIni, 9) +
                     IntToStrZero(nNFFin, 9);

    g.ArquivoFormatoXML.clear();
    // Attribute values go through EscaparAtributoXML because wGrupo writes the tag text as given.
    g.wGrupo(QStringLiteral("inutNFe ") + NAME_SPACE + QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wGrupo(QStringLiteral("infInut Id=\"") + EscaparAtributoXML(IDInutilizacao) + QLatin1Char('"'));
    // The alert comes after the start tag, so the element is written all the same.
    if (IDInutilizacao.size() < kTamanhoIdInutilizacao)
        g.wAlerta(QStringLiteral("DP04"), QStringLiteral("ID"), QString(), QStringLiteral("ID de inutilização inválido"));

    using enum TpcnTipoCampo;
    g.wCampo(tcStr, QStringLiteral("DP05"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(tpAmb),
             QStringLiteral("Identificação do Ambiente"));
    g.wCampo(tcStr, QStringLiteral("DP06"), QStringLiteral("xServ"), 10, 10, 1, QStringLiteral("INUTILIZAR"),
             QStringLiteral("Descrição do serviço"));

    const QString descUF = QStringLiteral("Código do UF (Unidade da Federação)");
    g.wCampo(tcInt, QStringLiteral("DP07"), QStringLiteral("cUF"), 2, 2, 1, cUF, descUF);
    if (!ValidarCodigoUF(cUF))
        g.wAlerta(QStringLiteral("DP07"), QStringLiteral("cUF"), descUF, ERR_MSG_INVALIDO);

    // The member itself changes, so 2024 becomes 24 and a second GerarXML leaves it at 24.
    if (ano > 2000)
        ano -= 2000;
    g.wCampo(tcInt, QStringLiteral("DP08"), QStringLiteral("ano"), 2, 2, 1, ano, QStringLiteral("Ano"));

    const QString cnpj = OnlyNumber(CNPJ);
    g.wCampo(tcStr, QStringLiteral("DP09"), QStringLiteral("CNPJ"), 14, 14, 1, cnpj, QStringLiteral("CNPJ(MF)"));
    // The CNPJ digits are validated separately here, after the element is written.
    if (!checks::ValidarCNPJ(cnpj))
        g.wAlerta(QStringLiteral("DP09"), QStringLiteral("CNPJ"), QStringLiteral("CNPJ(MF)"), ERR_MSG_INVALIDO);

    g.wCampo(tcInt, QStringLiteral("DP10"), QStringLiteral("mod"), 2, 2, 1, modelo, QStringLiteral("Modelo"));
    g.wCampo(tcInt, QStringLiteral("DP11"), QStringLiteral("serie"), 1, 3, 1, serie,
             QStringLiteral("Série do Documento Fiscal"));
    g.wCampo(tcInt, QStringLiteral("DP12"), QStringLiteral("nNFIni"), 1, 9, 1, nNFIni, QStringLiteral("Numero inicial"));
    g.wCampo(tcInt, QStringLiteral("DP13"), QStringLiteral("nNFFin"), 1, 9, 1, nNFFin, QStringLiteral("Numero final"));
    if (nNFFin < nNFIni)
        g.wAlerta(QStringLiteral("DP13"), QStringLiteral("nNFFin"), QStringLiteral("Numero final"),
                  ERR_MSG_FINAL_MENOR_INICIAL);

    // cleaned and entity-encoded once, by the writer
    g.wCampo(tcStr, QStringLiteral("CP14"), QStringLiteral("xJust"), 15, 255, 1, xJust, QStringLiteral("Justificativa"));
    g.wGrupo(QStringLiteral("/infInut"));

    // A signature is written only when its URI is set. The indentation option is copied so its
    // text matches, and it is appended between "/infInut" and "/inutNFe".
    if (!signature.URI.isEmpty()) {
        signature.Gerador().Opcoes.IdentarXML = g.Opcoes.IdentarXML;
        signature.GerarXML();
        g.wTexto(signature.Gerador().ArquivoFormatoXML);
    }

    g.wGrupo(QStringLiteral("/inutNFe"));
    // The alert count includes alerts recorded by wCampo itself, such as an xJust shorter than its
    // 15-character minimum.
    return g.ListaDeAlertas.isEmpty();
}

QString TinutNFe::ObterNomeArquivo() const
{
    // OnlyNumber drops the "ID" prefix, so an Id "ID35..." gives the name "35...-ped-inu.xml".
    return LimitarNomeArquivo(OnlyNumber(IDInutilizacao) + QStringLiteral("-ped-inu.xml"));
}

bool TinutNFe::LerXML(const QString& CaminhoArquivo)
{
    // A separate reader loads the file, and its text then goes down the same path as a string.
    TLeitor arquivo;
    arquivo.CarregarArquivo(CaminhoArquivo);
    return LerXMLFromString(arquivo.Arquivo);
}

bool TinutNFe::LerXMLFromString(const QString& AXML)
{
    using enum TpcnTipoCampo;
    TLeitor& leitor = *FLeitor;
    leitor.Arquivo = AXML;

    try {
        // The request fields are read only when infInut is present; otherwise they keep their
        // earlier values.
        if (!leitor.rExtrai(1, QStringLiteral("infInut")).isEmpty()) {
            IDInutilizacao = leitor.rAtributo(QStringLiteral("Id="));
            Versao = leitor.rAtributo(QStringLiteral("versao"));
            bool ok = false;
            tpAmb = StrToTpAmb(ok, leitor.rCampo(tcStr, QStringLiteral("tpAmb")));
            cUF = leitor.rCampo(tcInt, QStringLiteral("cUF"));
            ano = leitor.rCampo(tcInt, QStringLiteral("ano"));
            CNPJ = leitor.rCampoCNPJCPF();
            modelo = leitor.rCampo(tcInt, QStringLiteral("mod"));
            serie = leitor.rCampo(tcInt, QStringLiteral("serie"));
            nNFIni = leitor.rCampo(tcInt, QStringLiteral("nNFIni"));
            nNFFin = leitor.rCampo(tcInt, QStringLiteral("nNFFin"));
            xJust = leitor.rCampo(tcStr, QStringLiteral("xJust"));
        }

        if (!leitor.rExtrai(1, QStringLiteral("Signature")).isEmpty()) {
            signature.URI = leitor.rAtributo(QStringLiteral("Reference URI="));
            signature.DigestValue = leitor.rCampo(tcStr, QStringLiteral("DigestValue"));
            signature.SignatureValue = leitor.rCampo(tcStr, QStringLiteral("SignatureValue"));
            signature.X509Certificate = leitor.rCampo(tcStr, QStringLiteral("X509Certificate"));
        }
    } catch (const std::exception&) {
        // On a read error RetInutNFe() is left untouched.
        return false;
    }

    // The same text is read again as an answer, and that read decides the result: true whenever
    // retInutNFe or infInut is present and nothing raised.
    TRetInutNFe ret;
    ret.Leitor().Arquivo = AXML;
    const bool result = ret.LerXml();

    // A text with no request part leaves IDInutilizacao empty, so Id and tpAmb are taken from the
    // answer.
    if (IDInutilizacao.isEmpty()) {
        IDInutilizacao = ret.Id;
        tpAmb = ret.tpAmb;
    }

    // TRetInutNFe cannot be copied, so its fields are copied one by one, even when the answer read
    // returned false.
    TRetInutNFe& r = *FRetInutNFe;
    r.Id = ret.Id;
    r.tpAmb = ret.tpAmb;
    r.verAplic = ret.verAplic;
    r.cStat = ret.cStat;
    r.xMotivo = ret.xMotivo;
    r.cUF = ret.cUF;
    r.xJust = ret.xJust;
    r.ano = ret.ano;
    r.CNPJ = ret.CNPJ;
    r.Modelo = ret.Modelo;
    r.Serie = ret.Serie;
    r.nNFIni = ret.nNFIni;
    r.nNFFin = ret.nNFFin;
    r.dhRecbto = ret.dhRecbto;
    r.nProt = ret.nProt;
    return result;
}

}  // namespace fiscal
