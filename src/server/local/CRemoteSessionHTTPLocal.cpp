// POS, alarm, PTZ, digital I/O and serial commands of the HTTP session, served by the
// recorder's local services (the exchanges themselves live in their own files).
#include "server/local/AlarmSearch.h"
#include "server/local/CDvrPorts.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/http/ConvertParam.h"
#include "server/local/DIOResponse.h"
#include "server/pos/POSSearch.h"
#include "server/local/PTZCommand.h"
#include "server/service/ProductVersion.h"
#include "recorder/wire/CFastRequest.h"

namespace {

const char kNoCameraPermission[] = "You do not have permission on this camera";

ServerVersions Versions() { return {GetStreamServerVersion(), GetORVEXVersion()}; }

}  // namespace

int CRemoteSessionHTTP::SendPOSResponse() {
  POSSearchParams params = ReadPOSSearchParams(m_request);
  // A search narrowed to one camera answers only for a camera the user may see.
  if (params.camera > 0 && !HasCameraRight(params.camera - 1)) return SendMessagePage(kNoCameraPermission);
  CString xml = GetPOSSearchXml(params, Versions(), Ports::CDvrPorts::GetPort(Ports::DataPort), VisiblePOSRows());
  return SendHTML("200 OK", xml, 0);
}

int CRemoteSessionHTTP::SendAlarmResponse() {
  AlarmSearchParams params = ReadAlarmSearchParams(m_request);
  // The cameras the search names must all be visible, and rows of other cameras are left out.
  CameraVisible visible = [this](long camera) { return HasCameraRight(camera - 1) != 0; };
  if (!AllCamerasVisible(params.cameras, visible)) return SendMessagePage(kNoCameraPermission);
  CString xml = GetAlarmSearchXml(params, Versions(), Ports::CDvrPorts::GetPort(Ports::DataPort), visible);
  return SendHTML("200 OK", xml, 0);
}

int CRemoteSessionHTTP::ParserPTZCommand() {
  return ::ParserPTZCommand(
      ReadPTZCommandParams(m_request), m_permissions.ptz, m_nRights, [this](long c) { return IsChannelRunning(c) != 0; },
      Ports::CDvrPorts::GetPort(Ports::CameraControlPort), m_strResponse);
}

int CRemoteSessionHTTP::SendDIOResponse() {
  DIOResponse reply = GetDIOResponse(m_request, Ports::CDvrPorts::GetPort(Ports::DataPort));
  if (reply.isXml) return SendHTML("200 OK", reply.text, 0);
  return SendMessagePage(reply.text);
}

int CRemoteSessionHTTP::SendSerialResponse() {
  // "get /serial" gets no HTTP reply: an empty send, then the connection closes.
  char none = 0;
  return static_cast<int>(SocketSend(&none, 0));
}

int CRemoteSessionHTTP::ProcessAlarmSearch(CFastParser& parser) {
  return ::ProcessAlarmSearch(ReadAlarmSearchParams(m_request), Ports::CDvrPorts::GetPort(Ports::DataPort), parser);
}

int CRemoteSessionHTTP::ProcessPOSSearch(CFastParser& parser) {
  return ::ProcessPOSSearch(ReadPOSSearchParams(m_request), Ports::CDvrPorts::GetPort(Ports::DataPort), parser);
}

void CRemoteSessionHTTP::ConvertParam(CFastRequest* request, CString urlName, CString fieldName, CString defaultValue,
                                      int spaces) {
  if (!request) return;
  ::ConvertParam(*request, ReadURLParam(m_request, urlName), fieldName, defaultValue, spaces);
}

void CRemoteSessionHTTP::ConvertParam(CString& out, CString urlName, CString defaultValue, int spaces) {
  ::ConvertParam(out, ReadURLParam(m_request, urlName), defaultValue, spaces);
}
