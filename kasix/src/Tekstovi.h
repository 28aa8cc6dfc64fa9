// Texts the driver's methods return.
#pragma once

namespace kasix {

inline constexpr char16_t kGreskaVoKomunikacija[] = u"GRESKA VO KOMUNIKACIJA SO PRINTEROT";
inline constexpr char16_t kPogresenDatum[] = u"Pogresen format na datum";

} // namespace kasix
