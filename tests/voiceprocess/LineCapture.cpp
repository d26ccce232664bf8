#include "LineCapture.h"

#include "LineProtocol.h"

#include <algorithm>
#include <chrono>

LineCapture::LineCapture()
{
    setLineSink([this](std::string_view line) {
        std::lock_guard lock(m_mutex);
        if (m_broken)
            return false;
        // Lines arrive with their line feed; keep them without it.
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        m_lines.push_back(text);
        m_changed.notify_all();
        return true;
    });
}

LineCapture::~LineCapture()
{
    setLineSink({});
}

std::vector<std::string> LineCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LineCapture::events() const
{
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (line.rfind(R"({"ev":"levels")", 0) != 0)
            out.push_back(line);
    }
    return out;
}

std::vector<std::string> LineCapture::levels() const
{
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (line.rfind(R"({"ev":"levels")", 0) == 0)
            out.push_back(line);
    }
    return out;
}

bool LineCapture::waitFor(const std::string& line, int timeoutMs) const
{
    return waitForCount(line, 1, timeoutMs);
}

bool LineCapture::waitForCount(const std::string& line, int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return std::count(m_lines.begin(), m_lines.end(), line) >= count; });
}

int LineCapture::count(const std::string& line) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count(m_lines.begin(), m_lines.end(), line));
}

void LineCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

void LineCapture::breakOutput()
{
    std::lock_guard lock(m_mutex);
    m_broken = true;
}
