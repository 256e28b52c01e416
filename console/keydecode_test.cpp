#include "console/keydecode.h"

#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#define E "\x1b"

// Decodes the whole input the way the terminal reader does and writes down
// what came out: "97" a character, "224.72" a two-code key, "-" dropped bytes,
// "@row;col" a position answer, "..." waiting for more bytes at the end. With
// due, a position answer is awaited until one has been decoded.
std::string decode(const std::string &in, bool timedout, bool due = false)
{
    const auto *b = reinterpret_cast<const unsigned char *>(in.data());
    int n = static_cast<int>(in.size());
    std::string out;
    for (int off = 0; off < n;) {
        KeyScan r = keyscan(b + off, n - off, {timedout, due});
        if (r.row > 0)
            due = false;
        if (!out.empty())
            out += ' ';
        if (r.used <= 0) {
            out += "...";
            break;
        }
        if (r.first < 0)
            out += '-';
        else
            out += std::to_string(r.first);
        if (r.second >= 0)
            out += '.' + std::to_string(r.second);
        if (r.row > 0)
            out += '@' + std::to_string(r.row) + ';' + std::to_string(r.col);
        off += r.used;
    }
    return out;
}

struct Case {
    const char *what;
    std::string in;
    bool timedout;   // no byte followed within the Esc wait
    const char *want;
    bool due = false;   // a cursor position answer is awaited
};

