// The criteria of a POS transaction search by SQL ("get /qpos-search"), as read from the URL.
#pragma once

#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CHTTPRequest;

namespace POS {

// The type of a range's bounds.
enum EnumValueType { ValueTypeDouble = 0, ValueTypeInt64 = 1 };

struct CQposSearchCriteria {
  CDateTime start;        // "from=" or "last="
  CDateTime end;          // "to=" or "last="
  CString andOr = "OR";   // "andor"
  CString registerNo;     // "RegisterNo"
  CString valueRange;     // "ValueRange"
  CString item;           // "Item"
  bool itemCaseSensitive = false;  // "ItemCaseSensitive"
  CString action;         // "Action"
  CString cashier;        // "Cashier"
  CString terminalNo;     // "TerminalNo"
  CString receiptNo;      // "ReceiptNo"
  CString idxRange;       // "IdxRange"
  LONGLONG numRecords = -1;        // "NumRecords"
  CString quantityRange;  // "QuantityRange"
  bool voidFollowedByNosale = false;  // "VoidFollowedByNosale"
  bool wholeDollarValue = false;      // "WholeDollarValue"
  bool newestFirst = true;            // "NewestFirst"
  LONGLONG pageSize = -1;             // "PageSize"
  LONGLONG startPageIndex = -1;       // "StartPageIndex"
};

// The criteria of the request: texts with the URL character set (the "%20" rule where noted
// above), numbers and flags as unsigned digits, the window from "last=" or "from="/"to=".
CQposSearchCriteria CreatePosSearchCriteria(CHTTPRequest& request);

}  // namespace POS
