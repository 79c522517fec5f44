#include "lib/r4/backend/ruzur/ruzur_vault.h"

#include <string>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "brindlecove/lib/r4/backend/ruzur/ruzur.pb.h"

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {
namespace {

TEST(RuzurVaultTest, Constants) {
  EXPECT_EQ(RuzurVault::kHeaderSignature, "R4 Edazoru Rare");
  EXPECT_EQ(RuzurVault::kEpilogueSignature, "End of R4 Edazoru Rare File");
  EXPECT_EQ(RuzurVault::kGlobalIndexAttribute, "Rk7wPq2XvB9mTz4LcN8dYh3GsJe");
  EXPECT_EQ(RuzurVault::kHeaderSignature.size(), 15u);
  EXPECT_EQ(RuzurVault::kEpilogueSignature.size(), 27u);
  EXPECT_EQ(RuzurVault::kGlobalIndexAttribute.size(), 27u);
}

TEST(RuzurSchemaTest, RegisteredUnderItsNameAndImportsBase) {
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
          "brindlecove/lib/r4/backend/ruzur/ruzur.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file, FileEntry::descriptor()->file());
  EXPECT_EQ(file->package(), "brindlecove.r4.backend.ruzur");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "brindlecove/lib/base/base.proto");
  EXPECT_EQ(Header_DatasetInfo::descriptor()->FindFieldByName("type")->enum_type()->full_name(),
            "brindlecove.base.TypeCode");
  ASSERT_EQ(file->message_type_count(), 5);
  const char* const kOrder[] = {"Header", "Data", "Epilogue", "Index", "FileEntry"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(file->message_type(i)->name(), kOrder[i]);
}

}  // namespace
}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove
