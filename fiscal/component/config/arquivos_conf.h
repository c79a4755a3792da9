#pragma once

// Where the component keeps its files and how a folder is split into sub-folders.

#include "fiscal/base/component.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/event_types.h"
#include "fiscal/formats/owned_list.h"
#include "platform/core/persistent.h"
#include "platform/ini/mem_ini_file.h"

#include <QString>

#include <memory>

namespace fiscal {

class TConfiguracoes;

enum class TTagOrdenacaoPath { opNenhum, opCNPJ, opModelo, opData, opLiteral };

class TOrdenacaoPathItem {
public:
    TTagOrdenacaoPath Item = TTagOrdenacaoPath::opNenhum;

    QString GetDisplayName() const;
    void Assign(const TOrdenacaoPathItem& Source) { Item = Source.Item; }
};

// Order of the sub-folder elements; empty until the first GetPath fills it from the flags.
class TOrdenacaoPath : public TOwnedCollection<TOrdenacaoPathItem> {
public:
    TOrdenacaoPathItem& Add() { return New(); }
    void SetItems(int Index, const TOrdenacaoPathItem& Value) { Items(Index).Assign(Value); }
};

class TDownloadConf : public TPersistent {
public:
    QString PathDownload;
    bool SepararPorNome = false;

    void Assign(const TPersistent* Source) override;
};

class TArquivosConf : public TRORuComponent {
public:
    explicit TArquivosConf(TConfiguracoes* AOwner);
    ~TArquivosConf() override;

    void Assign(const TPersistent* Source) override;
    virtual void GravarIni(TMemIniFile& AIni) const;
    virtual void LerIni(const TMemIniFile& AIni);

    // The folder for these options, made when missing (a folder that cannot be made is left to
    // the writer, which reports it). Data 0 means now.
    virtual QString GetPath(const QString& APath, const QString& ALiteral, const QString& CNPJ = QString(),
                            TDateTime Data = 0, const QString& ModeloDescr = QString());
    // The same folder, never made.
    QString MontarPath(const QString& APath, const QString& ALiteral, const QString& CNPJ = QString(),
                       TDateTime Data = 0, const QString& ModeloDescr = QString());

    // Defaults filled from the program folder on first read (with an owning component).
    QString PathSalvar() const;
    void SetPathSalvar(const QString& AValue) { FPathSalvar = AValue; }
    QString PathSchemas() const;
    void SetPathSchemas(const QString& AValue) { FPathSchemas = AValue; }
    QString IniServicos() const;
    void SetIniServicos(const QString& AValue) { FIniServicos = AValue; }

    bool Salvar = true;
    bool AdicionarLiteral = false;
    bool SepararPorCNPJ = false;
    bool SepararPorModelo = false;
    bool SepararPorAno = false;

    bool SepararPorMes() const { return FSepararPorMes; }
    void SetSepararPorMes(bool AValue);  // False also clears SepararPorDia
    bool SepararPorDia() const { return FSepararPorDia; }
    void SetSepararPorDia(bool AValue);  // True also sets SepararPorMes

    TOrdenacaoPath& OrdenacaoPath() { return FOrdenacaoPath; }
    const TOrdenacaoPath& OrdenacaoPath() const { return FOrdenacaoPath; }
    TDownloadConf& DownloadDFe() { return FDownloadDFe; }
    const TDownloadConf& DownloadDFe() const { return FDownloadDFe; }

    TConfiguracoes* Configuracoes() const { return FConfiguracoes; }

protected:
    bool TemDono() const;

    TConfiguracoes* FConfiguracoes;

private:
    mutable QString FPathSalvar;
    mutable QString FPathSchemas;
    mutable QString FIniServicos;
    bool FSepararPorMes = false;
    bool FSepararPorDia = false;
    TOrdenacaoPath FOrdenacaoPath;
    TDownloadConf FDownloadDFe;
};

class TArquivosConfNFe : public TArquivosConf {
public:
    explicit TArquivosConfNFe(TConfiguracoes* AOwner);
    ~TArquivosConfNFe() override;

    void Assign(const TPersistent* Source) override;
    void GravarIni(TMemIniFile& AIni) const override;
    void LerIni(const TMemIniFile& AIni) override;

    // Modelo 0: the component's model; 55 "NFe"; 65 "NFCe"; any other: no model name.
    QString GetPathNFe(TDateTime Data = 0, const QString& CNPJ = QString(), int Modelo = 0);
    QString GetPathInu(const QString& CNPJ = QString());
    // The voiding folder of another day, as GetPathInu named it then; never made.
    QString PathInuDoDia(const QString& CNPJ, TDateTime Data);
    QString GetPathEvento(TpcnTpEvento tipoEvento, const QString& CNPJ = QString(), TDateTime Data = 0);
    QString GetPathDownload(const QString& xNome = QString(), const QString& CNPJ = QString(), TDateTime Data = 0);
    QString GetPathDownloadEvento(TpcnTpEvento tipoEvento, const QString& xNome = QString(),
                                  const QString& CNPJ = QString(), TDateTime Data = 0);

    bool EmissaoPathNFe = false;
    bool SalvarEvento = false;
    bool SalvarApenasNFeProcessadas = false;
    bool NormatizarMunicipios = false;
    QString PathNFe;
    QString PathInu;
    QString PathEvento;
    QString PathArquivoMunicipios;

private:
    QString BaseDownload(const QString& xNome);
    QString AddPathEvento(QString Dir, TpcnTpEvento tipoEvento);
};

}  // namespace fiscal
