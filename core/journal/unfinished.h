#pragma once
// Long writes into the user's folders (a delivery, a conversion) say beforehand, in a small
// locked file in the data folder, what they would leave behind if the process died halfway:
// their temporary files and the folder a delivery run makes. The file goes when the write ends;
// one still there at the next start belongs to a write that never ended, and its leftovers are
// cleared then.

#include <filesystem>
#include <string>

#include "core/base/sqlite.h"

namespace vellora {

// One long write's record of what to clear should it never end. Its file stays locked while the
// object lives, so a record still being written is never taken for one left by a dead process.
class UnfinishedWrite {
 public:
  // Creates the record in `data_dir`/"unfinished". Fails with "creating <file>" and the cause.
  explicit UnfinishedWrite(const std::filesystem::path& data_dir);
  // Removes the record: the write ended, cleanly or with its own clean-up done.
  ~UnfinishedWrite();
  UnfinishedWrite(const UnfinishedWrite&) = delete;
  UnfinishedWrite& operator=(const UnfinishedWrite&) = delete;

  // The tag that names this write's temporary files: 12 hexadecimal digits, unique.
  const std::string& tag() const { return tag_; }

  // Hidden files in `folder` named by `temporary_name` with this tag ("." + name + "." + tag +
  // ".part", and a zip library's "<that>.XXXXXX" beside it) are this write's.
  void add_temporaries(const std::filesystem::path& folder);
  // A folder this write made and fills; given up at the next start unless a delivery record
  // names it by then.
  void add_run_folder(const std::filesystem::path& folder);

 private:
  void append(std::string_view record);
  std::filesystem::path path_;
  std::string tag_;
  int fd_ = -1;
};

// The hidden temporary name for `name` that the write tagged `tag` uses in a folder.
std::string temporary_name(const std::string& name, const std::string& tag);

// Clears what every write that never ended left, as its record lists it, and removes its
// record; records still locked by a live write are passed over. A run folder that a delivery
// record names is kept. Logs what it can't clear; never fails. Runs at start, before any command.
void clear_unfinished_writes(const std::filesystem::path& data_dir, Connection& db);

}  // namespace vellora
