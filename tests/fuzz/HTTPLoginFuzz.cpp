// The credential and token decoders and the raw searches of request bytes, on any text.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "server/HTTPLogin.h"
#include "server/ParserString.h"
#include "server/SearchStringPos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  // Up to the first NUL: a key (searched for), then the bytes searched.
  const std::string whole(reinterpret_cast<const char*>(data), size);
  const std::string text = whole.substr(0, whole.find('\0'));
  const size_t cut = whole.find('\0') == std::string::npos ? 0 : whole.find('\0') + 1;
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
  return 0;
}
