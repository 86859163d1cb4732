// The user-audit database ("ORVEX-AUDIT", also spelt "Orvex-Audit"): one event per GUID
// with its detail rows.
//
// Procedure:
//   orvex_audit_set_details @guid, @event_type [, @user] [, @event] [, @details_info]
//                           [, @details_info_type]
//     creates the event of that GUID on first use (time of the call), fills in the user and
//     the event when given, and adds a detail row when either detail is given. @guid must be
//     a 36-character GUID text. No result.
#pragma once

#include "Catalog.h"

namespace sqlstandin {

DatabaseDefinition AuditDatabase();

}  // namespace sqlstandin
