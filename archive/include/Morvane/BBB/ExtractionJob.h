#pragma once

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/BBB/BBBFile.h>
#include <Morvane/BBB/Export.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace Morvane::BBB {

namespace internal {
class StagedFolders;
}

/// Many entries extracted into one folder as one job, on one thread or several (each
/// through an archive object of its own: BBBFile::OpenBeside). Each file is written as
/// BBBFile::ExtractFile writes it, with the same refusals and errors, but for two costs that
/// a job pays once instead of once a file:
/// - the folders that an archive object keeps open are checked when opened (links not
///   followed), not again before each file;
/// - a folder missing from the disk whose whole content the job writes (one of `staged`) is
///   made under a hidden name in its parent (".<name>.<k>.morvane-extract"), its files are
///   made in it directly under their names, and Finish renames it into place (never over
///   anything that appeared meanwhile), so that no entry's name shows a file before the
///   file is complete. Files of other folders are made unnamed and linked in, as ever.
///   Where an open folder cannot be renamed (Windows) nothing is staged.
///
/// A job destroyed without Finish (an error on any thread) removes its staged folders with
/// all they hold; a killed one leaves them under their hidden names without the lock that a
/// live job holds on each, and the next extraction (a job or ExtractFile) that opens the
/// folder they are in removes them.
/// Each file is written once in a job: a second file under the same name in a staged
/// folder is refused (EEXIST).
class MORVANE_BBB_API ExtractionJob {
public:
    /// A job that writes under `folder`, which exists (links followed to it, as ExtractFile
    /// follows them). `staged`: folders (paths below `folder`) that are missing and whose
    /// files all come from this job; one that exists by now is written into the usual way.
    /// Throws std::filesystem::filesystem_error naming the folder that cannot be staged.
    ExtractionJob(std::filesystem::path folder, const std::vector<std::filesystem::path>& staged);
    /// Removes the staged folders unless Finish put them in place.
    ~ExtractionJob();
    ExtractionJob(const ExtractionJob&) = delete;
    ExtractionJob& operator=(const ExtractionJob&) = delete;

    /// Writes the data of `entry` of `archive` under the job's folder, as
    /// archive.ExtractFile(folder, entry) does. Threads may call it at once, each with an
    /// archive object of its own.
    void Extract(BBBFile& archive, const BBBEntry& entry);
    /// Once every thread is done: renames the staged folders into place. After a failure it
    /// places what was written (each file there is complete: one that failed is removed),
    /// so that the files written before the failure stay, as ExtractFile leaves them. Throws
    /// std::filesystem::filesystem_error naming a folder that cannot be put in place (EEXIST:
    /// something took its name meanwhile); the folders not placed by then are removed.
    void Finish();

private:
    std::filesystem::path m_Folder;
    std::shared_ptr<internal::StagedFolders> m_Staged;
};

} // namespace Morvane::BBB
