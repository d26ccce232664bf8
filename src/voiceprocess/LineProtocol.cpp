#include "LineProtocol.h"

#include "VoiceOpenId.h"

#include <atomic>
#include <cstdio>

std::mutex outMutex;

namespace {

constexpr std::size_t maxTextBytes = 300;

LineSink lineSink; // guarded by outMutex
std::atomic<bool> outputBroken { false };

// Position just after the colon that follows "key", blanks and tabs skipped;
// npos when the key or the colon is missing.
std::size_t valueStart(std::string_view line, std::string_view key)
{
    std::string pattern;
    pattern.reserve(key.size() + 2);
    pattern += '"';
    pattern += key;
    pattern += '"';
    const auto at = line.find(pattern);
    if (at == std::string_view::npos)
        return std::string_view::npos;
    const auto colon = line.find(':', at + pattern.size());
    if (colon == std::string_view::npos)
        return std::string_view::npos;
    auto i = colon + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i;
}

} // namespace

void writeLine(std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    std::lock_guard lock(outMutex);
    if (lineSink) {
        if (!lineSink(line))
            outputBroken = true;
        return;
    }
    const bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    if (std::fflush(stdout) != 0 || !ok || std::ferror(stdout))
        outputBroken = true;
}

bool outputFailed()
{
    return outputBroken.load();
}

void setLineSink(LineSink sink)
{
    std::lock_guard lock(outMutex);
    lineSink = std::move(sink);
    outputBroken = false;
}

std::string jsonEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
        }
    }
    if (out.size() > maxTextBytes) {
        out.resize(maxTextBytes);
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0x80)
            out.pop_back();
        // The cut may have split an escape pair; a lone backslash would make
        // the closing quote part of the text and the line invalid JSON.
        std::size_t backslashes = 0;
        while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            out.pop_back();
    }
    return out;
}

std::string memberKey(std::string_view identity, bool hashIds)
{
    if (hashIds)
        return voiceOpenId(identity);
    bool digits = true;
    for (const char c : identity) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
    }
    if (digits)
        return std::string(identity);
    return jsonEscape(identity);
}

std::string stripCommandLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.size() > 2 && line.substr(0, 3) == "\xEF\xBB\xBF")
        line.remove_prefix(3);
    return std::string(line);
}

bool jsonGetString(std::string_view line, std::string_view key, std::string& out)
{
    auto i = valueStart(line, key);
    if (i == std::string_view::npos || i >= line.size() || line[i] != '"')
        return false;
    ++i;
    std::string value;
    while (i < line.size() && line[i] != '"') {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            i += 2;
            continue;
        }
        value += c;
        ++i;
    }
    out = std::move(value);
    return true;
}

bool jsonGetBool(std::string_view line, std::string_view key, bool& out)
{
    const auto i = valueStart(line, key);
    if (i == std::string_view::npos)
        return false;
    const auto rest = line.substr(i);
    if (rest.substr(0, 4) == "true") {
        out = true;
        return true;
    }
    if (rest.substr(0, 5) == "false") {
        out = false;
        return true;
    }
    return false;
}
