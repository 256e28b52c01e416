// Wildcard matching of a file name against a pattern, for the directory
// enumeration where the platform has no matching of its own.
#pragma once

// True when name matches pattern: '*' matches any run of characters (dots
// included, also none), '?' exactly one character, anything else itself with
// its letter case. There are no brackets and no escapes. As on Windows, the
// pattern "*.*" matches every name, with or without a dot. A null pattern or
// name matches nothing.
bool wildmatch(const char *pattern, const char *name);
