// The run's folder: made in the project's deliverables folder, never through a link planted there.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/error.h"
#include "core/deliver/run.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(DeliveryFolder, MadeInTheDeliverablesFolderButNeverThroughALink) {
  TempDir dir;
  fs::path project = dir / "Album";
  fs::create_directories(project / "Client Deliveries");
  // A folder that is already there is found under the name "Client Deliveries".
  EXPECT_EQ(deliverables_folder(project), project / "Client Deliveries");
  EXPECT_EQ(create_delivery_folder(project / "Client Deliveries", "2026-01-02 Spec r1"),
            project / "Client Deliveries" / "2026-01-02 Spec r1");
  // The same name again gets a numbered folder beside the first, so a second run can't mix its
  // files with an earlier one's.
  EXPECT_EQ(create_delivery_folder(project / "Client Deliveries", "2026-01-02 Spec r1"),
            project / "Client Deliveries" / "2026-01-02 Spec r1 (2)");
  // "Deliverables" doesn't exist yet here, so the missing parent is made too.
  EXPECT_EQ(create_delivery_folder(project / "Deliverables", "r1"), project / "Deliverables" / "r1");

  fs::path other = dir / "Other";
  fs::create_directories(other);
  // The link's target is made on the next line, so by the time of the check it leads to a real
  // folder that could be written to.
  fs::create_directory_symlink(dir / "Elsewhere", other / "Deliverables");
  fs::create_directories(dir / "Elsewhere");
  // The lookup just names the path; the refusal comes from create_delivery_folder.
  EXPECT_EQ(deliverables_folder(other), other / "Deliverables");
  try {
    create_delivery_folder(deliverables_folder(other), "r1");
    ADD_FAILURE() << "a delivery folder was made through the link";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "creating " + (other / "Deliverables" / "r1").string() + ": " +
                                 (other / "Deliverables").string() + " is a link, not a folder");
  }
  // The refusal must come before "r1" is made on the far side of the link.
  EXPECT_TRUE(fs::is_empty(dir / "Elsewhere"));
}

}  // namespace
}  // namespace vellora::test
