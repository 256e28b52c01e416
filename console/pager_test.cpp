#include "console/pager.h"

#include "console/helptext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char MORE[] = "-- More (ESC quits) --";
const char END[] = "-- End - ESC to Close --";

// A help text whose lines can all be told apart (the real one has several
// empty lines), so that the trace names each line shown.
struct DistinctLines {
    std::string store[HELPLINES];
    const char *ptr[HELPLINES];
    DistinctLines()
    {
        store[0] = "             Test title";
        for (int i = 1; i < HELPLINES; i++)
            store[i] = " line " + std::to_string(i);
        for (int i = 0; i < HELPLINES; i++)
            ptr[i] = store[i].c_str();
    }
};
const DistinctLines distinct;

// Keys as the console reader delivers them: one or two codes per key press.
const std::map<std::string, std::vector<int>> KEYS = {
    {"Esc", {27}},         {"Space", {32}},        {"CtrlC", {3}},
    {"Home", {224, 71}},   {"Up", {224, 72}},      {"PgUp", {224, 73}},
    {"Left", {224, 75}},   {"Right", {224, 77}},   {"End", {224, 79}},
    {"Down", {224, 80}},   {"PgDn", {224, 81}},    {"Ins", {224, 82}},
    {"Del", {224, 83}},    {"F11", {224, 133}},    {"F1", {0, 59}},
    {"Kp8", {0, 72}},      {"Kp1", {0, 79}},
    {"Ch224", {224}},      // the typed character 224: a lone code
    {"G", {'G'}},
};

// A scripted console: keys from a list, a screen of 80 columns that scrolls,
// and a trace of what was shown:
//   C      the screen cleared
//   N      line N of the text (runs of lines written as A-B)
//   M      the More prompt         E    the end prompt
//   ?      a key read found the script used up (the reader gives -1)
class FakeConsole final : public PagerConsole {
public:
    static constexpr int WIDTH = 80;

    FakeConsole(int rows, const std::string &keys, const char *const *text)
        : rows_(rows), height_(rows > 0 ? rows : 1), text_(text)
    {
        std::istringstream in(keys);
        for (std::string name; in >> name;)
            presses_.push_back(KEYS.at(name));
        screen_.assign(height_, std::string(WIDTH, ' '));
        colours_.assign(height_, std::vector<int>(WIDTH, 7));
    }

    // The window height becomes rows once `lines` lines have been shown.
    void resizeafter(int lines, int rows)
    {
        resizeAt_ = lines;
        resizeTo_ = rows;
    }

    short screenrows() override
    {
        tick();
        return static_cast<short>(linesShown_ >= resizeAt_ ? resizeTo_ : rows_);
    }
    void settextattr(int attr) override
    {
        tick();
        attr_ = attr;
    }
    void clearscreen() override
    {
        tick();
        for (int r = 0; r < height_; r++) {
            screen_[r].assign(WIDTH, ' ');
            colours_[r].assign(WIDTH, attr_);
        }
        col_ = row_ = 1;
        trace_.push_back("C");
        clears_++;
    }
    int wherecol() override { return col_; }
    int whererow() override { return row_; }
    void gotocolrow(int col, int row) override
    {
        tick();
        col = col < 1 ? 1 : col;
        row = row < 1 ? 1 : row;
        if (col <= WIDTH && row <= height_) {   // the console refuses others
            col_ = col;
            row_ = row;
        }
    }
    int waitkey(const char *prompt) override
    {
        tick();
        pending_.reset();   // keys waiting are thrown away
        if (prompt && *prompt) {
            write(prompt);
            trace_.push_back(strcmp(prompt, MORE) == 0 ? "M" : std::string("prompt:") + prompt);
            snapshots_.push_back(screen_);
        }
        if (presses_.empty())
            return nokey();
        write("\n");
        return take();
    }
    int readkey() override
    {
        tick();
        if (pending_) {
            const int code = *pending_;
            pending_.reset();
            return code;
        }
        if (presses_.empty())
            return nokey();
        return take();
    }
    void conprint(const char *text) override
    {
        tick();
        write(text);
        std::string shown = text;
        shown.erase(shown.find_last_not_of(' ') + 1);
        trace_.push_back(shown == text_[0] ? "0" : "conprint:" + std::string(text));
        linesShown_++;
    }
    void outprint(const char *text) override
    {
        tick();
        write(text);
        out_ += text;
        std::string s = text;
        if (s == END) {
            trace_.push_back("E");
            snapshots_.push_back(screen_);
            return;
        }
        if (s == "\n")   // the end of the title's row
            return;
        if (s.size() >= 2 && s.ends_with("\r\n")) {
            s.resize(s.size() - 2);
            for (int i = 1; i < HELPLINES; i++)
                if (s == text_[i]) {
                    trace_.push_back(std::to_string(i));
                    linesShown_++;
                    return;
                }
        }
        trace_.push_back("out:" + std::string(text));
    }

