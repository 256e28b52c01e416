// The Windows console layer where the tests can reach it: without a console
// screen buffer behind the standard output.
#include "console/console.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// With the standard output on a file the screen routines fail quietly: they
// report 0 and write nothing into the file.
TEST(ConsoleScreen, RedirectedStdoutIsLeftAlone)
{
    char dir[MAX_PATH], name[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
    ASSERT_NE(GetTempFileNameA(dir, "con", 0, name), 0u);
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    settextattr(0x1F);
    clearscreen();
    gotocolrow(3, 4);
    int rows = screenrows(), col = wherecol(), row = whererow();
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    DeleteFileA(name);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(size, 0u);
}

}  // namespace
