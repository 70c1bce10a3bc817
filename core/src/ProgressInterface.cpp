#include <Morvane/CLRCore/ProgressInterface.h>

#include <stdexcept>

namespace Morvane::CLRCore {

// Each sum and quotient is formed in double from the stored floats and rounded to float
// when stored, so that the values SetValue receives depend on the stored floats alone: the
// same, bit for bit, with any compiler and floating-point unit.

ProgressInterface::ProgressInterface() = default;
ProgressInterface::~ProgressInterface() = default;

void ProgressInterface::Initialize() {
    m_Items.clear();
    m_Current = 0.0f;
    SetValue(0.0f);
}

void ProgressInterface::Begin(int steps) {
    const double count = static_cast<double>(static_cast<float>(steps));
    Item item;
    if (m_Items.empty()) {
        item.m_Start = 0.0f;
        item.m_End = 1.0f;
        item.m_Step = static_cast<float>(1.0 / count);
    } else {
        const double parentStep = m_Items.back().m_Step;
        item.m_Start = m_Current;
        item.m_End = static_cast<float>(static_cast<double>(m_Current) + parentStep);
        item.m_Step = static_cast<float>(parentStep / count);
    }
    m_Items.push_back(item);
}

void ProgressInterface::Update() {
    if (m_Items.empty())
        throw std::out_of_range("ProgressInterface::Update: no range is open");
    const Item& range = m_Items.back();
    float next = static_cast<float>(static_cast<double>(range.m_Step) + m_Current);
    if (next > range.m_End)
        next = range.m_End;
    m_Current = next;
    SetValue(m_Current);
}

void ProgressInterface::End() {
    if (!m_Items.empty()) {
        m_Current = m_Items.back().m_End;
        m_Items.pop_back();
    } else {
        m_Current = 1.0f;
    }
    SetValue(m_Current);
}

} // namespace Morvane::CLRCore
