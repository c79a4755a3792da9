#pragma once

// An endpoint table in which every section names its own address, so a test sees which section
// a call went to: base + "/" + section + "/" + service.
#include "fiscal/component/dfe_component.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace fiscal::test {

inline void UsarTabelaDeSecoes(TRORuNFe& nfe, const QString& arquivo, const QString& base)
{
    QString texto;
    for (const char* modelo : {"NFe", "NFCe"})
        for (const char* uf : {"SP", "RS", "PR", "AN"})
            for (const char* amb : {"H", "P"}) {
                const QString secao = QStringLiteral("%1_%2_%3").arg(QLatin1String(modelo), QLatin1String(uf),
                                                                    QLatin1String(amb));
                texto += QStringLiteral("[%1]\nNfeConsultaProtocolo_4.00=%2/%1/consulta\n"
                                        "NfeConsultaProtocolo_3.10=%2/%1/consulta\n"
                                        "RecepcaoEvento_4.00=%2/%1/evento\nEventoEPEC_4.00=%2/%1/epec\n")
                             .arg(secao, base);
            }
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(texto.toUtf8());
    f.close();
    nfe.Configuracoes().Arquivos().SetIniServicos(arquivo);
    nfe.Configuracoes().WebServices().LerParams();
    nfe.LerParamsIni();
}

}  // namespace fiscal::test