const Case cases[] = {
    // Characters
    {"letters and Enter", "a\rZ", false, "97 13 90"},
    {"Ctrl+C is a character", "\x03", false, "3"},
    {"Backspace (DEL) gives 8", "\x7f", false, "8"},
    {"NUL is Ctrl+2, never a lone 0", std::string(1, '\0'), false, "0.3"},
    {"Tab and Ctrl+J", "\t\n", false, "9 10"},

    // Esc alone against the start of a sequence
    {"lone Esc waits", E, false, "..."},
    {"lone Esc after the wait", E, true, "27"},
    {"two Esc after the wait", E E, true, "27 27"},
    {"Esc Esc waits for a possible rxvt Alt sequence", E E, false, "..."},
    {"Esc Esc then a letter", E E "x", false, "27 120"},
    {"Esc [ waits", E "[", false, "..."},
    {"Alt+[ after the wait", E "[", true, "91"},
    {"Alt+O after the wait", E "O", true, "79"},
    {"Alt with a letter gives the letter", E "x", false, "120"},
    {"Alt with Backspace", E "\x7f", false, "8"},
    {"unfinished sequence waits", E "[1;5", false, "..."},
    {"unfinished sequence dropped after the wait", E "[1;5", true, "-"},

    // Cursor keys and the cursor block
    {"arrows CSI", E "[A" E "[B" E "[C" E "[D", false, "224.72 224.80 224.77 224.75"},
    {"arrows SS3", E "OA" E "OB" E "OC" E "OD", false, "224.72 224.80 224.77 224.75"},
    {"Home/End xterm", E "[H" E "[F" E "OH" E "OF", false, "224.71 224.79 224.71 224.79"},
    {"Home/End VT220", E "[1~" E "[4~", false, "224.71 224.79"},
    {"Home/End rxvt", E "[7~" E "[8~", false, "224.71 224.79"},
    {"PgUp PgDn Ins Del", E "[5~" E "[6~" E "[2~" E "[3~", false, "224.73 224.81 224.82 224.83"},
    {"key followed by a character", E "[Ax", false, "224.72 120"},
    {"keys back to back", E "[5~" E "[A", false, "224.73 224.72"},

    // Function keys
    {"F1-F4 SS3", E "OP" E "OQ" E "OR" E "OS", false, "0.59 0.60 0.61 0.62"},
    {"F1-F5 VT220", E "[11~" E "[12~" E "[13~" E "[14~" E "[15~", false,
     "0.59 0.60 0.61 0.62 0.63"},
    {"F6-F10", E "[17~" E "[18~" E "[19~" E "[20~" E "[21~", false,
     "0.64 0.65 0.66 0.67 0.68"},
    {"F11 F12", E "[23~" E "[24~", false, "224.133 224.134"},
    {"F1-F5 Linux console", E "[[A" E "[[B" E "[[C" E "[[D" E "[[E", false,
     "0.59 0.60 0.61 0.62 0.63"},
    {"Linux console F key waits", E "[[", false, "..."},
    {"Linux console unknown", E "[[Z", false, "-"},

    // Modifiers: Shift keeps the codes, Ctrl and Alt change them
    {"Shift+arrows", E "[1;2A" E "[1;2D", false, "224.72 224.75"},
    {"Shift+PgUp", E "[5;2~", false, "224.73"},
    {"Ctrl cursor block", E "[1;5H" E "[1;5A" E "[5;5~" E "[1;5D" E "[1;5C" E "[1;5F" E "[1;5B"
     E "[6;5~" E "[2;5~" E "[3;5~", false,
     "224.119 224.141 224.132 224.115 224.116 224.117 224.145 224.118 224.146 224.147"},
    {"Alt cursor block", E "[1;3H" E "[1;3A" E "[5;3~" E "[1;3F" E "[6;3~" E "[3;3~", false,
     "0.151 0.152 0.153 0.159 0.161 0.163"},
    {"Alt counts before Ctrl", E "[1;7A", false, "0.152"},
    {"Ctrl counts before Shift", E "[1;6A", false, "224.141"},
    {"Meta counts as Alt", E "[1;9A", false, "0.152"},
    {"modified F keys", E "[1;2P" E "[15;5~" E "[21;3~" E "[24;2~" E "[23;5~", false,
     "0.84 0.98 0.113 224.136 224.137"},
    {"old xterm SS3 modifier", E "O5A" E "O2P", false, "224.141 0.84"},
    {"rxvt Shift+arrows", E "[a" E "[b", false, "224.72 224.80"},
    {"rxvt Ctrl+arrows", E "Oa" E "Od", false, "224.141 224.115"},
    {"rxvt $ ^ @ forms", E "[2$" E "[5^" E "[3@", false, "224.82 224.132 224.147"},
    {"rxvt Alt: Esc before a sequence", E E "[A" E E "OB", false, "0.152 0.160"},
    {"Shift+Tab is Tab", E "[Z", false, "9"},
    {"keypad application mode", E "Op" E "Oy" E "OM" E "Ok", false, "48 57 13 43"},

    // The answer to ESC [ 6 n and xterm's modified F3 share one form: it is
    // an answer only while one is due, and only one answer is due per query.
    {"position answer while one is due", E "[12;40R", false, "-@12;40", true},
    {"answer among keys", "a" E "[3;7Rb", false, "97 -@3;7 98", true},
    {"Shift+F3 while no answer is due", E "[1;2R", false, "0.86"},
    {"Ctrl+F3 and Alt+F3", E "[1;5R" E "[1;3R", false, "0.96 0.106"},
    {"the Shift+F3 bytes while an answer is due", E "[1;2R", false, "-@1;2", true},
    {"a second answer form after the due one is a key", E "[1;1R" E "[1;2R", false,
     "-@1;1 0.86", true},
    {"answer forms that are no key, none due", E "[12;40R" E "[1;1R" E "[1;17R" E "[0;5R",
     false, "- - - -"},
    {"Esc typed just before a due answer", E E "[5;1R", false, "27 -@5;1", true},
    {"Esc before the Shift+F3 bytes, none due: Alt+Shift+F3", E E "[1;2R", false, "0.106"},

    // Unknown and broken sequences: read to their end and dropped
    {"unknown tilde number", E "[99~x", false, "- 120"},
    {"keypad 5", E "[E" E "[G" E "OE", false, "- - -"},
    {"device attributes reply", E "[?1;2c", false, "-"},
    {"SGR mouse report", E "[<0;10;5M", false, "-"},
    {"bracketed paste markers", E "[200~hi" E "[201~", false, "- 104 105 -"},
    {"too many parameters", E "[1;2;3;4;5A", false, "-"},
    {"sub-parameters", E "[1:5A", false, "-"},
    {"huge parameter", E "[99999999999~", false, "-"},
    {"modifyOtherKeys form", E "[27;5;9~", false, "-"},
    {"sequence broken by a control byte", E "[1\x03", false, "- 3"},
    {"sequence broken by Esc", E "[1" E "[B", false, "- 224.80"},
    {"unknown SS3", E "Oz", false, "-"},
    {"unknown letter with parameters", E "[2;5A", false, "-"},

    // Non-ASCII: a UTF-8 character, read whole, is one key, its code point
    // below 256 and 63 ('?') above; a byte that begins no well-formed UTF-8
    // character is its own code, as from a Latin-1 terminal.
    {"e-acute", "\xc3\xa9x", false, "233 120"},
    {"a-grave is the prefix 224, as on a Latin-1 console", "\xc3\xa0H", false, "224 72"},
    {"lowest and highest two-byte codes below 256", "\xc2\x80\xc3\xbf", false, "128 255"},
    {"first code point beyond 255", "\xc4\x80", false, "63"},
    {"three-byte character led by 0xE0", "\xe0\xa4\x85H", false, "63 72"},
    {"euro sign", "\xe2\x82\xac", false, "63"},
    {"four-byte character", "\xf0\x9f\x98\x80", false, "63"},
    {"highest code point", "\xf4\x8f\xbf\xbf", false, "63"},
    {"unfinished character waits", "\xe2\x82", false, "..."},
    {"unfinished character after the wait: bytes of their own", "\xe2\x82", true, "226 130"},
    {"character cut short by an ASCII byte", "\xe2\x82x", false, "226 130 120"},
    {"Latin-1 a-grave before a letter is the prefix", "\xe0H", false, "224 72"},
    {"Latin-1 e-acute may begin a character: waits", "\xe9", false, "..."},
    {"Latin-1 e-acute after the wait", "\xe9", true, "233"},
    {"bytes that begin no character", "\xa9\xc0\xc1\xf5\xff", false, "169 192 193 245 255"},
    {"overlong forms", "\xc0\xaf\xe0\x80\xaf", false, "192 175 224 128 175"},
    {"surrogate", "\xed\xa0\x80", false, "237 160 128"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, "244 144 128 128"},
    {"Alt with a UTF-8 character gives the character", E "\xc3\xa9", false, "233"},
};

