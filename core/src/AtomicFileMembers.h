#pragma once

// The AtomicFile members that call its Impl, included by each system's file
// (AtomicFilePosix.cpp, AtomicFileWindows.cpp) once it has defined the Impl.

namespace Morvane::CLRCore::detail {

void AtomicFile::Open(Naming naming) {
    const std::intptr_t file = m_Impl->Create(naming);
    m_Stream.reset(new FileStream(file, m_Shown));
}

AtomicFile::~AtomicFile() {
    m_Stream.reset(); // closes the new file before its name, if any, is removed
    m_Impl.reset();
}

void AtomicFile::SetDurability(Durability durability) {
    m_Impl->SetDurability(durability);
}

FileIdentity AtomicFile::Commit(const std::function<void()>& beforeReplace) {
    try {
        return m_Impl->Commit(Stream(), beforeReplace);
    } catch (...) {
        m_Stream.reset();
        m_Impl->Discard();
        throw;
    }
}

} // namespace Morvane::CLRCore::detail
