#pragma once

// The one gate before the authority: what the collect decided the month on, taken once, and the
// check that compares it with now for every number step 3 would void, whatever queued it.

#include "app/passos_etapas.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/dataset/mem_table.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace fiscal {
class FileRecord;
}

namespace fiscal::app {

// An invoice the collect read that has no row of its own (issued in another month, filed in the
// month's or the next month's folders), or a key such a file shows: its number was used.
struct TNotaForaDoMes {
    qint64 numero = 0;
    int tpAmb = 0;  // 1 production, 2 homologation; 0 when no file shows it
    int serie = 0;
    QString chave;
    QString arquivo;
    // Read whole with the authority's protocol of its own: a sale of another month, whose number is
    // the audit's finding, not a hold.
    bool autorizada = false;
    // An event the authority registered for the key (not the sale): with the key's sale read
    // authorised, the number is the sale's finding; alone, it holds the number.
    bool evento = false;
    // The authority denied the invoice's use (its own protocol says so).
    bool denegada = false;
};

// The invoice read whole carries the authority's protocol of its own (its key, digest and
// environment), authorised or cancelled: a sale the authority knows.
bool AutorizadaPelaSefaz(const NotaFiscal& nota);
// Of such an invoice, the authority denied its use (110, 301, 302, 303).
bool UsoDenegadoPelaSefaz(const NotaFiscal& nota);

// The folder in every letter case its parts below the program folder stand on disk in: as written
// first (also when missing, so its absence reads as before), then each other spelling found, in name
// order; two spellings that are one folder count once. A folder on the way that cannot be listed
// goes to falhas, when given: another spelling could stand there unseen.
QStringList Grafias(const QString& pasta, QStringList* falhas = nullptr);

// The month's folders as they stood: each file (subfolders included) with its identity and times,
// and the folders that could not be listed; with the record of what the collect read there (and
// what the program wrote since).
struct TFotoDasPastas {
    struct Estado {
        quint64 dev = 0;
        quint64 ino = 0;
        qint64 tamanho = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        unsigned modo = 0;
    };
    QStringList bases;  // the folders as configured: each is pictured in every spelling it stands in
    QMap<QString, Estado> arquivos;  // with every entry that is no file whose name shows keys
    QStringList falhas;
    std::shared_ptr<const FileRecord> registro;
};
TFotoDasPastas FotografarPastas(const QStringList& bases, std::shared_ptr<const FileRecord> registro = {});

// One change in the folders since the picture, in every spelling of them there is now. A file that only looks changed (a new mode, link,
// inode or time) is no change when it holds the bytes the picture's record holds for it (what the
// collect read, or this program wrote since), so the program's own writes change nothing; what
// was read after the collect, the gate's own reads among it, counts for nothing.
struct TMudanca {
    enum class Tipo {
        Listagem,  // a folder that could not be listed then, or cannot be now
        Removido,
        Novo,
        Mudou,
        Ilegivel,  // the program read or wrote it, and it cannot be read as it did
    };
    Tipo tipo = Tipo::Mudou;
    QString arquivo;
    QString texto;  // names the file and the change
};
QList<TMudanca> MudancasDesde(const TFotoDasPastas& foto);

// The first change since the picture, named; empty when nothing changed.
QString MudancaDesde(const TFotoDasPastas& foto);

// What decided the month's gaps, as the window stood at the collect.
struct TConfiguracaoDoMes {
    int mes = 0;  // 1 to 12
    int ano = 0;
    QString textoMes;  // the lists' texts, which name the month's mail
    QString textoAno;
    int tpAmb = 0;      // 1 production, 2 homologation
    QString cnpj;       // the certificate's
    QString erroCnpj;   // why the certificate's CNPJ could not be read
    QString uf;
    QString pathNFe;
    QString pathEvento;
    QString pathInu;
};

// How the settings differ, each difference named; empty when they do not. A certificate that
// cannot be read now is no difference: nothing can be sent with it.
QString DiferencasDeConfiguracao(const TConfiguracaoDoMes& coleta, const TConfiguracaoDoMes& agora);

// The folder of the next month a file stands in: it is judged as the collect judges that folder.
enum class TPastaSeguinte { Notas, Eventos, Inutilizadas };

// What the collects and steps of one run (or window session) read and wrote of one month, kept
// across its collects: a number one saw used stays used, a voiding proof read or written stays the
// proof, whatever the folders hold later.
struct TLidoNaExecucao {
    // A number of series 1 of the audited environment a collect saw used, and what showed it.
    struct Uso {
        QString chave;
        QString arquivo;
        QString estado;  // "confirmada pela SEFAZ", an event registered, ...
        bool doMes = true;  // an invoice row or event of the month, not a sale of another month
    };
    // A voiding result with the authority's protocol, as read or written.
    struct Prova {
        TInutilizacaoGravada resultado;
        QByteArray bytes;
    };
    TConfiguracaoDoMes configuracao;  // the month and settings it concerns
    QMap<qint64, Uso> usados;
    QMap<qint64, Prova> provas;
    // The copy written from a kept result, by the file it was read or stored in (empty when it was
    // only in memory, then by its number): one copy for every number of its range.
    QMap<QString, QString> copias;
    // Each change found against it, named once: the run fails and its mail names them.
    QStringList mudancas;
};

// The month as the last collect took it.
struct TMesColetado {
    enum class Coleta { Nenhuma, Parou, Completa };
    Coleta coleta = Coleta::Nenhuma;
    // Why the month collected whole cannot be audited as configured (its invoices of another CNPJ,
    // environment or state than the settings'); empty when it can.
    QString naoAuditado;
    TConfiguracaoDoMes configuracao;
    // The month's own invoice, event and voiding folders, and the next month's, as the collect
    // began.
    TFotoDasPastas fotoDoMes;
    QList<QPair<TPastaSeguinte, TFotoDasPastas>> fotoSeguinte;
    QList<TNotaForaDoMes> foraDoMes;
    QList<TEventoRegistrado> eventos;
    QSet<qint64> usadosEmEventos;
    // Numbers an earlier collect of the run saw used that no file shows used now, each with what
    // showed it: never voided in the run.
    QMap<qint64, QString> usadosAntes;
    // Step 2 finished since the collect, with these answers by key.
    bool apurado = false;
    QMap<QString, TRespostaConsulta> respostas;
    // What the collect read and the program wrote since: step 4 archives the files as it holds them.
    std::shared_ptr<FileRecord> registro;
};

// What step 4 would mail that the collect did not audit, each named: a change in the month's own
// folders since the collect (a file new, changed or removed), or in a file of the later months'
// folders among `arquivados` (the files step 4 packs). Empty when there is none.
QStringList MudancasAntesDoEnvio(const TMesColetado& mes, const QStringList& arquivados);

// Why the month is not collected whole, audited and consulted (not collected, a collect that
// stopped, a month the collect found not auditable as configured, an unconfirmed invoice step 2
// has not asked about since), naming what is missing; empty when it is. Every step reads it.
QString MesIncompleto(const TMesColetado& mes, const dataset::TMemTable& notas);

// Why the month's invoices are not of the state set (`uf`): the states their keys show and the
// key to set; empty when every invoice row's key is of that state.
QString EstadoDoMes(const dataset::TMemTable& notas, const QString& uf);

// What stands now, read only when a number is pending.
struct TAgora {
    std::function<TConfiguracaoDoMes()> configuracao;
    // The shop's CNPJ the next month's files are judged by.
    std::function<QString()> cnpjDaLoja;
    // Reads an invoice folder's file as the collect does (nothing is added to the collection).
    std::function<TNotasFiscais::Lidas(const QByteArray&)> lerNotas;
};

// Why no number of the month may go now, and what it is.
struct TRetencaoDoMes {
    enum class Tipo { Nenhuma, Coleta, Configuracoes, Estado, Pastas, Apuracao };
    Tipo tipo = Tipo::Nenhuma;
    QString motivo;
};

// The gate, taken once before the first request of step 3.
class TPortao {
public:
    // Compares the month with now: the collect ended without a stop; the settings and the month
    // chosen are the same; the month's own folders hold what the collect read (or what this
    // program wrote since); each file of the next month's folders new or changed since holds only
    // what it concerns, judged as the collect judges it: a whole document of the shop holds the
    // numbers it shows (series 1, the audited environment), one that could hide a sale holds the
    // month, anything else holds nothing; every unconfirmed invoice was consulted.
    TPortao(const TMesColetado& mes, const TAgora& agora, const dataset::TMemTable& notas);