    // The trace, runs of consecutive lines joined as A-B.
    std::string trace() const
    {
        std::string result;
        for (size_t k = 0; k < trace_.size();) {
            size_t j = k;
            if (isline(trace_[k]))
                while (j + 1 < trace_.size() && isline(trace_[j + 1]) &&
                       std::stoi(trace_[j + 1]) == std::stoi(trace_[j]) + 1)
                    j++;
            if (!result.empty())
                result += ' ';
            result += trace_[k];
            if (j > k)
                result += '-' + trace_[j];
            k = j + 1;
        }
        return result;
    }

    using Screen = std::vector<std::string>;
    const std::vector<Screen> &snapshots() const { return snapshots_; }
    const Screen &screen() const { return screen_; }
    int colour(int col, int row) const { return colours_[row - 1][col - 1]; }
    int attr() const { return attr_; }
    const std::string &out() const { return out_; }
    size_t keysleft() const { return presses_.size(); }
    int clears() const { return clears_; }

private:
    static bool isline(const std::string &t) { return !t.empty() && isdigit(t[0]); }

    // A pager that ignores the end of the keys would run on for ever.
    void tick()
    {
        if (++calls_ > 100000)
            throw std::runtime_error("the pager does not stop");
    }

    int nokey()
    {
        trace_.push_back("?");
        return -1;
    }

    int take()
    {
        const std::vector<int> codes = presses_.front();
        presses_.pop_front();
        if (codes.size() > 1)
            pending_ = codes[1];
        return codes[0];
    }

    // The console's output: a line feed starts the next line, a carriage
    // return the current one; the cursor wraps after column 80 and the
    // screen scrolls up below its last row.
    void write(const char *s)
    {
        for (; *s; s++) {
            if (*s == '\n') {
                col_ = 1;
                newline();
            } else if (*s == '\r') {
                col_ = 1;
            } else {
                screen_[row_ - 1][col_ - 1] = *s;
                colours_[row_ - 1][col_ - 1] = attr_;
                if (++col_ > WIDTH) {
                    col_ = 1;
                    newline();
                }
            }
        }
    }

    void newline()
    {
        if (row_ < height_) {
            row_++;
            return;
        }
        screen_.erase(screen_.begin());
        screen_.push_back(std::string(WIDTH, ' '));
        colours_.erase(colours_.begin());
        colours_.push_back(std::vector<int>(WIDTH, attr_));
    }

    int rows_;
    int height_;
    const char *const *text_;
    int resizeAt_ = 1 << 30;
    int resizeTo_ = 0;
    int linesShown_ = 0;
    std::deque<std::vector<int>> presses_;
    std::optional<int> pending_;
    Screen screen_;
    std::vector<std::vector<int>> colours_;
    int col_ = 1, row_ = 1, attr_ = 7;
    std::vector<std::string> trace_;
    std::vector<Screen> snapshots_;
    std::string out_;
    long calls_ = 0;
    int clears_ = 0;
};

struct Walk {
    int rows;
    const char *keys;
    const char *trace;
};

void walk(const Walk &w)
{
    FakeConsole con(w.rows, w.keys, distinct.ptr);
    EXPECT_EQ(pagehelp(con, distinct.ptr, 0x10, 7, 0), 0);
    EXPECT_EQ(con.trace(), w.trace) << "rows " << w.rows << ", keys " << w.keys;
    EXPECT_EQ(con.keysleft(), 0u) << "rows " << w.rows << ", keys " << w.keys;
}

