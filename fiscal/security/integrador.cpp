/*
 * Sends commands to an external integrator through files in two folders and waits for its answer
 * file. TRORuIntegrador builds an XML envelope from the method name, component and parameter lines
 * through TGerador, TMetodo and TParametro, draws a session number, and hands the bytes to
 * TComandoIntegrador. TComandoIntegrador writes them as a .tmp file and renames that to .xml in
 * the input folder. It then polls the output folder for an .xml whose Identificador carries the
 * same session number and whose root element is closed. While no answer comes, a command file
 * still in place is rewritten under a new name about every five seconds, and reaching the deadline
 * raises. Every log line passes through MascararLog, which blanks card and key values before the
 * line reaches OnGravarLog or ArqLOG.
 */
#include "fiscal/security/integrador.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal {

namespace {

// Deadlines and retry times are all kept as UTC milliseconds from the platform clock, so they
// compare in one unit.
qint64 AgoraMs() { return CurrentClock().NowUtc().toMSecsSinceEpoch(); }

// The local wall clock of an instant, formatted.
QString FormatarInstante(const QString& formato, qint64 ms)
{
    // The UTC instant is moved into the clock's local zone before formatting, so file names carry
    // the local wall clock.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toTimeZone(CurrentClock().LocalZone());
    return FormatDateTimeBr(FromQDateTime(local), formato);
}

QString Pasta(const QString& valor)
{
    // Blank input stays empty, which callers read as the current folder; anything else gets a
    // trailing delimiter so a file name can be appended directly.
    const QString p = Trim(valor);
    return p.isEmpty() ? p : PathWithDelim(p);
}

// The position after the prolog (declaration, processing instructions, comments, document type,
// blanks): where the root element starts; -1 when the text ends before it.
qsizetype InicioDaRaiz(const QString& texto)
{
    // Example: for "<?xml version='1.0'?>\n<!-- x --><r>", the declaration is skipped up to ">",
    // the newline is skipped, the comment is skipped up to "-->", and the position of "<r>" is
    // returned. A first non-blank character other than '<' is returned as is, and the caller
    // rejects it.
    qsizetype i = 0;
    while (i < texto.size()) {
        if (texto[i].isSpace() || texto[i] == QChar(0xFEFF)) {
            ++i;
            continue;
        }
        if (texto[i] != QLatin1Char('<'))
            return i;
        QLatin1StringView fecho;
        if (texto.mid(i, 4) == QLatin1String("<!--"))
            fecho = QLatin1StringView("-->");
        else if (texto.mid(i, 2) == QLatin1String("<?") || texto.mid(i, 2) == QLatin1String("<!"))
            fecho = QLatin1StringView(">");
        else
            return i;
        // A prolog item with no closer yet means the text is still being written, so -1 is
        // returned.
        const qsizetype f = texto.indexOf(fecho, i + 2);
        if (f < 0)
            return -1;
        i = f + fecho.size();
    }
    return -1;
}

// Whether the answer is whole: its root element is closed, that is, the text, trimmed, ends with
// the root's end tag (or the root is one empty-element tag). An answer still being written is
// not. Nothing else is asked of the text: a raw "&" or a stray character does not make a written
// answer partial, and the reading that follows takes what it can.
bool RespostaInteira(const QString& texto)
{
    const qsizetype inicio = InicioDaRaiz(texto);
    if (inicio < 0 || texto[inicio] != QLatin1Char('<'))
        return false;
    // The root name runs up to the first blank, '>' or '/'; "<Integrador xmlns='…'>" gives
    // "Integrador".
    qsizetype fimNome = inicio + 1;
    while (fimNome < texto.size() && !texto[fimNome].isSpace() && texto[fimNome] != QLatin1Char('>') &&
           texto[fimNome] != QLatin1Char('/'))
        ++fimNome;
    const QString nome = texto.mid(inicio + 1, fimNome - inicio - 1);
    if (nome.isEmpty())
        return false;
    const QString aparado = Trim(texto);
    // A trimmed text that does not end in '>' is taken as still being written.
    if (!aparado.endsWith(QLatin1Char('>')))
        return false;
    // <raiz .../> alone
    const qsizetype fimTag = texto.indexOf(QLatin1Char('>'), fimNome);
    // Example "<r a='1'/>": the first '>' after the name follows a '/' and only blanks come after
    // it, so the root is one empty-element tag.
    if (fimTag > 0 && texto[fimTag - 1] == QLatin1Char('/') && Trim(texto.mid(fimTag + 1)).isEmpty())
        return true;
    // "</raiz>", blanks allowed before the ">"
    qsizetype k = aparado.size() - 2;
    while (k >= 0 && aparado[k].isSpace())
        --k;
    const qsizetype abre = k - nome.size() - 1;
    return abre > inicio && aparado.mid(abre, 2) == QLatin1String("</") &&
           QStringView(aparado).mid(abre + 2, nome.size()) == nome;
}

// The text with its comments blanked out (CDATA sections left as they are): what a comment says
// is not part of the answer.
QString SemComentarios(const QString& texto)
{
    // With no comment opener at all, the text is returned unchanged and nothing is copied.
    if (!texto.contains(QLatin1String("<!--")))
        return texto;
    QString out;
    out.reserve(texto.size());
    qsizetype i = 0;
    while (i < texto.size()) {
        const qsizetype comentario = texto.indexOf(QLatin1String("<!--"), i);
        // A "<!--" inside CDATA is data. So a CDATA section that starts before the next comment is
        // copied whole through "]]>", or to the end when unclosed, before the search resumes.
        const qsizetype cdata = texto.indexOf(QLatin1String("<![CDATA["), i);
        if (comentario < 0) {
            out += QStringView(texto).mid(i);
            break;
        }
        if (cdata >= 0 && cdata < comentario) {
            const qsizetype f = texto.indexOf(QLatin1String("]]>"), cdata + 9);
            const qsizetype ate = f < 0 ? texto.size() : f + 3;
            out += QStringView(texto).mid(i, ate - i);
            i = ate;
            continue;
        }
        out += QStringView(texto).mid(i, comentario - i);
        const qsizetype f = texto.indexOf(QLatin1String("-->"), comentario + 4);
        if (f < 0)
            break;  // a comment still open: nothing after it counts
        // A removed comment leaves one blank, so text on its two sides does not run together.
        out += QLatin1Char(' ');
        i = f + 3;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TComandoIntegrador

TComandoIntegrador::TComandoIntegrador(TRORuIntegrador* AOwner)
    : FOwner(AOwner), FIntegradorResposta(std::make_unique<TIntegradorResposta>())
{
}

TComandoIntegrador::~TComandoIntegrador() = default;

void TComandoIntegrador::SetPastaInput(const QString& AValue) { FPastaInput = Pasta(AValue); }

void TComandoIntegrador::SetPastaOutput(const QString& AValue) { FPastaOutput = Pasta(AValue); }

void TComandoIntegrador::Clear()
{
    // EnviaComando calls this first, so Erro, Resposta and ErroTimeout always describe only the
    // latest command.
    FErro.clear();
    FResposta.clear();
    FErroTimeout = false;
    FIntegradorResposta->Clear();
}

void TComandoIntegrador::DoLog(const QString& line)
{
    // Without an owner, log lines are dropped.
    if (FOwner)
        FOwner->DoLog(line);
}

void TComandoIntegrador::DoException(const QString& msg)
{
    // The line is logged before the throw. This never returns, so callers such as CriarXml rely on
    // it to stop at a failure.
    DoLog(QStringLiteral("EComandoIntegradorException: ") + msg);
    throw EComandoIntegradorException(msg);
}

QString TComandoIntegrador::CriarXml(const QString& base, const QByteArray& comando)
{
    // The command is written under .tmp and only renamed to .xml once fully written and flushed,
    // so a file with the .xml name is never partial.
    const QString tmp = base + QStringLiteral(".tmp");
    const QString xml = base + QStringLiteral(".xml");

    DoLog(QStringLiteral("Criando arquivo: ") + tmp);
    // A missing folder would otherwise turn "C:\...\" into an odd file name in the current folder.
    if (!QFileInfo(FPastaInput.isEmpty() ? QStringLiteral(".") : FPastaInput).isDir())
        DoException(QStringLiteral("Erro ao criar o arquivo: ") + tmp);

    // never through a symbolic link standing at the name (the open fails on one)
    const int fd = ::open(QFile::encodeName(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0644);
    // O_NOFOLLOW makes a link at the name fail with ELOOP, which gets its own message. Other open
    // failures fall through to the generic check below.
    if (fd < 0 && errno == ELOOP)
        DoException(QStringLiteral("Erro ao criar o arquivo: ") + tmp + QStringLiteral(" (link simbólico)"));
    QFile f;
    // On success, QFile owns the descriptor through AutoCloseHandle. When QFile cannot take it,
    // the descriptor is closed here.
    bool ok = fd >= 0 && f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (fd >= 0 && !ok)
        ::close(fd);
    if (ok)
        ok = f.write(comando) == comando.size() && f.flush();
    f.close();
    if (!ok || !QFile::exists(tmp)) {
        QFile::remove(tmp);
        DoException(QStringLiteral("Erro ao criar o arquivo: ") + tmp);
    }

    DoLog(QStringLiteral("Renomeando arquivo: ") + tmp + QStringLiteral(" para: ") + xml);
    // QFile::rename fails when the .xml name already exists, so a leftover file with that name
    // stops the command with this error.
    if (!QFile::rename(tmp, xml)) {
        QFile::remove(tmp);
        DoException(QStringLiteral("Erro ao renomear o arquivo: ") + tmp + QStringLiteral(" para: ") + xml);
    }
    return xml;
}

TComandoIntegrador::Leitura TComandoIntegrador::LerArquivo(const QString& path, QString& texto)
{
    // never blocks (a FIFO), never follows a link
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // A missing file, a link, or a path that cannot be opened as a file is Ignorar and is skipped
    // at once. Other open errors are Falhou, which the caller retries.
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENXIO ? Leitura::Ignorar
                                                                                        : Leitura::Falhou;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Leitura::Falhou;
    }
    // Only regular files within TamanhoMaximoResposta are read; everything else is skipped.
    if (!S_ISREG(st.st_mode) || st.st_size > TamanhoMaximoResposta) {
        ::close(fd);
        return Leitura::Ignorar;
    }
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Leitura::Falhou;
    }
    // Reading one byte past the limit catches a file that grew after fstat, which is then skipped.
    const QByteArray bytes = f.read(TamanhoMaximoResposta + 1);
    if (f.error() != QFileDevice::NoError)
        return Leitura::Falhou;
    if (bytes.size() > TamanhoMaximoResposta)
        return Leitura::Ignorar;
    texto = DecodeText(bytes);
    return Leitura::Lido;
}

QString TComandoIntegrador::AguardaArqResposta(int numeroSessao, qint64 prazo)
{
    DoLog(FormatDateTimeBr(Now()) + QStringLiteral(" - AguardaArqResposta, sessao: ") + QString::number(numeroSessao));

    const QDir pasta(FPastaOutput.isEmpty() ? QStringLiteral(".") : FPastaOutput);
    // everything named *.xml is listed; the reading tells the regular files apart
    const QFileInfoList arquivos =
        pasta.entryInfoList({QStringLiteral("*.xml")},
                            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDir::Unsorted);
    SleepFor(50);

    for (const QFileInfo& fi : arquivos) {
        const QString path = fi.filePath();
        QString texto;
        Leitura leitura = LerArquivo(path, texto);
        // A Falhou read is retried up to five more times, 500 ms apart, and only while the wait
        // still ends before prazo.
        for (int tentativa = 0; leitura == Leitura::Falhou && tentativa < 5 && AgoraMs() + 500 <= prazo;
             ++tentativa) {
            SleepFor(500);
            leitura = LerArquivo(path, texto);
        }
        if (leitura != Leitura::Lido)
            continue;  // left in place, tried again at the next look

        // the number is looked for outside comments
        FLeitor.Arquivo = SemComentarios(texto);
        // Only a file carrying an Identificador whose Valor equals this session is taken. Files
        // for other sessions stay for their own readers.
        if (FLeitor.rExtrai(1, QStringLiteral("Identificador")).isEmpty())
            continue;
        if (FLeitor.rCampo(TpcnTipoCampo::tcInt, QStringLiteral("Valor")).AsInteger() != numeroSessao)
            continue;
        // the integrator may still be writing it: left in place, read again at the next look
        if (!RespostaInteira(texto))
            continue;
        // An accepted answer is deleted so no later look reads it again, and it is returned
        // trimmed.
        QFile::remove(path);
        return Trim(texto);
    }
    return QString();
}

QString TComandoIntegrador::PegaResposta(const QString& Resposta)
{
    // "retorno" is preferred, then "Resposta". When neither gives text and there is no Erro
    // either, the whole answer is the result.
    FLeitor.Arquivo = Resposta;
    QString resultado;
    if (!FLeitor.rExtrai(1, QStringLiteral("retorno")).isEmpty())
        resultado = FLeitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("retorno")).AsString();
    else if (!FLeitor.rExtrai(1, QStringLiteral("Resposta")).isEmpty())
        resultado = FLeitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("Resposta")).AsString();