    const TRetencaoDoMes& DoMes() const { return mes_; }

    // Judges the folders again as they stand now (before each request): what changed since the
    // collect holds the month or the numbers it shows, as at the gate's taking.
    void Rever();

    // Why the number may not be voided now, naming what holds it; empty when it may: nothing holds
    // the month, and no invoice row of series 1 of the audited environment (authorised, cancelled,
    // in offline contingency, not asked, or whose answer was not "unknown"), no registered event, no
    // invoice outside the rows and no file of the next month new since the collect shows it used.
    QString operator()(qint64 numero) const;

    // What shows the number used when only sales of another month the authority knows do (a later
    // sale numbered so, read by the collect or filed since): the audit's finding, not a hold. Empty
    // otherwise.
    QString UsadoDepois(qint64 numero) const;

    // An event the authority registered for a key of another month, by number: what names it.
    struct TEventoDeOutroMes {
        QString chave;
        QString quem;
    };

private:
    // The registered events of keys whose sale no file read shows authorised: each holds its number.
    QStringList EventosSemVenda(qint64 numero) const;

    QHash<qint64, QStringList> seguinte_;  // the numbers the next month's new files show used
    QHash<qint64, QStringList> vendas_;    // ... by sales the authority knows, filed since the collect
    QHash<qint64, QStringList> vendasDaColeta_;  // ... by such sales the collect read
    // Registered events of other months' keys the collect read, and those filed since; and the keys
    // of the sales the authority knows, read by the collect or filed since.
    QHash<qint64, QList<TEventoDeOutroMes>> eventosDaColeta_;
    QHash<qint64, QList<TEventoDeOutroMes>> eventos_;
    QSet<QString> vendidasDaColeta_;
    QSet<QString> vendidas_;
    TRetencaoDoMes mes_;
    std::shared_ptr<const TMesColetado> mesColetado_;  // while the folders are judged
    TAgora agora_;
    TRetencaoDoMes apuracao_;
    std::function<QString(qint64)> numeros_;
};

// The check of the numbers over the month as it stands (the invoice rows are read once, here),
// apart from the month's hold.
struct TPortaoInutilizacao {
    QString retencaoDoMes;  // why no number may go now; empty once the month is collected and consulted
    int tpAmbAuditado = 0;
    QMap<QString, TRespostaConsulta> respostas;  // step 2's answers, by key
    QList<TEventoRegistrado> eventos;
    QSet<qint64> usadosEmEventos;
    QList<TNotaForaDoMes> foraDoMes;
    QMap<qint64, QString> usadosAntes;  // seen used by an earlier collect of the run, by number
};
std::function<QString(qint64 numero)> PortaoDeInutilizacao(TPortaoInutilizacao portao,
                                                           const dataset::TMemTable& notas);

// How many times an unattended run collects and consults the month again when the month's folders
// changed under step 3, before it gives up on voiding.
inline constexpr int kColetasDeNovo = 3;

}  // namespace fiscal::app
