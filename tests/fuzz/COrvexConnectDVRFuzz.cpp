// The cloud service's replies as the cloud client receives them (a record message, read off
// a socket) and every reading of them: the information reply, the hosted server list (and
// the stored text it becomes, read back), the relay server lists, the alias and port checks.
#include <cstdint>

#include "FuzzSupport.h"
#include "cloud/COrvexConnectDVR.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  CSimpleSocket socket;
  if (!fuzz::Feed(socket, data, size)) return 0;
  CFastParser reply;
  if (!ReceiveParser(&socket, &reply)) return 0;

  COrvexConnectDVR::ReadInformationReply(reply);
  const CString hosted = COrvexConnectDVR::ReadHostedServerList(reply);
  CList<CIPPortEntry> list;
  COrvexConnectDVR::ParseHostedConnectServerList(hosted, list);
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    const CIPPortEntry& e = list.GetNext(pos);
    if (!COrvexConnectDVR::IfInHostedServerList(list, e.address, e.port)) __builtin_trap();
  }
  COrvexConnectDVR::ReadRelayServerList(reply);

  // The single-record replies: relay check, alias check, port check.
  reply.MoveFirst();
  CString address;
  reply.GetField("relay_address", address);
  reply.GetLongField("relay_port", 0);
  reply.GetLongField("relay_interval", 0);
  reply.GetLongField("Result", 1);
  return 0;
}