    FErro = FLeitor.rExtrai(1, QStringLiteral("Erro"));

    if (resultado.isEmpty() && FErro.isEmpty())
        resultado = Resposta;
    return resultado;
}

QString TComandoIntegrador::EnviaComando(int numeroSessao, const QString& Nome, const QByteArray& Comando,
                                         int TimeOutComando)
{
    Clear();

    // Example: Nome "EnviarPagamento" and session 42 give "<input folder>enviarpagamento-42",
    // written as ".tmp" and then ".xml".
    const QString base = FPastaInput + LowerAscii(Nome) + QLatin1Char('-') + QString::number(numeroSessao);
    QString atual = CriarXml(base, Comando);

    qint64 agora = AgoraMs();
    qint64 proximaTentativa = agora + 5000;
    // The limit is in seconds: the command's own time-out when positive, else Timeout, and never
    // below 25. Timeout 10 with TimeOutComando 0 gives prazo = now + 25000 ms.
    int limite = TimeOutComando > 0 ? TimeOutComando : Timeout;
    if (limite <= 25)
        limite = 25;
    const qint64 prazo = agora + static_cast<qint64>(limite) * 1000;

    QString resposta = AguardaArqResposta(numeroSessao, prazo);
    while (resposta.isEmpty() && agora < prazo) {
        SleepFor(100);
        resposta = AguardaArqResposta(numeroSessao, prazo);
        agora = AgoraMs();
        // once answered, the command is never written again
        if (resposta.isEmpty() && agora > proximaTentativa) {
            proximaTentativa = agora + 5000;
            if (QFile::exists(atual)) {
                DoLog(QStringLiteral("Apagando arquivo não processado: ") + atual);
                QFile::remove(atual);
                atual = CriarXml(base + QLatin1Char('-') + FormatarInstante(QStringLiteral("hhnnss"), agora), Comando);
            }
        }
    }

    // Whether answered or not, a command file left behind is removed before returning or raising.
    if (QFile::exists(atual)) {
        DoLog(QStringLiteral("Apagando arquivo: ") + atual);
        QFile::remove(atual);
    }

    if (resposta.isEmpty()) {
        // FErroTimeout is set before raising, so a caller that catches the exception can tell a
        // time-out from other failures.
        FErroTimeout = true;
        DoException(QStringLiteral("Sem Resposta do Integrador"));
    }

    DoLog(QStringLiteral("RespostaIntegrador: ") + resposta);
    FResposta = resposta;
    FIntegradorResposta->LerResposta(resposta);

    // Code "EE" returns the whole answer untouched; any other code goes through PegaResposta.
    if (FIntegradorResposta->Codigo == QLatin1String("EE"))
        return resposta;
    return PegaResposta(resposta);
}

