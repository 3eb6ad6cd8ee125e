// The manifest of the work files: its text, and what it finds out of place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/manifest.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Binary mode keeps the bytes on disk equal to the string, so sizes and checksums can be stated
// exactly. An existing file is overwritten, and the temporary stream closes at the end of the
// statement, so the file is complete before anything reads it.
void put(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// Read in binary so that line ends are compared as written; a file that cannot be opened gives an
// empty string.
std::string text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file must already exist: size and checksum are taken from its bytes at the time of the call.
// A later put() therefore leaves the entry stale until entryOf() is called again.
ManifestEntry entryOf(const std::string& file, const std::string& stage, const std::string& writer,
                      bool unsaved = false) {
  ManifestEntry e;
  e.file = file;
  EXPECT_TRUE(describeFile(file, e.size, e.checksum));
  e.moleculeStage = stage;
  e.writer = writer;
  e.unsavedValues = unsaved;
  e.title = "JOB " + writer;
  return e;
}

TEST(Manifest, ChecksumIsFnv1aOfTheBytes) {
  testing::TempWorkDir dir;
  put("empty", "");
  put("a", "a");
  // Starts at -1 so that the 0 expected for the empty file has to come from the call.
  long long size = -1;
  std::string sum;
  ASSERT_TRUE(describeFile("empty", size, sum));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(sum, "cbf29ce484222325");  // the FNV-1a offset basis
  ASSERT_TRUE(describeFile("a", size, sum));
  EXPECT_EQ(size, 1);
  EXPECT_EQ(sum, "af63dc4c8601ec8c");  // published FNV-1a 64 of "a"
  EXPECT_FALSE(describeFile("missing", size, sum));
}

TEST(Manifest, TextRoundTripsAndDropsFilesThatAreGone) {
  testing::TempWorkDir dir;
  put("cmatrix", "1234");
  put("umatrix", "5678");
  Manifest m;
  m.set(entryOf("cmatrix", "20261225-080000-7-1", "20261225-080000-7-1"));
  m.set(entryOf("umatrix", "20261225-080000-7-1", "20261225-080100-8-2", true));
  writeManifest(m);
  // Checksums are taken from the entries, so only the layout is fixed here. The title comes last
  // on its line and contains a blank, which the reading below must keep.
  EXPECT_EQ(text(kManifestFile),
            "tarvek-manifest 1\n"
            "# file size checksum molecule-stage writer values title\n"
            "cmatrix 4 " +
                m.entries[0].checksum +
                " 20261225-080000-7-1 20261225-080000-7-1 saved JOB 20261225-080000-7-1\n"
                "umatrix 4 " +
                m.entries[1].checksum +
                " 20261225-080000-7-1 20261225-080100-8-2 unsaved JOB 20261225-080100-8-2\n");
  std::optional<Manifest> back = readManifest();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->entries[1].writer, "20261225-080100-8-2");
  EXPECT_TRUE(back->entries[1].unsavedValues);
  EXPECT_EQ(back->entries[1].title, "JOB 20261225-080100-8-2");
  // Only the file on disk goes; the entry read back stays until dropMissing() looks for it, and
  // umatrix then moves from index 1 to 0.
  std::filesystem::remove("cmatrix");
  back->dropMissing();
  ASSERT_EQ(back->entries.size(), 1u);
  EXPECT_EQ(back->entries[0].file, "umatrix");
}

TEST(Manifest, AFileThatIsNotAManifestIsNone) {
  testing::TempWorkDir dir;
  EXPECT_FALSE(readManifest());
  put(kManifestFile, "something else\n");
  EXPECT_FALSE(readManifest());
  put(kManifestFile, "tarvek-manifest 2\n");  // a later layout
  EXPECT_FALSE(readManifest());
}

TEST(Manifest, MismatchesNameTheFileAndTheJob) {
  testing::TempWorkDir dir;
  for (const char* f : {"cmatrix", "bmatrix", "vibpot", "umatrix"}) put(f, f);
  const std::string s1 = "20261225-080000-7-1", s2 = "20261225-090000-9-1";
  Manifest m;
  m.set(entryOf("cmatrix", s1, s1));
  m.set(entryOf("bmatrix", s1, s1));
  m.set(entryOf("vibpot", s1, s1));
  // Written by a later job but with the molecule stage of the others: a differing writer alone is
  // no mismatch.
  m.set(entryOf("umatrix", s1, "20261225-080500-8-1"));
  const std::vector<std::string> set = {"cmatrix", "bmatrix", "vibpot", "umatrix"};
  EXPECT_THAT(manifestMismatches(m, set, true), IsEmpty());

  // Changed after its job, or copied in.
  put("vibpot", "another molecule");
  EXPECT_THAT(manifestMismatches(m, set, true),
              ElementsAre("vibpot was changed or copied in after job " + s1 + " (JOB " + s1 +
                          ") wrote it"));
  // Describing the new bytes replaces the stale entry, so the next check sees only the fault it
  // sets up.
  m.set(entryOf("vibpot", s1, s1));

  // From another molecule stage.
  m.set(entryOf("bmatrix", s2, s2));
  EXPECT_THAT(
      manifestMismatches(m, set, false),
      ElementsAre("bmatrix (job " + s2 + " (JOB " + s2 + ")) belongs to the molecules of job " +
                  s2 + ", cmatrix (job " + s1 + " (JOB " + s1 + ")) to those of job " + s1));
  m.set(entryOf("bmatrix", s1, s1));

  // Modes of values that were not saved: only where modes are used.
  m.set(entryOf("umatrix", s1, "20261225-080500-8-1", true));
  EXPECT_THAT(manifestMismatches(m, set, false), IsEmpty());
  EXPECT_THAT(manifestMismatches(m, set, true),
              ElementsAre("umatrix holds the modes of parameter values that were not saved (job "
                          "20261225-080500-8-1 (JOB 20261225-080500-8-1)); vibpot holds other "
                          "values"));

  // Not listed although there is a manifest.
  Manifest partial;
  // bmatrix still exists on disk from the loop above, so its absence from the entries is what gets
  // reported.
  partial.set(entryOf("cmatrix", s1, s1));
  EXPECT_THAT(manifestMismatches(partial, {"cmatrix", "bmatrix"}, false),
              ElementsAre("bmatrix is not in tarvek.manifest: it was not written by a job in "
                          "this directory"));
}

}  // namespace
}  // namespace tarvek
