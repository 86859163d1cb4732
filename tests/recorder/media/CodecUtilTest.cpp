/*
 * Checks the codec helpers that classify frames and parse bitstreams. These include frame type and
 * media from a header's FourCC, MPEG program and elementary stream probes, FourCC building, and
 * the NAL, JPEG and H.263 probes. They also cover MPEG-4 header writing and the Sanyo packet
 * joiner. An unrecognised FourCC part is reported through an ignored assert, which the tests count
 * from the journal. Several cases check that a probe does not read past the length it is given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestKit.h"
#include "recorder/media/CodecUtil.h"
#include "recorder/media/MPEGUtil.h"
#include "recorder/media/ippBitStream.h"

namespace {

using Bytes = std::vector<unsigned char>;

tagBITMAPINFOHEADER Header(const char* fourcc) {
  tagBITMAPINFOHEADER h{};
  h.biSize = 40;
  memcpy(&h.biCompression, fourcc, 4);
  return h;
}

// Counts the ignored-assert entries logged since the capture was created.
size_t Asserts(const testkit::JournalCapture& j) { return j.Matching("ORVEX Ignored Assert").size(); }

}  // namespace

TEST(CodecUtil, CheckFrameTypeReadsTheFourCC) {
  const struct {
    const char* fourcc;
    eFrameType kind;
    eMediaType media;
    size_t asserts;
  } cases[] = {
      {"264K", eFrameKey, eMediaH264, 0},      {"MJPG", eFrameIntra, eMediaAztech, 0},
      {"263P", eFramePredicted, eMediaH265, 0}, {"265B", eFrameBidirectional, eMediaH265, 0},
      {"HIKK", eFrameKey, eMediaH264Hik, 0},   {"MP4I", eFrameIntra, eMediaMPEG4, 0},
      {"JPEE", eFrameE, eMediaJPEG, 0},         {"IPPP", eFramePredicted, eMediaH264Ipp, 0},
      {"XYZP", eFramePredicted, eMediaUnknown, 1}, {"XYZQ", eFrameUnknown, eMediaUnknown, 2},
      {"264Q", eFrameUnknown, eMediaH264, 1},
  };
  for (const auto& c : cases) {
    testkit::JournalCapture journal;
    const tagBITMAPINFOHEADER h = Header(c.fourcc);
    // Starts at 99 so the check shows the call wrote media, even for unknown codes.
    eMediaType media = (eMediaType)99;
    EXPECT_EQ(CheckFrameType(&h, &media, sizeof h), c.kind) << c.fourcc;
    EXPECT_EQ(media, c.media) << c.fourcc;
    // "XYZQ" logs two asserts, one per unknown part; "XYZP" and "264Q" log one each.
    EXPECT_EQ(Asserts(journal), c.asserts) << c.fourcc;
  }
  // A header cut short is not read past its length.
  const tagBITMAPINFOHEADER h = Header("264K");
  // A length of 39 is one byte short of the 40-byte header, so the FourCC is never read.
  EXPECT_EQ(CheckFrameType(&h, nullptr, 39), eFrameUnknown);
  EXPECT_EQ(CheckFrameType(nullptr, nullptr, 40), eFrameUnknown);
}

TEST(CodecUtil, CheckFrameTypeOfMPEGStreams) {
  // Program stream whose first picture is intra coded (coding type 1 at bits 5..3 of +5).
  Bytes ps = {0, 0, 1, 0xBA, 0x44, 0, 0, 0, 0, 0, 1, 0, 0x12, 1 << 3, 0xFF, 0xFF};
  eMediaType media = eMediaUnknown;
  EXPECT_EQ(CheckFrameType(reinterpret_cast<tagBITMAPINFOHEADER*>(ps.data()), &media, (unsigned)ps.size()), eFrameKey);
  EXPECT_EQ(media, eMediaSanyo);
  // The expected value is 0x12 shifted left by two, plus 0 from the next byte.
  EXPECT_EQ(MPEGGetTemproalRef(ps.data(), (int)ps.size()), (0x12 << 2) + 0);
  // The picture's coding-type byte lies beyond the length: no picture.
  EXPECT_EQ(MPEGCheckFrameType(ps.data(), 13), eFrameUnknown);
  EXPECT_EQ(MPEGGetTemproalRef(ps.data(), 13), 0);
  Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2 << 3};
  // A length of 14 includes the coding-type byte 2<<3, so the probe finds a predicted picture.
  EXPECT_EQ(CheckFrameType(reinterpret_cast<tagBITMAPINFOHEADER*>(pes.data()), &media, 14), eFramePredicted);
  EXPECT_EQ(media, eMediaMPEG2);
}

TEST(CodecUtil, FourCCAndKeyFrames) {
  // Returns 0 where no FourCC exists for the pair.
  EXPECT_EQ(GetFourCC(eMediaH264Hik, eFrameIntra), 0u);
  EXPECT_EQ(GetFourCC(eMediaMPEG4, eFrameKey), MakeFourCC('M', 'P', '4', 'K'));
  EXPECT_EQ(GetFourCC(eMediaAztech, eFrameIntra), MakeFourCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(GetFourCC(eMediaH263, eFrameKey), MakeFourCC('2', '6', '3', 'K'));
  EXPECT_EQ(GetFourCC(eMediaJPEG, eFrameKey), 0u);
  // Of types 0 to 7, only 1, 4 and 5 are key frames.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(IsKeyFrame((unsigned char)t), t == 1 || t == 4 || t == 5) << t;
  EXPECT_STREQ(CodecName(eMediaH264Ipp), "H264");
  EXPECT_STREQ(CodecName((eMediaType)13), "Unknown");
}

TEST(CodecUtil, ProbesStayWithinTheirLength) {
  const struct {
    Bytes data;
    eFrameType h264, h265;
  } nal[] = {
      {{0, 0, 0, 1, 0x65}, eFrameKey, eFrameUnknown},
      {{0, 0, 0, 0, 1, 0x41}, eFramePredicted, eFrameUnknown},
      {{9, 0, 0, 0, 0, 1, 0x26}, eFrameUnknown, eFrameKey},
      {{0, 0, 0, 1, 0x02}, eFrameUnknown, eFramePredicted},
      {{0, 0, 0, 1}, eFrameUnknown, eFrameUnknown},
  };
  for (const auto& c : nal) {
    EXPECT_EQ(H264CheckFrameType(c.data.data(), (int)c.data.size()), c.h264);
    EXPECT_EQ(H265CheckFrameType(c.data.data(), (int)c.data.size()), c.h265);
  }
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80};
  int w, h;
  EXPECT_EQ(GetJPEGDimension(jpeg.data(), (int)jpeg.size(), w, h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Cut to 10 bytes, the dimensions cannot be read: the call returns 0 and sets 352x240.
  EXPECT_EQ(GetJPEGDimension(jpeg.data(), 10, w, h), 0);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 240);
  int code = 0;
  Bytes tail = {7, 0, 0, 1};
  // A start code with no byte after it is not a header: the call returns -1 and sets code to 255.
  EXPECT_EQ(MPEGFindNextHeader(tail.data(), 4, 0, code), -1);
  EXPECT_EQ(code, 255);
  tail.push_back(0xB3);
  // With the code byte present, it returns the start code's offset, 1.
  EXPECT_EQ(MPEGFindNextHeader(tail.data(), 5, 0, code), 1);
  EXPECT_EQ(code, 0xB3);
  EXPECT_EQ(MPEGGetCode(tail.data(), 5, 2), 0u);
  EXPECT_EQ(MPEGTransferedChannel(1, 15), 13);
  EXPECT_EQ(MPEGTransferedChannel(4, 0), 15);
  EXPECT_EQ(MPEGTransferedChannel(9, 0x35), 5);
}

TEST(CodecUtil, MPEG4AndH263Probes) {
  Bytes vop = {0, 0, 1, 0xB6, 0x40};
  EXPECT_EQ(MPEG4CheckFrameType(vop.data(), 5), eFramePredicted);
  // One byte shorter drops the byte the type is read from.
  EXPECT_EQ(MPEG4CheckFrameType(vop.data(), 4), eFrameUnknown);
  unsigned char header[32] = {};
  const int n = ACTIMPEG4Header(header, 352, 240, 30);
  ASSERT_GT(n, 8);
  // A rate of 31 is refused with 0.
  EXPECT_EQ(ACTIMPEG4Header(header, 352, 240, 31), 0);
  int size = 0;
  const unsigned char* vo = MPEG4FindVideoObject(header, n, size);
  EXPECT_EQ(vo, header);
  EXPECT_EQ(size, n);
  SetMPEG4VideoObjectID(header, n, 3);
  EXPECT_EQ(header[3], 3);
  EXPECT_EQ(header[7], 0x23);
  // The renumbered object start code reads back.
  ippBitStream bs(header);
  EXPECT_EQ(bs.GetBits(32), 0x00000103u);
  const Bytes h263 = {0, 0, 0x80, 0x02, 0x0A, 0, 0, 0};  // format 2, predicted bit set
  EXPECT_EQ(H263CheckFrameType(h263.data(), 8), eFramePredicted);
  EXPECT_EQ(H263CheckFrameType(h263.data(), 7), eFrameUnknown);
}

TEST(CodecUtil, SanyoPacketsJoin) {
  Bytes s = {0, 0, 1, 0xE0, 0, 8, 0x80, 0, 0, 1, 2, 3, 0xA1, 0xA2,    // header packet, 2 payload bytes
             0, 0, 1, 0xE0, 0, 8, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0xB1, 0xB2};  // continuation
  // The two packets, each with 2 payload bytes, join into one 16-byte packet: its length field
  // grows to 10, and the continuation's payload follows directly at offset 14.
  const int n = SanyoToMP2(s.data(), (int)s.size());
  ASSERT_EQ(n, 16);
  EXPECT_EQ(s[5], 10);
  EXPECT_EQ(s[14], 0xB1);
  Bytes c = {0, 0, 1, 0xE0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  // This packet on its own is rejected with 0.
  EXPECT_EQ(SanyoToMP2(c.data(), (int)c.size()), 0);
  // A continuation whose length field is below its own 12-byte header is a broken run.
  for (unsigned char length : {0, 1, 5}) {
    Bytes t = {0, 0, 1, 0xE0, 0, 8, 0x80, 0, 0, 1, 2, 3, 0xA1, 0xA2,
               0, 0, 1, 0xE0, 0, length, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0xB1, 0xB2};
    EXPECT_EQ(SanyoToMP2(t.data(), (int)t.size()), 0) << (int)length;
  }
}
