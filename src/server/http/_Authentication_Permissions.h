// The feature rights of a logged-in user, in the order the login fills them.
#pragma once

struct _Authentication_Permissions {
  int viewlive = 0;
  int viewplayback = 0;
  int ptz = 0;
  int relay = 0;
  int alarm = 0;
  int poslive = 0;
  int audiolive = 0;
  int audioplayback = 0;
  int audioexport = 0;
  int audiotalk = 0;
};
