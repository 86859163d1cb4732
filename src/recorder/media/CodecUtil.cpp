/*
 * Classifies coded pictures by codec and frame kind, and rewrites or writes a few MPEG headers in
 * place. CheckFrameType reads the kind in one of two ways. For a raw MPEG stream it uses the start
 * code and MPEGCheckFrameType. Otherwise it uses the FourCC in the picture's BITMAPINFOHEADER,
 * matching the first three characters against kPrefixes and letting the fourth pick the kind;
 * GetFourCC builds such a FourCC back. The codec-specific probes scan bytes for start codes and
 * header bits, and the MPEG-4 helpers find and renumber video object headers or write a new one
 * through ippBitStream.
 */
#include "recorder/media/CodecUtil.h"

#include <cstring>

#include "compat/system/Logger.h"
#include "recorder/media/MPEGUtil.h"
#include "recorder/media/ippBitStream.h"

namespace {

// Keeps the low three bytes of a FourCC, which are its first three characters, and drops the
// fourth, which sits in the top byte.
constexpr DWORD kLetterMask = 0x00FFFFFFu;

// Table keys carry 'P' as the fourth character, so a lookup can compare whole DWORDs after forcing
// the same letter into the FourCC.
constexpr DWORD Prefix(char a, char b, char c) { return MakeFourCC(a, b, c, 'P'); }

struct PrefixEntry {
  DWORD prefix;  // with "P" as the fourth character
  eMediaType media;
};

// Each key occurs once, so the first match in the scan is the only one.
constexpr PrefixEntry kPrefixes[] = {
    {Prefix('J', 'P', 'E'), eMediaJPEG},   {Prefix('M', 'J', 'P'), eMediaAztech}, {Prefix('J', '2', 'K'), eMediaJPEG2K},
    {Prefix('H', 'I', 'K'), eMediaH264Hik}, {Prefix('I', 'P', 'P'), eMediaH264Ipp}, {Prefix('M', 'P', '4'), eMediaMPEG4},
    {Prefix('2', '6', '4'), eMediaH264},   {Prefix('2', '6', '3'), eMediaH265},   {Prefix('2', '6', '5'), eMediaH265},
};

// The fourth FourCC character names the frame kind; 'G' and 'I' both mean an intra picture, and
// any other letter, including 0, gives eFrameUnknown.
eFrameType KindOfLetter(unsigned char letter) {
  switch (letter) {
    case 'B':
      return eFrameBidirectional;
    case 'E':
      return eFrameE;
    case 'G':
    case 'I':
      return eFrameIntra;
    case 'K':
      return eFrameKey;
    case 'P':
      return eFramePredicted;
    default:
      return eFrameUnknown;
  }
}

// Step 5: the expectation failed; logged twice when no codec was recognised at all.
eFrameType Fail(eMediaType media, eMediaType* out) {
  ORVEX_ASSERT_IGNORED();
  if (out) *out = media;
  if (media == eMediaUnknown) ORVEX_ASSERT_IGNORED();
  return eFrameUnknown;
}

// Offset of the NAL header byte after a leading start code, or -1.
int NalHeaderOffset(const unsigned char* buf, int n) {
  // At least five bytes are needed so that a four-byte start code is followed by a header byte.
  if (!buf || n < 5) return -1;
  // Three layouts are accepted: 00 00 00 01 gives 4, a fifth zero before the 01 gives 5, and a
  // four-byte start code at offset 2 after a leading pair that is not both zero gives 6.
  if (MPEGGetCode(buf, n, 0) == 0x00000001) return 4;
  if (n >= 6 && MPEGGetCode(buf, n, 0) == 0 && buf[4] == 1) return 5;
  if (n >= 7 && (buf[0] != 0 || buf[1] != 0) && MPEGGetCode(buf, n, 2) == 0x00000001) return 6;
  return -1;
}

}  // namespace

