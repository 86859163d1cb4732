/*
 * Reads the directory-service settings from node 305 once, at construction. Each login opens a
 * fresh socket, sends command 0 with the user name and password, and reads one reply. Only a
 * "Result" field equal to "OK" counts as success; the recorder password is then copied from
 * "OrvexPassword" by way of an initially empty string.
 */
#include "server/http/CActiveDirectory.h"

#include "common/settings/CDvrRegistry.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

CActiveDirectory::CActiveDirectory() : m_bEnabled(0), m_strServiceIP("127.0.0.1"), m_nServicePort(DEFAULT_PORT) {
  CDvrRegistry settings(NODE, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  // Any nonzero "Enabled" value is stored as 1.
  m_bEnabled = settings.ReadIntValue("Enabled", 0) != 0 ? 1 : 0;
  m_strServiceIP = settings.ReadStringValue("ServiceIP", "127.0.0.1");
  m_nServicePort = settings.ReadIntValue("ServicePort", DEFAULT_PORT);
}

CActiveDirectory::~CActiveDirectory() = default;

int CActiveDirectory::Authenticate(const CString& user, const CString& password, CString& recorderPassword) {
  CSimpleSocket socket;
  // The 30 s timeout is set before Connect, so it covers the connect, send and receive.
  socket.SetTimeOut(TIMEOUT_MS);
  if (!socket.Connect(m_strServiceIP, m_nServicePort)) return 0;
  CFastRequest request;
  request.ServerCommand(0);
  request.AddParam("Username", static_cast<const char*>(user));
  request.AddParam("Password", static_cast<const char*>(password));
  // A send that returns zero or a negative count fails the login.
  if (SendRequest(&socket, &request, 0) <= 0) return 0;
  CFastParser reply;
  if (!ReceiveParser(&socket, &reply)) return 0;
  CString result;
  if (!reply.GetField("Result", result) || result != "OK") return 0;
  CString recorder;
  reply.GetField("OrvexPassword", recorder);
  recorderPassword = recorder;
  return 1;
}
