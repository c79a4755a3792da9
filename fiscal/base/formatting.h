#pragma once

// Display layouts of document numbers and phones. None validates: they pad, cut and insert
// separators whatever the digits are.

#include <QString>

namespace fiscal {

QString FormatarCPF(const QString& documento);
QString FormatarCNPJ(const QString& documento);
QString FormatarCAEPF(const QString& documento);
// Empty without digits; 14 digits as CNPJ, any other count as CPF.
QString FormatarCNPJouCPF(const QString& documento);
QString FormatarPlaca(const QString& placa);
QString FormatarCheque(const QString& numero);
QString FormatarPIS(const QString& pis);
QString FormatarCEP(const QString& cep);
QString FormatarCEP(int cep);
QString FormatarSUFRAMA(const QString& suframa);
// dddPadrao goes in front of numbers of at most 9 digits.
QString FormatarFone(const QString& fone, const QString& dddPadrao = QString());
// Each "*" of the mask takes a character of the value, from the right; stars left over become "0".
QString FormatarMascaraNumerica(const QString& aNumValue, const QString& mascara);

}  // namespace fiscal
