// Pan-tilt-zoom requests: the rights checks, the choice of camera-control command and the
// key:value reply (optionally wrapped as a JSONP call).
#pragma once

#include <functional>

#include "compat/strings/CString.h"

class CHTTPRequest;

// Parameters of "get /ptz?" as read from the request.
struct PTZCommandParams {
  CString callback;  // "boldintegration=" (URL character set)
  long camera = 0;   // 1-based
  long pan = 0, tilt = 0, zoom = 0, iris = 0, focus = 0;  // signed speeds
  long gotopreset = 0, setpreset = 0;                     // 1-based, 0 = none
  // False when a speed or preset lies outside what the camera-control service takes (32 bits):
  // the command is then refused, never sent with a value cut down.
  bool inRange = true;
};

// "boldintegration=", "camera=", the signed speeds "pan=", "tilt=", "zoom=", "iris=",
// "focus=", "gotopreset=" and "setpreset=".
PTZCommandParams ReadPTZCommandParams(CHTTPRequest& request);

// Result codes of the request dispatch for a pan-tilt-zoom request.
constexpr int PTZ_RESULT_PAGE = 9;    // the reply text goes inside the message page
constexpr int PTZ_RESULT_JSONP = 17;  // the reply text is the body

// Checks the rights, sends the command to the camera-control service on 127.0.0.1:port
// (5000 ms, no reply read) and fills replyText. cameraControlRight is the user's "ptz" right,
// cameraRights the 32 per-camera rights, isChannelRunning tells whether a 0-based channel's
// live stream runs. A callback outside [A-Za-z0-9_.$] is refused without sending anything.
int ParserPTZCommand(const PTZCommandParams& params, int cameraControlRight, const int cameraRights[32],
                     const std::function<bool(long)>& isChannelRunning, unsigned int port, CString& replyText);
