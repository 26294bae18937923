/*
 * Gathers entries in a libzip archive and writes them all in `finish`; until then memory contents
 * are held here and files are only referred to. Both ways of adding turn their input into a libzip
 * source, add it under its name and then apply the options to the new index. `finish` has to come
 * last, since it gives up the handle the other calls use. A writer destroyed without a successful
 * `finish` discards everything it gathered.
 */
#include "core/formats/zip_writer.h"

#include <zip.h>

#include <deque>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {

struct ZipWriter::State {
  std::filesystem::path path;
  zip_t* archive = nullptr;
  // Entry contents must outlive the archive handle: libzip reads them when it closes.
  std::deque<std::string> buffers;
};

namespace {

[[noreturn]] void fail_entry(zip_t* archive, const std::string& name) {
  throw Error("adding " + name + " to the archive", Error(zip_strerror(archive)));
}

// The Unix mode belongs in the upper 16 bits of the external attributes: the default 0100644 is
// 0x81A4 and is passed as 0x81A40000.
void apply_options(zip_t* archive, zip_int64_t index, const std::string& name,
                   const ZipEntryOptions& options) {
  auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, at, options.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               options.compress ? options.level : 0) != 0 ||
      zip_file_set_dostime(archive, at, options.dos_time, options.dos_date, 0) != 0 ||
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, options.unix_mode << 16) != 0) {
    fail_entry(archive, name);
  }
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  int code = 0;
  // ZIP_TRUNCATE makes libzip ignore the contents of an existing file, which is replaced only when
  // the archive is closed.
  state_->archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!state_->archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error("creating " + path_text(path), Error(reason));
  }
}

ZipWriter::~ZipWriter() {
  if (state_ && state_->archive) zip_discard(state_->archive);
}

void ZipWriter::add(const std::string& name, std::string content, const ZipEntryOptions& options) {
  // The source made below points at these bytes without copying them. A deque never moves its
  // elements when it grows at the end; a vector would, and short strings keep their bytes inside
  // the object.
  const std::string& kept = state_->buffers.emplace_back(std::move(content));
  zip_source_t* source = zip_source_buffer(state_->archive, kept.data(), kept.size(), 0);
  if (!source) fail_entry(state_->archive, name);
  zip_int64_t index = zip_file_add(state_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  // zip_file_add takes over the source only when it succeeds, so it is freed here on failure and
  // must not be freed after this point.
  if (index < 0) {
    zip_source_free(source);
    fail_entry(state_->archive, name);
  }
  apply_options(state_->archive, index, name, options);
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& file,
                         const ZipEntryOptions& options) {
  // Start 0 and length -1 stand for the whole file, which has to stay in place until `finish`.
  zip_source_t* source = zip_source_file(state_->archive, file.c_str(), 0, -1);
  if (!source)
    throw Error("adding " + path_text(file) + " to the archive", Error(zip_strerror(state_->archive)));
  zip_int64_t index = zip_file_add(state_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail_entry(state_->archive, name);
  }
  apply_options(state_->archive, index, name, options);
}

void ZipWriter::finish() {
  if (zip_close(state_->archive) != 0) {
    // A failed zip_close leaves the handle open, so its error can still be read and the destructor
    // discards it.
    std::string reason = zip_strerror(state_->archive);
    throw Error("writing " + path_text(state_->path), Error(reason));
  }
  // zip_close has freed the handle; clearing it keeps the destructor from discarding it again.
  state_->archive = nullptr;
}

}  // namespace vellora
