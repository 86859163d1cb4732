/*
 * Splits a channel into its group of four: channel 6 gives first channel 4 and position 2.
 */
#include "common/settings/KestrelChannel.h"

long GetKESTRELChannel(long channel) { return channel & ~3L; }
long GetKESTRELQuad(long channel) { return channel % 4; }
