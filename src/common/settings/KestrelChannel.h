// Channels in groups of four, as the capture boards of the recorder number them.
#pragma once

long GetKESTRELChannel(long channel);  // first channel of its group: two low bits cleared
long GetKESTRELQuad(long channel);     // position in its group: channel % 4 (sign of the channel)
