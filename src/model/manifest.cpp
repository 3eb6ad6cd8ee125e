/*
 * Keeps the list of a directory's work files in memory and on disk, and tests the files themselves
 * against it. readManifest turns the text into entries, set and dropMissing change them in memory
 * only, and nothing reaches the disk until writeManifest replaces the whole text.
 * manifestMismatches reads the named files again through describeFile and compares the results
 * with the entries. Fields are split at white space, so each one except the closing title must be
 * non-empty and free of blanks.
 */
#include "model/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "model/staged_file.h"

namespace tarvek {

namespace {

constexpr std::string_view kHeader = "tarvek-manifest";

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

std::string describeWriter(const ManifestEntry& e) {
  std::string text = "job " + e.writer;
  if (!e.title.empty()) text += " (" + e.title + ")";
  return text;
}

}  // namespace

const ManifestEntry* Manifest::find(std::string_view file) const {
  for (const ManifestEntry& e : entries)
    if (e.file == file) return &e;
  return nullptr;
}

void Manifest::set(ManifestEntry entry) {
  for (ManifestEntry& e : entries)
    if (e.file == entry.file) {
      e = std::move(entry);
      return;
    }
  entries.push_back(std::move(entry));
}

// A failing stat of whatever cause drops the entry, not just a missing file. The survivors keep
// their order.
void Manifest::dropMissing() {
  std::vector<ManifestEntry> kept;
  for (ManifestEntry& e : entries) {
    struct stat st {};
    if (::stat(e.file.c_str(), &st) == 0) kept.push_back(std::move(e));
  }
  entries = std::move(kept);
}

// The colons are taken out of the time: "08:05:09" with process 71 and job 2 ends the id in
// "-080509-71-2".
std::string jobId(int yyyymmdd, const std::string& hhmmss, int pid, int job) {
  std::string time;
  for (char c : hhmmss)
    if (c != ':') time.push_back(c);
  return std::to_string(yyyymmdd) + "-" + time + "-" + std::to_string(pid) + "-" +
         std::to_string(job);
}

// Both outputs are set only on success. The size is counted from the bytes hashed, so the two
// describe the same reading.
bool describeFile(const std::string& name, long long& size, std::string& checksum) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  long long total = 0;
  // Unsigned bytes matter here: a signed char above 127 would be sign-extended and alter the upper
  // bits of the hash.
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      hash ^= buffer[i];
      hash *= 0x100000001b3ull;
    }
    total += n;
  }
  ::close(fd);
  char hex[17];
  // Leading zeros are kept, since checksums are compared as strings.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  size = total;
  checksum = hex;
  return true;
}

std::optional<Manifest> readManifest() {
  std::ifstream in(kManifestFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream head(line);
  std::string word;
  int version = 0;
  if (!(head >> word >> version) || word != kHeader || version != kManifestVersion)
    return std::nullopt;
  Manifest m;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestEntry e;
    std::string state;
    // One incomplete line rejects the whole manifest, not just its own entry.
    if (!(fields >> e.file >> e.size >> e.checksum >> e.moleculeStage >> e.writer >> state))
      return std::nullopt;
    e.unsavedValues = state == "unsaved";
    std::string rest;
    // The title takes the rest of the line, inner blanks included; an empty one leaves at most the
    // separating blank, which trimmed removes.
    std::getline(fields, rest);
    e.title = trimmed(rest);
    m.entries.push_back(std::move(e));
  }
  return m;
}

void writeManifest(const Manifest& manifest) {
  std::string text = std::string(kHeader) + " " + std::to_string(kManifestVersion) + "\n";
  text += "# file size checksum molecule-stage writer values title\n";
  for (const ManifestEntry& e : manifest.entries)
    text += e.file + " " + std::to_string(e.size) + " " + e.checksum + " " + e.moleculeStage + " " +
            e.writer + " " + (e.unsavedValues ? "unsaved" : "saved") + " " + e.title + "\n";
  replaceFileWithText(kManifestFile, text);
}

std::vector<std::string> manifestMismatches(const Manifest& manifest,
                                            const std::vector<std::string>& files, bool modesUsed) {
  std::vector<std::string> out;
  const ManifestEntry* reference = nullptr;  // the first file with an intact entry
  for (const std::string& name : files) {
    const ManifestEntry* e = manifest.find(name);
    long long size = 0;
    std::string checksum;
    if (!describeFile(name, size, checksum)) continue;  // the open reports it
    if (!e) {
      out.push_back(name + " is not in " + kManifestFile +
                    ": it was not written by a job in this directory");
      continue;
    }
    if (e->size != size || e->checksum != checksum) {
      out.push_back(name + " was changed or copied in after " + describeWriter(*e) + " wrote it");
      // Leaving here keeps a changed file from becoming the reference, as its entry no longer
      // describes its contents.
      continue;
    }
    // Later files are compared with the first intact one, not with each other: stages a, b, b give
    // two sentences, both against the first file.
    if (!reference) {
      reference = e;
    } else if (e->moleculeStage != reference->moleculeStage) {
      out.push_back(name + " (" + describeWriter(*e) + ") belongs to the molecules of job " +
                    e->moleculeStage + ", " + reference->file + " (" + describeWriter(*reference) +
                    ") to those of job " + reference->moleculeStage);
    }
    if (modesUsed && e->unsavedValues)
      out.push_back(name + " holds the modes of parameter values that were not saved (" +
                    describeWriter(*e) + "); vibpot holds other values");
  }
  return out;
}

}  // namespace tarvek
