// Index files written byte by byte, independently of CDvrFileIndex::Save: every on-disk
// generation, with knobs to damage them the ways the reader must refuse.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace indexfix {

struct Rec {
  uint8_t kind = 1;
  uint32_t offset = 0;
  uint32_t size = 100;
  uint32_t checksum = 0;
  uint32_t flags = 1;
  double date = 45000.5;  // an OLE date
  uint32_t ms = 0;
  uint64_t sequence = 0;
  uint32_t alarm = 0;
  uint8_t grid0 = 128;  // every cell of grid 0
  std::string grids;    // when set: all four grids (1584 bytes), in place of grid0 and quiet grids
};

template <class T>
void Put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void PutAt(std::string& s, size_t at, T v) {
  std::memcpy(&s[at], &v, sizeof v);
}

inline uint32_t ByteSum(const std::string& s, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(s[i]);
  return sum;
}

inline std::string Md5(const std::string& s) {
  unsigned char out[16];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// The full 1664-byte record.
inline std::string FullRecord(const Rec& r) {
  std::string s(1664, '\0');
  PutAt<uint32_t>(s, 0, r.kind);
  PutAt(s, 4, r.offset);
  PutAt(s, 8, r.size);
  PutAt(s, 12, r.checksum);
  PutAt(s, 16, r.flags);
  PutAt(s, 24, 1.0);
  PutAt(s, 36, r.date);
  PutAt(s, 48, r.ms);
  PutAt(s, 56, r.sequence);
  PutAt<uint64_t>(s, 64, r.offset);
  PutAt(s, 72, r.alarm);
  std::memset(&s[80], r.grid0, 396);
  std::memset(&s[80 + 396], 128, 3 * 396);
  if (!r.grids.empty()) s.replace(80, r.grids.size(), r.grids);
  return s;
}

// The record as version v stores it in its raw block.
inline std::string VersionRecord(int v, const Rec& r) {
  const std::string full = FullRecord(r);
  switch (v) {
    case -6:
      return full;
    case -5:
      return full.substr(0, 72) + full.substr(80);
    case -4:
    case -3:
      return full.substr(0, 64) + full.substr(80);
    default:
      return full.substr(0, 64) + full.substr(80, 396) + std::string(4, '\x7f');
  }
}

struct Header {
  int32_t ticks = 77;
  std::optional<int32_t> count{};  // default: the number of records
  int32_t mode = 1;    // flag word, or the mode number for version -2
  int32_t value = 9;
  double rate = 250.0;
  double fps10 = 250.0;
  uint8_t media = 8;
};

inline std::string RawBlock(int v, const std::vector<Rec>& recs, Header h = {}) {
  std::string s;
  Put<int32_t>(s, h.ticks);
  Put<int32_t>(s, h.count.value_or(static_cast<int32_t>(recs.size())));
  Put<int32_t>(s, h.mode);
  Put<int32_t>(s, h.value);
  Put(s, h.rate);
  Put(s, h.fps10);
  Put(s, h.media);
  for (const Rec& r : recs) s += VersionRecord(v, r);
  Put<uint32_t>(s, ByteSum(s, s.size()));
  return s;
}

struct Container {
  bool compress = true;
  int64_t rawSizeDelta = 0;     // added to the announced raw size
  int64_t fileSizeDelta = 0;    // bytes cut (negative) or appended at the end
  bool badDigest = false;
};

// The container around a raw block: V, R, C, the stored bytes, the digest (-6..-4).
inline std::string File(int v, const std::string& raw, Container c = {}) {
  std::string stored = raw;
  if (c.compress) {
    std::vector<unsigned char> out(compressBound(raw.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
    stored.assign(reinterpret_cast<char*>(out.data()), n);
  }
  std::string s;
  Put<int32_t>(s, v);
  Put<uint32_t>(s, static_cast<uint32_t>(raw.size() + c.rawSizeDelta));
  Put<uint32_t>(s, c.compress ? static_cast<uint32_t>(stored.size()) : 0);
  s += stored;
  if (v <= -4) {
    std::string digest = Md5(stored);
    if (c.badDigest) digest[0] ^= 1;
    s += digest;
  }
  if (c.fileSizeDelta < 0) s.resize(s.size() + c.fileSizeDelta);
  if (c.fileSizeDelta > 0) s.append(c.fileSizeDelta, '\0');
  return s;
}

// The unversioned layout.
struct OldHeader {
  int32_t ticks = 25;
  double fps10 = 300.0;
  double rate = 0.0;
  std::optional<int32_t> count{};
  std::string name = "C:\\Video\\cam01.mjp";
  bool longName = false;  // the 0xFF + u16 length form
  uint32_t mode = 0;
  uint32_t value = 3;
};

inline std::string OldFile(const std::vector<Rec>& recs, OldHeader h = {}) {
  std::string s;
  Put(s, h.ticks);
  Put(s, h.fps10);
  Put(s, h.rate);
  Put<int32_t>(s, h.count.value_or(static_cast<int32_t>(recs.size())));
  if (h.longName || h.name.size() >= 0xFF) {
    Put<uint8_t>(s, 0xFF);
    Put<uint16_t>(s, static_cast<uint16_t>(h.name.size()));
  } else {
    Put<uint8_t>(s, static_cast<uint8_t>(h.name.size()));
  }
  s += h.name;
  Put(s, h.mode);
  Put(s, h.value);
  for (const Rec& r : recs) {
    Put(s, r.offset);
    Put(s, r.size);
    Put<uint32_t>(s, 0);  // date status
    Put(s, r.date);
    Put(s, r.checksum);
  }
  return s;
}

// n records, 1000 bytes apart, one second apart.
inline std::vector<Rec> Records(int n) {
  std::vector<Rec> v;
  for (int i = 0; i < n; ++i) {
    Rec r;
    r.offset = 40 + 1000u * i;
    r.size = 960;
    r.checksum = 0x1000 + i;
    r.sequence = i;
    r.date = 45000.5 + i / 86400.0;
    r.kind = i == 0 ? 5 : 2;
    v.push_back(r);
  }
  return v;
}

}  // namespace indexfix
