#include "ProgressBar.h"

#include <Morvane/BBB/detail/ExtractPath.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace Morvane::Tool {

namespace {
constexpr int kBarWidth = 30;
/// Work that took this long leaves a line saying so; shorter work leaves nothing.
constexpr std::chrono::milliseconds kWorthALine{2000};
} // namespace

ProgressBar::ProgressBar(std::string label, bool quiet)
    : ProgressBar(std::move(label), std::cerr, !quiet && ::isatty(STDERR_FILENO) == 1) {}

ProgressBar::ProgressBar(std::string label, std::ostream& out, bool draw)
    : m_Label(BBB::detail::EscapeControls(label)), m_Out(out), m_Draw(draw) {}

ProgressBar::~ProgressBar() {
    Finish();
}

CLRCore::ProgressInterface* ProgressBar::Start() {
    Finish();
    Initialize();
    m_Started = std::chrono::steady_clock::now();
    return this;
}

void ProgressBar::Finish() {
    if (m_LineOpen) {
        // The bar is wiped, so that what the command prints stands alone; long work is
        // worth a line of its own.
        m_Out << '\r' << std::string(m_Width, ' ') << '\r';
        const auto took = std::chrono::steady_clock::now() - m_Started;
        if (took >= kWorthALine) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f",
                          std::chrono::duration<double>(took).count());
            m_Out << m_Label << ": done in " << seconds << " s\n";
        }
        m_Out << std::flush;
    }
    m_LineOpen = false;
    m_LastPercent = -1;
}

void ProgressBar::SetValue(float value) {
    if (!m_Draw)
        return;
    // A sink that was not re-initialised, or a negative step, can report values outside
    // 0..1; the bar shows them clamped.
    const double fraction =
        std::isfinite(value) ? std::clamp(static_cast<double>(value), 0.0, 1.0) : 0.0;
    // Redraw only when what is shown changes: the percentage (and with it the bar).
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent == m_LastPercent)
        return;
    m_LastPercent = percent;
    const int filled = percent * kBarWidth / 100;
    const std::string line = m_Label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                             std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
                             std::to_string(percent) + '%';
    m_Width = std::max(m_Width, line.size());
    m_Out << '\r' << line << std::flush;
    m_LineOpen = true;
}

ByteProgress::ByteProgress(ProgressBar& bar, std::uint64_t totalBytes)
    : m_Bar(bar), m_Sink(bar.Start()), m_Total(totalBytes) {
    m_Sink->Begin(kSteps);
}

void ByteProgress::Advance(std::uint64_t bytes) {
    m_Done = std::min(m_Total, m_Done + bytes);
    // An empty total counts as done at once.
    const auto target =
        m_Total == 0 ? kSteps
                     : static_cast<int>(m_Done * static_cast<std::uint64_t>(kSteps) / m_Total);
    for (; m_Reported < target; ++m_Reported)
        m_Sink->Update();
}

void ByteProgress::Finish() {
    m_Sink->End();
    m_Bar.Finish();
}

} // namespace Morvane::Tool
