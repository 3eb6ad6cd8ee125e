// The manifest of the work files of a directory: a small text file beside
// them that tells, for each file, its size and checksum, the job that wrote
// it and the molecule stage its molecules come from, so that a job can tell
// whether the files it reads belong together. Files without an entry (no
// manifest, or files written by hand) are read as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek {

inline constexpr const char* kManifestFile = "tarvek.manifest";
inline constexpr int kManifestVersion = 1;

struct ManifestEntry {
  std::string file;
  long long size = 0;
  std::string checksum;       // 16 hex digits: FNV-1a (64 bits) of the bytes
  std::string moleculeStage;  // id of the job whose molecule stage made the molecules
  std::string writer;         // id of the job that wrote the file
  // "umatrix": the modes belong to parameter values that were not saved in
  // "vibpot" (a fit whose values were not kept, or changed values).
  bool unsavedValues = false;
  std::string title;  // title of the job that wrote the file, blanks trimmed
};

struct Manifest {
  std::vector<ManifestEntry> entries;

  const ManifestEntry* find(std::string_view file) const;
  // Replaces the entry of the same file, or adds it.
  void set(ManifestEntry entry);
  // Drops the entries of files that do not exist.
  void dropMissing();
};

// Job ids: "<yyyymmdd>-<hhmmss>-<process>-<job number in the run>".
std::string jobId(int yyyymmdd, const std::string& hhmmss, int pid, int job);

// The size and checksum of a file; false when it cannot be read.
bool describeFile(const std::string& name, long long& size, std::string& checksum);

// The manifest of the working directory; nullopt when there is none (or it
// is not one this program wrote: then the files are read as they are).
std::optional<Manifest> readManifest();
// Replaces the manifest in one step; a failure is a FatalError.
void writeManifest(const Manifest& manifest);

// What does not match among `files` (the work files a job is about to read),
// one sentence per mismatch, naming the files and the jobs that wrote them:
// a file changed or copied in since its entry was written, a file without an
// entry, files of different molecule stages, and (when `modesUsed`) modes of
// values that were not saved. Empty when all match or there is no manifest.
std::vector<std::string> manifestMismatches(const Manifest& manifest,
                                            const std::vector<std::string>& files, bool modesUsed);

}  // namespace tarvek
