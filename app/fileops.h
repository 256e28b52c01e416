// File operations of the platform, as the conversion run needs them.
#pragma once

#include <cstdio>

// Deletes a file, never a directory. 0 on success.
int removefile(const char *path);

// Renames from as to, never replacing an entry that exists at to. 0 on success.
int renamenoreplace(const char *from, const char *to);

// Writes the current directory into buf (room for size bytes). 0 on success;
// non-zero, buf empty, when it does not fit or cannot be had.
int currentdir(char *buf, int size);

// Non-zero when path names an existing entry of any kind.
int pathexists(const char *path);

// Gives the open output file the permission bits of the file at from, where
// the platform has such bits. 0 on success.
int keepmode(const char *from, FILE *to);