TEST(KeyDecode, Table)
{
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.in, c.timedout, c.due), c.want) << c.what;
}

// Every byte of 0x80 and above that no other byte follows is a key of its
// own; none is dropped.
TEST(KeyDecode, LoneHighBytesAreKeys)
{
    for (int b = 0x80; b <= 0xFF; b++)
        EXPECT_EQ(decode(std::string(1, static_cast<char>(b)), true), std::to_string(b)) << b;
}

// The help screen acts on 224 followed by 71-73 or 79-81, and on 27: no
// modified key may give those.
TEST(KeyDecode, ModifiedKeysNeverLookLikeNavigationOrEsc)
{
    const char finals[] = "ABCDHFPQRS";
    for (int m = 2; m <= 16; m++) {
        int mods = m - 1;
        if (!(mods & (2 | 4 | 8)))
            continue;   // Shift alone keeps the codes
        std::string seqs[40];
        int k = 0;
        for (const char *f = finals; *f; f++)
            seqs[k++] = E "[1;" + std::to_string(m) + *f;
        for (int num : {1, 2, 3, 4, 5, 6, 7, 8, 11, 15, 17, 21, 23, 24})
            seqs[k++] = E "[" + std::to_string(num) + ";" + std::to_string(m) + "~";
        for (int i = 0; i < k; i++) {
            const auto *b = reinterpret_cast<const unsigned char *>(seqs[i].data());
            KeyScan r = keyscan(b, static_cast<int>(seqs[i].size()), {false, false});
            ASSERT_GT(r.first, -1) << seqs[i].substr(1);
            EXPECT_NE(r.second, 27) << seqs[i].substr(1);
            if (r.first == 224) {
                EXPECT_TRUE(r.second < 71 || (r.second > 73 && r.second < 79) || r.second > 81)
                    << seqs[i].substr(1) << " gives 224." << r.second;
            }
        }
    }
}

