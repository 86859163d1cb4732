// Assembles the bytes the recorder's decoder must be fed to show one frame of a recording:
// the key frame of the target's group and, by the codec's rule, the frames between, leaving
// out what the decoder already holds from the frame delivered last. Frames come from the
// recording file through the VFS layer (or from frames already in memory) and are checked
// against the byte sums of their index records.
//
// Rules: MPEG IP (key frame, then every frame up to the target), MPEG IPB (a window from the
// key frame at or before the target to a few frames past the next one) and the JPEG-style
// I/P/B groups (at most one frame of each kind).
//
// Every public operation holds the loader's recursive mutex. The returned buffer is owned by
// the loader and valid until its next load.
#pragma once

#include <cstdint>

#include "compat/threads/CMutexrRecursive.h"

class CDvrFileIndex;
class CMemBuf;
class CSimpleSocket;
struct VFSHANDLE;

class CFrameLoader {
 public:
  // The most bytes one load assembles; a longer group is refused rather than allocated.
  static constexpr uint64_t kMaxAssembly = 256ull << 20;

  CFrameLoader();
  virtual ~CFrameLoader();
  CFrameLoader(const CFrameLoader&) = delete;
  CFrameLoader& operator=(const CFrameLoader&) = delete;

  // The bytes to feed for target after last (-1: nothing delivered yet), from the file;
  // size is the number of bytes (0 when nothing was assembled). independent: never build on
  // the last delivered frame.
  unsigned char* LoadFrame(long target, long last, CDvrFileIndex* index, VFSHANDLE* file, unsigned int& size,
                           int independent, CSimpleSocket** socket);
  // The same from frames in memory: frames[n] holds frame n, exactly its recorded size.
  unsigned char* LoadFrame(long target, long last, CDvrFileIndex* index, CMemBuf** frames, unsigned int& size,
                           int independent);
  // The key frame at or before frame alone; frame is moved to it (-1 when there is none,
  // with size 0). An interval of 0 is first set to GetKeyFrameInterval. flag has no effect.
  unsigned char* LoadKeyFrame(int& interval, long& frame, long last, CDvrFileIndex* index, VFSHANDLE* file,
                              unsigned int& size, int flag, int independent, CSimpleSocket** socket);
  // Frames between the last two key frames of the index (0 without a key frame, the first
  // key frame's number + 1 with only one).
  int GetKeyFrameInterval(CDvrFileIndex* index);

  // 0 when a frame of the last load failed its byte sum or its read.
  int IsCheckSumOK();
  // What the last load assembled: a lone key frame's own kind; 5 a key frame and the frames
  // up to the target; 2 frames continuing the decoder's group (or a P frame alone); 4 an IPB
  // window; 1 a JPEG-style group from its I frame; 3 a lone B frame.
  int FrameType();
  // Reads frame n of the current index and file (or frames) into buffer, which holds
  // capacity bytes: the frame's size, or 0 (negative n, beyond the index, too large, failed).
  unsigned int ReadFrame(unsigned char* buffer, long n, unsigned int capacity);

  // Searches of an index; each gives a frame number or -1.
  // The nearest key frame before n.
  static long SearchPreviousKeyFrame(CDvrFileIndex* index, long n);
  // The nearest P frame before n within its group (-1 at a key frame).
  static long SearchPreviousPFrame(CDvrFileIndex* index, long n);
  // The nearest frame of the kind before n / after n.
  static long SearchPreviousFrame(CDvrFileIndex* index, int kind, long n);
  static long SearchNextFrame(CDvrFileIndex* index, int kind, long n);

 private:
  // What one load works from; the target is set by the caller. Starts an empty result.
  void Begin(long last, CDvrFileIndex* index, VFSHANDLE* file, CMemBuf** frames, int independent,
             CSimpleSocket** socket);
  void FrameSequence();
  void MpegIP();
  void MpegIPB();
  void JpegStyle();
  // Sizes frames into the buffer (sum in 64 bits, capped); false when refused.
  bool Reserve(uint64_t bytes);
  // Appends frame n after what is assembled; false when it does not fit or was not read.
  bool Append(long n);
  int Kind(long n) const;
  unsigned int FrameSize(long n) const;
  long Count() const;
  unsigned char* Finish(unsigned int& size);

  unsigned char* m_pBuffer;
  uint64_t m_nCapacity;
  int m_bCheckSumOK;
  int m_bIndependent;
  CSimpleSocket** m_ppSocket;
  long m_nTarget;
  long m_nLast;
  CDvrFileIndex* m_pIndex;
  VFSHANDLE* m_hFile;
  int m_nKind;
  CMemBuf** m_ppFrames;
  uint64_t m_nSize;
  CMutexrRecursive m_lock;
};