bool IsKeyFrame(unsigned char type) {
  // Kind 4 has no FourCC letter, yet it counts as a key frame alongside the intra and key kinds.
  return type == eFrameIntra || type == eFrameKeyNoLetter || type == eFrameKey;
}

const char* CodecName(eMediaType type) {
  switch (type) {
    case eMediaMJPEG:
      return "MJPEG";
    case eMediaMPEG2:
      return "MPEG2";
    case eMediaAztech:
      return "AZTECH";
    case eMediaMPEG4:
      return "MPEG4";
    case eMediaJPEG:
      return "JPEG";
    case eMediaJPEG2K:
      return "JPEG2K";
    // All three H.264 variants share one name.
    case eMediaH264Hik:
    case eMediaH264:
    case eMediaH264Ipp:
      return "H264";
    case eMediaSanyo:
      return "SANYO";
    case eMediaH263:
      return "H263";
    case eMediaH265:
      return "H265";
    default:
      return "Unknown";
  }
}

eFrameType CheckFrameType(const tagBITMAPINFOHEADER* header, eMediaType* media, unsigned int length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(header);
  // Lengths above INT_MAX are clamped so the int-based probes still get a positive count.
  const int n = length > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)length;
  if (!header || n < 4) return Fail(eMediaUnknown, media);
  const DWORD start = MPEGGetCode(bytes, n, 0);
  // A raw MPEG stream has no BITMAPINFOHEADER in front, so it is recognised before the header-size
  // check: a video PES start means MPEG-2 and a pack start means Sanyo.
  if (start == 0x000001E0 || start == 0x000001BA) {
    const eMediaType type = start == 0x000001E0 ? eMediaMPEG2 : eMediaSanyo;
    // Only the first 256 bytes are handed to the MPEG probe.
    const eFrameType kind = MPEGCheckFrameType(bytes, n < 256 ? n : 256);
    if (kind == eFrameUnknown) return Fail(type, media);
    if (media) *media = type;
    return kind;
  }
  if (length < sizeof(tagBITMAPINFOHEADER)) return Fail(eMediaUnknown, media);
  const DWORD fourcc = header->biCompression;
  const unsigned char letter = (unsigned char)(fourcc >> 24);
  // Forces the fourth character to 'P' to match the table; for example a FourCC of "264K" becomes
  // "264P", which matches eMediaH264, and the letter 'K' then gives eFrameKey.
  const DWORD asP = (fourcc & kLetterMask) | ((DWORD)'P' << 24);
  for (const auto& e : kPrefixes) {
    if (e.prefix != asP) continue;
    const eFrameType kind = KindOfLetter(letter);
    if (kind == eFrameUnknown) return Fail(e.media, media);
    if (media) *media = e.media;
    return kind;
  }
  // An unknown prefix with a known letter still returns the kind, logging once and reporting
  // eMediaUnknown; an unknown letter goes through Fail.
  const eFrameType kind = KindOfLetter(letter);
  if (kind != eFrameUnknown) {
    ORVEX_ASSERT_IGNORED();
    if (media) *media = eMediaUnknown;
    return kind;
  }
  return Fail(eMediaUnknown, media);
}

