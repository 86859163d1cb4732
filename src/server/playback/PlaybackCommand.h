// The "get /playback?" commands: sessions opened, steered and closed, recorded frames sent
// one at a time or pushed as a multipart stream (GETIMAGES), with the key:value reply text
// (optionally wrapped as a JSONP call). The HTTP session supplies the connection side through
// IPlaybackClient and the process-wide session table.
#pragma once

#include "compat/strings/CString.h"

class CHTTPPlaybackManager;
class CHTTPRequest;
class CMemBuf;

// Result codes of the request dispatch.
constexpr int PLAYBACK_RESULT_TEXT = 10;  // send the reply text
constexpr int PLAYBACK_RESULT_SENT = 11;  // the reply (images) went out already
constexpr int PLAYBACK_RESULT_BUSY = 16;  // denied for CPU or memory load
constexpr int PLAYBACK_RESULT_CPU_PICTURE = 28;
constexpr int PLAYBACK_RESULT_MEMORY_PICTURE = 29;

// Commands of the recorder's data service.
constexpr long CMD_CLOSE_CHANNEL_FILE = 112;
constexpr unsigned int CLOSE_CHANNEL_FILE_TIMEOUT_MS = 15000;

// What the playback commands need of the HTTP session that runs them.
class IPlaybackClient {
 public:
  virtual ~IPlaybackClient() = default;
  // 1 when the user may see the 0-based channel.
  virtual int HasCameraRight(long channel) = 0;
  // 0 normal, 1 CPU high, 2 memory high; fastMode: the server answers load with pictures.
  virtual int LoadState(int& fastMode) = 0;
  // Image writer: quality and resolution of the request, fps (10 makes every part carry the
  // separator), the reply header and one image part (each send releases the image; 0 only
  // when the connection failed).
  virtual void ReadImageParameters() = 0;
  virtual void SetFps(long fps) = 0;
  virtual int SendImageResponse() = 0;
  virtual int SendImage(CMemBuf* image, int doubled, const CString& prefix) = 0;
  virtual int SendRawImage(CMemBuf* image, int doubled, const CString& prefix) = 0;
  // Waits ms on the connection's stop event; true when it was set.
  virtual bool WaitStop(long ms) = 0;
  // Asks the recorder to close the channel's recording file (1 when it answered).
  virtual int CloseChannelFile(long channel) = 0;
  // Raw text on the connection (1 when all of it went out), and a whole HTML reply.
  virtual int SendText(const char* text) = 0;
  virtual int SendHTML(const char* status, const char* text, int flag) = 0;
};

// "get /playback?" except cmd=GETIMAGES; replyText receives the reply text.
int ParserPlaybackCommand(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client,
                          CString& replyText);
// "get /playback?" with cmd=GETIMAGES: the push; replyText receives the last reply text.
int PlaybackImages(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client, CString& replyText);
// One image of a GETIMAGES push (frame 0-based); 0 when the connection failed.
int GetPlaybackImages(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client, long& frame,
                      int first, CString& replyText);
// The fast-play multiplier of a step: 5 -> 1, 10 -> 2, 20 -> 3, 50 -> 4, 100 -> 5, sign kept;
// any other step 0.
int GetNewStep(int step);
// The key-frame interval of the request's session; 0 when unknown.
int GetKeyFrameInterval(CHTTPRequest& request, CHTTPPlaybackManager& table);
// Asks the data service on 127.0.0.1:port to close the channel's recording file; 1 when it
// answered with content.
int CloseChannelFile(long channel, unsigned int port);
// The reply text, as a JSONP call when callback is not empty.
CString PlaybackReplyText(const CString& callback, const CString& text);
