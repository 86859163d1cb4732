/*
 * Answers the playback commands of an HTTP request. ParserPlaybackCommand checks the JSONP
 * callback name and the server load, then RunCommand dispatches on the upper-cased cmd.
 * PlaybackImages runs the GETIMAGES push and sends one picture per round through
 * GetPlaybackImages. Commands on an existing session take a reference with GetSession and give it
 * back with RemoveSession when done. Commands that read or send pictures hold the session's
 * command lock. PAUSE and CHANGESTEP do not take that lock, so they can run while a push on the
 * same session holds it.
 */
#include "server/playback/PlaybackCommand.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/util/CException.h"
#include "compat/system/CMemBuf.h"
#include "compat/time/COleDateTimeSpan.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "server/playback/CHTTPPlaybackManager.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/CHTTPResponse.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/http/ConvertParam.h"
#include "server/local/LocalServiceRequest.h"
#include "server/local/SearchWindow.h"

namespace {

constexpr const char* kSource = "RemoteSessionHTTP";
// A smart-search mask longer than this selects the search described by the request.
constexpr int kPlainMaskLength = 329;
// The shortest wait between two rounds of a push that stands still.
constexpr long kStandStillMs = 33;

using SessionPtr = std::shared_ptr<CHTTPPlaybackSession>;

long Param(CHTTPRequest& request, const char* name, long fallback, int allowNegative = 0) {
  return request.GetParamLong(name, fallback, allowNegative, PARAM_SEARCH_LIMIT);
}

// The fast-play step of a request: it is kept in 32 bits and its magnitude is taken, so it
// must fit and be negatable. A step outside gets this error instead of being narrowed.
constexpr long kMaxStep = INT32_MAX;
constexpr const char* kInvalidStep = "Invalid step, should be in range from -2147483647 to 2147483647";

// A step that is absent reads as 1. False when the value lies outside ±kMaxStep; callers answer
// that with kInvalidStep.
bool ReadStep(CHTTPRequest& request, long& step) {
  return request.GetParamLongInRange("step=", 1, -kMaxStep, kMaxStep, 1, PARAM_SEARCH_LIMIT, step) != 0;
}

CString Format(const char* format, long n) {
  CString s;
  s.Format(format, n);
  return s;
}

// The session of a command that names one, with one reference; empty (with the table's error)
// when it is unknown or shows a camera the user may not see, which reads the same.
SessionPtr TakeSession(CHTTPPlaybackManager& table, IPlaybackClient& client, long id, CHTTPResponse& reply) {
  // The lookup takes one reference, and on refusal it is given back at once. The reply gets the
  // same "Can not find session" text an unknown id gets, so the two cannot be told apart. Only
  // sessions with a channel of 0 or above are checked against camera rights.
  SessionPtr session = table.GetSession(id, &reply);
  if (session && session->Channel() >= 0 && !client.HasCameraRight(session->Channel())) {
    table.RemoveSession(id, nullptr);
    reply.AddErrorDescription(Format("Can not find session %ld.", id));
    return nullptr;
  }
  return session;
}

// raw selects the writer that sends the buffer as it is. Either send releases the image, so
// callers must not touch it afterwards.
int SendOne(IPlaybackClient& client, CMemBuf* image, int raw, const CString& prefix) {
  return raw ? client.SendRawImage(image, 1, prefix) : client.SendImage(image, 1, prefix);
}

void StartSession(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client,
                  CHTTPResponse& reply) {
  // camera= is 1-based in the request, so the default 1 is channel 0. Rights are checked before a
  // session is made, so a refused camera leaves no session behind.
  const long channel = Param(request, "camera=", 1) - 1;
  const long isUtc = Param(request, "isutctime=", 0);
  if (!client.HasCameraRight(channel)) {
    reply.AddErrorDescription("No frame found.");
    return;
  }
  // An id of -1 asks the table for a new session; its id is what NEWsession returns.
  SessionPtr session = table.GetSession(-1, &reply);
  if (!session) return;
  session->SetChannel(channel);
  session->SetPlayPause(1);
  client.CloseChannelFile(channel);
  const SearchWindow window = ReadSearchWindow(request);
  // With the default ten-character mask the time window decides the search. Only a mask longer
  // than kPlainMaskLength hands the whole request to the session's own search.
  const CString mask = request.GetParamString("smartsearchmask=", "0123456789");
  const unsigned int total = mask.GetLength() > kPlainMaskLength
                                 ? session->SearchFootage(request)
                                 : session->SearchFootage(channel, window.from, window.to, isUtc == 1);
  session->SetTotalFrames(total);
  reply.AddResponse("NEWsession", static_cast<unsigned int>(session->Id()));
  reply.AddResponse("totalframes", total);
  // An empty search still returns the new session and totalframes 0, along with the error text.
  if (total == 0) reply.AddErrorDescription("No frame found.");
}

int GetImage(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client, long id,
             CHTTPResponse& reply) {
  // frame= is 1-based, so the default 1 asks for frame 0; keepstate defaults to on.
  const long keepState = Param(request, "keepstate=", 1);
  long frame = Param(request, "frame=", 1) - 1;
  const long raw = Param(request, "raw=", 0);
  const long andTime = Param(request, "andTime=", 0);
  client.ReadImageParameters();
  SessionPtr session = TakeSession(table, client, id, reply);
  if (!session) return PLAYBACK_RESULT_TEXT;
  int result = PLAYBACK_RESULT_SENT;
  {
    // The lock is held while the picture is read and sent. A GETIMAGES push holds the same lock
    // for its whole run, so this waits until that push ends.
    ScopedLock command(session->CommandLock());
    // Stepping and playing are stopped so a single picture request leaves the session paused.
    session->SetStep(0);
    session->SetPlayPause(0);
    CString info;
    CMemBuf* image = session->GetImage(frame, info, &reply, raw, keepState >= 1);
    // A missing picture is answered as reply text instead of an image.
    if (!image) {
      result = PLAYBACK_RESULT_TEXT;
    } else if (client.SendImageResponse()) {
      SendOne(client, image, raw, andTime ? info : CString());
    } else {
      CMemBuf::DestroyInstance(image);
    }
  }
  table.RemoveSession(id, nullptr);
  return result;
}

int GetThumbnail(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client,
                 CHTTPResponse& reply) {
  const long raw = Param(request, "raw=", 1);
  const long channel = Param(request, "camera=", 1) - 1;
  CDateTime time = request.GetParamDateTime("time=");
  const long isUtc = Param(request, "isutctime=", 0);
  if (!client.HasCameraRight(channel)) {
    reply.AddErrorDescription("No frame found.");
    return PLAYBACK_RESULT_TEXT;
  }
  SessionPtr session = table.GetSession(-1, &reply);
  if (!session) return PLAYBACK_RESULT_TEXT;
  // Like STARTSESSION, but the session serves only this one picture. It is given back by its own
  // id at the end, whether or not a picture was found.
  session->SetChannel(channel);
  client.CloseChannelFile(channel);
  int result = PLAYBACK_RESULT_TEXT;
  // The search covers five seconds on each side of time=, so 12:00:00 looks at 11:59:55 to
  // 12:00:05. FindFrameFromTime then picks the frame within that footage.
  const COleDateTimeSpan margin(0, 0, 0, 5);
  const unsigned int total = session->SearchFootage(channel, time - margin, time + margin, isUtc == 1);
  session->SetTotalFrames(total);
  if (total == 0) {
    reply.AddErrorDescription("No frame found.");
  } else {
    session->SetStep(0);
    session->SetPlayPause(0);
    long frame = session->FindFrameFromTime(time, nullptr, isUtc == 1);
    if (frame < 0) {
      reply.AddErrorDescription("No frame found.");
    } else {
      CString info;
      // raw defaults to 1 here, unlike GETIMAGE, and keepState is always on.
      if (CMemBuf* image = session->GetImage(frame, info, &reply, raw, 1)) {
        result = PLAYBACK_RESULT_SENT;
        if (client.SendImageResponse())
          SendOne(client, image, raw, CString());
        else
          CMemBuf::DestroyInstance(image);
      }
    }
  }
  table.RemoveSession(session->Id(), nullptr);
  return result;
}

int RunCommand(const CString& cmd, CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client,
               CHTTPResponse& reply) {
  // STARTSESSION is the only command that needs no session= id.
  if (cmd == "STARTSESSION") {
    StartSession(request, table, client, reply);
    return PLAYBACK_RESULT_TEXT;
  }
  const long id = Param(request, "session=", 0);
  if (cmd == "STOPSESSION") {
    // Another user's session reads as unknown.
    SessionPtr session = table.GetSession(id, nullptr);
    // The lookup's reference is given back at once; only the final RemoveSession is given the
    // reply.
    if (session) table.RemoveSession(id, nullptr);
    if (!session || (session->Channel() >= 0 && !client.HasCameraRight(session->Channel()))) {
      reply.AddErrorDescription(Format("Session %ld not found.", id));
      return PLAYBACK_RESULT_TEXT;
    }
    // Step 0 and pause go through the table, whose Step and IsPlay the push loop checks each
    // round.
    table.SetStep(id, 0);
    table.SetPlayPause(id, 0);
    table.RemoveSession(id, &reply);
    return PLAYBACK_RESULT_TEXT;
  }
  if (cmd == "GETIMAGE") return GetImage(request, table, client, id, reply);
  if (cmd == "GETTHUMBNAIL") return GetThumbnail(request, table, client, reply);
  // Any other command name is answered with an empty reply text.
  if (cmd != "FINDFRAME" && cmd != "GETMETA" && cmd != "CHANGESTEP" && cmd != "PAUSE" &&
      cmd != "GETKEYFRAMEINTERVAL")
    return PLAYBACK_RESULT_TEXT;
  long step = 0;
  // The step is checked before the session is touched, so a bad value changes nothing; for
  // example, step=3000000000 gets kInvalidStep.
  if (cmd == "CHANGESTEP" && !ReadStep(request, step)) {
    reply.AddErrorDescription(kInvalidStep);
    return PLAYBACK_RESULT_TEXT;
  }
  SessionPtr session = TakeSession(table, client, id, reply);
  if (!session) return PLAYBACK_RESULT_TEXT;
  if (cmd == "FINDFRAME") {
    CDateTime time = request.GetParamDateTime("time=");
    session->FindFrameFromTime(time, &reply, Param(request, "isutctime=", 0) == 1);
  } else if (cmd == "GETMETA") {
    // frame= is 1-based; when it is absent, the default -1 becomes -2.
    session->GetMeta(Param(request, "frame=", -1) - 1, &reply);
  } else if (cmd == "CHANGESTEP") {
    session->SetStep(step);
    reply.AddResponse("session", static_cast<unsigned int>(id));
    reply.AddResponse("step", static_cast<unsigned int>(step));
  } else if (cmd == "PAUSE") {
    session->SetPlayPause(0);
    session->SetStep(0);
    reply.AddResponse("session", static_cast<unsigned int>(id));
    reply.AddResponse("pause", 1u);
  } else {
    reply.AddResponse("session", static_cast<unsigned int>(id));
    // An interval not known (0) is an answer of its own, not a failure of the command.
    reply.AddResponse("interval", static_cast<unsigned int>(session->GetKeyFrameInterval(nullptr)));
  }
  table.RemoveSession(id, nullptr);
  return PLAYBACK_RESULT_TEXT;
}

}  // namespace