// A window of 21 rows or more holds the whole text on one page.
TEST(Pager, OnePage)
{
    const Walk walks[] = {
        {25, "Esc", "C 0-18 M"},
        {21, "Esc", "C 0-18 M"},
        {25, "Space Esc", "C 0-18 M E"},
        {25, "CtrlC Esc", "C 0-18 M E"},
        // End, Down and Page Down: the end prompt alone on a cleared screen.
        {25, "End Esc", "C 0-18 M C E"},
        {25, "Down Esc", "C 0-18 M C E"},
        {25, "PgDn Esc", "C 0-18 M C E"},
        // Home, Up and Page Up: the whole text again.
        {25, "Home Esc", "C 0-18 M C 0-18 M"},
        {25, "Up Esc", "C 0-18 M C 0-18 M"},
        {25, "PgUp Esc", "C 0-18 M C 0-18 M"},
        // Any key at the end prompt shows the text again.
        {25, "Space Space Esc", "C 0-18 M E C 0-18 M"},
        {25, "Space PgUp Esc", "C 0-18 M E C 0-18 M"},
        {25, "Space End Space Esc", "C 0-18 M E C 0-18 M E"},
    };
    for (const Walk &w : walks)
        walk(w);
}

TEST(Pager, PagesOfAWindow)
{
    const Walk walks[] = {
        // 20 rows: one page of 18 lines, End lands on the last line.
        {20, "Space Space Esc", "C 0-17 M 18 E C 0-17 M"},
        {20, "End Esc", "C 0-17 M C 18 E"},
        {20, "Space Up Esc", "C 0-17 M 18 E C 0-17 M"},
        // 12 rows: pages of 10.
        {12, "Space Esc", "C 0-9 M 10-18 E"},
        {12, "End Esc", "C 0-9 M C 10-18 E"},
        {12, "Up Esc", "C 0-9 M C 0-9 M"},
        {12, "Space Up Esc", "C 0-9 M 10-18 E C 0-9 M"},
        // 7 rows: pages of 5, prompts after 4, 9 and 14.
        {7, "Space Space Space Esc", "C 0-4 M 5-9 M 10-14 M 15-18 E"},
        {7, "PgDn Down Esc", "C 0-4 M C 5-9 M C 10-14 M"},
        {7, "End Esc", "C 0-4 M C 15-18 E"},
        {7, "Space End Esc", "C 0-4 M 5-9 M C 15-18 E"},
        {7, "Up Esc", "C 0-4 M C 0-4 M"},
        {7, "Space PgUp Esc", "C 0-4 M 5-9 M C 0-4 M"},
        {7, "Space Space Up Esc", "C 0-4 M 5-9 M 10-14 M C 5-9 M"},
        {7, "Space Home Esc", "C 0-4 M 5-9 M C 0-4 M"},
        // 4 rows: pages of 2; the last page is line 18 alone.
        {4, "Space Space Esc", "C 0-1 M 2-3 M 4-5 M"},
        {4, "End Esc", "C 0-1 M C 18 E"},
        {4, "Space Space Up Esc", "C 0-1 M 2-3 M 4-5 M C 2-3 M"},
        // 3 rows: pages of 1, but none after the title.
        {3, "Esc", "C 0-1 M"},
        {3, "Space Space Esc", "C 0-1 M 2 M 3 M"},
        {3, "End Esc", "C 0-1 M C E"},
        {3, "Space Up Esc", "C 0-1 M 2 M C 1 M"},
        {3, "Space Space Up Esc", "C 0-1 M 2 M 3 M C 2 M"},
    };
    for (const Walk &w : walks)
        walk(w);
}

// Up and Page Up at the end prompt start the following passes at the page
// before the last; Home starts them at line 0 again; other keys keep the start.
TEST(Pager, StartMovedAtTheEndPrompt)
{
    const Walk walks[] = {
        {7, "End Up Esc", "C 0-4 M C 15-18 E C 10-14 M"},
        {7, "End PgUp Space Space Esc", "C 0-4 M C 15-18 E C 10-14 M 15-18 E C 10-14 M"},
        {7, "End Up Space Down Esc", "C 0-4 M C 15-18 E C 10-14 M 15-18 E C 10-14 M"},
        {7, "End Up Space End Esc", "C 0-4 M C 15-18 E C 10-14 M 15-18 E C 10-14 M"},
        {7, "End Up Space Home Esc", "C 0-4 M C 15-18 E C 10-14 M 15-18 E C 0-4 M"},
        // A second Up at the end prompt does not go back further.
        {7, "End Up Space Up Space Esc",
         "C 0-4 M C 15-18 E C 10-14 M 15-18 E C 10-14 M 15-18 E"},
        {4, "End Up Esc", "C 0-1 M C 18 E C 16-17 M"},
        {3, "End Up Esc", "C 0-1 M C E C 18 M"},
        {12, "End PgUp Esc", "C 0-9 M C 10-18 E C 0-9 M"},
    };
    for (const Walk &w : walks)
        walk(w);
}