// ---------------------------------------------------------------------------------------------
// TRORuIntegrador

TRORuIntegrador::TRORuIntegrador(TRORuComponent* AOwner)
    : TRORuComponent(AOwner),
      FGerador(std::make_unique<TGerador>()),
      FMetodo(std::make_unique<TMetodo>(FGerador.get())),
      FParametro(std::make_unique<TParametro>(FGerador.get())),
      FComandoIntegrador(std::make_unique<TComandoIntegrador>(this))
{
}

TRORuIntegrador::~TRORuIntegrador() = default;

void TRORuIntegrador::SetNomeMetodo(const QString& ANomeMetodo, bool Homologacao)
{
    FNomeMetodo = Homologacao ? QLatin1Char('H') + ANomeMetodo : ANomeMetodo;
}

void TRORuIntegrador::SetParametro(const QString& Nome, const QString& Valor)
{
    // Lines are kept as "name=value". A name already present, compared without case, is replaced
    // in place so order holds; a new name is appended.
    const QString linha = Nome + QLatin1Char('=') + Valor;
    for (QString& l : Parametros) {
        const qsizetype igual = l.indexOf(QLatin1Char('='));
        if (igual >= 0 && SameText(l.left(igual), Nome)) {
            l = linha;
            return;
        }
    }
    Parametros << linha;
}

