// Fixed texts that the order reducer writes into views (kitchen print records, void records).
#pragma once

namespace till::reducer::texts {

// Joins the voiding member's name and the approving manager's: "<staff> (подтвердил <approver>)".
inline constexpr const char* kApprovedByOpen = " (подтвердил ";
inline constexpr const char* kApprovedByClose = ")";

}  // namespace till::reducer::texts
