#include "platform/Console.h"

#include <cstdio>

#include <unistd.h>

namespace kestal::platform {

bool hasConsole()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void writeErrorText(std::string_view utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

} // namespace kestal::platform
