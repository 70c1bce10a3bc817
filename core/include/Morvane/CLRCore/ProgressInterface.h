#pragma once

#include <Morvane/CLRCore/Export.h>

#include <vector>

namespace Morvane::CLRCore {

/// A progress sink: turns nested ranges of equal steps into one fraction from 0 to 1 and
/// hands it to SetValue. All arithmetic is single precision, each sum and quotient
/// formed in double and rounded to float when stored.
class MORVANE_CLRCORE_API ProgressInterface {
public:
    struct Item {
        float m_Start = 0, m_End = 0, m_Step = 0;
    };

    /// Drops every open range, sets the fraction to 0 and reports 0.
    void Initialize();
    /// Opens a range of `steps` steps inside the innermost one (one step of it), or from
    /// 0 to 1 when none is open. Reports nothing.
    void Begin(int steps);
    /// Advances one step of the innermost range, clamped to its end, and reports.
    /// Throws std::out_of_range when no range is open (nothing reported).
    void Update();
    /// Closes the innermost range, moves to its end (1 when none is open) and reports.
    void End();

    virtual ~ProgressInterface();

protected:
    ProgressInterface();
    virtual void SetValue(float value) = 0;

    std::vector<Item> m_Items;
    float m_Current = 0;
};

} // namespace Morvane::CLRCore