// Aztech has its own three FourCCs and MPEG-4 its own intra code; the other codecs in the switch
// join their prefix with P, B or K, so intra or any other kind for them, and any codec outside the
// switch, ends in the logged 0. For example eMediaH265 with eFrameKey gives "265K".
DWORD GetFourCC(eMediaType media, eFrameType kind) {
  const char* prefix = nullptr;
  switch (media) {
    case eMediaAztech:
      if (kind == eFrameIntra) return MakeFourCC('M', 'J', 'P', 'G');
      if (kind == eFramePredicted) return MakeFourCC('M', 'J', 'P', 'P');
      if (kind == eFrameBidirectional) return MakeFourCC('M', 'J', 'P', 'B');
      break;
    case eMediaMPEG4:
      if (kind == eFrameIntra) return MakeFourCC('M', 'P', '4', 'I');
      prefix = "MP4";
      break;
    case eMediaH264Hik:
      prefix = "HIK";
      break;
    case eMediaH264:
      prefix = "264";
      break;
    case eMediaH264Ipp:
      prefix = "IPP";
      break;
    case eMediaH263:
      prefix = "263";
      break;
    case eMediaH265:
      prefix = "265";
      break;
    default:
      break;
  }
  if (prefix) {
    const char letter = kind == eFramePredicted ? 'P' : kind == eFrameBidirectional ? 'B' : kind == eFrameKey ? 'K' : 0;
    if (letter) return MakeFourCC(prefix[0], prefix[1], prefix[2], letter);
  }
  ORVEX_ASSERT_IGNORED();
  return 0;
}

bool IsMPEG4VideoObject(unsigned char code) { return code < 0x20; }
bool IsMPEG4VideoObjectLayer(unsigned char code) { return code >= 0x20 && code <= 0x2F; }
bool IsMPEG4VideoObjectPlane(unsigned char code) { return code == 0xB6; }

int MPEGFindCodeOffset(const unsigned char* buf, int n, unsigned char code) {
  if (!buf) return -1;
  // A buffer shorter than four bytes makes the loop run no times and gives -1.
  for (int i = 0; i <= n - 4; ++i) {
    if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1 && buf[i + 3] == code) return i;
  }
  return -1;
}

const unsigned char* MPEGFindCode(const unsigned char* buf, int n, unsigned char code) {
  const int at = MPEGFindCodeOffset(buf, n, code);
  return at < 0 ? nullptr : buf + at;
}

eFrameType MPEG4CheckFrameType(const unsigned char* buf, int n) {
  // The kind is the top two bits of the byte after the first VOP start code: 0 gives key, 1
  // predicted and 2 bidirectional; 3, a missing VOP or a VOP at the very end is logged as unknown.
  const int at = MPEGFindCodeOffset(buf, n, 0xB6);
  if (at >= 0 && at + 4 < n) {
    switch (buf[at + 4] >> 6) {
      case 0:
        return eFrameKey;
      case 1:
        return eFramePredicted;
      case 2:
        return eFrameBidirectional;
      default:
        break;
    }
  }
  ORVEX_ASSERT_IGNORED();
  return eFrameUnknown;
}

const unsigned char* MPEG4FindVideoObject(const unsigned char* buf, int n, int& size) {
  size = 0;
  if (!buf) return nullptr;
  // Only the first 200 bytes are searched for the header pair, but the object's end may lie
  // anywhere up to n.
  const int limit = n < 200 ? n : 200;
  for (int i = 0; i + 8 <= limit; ++i) {
    // Both codes are read against limit, and i + 8 <= limit keeps the second four-byte read inside
    // it.
    if (MPEGGetCode(buf, limit, i) >> 8 != 1 || !IsMPEG4VideoObject(buf[i + 3])) continue;
    // The layer code must be the object code plus 0x20; 00 00 01 05 followed by 00 00 01 25
    // matches, and size then runs from the object start to the next 00 00 01 after those eight
    // bytes, or to n.
    if (MPEGGetCode(buf, limit, i + 4) != (0x00000100u | (DWORD)(buf[i + 3] + 0x20))) continue;
    int next = -1;
    for (int j = i + 8; j <= n - 3; ++j) {
      if (buf[j] == 0 && buf[j + 1] == 0 && buf[j + 2] == 1) {
        next = j;
        break;
      }
    }
    size = (next < 0 ? n : next) - i;
    return buf + i;
  }
  return nullptr;
}

