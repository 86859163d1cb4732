// One column of a record message being written: its name as first added, its position, and
// the last row that received a value through it.
#pragma once

#include "compat/strings/CString.h"

class CColumnData {
 public:
  CColumnData() = default;
  CColumnData(const CString& name, long column) : m_strName(name), m_nColumn(column) {}

  CString m_strName;
  long m_nColumn = 0;  // number of columns before it
  long m_nRow = 0;     // row of its last value; its next value without a current row goes to m_nRow + 1
};
