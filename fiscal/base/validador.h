#pragma once

// Brazilian document numbers and check digits. The free routines here answer a message text,
// empty when the document is valid; the Boolean forms used by the writers are in
// field_checks.h (namespace fiscal::checks).

#include <QString>

#include <functional>
#include <memory>

namespace fiscal {

enum class TRORuValTipoDocto {
    docCPF,
    docCNPJ,
    docUF,
    docInscEst,
    docNumCheque,
    docPIS,
    docCEP,
    docCartaoCredito,
    docSuframa,
    docGTIN,
    docRenavam,
    docEmail,
    docCNH,
    docPrefixoGTIN,
    docCAEPF,
    docPlacaMercosul,
};

enum class TRORuCalcDigFormula { frModulo11, frModulo10PIS, frModulo10 };

// Weighted-sum check digit with cycling multipliers, the first applied to the rightmost character.
class TRORuCalcDigito {
public:
    QString Documento;
    int MultiplicadorInicial = 2;
    int MultiplicadorFinal = 9;
    int MultiplicadorAtual = 0;  // starting multiplier when it lies within the cycle
    TRORuCalcDigFormula FormulaDigito = TRORuCalcDigFormula::frModulo11;

    int DigitoFinal() const { return digitoFinal_; }
    int SomaDigitos() const { return somaDigitos_; }
    int ModuloFinal() const { return moduloFinal_; }

    // Multipliers 2 to 9, no starting multiplier, modulo 11.
    void CalculoPadrao();
    void Calcular();

private:
    int digitoFinal_ = 0;
    int somaDigitos_ = 0;
    int moduloFinal_ = 0;
};

// Notified with the message of an invalid document.
using TRORuValidadorMsg = std::function<void(const QString& mensagem)>;

class TRORuValidador {
public:
    TRORuValidador();
    ~TRORuValidador();
    TRORuValidador(const TRORuValidador&) = delete;
    TRORuValidador& operator=(const TRORuValidador&) = delete;

    TRORuValTipoDocto TipoDocto = TRORuValTipoDocto::docCPF;
    bool ExibeDigitoCorreto = false;     // append the computed digit to "invalid" messages
    QString IgnorarChar = QStringLiteral("./-");  // dropped while cleaning
    bool AjustarTamanho = false;         // zero-fill or cut to the kind's length first
    bool PermiteVazio = false;           // an empty document is valid
    bool RaiseExcept = false;            // an invalid document raises fiscal::Exception
    TRORuValidadorMsg OnMsgErro;

    const QString& Documento() const { return documento_; }
    void SetDocumento(const QString& value);
    // The state an IE belongs to, or that a CEP must belong to.
    const QString& Complemento() const { return complemento_; }
    void SetComplemento(const QString& value) { complemento_ = value; }

    const QString& DoctoValidado() const { return doctoValidado_; }
    QString MsgErro() const;
    const QString& DigitoCalculado() const { return digitoCalculado_; }

    TRORuCalcDigito& Modulo() { return *modulo_; }
    // Takes ownership; a null calculator is replaced by a new one.
    void SetModulo(std::unique_ptr<TRORuCalcDigito> modulo);

    QString LimpaDocto(const QString& aString) const;
    bool Validar();
    QString Formatar() const;

    void ValidarCPF();
    void ValidarCNPJ();
    void ValidarCAEPF();
    void ValidarUF(const QString& uf);
    void ValidarIE();
    void ValidarCheque();
    void ValidarPIS();
    void ValidarCEP();
    void ValidarCartaoCredito();
    void ValidarSuframa();
    void ValidarGTIN();
    void ValidarRenavam();
    void ValidarEmail();
    void ValidarCNH();
    void ValidarPrefixoGTIN();
    void ValidarPlaca();

private:
    void ValidarCadastro14(const QString& nome);
    void AjustarPara(int tamanho);
    void AnexarDigito(const QString& sufixo);

    QString documento_;
    QString complemento_;
    QString doctoValidado_;
    QString msgErro_;
    QString digitoCalculado_;
    std::unique_ptr<TRORuCalcDigito> modulo_;
};

// Name of a kind as used in the empty-document message ("CPF", "Inscrição Estadual", ...).
QString NomeTipoDocto(TRORuValTipoDocto tipo);

// Each runs a throw-away validator and answers its message: empty when valid.
QString ValidarDocumento(TRORuValTipoDocto tipoDocto, const QString& documento, const QString& complemento);
QString ValidarCPF(const QString& documento);
QString ValidarCNPJ(const QString& documento);
QString ValidarIE(const QString& aIE, const QString& aUF);
QString ValidarGTIN(const QString& documento);
QString ValidarPrefixoGTIN(const QString& documento);
// CNPJ check for more than 11 digits, otherwise CPF check.
QString ValidarCNPJouCPF(const QString& documento);

// Modulo-11 check digit of the digits with multipliers from peso to base, as decimal text.
QString Modulo11(const QString& documento, int peso, int base);

}  // namespace fiscal
