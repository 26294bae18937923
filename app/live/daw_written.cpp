/*
 * Reads files back from disk to tell whether a DAW did what it reported, and words the messages
 * for when it did not. A stamp taken before the DAW is asked is compared with a fresh one by
 * written_since, and the same stamps decide whether two paths name one file. Nothing is kept
 * between calls, so the caller must hold on to the earlier stamp.
 */
#include "app/live/daw_written.h"

#include <sys/stat.h>

#include <system_error>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

std::optional<std::string> missing_after_daw(std::string_view daw, const fs::path& file) {
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return std::nullopt;
  return std::string(daw) + " said it finished, but " + path_text(file) + " isn't there.";
}

void expect_written_by_daw(std::string_view daw, const fs::path& file) {
  if (auto missing = missing_after_daw(daw, file)) throw Error(*missing);
}

FileStamp file_stamp(const fs::path& file) {
  struct stat st {};
  FileStamp stamp;
  // stat follows links, so a link is judged by its target. A folder or a failed call returns the
  // default stamp, with exists false.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
  stamp.exists = true;
  // Widened before the multiplication, so the product is computed in 64 bits.
  stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.size = static_cast<std::uintmax_t>(st.st_size);
  stamp.inode = static_cast<std::uintmax_t>(st.st_ino);
  stamp.device = static_cast<std::uintmax_t>(st.st_dev);
  return stamp;
}

bool written_since(const FileStamp& before, const fs::path& file) {
  FileStamp now = file_stamp(file);
  if (!now.exists) return false;
  if (!before.exists) return true;
  // Unequal is enough, not newer: a file put in place with an older write time still counts as
  // written.
  return now.modified_ns != before.modified_ns || now.inode != before.inode || now.device != before.device ||
         now.size != before.size;
}

bool same_session_file(const fs::path& a, const fs::path& b) {
  FileStamp sa = file_stamp(a);
  FileStamp sb = file_stamp(b);
  // A link and its target, or two hard links, match here although their paths differ. Session
  // folders have no stamp and are compared by path below.
  if (sa.exists && sb.exists) return sa.device == sb.device && sa.inode == sb.inode;
  return path_key(a) == path_key(b);
}

std::string session_display_name(const fs::path& session) {
  return path_text(session.stem());
}

std::string other_session_open_message(std::string_view daw, const fs::path& open, const fs::path& meant) {
  std::string out(daw);
  if (open.empty()) {
    out += " has no project open now";
  } else {
    std::string open_name = session_display_name(open);
    std::string meant_name = session_display_name(meant);
    // Two sessions of one name in different folders: the folder tells them apart.
    if (open_name == meant_name) {
      open_name = path_text(open);
      meant_name = path_text(meant);
    }
    out += " has " + open_name + " open now";
    return out + ", not " + meant_name + ".";
  }
  return out + ", not " + session_display_name(meant) + ".";
}

}  // namespace vellora