// Key events of the Windows console: scan code, grey (enhanced) flag, modifiers.
// The cursor block and F1-F10 have their plain second codes as scan codes;
// F11 and F12 have 87 and 88.
TEST(KeyCodes, FromScanCodes)
{
    struct ScanCase { int scan; bool grey; int mods; int first; int second; };
    const ScanCase scans[] = {
        {KEY_UP, true, 0, 224, 72},
        {KEY_UP, true, KMOD_SHIFT, 224, 72},
        {KEY_UP, true, KMOD_CTRL, 224, 141},
        {KEY_UP, true, KMOD_CTRL | KMOD_SHIFT, 224, 141},
        {KEY_UP, true, KMOD_ALT | KMOD_CTRL, 0, 152},
        {KEY_UP, false, 0, 0, 72},                  // keypad 8, NumLock off
        {KEY_HOME, false, KMOD_CTRL, 0, 119},
        {KEY_UP, false, KMOD_ALT, -1, -1},          // Alt+keypad types a code
        {KEY_DEL, true, 0, 224, 83},
        {KEY_PGDN, true, KMOD_ALT, 0, 161},
        {76, false, 0, -1, -1},                     // keypad 5
        {KEY_F1, false, 0, 0, 59},
        {KEY_F10, false, 0, 0, 68},
        {KEY_F1, false, KMOD_SHIFT, 0, 84},
        {KEY_F10, false, KMOD_CTRL, 0, 103},
        {KEY_F1, false, KMOD_ALT, 0, 104},
        {87, false, 0, 224, 133},
        {88, false, 0, 224, 134},
        {88, false, KMOD_ALT, 224, 140},
        {133, false, 0, -1, -1},                    // F11's second code, no scan code
        {42, false, KMOD_SHIFT, -1, -1},            // Shift alone
        {58, false, 0, -1, -1},                     // Caps Lock
    };
    for (const ScanCase &c : scans) {
        int second = -1;
        int first = keycodes(c.scan, c.grey, c.mods, &second);
        EXPECT_EQ(first, c.first) << "scan " << c.scan << " grey " << c.grey << " mods " << c.mods;
        if (first >= 0) {
            EXPECT_EQ(second, c.second) << "scan " << c.scan << " mods " << c.mods;
        }
    }
}

TEST(KeyCodes, OnlyPlainOrShiftedGreyKeysGiveNavigationCodes)
{
    for (int scan = 0; scan < 256; scan++)
        for (int grey = 0; grey < 2; grey++)
            for (int mods = 0; mods < 8; mods++) {
                int second = -1;
                int first = keycodes(scan, grey, mods, &second);
                if (first < 0)
                    continue;
                EXPECT_TRUE(first == 0 || first == 224) << scan;
                EXPECT_TRUE(second > 0 && second != 27 && second != 224) << scan;
                bool nav = first == 224 && ((second >= 71 && second <= 73) ||
                                            (second >= 79 && second <= 81));
                if (nav) {
                    EXPECT_TRUE(grey && (mods & ~KMOD_SHIFT) == 0)
                        << "scan " << scan << " mods " << mods;
                }
            }
}

}  // namespace
