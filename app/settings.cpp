// The command line: every argument tested against the switch table in order.
#include "app/settings.h"

#include "app/runconv.h"

#include <cstring>
#include <string>

int32_t parsenum(const char *s)
{
    if (s == nullptr)
        return 0;
    while (*s != '\0' && strchr("01234567890.+-", *s) == nullptr)
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    long long value = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        value = value * 10 + (*s - '0');
        if (value > INT32_MAX + 1LL)
            value = INT32_MAX + 1LL;   // saturate; the clamp does the rest
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

namespace {

void upcase(std::string &s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

// The text after a switch's first three characters, whatever they are.
const char *valuetext(const std::string &arg)
{
    return arg.size() > 3 ? arg.c_str() + 3 : "";
}

bool beginswith(const std::string &arg, const char *prefix)
{
    return arg.compare(0, 2, prefix) == 0;
}

}  // namespace

ArgsAction readargs(int argc, char **argv, RunSettings *rs)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        upcase(arg);
        if (i > 1 || UPCASE_SPEC)
            memcpy(argv[i], arg.c_str(), arg.size());

        if (arg == "/?" || arg == "/H")
            return ArgsAction::Help;
        if (i == 1 && SLASH_STARTS_PATH)
            continue;   // the file specification: a path, not a switch
        if (beginswith(arg, "/W")) {
            rs->strip = 0;
        } else if (arg == "/TRIM") {
            rs->trim = 1;
        } else if (arg == "/NOBLANK") {
            // Accepted; empty lines are never written anyway.
        } else if (beginswith(arg, "/T")) {
            int32_t n = parsenum(valuetext(arg));
            rs->tabwidth = n < 0 ? 0 : n > 20 ? 20 : n;
        } else if (beginswith(arg, "/L") || beginswith(arg, "/S")) {
            // Accepted and read, but no setting holds the value.
            (void)parsenum(valuetext(arg));
        }
    }
    return ArgsAction::Run;
}
