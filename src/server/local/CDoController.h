// Switching one of the recorder's relays through its data service.
#pragma once

class CDoController {
 public:
  // port: the recorder's data service.
  explicit CDoController(unsigned int port) : m_nPort(port) {}
  // Sends "SetRelay" (1000 ms); 1 when the recorder answered "Result" "OK" in any case.
  int ChangeDoStatus(long relay, int enable);

 private:
  unsigned int m_nPort;
};