void TRORuIntegrador::Clear()
{
    FNumeroSessao = 0;
    FNomeMetodo.clear();
    NomeComponente.clear();
    Parametros.clear();
}

void TRORuIntegrador::GerarNumeroSessao()
{
    // A handler may supply its own number; only a positive value replaces the random one.
    int numero = static_cast<int>(RandomNumber(999999));  // 0 .. 999998
    if (OnGetNumeroSessao) {
        int outro = numero;
        OnGetNumeroSessao(outro);
        if (outro > 0)
            numero = outro;
    }
    FNumeroSessao = numero;
}

QString TRORuIntegrador::GerarArquivo()
{
    // The generator's buffers are cleared so the envelope holds this method alone.
    FGerador->ArquivoFormatoXML.clear();
    FGerador->ArquivoFormatoTXT.clear();
    // alerts quote whole values (a Base64 envelope is far above the size limit): keep only this one's
    FGerador->ListaDeAlertas.clear();

    FMetodo->GerarMetodo(FNumeroSessao, NomeComponente, FNomeMetodo);
    for (const QString& linha : Parametros) {
        const qsizetype igual = linha.indexOf(QLatin1Char('='));
        // A line without '=' gives an empty name and value. The last flag is off for values that
        // already carry a CDATA section.
        const QString nome = igual < 0 ? QString() : linha.left(igual);
        const QString valor = igual < 0 ? QString() : linha.mid(igual + 1);
        FParametro->GerarParametro(nome, valor, TpcnTipoCampo::tcStr, !valor.contains(QLatin1String("<![CDATA[")));
    }
    FMetodo->FinalizarMetodo();
    return FGerador->ArquivoFormatoXML;
}

