// Sequential binary work files of length-framed records: a 4-byte
// little-endian byte count, the payload, the same count again. Integers are
// 4-byte little-endian, reals 8-byte IEEE little-endian, texts blank-padded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "model/staged_file.h"

namespace tarvek {

// Builds the payload of one record.
class RecordBuilder {
 public:
  void putInt(std::int32_t v);
  void putReal(double v);
  void putText(std::string_view text, int width);  // blank-padded or cut to width
  void putInts(const int* v, int n);
  void putReals(const double* v, int n);
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Reads the fields of one record in order. Reading past the end of the record
// throws FatalError naming the file and the record number.
class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(std::vector<unsigned char> bytes, std::string file, long recordNumber)
      : bytes_(std::move(bytes)), file_(std::move(file)), record_(recordNumber) {}

  std::int32_t getInt();
  double getReal();
  std::string getText(int width);
  void getInts(int* v, int n);
  void getReals(double* v, int n);
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  // Throws the damaged-file error unless at least `bytes` remain.
  void need(std::size_t bytes) const;
  const std::string& file() const { return file_; }
  long recordNumber() const { return record_; }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
  std::string file_;
  long record_ = 0;
};

// One work file (named or scratch). Opening failures are returned (errno) or
// thrown as FatalError where the run cannot go on. Every write, flush and
// close is checked: a failure is a FatalError "<name>: <reason>".
//
// A new or rewritten file is written away from its name and takes it only
// when complete (publish, commitReplace, close): a file of this name is
// always either the old one or a complete new one. The handle follows the
// new file, so that later readers of the run read what was written.
class WorkFile {
 public:
  explicit WorkFile(std::string name) : name_(std::move(name)) {}
  // Drops an unpublished new file and closes without checks (error paths).
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Starts the file new; it must not exist (FatalError "<name>: ... already
  // exists", also when another creator wins at publish).
  void createNew();
  // Throws the FatalError of createNew when a file of this name exists, so
  // that a set of files can be checked before any of them is created.
  void requireAbsent() const;
  // Opens an existing file for reading and writing; returns 0 or the errno.
  int openExisting();
  // Opens an existing file for reading only (tools that never write); 0 or errno.
  int openForReading();
  // Opens an existing file, or starts a new one when missing (published at
  // close or by the next commitReplace); returns 0 or the errno.
  int openOrCreate();
  // An unnamed temporary file, deleted when closed or at exit.
  void openScratch();
  // Publishes a new file, then closes; checked.
  void close();
  bool isOpen() const { return fp_ != nullptr; }
  // Writes out what is buffered (checked) and goes back to the start.
  void rewind();
  // Truncates the file to its current position (used before rewriting).
  void truncateHere();

  // Puts a file started by createNew or openOrCreate under its name; the
  // handle stays where it is. Nothing to do for a published file.
  void publish();
  // Starts writing the file anew: the writes go to a new file, the old one
  // stays under the name until commitReplace.
  void beginReplace();
  // Puts the rewritten file in place of the old one and rewinds it.
  void commitReplace();
  // Whether a new or rewritten file took the name since the last call.
  bool takePublished() {
    const bool published = published_;
    published_ = false;
    return published;
  }

  void write(const RecordBuilder& record);
  // Reads the next record; false at the end of the file (no partial record).
  // A truncated record or unequal length words throw FatalError.
  bool read(RecordReader& record);
  // As read(), but the end of the file is a FatalError naming `what`.
  RecordReader require(std::string_view what);

  const std::string& name() const { return name_; }
  long recordNumber() const { return record_; }  // records read or written since rewind

  // The column count of the matrix whose records are being read: set by the
  // reader of a matrix's first record, so that the readers of its later
  // records can check their indices against it; 0 (unknown) after opening
  // or rewinding.
  void setMatrixOrder(int n) { matrixOrder_ = n; }
  int matrixOrder() const { return matrixOrder_; }

 private:
  // Opens with the open(2) flags; an open file is kept as it stands.
  int openWith(int flags, const char* mode);
  // Opens a staged new file as the handle (the current one must be closed).
  void openStaged(StagedFile::Publish how);
  // Flushes the stream; a failure is the FatalError of the file.
  void flushChecked();
  [[noreturn]] void fail(int err) const;
  // Closes the handle without publishing: an unpublished file is dropped.
  void drop() noexcept;

  // The last transfer on the stream: a read followed by a write, or a write
  // by a read, needs a positioning call in between (none after an opening,
  // a rewind or another transfer the same way).
  enum class Transfer { kNone, kRead, kWrite };

  // Starts a transfer the given way, positioning the stream when it turns.
  void turnTo(Transfer way);
  // After an opening, a closing or a rewind: no transfer yet, no record read
  // or written, size and matrix order unknown.
  void startAtTheBeginning();

  std::string name_;
  std::FILE* fp_ = nullptr;
  Transfer last_ = Transfer::kNone;
  long long size_ = -1;  // the file's size as last seen by read(); -1 after a change
  StagedFile staged_;
  bool published_ = false;
  long record_ = 0;
  int matrixOrder_ = 0;
};

}  // namespace tarvek
