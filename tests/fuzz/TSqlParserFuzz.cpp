// The statement parser of the SQL Server stand-in: any text is a statement or a SqlError.
#include <cstdint>
#include <string>

#include "SqlError.h"
#include "TSqlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    sqlstandin::ParseStatement(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const sqlstandin::SqlError&) {
  }
  return 0;
}
