#pragma once
// One program per data folder: a lock on a file in the folder, held while the process lives,
// whatever the transport (the desktop's single-instance guard only meets other desktops).

#include <filesystem>
#include <memory>
#include <string>

namespace vellora {

// The data folder held by this process; the lock goes with the process, however it ends.
class DataFolderLock {
 public:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // Says where this copy runs ("serve mode at http://127.0.0.1:8123/"), for a later start to
  // tell the user; the process id is added.
  void describe(const std::string& where);

 private:
  int fd_;
};

// Takes `data_dir`/vellora.lock for this process. None when it can't be held: when another
// process holds it, `holder` says where that one runs, as it described itself ("process N"
// before it did); when the lock file itself is wrong (a link, a folder, a file that can't be
// opened or locked), `fault` says what is wrong with it and `holder` stays empty.
std::unique_ptr<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir, std::string& holder,
                                                 std::string& fault);

}  // namespace vellora
