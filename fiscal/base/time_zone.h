#pragma once

// UTC offset of the documents' date-times: from the system, from the issuing state with the
// Brazilian daylight-saving rule, or typed by the user.

#include "fiscal/base/date_time.h"
#include "platform/core/persistent.h"

#include <QString>

namespace fiscal {

enum class TTimeZoneModoDeteccao { tzSistema, tzPCN, tzManual };

class TTimeZoneConf : public TPersistent {
public:
    TTimeZoneConf() = default;

    // Copies mode and offset of another TTimeZoneConf as they stand; other sources are ignored.
    void Assign(const TPersistent* Source) override;

    TTimeZoneModoDeteccao ModoDeteccao() const { return FModoDeteccao; }
    // Leaving tzManual clears the offset; entering it with no offset takes the system's.
    void SetModoDeteccao(TTimeZoneModoDeteccao AValue);

    // +hh:mm or -hh:mm, held only in tzManual.
    const QString& TimeZoneStr() const { return FTimeZoneStr; }
    // Raises fiscal::Exception for a malformed offset, leaving the stored one unchanged.
    void SetTimeZoneStr(const QString& AValue);

private:
    TTimeZoneModoDeteccao FModoDeteccao = TTimeZoneModoDeteccao::tzSistema;
    QString FTimeZoneStr;
};

// The process-wide setting every date-time writer consults, created on first use.
TTimeZoneConf& TimeZoneConf();

// Seasons starting after this year have no daylight saving (it was abolished in 2019).
constexpr int UltimoAnoInicioHorarioDeVerao = 2018;

// YYYY-MM-DDThh:nn:ss, without milliseconds and offset.
QString DateTimeTodh(TDateTime DataHora);
// Offset for a date-time of the state, by TimeZoneConf().ModoDeteccao().
QString GetUTC(const QString& UF, TDateTime dataHora);
// The operating system's current offset (clock seam), +hh:mm or -hh:mm.
QString GetUTCSistema();

// True when the state observes daylight saving and dataHora lies in a season.
bool IsHorarioDeVerao(const QString& UF, TDateTime dataHora);
TDateTime GetInicioDoHorarioDeVerao(int ano);
TDateTime GetFimDoHorarioDeVerao(int ano);
TDateTime GetPrimeiroDomingoDoMes(int ano, int mes);
TDateTime GetTerceiroDomingoDoMes(int ano, int mes);
TDateTime GetDataDoCarnaval(int ano);  // Carnival Tuesday
TDateTime GetDataDaPascoa(int ano);    // Easter Sunday (Gregorian)

}  // namespace fiscal
