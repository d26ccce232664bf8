// The readers of the Windows tools' output, shared by both backends' tests.
#include "platform/PortOwners.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace kestal::platform {

std::vector<std::uint32_t> parseNetstatListeners(const std::string& text, const std::string& localAddress)
{
    std::vector<std::uint32_t> pids;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        // operator>> splits at any run of white space, "\r" and tabs included.
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string f; in >> f;)
            fields.push_back(f);
        if (fields.size() != 5 || fields[1] != localAddress)
            continue;
        if (fields[3] != "LISTENING" && fields[3] != "\xE4\xBE\xA6\xE5\x90\xAC") // 侦听
            continue;
        std::uint32_t pid = 0;
        const std::string& p = fields[4];
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), pid);
        if (ec != std::errc() || end != p.data() + p.size() || pid == 0)
            continue;
        if (std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    }
    return pids;
}

std::string parseTasklistImage(const std::string& text)
{
    const std::size_t first = text.find('"');
    if (first == std::string::npos)
        return {};
    const std::size_t second = text.find('"', first + 1);
    if (second == std::string::npos)
        return {};
    return text.substr(first + 1, second - first - 1);
}

} // namespace kestal::platform
