// The one rule that turns a request's 0-based channel value into a camera slot. Values from
// 10000 up name the same cameras again (a stream offset in the ten-thousands), so the check of
// a request, the rights and the feed lookup all take the value modulo 10000.
#pragma once

// The camera slot of a 0-based channel value; -1 for a negative value (no camera).
inline long ChannelIndex(long channel) { return channel < 0 ? -1 : channel % 10000; }
