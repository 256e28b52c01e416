// Key codes from console key events (keycodes) and from terminal bytes
// (keyscan).
//
// The terminal's bytes that keyscan decodes, and the codes of the Windows
// console (KeyCode in console.h) that they give:
//   ESC [ row ; col R          the answer to ESC [ 6 n while one is due (a
//                              query sent and not yet answered: answerdue);
//                              otherwise with row 1 and col 2-16 F3 with the
//                              xterm modifier col (Shift+F3 is ESC [ 1 ; 2 R,
//                              0 86), else dropped. ESC ESC [ row ; col R
//                              while one is due: Esc, then the answer
//   ESC [ A / B / C / D, ESC O A / B / C / D
//                              Up Down Right Left           224 72/80/77/75
//   ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~    Home            224 71
//   ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~    End             224 79
//   ESC [ 5 ~ / 6 ~ / 2 ~ / 3 ~               PgUp PgDn Ins Del 224 73/81/82/83
//   ESC O P..S, ESC [ 11..15 ~, ESC [ [ A..E  F1-F5           0 59-63
//   ESC [ 17..21 ~                            F6-F10          0 64-68
//   ESC [ 23 ~ / 24 ~                         F11 F12         224 133/134
//   ESC [ 1 ; m A..H/P..S, ESC [ n ; m ~, ESC O m A..S
//                              xterm modifiers, m = 1 + Shift 1, Alt 2,
//                              Ctrl 4, Meta 8 (Meta as Alt). Shift keeps the
//                              codes; Ctrl and Alt give the conio codes
//                              (twocodes), Alt before Ctrl before Shift
//   ESC [ a..d, ESC O a..d     rxvt Shift+arrows, Ctrl+arrows
//   ESC [ n $ / ^ / @          rxvt Shift, Ctrl, Ctrl+Shift with key n
//   ESC ESC [ ..., ESC ESC O ...   rxvt Alt with a key
//   ESC [ Z                    Shift+Tab: the Tab character 9
//   ESC O j..y / M / X         keypad in application mode: * + , - . / 0-9,
//                              Enter 13, =
//   ESC c                      Alt with a character: the character c
//   ESC alone                  Esc 27, when nothing follows within the
//                              reader's short wait (timedout)
//   DEL 127                    Backspace 8;  NUL: 0 3 (Ctrl+2)
//   bytes 0x80-0xFF            a UTF-8 character of 2-4 bytes, read whole, is
//                              one key: its code point below 256 (a-grave gives
//                              224, the prefix, as on a Latin-1 console), else
//                              '?' 63; a byte that begins no well-formed UTF-8
//                              character is its own code (a Latin-1 terminal)
//   Any other ESC [ or ESC O sequence is read to its final byte and dropped.
#include "console/keydecode.h"

#include "console/console.h"

