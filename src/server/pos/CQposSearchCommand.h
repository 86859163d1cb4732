// The record message that asks the recorder to run a POS search statement.
#pragma once

#include "server/pos/CQposSearchCriteria.h"

class CFastRequest;

namespace POS {

class CQposSearchCommand {
 public:
  // A new "QPOSCommon"/"RunSQL" request (the caller deletes it); null when the criteria are
  // refused. limit receives the row limit.
  static CFastRequest* CreateSearchRequest(const CQposSearchCriteria& criteria, long& limit);
};

}  // namespace POS
