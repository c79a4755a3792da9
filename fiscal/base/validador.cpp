/*
 * Checks Brazilian identification codes (CPF, CNPJ, CAEPF, PIS, CEP, UF, cheque and card numbers,
 * SUFRAMA, GTIN and its prefix, RENAVAM, CNH, e-mail, vehicle plate) and computes their check
 * digits. TRORuValidador keeps the raw text in documento_, cleans it into doctoValidado_ with
 * LimpaDocto, and Validar dispatches on TipoDocto to one routine that writes msgErro_ and
 * digitoCalculado_. Many routines reconfigure the single TRORuCalcDigito held in modulo_ (weights,
 * formula, body text), call Calcular and read DigitoFinal. TipoDocto must be set before Validar
 * runs. The free functions at the end wrap a throwaway validator and return its message.
 */
#include "fiscal/base/validador.h"

#include "fiscal/base/text_utils.h"
#include "platform/core/exception.h"

#include <array>

namespace fiscal {

namespace {

// Each digit repeated eleven times, entries split by dots, so an 11-character search can only
// match one whole entry.
const QString kNumerosIguais = QStringLiteral(
    "11111111111.22222222222.33333333333.44444444444.55555555555.66666666666.77777777777."
    "88888888888.99999999999.00000000000");

// Such repeated-digit numbers pass the CPF checksum (for example 11111111111), so they are
// rejected before the digits are computed.
bool NumerosIguais(const QString& docto) { return docto.size() == 11 && kNumerosIguais.contains(docto); }

// Out-of-range positions also yield 0, which lets callers index a fixed number of positions
// without checking the length first.
int DigitoEm(const QString& s, int pos)  // 1-based; a non-digit counts as 0
{
    if (pos < 1 || pos > s.size())
        return 0;
    const QChar c = s[pos - 1];
    return CharIsNum(c) ? c.unicode() - '0' : 0;
}

// One inclusive CEP range for a state; ini and fim are 8-digit texts, so comparing them as strings
// orders them like numbers.
struct FaixaCEP {
    const char* ini;
    const char* fim;
    const char* uf;
};

// Several states own more than one range (AM, DF, GO), so a lookup must scan every entry rather
// than stop at the first range that misses.
constexpr std::array<FaixaCEP, 30> kFaixasCEP{{
    {"01000000", "19999999", "SP"}, {"20000000", "28999999", "RJ"}, {"29000000", "29999999", "ES"},
    {"30000000", "39999999", "MG"}, {"40000000", "48999999", "BA"}, {"49000000", "49999999", "SE"},
    {"50000000", "56999999", "PE"}, {"57000000", "57999999", "AL"}, {"58000000", "58999999", "PB"},
    {"59000000", "59999999", "RN"}, {"60000000", "63999999", "CE"}, {"64000000", "64999999", "PI"},
    {"65000000", "65999999", "MA"}, {"66000000", "68899999", "PA"}, {"68900000", "68999999", "AP"},
    {"69000000", "69299999", "AM"}, {"69300000", "69399999", "RR"}, {"69400000", "69899999", "AM"},
    {"69900000", "69999999", "AC"}, {"70000000", "72799999", "DF"}, {"72800000", "72999999", "GO"},
    {"73000000", "73699999", "DF"}, {"73700000", "76799999", "GO"}, {"77000000", "77999999", "TO"},
    {"78000000", "78899999", "MT"}, {"76800000", "76999999", "RO"}, {"79000000", "79999999", "MS"},
    {"80000000", "87999999", "PR"}, {"88000000", "89999999", "SC"}, {"90000000", "99999999", "RS"},
}};

// Inclusive bounds of a three-digit GTIN prefix, plus a flag and a label.
struct RangePrefixGTIN {
    int fxPrefixIni;
    int fxPrefixFim;
    bool indEsp;
    const char* fxPaisNome;
};

// GS1 prefixes; the first range holding the prefix decides.
const RangePrefixGTIN ARRAY_PREFIX_GTIN[] = {
    {0, 19, false, "GS1 US"},
    {20, 29, true, "Números de circulação restrita dentro da região"},
    {30, 39, false, "GS1 US"},
    {40, 49, true, "GS1 Números de circulação restrita dentro da empresa"},
    {50, 59, true, "GS1 US reserved for future use"},
    {60, 139, false, "GS1 US"},
    {200, 299, true, "Números de circulação restrita dentro da região"},
    {300, 379, false, "GS1 França"},
    {380, 380, false, "GS1 Bulgária"},
    {383, 383, false, "GS1 Eslovênia"},
    {385, 385, false, "GS1 Croácia"},
    {387, 387, false, "GS1 Bósnia-Herzegovina"},
    {389, 389, false, "GS1 Montenegro"},
    {400, 440, false, "GS1 Alemanha"},
    {450, 459, false, "GS1 Japão"},
    {490, 499, false, "GS1 Japão"},
    {460, 469, false, "GS1 Rússia"},
    {470, 470, false, "GS1 Quirguistão"},
    {471, 471, false, "GS1 Taiwan"},
    {474, 474, false, "GS1 Estônia"},
    {475, 475, false, "GS1 Letônia"},
    {476, 476, false, "GS1 Azerbaijão"},
    {477, 477, false, "GS1 Lituânia"},
    {478, 478, false, "GS1 Uzbequistão"},
    {479, 479, false, "GS1 Sri Lanka"},
    {480, 480, false, "GS1 Filipinas"},
    {481, 481, false, "GS1 Bielorrússia"},
    {482, 482, false, "GS1 Ucrânia"},
    {483, 483, false, "GS1 Turcomenistão"},
    {484, 484, false, "GS1 Moldávia"},
    {485, 485, false, "GS1 Armênia"},
    {486, 486, false, "GS1 Geórgia"},
    {487, 487, false, "GS1 Cazaquistão"},
    {488, 488, false, "GS1 Tadjiquistão"},
    {489, 489, false, "GS1 Hong Kong"},
    {500, 509, false, "GS1 Reino Unido"},
    {520, 521, false, "GS1 Grécia"},
    {528, 528, false, "GS1 Líbano"},
    {529, 529, false, "GS1 Chipre"},
    {530, 530, false, "GS1 Albânia"},
    {531, 531, false, "GS1 Macedônia"},
    {535, 535, false, "GS1 Malta"},
    {539, 539, false, "GS1 Irlanda"},
    {540, 549, false, "GS1 Bélgica e Luxemburgo"},
    {560, 560, false, "GS1 Portugal"},
    {569, 569, false, "GS1 Islândia"},
    {570, 579, false, "GS1 Dinamarca"},
    {590, 590, false, "GS1 Polônia"},
    {594, 594, false, "GS1 Romênia"},
    {599, 599, false, "GS1 Hungria"},
    {600, 601, false, "GS1 África do Sul"},
    {603, 603, false, "GS1 Gana"},
    {604, 604, false, "GS1 Senegal"},
    {608, 608, false, "GS1 Bahrein"},
    {609, 609, false, "GS1 Maurício"},
    {611, 611, false, "GS1 Marrocos"},
    {613, 613, false, "GS1 Argélia"},
    {615, 615, false, "GS1 Nigéria"},
    {616, 616, false, "GS1 Quênia"},
    {618, 618, false, "GS1 Costa do Marfim"},
    {619, 619, false, "GS1 Tunísia"},
    {620, 620, false, "GS1 Tanzânia"},
    {621, 621, false, "GS1 Síria"},
    {622, 622, false, "GS1 Egito"},
    {623, 623, false, "GS1 Brunei"},
    {624, 624, false, "GS1 Líbia"},
    {625, 625, false, "GS1 Jordânia"},
    {626, 626, false, "GS1 Irã"},
    {627, 627, false, "GS1 Kuwait"},
    {628, 628, false, "GS1 Arábia Saudita"},
    {629, 629, false, "GS1 Emirados Árabes Unidos"},
    {640, 649, false, "GS1 Finlândia"},
    {690, 699, false, "GS1 China"},
    {700, 709, false, "GS1 Noruega"},
    {729, 729, false, "GS1 Israel"},
    {730, 739, false, "GS1 Suécia"},
    {740, 740, false, "GS1 Guatemala"},
    {741, 741, false, "GS1 El Salvador"},
    {742, 742, false, "GS1 Honduras"},
    {743, 743, false, "GS1 Nicarágua"},
    {744, 744, false, "GS1 Costa Rica"},
    {745, 745, false, "GS1 Panamá"},
    {746, 746, false, "GS1 República Dominicana"},
    {750, 750, false, "GS1 México"},
    {754, 755, false, "GS1 Canadá"},
    {759, 759, false, "GS1 Venezuela"},
    {760, 769, false, "GS1 Suíça"},
    {770, 771, false, "GS1 Colômbia"},
    {773, 773, false, "GS1 Uruguai"},
    {775, 775, false, "GS1 Peru"},
    {777, 777, false, "GS1 Bolívia"},
    {778, 779, false, "GS1 Argentina"},
    {780, 780, false, "GS1 Chile"},
    {784, 784, false, "GS1 Paraguai"},
    {786, 786, false, "GS1 Equador"},
    {789, 790, false, "GS1 Brasil"},
    {800, 839, false, "GS1 Itália"},
    {840, 849, false, "GS1 Espanha"},
    {850, 850, false, "GS1 Cuba"},
    {858, 858, false, "GS1 Eslováquia"},
    {859, 859, false, "GS1 República Tcheca"},
    {860, 860, false, "GS1 Sérvia"},
    {865, 865, false, "GS1 Mongólia"},
    {867, 867, false, "GS1 Coreia do Norte"},
    {868, 869, false, "GS1 Turquia"},
    {870, 879, false, "GS1 Holanda"},
    {880, 880, false, "GS1 Coreia do Sul"},
    {884, 884, false, "GS1 Camboja"},
    {885, 885, false, "GS1 Tailândia"},
    {888, 888, false, "GS1 Singapura"},
    {890, 890, false, "GS1 Índia"},
    {893, 893, false, "GS1 Vietnã"},
    {896, 896, false, "GS1 Paquistão"},
    {899, 899, false, "GS1 Indonésia"},
    {900, 919, false, "GS1 Áustria"},
    {930, 939, false, "GS1 Austrália"},
    {940, 949, false, "GS1 Nova Zelândia"},
    {950, 950, true, "GS1 Global Office"},
    {951, 951, true, "Numeracao para EPC Tag Data Standard"},
    {955, 955, false, "GS1 Malásia"},
    {958, 958, false, "GS1 Macau"},
    {960, 969, true, "Global Office (GTIN-8s)"},
    {977, 977, true, "Serial publications (ISSN)"},
    {978, 979, true, "Bookland (ISBN)"},
    {980, 980, true, "Refund receipts"},
    {981, 984, true, "GS1 Coupon identification for common currency areas"},
    {990, 999, true, "GS1 Coupon identification"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calculator

void TRORuCalcDigito::CalculoPadrao()
{
    // Weights 2 to 9, restarting at 2, with the modulo-11 rule; MultiplicadorAtual 0 makes
    // Calcular start at the first weight.
    MultiplicadorInicial = 2;
    MultiplicadorFinal = 9;
    MultiplicadorAtual = 0;
    FormulaDigito = TRORuCalcDigFormula::frModulo11;
}

// Weighs the digits of Documento from right to left with cycling multipliers, sums them and
// derives the check digit with FormulaDigito. Results are reset first, so each call reflects only
// the current settings.
void TRORuCalcDigito::Calcular()
{
    somaDigitos_ = 0;
    digitoFinal_ = 0;
    moduloFinal_ = 0;

    // A descending cycle counts from MultiplicadorInicial down to MultiplicadorFinal, then wraps
    // back.
    const bool descendente = MultiplicadorInicial > MultiplicadorFinal;
    // MultiplicadorAtual picks the starting weight only when it lies inside the ascending range.
    // In a descending setup the test cannot hold, so the count always starts at
    // MultiplicadorInicial.
    int m = (MultiplicadorInicial <= MultiplicadorAtual && MultiplicadorAtual <= MultiplicadorFinal)
                ? MultiplicadorAtual
                : MultiplicadorInicial;

    // The rightmost character always takes the starting weight, so the weights line up from the
    // end whatever the length. A non-digit counts as 0 but still uses up a weight.
    for (qsizetype i = Documento.size() - 1; i >= 0; --i) {
        const QChar c = Documento[i];
        const int digito = CharIsNum(c) ? c.unicode() - '0' : 0;
        int produto = digito * m;
        // Under modulo 10 a two-digit product is replaced by the sum of its digits: 7×2=14
        // contributes 5.
        if (FormulaDigito == TRORuCalcDigFormula::frModulo10 && produto > 9) {
            const QString texto = QString::number(produto);
            produto = (texto[0].unicode() - '0') + (texto[1].unicode() - '0');
        }
        somaDigitos_ += produto;

        // With weights 2..9 the ninth digit from the right is weighed by 2 again.
        if (descendente) {
            --m;
            if (m < MultiplicadorFinal)
                m = MultiplicadorInicial;
        } else {
            ++m;
            if (m > MultiplicadorFinal)
                m = MultiplicadorInicial;
        }
    }

    switch (FormulaDigito) {
    // Remainders 0 and 1 give digit 0. Trace for CPF body 111444777 with weights 2..11: the sum
    // 162 leaves 8, so the digit is 3.
    case TRORuCalcDigFormula::frModulo11:
        moduloFinal_ = somaDigitos_ % 11;
        digitoFinal_ = moduloFinal_ < 2 ? 0 : 11 - moduloFinal_;
        break;
    // The remainder is taken by 11; a result of 10 or 11 (remainder 1 or 0) becomes 0, unlike
    // frModulo11, where remainder 1 gives 0 directly.
    case TRORuCalcDigFormula::frModulo10PIS:
        moduloFinal_ = somaDigitos_ % 11;
        digitoFinal_ = 11 - moduloFinal_;
        if (digitoFinal_ >= 10)
            digitoFinal_ = 0;
        break;
    // A sum of 67 leaves 7 and gives 3. A sum that is a multiple of 10 gives 10, which is folded
    // to 0.
    case TRORuCalcDigFormula::frModulo10:
        moduloFinal_ = somaDigitos_ % 10;
        digitoFinal_ = 10 - moduloFinal_;
        if (digitoFinal_ >= 10)
            digitoFinal_ = 0;
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Validator

QString NomeTipoDocto(TRORuValTipoDocto tipo)
{
    // Label used at the start of error messages; an unmatched value yields an empty text.
    switch (tipo) {
    case TRORuValTipoDocto::docCPF: return QStringLiteral("CPF");
    case TRORuValTipoDocto::docCNPJ: return QStringLiteral("CNPJ");
    case TRORuValTipoDocto::docUF: return QStringLiteral("UF");
    case TRORuValTipoDocto::docInscEst: return QStringLiteral("Inscrição Estadual");
    case TRORuValTipoDocto::docNumCheque: return QStringLiteral("Número de Cheque");
    case TRORuValTipoDocto::docPIS: return QStringLiteral("PIS");
    case TRORuValTipoDocto::docCEP: return QStringLiteral("CEP");
    case TRORuValTipoDocto::docCartaoCredito: return QStringLiteral("Número de Cartão");
    case TRORuValTipoDocto::docSuframa: return QStringLiteral("SUFRAMA");
    case TRORuValTipoDocto::docGTIN: return QStringLiteral("GTIN");
    case TRORuValTipoDocto::docRenavam: return QStringLiteral("Renavam");
    case TRORuValTipoDocto::docEmail: return QStringLiteral("E-Mail");
    case TRORuValTipoDocto::docCNH: return QStringLiteral("Carteira Nacional de Habilitação");
    case TRORuValTipoDocto::docPrefixoGTIN: return QStringLiteral("Prefixo do Código GTIN");
    case TRORuValTipoDocto::docCAEPF: return QStringLiteral("CAEPF");
    case TRORuValTipoDocto::docPlacaMercosul: return QStringLiteral("Placa");
    }
    return QString();
}

// The validator always owns a calculator, and the check routines share it and overwrite its
// settings on each call.
TRORuValidador::TRORuValidador() : modulo_(std::make_unique<TRORuCalcDigito>()) {}

TRORuValidador::~TRORuValidador() = default;

void TRORuValidador::SetDocumento(const QString& value)
{
    // Setting the same text again keeps the previous result and message.
    if (value == documento_)
        return;
    documento_ = value;
    // Until Validar runs, the message reports that validation has not been done.
    msgErro_ = QStringLiteral("Função Validar não foi chamada");
    digitoCalculado_.clear();
    doctoValidado_ = LimpaDocto(value);
}

QString TRORuValidador::MsgErro() const { return RORuStr(msgErro_); }

void TRORuValidador::SetModulo(std::unique_ptr<TRORuCalcDigito> modulo)
{
    // A null argument is replaced by a fresh default calculator, so modulo_ is never null when
    // dereferenced.
    modulo_ = modulo ? std::move(modulo) : std::make_unique<TRORuCalcDigito>();
}

QString TRORuValidador::LimpaDocto(const QString& aString) const
{
    // E-mail keeps its characters and case and is only trimmed. Every other type drops IgnorarChar
    // characters and upper-cases ASCII letters.
    if (TipoDocto == TRORuValTipoDocto::docEmail)
        return aString.trimmed();
    QString out;
    out.reserve(aString.size());
    for (const QChar c : aString) {
        if (IgnorarChar.contains(c))
            continue;
        // Only a to z are shifted by 32 to upper case; accented lowercase letters are kept as they
        // are.
        out += (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c;
    }
    return out.trimmed();
}

// Returns true when msgErro_ ends empty. On failure it first calls OnMsgErro, then raises when
// RaiseExcept is set, and otherwise returns false.
bool TRORuValidador::Validar()
{
    msgErro_.clear();
    // The text is cleaned again here because TipoDocto may have changed since SetDocumento ran.
    doctoValidado_ = LimpaDocto(documento_);
    digitoCalculado_.clear();

    if (doctoValidado_.isEmpty()) {
        // With PermiteVazio an empty text passes at once, without the message hook or the type
        // routine.
        if (PermiteVazio)
            return true;
        msgErro_ = NomeTipoDocto(TipoDocto) + QStringLiteral(" não pode ser vazio.");
    }

    if (msgErro_.isEmpty()) {
        switch (TipoDocto) {
        case TRORuValTipoDocto::docCPF: ValidarCPF(); break;
        case TRORuValTipoDocto::docCNPJ: ValidarCNPJ(); break;
        case TRORuValTipoDocto::docUF: ValidarUF(doctoValidado_); break;
        case TRORuValTipoDocto::docInscEst: ValidarIE(); break;
        case TRORuValTipoDocto::docNumCheque: ValidarCheque(); break;
        case TRORuValTipoDocto::docPIS: ValidarPIS(); break;
        case TRORuValTipoDocto::docCEP: ValidarCEP(); break;
        case TRORuValTipoDocto::docCartaoCredito: ValidarCartaoCredito(); break;
        case TRORuValTipoDocto::docSuframa: ValidarSuframa(); break;
        case TRORuValTipoDocto::docGTIN: ValidarGTIN(); break;
        case TRORuValTipoDocto::docRenavam: ValidarRenavam(); break;
        case TRORuValTipoDocto::docEmail: ValidarEmail(); break;
        case TRORuValTipoDocto::docCNH: ValidarCNH(); break;
        case TRORuValTipoDocto::docPrefixoGTIN: ValidarPrefixoGTIN(); break;
        case TRORuValTipoDocto::docCAEPF: ValidarCAEPF(); break;
        case TRORuValTipoDocto::docPlacaMercosul: ValidarPlaca(); break;
        // An unknown type raises even when RaiseExcept is off.
        default: throw Exception(QStringLiteral("Tipo de documento informado inválido!"));
        }
    }

    if (msgErro_.isEmpty())
        return true;
    if (OnMsgErro)
        OnMsgErro(msgErro_);
    if (RaiseExcept)
        throw Exception(RORuStr(msgErro_));
    return false;
}

// Pads only: with AjustarTamanho, CPF "1234567890" becomes "01234567890", while a text that is too
// long stays as it is and fails the size check.
void TRORuValidador::AjustarPara(int tamanho)
{
    if (AjustarTamanho)
        doctoValidado_ = PadLeft(doctoValidado_, tamanho, QLatin1Char('0'));
}

// The calculated digits are appended only when ExibeDigitoCorreto is set, so the message can be
// shown without revealing them.
void TRORuValidador::AnexarDigito(const QString& sufixo)
{
    if (ExibeDigitoCorreto)
        msgErro_ += sufixo + digitoCalculado_;
}

// Two modulo-11 rounds with weights 2..11: the first over nine digits, the second over those nine
// plus the first digit. For 111444777 this gives 3, then 5, so 11144477735 passes.
void TRORuValidador::ValidarCPF()
{
    AjustarPara(11);
    if (doctoValidado_.size() != 11 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("CPF deve ter 11 dígitos. (Apenas números)");
        return;
    }
    if (NumerosIguais(doctoValidado_)) {
        msgErro_ = QStringLiteral("CPF inválido !");
        return;
    }

    // MultiplicadorAtual is not set here, so the starting weight comes from whatever the shared
    // calculator last held.
    TRORuCalcDigito& m = *modulo_;
    m.MultiplicadorInicial = 2;
    m.MultiplicadorFinal = 11;
    m.FormulaDigito = TRORuCalcDigFormula::frModulo11;
    m.Documento = doctoValidado_.left(9);
    m.Calcular();
    const QString dv1 = QString::number(m.DigitoFinal());
    m.Documento = doctoValidado_.left(9) + dv1;
    m.Calcular();
    const QString dv2 = QString::number(m.DigitoFinal());
    digitoCalculado_ = dv1 + dv2;

    // Each computed digit is a single character, so comparing its first character is enough.
    if (dv1[0] != doctoValidado_[9] || dv2[0] != doctoValidado_[10]) {
        msgErro_ = QStringLiteral("CPF inválido.");
        AnexarDigito(QStringLiteral(".. Dígito calculado: "));
    }
}

// CNPJ and CAEPF share the same layout: 12 body digits followed by two modulo-11 digits with
// weights 2..9.
void TRORuValidador::ValidarCadastro14(const QString& nome)
{
    AjustarPara(14);
    if (doctoValidado_.size() != 14 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = nome + QStringLiteral(" deve ter 14 dígitos. (Apenas números)");
        return;
    }
    // All zeros would produce check digits 00 and pass, so they are refused explicitly.
    if (doctoValidado_ == QStringLiteral("00000000000000")) {
        msgErro_ = nome + QStringLiteral(" inválido.");
        return;
    }

    TRORuCalcDigito& m = *modulo_;
    m.CalculoPadrao();
    m.Documento = doctoValidado_.left(12);
    m.Calcular();
    const QString dv1 = QString::number(m.DigitoFinal());
    // For 112223330001 the first round gives 8, and 1122233300018 then gives 1, so 11222333000181
    // is valid.
    m.Documento = doctoValidado_.left(12) + dv1;
    m.Calcular();
    const QString dv2 = QString::number(m.DigitoFinal());
    digitoCalculado_ = dv1 + dv2;

    if (dv1[0] != doctoValidado_[12] || dv2[0] != doctoValidado_[13]) {
        msgErro_ = nome + QStringLiteral(" inválido.");
        AnexarDigito(QStringLiteral(".. Digito calculado: "));
    }
}

void TRORuValidador::ValidarCNPJ() { ValidarCadastro14(QStringLiteral("CNPJ")); }

void TRORuValidador::ValidarCAEPF() { ValidarCadastro14(QStringLiteral("CAEPF")); }

void TRORuValidador::ValidarUF(const QString& uf)
{
    // Each code is wrapped in commas, so only a whole entry matches; an empty UF searches for ",,"
    // and fails.
    static const QString kUFs =
        QStringLiteral(",AC,AL,AP,AM,BA,CE,DF,ES,GO,MA,MT,MS,MG,PA,PB,PR,PE,PI,RJ,RN,RS,RO,RR,SC,SP,SE,TO,EX,");
    // A text holding a comma could span two entries of the list ("AC,AL").
    if (uf.contains(QLatin1Char(',')) || !kUFs.contains(QLatin1Char(',') + uf + QLatin1Char(',')))
        msgErro_ = QStringLiteral("UF inválido: ") + uf;
}

void TRORuValidador::ValidarCheque()
{
    if (!StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("Digite apenas os números do Cheque");
        return;
    }
    TRORuCalcDigito& m = *modulo_;
    m.CalculoPadrao();
    // Everything but the last digit is the body. A one-digit number leaves an empty body, a sum of
    // 0 and an expected digit 0.
    m.Documento = doctoValidado_.left(doctoValidado_.size() - 1);
    m.Calcular();
    digitoCalculado_ = QString::number(m.DigitoFinal());
    if (digitoCalculado_ != doctoValidado_.right(1)) {
        msgErro_ = QStringLiteral("Número de Cheque inválido.");
        AnexarDigito(QStringLiteral(".. Dígito correto: "));
    }
}

void TRORuValidador::ValidarPIS()
{
    AjustarPara(11);
    if (doctoValidado_.size() != 11 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("PIS deve ter 11 dígitos. (Apenas números)");
        return;
    }
    TRORuCalcDigito& m = *modulo_;
    m.CalculoPadrao();
    // Weights 2..9 over the first ten digits, with the PIS rule that turns remainders 0 and 1 into
    // digit 0.
    m.FormulaDigito = TRORuCalcDigFormula::frModulo10PIS;
    m.Documento = doctoValidado_.left(10);
    m.Calcular();
    digitoCalculado_ = QString::number(m.DigitoFinal());
    if (digitoCalculado_ != doctoValidado_.mid(10, 1)) {
        msgErro_ = QStringLiteral("PIS inválido.");
        AnexarDigito(QStringLiteral(".. Dígito calculado: "));
    }
}

void TRORuValidador::ValidarCEP()
{
    doctoValidado_ = doctoValidado_.trimmed();
    AjustarPara(8);
    if (doctoValidado_.size() != 8 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("CEP deve ter 8 dígitos. (Apenas números)");
        return;
    }

    // Complemento is an optional UF. When given, it must be valid and the CEP must lie in a range
    // of that state.
    complemento_ = complemento_.trimmed();
    if (!complemento_.isEmpty()) {
        ValidarUF(complemento_);
        if (!msgErro_.isEmpty())
            return;
    }

    // 69500000 with AM misses 69000000..69299999 but matches 69400000..69899999, so the scan keeps
    // going past a miss.
    for (const FaixaCEP& f : kFaixasCEP) {
        if (QLatin1String(f.ini) <= doctoValidado_ && doctoValidado_ <= QLatin1String(f.fim) &&
            (complemento_.isEmpty() || complemento_ == QLatin1String(f.uf)))
            return;
    }
    if (complemento_.isEmpty())
        msgErro_ = QStringLiteral("CEP inválido !");
    else
        msgErro_ = QStringLiteral("CEP inválido para ") + complemento_ + QStringLiteral(" !");
}

// Luhn check over the whole number; no length limit is applied.
void TRORuValidador::ValidarCartaoCredito()
{
    if (!StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("Cartão deve ter apenas Números");
        return;
    }
    // Weights 2, 1, 2, ... from the digit right before the check digit leftwards.
    int soma = 0;
    int peso = 2;
    for (qsizetype i = doctoValidado_.size() - 2; i >= 0; --i) {
        const int p = (doctoValidado_[i].unicode() - '0') * peso;
        // A doubled digit above 9 adds its two digits: 9×2=18 adds 9.
        soma += p / 10 + p % 10;
        peso = peso == 2 ? 1 : 2;
    }
    // For 79927398713 the body sums to 67, giving (10−7)%10 = 3, which matches the last digit.
    digitoCalculado_ = QString::number((10 - soma % 10) % 10);
    if (digitoCalculado_ != doctoValidado_.right(1)) {
        msgErro_ = QStringLiteral("Numero do Cartão Inválido.");
        AnexarDigito(QStringLiteral(".. Dígito calculado: "));
    }
}

// Only the first eight digits and the ninth (the check digit) are read; any digits after the ninth
// are not checked.
void TRORuValidador::ValidarSuframa()
{
    if (doctoValidado_.size() < 9 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("Código SUFRAMA deve ter no mínimo 9 dígitos. (Apenas números)");
        return;
    }
    TRORuCalcDigito& m = *modulo_;
    m.CalculoPadrao();
    m.FormulaDigito = TRORuCalcDigFormula::frModulo11;
    m.Documento = doctoValidado_.left(8);
    m.Calcular();
    digitoCalculado_ = QString::number(m.DigitoFinal());
    if (digitoCalculado_ != doctoValidado_.mid(8, 1)) {
        msgErro_ = QStringLiteral("Número SUFRAMA inválido.");
        AnexarDigito(QStringLiteral(" Dígito calculado: "));
    }
}

void TRORuValidador::ValidarGTIN()
{
    if (!StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("Código GTIN inválido, o código GTIN deve conter somente números.");
        return;
    }
    const qsizetype n = doctoValidado_.size();
    if (n != 8 && n != 12 && n != 13 && n != 14) {
        msgErro_ = QStringLiteral("Código GTIN inválido, o código GTIN deve ter 8, 12, 13 ou 14 caracteres.");
        return;
    }
    // Left-padding the body to 13 places its last digit at position 13, which has weight 3, so
    // GTIN-8, 12, 13 and 14 all share one loop.
    const QString corpo = PadLeft(doctoValidado_.left(n - 1), 13, QLatin1Char('0'));
    int soma = 0;
    for (int pos = 1; pos <= 13; ++pos)
        soma += DigitoEm(corpo, pos) * (pos % 2 == 1 ? 3 : 1);
    // Rounds the sum up to the next multiple of ten. For 4006381333931 the body sums to 89, giving
    // 90−89 = 1, and a sum of 80 gives 0.
    const int digito = (soma + 9) / 10 * 10 - soma;
    digitoCalculado_ = QString::number(digito);
    if (digitoCalculado_ != doctoValidado_.right(1)) {
        msgErro_ = QStringLiteral("Código GTIN inválido.");
        AnexarDigito(QStringLiteral(" Dígito calculado: "));
    }
}

void TRORuValidador::ValidarPrefixoGTIN()
{
    ValidarGTIN();
    if (!msgErro_.isEmpty())
        return;

    // The cleaned digits: the text as entered may still hold separators.
    const QString p = PadLeft(doctoValidado_, 14, QLatin1Char('0'));
    QString prefixo;
    // Once padded to 14, a GTIN-8 has six leading zeros, so its prefix is at positions 7–9
    // (96385074 gives 963). A GTIN-12 has two leading zeros, so 036000291452 gives 036. Otherwise
    // the indicator digit is skipped: 4006381333931 gives 400.
    if (p.left(6).toInt() == 0)
        prefixo = p.mid(6, 3);
    else if (p.left(2).toInt() == 0)
        prefixo = p.mid(2, 3);
    else
        prefixo = p.mid(1, 3);

    bool ok = false;
    int valor = prefixo.toInt(&ok);
    if (!ok)
        valor = 0;
    // The prefix 000 never resolves to a range and is reported separately.
    if (valor == 0) {
        msgErro_ = QStringLiteral("Prefixo do código GTIN inválido!");
        return;
    }
    // Any range holding the value accepts it; the flag and label are not consulted here.
    for (const RangePrefixGTIN& r : ARRAY_PREFIX_GTIN) {
        if (r.fxPrefixIni <= valor && valor <= r.fxPrefixFim) {
            msgErro_.clear();
            return;
        }
    }
    msgErro_ = QStringLiteral("Prefixo \"%1\" do GTIN \"%2\" informado inválido").arg(valor).arg(documento_);
}

void TRORuValidador::ValidarRenavam()
{
    AjustarPara(11);
    if (doctoValidado_.size() != 11 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("RENAVAM deve ter 11 dígitos. (Apenas números)");
        return;
    }
    // Weights for positions 1 to 10, read as digits: 3, 2, 9, 8, 7, 6, 5, 4, 3, 2.
    static const char kPesos[] = "3298765432";
    int soma = 0;
    for (int i = 1; i <= 10; ++i)
        soma += DigitoEm(doctoValidado_, i) * (kPesos[i - 1] - '0');
    // Multiplying by 10 before taking the remainder by 11 gives the check digit directly, and a
    // result of 10 maps to 0.
    int digito = (soma * 10) % 11;
    if (digito == 10)
        digito = 0;
    digitoCalculado_ = QString::number(digito);
    if (digitoCalculado_ != doctoValidado_.mid(10, 1)) {
        msgErro_ = QStringLiteral("RENAVAM inválido.");
        AnexarDigito(QStringLiteral(".. Dígito calculado: "));
    }
}

void TRORuValidador::ValidarEmail()
{
    static const QString kInvalidos = QStringLiteral(
        " àâêôûãõáéíóúçüñýÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ*;:\\|#$%&*§!()][{}<>˜ˆ´ªº+¹²³");
    // Reads the raw text rather than the cleaned copy, so surrounding spaces count and then fail
    // on the space in kInvalidos.
    const QString& email = documento_;
    if (email.size() < 8) {
        msgErro_ = QStringLiteral("e-mail não pode conter menos do que 8 caracteres!");
        return;
    }
    // Every early return below leaves this message in place; only reaching the end clears it.
    msgErro_ = QStringLiteral("e-mail inválido!");

    const qsizetype arroba = email.indexOf(QLatin1Char('@'));
    // Exactly one @ is required.
    if (arroba < 0 || email.indexOf(QLatin1Char('@'), arroba + 1) >= 0)
        return;
    if (!email.contains(QLatin1Char('.')) || email.contains(QStringLiteral("..")))
        return;
    const auto pontoOuArroba = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('@'); };
    if (pontoOuArroba(email.front()) || pontoOuArroba(email.back()))
        return;
    // Since the text neither starts nor ends with @, both neighbours of the @ exist.
    if (email[arroba + 1] == QLatin1Char('.') || email[arroba - 1] == QLatin1Char('.'))
        return;
    // The domain part must contain a dot.
    if (email.indexOf(QLatin1Char('.'), arroba + 1) < 0)
        return;
    for (const QChar c : email)
        if (kInvalidos.contains(c))
            return;
    msgErro_.clear();
}

// Two digits from the first nine: s1 uses weights 9 down to 1, and s2 uses weights 1 up to 9.
void TRORuValidador::ValidarCNH()
{
    if (doctoValidado_.size() != 11 || !StrIsNumber(doctoValidado_)) {
        msgErro_ = QStringLiteral("C.N.H. deve ter 11 dígitos. (Apenas números)");
        return;
    }
    if (NumerosIguais(doctoValidado_)) {
        msgErro_ = QStringLiteral("C.N.H. não deve conter números repetidos !");
        return;
    }
    int s1 = 0;
    int s2 = 0;
    for (int i = 1; i <= 9; ++i) {
        s1 += DigitoEm(doctoValidado_, i) * (10 - i);
        s2 += DigitoEm(doctoValidado_, i) * i;
    }
    const int r1 = s1 % 11;
    // When s1 leaves remainder 10, the first digit becomes 0 and 2 is taken off the second
    // remainder. For example, s2%11 = 1 gives −1, which wraps to 10 and then becomes 0.
    const int desconto = r1 == 10 ? -2 : 0;
    const int dv1 = r1 > 9 ? 0 : r1;
    const int t = s2 % 11 + desconto;
    int dv2 = t >= 0 ? t : t + 11;
    if (dv2 > 9)
        dv2 = 0;
    if (QString::number(dv1) + QString::number(dv2) != doctoValidado_.mid(9, 2))
        msgErro_ = QStringLiteral("C.N.H. Inválida !!");
}

// Checks only length and characters; the letter and digit positions are not checked.
void TRORuValidador::ValidarPlaca()
{
    if (doctoValidado_.size() != 7 || !StrIsAlphaNum(doctoValidado_))
        msgErro_ = QStringLiteral("Placa deve ter 7 dígitos. (Somente letras e números)");
}

// ---------------------------------------------------------------------------------------------
// Free routines

QString ValidarDocumento(TRORuValTipoDocto tipoDocto, const QString& documento, const QString& complemento)
{
    // Exceptions and empty input are turned off, so the result is the message text, derived from
    // msgErro_, which stays empty when the document passes.
    TRORuValidador v;
    v.RaiseExcept = false;
    v.PermiteVazio = false;
    v.TipoDocto = tipoDocto;
    v.SetDocumento(documento);
    v.SetComplemento(complemento);
    v.Validar();
    return v.MsgErro();
}

QString ValidarCPF(const QString& documento)
{
    return ValidarDocumento(TRORuValTipoDocto::docCPF, documento, QString());
}

QString ValidarCNPJ(const QString& documento)
{
    return ValidarDocumento(TRORuValTipoDocto::docCNPJ, documento, QString());
}

QString ValidarIE(const QString& aIE, const QString& aUF)
{
    return ValidarDocumento(TRORuValTipoDocto::docInscEst, aIE, aUF);
}

QString ValidarGTIN(const QString& documento)
{
    return ValidarDocumento(TRORuValTipoDocto::docGTIN, documento, QString());
}

QString ValidarPrefixoGTIN(const QString& documento)
{
    return ValidarDocumento(TRORuValTipoDocto::docPrefixoGTIN, documento, QString());
}

QString ValidarCNPJouCPF(const QString& documento)
{
    // Counts what OnlyNumber keeps: 11222333000181 has 14 digits and goes to CNPJ, while up to 11
    // digits are checked as CPF.
    if (OnlyNumber(documento).size() > 11)
        return ValidarCNPJ(documento);
    return ValidarCPF(documento);
}

// peso is the starting weight and base the last one before the cycle restarts. For example,
// Modulo11("112223330001", 2, 9) returns "8".
QString Modulo11(const QString& documento, int peso, int base)
{
    TRORuCalcDigito m;
    m.Documento = documento;
    m.MultiplicadorInicial = peso;
    m.MultiplicadorFinal = base;
    m.MultiplicadorAtual = 0;
    m.FormulaDigito = TRORuCalcDigFormula::frModulo11;
    m.Calcular();
    return QString::number(m.DigitoFinal());
}

}  // namespace fiscal