namespace {

constexpr unsigned char ESC = KEY_ESC;

// Windows scan codes of F11 and F12; the other two-code keys have their plain
// second code as scan code.
constexpr int SCANCODE_F11 = 87;
constexpr int SCANCODE_F12 = 88;

// The plain second code of the key with a Windows scan code; 0 for none.
int scankey(int scan)
{
    if (scan == SCANCODE_F11)
        return KEY_F11;
    if (scan == SCANCODE_F12)
        return KEY_F12;
    bool same = (scan >= KEY_F1 && scan <= KEY_F10) || (scan >= KEY_HOME && scan <= KEY_DEL);
    return same ? scan : 0;
}

// Second codes of the cursor block with Ctrl, indexed by plain code - KEY_HOME;
// 0 where the keypad has no cursor key (keypad 5, and the codes between).
constexpr int ctrlnav[] = {
    KEY_CTRL_HOME, KEY_CTRL_UP, KEY_CTRL_PGUP, 0, KEY_CTRL_LEFT, 0, KEY_CTRL_RIGHT, 0,
    KEY_CTRL_END, KEY_CTRL_DOWN, KEY_CTRL_PGDN, KEY_CTRL_INS, KEY_CTRL_DEL,
};

// Alt moves a cursor key's code by a fixed distance.
constexpr int ALT_NAV_SHIFT = KEY_ALT_HOME - KEY_HOME;

bool isnav(int key)
{
    return key >= KEY_HOME && key <= KEY_DEL && ctrlnav[key - KEY_HOME] != 0;
}

// The two codes of a key given by its plain second code: the codes of
// keycodes, without the scan codes.
int twocodes(int key, bool grey, int mods, int *second)
{
    bool alt = mods & KMOD_ALT, ctrl = mods & KMOD_CTRL, shift = mods & KMOD_SHIFT;
    int code;
    int first = KEY_PREFIX_FN;
    if (isnav(key)) {
        if (alt && !grey)
            return -1;
        first = grey && !alt ? KEY_PREFIX_GREY : KEY_PREFIX_FN;
        code = alt ? key + ALT_NAV_SHIFT : ctrl ? ctrlnav[key - KEY_HOME] : key;
    } else if (key >= KEY_F1 && key <= KEY_F10) {
        int base = alt ? KEY_ALT_F1 : ctrl ? KEY_CTRL_F1 : shift ? KEY_SHIFT_F1 : KEY_F1;
        code = base + (key - KEY_F1);
    } else if (key == KEY_F11 || key == KEY_F12) {
        first = KEY_PREFIX_GREY;
        int base = alt ? KEY_ALT_F11 : ctrl ? KEY_CTRL_F11 : shift ? KEY_SHIFT_F11 : KEY_F11;
        code = base + (key - KEY_F11);   // F12 follows F11 in each pair
    } else {
        return -1;
    }
    *second = code;
    return first;
}

KeyScan item(int used, int first, int second = -1)
{
    return KeyScan{used, first, second, 0, 0};
}

KeyScan dropped(int used) { return item(used, -1); }

KeyScan needmore() { return item(0, -1); }

// A key of the grey block or a function key, by its plain second code.
KeyScan key(int used, int plain, int mods)
{
    int second = -1;
    int first = twocodes(plain, true, mods, &second);
    return first < 0 ? dropped(used) : item(used, first, second);
}

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
int modbits(int param)
{
    if (param < 2)
        return 0;
    int m = param - 1;
    return (m & 1 ? KMOD_SHIFT : 0) | (m & 10 ? KMOD_ALT : 0) | (m & 4 ? KMOD_CTRL : 0);
}

// The key of a letter ending ESC [ or ESC O: cursor keys, Home/End, F1-F4.
int letterkey(unsigned char c)
{
    switch (c) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'P': case 'Q': case 'R': case 'S': return KEY_F1 + (c - 'P');
    default: return 0;
    }
}

// The key of the number in ESC [ n ~ (VT220, xterm, rxvt, the Linux console).
int tildekey(int n)
{
    switch (n) {
    case 1: case 7: return KEY_HOME;
    case 2: return KEY_INS;
    case 3: return KEY_DEL;
    case 4: case 8: return KEY_END;
    case 5: return KEY_PGUP;
    case 6: return KEY_PGDN;
    case 11: case 12: case 13: case 14: case 15: return KEY_F1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return KEY_F6 + (n - 17);
    case 23: return KEY_F11;
    case 24: return KEY_F12;
    default: return 0;
    }
}

// What the lead byte of a well-formed UTF-8 character tells: its length, and
// the range of its second byte, which rules out overlong forms, surrogates and
// code points beyond U+10FFFF. length 0: the byte begins no character.
struct Utf8Lead {
    int length;
    unsigned char lo, hi;
};

