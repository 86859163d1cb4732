// The credential and token decoders, the raw searches of request bytes and the readings of
// parameter values (ranges that become SQL, callback names that reach a script), on any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "server/pos/CRangeParser.h"
#include "server/http/ConvertParam.h"
#include "server/http/HTTPLogin.h"
#include "server/http/ParserString.h"
#include "server/http/SearchStringPos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  // Up to the first NUL: a key (searched for), then the bytes searched.
  size_t cut = 0;
  const std::string text = fuzz::TextUpToNul(data, size, &cut);
  const unsigned char* bytes = data + cut;
  const long length = static_cast<long>(size - cut);

  CString user, password;
  DecodeBasicCredentials(text.c_str(), user, password);
  DecodeAccessToken(text.c_str(), user, password);

  for (long start : {-1L, 0L, 3L, length, length + 1}) {
    SearchStringPos(bytes, length, text.c_str(), start);
    ReverseSearchStringPos(bytes, length, text.c_str(), start);
  }
  ParserString(bytes, length, text.c_str(), "0123456789-");
  ParserString(bytes, length, text.c_str(), text.c_str());

  ConvertParamValue(CString(text.c_str()), "default", 1);
  if (IsSafeCallbackName(text.c_str()) &&
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.$") != std::string::npos)
    abort();
  // Only the field name, numbers and operators may reach the statement.
  for (const CString& clause : {POS::CRangeParser::ParseDoubleRange2SqlClause(CString(text.c_str()), "Value_Num"),
                                POS::CRangeParser::ParseInt64Range2SqlClause(CString(text.c_str()), "Idx")}) {
    if (std::strspn(clause, "Value_NumIdx0123456789.-<>= AND") != static_cast<size_t>(clause.GetLength())) abort();
  }
  return 0;
}
