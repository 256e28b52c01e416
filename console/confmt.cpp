/*
 * Formats printf-style text in a 512-byte stack buffer, formats it again on the heap at the
 * reported length when it does not fit, then hands it to the emit callback.
 */
#include "console/confmt.h"

#include <cstdio>
#include <cstdlib>

void emitformatted(void (*emit)(const char *text, size_t len), const char *fmt, va_list ap)
{
    char small[512];
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs this copy.
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    char *text = small;
    if (n >= static_cast<int>(sizeof small)) {
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (text != nullptr)
            vsnprintf(text, static_cast<size_t>(n) + 1, fmt, again);
    }
    va_end(again);
    if (n < 0 || text == nullptr)
        return;
    fflush(stdout);
    emit(text, static_cast<size_t>(n));
    if (text != small)
        free(text);
}
