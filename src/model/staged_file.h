// Files written away from their real name and put under it only when
// complete, so that no reader, and no run stopped in the middle, ever finds a
// half-written file under the real name.
#pragma once

#include <string>
#include <string_view>

namespace tarvek {

class StagedFile {
 public:
  // How the complete file takes its name: create-only (fails when the name
  // exists, so that a file of another run is never overwritten), or
  // replacing the file of that name in one step.
  enum class Publish { kCreateOnly, kReplace };

  StagedFile() = default;
  ~StagedFile() { discard(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the new, unpublished file in the directory of `name`, open for
  // reading and writing, and returns its descriptor (owned by the caller).
  // Where the system allows it the file has no name at all until it is
  // published, so that a killed run leaves nothing behind; elsewhere it is
  // ".NAME.XXXXXX" beside the real name. Throws FatalError naming `name`.
  // `existsMessage` is the FatalError of a create-only file whose name is
  // taken at publish (default: alreadyExistsMessage).
  int open(const std::string& name, Publish how, std::string existsMessage = {});
  bool active() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  // Puts the file, whose data the caller has written out, under its real
  // name. A create-only file whose name exists by now gives the FatalError of
  // an existing work file; other failures a FatalError with the reason.
  void publish();
  // Drops the unpublished file (its temporary name, if it has one). Never
  // throws; the descriptor stays the caller's to close.
  void discard() noexcept;

  // Tests: false makes every new file a named temporary.
  static void allowUnnamed(bool allowed);

 private:
  std::string name_;
  std::string temporary_;  // empty for an unnamed file
  std::string existsMessage_;
  Publish how_ = Publish::kReplace;
  int fd_ = -1;
};

// Writes `text` as the whole of the file `name`, replacing any file of that
// name in one step once the text is complete. Throws FatalError naming `name`
// with the reason when it cannot be written.
void replaceFileWithText(const std::string& name, std::string_view text);

// The FatalError message for a work file that must be created new but exists.
std::string alreadyExistsMessage(const std::string& name);

}  // namespace tarvek