void SetMPEG4VideoObjectID(unsigned char* buf, int n, unsigned char id) {
  // A start code is required at offset 0; without one the call only logs.
  if (!buf || MPEGGetCode(buf, n, 0) >> 8 != 1) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  const unsigned char code = buf[3];
  if (IsMPEG4VideoObject(code)) {
    // Both codes are rewritten together so the layer code stays the object code plus 0x20; a VOP
    // start is left unchanged and any other code is logged.
    if (n >= 8 && IsMPEG4VideoObjectLayer(buf[7])) {
      buf[3] = id;
      buf[7] = (unsigned char)(id + 0x20);
    }
  } else if (!IsMPEG4VideoObjectPlane(code)) {
    ORVEX_ASSERT_IGNORED();
  }
}

eFrameType H264CheckFrameType(const unsigned char* buf, int n) {
  const int at = NalHeaderOffset(buf, n);
  if (at < 0 || at >= n) return eFrameUnknown;
  // The whole header byte is compared, not only some of its bits, so only these exact values are
  // classified.
  switch (buf[at]) {
    case 0x21:
    case 0x41:
    case 0x61:
      return eFramePredicted;
    case 0x65:
    case 0x67:
    case 0x09:
      return eFrameKey;
    default:
      return eFrameUnknown;
  }
}

eFrameType H265CheckFrameType(const unsigned char* buf, int n) {
  const int at = NalHeaderOffset(buf, n);
  if (at < 0 || at >= n) return eFrameUnknown;
  // Only the first header byte is checked, against two exact values.
  if (buf[at] == 0x02) return eFramePredicted;
  if (buf[at] == 0x26) return eFrameKey;
  return eFrameUnknown;
}

eFrameType H263CheckFrameType(const unsigned char* buf, int n) {
  if (!buf || n < 8) return eFrameUnknown;
  // Bits 4 to 2 of byte 4 give the picture format; for formats other than 6 and 7, bit 1 of the
  // same byte decides between predicted and key.
  const int format = (buf[4] >> 2) & 7;
  if (format != 6 && format != 7) return (buf[4] & 2) ? eFramePredicted : eFrameKey;
  // For formats 6 and 7, a selector built from the low two bits of byte 4 and the top bit of byte
  // 5 picks where the type lies. Selector 0 reads bits 6 to 4 of byte 5, selector 1 reads bits 4
  // to 2 of byte 7, and any other selector is logged as unknown. For example, bytes of 0x18 and
  // 0x10 give format 6, selector 0 and type 1, a predicted frame.
  const int selector = (buf[4] & 3) << 2 | buf[5] >> 7;
  int type = -1;
  if (selector == 0) type = (buf[5] >> 4) & 7;
  if (selector == 1) type = (buf[7] >> 2) & 7;
  if (type == 0 || type == 7) return eFrameKey;
  if (type == 1) return eFramePredicted;
  ORVEX_ASSERT_IGNORED();
  return eFrameUnknown;
}

int GetJPEGDimension(const unsigned char* buf, int n, int& width, int& height) {
  // The defaults are set first, so callers get 352x240 whenever no marker is found.
  width = 352;
  height = 240;
  if (!buf) return 0;
  for (int i = 0; i + 8 < n; ++i) {
    // Height comes before width, each big-endian: FF C0 xx xx xx 01 E0 02 80 gives height 480 and
    // width 640.
    if (buf[i] == 0xFF && buf[i + 1] == 0xC0) {
      height = buf[i + 5] << 8 | buf[i + 6];
      width = buf[i + 7] << 8 | buf[i + 8];
      return 1;
    }
  }
  return 0;
}

