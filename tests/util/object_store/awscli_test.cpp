// The fake bucket's signature check against a signer we did not write: the aws command line
// (botocore) puts, lists, reads and deletes objects in it, and our client reads what it put.
// The fake refuses any request whose signature it computes differently. The same bucket also
// runs as a program of its own (tests/fixtures/fake_s3), which aws reaches the same way.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/program_run.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/object_store/s3_store.hpp"

// Runs the aws command line as a child process against the fake bucket, first hosted in this
// process and then as a separate program, and checks exit codes, printed output and stored
// objects. Credentials and settings travel through environment variables, so they must be in place
// before a command starts. Commands against the bucket go through aws(), which picks the endpoint.
// The in-process bucket can be inspected directly, while the separate program shows itself only
// through its replies, its log and its exit status.
extern char** environ;

namespace wendro::object_store {
namespace {

class AwsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also skips the test body, but TearDown still runs; unsetting a name that was
    // never set does no harm.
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
  // setenv changes the whole process, so values left behind would reach later tests in the same
  // binary. A name added in SetUp has to be added here too.
  void TearDown() override {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_DEFAULT_REGION", "AWS_CONFIG_FILE",
                             "AWS_SHARED_CREDENTIALS_FILE", "AWS_EC2_METADATA_DISABLED", "AWS_REQUEST_CHECKSUM_CALCULATION",
                             "AWS_RESPONSE_CHECKSUM_VALIDATION", "AWS_PAGER"})
      ::unsetenv(name);
  }
  // An empty endpoint means the fixture's own bucket. The endpoint is a global option, so it
  // stands before the service name, and args start with the operation, such as get-object.
  test_support::ProgramRun aws(std::vector<std::string> args, std::string endpoint = "") {
    std::vector<std::string> argv{"aws", "--endpoint-url", endpoint.empty() ? fake.endpoint() : endpoint, "s3api"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_program(argv, std::nullopt, std::chrono::seconds(60));
  }

  platform::testing::TempDir tmp;
  // Needs the same key pair that SetUp exports, because the fake recomputes each signature with
  // its own copy of the secret.
  testing::FakeS3 fake{"b", "AKCLI", "cli/secret+key"};
};

TEST_F(AwsCli, ItsSignedRequestsPassTheFakesCheck) {
  std::ofstream(tmp / "body") << "from the aws command line";
  // An accent, a space, a plus and a percent sign must all be escaped alike by signer and checker,
  // or the signatures differ.
  for (const char* key : {"Práce/plan.md", "a b+c.md", "100%.md"}) {
    auto put = aws({"put-object", "--bucket", "b", "--key", key, "--body", (tmp / "body").string()});
    ASSERT_EQ(put.status, 0) << key << ": " << put.output;
  }
  EXPECT_EQ(fake.objects().size(), 3u);
  fake.page_size = 1;  // continuation tokens in the query, signed by botocore
  auto listed = aws({"list-objects-v2", "--bucket", "b", "--prefix", "Práce/"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("Práce/plan.md"), std::string::npos) << listed.output;
  // With one key per page this takes three signed requests, in byte order: 100%.md, Práce/plan.md,
  // a b+c.md. The command follows the tokens itself, so status 0 covers all three pages.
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
  // The outer test is for a failed call, the inner one for a missing object.
  ASSERT_TRUE(object && *object);
  EXPECT_EQ((*object)->body, "from the aws command line");

  // A wrong secret is refused, so the passes above were real checks.
  ::setenv("AWS_SECRET_ACCESS_KEY", "wrong", 1);
  auto refused = aws({"list-objects-v2", "--bucket", "b"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("SignatureDoesNotMatch"), std::string::npos) << refused.output;
}

TEST_F(AwsCli, TheBucketProgramServesItAndLogsItsRequestsWhenStopped) {
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string program = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_s3";
  std::vector<std::string> args{program, "--bucket", "b", "--access-key", "AKCLI", "--secret-key", "cli/secret+key"};
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so 0 is the only success.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  std::string endpoint;
  // Reading byte by byte stops right at the newline, without waiting for more output. If the
  // program exits early, the read ends the loop and the check below fails on what was collected.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') endpoint += c;
  ::close(out[0]);
  ASSERT_TRUE(endpoint.starts_with("http://127.0.0.1:")) << endpoint;

  std::ofstream(tmp / "body") << "x";
  auto put = aws({"put-object", "--bucket", "b", "--key", "Práce/a b.md", "--body", (tmp / "body").string()}, endpoint);
  EXPECT_EQ(put.status, 0) << put.output;
  auto listed = aws({"list-objects-v2", "--bucket", "b"}, endpoint);
  EXPECT_NE(listed.output.find("Práce/a b.md"), std::string::npos) << listed.output;

  ::kill(pid, SIGTERM);
  std::string log;
  // End of file comes only once no write end is open, which is why the parent closed its own copy
  // above. The log is drained before waitpid, since a program blocked on a full pipe could not
  // exit.
  for (ssize_t n; (n = ::read(err[0], &c, 1)) == 1;) log += c;
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The program has to catch SIGTERM and return 0; death by the signal itself fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The log shows the path still encoded: á is the two UTF-8 bytes C3 A1, the space is %20, and
  // the slash stays.
  EXPECT_NE(log.find("PUT /b/Pr%C3%A1ce/a%20b.md\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /b?list-type=2"), std::string::npos) << log;
}

}  // namespace
}  // namespace wendro::object_store
