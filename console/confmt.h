// Formatting for the console's direct output, shared by both platforms.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats fmt with ap as vsnprintf does and hands the whole text to emit, after
// flushing the standard output so that what it holds comes first. Nothing is
// emitted when the formatting fails or no memory is left for a long text.
void emitformatted(void (*emit)(const char *text, size_t len), const char *fmt, va_list ap);
