/*
 * Turns a pan-tilt-zoom HTTP request into one camera-control command. ReadPTZCommandParams gathers
 * and range-checks the query values. ParserPTZCommand then checks the callback name, the user's
 * rights and the camera, picks one command, sends it without reading a reply, and builds the reply
 * text. The return value tells the dispatcher whether that text is a page body or a JSONP call.
 */
#include "server/local/PTZCommand.h"

#include <climits>

#include "common/util/StrFormat.h"
#include "recorder/wire/CFastRequest.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/CHTTPResponse.h"
#include "server/http/ConvertParam.h"
#include "server/local/LocalServiceRequest.h"

namespace {

constexpr unsigned int PTZ_TIMEOUT_MS = 5000;
constexpr long CMD_GOTO_PRESET = 41;
constexpr long CMD_SET_PRESET = 44;
constexpr long CMD_START_PTZ = 46;
constexpr long CMD_STOP_PTZ = 48;

// Builds a reply holding only an error description. Every refusal and failure below uses it.
std::string FailedReply(const char* error) {
  CHTTPResponse response;
  response.AddErrorDescription(error);
  return response.GetResponse().GetString();
}

}  // namespace

PTZCommandParams ReadPTZCommandParams(CHTTPRequest& request) {
  PTZCommandParams p;
  p.callback = ReadURLParam(request, "boldintegration");
  p.camera = request.GetParamLong("camera=", 0, 0, PARAM_SEARCH_LIMIT);
  // The call comes before the &&, so every parameter is still read after one has failed. One bad
  // value keeps inRange false for the whole request.
  auto speed = [&](const char* key, long& out) {
    p.inRange = request.GetParamLongInRange(key, 0, -INT_MAX, INT_MAX, 1, PARAM_SEARCH_LIMIT, out) && p.inRange;
  };
  // Unlike speeds, presets take no negative values.
  auto preset = [&](const char* key, long& out) {
    p.inRange = request.GetParamLongInRange(key, 0, 0, INT_MAX, 0, PARAM_SEARCH_LIMIT, out) && p.inRange;
  };
  speed("pan=", p.pan);
  speed("tilt=", p.tilt);
  speed("zoom=", p.zoom);
  speed("iris=", p.iris);
  speed("focus=", p.focus);
  preset("gotopreset=", p.gotopreset);
  preset("setpreset=", p.setpreset);
  return p;
}

int ParserPTZCommand(const PTZCommandParams& p, int cameraControlRight, const int cameraRights[32],
                     const std::function<bool(long)>& isChannelRunning, unsigned int port, CString& replyText) {
  const bool jsonp = !p.callback.IsEmpty();
  if (jsonp && !IsSafeCallbackName(p.callback)) {
    replyText = FailedReply("Invalid callback name!").c_str();
    return PTZ_RESULT_PAGE;
  }

  std::string text;
  // camera= is 1-based: camera=1 gives channel 0, and a missing camera (0) gives -1, which the
  // camera check refuses.
  const long channel = p.camera - 1;
  // The checks run in this order, so the first failing one names the error: control right, camera
  // number and running stream, per-camera right, parameter range.
  if (!cameraControlRight) {
    text = FailedReply("You do not have camera control permission!");
  } else if (channel < 0 || channel >= 32 || !isChannelRunning(channel)) {
    text = FailedReply("Invalid camera!");
  } else if (!cameraRights[channel]) {
    text = FailedReply("You do not have permission for this camera!");
  } else if (!p.inRange) {
    text = FailedReply("Invalid PTZ parameter!");
  } else {
    CFastRequest request;
    // Only one command is sent: a set-preset wins over a go-to-preset, which wins over movement.
    // All speeds at 0 stops movement. Presets go out 0-based, e.g. setpreset=3 sends Preset 2.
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

    // No reply parser is passed, so OK means the request was written whole, and NoReply cannot
    // come back. NotSent falls to the default.
    switch (LocalServiceRequest(port, request, PTZ_TIMEOUT_MS, nullptr)) {
      case ELocalServiceResult::OK:
      {
        CHTTPResponse response;
        // The reply echoes the request values, with the camera 1-based again.
        response.AddResponse("camera", static_cast<unsigned int>(channel + 1));
        response.AddResponse("pan", static_cast<unsigned int>(p.pan));
        response.AddResponse("tilt", static_cast<unsigned int>(p.tilt));
        response.AddResponse("zoom", static_cast<unsigned int>(p.zoom));
        response.AddResponse("iris", static_cast<unsigned int>(p.iris));
        response.AddResponse("focus", static_cast<unsigned int>(p.focus));
        response.AddResponse("gotopreset", static_cast<unsigned int>(p.gotopreset));
        response.AddResponse("setpreset", static_cast<unsigned int>(p.setpreset));
        text = response.GetResponse().GetString();
        break;
      }
      case ELocalServiceResult::NotConnected:
        text = FailedReply(
            str::Format<char>("Failed to connect camera control port %s:%u.", LOCAL_SERVICE_HOST, port).c_str());
        break;
      default:
        text = FailedReply("Failed to send PTZ command.");
        break;
    }
  }

  // The callback passed IsSafeCallbackName above; the text is placed between double quotes as it
  // stands.
  if (jsonp) {
    replyText = str::Format<char>("%s(\"%s\")", p.callback.GetString(), text.c_str()).c_str();
    return PTZ_RESULT_JSONP;
  }
  replyText = text.c_str();
  return PTZ_RESULT_PAGE;
}
