// Fixed texts that the order reducer writes into views (kitchen print records, void records).
#pragma once

namespace till::reducer::texts {

inline constexpr const char* kPrintedHereRu = "эта касса";
inline constexpr const char* kNotPrintedRu =
    "Чек на кухню не напечатан на кассе — повторите печать или передайте устно";
inline constexpr const char* kPrintedHereKk = "осы касса";
inline constexpr const char* kNotPrintedKk =
    "Кухняға чек кассада басылмады — қайта басып шығарыңыз немесе ауызша айтыңыз";

// Joins the voiding member's name and the approving manager's: "<staff> (подтвердил <approver>)".
inline constexpr const char* kApprovedByOpen = " (подтвердил ";
inline constexpr const char* kApprovedByClose = ")";

}  // namespace till::reducer::texts
