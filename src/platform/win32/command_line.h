// A Windows command line, made of arguments so that the C run time's parser
// of the program started with it reads the same arguments back.
#pragma once

#include <string>

namespace platform::win32 {

// Appends `argument` to `line`, after a blank when `line` is not empty. An
// argument that is empty or holds white space or quotes is quoted; a quote
// in it is preceded by a backslash, and backslashes before a quote (or
// before the closing quote) are doubled.
void AppendArgument(std::wstring& line, const std::wstring& argument);

}  // namespace platform::win32
