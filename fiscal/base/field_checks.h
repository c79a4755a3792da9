#pragma once

// Field checks of the document writers: each answers a Boolean (or a small code) and never raises.

#include <QString>
#include <QVariant>

// Everything lives in fiscal::checks. Several names also exist in fiscal with another meaning:
//   fiscal::ValidarCNPJ, ValidarCPF, ValidarGTIN, ValidarPrefixoGTIN, ValidarCNPJouCPF, ValidarIE
//     (validador.h) answer the validator's message, empty when valid;
//     fiscal::checks:: forms of the same names answer true when that message is empty.
//   fiscal::IntToStrZero (text_utils.h) keeps the LEFTMOST digits of a longer number;
//     fiscal::checks::IntToStrZero keeps the RIGHTMOST ones.
// The names without a twin are also reachable directly in fiscal.
namespace fiscal::checks {

// 1 listed; 0 not listed but its check digit is right; -1 not listed, check digit wrong.
int ValidarCodigoPais(int iPais);
bool ValidarCListServ(int cListServ);
// Referenced paper invoice model: 1, or 2 from layout 4.00 on.
bool ValidarMod(int modelo, double versao);
bool ValidarISUF(const QString& ISUF);

bool ValidarCNPJ(const QString& numero);
bool ValidarCPF(const QString& numero);
bool ValidarGTIN(const QString& numero);
bool ValidarPrefixoGTIN(const QString& numero);
bool ValidarCNPJouCPF(const QString& numero);
bool ValidarIE(const QString& IE, const QString& UF);
bool ValidarNumeros(const QString& s);

// Foreign-trade numbers; the year windows take today from the clock seam.
bool ValidaDIDSI(const QString& value);
bool ValidaDIRE(const QString& value);
bool ValidaRE(const QString& value);
bool ValidaDrawback(const QString& value);
bool ValidaRECOPI(const QString& value);
bool ValidaNVE(const QString& value);

QVariant IIf(bool condicao, const QVariant& verdadeiro, const QVariant& falso);
template <typename T>
T IIf(bool condicao, const T& verdadeiro, const T& falso)
{
    return condicao ? verdadeiro : falso;
}

// Zero-filled to tamanho characters; a longer number keeps its rightmost digits (12345, 3 -> "345").
QString IntToStrZero(qint64 numero, int tamanho);
// True when an item of the "|a|b|" list subStr2 starts a "|"-separated word of subStr1.
bool SubStrEmSubStr(const QString& subStr1, const QString& subStr2);
// 1-based position of subStr in s at or after offset; 0 when none or subStr is empty.
int RetornarPosEx(const QString& subStr, const QString& s, unsigned offset = 1);
// Trims; with corrigir, a numeric one- or two-digit street number is zero-filled to three.
QString ExecutarAjusteTagNro(bool corrigir, const QString& nro);

}  // namespace fiscal::checks

namespace fiscal {

using checks::ExecutarAjusteTagNro;
using checks::IIf;
using checks::RetornarPosEx;
using checks::SubStrEmSubStr;
using checks::ValidaDIDSI;
using checks::ValidaDIRE;
using checks::ValidaDrawback;
using checks::ValidaNVE;
using checks::ValidaRE;
using checks::ValidaRECOPI;
using checks::ValidarCListServ;
using checks::ValidarCodigoPais;
using checks::ValidarISUF;
using checks::ValidarMod;
using checks::ValidarNumeros;

}  // namespace fiscal
