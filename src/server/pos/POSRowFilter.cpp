/*
 * Decides whether a POS row may be shown by looking up the camera watching its terminal and
 * register, then asking the session's camera test.
 */
#include "server/pos/POSRowFilter.h"

#include <cstdlib>

#include "server/pos/CPOSSettings.h"
#include "server/pos/CPosReceiptPlaybackMetadata.h"

namespace POS {

POSRowFilter::POSRowFilter(std::shared_ptr<const CPOSSettings> settings, std::function<bool(long camera)> cameraVisible)
    : m_settings(std::move(settings)), m_cameraVisible(std::move(cameraVisible)) {}

bool POSRowFilter::operator()(const CString& terminal, const CString& registerNo) const {
  // A missing map, missing test or empty register hides the row.
  if (!m_settings || !m_cameraVisible || registerNo.IsEmpty()) return false;
  // The map keys registers as the receipt pages do: padded with leading zeros.
  const CString camera =
      m_settings->GetPriorityCamera(terminal, CPosReceiptPlaybackMetadata::PadRegisterKey(registerNo));
  if (camera.IsEmpty()) return false;
  char* end = nullptr;
  const long number = strtol(camera, &end, 10);
  // The camera text must be digits only and at least 1. For example, "3x" or "0" hide the row.
  return end && *end == '\0' && number >= 1 && m_cameraVisible(number);
}

}  // namespace POS