Utf8Lead utf8lead(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF)
        return {2, 0x80, 0xBF};
    if (c == 0xE0)
        return {3, 0xA0, 0xBF};
    if (c == 0xED)
        return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF)
        return {3, 0x80, 0xBF};
    if (c == 0xF0)
        return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3)
        return {4, 0x80, 0xBF};
    if (c == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// A byte of 0x80 or above. A well-formed UTF-8 character, read whole, is one
// key: its code point when that is below 256, as on a console with the Latin-1
// code page (a-grave gives 224, which acts as the prefix there too), else
// KEY_UNMAPPED. A byte that begins no well-formed character, or one cut short
// by another byte or by the wait, is a key of its own with its byte value, as
// from a terminal that sends Latin-1.
KeyScan nonascii(const unsigned char *b, int n, bool timedout)
{
    const Utf8Lead lead = utf8lead(b[0]);
    if (lead.length == 0)
        return item(1, b[0]);
    int code = b[0] & (0x7F >> lead.length);
    for (int i = 1; i < lead.length; i++) {
        if (i >= n)
            return timedout ? item(1, b[0]) : needmore();
        const unsigned char lo = i == 1 ? lead.lo : 0x80, hi = i == 1 ? lead.hi : 0xBF;
        if (b[i] < lo || b[i] > hi)
            return item(1, b[0]);
        code = code << 6 | (b[i] & 0x3F);
    }
    return item(lead.length, code < 256 ? code : KEY_UNMAPPED);
}

struct Params {
    int v[4];
    int count;
    bool bad;   // too many, too big, sub-parameters or a private marker
};

// ESC [ r ; c R is the answer to ESC [ 6 n while one is due. Otherwise, with
// row 1, it is xterm's F3 with the modifier c (Shift+F3 is ESC [ 1 ; 2 R), and
// any other is dropped. The bytes alone cannot tell the two apart: a Shift+F3
// typed while an answer is due is taken for the answer, and the real answer
// after it is then read as a key or dropped.
KeyScan answerorf3(int used, const Params &p, ScanState st, int mods)
{
    if (st.answerdue && p.v[0] > 0 && p.v[1] > 0) {
        KeyScan r = dropped(used);
        r.row = p.v[0];
        r.col = p.v[1];
        return r;
    }
    if (p.v[0] == 1 && p.v[1] >= 2 && p.v[1] <= 16)
        return key(used, KEY_F3, mods | modbits(p.v[1]));
    return dropped(used);
}

// The key of ESC [ params fin, taking used bytes.
KeyScan csikey(int used, unsigned char fin, const Params &p, int mods)
{
    if (p.count > 2)
        return dropped(used);
    int keymods = mods | (p.count == 2 ? modbits(p.v[1]) : 0);
    if (fin == 'Z' && p.count == 0)
        return item(used, KEY_TAB);   // Shift+Tab: the Tab character, as on Windows
    if (fin >= 'a' && fin <= 'd' && p.count == 0)   // rxvt Shift+arrows
        return key(used, letterkey(fin - 'a' + 'A'), mods | KMOD_SHIFT);
    if (int plain = letterkey(fin); plain != 0 && (p.count == 0 || p.v[0] == 1))
        return key(used, plain, keymods);
    int plain = p.count > 0 ? tildekey(p.v[0]) : 0;
    if (plain == 0)
        return dropped(used);
    switch (fin) {
    case '~': return key(used, plain, keymods);
    case '$': return p.count == 1 ? key(used, plain, mods | KMOD_SHIFT) : dropped(used);
    case '^': return p.count == 1 ? key(used, plain, mods | KMOD_CTRL) : dropped(used);
    case '@': return p.count == 1 ? key(used, plain, mods | KMOD_CTRL | KMOD_SHIFT) : dropped(used);
    default: return dropped(used);
    }
}

// ESC [ ... : parameters, intermediates, final byte. rxvt ends modified keys
// with '$' (Shift), '^' (Ctrl) or '@' (Ctrl+Shift) instead of '~'.
KeyScan csi(const unsigned char *b, int n, ScanState st, int mods)
{
    if (n > 2 && b[2] == '[') {   // Linux console F1-F5: ESC [ [ A..E
        if (n == 3)
            return st.timedout ? dropped(3) : needmore();
        if (b[3] >= 'A' && b[3] <= 'E')
            return key(4, KEY_F1 + (b[3] - 'A'), mods);
        return dropped(b[3] >= 0x20 && b[3] < 0x7F ? 4 : 3);
    }
    Params p{{0, 0, 0, 0}, 0, false};
    bool digits = false;   // the last byte was a digit
    int i = 2;
    for (;; i++) {
        if (i >= n)
            return st.timedout ? dropped(n) : needmore();
        unsigned char c = b[i];
        if (c >= '0' && c <= '9') {
            if (p.count == 0)
                p.count = 1;
            if (p.count <= 4) {
                int &v = p.v[p.count - 1];
                v = v * 10 + (c - '0');
                if (v > 9999)
                    p.bad = true, v = 0;
            }
            digits = true;
            continue;
        }
        if (c == ';') {
            if (p.count == 0)
                p.count = 1;
            p.count++;
        } else if (c == ':' || ((c == '<' || c == '=' || c == '>' || c == '?') && i == 2)) {
            p.bad = true;
        } else if (c == '$' && digits) {
            break;   // rxvt's Shift form
        } else if (c >= 0x20 && c <= 0x2F) {
            p.bad = true;   // intermediates: nothing a key sends here
        } else if (c >= 0x40 && c <= 0x7E) {
            break;
        } else {
            return dropped(i);   // broken off: the byte starts something new
        }
        digits = false;
    }
    int used = i + 1;
    if (p.bad || p.count > 4)
        return dropped(used);
    if (b[i] == 'R' && p.count == 2)
        return answerorf3(used, p, st, mods);
    return csikey(used, b[i], p, mods);
}

// ESC O final, optionally with a modifier digit before the final (old xterm).
KeyScan ss3(const unsigned char *b, int n, bool timedout, int mods)
{
    int i = 2;
    int param = 0;
    for (; i < n && b[i] >= '0' && b[i] <= '9'; i++)
        param = param < 100 ? param * 10 + (b[i] - '0') : param;
    if (i >= n)
        return timedout ? dropped(n) : needmore();
    unsigned char c = b[i];
    int used = i + 1;
    if (c < 0x40 || c > 0x7E)
        return dropped(i);
    int keymods = mods | modbits(param);
    if (int plain = letterkey(c); plain != 0)
        return key(used, plain, keymods);
    if (c >= 'a' && c <= 'd')   // rxvt Ctrl+arrows
        return key(used, letterkey(c - 'a' + 'A'), keymods | KMOD_CTRL);
    // The keypad in application mode gives its characters.
    static const char keypad[] = "*+,-./0123456789";
    if (c >= 'j' && c <= 'y')
        return item(used, keypad[c - 'j']);
    if (c == 'M')
        return item(used, KEY_ENTER);
    if (c == 'X')
        return item(used, '=');
    return dropped(used);
}

// A sequence starting with b[0] = ESC and b[1] = '[' or 'O'. Alone, after the
// wait, the two bytes were Alt with '[' or 'O', which give the character.
KeyScan sequence(const unsigned char *b, int n, ScanState st, int mods)
{
    if (n == 2)
        return st.timedout ? item(2, b[1]) : needmore();
    return b[1] == '[' ? csi(b, n, st, mods) : ss3(b, n, st.timedout, mods);
}

KeyScan escape(const unsigned char *b, int n, ScanState st)
{
    if (n == 1)
        return st.timedout ? item(1, ESC) : needmore();
    if (b[1] == '[' || b[1] == 'O')
        return sequence(b, n, st, 0);
    if (b[1] == ESC) {
        // ESC ESC [ ... is rxvt's Alt with a key; otherwise the first Esc was
        // a key of its own.
        if (n == 2)
            return st.timedout ? item(1, ESC) : needmore();
        if (b[2] == '[' || b[2] == 'O') {
            KeyScan r = sequence(b + 1, n - 1, st, KMOD_ALT);
            if (r.row > 0)
                return item(1, ESC);   // Esc typed just before the answer
            if (r.used > 0)
                r.used++;
            return r;
        }
        return item(1, ESC);
    }
    // Alt with a character key sends ESC before it; Alt gives the character
    // alone, as the Windows console does.
    KeyScan r = keyscan(b + 1, n - 1, st);
    if (r.used > 0)
        r.used++;
    return r;
}

}  // namespace

int keycodes(int scan, bool grey, int mods, int *second)
{
    return twocodes(scankey(scan), grey, mods, second);
}

KeyScan keyscan(const unsigned char *buf, int n, ScanState st)
{
    if (n <= 0)
        return needmore();
    unsigned char c = buf[0];
    if (c == ESC)
        return escape(buf, n, st);
    if (c >= 0x80)
        return nonascii(buf, n, st.timedout);
    if (c == 0)
        return item(1, KEY_PREFIX_FN, 3);   // Ctrl+@ / Ctrl+Space: conio's Ctrl+2
    if (c == 127)
        return item(1, KEY_BACKSPACE);      // the Backspace key of most terminals
    return item(1, c);
}
