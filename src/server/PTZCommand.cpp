/*
 * Turns a camera-control request into one asynchronous command to the local recorder service and
 * builds a key:value reply text. Checks run in a fixed order: callback name, control right, camera
 * range and running state, then the per-camera right. The first check that fails becomes the
 * reply, and no command is sent. The command chosen is, in order of precedence, set preset, go to
 * preset, start movement when any speed is nonzero, else stop. With a callback the text is wrapped
 * as callback("text") and PTZ_RESULT_JSONP is returned; otherwise it is returned as a page.
 */
#include "server/PTZCommand.h"

#include "common/StrFormat.h"
#include "recorder/CFastRequest.h"
#include "server/ConvertParam.h"
#include "server/LocalServiceRequest.h"

namespace {

// The local service call waits at most 5 s.
constexpr unsigned int PTZ_TIMEOUT_MS = 5000;
constexpr long CMD_GOTO_PRESET = 41;
constexpr long CMD_SET_PRESET = 44;
constexpr long CMD_START_PTZ = 46;
constexpr long CMD_STOP_PTZ = 48;

// The key:value reply text of the playback and camera-control commands.
std::string FailedReply(const char* error) { return std::string("result:failed,error:") + error; }

}  // namespace

int ParserPTZCommand(const PTZCommandParams& p, int cameraControlRight, const int cameraRights[32],
                     const std::function<bool(long)>& isChannelRunning, unsigned int port, CString& replyText) {
  const bool jsonp = !p.callback.IsEmpty();
  // A rejected callback name gets a plain page, so the name is never echoed into script.
  if (jsonp && !IsSafeCallbackName(p.callback)) {
    replyText = FailedReply("Invalid callback name!").c_str();
    return PTZ_RESULT_PAGE;
  }

  std::string text;
  // Cameras are 1-based in the request: camera=1 is channel 0, and camera=0 gives -1, which is
  // rejected as an invalid camera.
  const long channel = p.camera - 1;
  if (!cameraControlRight) {
    text = FailedReply("You do not have camera control permission!");
  } else if (channel < 0 || channel >= 32 || !isChannelRunning(channel)) {
    text = FailedReply("Invalid camera!");
  } else if (!cameraRights[channel]) {
    text = FailedReply("You do not have permission for this camera!");
  } else {
    CFastRequest request;
    // Presets are 1-based in the request and 0-based to the service: setpreset=3 sends Preset 2. A
    // set outranks a go-to in the same request.
    if (p.setpreset != 0) {
      request.ServerCommand(CMD_SET_PRESET);
      request.AddParam("Preset", p.setpreset - 1);
    } else if (p.gotopreset != 0) {
      request.ServerCommand(CMD_GOTO_PRESET);
      request.AddParam("Preset", p.gotopreset - 1);
    } else if (p.pan != 0 || p.tilt != 0 || p.zoom != 0 || p.iris != 0 || p.focus != 0) {
      request.ServerCommand(CMD_START_PTZ);
      request.AddParam("PanSpeed", p.pan);
      request.AddParam("TiltSpeed", p.tilt);
      request.AddParam("ZoomSpeed", p.zoom);
      request.AddParam("IrisSpeed", p.iris);
      request.AddParam("FocusSpeed", p.focus);
    } else {
      request.ServerCommand(CMD_STOP_PTZ);
    }
    request.AddParam("CameraNumber", channel);
    request.AddParam("Async", "True");

    switch (LocalServiceRequest(port, request, PTZ_TIMEOUT_MS, nullptr)) {
      case ELocalServiceResult::OK:
        // The reply echoes the camera 1-based along with every requested value.
        text = str::Format<char>("camera:%ld,pan:%ld,tilt:%ld,zoom:%ld,iris:%ld,focus:%ld,gotopreset:%ld,"
                                 "setpreset:%ld,result:ok",
                                 channel + 1, p.pan, p.tilt, p.zoom, p.iris, p.focus, p.gotopreset, p.setpreset);
        break;
      // Only a failed connection names the host and port; every other failure gets the generic
      // message.
      case ELocalServiceResult::NotConnected:
        text = FailedReply(
            str::Format<char>("Failed to connect camera control port %s:%u.", LOCAL_SERVICE_HOST, port).c_str());
        break;
      default:
        text = FailedReply("Failed to send PTZ command.");
        break;
    }
  }

  if (jsonp) {
    replyText = str::Format<char>("%s(\"%s\")", p.callback.GetString(), text.c_str()).c_str();
    return PTZ_RESULT_JSONP;
  }
  replyText = text.c_str();
  return PTZ_RESULT_PAGE;
}
