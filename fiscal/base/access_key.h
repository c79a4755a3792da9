#pragma once

// The 44-digit access key of an invoice, state codes and municipality codes.

#include "fiscal/base/date_time.h"

#include <QString>

namespace fiscal {

// Builds the key. ACodigo is the cNF: 0 and -1 draw a random code, -2 and below give 0.
// Raises ERORuDFeException when a field does not fit its width (the key would name another invoice).
QString GerarChaveAcesso(int AUF, TDateTime ADataEmissao, const QString& ACNPJ, int ASerie, int ANumero,
                         int AtpEmi, int ACodigo, int AModelo);
// A random numeric code for the document number ACodigo (nNF), accepted by ValidarCodigoDFe.
int GerarCodigoDFe(int ACodigo);
// False when the code equals the document number or a forbidden value.
bool ValidarCodigoDFe(int AcDF, int AnDF);
// Check digit of the first 43 digits; true only when chave holds exactly 43 digits.
bool GerarDigito(int& Digito, const QString& chave);
bool ValidarChave(const QString& aChave);

// Fields of the key's digits; a field that is not numeric gives 0.
QString ExtrairModeloChaveAcesso(const QString& AChave);  // empty when the key is not valid
int ExtrairUFChaveAcesso(const QString& AChave);
int ExtrairSerieChaveAcesso(const QString& AChave);
int ExtrairCodigoChaveAcesso(const QString& AChave);
int ExtrairTipoEmissaoChaveAcesso(const QString& AChave);
int ExtrairDigitoChaveAcesso(const QString& AChave);  // the last digit; 0 without digits

// The digits in blank-separated groups of four.
QString FormatarChaveAcesso(const QString& AChave);
// Base64 of the SHA-1 of CSRT + key (in Windows-1252).
QString CalcularHashCSRT(const QString& ACSRT, const QString& AChave);

QString CodigoParaUF(int codigo);      // empty for an unknown code
int UFparaCodigo(const QString& UF);   // 0 for an unknown state and for "EX"
bool ValidarCodigoUF(int codigo);
bool ValidarUF(const QString& UF);     // the 27 states and "EX", upper case
bool ValidarAAMM(const QString& AAMM);
bool ValidarMunicipio(int Municipio);

// Lookups in APathArqMun (default: ApplicationPath() + "MunIBGE") /MunIBGE-UF<code>.txt, lines of
// a seven-digit code, one separator and the name. A missing file gives an empty name or 0; an
// unreadable one raises EFileError.
QString ObterNomeMunicipio(const QString& AxUF, int AcMun, const QString& APathArqMun = QString());
// Compares names without accents and case; raises EConvertError when the code column of the
// matching line is not a number.
int ObterCodigoMunicipio(const QString& AxMun, const QString& AxUF, const QString& APathArqMun = QString());

}  // namespace fiscal