QString TRORuIntegrador::Enviar(bool AdicionarNumeroSessao)
{
    FRespostas.clear();
    FComandoIntegrador->Clear();
    GerarNumeroSessao();
    const QString numero = QString::number(FNumeroSessao);

    if (AdicionarNumeroSessao)
        Parametros.insert(0, QStringLiteral("numeroSessao=") + numero);

    const QString envelope = GerarArquivo();
    if (FNomeMetodo.isEmpty())
        DoException(QStringLiteral("NomeMetodo não definido"));

    DoLog(QStringLiteral("Sessão: ") + numero + QStringLiteral(", Dados: ") + envelope);
    // The command name is the method plus a local timestamp. The envelope goes out in Cp1252, and
    // time-out 0 means TComandoIntegrador's Timeout.
    QString resultado = FComandoIntegrador->EnviaComando(
        FNumeroSessao, FNomeMetodo + QLatin1Char('-') + FormatarInstante(QStringLiteral("yyyymmddhhnnss"), AgoraMs()),
        StringToCp1252(envelope), 0);
    DoLog(QStringLiteral("Sessão: ") + numero + QStringLiteral(", Resposta: ") + resultado);

    // An empty result raises with the answer's Erro text, or with a generic message when there is
    // none.
    if (resultado.isEmpty()) {
        const QString erro = FComandoIntegrador->Erro();
        DoException(erro.isEmpty() ? QStringLiteral("Sem resposta do Integrador") : erro);
    }

    // A leading backslash-quote pair is dropped. The rest is split on '|' into FRespostas, which
    // Enviar cleared first.
    if (resultado.startsWith(QLatin1String("\\\"")))
        resultado.remove(0, 2);

    AddDelimitedTextToList(resultado, QLatin1Char('|'), FRespostas, QChar());
    return resultado;
}

template <typename Resp, typename Req>
std::unique_ptr<Resp> TRORuIntegrador::EnviarValidador(Req& doc, const QString& nomeComando)
{
    // The fresh session number goes into the document's Identificador, which the answer is matched
    // on. The answer object parses the raw stored answer, not PegaResposta's result, re-encoded to
    // Cp1252.
    GerarNumeroSessao();
    doc.Identificador = FNumeroSessao;
    const QByteArray comando = doc.AsXMLString();
    DoLog(nomeComando + QStringLiteral("( ") + Cp1252ToString(comando) + QStringLiteral(" )"));
    FComandoIntegrador->EnviaComando(FNumeroSessao, nomeComando, comando, 0);
    auto resposta = std::make_unique<Resp>();
    resposta->SetXML(StringToCp1252(FComandoIntegrador->Resposta()));
    return resposta;
}

