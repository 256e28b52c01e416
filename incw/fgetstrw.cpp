// The line reader. One getc per byte through the stream's own buffer, no
// push-back, no look-ahead, no allocation: the capacity is tested before every
// read, so no byte is ever taken that does not fit.
#include "incw/fgetstrw.h"

#include "incw/strhelp.h"

// A stream read by one thread only pays nothing for locking: take the
// unlocked read where the C library has one (no other thread of the tool ever
// touches a stream the line reader reads).
#if defined(CORVALEN_HAVE_GETC_UNLOCKED)
#define GETBYTE(fp) getc_unlocked(fp)
#elif defined(CORVALEN_HAVE_GETC_NOLOCK)
#define GETBYTE(fp) _getc_nolock(fp)
#else
#define GETBYTE(fp) getc(fp)
#endif

namespace {

// Where the reader's fatal message says it gave up.
const char SOURCE_NAME[] = "d:\\incw\\fgetstrw";

// Strip mode: reads and drops the rest of the line. Returns the byte that ended
// it (10 or 255) or EOF. The read returns EOF whenever it leaves the stream's
// end-of-file indicator set (the C library's rule for getc), so testing the byte
// covers the indicator without a call per byte.
int discardrest(FILE *fp)
{
    long dropped = 0;
    for (;;) {
        int c = GETBYTE(fp);
        if (c == '\n' || c == 0xFF || c == EOF)
            return c;
        if (++dropped >= DISCARD_LIMIT) {
            printloopfatal();
            fatalexit(nullptr, FATAL_STATUS);
        }
    }
}

}  // namespace

void printloopfatal()
{
    printf("Fatal loop error in %s:fgetstr()\n", SOURCE_NAME);
}

int fgetstr(char *buf, int cap, FILE *fp, int tabwidth, int strip)
{
    if (buf == nullptr)
        return 0;
    buf[0] = '\0';
    char *p = buf;
    int c = 0;
    if (cap > 0) {
        char *const end = buf + cap;
        do {
            c = GETBYTE(fp);
            // Nearly every byte of a text lies above CR: one test stores it.
            if (c > '\r') {
                *p++ = static_cast<char>(c);
            } else if (c == '\t' && tabwidth > 0) {
                for (int k = 0; k < tabwidth && p < end; k++)
                    *p++ = ' ';
            } else if (c == EOF || c == '\n') {
                break;
            } else if (c != '\r') {
                *p++ = static_cast<char>(c);
            }
        } while (p < end);
    }
    if (strip && c != '\n')
        c = discardrest(fp);
    *p = '\0';
    if (c == EOF && p > buf)
        return '\n';
    return c;
}
