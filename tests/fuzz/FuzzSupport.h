// What every fuzz target shares: a quiet, sandboxed process and a socket that delivers a
// given byte string and then the peer's close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSimpleSocket;

namespace fuzz {

// Once per process: a private system root (every absolute path of the server lands inside
// it), no console lines and no journal entries.
void Quiet();

// The socket's peer writes the bytes, then ends its side; the socket reads them as it
// would from a client or the recorder, with the given time-out. False when no socket pair
// could be had.
bool Feed(CSimpleSocket& socket, const uint8_t* data, size_t size, unsigned int timeOutMs = 1000);

// The input as text: its bytes up to the first NUL (all of them without one). rest, when
// given, is where the bytes after that NUL begin (0 when there is no NUL).
inline std::string TextUpToNul(const uint8_t* data, size_t size, size_t* rest = nullptr) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  const size_t nul = whole.find('\0');
  if (rest) *rest = nul == std::string::npos ? 0 : nul + 1;
  return whole.substr(0, nul);
}

// Consumes bytes from the front of a fuzz input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t Byte() {
    if (!m_size) return 0;
    --m_size;
    return *m_data++;
  }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace fuzz
