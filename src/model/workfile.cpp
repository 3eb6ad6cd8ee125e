/*
 * Turns typed fields into framed records on a stdio stream and back, and controls when a new file
 * gets its real name. RecordBuilder collects a payload that WorkFile::write frames; WorkFile::read
 * checks the frame and hands the payload to a RecordReader, whose getters check the remaining
 * length before they take a field. New files are opened through openStaged and named by publish,
 * which close and commitReplace call. Every opening, closing and rewind goes through
 * startAtTheBeginning, so that the record count, cached size and transfer direction never carry
 * over from an earlier position.
 */
#include "model/workfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace tarvek {

namespace {

// Shifting instead of copying memory makes the byte order independent of the machine: 258 in four
// bytes is 2, 1, 0, 0.
void appendLE(std::vector<unsigned char>& out, std::uint64_t v, int bytes) {
  for (int b = 0; b < bytes; ++b) out.push_back(static_cast<unsigned char>((v >> (8 * b)) & 0xFFu));
}

// Starts with the highest byte, so that each step shifts the earlier ones up: 2, 1, 0, 0 gives 258
// again.
std::uint64_t readLE(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | p[b];
  return v;
}

// Record length words are signed 32-bit; no record of the program comes near.
constexpr std::uint32_t kMaxRecordBytes = 0x7FFFFFFFu;

}  // namespace

void RecordBuilder::putInt(std::int32_t v) { appendLE(bytes_, static_cast<std::uint32_t>(v), 4); }

// The bits are copied, not converted, so every value, a NaN or a negative zero included, comes
// back from getReal as it was.
void RecordBuilder::putReal(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  appendLE(bytes_, bits, 8);
}

void RecordBuilder::putText(std::string_view text, int width) {
  for (int i = 0; i < width; ++i)
    bytes_.push_back(static_cast<unsigned char>(i < static_cast<int>(text.size()) ? text[i] : ' '));
}

void RecordBuilder::putInts(const int* v, int n) {
  bytes_.reserve(bytes_.size() + 4 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) putInt(v[i]);
}

void RecordBuilder::putReals(const double* v, int n) {
  bytes_.reserve(bytes_.size() + 8 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) putReal(v[i]);
}

// Each getter calls this before it moves pos_, so pos_ never passes the end and the unsigned
// subtraction in remaining() cannot wrap.
void RecordReader::need(std::size_t bytes) const {
  if (remaining() < bytes)
    throw FatalError(file_ + ": record " + std::to_string(record_) +
                     " is shorter than expected (damaged file or a file of another molecule)");
}

std::int32_t RecordReader::getInt() {
  need(4);
  auto v = static_cast<std::uint32_t>(readLE(bytes_.data() + pos_, 4));
  pos_ += 4;
  return static_cast<std::int32_t>(v);
}

double RecordReader::getReal() {
  need(8);
  std::uint64_t bits = readLE(bytes_.data() + pos_, 8);
  pos_ += 8;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string RecordReader::getText(int width) {
  need(static_cast<std::size_t>(width));
  std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_),
                static_cast<std::size_t>(width));
  pos_ += static_cast<std::size_t>(width);
  return s;
}