// Keys that are not navigation keys go on with the next line at a More
// prompt. A first code of 0 is not a prefix: its second code stays pending,
// is thrown away by the next More prompt, but answers an end prompt.
TEST(Pager, OtherKeys)
{
    const Walk walks[] = {
        {7, "Left Esc", "C 0-4 M 5-9 M"},
        {7, "Right Ins Del Esc", "C 0-4 M 5-9 M 10-14 M 15-18 E"},
        {7, "F11 Esc", "C 0-4 M 5-9 M"},
        {7, "Kp8 Esc", "C 0-4 M 5-9 M"},
        {7, "Kp1 Esc", "C 0-4 M 5-9 M"},
        {7, "F1 Esc", "C 0-4 M 5-9 M"},
        // F1's pending 59 answers the end prompt: the text is shown again.
        {25, "F1 Esc", "C 0-18 M E C 0-18 M"},
        // At the end prompt a first code of 0 keeps the start, and its second
        // code (Up here) is thrown away by the next More prompt.
        {7, "End Kp8 Esc", "C 0-4 M C 15-18 E C 0-4 M"},
        {7, "End F1 Esc", "C 0-4 M C 15-18 E C 0-4 M"},
        // The typed character 224 takes the next key as its second code.
        {7, "Space Ch224 G Esc", "C 0-4 M 5-9 M C 0-4 M"},
        {7, "End Ch224 G Esc", "C 0-4 M C 15-18 E C 0-4 M"},
    };
    for (const Walk &w : walks)
        walk(w);
}

// A window too small for two rows besides the page pages one line at a time,
// like a window of 3 rows.
TEST(Pager, TinyWindowPagesLineByLine)
{
    for (int rows : {2, 1}) {
        walk({rows, "Esc", "C 0-1 M"});
        walk({rows, "Space Space Esc", "C 0-1 M 2 M 3 M"});
        walk({rows, "End Up Esc", "C 0-1 M C E C 18 M"});
    }
}

// When no key can be read, the help ends as with Esc, wherever it waits.
TEST(Pager, NoConsoleInputEnds)
{
    const Walk walks[] = {
        {25, "", "C 0-18 M ?"},
        {25, "Space", "C 0-18 M E ?"},
        {25, "Ch224", "C 0-18 M ?"},          // second code at a More prompt
        {25, "Space Ch224", "C 0-18 M E ?"},  // second code at the end prompt
        {7, "Space", "C 0-4 M 5-9 M ?"},
        {1, "Space", "C 0-1 M 2 M ?"},
    };
    for (const Walk &w : walks)
        walk(w);
}

// The page length is taken before every line, so a resized window counts
// from the next line on.
TEST(Pager, ResizeTakesEffectAtTheNextLine)
{
    {
        FakeConsole con(25, "Esc", distinct.ptr);
        con.resizeafter(7, 7);   // after lines 0 to 6: pages of 5
        EXPECT_EQ(pagehelp(con, distinct.ptr, 0x10, 7, 0), 0);
        EXPECT_EQ(con.trace(), "C 0-9 M");
    }
    {
        FakeConsole con(7, "Esc", distinct.ptr);
        con.resizeafter(3, 25);   // after lines 0 to 2: one page
        EXPECT_EQ(pagehelp(con, distinct.ptr, 0x10, 7, 0), 0);
        EXPECT_EQ(con.trace(), "C 0-18 M");
    }
}