// With callback "cb" and text "a:1", the result is cb("a:1").
CString PlaybackReplyText(const CString& callback, const CString& text) {
  if (callback.IsEmpty()) return text;
  CString wrapped;
  wrapped.Format("%s(\"%s\")", static_cast<const char*>(callback), static_cast<const char*>(text));
  return wrapped;
}

// For example, -20 has magnitude 20, multiplier 3 and result -3; a step of 7 gives 0.
int GetNewStep(int step) {
  // Widened before the sign is dropped: the magnitude of the most negative int is no int.
  const long magnitude = step < 0 ? -static_cast<long>(step) : step;
  const int n = magnitude == 5 ? 1 : magnitude == 10 ? 2 : magnitude == 20 ? 3 : magnitude == 50 ? 4
                : magnitude == 100 ? 5 : 0;
  return step < 0 ? -n : n;
}

int ParserPlaybackCommand(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client,
                          CString& replyText) {
  // Upper-casing first makes the command name match regardless of case.
  CString cmd = request.GetParamString("cmd=", URL_CHAR_SET);
  cmd.MakeUpper();
  const CString callback = ReadURLParam(request, "boldintegration");
  CHTTPResponse reply;
  // The callback is checked before anything else, and a bad one is answered without JSONP
  // wrapping.
  if (!IsSafeCallbackName(callback)) {
    reply.AddErrorDescription("Invalid callback name!");
    replyText = reply.GetResponse();
    return PLAYBACK_RESULT_TEXT;
  }
  int fastMode = 0;
  // Under load (1 CPU, 2 memory) the request is refused as busy unless fast mode is on. In fast
  // mode only GETIMAGE gets the load picture for its cause, and every other command runs as usual.
  const int load = client.LoadState(fastMode);
  if (load != 0) {
    if (!fastMode) return PLAYBACK_RESULT_BUSY;
    if (cmd == "GETIMAGE") return load == 1 ? PLAYBACK_RESULT_CPU_PICTURE : PLAYBACK_RESULT_MEMORY_PICTURE;
  }
  int result = PLAYBACK_RESULT_TEXT;
  try {
    result = RunCommand(cmd, request, table, client, reply);
  } catch (CException* e) {
    delete e;
    LogOutputLevel(3, kSource, __LINE__, "ParserPlaybackCommand", "ORVEX Ignored Assert");
    result = PLAYBACK_RESULT_TEXT;
  } catch (const std::exception&) {
    LogOutputLevel(3, kSource, __LINE__, "ParserPlaybackCommand", "ORVEX Ignored Assert");
    result = PLAYBACK_RESULT_TEXT;
  }
  replyText = PlaybackReplyText(callback, reply.GetResponse());
  return result;
}

