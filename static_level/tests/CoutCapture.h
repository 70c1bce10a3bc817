#pragma once

#include <iostream>
#include <sstream>
#include <string>

/// Collects what std::cout receives while it lives (formatting stays std::cout's own).
class CoutCapture {
public:
    CoutCapture() : m_Previous(std::cout.rdbuf(m_Text.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(m_Previous); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    /// What was written since the last call.
    std::string Take() {
        std::string text = m_Text.str();
        m_Text.str({});
        return text;
    }

private:
    std::ostringstream m_Text;
    std::streambuf* m_Previous;
};
