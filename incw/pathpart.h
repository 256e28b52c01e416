// Taking path texts apart and completing them. These work on the text alone:
// no file system access, no letter-case changes. Backslash and forward slash
// both separate (each routine says where); where the platform has drives
// (DRIVES in pathconv.h), a colon marks one. Elsewhere a colon is an ordinary
// character, and basepart, which takes bare file names, splits at nothing.
//
// dirpart, namepart and basepart return pointers into static buffers of their
// own (PATHROOM bytes each). The next call of the same routine overwrites
// its buffer; the three buffers are distinct. Not reentrant.
#pragma once

// Appends c to s unless s is null or empty, is a bare drive ("C:"), or already
// ends in a backslash or a forward slash. s needs room for one more character.
char *addslash(char *s, char c);

// 1-based position of the last c in s; 0 when absent or s is null.
int lastcharpos(const char *s, char c);

// Directory part of path: null for a null or empty path; otherwise the buffer,
// empty when the path has no directory part or holds PATHCAP characters or more.
// Splits at the last backslash, or at the last forward slash when there is no
// backslash; a drive root keeps its separator, other directories lose their
// trailing run of backslashes and then of forward slashes.
char *dirpart(const char *path);

// Last component of path (never null): the text after the last backslash, or
// after the last forward slash when there is no backslash, cut to PATHCAP
// characters. Empty for a null or empty path and for exactly "." or "..".
char *namepart(const char *path);

// name without its extension (never null): everything from the last dot on is
// removed; backslash and colon end a directory or drive prefix. Empty when name
// ends in a backslash or a colon, or when its only dot is its first character.
// A longer result than PATHCAP characters is cut to PATHCAP.
char *basepart(const char *name);