int GetPlaybackImages(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client, long& frame,
                      int first, CString& replyText) {
  const long id = Param(request, "session=", 0);
  const long keepState = Param(request, "keepstate=", 1);
  const long raw = Param(request, "raw=", 0);
  const CString callback = ReadURLParam(request, "boldintegration");
  client.ReadImageParameters();
  CHTTPResponse reply;
  SessionPtr session = TakeSession(table, client, id, reply);
  // With no session this returns 1 and sends nothing, so a missing session is not reported as a
  // failed connection.
  if (!session) return 1;
  int result = 1;
  // Only the first image of a push sends the reply header. A failed header gives 0, which ends the
  // push.
  if (first && !client.SendImageResponse()) {
    result = 0;
  } else {
    CString info;
    CMemBuf* image = session->GetImage(frame, info, &reply, raw, keepState >= 1);
    // A negative frame (the capped start of a session without frames) is loaded but never sent;
    // its buffer is released here.
    if (image && frame >= 0)
      result = SendOne(client, image, raw, info);
    else if (image)
      CMemBuf::DestroyInstance(image);
  }
  table.RemoveSession(id, nullptr);
  // A bad callback name drops the JSONP wrapping, not the reply.
  const CString name = IsSafeCallbackName(callback) ? callback : CString();
  replyText = PlaybackReplyText(name, reply.GetResponse());
  return result;
}

