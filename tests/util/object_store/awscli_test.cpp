// The fake bucket's signature check against a signer we did not write: the aws command line
// (botocore) puts, lists, reads and deletes objects in it, and our client reads what it put.
// The fake refuses any request whose signature it computes differently.

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/program_run.hpp"
#include "tests/util/object_store/fake_s3.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/object_store/s3_store.hpp"

namespace wendro::object_store {
namespace {

class AwsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v aws > /dev/null 2>&1") != 0) GTEST_SKIP() << "the aws command line is not installed";
    // Only the settings given here: no profile, no instance metadata, no checksum trailers.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"AWS_ACCESS_KEY_ID", "AKCLI"},
             {"AWS_SECRET_ACCESS_KEY", "cli/secret+key"},
             {"AWS_DEFAULT_REGION", "us-east-1"},
             {"AWS_CONFIG_FILE", (tmp / "none").string()},
             {"AWS_SHARED_CREDENTIALS_FILE", (tmp / "none").string()},
             {"AWS_EC2_METADATA_DISABLED", "true"},
             {"AWS_REQUEST_CHECKSUM_CALCULATION", "when_required"},
             {"AWS_RESPONSE_CHECKSUM_VALIDATION", "when_required"},
             {"AWS_PAGER", ""}})
      ::setenv(name, value.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_DEFAULT_REGION", "AWS_CONFIG_FILE",
                             "AWS_SHARED_CREDENTIALS_FILE", "AWS_EC2_METADATA_DISABLED", "AWS_REQUEST_CHECKSUM_CALCULATION",
                             "AWS_RESPONSE_CHECKSUM_VALIDATION", "AWS_PAGER"})
      ::unsetenv(name);
  }
  test_support::ProgramRun aws(std::vector<std::string> args) {
    std::vector<std::string> argv{"aws", "--endpoint-url", fake.endpoint(), "s3api"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_program(argv, std::nullopt, std::chrono::seconds(60));
  }

  platform::testing::TempDir tmp;
  testing::FakeS3 fake{"b", "AKCLI", "cli/secret+key"};
};

TEST_F(AwsCli, ItsSignedRequestsPassTheFakesCheck) {
  std::ofstream(tmp / "body") << "from the aws command line";
  for (const char* key : {"Práce/plan.md", "a b+c.md", "100%.md"}) {
    auto put = aws({"put-object", "--bucket", "b", "--key", key, "--body", (tmp / "body").string()});
    ASSERT_EQ(put.status, 0) << key << ": " << put.output;
  }
  EXPECT_EQ(fake.objects().size(), 3u);
  fake.page_size = 1;  // continuation tokens in the query, signed by botocore
  auto listed = aws({"list-objects-v2", "--bucket", "b", "--prefix", "Práce/"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("Práce/plan.md"), std::string::npos) << listed.output;
  auto all = aws({"list-objects-v2", "--bucket", "b"});
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_NE(all.output.find("100%.md"), std::string::npos) << all.output;
  auto got = aws({"get-object", "--bucket", "b", "--key", "a b+c.md", (tmp / "out").string()});
  ASSERT_EQ(got.status, 0) << got.output;
  auto removed = aws({"delete-object", "--bucket", "b", "--key", "100%.md"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(fake.objects().count("100%.md"), 0u);

  // Our client reads what botocore stored.
  S3Config config;
  config.bucket = "b";
  config.endpoint = fake.endpoint();
  config.allow_http = true;
  config.credentials = sigv4::Credentials{"AKCLI", "cli/secret+key", std::nullopt};
  auto store = build_s3_store(config);
  ASSERT_TRUE(store) << store.error().to_string();
  auto object = (*store)->get("Práce/plan.md");
  ASSERT_TRUE(object && *object);
  EXPECT_EQ((*object)->body, "from the aws command line");

  // A wrong secret is refused, so the passes above were real checks.
  ::setenv("AWS_SECRET_ACCESS_KEY", "wrong", 1);
  auto refused = aws({"list-objects-v2", "--bucket", "b"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("SignatureDoesNotMatch"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace wendro::object_store