std::string row(const FakeConsole::Screen &s, int r)
{
    std::string line = s[r - 1];
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The screen of a window of 25 rows: the title bar, the text below it, the
// More prompt below the text, and the end prompt written over the More prompt.
TEST(PagerScreen, OnePageAndTheEndPromptOverTheMorePrompt)
{
    FakeConsole con(25, "Space Esc", helplines);
    EXPECT_EQ(pagehelp(con, helplines, 0x10, 7, 0), 0);
    ASSERT_EQ(con.snapshots().size(), 2u);

    const FakeConsole::Screen &more = con.snapshots()[0];
    EXPECT_EQ(more[0].substr(0, 79), (helplines[0] + std::string(79, ' ')).substr(0, 79));
    for (int i = 1; i < HELPLINES; i++)
        EXPECT_EQ(row(more, i + 1), helplines[i]) << i;
    EXPECT_EQ(row(more, 20), MORE);

    const FakeConsole::Screen &end = con.snapshots()[1];
    for (int r = 1; r < 20; r++)
        EXPECT_EQ(end[r - 1], more[r - 1]) << r;
    EXPECT_EQ(row(end, 20), END);
    for (int col = 1; col <= 24; col++)
        EXPECT_EQ(con.colour(col, 20), 0x70) << col;
    EXPECT_EQ(con.colour(25, 20), 7);

    // Esc at the end prompt leaves the cursor a row above it, just after its
    // text, in the text colour.
    EXPECT_EQ(con.wherecol(), 25);
    EXPECT_EQ(con.whererow(), 19);
    EXPECT_EQ(con.attr(), 7);
}

TEST(PagerScreen, EndAtTheOnlyMorePromptLeavesTheEndPromptAlone)
{
    FakeConsole con(25, "End Esc", helplines);
    EXPECT_EQ(pagehelp(con, helplines, 0x10, 7, 0), 0);
    const FakeConsole::Screen &end = con.snapshots().back();
    EXPECT_EQ(row(end, 1), END);
    for (int r = 2; r <= 25; r++)
        EXPECT_EQ(row(end, r), "") << r;
    EXPECT_EQ(con.whererow(), 1);   // no row above the top one
}

// Lines are not padded: an empty line written over a More prompt leaves the
// prompt's text on its row, and the next line follows below it.
TEST(PagerScreen, EmptyLineDoesNotCoverThePrompt)
{
    FakeConsole con(12, "Space Esc", helplines);
    EXPECT_EQ(pagehelp(con, helplines, 0x10, 7, 0), 0);
    ASSERT_STREQ(helplines[10], "");
    const FakeConsole::Screen &end = con.snapshots().back();
    int r = 1;
    while (r <= 12 && row(end, r) != MORE)
        r++;
    ASSERT_LT(r, 12) << "the More prompt is gone";
    EXPECT_EQ(row(end, r + 1), helplines[11]);
    EXPECT_EQ(row(end, 12), END);
}

TEST(PagerScreen, Colours)
{
    struct Case { int title, text, bg, titlecolour, textcolour; };
    const Case cases[] = {
        {0x10, 0x07, 0x00, 0x1F, 0x07},   // as the tool calls it
        {0x90, 0x07, 0x00, 0x90, 0x07},   // bright background: taken as it is
        {0x40, 0x02, 0x10, 0x4F, 0x12},
        {0x1E, 0x0E, 0x00, 0x1F, 0x0E},
        {0xC4, 0x07, 0x80, 0xC4, 0x87},
    };
    for (const Case &c : cases) {
        FakeConsole con(25, "Space Esc", helplines);
        EXPECT_EQ(pagehelp(con, helplines, c.title, c.text, c.bg), 0);
        const std::string what = "title " + std::to_string(c.title) + " text " +
                                 std::to_string(c.text) + " bg " + std::to_string(c.bg);
        for (int col = 1; col <= 79; col++)
            ASSERT_EQ(con.colour(col, 1), c.titlecolour) << what << " col " << col;
        EXPECT_EQ(con.colour(80, 1), c.textcolour) << what;        // the cleared screen
        EXPECT_EQ(con.colour(2, 4), c.textcolour) << what;         // a line of text
        EXPECT_EQ(con.colour(1, 20), 0x70) << what;                // the end prompt
        EXPECT_EQ(con.attr(), c.textcolour) << what;
    }
}

// A standard output that is not the console gets the whole text at once:
// no screen work, no prompts, no keys.
TEST(PagerPlain, WholeTextWithoutAConsoleWindow)
{
    FakeConsole con(0, "Space", helplines);
    EXPECT_EQ(pagehelp(con, helplines, 0x10, 7, 0), 0);
    std::string want = std::string(helplines[0]) + "\n";
    for (int i = 1; i < HELPLINES; i++)
        want += std::string(helplines[i]) + "\r\n";
    EXPECT_EQ(con.out(), want);
    EXPECT_EQ(con.keysleft(), 1u);
    EXPECT_TRUE(con.snapshots().empty());
    EXPECT_EQ(con.clears(), 0);
}

}  // namespace
