// Small routines over NUL-terminated byte strings. Characters compare as plain
// bytes; no locale is consulted. Positions are 1-based, 0 meaning not found.
// None of them checks the room of a buffer it writes into.
#pragma once

// Exit status of a fatal stop (a used slot given to newstr, the line reader's
// discard limit): never 0, so that scripts can tell it from success.
constexpr int FATAL_STATUS = -2;

// Copies at most n characters of src to dest and terminates it (n + 1 bytes).
// A null dest gives null; a null src leaves dest untouched.
char *copymax(char *dest, const char *src, int n);

// Prints msg as a printf format (when not null or empty) and ends the process
// with status, flushing every open stream.
[[noreturn]] void fatalexit(const char *msg, int status);

// Appends c to s; s needs room for its length plus 2 bytes.
char *appendchar(char *s, char c);

// Stores a heap copy of s in *slot (which must hold null) and returns it;
// null when s is null or memory runs out. A used slot is a fatal stop.
char *newstr(char **slot, const char *s);

// Removes the trailing run of c from s.
char *trimtrail(char *s, char c);

// Replaces every a in s by b, up to the end s had on entry.
char *replacechar(char *s, char a, char b);

// 1-based position of the first c in s; 0 when absent, s null or c NUL.
int charpos(const char *s, char c);

// Removes the characters of set from both ends of s, in place.
// Null when s or set is null; s unchanged when no memory is left.
char *trimchars(char *s, const char *set);
