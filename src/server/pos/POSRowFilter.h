// Which POS rows a user may read: a row belongs to the camera that the POS camera map gives
// its register (terminal and register number), and is shown only when the user may see that
// camera. A row whose register no camera watches belongs to nobody and is left out.
//
// Built and used on one request thread; it holds its own copy of the map.
#pragma once

#include <functional>
#include <memory>

#include "compat/strings/CString.h"

namespace POS {

class CPOSSettings;

// Whether a row (terminal and register number, as the service names them) may be shown. An
// empty function shows every row.
using POSRowVisible = std::function<bool(const CString& terminal, const CString& registerNo)>;

class POSRowFilter {
 public:
  // cameraVisible: the 1-based camera test of the user.
  POSRowFilter(std::shared_ptr<const CPOSSettings> settings, std::function<bool(long camera)> cameraVisible);
  bool operator()(const CString& terminal, const CString& registerNo) const;

 private:
  std::shared_ptr<const CPOSSettings> m_settings;
  std::function<bool(long camera)> m_cameraVisible;
};

}  // namespace POS
