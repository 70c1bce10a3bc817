/*
 * Extracts entries into one folder, with a single StagedFolders object shared by the Extract
 * calls. Finish tells that object to place its folders, so it belongs after the last Extract.
 */
#include "StagedFolders.h"

#include <Morvane/BBB/ExtractionJob.h>

#include <utility>

namespace Morvane::BBB {

ExtractionJob::ExtractionJob(std::filesystem::path folder,
                             const std::vector<std::filesystem::path>& staged)
    : m_Folder(std::move(folder)),
      m_Staged(std::make_shared<internal::StagedFolders>(m_Folder, staged)) {}

ExtractionJob::~ExtractionJob() = default;

void ExtractionJob::Extract(BBBFile& archive, const BBBEntry& entry) {
    archive.Extract(m_Folder, entry, m_Staged);
}

void ExtractionJob::Finish() {
    m_Staged->Place();
}

} // namespace Morvane::BBB
