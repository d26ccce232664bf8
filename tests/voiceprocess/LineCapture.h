#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Takes the voice process's event lines in place of standard output for as
// long as it lives.
class LineCapture {
public:
    LineCapture();
    ~LineCapture();

    std::vector<std::string> lines() const;
    // Every line but "levels" ones.
    std::vector<std::string> events() const;
    std::vector<std::string> levels() const;
    bool waitFor(const std::string& line, int timeoutMs = 3000) const;
    bool waitForCount(const std::string& line, int count, int timeoutMs = 3000) const;
    int count(const std::string& line) const;
    void clear();
    // Makes every following write fail.
    void breakOutput();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_broken = false;
};
