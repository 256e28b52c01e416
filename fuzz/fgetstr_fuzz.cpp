// Fuzzes the line reader against a small model of its results, written from
// what a call must leave behind rather than from the reader's loop: for every
// call on a real stream, the stored bytes, the result, the stream position and
// the end-of-file indicator must be what the model says.
//
// Input: one byte of settings, then the stream's content.
//   bits 0-2: capacity (-1, 0, 1, 2, 3, 4, 16, 1024)
//   bits 3-5: tab width (-1, 0, 1, 2, 3, 4, 8, 20)
//   bit 6:    strip mode
#include "incw/fgetstrw.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int CAPS[] = {-1, 0, 1, 2, 3, 4, 16, 1024};
const int TABS[] = {-1, 0, 1, 2, 3, 4, 8, 20};

// Longer inputs could reach the discard limit, which ends the process.
constexpr size_t MAXINPUT = 100000;

struct Outcome {
    std::string stored;
    int result = 0;
    size_t pos = 0;     // stream position after the call
    bool eof = false;   // end-of-file indicator after the call
};

// What the bytes of a line become when stored.
std::string expand(unsigned char b, int tabwidth)
{
    if (b == '\r')
        return "";
    if (b == '\t' && tabwidth > 0)
        return std::string(static_cast<size_t>(tabwidth), ' ');
    return std::string(1, static_cast<char>(b));
}

// Strip mode after the stored part: the rest of the line up to a line feed or
// a 0xFF byte (consumed) or the end of the input.
void discard(const std::string &in, Outcome *o)
{
    size_t end = in.find_first_of(std::string("\n\xff", 2), o->pos);
    if (end == std::string::npos) {
        o->pos = in.size();
        o->eof = true;
        o->result = o->stored.empty() ? EOF : '\n';
    } else {
        o->pos = end + 1;
        o->result = static_cast<unsigned char>(in[end]) == 0xFF ? 0xFF : '\n';
    }
}

Outcome model(const std::string &in, size_t pos, bool eof, int cap, int tabwidth, bool strip)
{
    Outcome o;
    o.pos = pos;
    o.eof = eof;
    if (cap <= 0) {
        if (strip)
            discard(in, &o);
        return o;   // wrap mode: nothing read, result 0
    }
    const size_t room = static_cast<size_t>(cap);
    for (size_t i = pos; i < in.size(); i++) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == '\n') {   // the line ends before the buffer is full
            o.pos = i + 1;
            o.result = '\n';
            return o;
        }
        o.stored += expand(b, tabwidth);
        if (o.stored.size() >= room) {   // full: the byte that filled it was the last read
            o.stored.resize(room);
            o.pos = i + 1;
            o.result = b;
            if (strip)
                discard(in, &o);
            return o;
        }
    }
    // End of input inside the line (or at its start).
    o.pos = in.size();
    o.eof = true;
    o.result = o.stored.empty() ? EOF : '\n';
    return o;
}

[[noreturn]] void mismatch(const char *what, int call)
{
    fprintf(stderr, "fgetstr differs from the model in %s at call %d\n", what, call);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > MAXINPUT)
        return 0;
    const int cap = CAPS[data[0] & 7];
    const int tabwidth = TABS[(data[0] >> 3) & 7];
    const bool strip = (data[0] & 0x40) != 0;
    const std::string in(reinterpret_cast<const char *>(data + 1), size - 1);

    // A real stream over the bytes; an empty one from /dev/null, since
    // fmemopen may refuse a size of 0.
    FILE *fp = in.empty() ? fopen("/dev/null", "rb")
                          : fmemopen(const_cast<char *>(in.data()), in.size(), "rb");
    if (fp == nullptr)
        abort();

    // Exactly the room the reader may use, so that the address sanitizer sees
    // any byte written past it.
    const size_t bufsize = cap > 0 ? static_cast<size_t>(cap) + 1 : 1;
    char *buf = static_cast<char *>(malloc(bufsize));

    size_t pos = 0;
    bool eof = false;
    // Every call consumes at least one byte or meets the end; a few more calls
    // check that the end stays the end.
    const int calls = static_cast<int>(in.size()) + 3;
    for (int call = 0; call < calls; call++) {
        Outcome want = model(in, pos, eof, cap, tabwidth, strip);
        memset(buf, 0x5A, bufsize);
        int got = fgetstr(buf, cap, fp, tabwidth, strip);
        if (got != want.result)
            mismatch("the result", call);
        if (memcmp(buf, want.stored.data(), want.stored.size()) != 0 ||
            buf[want.stored.size()] != '\0')
            mismatch("the stored bytes", call);
        if (ftell(fp) != static_cast<long>(want.pos))
            mismatch("the stream position", call);
        if ((feof(fp) != 0) != want.eof)
            mismatch("the end-of-file indicator", call);
        pos = want.pos;
        eof = want.eof;
        if (cap <= 0 && !strip)
            break;   // reads nothing; once is enough
    }

    if (fgetstr(nullptr, cap, fp, tabwidth, strip) != 0)
        mismatch("the result for a null buffer", -1);

    free(buf);
    fclose(fp);
    return 0;
}
