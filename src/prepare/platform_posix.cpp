/*
 * Answers the platform calls through POSIX; names and input bytes need no conversion here, so
 * those functions pass them on or do nothing.
 */
#include <unistd.h>

#include "prepare/platform.h"

namespace cosimat {

bool standardErrorIsTerminal() { return ::isatty(2) == 1; }

void useBinaryStandardInput() {}

std::filesystem::path pathOfName(const std::string& name) { return std::filesystem::path(name); }

std::string nameOfPath(const std::filesystem::path& path) { return path.string(); }

std::string processTag() { return std::to_string(static_cast<long>(::getpid())); }

}  // namespace cosimat
