// Win32 _splitpath over '/' paths.
#pragma once

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// drive: always ""; dir: up to and including the last '/'; ext: from the last '.' after it,
// with the dot; name: between them. Each output is optional and takes at most its _MAX_
// size with the terminator (a longer part is cut), as Win32 callers size them.
void _splitpath(const char* path, char* drive, char* dir, char* name, char* ext);
