#pragma once

// TGerador, the XML writer core of every document writer: groups and typed fields appended to one
// text, bad content recorded as alerts (with their messages) instead of raised.

#include "fiscal/formats/tipo_campo.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace fiscal {

inline const QString ERR_MSG_VAZIO = QStringLiteral("Nenhum valor informado");
inline const QString ERR_MSG_MENOR = QStringLiteral("Tamanho menor que o mínimo permitido");
inline const QString ERR_MSG_MAIOR = QStringLiteral("Tamanho maior que o máximo permitido");
inline const QString ERR_MSG_INVALIDO = QStringLiteral("Conteúdo inválido");
inline const QString ERR_MSG_MAXIMO_DECIMAIS = QStringLiteral("Numero máximo de casas decimais permitidas ");
inline const QString ERR_MSG_MAIOR_MAXIMO =
    QStringLiteral("Número de ocorrências maior que o máximo permitido - Máximo ");
inline const QString ERR_MSG_FINAL_MENOR_INICIAL = QStringLiteral("O numero final não pode ser menor que o inicial");
inline const QString ERR_MSG_ARQUIVO_NAO_ENCONTRADO = QStringLiteral("Arquivo não encontrado");
inline const QString ERR_MSG_CARACTER_PROIBIDO = QStringLiteral("Caracteres não permitidos em XML foram removidos");

enum class TpcnFormatoGravacao { fgXML, fgTXT };

struct TGeradorOpcoes {
    QChar DecimalChar = QLatin1Char('.');
    bool SomenteValidar = false;  // record alerts, write nothing
    bool IdentarXML = false;      // one tag or element per line, indented, CR LF
    bool RetirarEspacos = true;
    bool RetirarAcentos = true;
    int NivelIdentacao = 0;
    int TamanhoIdentacao = 3;
    bool SuprimirDecimais = false;  // whole decimal values without decimals
    bool TagVaziaNoFormatoResumido = true;  // "<TAG/>" rather than "<TAG></TAG>"
    QString FormatoAlerta = QStringLiteral("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    QString QuebraLinha;  // kept for callers; line breaks in fields always become ";"
};

// Writes XML as one growing text, group by group and field by field. Bad content never raises:
// it becomes a line of ListaDeAlertas and the element is written all the same, without the
// characters that XML 1.0 does not allow.
class TGerador {
public:
    TGerador() = default;
    virtual ~TGerador() = default;

    QString ArquivoFormatoXML;
    QStringList ListaDeAlertas;
    TGeradorOpcoes Opcoes;
    QString FTagNivel;             // open groups, as "<a><b>"
    QString FIgnorarTagNivel;      // "|tag|tag|": groups kept out of FTagNivel
    QString FIgnorarTagIdentacao;  // "|tag|tag|": tags that lower the indentation by one
    QString FPrefixo;              // namespace prefix of wCampoNFSe and wGrupoNFSe

    // TXT records filled while the XML is written.
    QString ArquivoFormatoTXT;
    QStringList LayoutArquivoTXT;
    QString IDNivel;

    void addStringArquivoXML(const QString& AString) { ArquivoFormatoXML += AString; }
    void wTexto(const QString& Texto) { ArquivoFormatoXML += Texto; }

    // A start tag (TAG may carry attributes) or, for a TAG beginning with "/", an end tag. TAG is
    // written as given: attribute values from data go through EscaparAtributoXML first.
    void wGrupo(const QString& TAG, const QString& ID = QString(), bool Identar = true);
    void wCampo(TpcnTipoCampo Tipo, const QString& ID, const QString& TAG, int min, int max, int ocorrencias,
                const FieldValue& valor, const QString& Descricao = QString(), bool ParseTextoXML = true,
                const QString& Atributo = QString());
    // A CPF element for up to 11 digits, else a CNPJ element.
    void wCampoCNPJCPF(const QString& ID1, const QString& ID2, const QString& CNPJCPF, bool obrigatorio = true,
                       bool PreencheZeros = true);
    // For Brazil (1058) the digits of the number; for other countries an empty element.
    void wCampoCNPJ(const QString& ID, const QString& CNPJ, int cPais, bool obrigatorio);
    void wCampoCPF(const QString& ID, const QString& CPF, int cPais, bool obrigatorio);
    // Adds a line built from Opcoes.FormatoAlerta, unless Alerta is blank.
    void wAlerta(const QString& ID, const QString& TAG, const QString& Descricao, const QString& Alerta);

    void wCampoNFSe(TpcnTipoCampo Tipo, const QString& ID, const QString& TAG, int min, int max, int ocorrencias,
                    const FieldValue& valor, const QString& Descricao = QString(), bool ParseTextoXML = true,
                    const QString& Atributo = QString());
    void wGrupoNFSe(const QString& TAG, const QString& ID = QString(), bool Identar = true);

    // Writes the XML or TXT text followed by CR LF as UTF-8, atomically. Raises EFileError.
    bool SalvarArquivo(const QString& CaminhoArquivo,
                       TpcnFormatoGravacao FormatoGravacao = TpcnFormatoGravacao::fgXML);

    static bool IsEmptyDate(int year, int month, int day);

    // TXT side: a group opens its template lines; a field fills its marker in the lines of the
    // latest opening of the current group. ID and Descricao name the field in alerts.
    void gtNivel(const QString& ID);
    void gtCampo(const QString& Tag, const QString& ConteudoProcessado, const QString& ID = QString(),
                 const QString& Descricao = QString());
    // Turns the filled templates into the final TXT form; ID replaces "^ID^".
    void gtAjustarRegistros(const QString& ID);

private:
    QString Identacao() const;

    // A "|tag|tag|" list split once: whether a tag is in it, as SubStrEmSubStr answers, without
    // splitting the list again for every group.
    struct ListaDeTags {
        QString origem;
        QStringList itens;
        bool Contem(const QString& TAG, const QString& lista);
    };
    ListaDeTags FListaIgnorarNivel;
    ListaDeTags FListaIgnorarIdentacao;

    // TXT records under construction: where each record starts in ArquivoFormatoTXT, the records
    // of the latest opening of each group (first, count), and the template lines of each group.
    void SincronizarTXT();
    void IndexarLayoutTXT();
    std::vector<qsizetype> FInicioRegistroTXT;
    QHash<QString, std::pair<qsizetype, qsizetype>> FAberturaTXT;
    qsizetype FTamanhoTXT = 0;
    QStringList FLayoutIndexado;
    QHash<QString, std::vector<qsizetype>> FLinhasDoGrupoTXT;
};

}  // namespace fiscal
