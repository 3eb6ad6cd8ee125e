// Work-file framing: create-only opening, the length words around every
// record, and the damaged files that must end the run with a message naming
// the file instead of a crash or a read past a record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/errors.h"
#include "model/workfile.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::HasSubstr;

std::vector<unsigned char> bytesOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void putBytes(const std::string& name, const std::vector<unsigned char>& b) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The message of the FatalError that `f` throws, or "" when it throws none.
template <typename F>
std::string fatalMessage(F&& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

TEST(WorkFile, CreateNewRefusesAnExistingFileAndLeavesItAsItWas) {
  testing::TempWorkDir dir;
  putBytes("cmatrix", {1, 2, 3});
  WorkFile f("cmatrix");
  EXPECT_THAT(fatalMessage([&] { f.createNew(); }),
              HasSubstr("cmatrix: the work file already exists"));
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(bytesOf("cmatrix"), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(WorkFile, RequireAbsentChecksWithoutCreating) {
  testing::TempWorkDir dir;
  WorkFile missing("bmatrix");
  EXPECT_EQ(fatalMessage([&] { missing.requireAbsent(); }), "");
  EXPECT_FALSE(std::filesystem::exists("bmatrix"));
  putBytes("vibpot", {});
  WorkFile present("vibpot");
  EXPECT_THAT(fatalMessage([&] { present.requireAbsent(); }),
              HasSubstr("vibpot: the work file already exists"));
  // A dangling link is a name in the way too: creating over it would fail.
  std::filesystem::create_symlink("nowhere", "umatrix");
  WorkFile link("umatrix");
  EXPECT_THAT(fatalMessage([&] { link.requireAbsent(); }), HasSubstr("umatrix:"));
}

TEST(WorkFile, OpenExistingReturnsTheSystemErrorOfAMissingFile) {
  testing::TempWorkDir dir;
  WorkFile f("umatrix");
  EXPECT_EQ(f.openExisting(), 2);  // ENOENT, shown in the file error line
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(std::filesystem::exists("umatrix"));
  // A missing file is started new and takes its name when complete.
  EXPECT_EQ(f.openOrCreate(), 0);
  EXPECT_TRUE(f.isOpen());
  EXPECT_FALSE(std::filesystem::exists("umatrix"));
  f.close();
  EXPECT_TRUE(std::filesystem::exists("umatrix"));
}

TEST(WorkFile, RecordsAreFramedByEqualLengthWords) {
  testing::TempWorkDir dir;
  {
    WorkFile f("bmatrix");
    f.createNew();
    RecordBuilder r;
    r.putInt(-2);
    r.putText("AB", 3);
    f.write(r);
    RecordBuilder empty;
    f.write(empty);
    f.close();
  }
  // 4-byte count 7, payload (-2 little-endian, "AB "), count 7; then 0, 0.
  EXPECT_EQ(bytesOf("bmatrix"),
            (std::vector<unsigned char>{7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 'A', 'B', ' ', 7,
                                        0, 0, 0, 0, 0,    0,    0,    0,    0,   0,   0}));
  WorkFile f("bmatrix");
  ASSERT_EQ(f.openExisting(), 0);
  RecordReader r;
  ASSERT_TRUE(f.read(r));
  EXPECT_EQ(r.getInt(), -2);
  EXPECT_EQ(r.getText(3), "AB ");
  ASSERT_TRUE(f.read(r));
  EXPECT_EQ(r.size(), 0u);
  EXPECT_FALSE(f.read(r));  // the end of the file between records is no error
}

// Reads and writes on one open file in turn, as the stages use them (read up
// to a place, write on from there, read on; grow the file after reading it to
// its end, read it again): each turn lands at the right place, and a record
// written after the file was read to its end is read as a whole record.
TEST(WorkFile, ReadsAndWritesInTurnKeepTheirPlaces) {
  testing::TempWorkDir dir;
  auto record = [](int v) {
    RecordBuilder r;
    r.putInt(v);
    return r;
  };
  auto next = [](WorkFile& f) {
    RecordReader r;
    if (!f.read(r)) return -1;
    return static_cast<int>(r.getInt());
  };
  WorkFile f("vibpot");
  f.createNew();
  for (int v : {1, 2, 3}) f.write(record(v));
  f.rewind();
  EXPECT_EQ(next(f), 1);
  f.write(record(20));  // over record 2
  EXPECT_EQ(next(f), 3);
  EXPECT_EQ(next(f), -1);
  f.write(record(4));  // after the end that was read
  f.write(record(5));
  f.rewind();
  std::vector<int> all;
  for (int v = next(f); v != -1; v = next(f)) all.push_back(v);
  EXPECT_EQ(all, (std::vector<int>{1, 20, 3, 4, 5}));
  f.close();
}

TEST(WorkFile, ReadingPastTheEndOfARecordNamesTheFileAndTheRecord) {
  testing::TempWorkDir dir;
  {
    WorkFile f("vibpot");
    f.createNew();
    RecordBuilder r;
    r.putInt(5);
    f.write(r);
    f.write(r);
    f.close();
  }
  WorkFile f("vibpot");
  ASSERT_EQ(f.openExisting(), 0);
  RecordReader r = f.require("the first record");
  r = f.require("the second record");
  EXPECT_EQ(r.getInt(), 5);
  EXPECT_THAT(fatalMessage([&] { r.getReal(); }), HasSubstr("vibpot: record 2 "));
  EXPECT_THAT(fatalMessage([&] { f.require("the parameter terms"); }),
              HasSubstr("vibpot: the file ends before the parameter terms"));
}

struct FramingCase {
  const char* what;
  std::vector<unsigned char> bytes;
  const char* message;  // part of the expected message after "cmatrix: record 1 "
};

class DamagedFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(DamagedFraming, IsAFatalErrorNamingTheFile) {
  testing::TempWorkDir dir;
  const FramingCase& c = GetParam();
  putBytes("cmatrix", c.bytes);
  WorkFile f("cmatrix");
  ASSERT_EQ(f.openExisting(), 0);
  RecordReader r;
  const std::string message = fatalMessage([&] { f.read(r); });
  EXPECT_THAT(message, HasSubstr(std::string("cmatrix: record 1 ") + c.message)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(WorkFile, DamagedFraming,
                         ::testing::Values(FramingCase{"two bytes of a length word",
                                                       {4, 0},
                                                       "is cut off in its length word"},
                                           FramingCase{"length beyond the file",
                                                       {8, 0, 0, 0, 1, 2, 3, 4, 8, 0, 0, 0},
                                                       "runs past the end of the file"},
                                           FramingCase{"length with the sign bit",
                                                       {0, 0, 0, 0x80, 1, 2, 3, 4},
                                                       "has an impossible length"},
                                           FramingCase{"trailing word cut off",
                                                       {4, 0, 0, 0, 1, 2, 3, 4, 4, 0},
                                                       "runs past the end of the file"},
                                           FramingCase{"unequal length words",
                                                       {4, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0},
                                                       "has unequal length words"},
                                           // A shorter first word makes the reader take payload
                                           // bytes as the trailing word.
                                           FramingCase{"length word too small",
                                                       {2, 0, 0, 0, 1, 2, 3, 4, 4, 0, 0, 0},
                                                       "has unequal length words"}));

TEST(WorkFile, ScratchFilesLeaveNoNameBehind) {
  testing::TempWorkDir dir;
  {
    WorkFile s("scratch");
    s.openScratch();
    RecordBuilder r;
    r.putReal(1.5);
    s.write(r);
    s.rewind();
    RecordReader back = s.require("the saved record");
    EXPECT_EQ(back.getReal(), 1.5);
  }
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

}  // namespace
}  // namespace tarvek