std::unique_ptr<TRespostaPagamento> TRORuIntegrador::EnviarPagamento(TEnviarPagamento& Pagamento)
{
    return EnviarValidador<TRespostaPagamento>(Pagamento, QStringLiteral("EnviarPagamento"));
}

std::unique_ptr<TRespostaStatusPagamento> TRORuIntegrador::EnviarStatusPagamento(TStatusPagamento& Status)
{
    return EnviarValidador<TRespostaStatusPagamento>(Status, QStringLiteral("EnviarStatusPagamento"));
}

std::unique_ptr<TRespostaVerificarStatusValidador> TRORuIntegrador::VerificarStatusValidador(
    TVerificarStatusValidador& Verificar)
{
    return EnviarValidador<TRespostaVerificarStatusValidador>(Verificar, QStringLiteral("VerificarStatusValidador"));
}

std::unique_ptr<TRetornoRespostaFiscal> TRORuIntegrador::RespostaFiscal(TRespostaFiscal& Resposta)
{
    return EnviarValidador<TRetornoRespostaFiscal>(Resposta, QStringLiteral("RespostaFiscal"));
}

QString TRORuIntegrador::ConsultarNumeroSessaoIntegrador(int ANumeroSessao)
{
    const QString numero = QString::number(ANumeroSessao);
    DoLog(QStringLiteral("ConsultarNumeroSessaoIntegrador( ") + numero + QStringLiteral(" )"));
    // All state is reset, then a query is built. Enviar(false) adds no second numeroSessao line,
    // though a new session number is still drawn for the query itself.
    Clear();
    NomeComponente = QStringLiteral("ConsultaNumeroSessao");
    FNomeMetodo = QStringLiteral("numeroSessao");
    Parametros << QStringLiteral("numeroSessao=") + numero;
    return Enviar(false);
}

QString TRORuIntegrador::MascararLog(const QString& linha)
{
    // "<" / ">" as written, or as entities when an answer carries XML as text
    static const QRegularExpression par(
        QStringLiteral("((?:<|&lt;)Nome(?:>|&gt;)\\s*(?:chaveAcessoValidador|Bin|DonoCartao|DataExpiracao)\\s*"
                       "(?:<|&lt;)/Nome(?:>|&gt;)\\s*(?:<|&lt;)Valor(?:>|&gt;))(.*?)((?:<|&lt;)/Valor(?:>|&gt;))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression folha(
        QStringLiteral("((?:<|&lt;)(chaveAcessoValidador|Bin|DonoCartao|DataExpiracao)(?:\\s[^<>]*)?(?:>|&gt;))"
                       "(.*?)((?:<|&lt;)/\\2(?:>|&gt;))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);

    // The four-name test is only a shortcut. "Bin" matches many words, so the expressions decide.
    // Example: "<Bin>123456</Bin>" becomes "<Bin>***</Bin>", and
    // "<Nome>Bin</Nome><Valor>1234</Valor>" becomes "<Nome>Bin</Nome><Valor>***</Valor>".
    if (!linha.contains(QLatin1String("chaveAcessoValidador"), Qt::CaseInsensitive) &&
        !linha.contains(QLatin1String("Bin"), Qt::CaseInsensitive) &&
        !linha.contains(QLatin1String("DonoCartao"), Qt::CaseInsensitive) &&
        !linha.contains(QLatin1String("DataExpiracao"), Qt::CaseInsensitive))
        return linha;

    QString out = linha;
    out.replace(par, QStringLiteral("\\1***\\3"));
    out.replace(folha, QStringLiteral("\\1***\\4"));
    return out;
}

void TRORuIntegrador::DoLog(const QString& AString)
{
    const QString linha = MascararLog(AString);
    // A handler that sets tratado takes the line over. Otherwise the line is appended to ArqLOG,
    // when set, with a millisecond timestamp in Cp1252.
    bool tratado = false;
    if (OnGravarLog)
        OnGravarLog(linha, tratado);
    if (!tratado && !ArqLOG.isEmpty())
        WriteLog(ArqLOG, StringToCp1252(FormatDateTimeBr(Now(), QStringLiteral("dd/mm/yy hh:nn:ss:zzz")) +
                                        QStringLiteral(" - ") + linha));
}

void TRORuIntegrador::DoException(const QString& AMessage)
{
    DoLog(QStringLiteral("EIntegradorException: ") + AMessage);
    // The message is logged as given, and the exception carries it after RORuStr.
    throw EIntegradorException(RORuStr(AMessage));
}

}  // namespace fiscal
