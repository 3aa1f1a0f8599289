// The few calls of cosimat-prepare that differ by platform.
#pragma once

#include <filesystem>
#include <string>

namespace cosimat {

bool standardErrorIsTerminal();

// Makes the standard input read bytes as they come (no CR LF translation).
void useBinaryStandardInput();

// A file name as a path, and a path as a name, each read the way the file
// layer reads names (on Windows, in the system's code page).
std::filesystem::path pathOfName(const std::string& name);
std::string nameOfPath(const std::filesystem::path& path);

// A name for scratch files of this process, unique among the processes
// running now.
std::string processTag();

}  // namespace cosimat
