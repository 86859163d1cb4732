// The HTTP request reader and every parameter search over what it read.
#include <cstdint>

#include "FuzzSupport.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/HTTPLogin.h"

namespace {

// The parameter spellings of the URL commands, with the character sets they are read with.
const char* const kKeys[] = {"camera=", "fps=", "quality=", "width=", "height=", "time=", "start=", "end=",
                             "access_token=", "user=", "password=", "Content-Length:", "Host:", ""};
// Digits, signed digits, decimals and token characters; the empty set is tried as well. Index 3 is
// the set used for access_token.
const char* const kAllowed[] = {"0123456789", "0123456789-", "0123456789.",
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=%-_.", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  // Bit 0 of the first byte chooses ReceiveRequestEx over ReceiveRequest, bit 1 gives their third
  // argument, and bit 2 goes to SetOffSet.
  const uint8_t mode = in.Byte();
  CSimpleSocket socket;
  if (!fuzz::Feed(socket, in.data(), in.size())) return 0;
  CHTTPRequest request(1000);
  request.SetOffSet(mode & 4);
  long length = mode & 1 ? request.ReceiveRequestEx(nullptr, &socket, mode & 2)
                         : request.ReceiveRequest(nullptr, &socket, mode & 2);
  // Zero or a negative length means nothing usable was read. A positive length is also the upper
  // bound of the first GetParamLong range.
  if (length <= 0) return 0;

  request.CheckURL("get /live?");
  request.CheckURL("GET /xml");
  // Every key, including the empty one, is tried with every character set and every typed reader.
  for (const char* key : kKeys) {
    for (const char* allowed : kAllowed) request.GetParamString(key, allowed);
    request.GetParamLong(key, -1, 1, length);
    request.GetParamLong(key, 7, 0, 64);
    request.GetParamFloat(key, 0.5f);
    request.GetParamDateTime(key);
  }
  request.GetHTMLPage();
  request.GetUserAgent();
  request.SupportServerPush();
  CString user, password;
  // Credentials are decoded both from the authenticate value and from the access_token parameter.
  DecodeBasicCredentials(request.GetAuthenticate(), user, password);
  DecodeAccessToken(request.GetParamString("access_token=", kAllowed[3]), user, password);
  return 0;
}
