// Caption overlay choices of one kind of camera, as the product root stores them.
#pragma once

struct HikCaptionSettings {
  int nInvertColor = 1;
  int nTransparent = 0;
  int nShowName = 0;
  int nShowTimestamp = 0;
  int nNameOffsetX = 2;
  int nNameOffsetY = 84;
  int nTimestampOffsetX = 2;
  int nTimestampOffsetY = 78;
  int nFontSize = 2;
};