int GetKeyFrameInterval(CHTTPRequest& request, CHTTPPlaybackManager& table) {
  const long id = Param(request, "session=", 0);
  try {
    // This takes a second reference to a session the push already holds, and gives it back before
    // returning.
    SessionPtr session = table.GetSession(id, nullptr);
    if (!session) return 0;
    const int interval = session->GetKeyFrameInterval(nullptr);
    table.RemoveSession(id, nullptr);
    return interval;
  } catch (CException* e) {
    delete e;
  } catch (const std::exception&) {
  }
  // Reached only after an exception. The interval then reads 0, and the push then moves by the
  // plain step.
  LogOutputLevel(3, kSource, __LINE__, "GetKeyFrameInterval", "ORVEX Ignored Assert");
  return 0;
}

int PlaybackImages(CHTTPRequest& request, CHTTPPlaybackManager& table, IPlaybackClient& client, CString& replyText) {
  client.SetFps(10);
  const long id = Param(request, "session=", 0);
  // total bounds both the start frame and the loop.
  const long total = static_cast<long>(table.TotalFrames(id));
  const long start = Param(request, "frame=", 1);
  CHTTPResponse reply;
  long step = 1;
  // When absent, the step defaults to 1: forward, one frame a round.
  if (!ReadStep(request, step)) {
    reply.AddErrorDescription(kInvalidStep);
    replyText = reply.GetResponse();
    return PLAYBACK_RESULT_TEXT;
  }
  SessionPtr session = TakeSession(table, client, id, reply);
  if (!session) {
    // An unknown or expired session is answered as every other command answers it, not with
    // the login page (the client is logged in).
    const CString callback = ReadURLParam(request, "boldintegration");
    replyText = PlaybackReplyText(IsSafeCallbackName(callback) ? callback : CString(), reply.GetResponse());
    return PLAYBACK_RESULT_TEXT;
  }
  {
    ScopedLock command(session->CommandLock());
    // Raised first, then capped: a session without frames starts at -1, so the reply header
    // still goes out before the (empty) push ends.
    long current = start - 1;
    if (current < 0) current = 0;
    if (current > total - 1) current = total - 1;
    const long raw = Param(request, "raw=", 0);
    session->SetDisableFpsControl(Param(request, "disablefpscontrol=", 0) != 0 ? 1 : 0);
    table.SetStep(id, step);
    table.SetPlayPause(id, 1);
    // The first picture goes out as soon as it is loaded, whatever was played before.
    session->ResetPacing();
    // The key-frame interval matters only for raw pushes, where a fast-play step jumps whole
    // key-frame intervals.
    const int interval = raw == 1 ? GetKeyFrameInterval(request, table) : 0;
    long lastSent = -1;
    int first = 1;
    // Step and play are read again from the table each round, so a change made by another request
    // while this runs ends or steers the loop.
    while (current < total && table.Step(id) != 0 && table.IsPlay(id) != 0) {
      long sent = current;
      if (!GetPlaybackImages(request, table, client, sent, first, replyText)) break;
      lastSent = sent;
      step = table.Step(id);
      long delta = step;
      // For example, step 10 with an interval of 25 moves 2 × 25 = 50 frames a round, while step 1
      // moves one frame.
      if (raw == 1 && interval > 0 && step != 1) delta = GetNewStep(static_cast<int>(step)) * interval;
      // A step outside the fast-play table stands still: wait as long as between two frames
      // instead of sending the same frame again at once, until the client steers or stops.
      if (delta == 0 && client.WaitStop(kStandStillMs)) break;
      current = sent + delta;
      first = 0;
      // A backward step past frame 0 ends the push instead of going on.
      if (current < 0) break;
    }
    // After a normal end the step is cleared and the edge frame is sent if it was not the last one
    // sent. With 100 frames and step 30 from frame 0, the push sends 0, 30, 60 and 90, then frame
    // 99. When play was turned off, this is skipped.
    if (table.IsPlay(id)) {
      table.SetStep(id, 0);
      long frame = -1;
      if (step < 0 && lastSent != 0) frame = 0;
      if (step > 0 && lastSent != total - 1) frame = total - 1;
      if (frame >= 0) GetPlaybackImages(request, table, client, frame, 0, replyText);
    }
  }
  table.RemoveSession(id, nullptr);
  return PLAYBACK_RESULT_SENT;
}

int CloseChannelFile(long channel, unsigned int port) {
  // The reply's content is not read; the result only tells whether the local request returned OK
  // within CLOSE_CHANNEL_FILE_TIMEOUT_MS.
  CFastRequest request;
  request.ServerCommand(CMD_CLOSE_CHANNEL_FILE);
  request.AddParam("Channel", channel);
  CFastParser reply;
  return LocalServiceRequest(port, request, CLOSE_CHANNEL_FILE_TIMEOUT_MS, &reply) == ELocalServiceResult::OK ? 1 : 0;
}