int SanyoToMP2(unsigned char* buf, int n) {
  if (!buf) return 0;
  int out = -1;  // end of the joined packet; -1 before its header packet
  int at = 0;
  // Each packet must start with a video PES start code and have at least 12 bytes; the loop stops
  // at the first that does not, and later bytes are left out of the result.
  while (at + 12 <= n && MPEGGetCode(buf, n, at) == 0x000001E0) {
    // A packet ends 6 bytes plus its 16-bit length field after its start, clamped to n.
    int end = at + 6 + (buf[at + 4] << 8 | buf[at + 5]);
    if (end > n) end = n;
    // Continuation packets are marked by FF in bytes 9 to 11; anything else is taken as the header
    // packet, which must come first and appear only once.
    const bool headerPacket = !(buf[at + 9] == 0xFF && buf[at + 10] == 0xFF && buf[at + 11] == 0xFF);
    if (headerPacket) {
      if (out >= 0) {
        ORVEX_ASSERT_IGNORED();
        return 0;
      }
      out = end;
    } else {
      // A continuation must hold its 12-byte header; a shorter one would give a negative copy.
      if (out < 0 || end < at + 12) {
        ORVEX_ASSERT_IGNORED();
        return 0;
      }
      // Each continuation's payload, after its 12-byte header, is moved down to the running end: a
      // header packet with length 100 ends at 106, and a following continuation with length 50
      // ends at 162 and adds 44 bytes, so out becomes 150.
      memmove(buf + out, buf + at + 12, (size_t)(end - at - 12));
      out += end - at - 12;
    }
    at = end;
  }
  if (out < 6) return 0;
  // The first packet's length field is rewritten for the joined payload, capped at 0xFFFF.
  const int pesLength = out - 6 > 0xFFFF ? 0xFFFF : out - 6;
  buf[4] = (unsigned char)(pesLength >> 8);
  buf[5] = (unsigned char)pesLength;
  return out;
}

int ACTIMPEG4Header(unsigned char* buf, int width, int height, int fps) {
  if (!buf || fps > 30) return 0;
  if (fps <= 0) fps = 30;
  // Other widths are logged but still written.
  if (width != 720 && width != 352) ORVEX_ASSERT_IGNORED();
  // With the fixed increment 1001 a resolution of fps x 1000 gives fps x 1000/1001 frames a
  // second (29.97 for 30); 720-wide pictures round 25 up to the exact PAL rate.
  int resolution = fps * 1000;
  if (width == 720 && fps == 25) resolution = 25025;
  // The increment field is as wide as needed to count up to the resolution: 30000 needs 15 bits,
  // and so does 25025.
  int incrementBits = 1;
  while ((1 << incrementBits) < resolution) ++incrementBits;
  ippBitStream bs(buf);
  // A video object start code followed by a video object layer start code, both with id 0.
  bs.PutBits(0x00000100, 32);
  bs.PutBits(0x00000120, 32);
  bs.PutZeroBit();        // random accessible VOL
  bs.PutBits(1, 8);       // simple object
  bs.PutZeroBit();        // no object layer identifier
  bs.PutBits(1, 4);       // square pixels
  bs.PutZeroBit();        // no VOL control parameters
  bs.PutBits(0, 2);       // rectangular
  bs.PutMarkerBit();
  bs.PutBits((unsigned)resolution, 16);
  bs.PutMarkerBit();
  bs.PutBits(1, 1);       // fixed rate
  bs.PutBits(1001, incrementBits);
  bs.PutMarkerBit();
  bs.PutBits((unsigned)width, 13);
  bs.PutMarkerBit();
  bs.PutBits((unsigned)height, 13);
  bs.PutMarkerBit();
  bs.PutZeroBit();        // progressive
  bs.PutBits(1, 1);       // OBMC disabled
  bs.PutBits(0, 1);       // no sprite
  bs.PutBits(0, 1);       // 8-bit
  bs.PutBits(0, 1);       // H.263 quantisation
  bs.PutBits(1, 1);       // complexity estimation disabled
  bs.PutBits(1, 1);       // resync markers disabled
  bs.PutBits(0, 1);       // not data-partitioned
  bs.PutBits(0, 1);       // not scalable
  // Pads to a byte boundary so that BytesWritten counts whole bytes.
  bs.PutBitsAlign();
  return bs.BytesWritten();
}
