// One relay tunnel session on its own thread: an outgoing connection to the relay announced
// with "REPT", joined to one connection to a local service port, with the relay messages
// "CONR", "SEND", "RECV" and "CERC" turned into local reads and writes and the session
// cipher on the payloads.
#pragma once

#include <functional>

#include "cloud/CNATDVRSessionBase.h"
#include "recorder/wire/CNATMessage.h"
#include "compat/threads/CVThread.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;
class OrvexEncryption;
class OrvexDecryption;

class CNATDVRSessionTCP : public CNATDVRSessionBase {
 public:
  // A payload length from the relay above this ends the session: nothing is allocated for
  // it, and the bytes travel through a buffer of TRANSFER_CHUNK at a time.
  static constexpr int MAX_TRANSFER = 64 * 1024 * 1024;
  static constexpr int TRANSFER_CHUNK = 64 * 1024;  // a multiple of the cipher block
  static constexpr int CONTINUOUS_BLOCK = 512;
  static constexpr int STREAM_CHUNK = 1024;
  static constexpr int STREAM_IDLE_WAIT = 20;  // ms between looks at the ended event while both sides are idle
  static constexpr unsigned int RELAY_TIMEOUT = 15000;
  static constexpr unsigned int LOCAL_TIMEOUT = 30000;
  static constexpr int SOCKET_BUFFER = 32767;

  CNATDVRSessionTCP(unsigned int address, unsigned short port, unsigned int token, const char* serial,
                    const char* relayAddress, unsigned short relayPort);
  ~CNATDVRSessionTCP() override;

  int StartStop(int start) override;
  int IsStopped() override;
  // Signals the ended event without waiting for the thread (StartStop(0) waits).
  void SignalEnd();
  // Set before the start: called on the session thread as its last act, once both sockets
  // are closed. It may delete the session (the thread then detaches itself rather than wait
  // for its own end); the thread touches nothing of the session after it.
  void OnThreadEnd(std::function<void(CNATDVRSessionTCP*)> fn) { m_onThreadEnd = std::move(fn); }

  void SetupOrvexCryption(const char* key);
  // The relay connection, announced with "REPT"; null when the relay cannot be reached.
  virtual CSimpleSocket* ConnectToServer();

  // The local ports a "CONR" may open: the recorder's service ports whose enabled flag is
  // set. Anything else (the settings cache, SQL Server, other loopback services) is refused.
  static bool IsPortAllowed(unsigned int port);
  // The local time-out for a "CONR" time-out field.
  static unsigned int LocalTimeOut(DWORD requested);

  int GetCipherRebuilds() const { return m_nCipherRebuilds; }

 protected:
  // The session loop, run on the session thread: relay messages until one ends it.
  void RunSessionThread();
  // What a "CONR" may reach and how: the allowed ports (IsPortAllowed), the connection to
  // one of them, and the live and data ports that get the client's address first.
  virtual bool AllowLocalPort(unsigned int port) { return IsPortAllowed(port); }
  virtual bool ConnectLocal(CSimpleSocket& socket, unsigned int port);
  virtual void GetPreamblePorts(unsigned int& live, unsigned int& data);

 private:
  static unsigned int SessionThread(void* self);
  // Each answers false when the session must end.
  bool OnCONR(const CNATMessage& msg);
  bool OnSEND(const CNATMessage& msg);
  bool OnRECV(const CNATMessage& msg);
  bool OnCERC(const CNATMessage& msg);
  bool Ended();

  HANDLE m_hEndedEvent;
  CString m_strSerial;
  CVThread* m_pThread;
  unsigned int m_nToken;
  OrvexEncryption* m_pEncryptor;
  OrvexDecryption* m_pDecryptor;
  BYTE m_aesKey[CNATMessage::KEY_LENGTH];
  BYTE m_aesKeyWire[CNATMessage::KEY_LENGTH];
  int m_nCipherRebuilds;
  CSimpleSocket* m_pRelay;
  CSimpleSocket* m_pLocal;
  std::function<void(CNATDVRSessionTCP*)> m_onThreadEnd;
};
