#pragma once

#include <Morvane/CLRCore/ProgressInterface.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Morvane::Tool {

/// A progress bar on standard error, fed by the libraries through ProgressInterface. It
/// draws only when standard error is a terminal, so piped or redirected output stays clean;
/// the operations receive the sink either way.
class ProgressBar final : public CLRCore::ProgressInterface {
public:
    /// A bar labelled `label` on standard error, drawn when that is a terminal and the
    /// user did not ask for quiet (--quiet).
    explicit ProgressBar(std::string label, bool quiet = false);
    /// A bar drawn on `out` when `draw` is true.
    ProgressBar(std::string label, std::ostream& out, bool draw);
    /// Finishes the bar if one was drawn.
    ~ProgressBar() override;

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    /// Starts the fraction from 0 (Initialize) and returns the sink to hand to an operation.
    CLRCore::ProgressInterface* Start();
    /// Wipes the bar (work of two seconds or more leaves "<label>: done in N s"); the next
    /// Start draws a new one.
    void Finish();

protected:
    void SetValue(float value) override;

private:
    std::string m_Label;
    std::ostream& m_Out;
    bool m_Draw;
    bool m_LineOpen = false;
    int m_LastPercent = -1;
    std::size_t m_Width = 0; ///< the widest line drawn, which the wipe covers
    std::chrono::steady_clock::time_point m_Started = std::chrono::steady_clock::now();
};

/// Progress over a number of bytes, reported through a ProgressBar in steps of a thousandth.
class ByteProgress {
public:
    /// Starts `bar` over `totalBytes` bytes.
    ByteProgress(ProgressBar& bar, std::uint64_t totalBytes);
    /// Reports `bytes` more bytes done.
    void Advance(std::uint64_t bytes);
    /// Closes the range (the bar shows 100%) and ends the bar's line.
    void Finish();

private:
    static constexpr int kSteps = 1000;

    ProgressBar& m_Bar;
    CLRCore::ProgressInterface* m_Sink;
    std::uint64_t m_Total;
    std::uint64_t m_Done = 0;
    int m_Reported = 0;
};

} // namespace Morvane::Tool
