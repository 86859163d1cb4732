// One queued system audit statement.
#pragma once

#include "compat/strings/CString.h"

struct CAuditEntry {
  int isError;  // 1 for an entry at the error level
  CString sql;
};
