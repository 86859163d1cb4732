// sysevent-post NAME...: posts each global event name to every subscribed process.
#include <cstdio>

#include "SysEvents.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s NAME...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) printf("%s: %d process(es)\n", argv[i], SysEventsPost(argv[i]));
  return 0;
}
