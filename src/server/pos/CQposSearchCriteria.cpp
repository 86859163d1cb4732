/*
 * Reads the URL parameters into a CQposSearchCriteria, the search window first. Text fields pass
 * through ConvertParam, and numbers and flags are bounded to 0..PARAM_SEARCH_LIMIT.
 */
#include "server/pos/CQposSearchCriteria.h"

#include "server/http/CHTTPRequest.h"
#include "server/http/ConvertParam.h"
#include "server/local/SearchWindow.h"

namespace POS {

CQposSearchCriteria CreatePosSearchCriteria(CHTTPRequest& request) {
  CQposSearchCriteria c;
  SearchWindow window = ReadSearchWindow(request);
  c.start = window.from;
  c.end = window.to;
  auto text = [&](CString& out, const char* name, int spaces) {
    ConvertParam(out, ReadURLParam(request, name), "", spaces);
  };
  auto number = [&](const char* key, long defaultValue) {
    return request.GetParamLong(key, defaultValue, 0, PARAM_SEARCH_LIMIT);
  };
  text(c.andOr, "andor", 0);
  text(c.registerNo, "RegisterNo", 0);
  text(c.valueRange, "ValueRange", 1);
  text(c.item, "Item", 1);
  c.itemCaseSensitive = number("ItemCaseSensitive=", 0) != 0;
  text(c.action, "Action", 0);
  text(c.cashier, "Cashier", 1);
  text(c.terminalNo, "TerminalNo", 0);
  text(c.receiptNo, "ReceiptNo", 0);
  text(c.idxRange, "IdxRange", 1);
  // The default of -1 for NumRecords, PageSize and StartPageIndex matters: with pageSize not above
  // 0 or startPageIndex below 0, the handler lists rows unpaged.
  c.numRecords = number("NumRecords=", -1);
  text(c.quantityRange, "QuantityRange", 1);
  c.voidFollowedByNosale = number("VoidFollowedByNosale=", 0) != 0;
  c.wholeDollarValue = number("WholeDollarValue=", 0) != 0;
  // Unlike the other flags, NewestFirst is on unless the URL sets it to 0.
  c.newestFirst = number("NewestFirst=", 1) != 0;
  c.pageSize = number("PageSize=", -1);
  c.startPageIndex = number("StartPageIndex=", -1);
  return c;
}

}  // namespace POS
