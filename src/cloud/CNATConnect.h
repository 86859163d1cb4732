// The cloud-connect supervisor.
#pragma once

class CNATConnect {
 public:
  CNATConnect();
  ~CNATConnect();
  CNATConnect(const CNATConnect&) = delete;
  CNATConnect& operator=(const CNATConnect&) = delete;

  int Start();
};