// The whole array is checked first, so a short record throws before any element of v is changed.
void RecordReader::getInts(int* v, int n) {
  need(4 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = getInt();
}

void RecordReader::getReals(double* v, int n) {
  need(8 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = getReal();
}

WorkFile::~WorkFile() { drop(); }

// An error flag left on the stream by an earlier call may come with errno 0; EIO then stands in,
// so that the message does not report success.
void WorkFile::fail(int err) const {
  throw FatalError(name_ + ": " + std::strerror(err != 0 ? err : EIO));
}

void WorkFile::flushChecked() {
  if (fp_ && (std::fflush(fp_) != 0 || std::ferror(fp_))) fail(errno);
}

void WorkFile::drop() noexcept {
  staged_.discard();
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  startAtTheBeginning();
}

// lstat does not follow links, so a symbolic link that points nowhere also counts as a taken name.
void WorkFile::requireAbsent() const {
  struct stat st {};
  if (::lstat(name_.c_str(), &st) == 0) throw FatalError(alreadyExistsMessage(name_));
}

void WorkFile::openStaged(StagedFile::Publish how) {
  const int fd = staged_.open(name_, how);
  fp_ = ::fdopen(fd, "w+b");
  if (!fp_) {
    // The reason is saved first because the cleanup calls may change errno. Until fdopen succeeds
    // no stream owns the descriptor, so it is closed here.
    const int err = errno;
    staged_.discard();
    ::close(fd);
    fail(err);
  }
  startAtTheBeginning();
}

void WorkFile::createNew() {
  close();
  // This check reports a taken name before any data is written; kCreateOnly covers a file that
  // appears between here and publish.
  requireAbsent();
  openStaged(StagedFile::Publish::kCreateOnly);
}

int WorkFile::openWith(int flags, const char* mode) {
  if (fp_) return 0;
  int fd = ::open(name_.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  fp_ = ::fdopen(fd, mode);
  if (!fp_) {
    int err = errno;
    ::close(fd);
    return err;
  }
  startAtTheBeginning();
  return 0;
}

int WorkFile::openExisting() { return openWith(O_RDWR, "r+b"); }

int WorkFile::openForReading() { return openWith(O_RDONLY, "rb"); }

int WorkFile::openOrCreate() {
  const int status = openWith(O_RDWR, "r+b");
  // Only a missing file is started new. Other failures, such as a denied permission, go back to
  // the caller and never lead to a replacement.
  if (status != ENOENT) return status;
  // A missing file is started new and appears under its name only when
  // complete.
  openStaged(StagedFile::Publish::kReplace);
  return 0;
}

void WorkFile::openScratch() {
  close();
  fp_ = std::tmpfile();
  if (!fp_) throw FatalError(name_ + ": cannot open a scratch file (" + std::strerror(errno) + ")");
  startAtTheBeginning();
}

void WorkFile::publish() {
  if (!staged_.active()) return;
  // The stream's buffer must reach the file before it takes its name, or a reader could find it
  // incomplete.
  flushChecked();
  staged_.publish();
  published_ = true;
}

void WorkFile::close() {
  if (!fp_) return;
  // Publishing needs the descriptor still open, so it precedes fclose. If it throws, fp_ is still
  // set and the destructor drops the file.
  publish();
  std::FILE* fp = fp_;
  // Cleared before fclose, so that a failure thrown below does not make the destructor close the
  // stream a second time.
  fp_ = nullptr;
  startAtTheBeginning();
  if (std::fclose(fp) != 0) fail(errno);
}

void WorkFile::beginReplace() {
  if (staged_.active()) {
    drop();  // an earlier new file that never took the name
  } else {
    close();
  }
  openStaged(StagedFile::Publish::kReplace);
}

void WorkFile::commitReplace() {
  publish();
  rewind();
}

void WorkFile::rewind() {
  if (!fp_) return;
  // std::rewind reports no failure and clears the stream's error flag, so errors have to be caught
  // before it.
  flushChecked();
  std::rewind(fp_);
  startAtTheBeginning();
}

void WorkFile::truncateHere() {
  if (!fp_) return;
  // ftruncate works on the descriptor and knows nothing of buffered bytes, so these are written
  // out first.
  flushChecked();
  long pos = std::ftell(fp_);
  size_ = -1;
  if (pos >= 0 && ::ftruncate(::fileno(fp_), pos) != 0) fail(errno);
}

void WorkFile::startAtTheBeginning() {
  last_ = Transfer::kNone;
  size_ = -1;
  record_ = 0;
  matrixOrder_ = 0;
}

void WorkFile::turnTo(Transfer way) {
  // The positioning call also writes out what a write before left in the
  // buffer.
  if (last_ != Transfer::kNone && last_ != way && std::fseek(fp_, 0, SEEK_CUR) != 0) fail(errno);
  last_ = way;
}

void WorkFile::write(const RecordBuilder& record) {
  if (!fp_) throw FatalError(name_ + ": write to a work file that is not open");
  const auto& b = record.bytes();
  if (b.size() > kMaxRecordBytes) throw FatalError(name_ + ": record too long");
  unsigned char len[4];
  auto n = static_cast<std::uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) len[i] = static_cast<unsigned char>((n >> (8 * i)) & 0xFFu);
  turnTo(Transfer::kWrite);
  size_ = -1;
  // A payload of 12 bytes takes 20 bytes in the file, and an empty record takes 8. The record is
  // counted only when all three parts went out.
  bool ok = std::fwrite(len, 1, 4, fp_) == 4 &&
            (b.empty() || std::fwrite(b.data(), 1, b.size(), fp_) == b.size()) &&
            std::fwrite(len, 1, 4, fp_) == 4;
  if (!ok) fail(errno);
  ++record_;
}

bool WorkFile::read(RecordReader& record) {
  if (!fp_) throw FatalError(name_ + ": read from a work file that is not open");
  turnTo(Transfer::kRead);
  unsigned char len[4];
  std::size_t got = std::fread(len, 1, 4, fp_);
  // Getting nothing at a record boundary is the regular end; one to three bytes are a length word
  // cut short.
  if (got == 0) return false;
  long number = record_ + 1;
  auto damaged = [&](const std::string& what) {
    return FatalError(name_ + ": record " + std::to_string(number) + " " + what +
                      " (damaged or truncated work file)");
  };
  if (got < 4) throw damaged("is cut off in its length word");
  auto n = static_cast<std::uint32_t>(readLE(len, 4));
  if (n > kMaxRecordBytes) throw damaged("has an impossible length");
  // Refuse a length beyond the end of the file before allocating for it.
  long here = std::ftell(fp_);
  if (here >= 0) {
    // The size is asked for once and kept for the following reads; write and truncateHere set it
    // back to -1.
    if (size_ < 0) {
      struct stat st {};
      if (::fstat(::fileno(fp_), &st) == 0) size_ = st.st_size;
    }
    // The position is already behind the first length word, so the payload and the closing word
    // must still fit. In a file of 20 bytes with the position at 4, a length of 12 just fits (4 +
    // 12 + 4) and 13 is refused.
    if (size_ >= 0 && static_cast<long long>(here) + n + 4 > size_)
      throw damaged("runs past the end of the file");
  }
  std::vector<unsigned char> payload(n);
  if (n > 0 && std::fread(payload.data(), 1, n, fp_) != n) throw damaged("is cut off");
  unsigned char tail[4];
  if (std::fread(tail, 1, 4, fp_) != 4) throw damaged("is cut off after its payload");
  if (readLE(tail, 4) != n) throw damaged("has unequal length words");
  // The count and the caller's record change only after every check has passed.
  record_ = number;
  record = RecordReader(std::move(payload), name_, number);
  return true;
}

RecordReader WorkFile::require(std::string_view what) {
  RecordReader r;
  if (!read(r))
    throw FatalError(name_ + ": the file ends before " + std::string(what) +
                     " (damaged work file or one of another job)");
  return r;
}

}  // namespace tarvek
