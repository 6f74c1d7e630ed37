// The factory's pure rules at realistic sizes: the four rule layers merged and checked, and the
// risk of a change of 10,000 lines over 500 files classified against a project's risk rules.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/factory/risk/classify.hpp"
#include "daemon/factory/risk/diff.hpp"
#include "daemon/factory/risk/risk_rules.hpp"
#include "daemon/factory/rules/layers.hpp"

namespace wendro::factory {
namespace {

// Each call timed on its own, so that p99 is the tail of single calls rather than of averages.
class CallTimes {
 public:
  // The clock is read before push_back runs, so growing the sample vector stays outside the
  // measured time. Whatever f destroys on returning, such as a result local to the lambda, is
  // counted in.
  template <class F>
  void time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    micros_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // Sorts the samples in place, so the order of the calls is lost. It needs at least one recorded
  // call, since the percentiles index straight into the vector.
  void report(benchmark::State& state) {
    std::sort(micros_.begin(), micros_.end());
    state.counters["p50_us"] = micros_[micros_.size() / 2];
    // The index is rounded down: 1,000 samples give position 990, and a single sample gives
    // position 0.
    state.counters["p99_us"] = micros_[std::min(micros_.size() - 1, micros_.size() * 99 / 100)];
    state.counters["calls"] = static_cast<double>(micros_.size());
  }

 private:
  std::vector<double> micros_;
};

// These four texts overlap on purpose-relevant keys: setup and check stand here and in the
// repository's text, max_usd is 8 here and 6 in the project's, and stages.review has min_tier here
// but paths in the organisation's. Keep such overlaps when editing, or the merge has less to
// reconcile.
constexpr const char* kSettings = R"(setup = "pnpm install --frozen-lockfile"
check = "pnpm test"
max_usd = 8
max_usd_per_day = 40
max_open_prs = 4
review_provider = "codex"
review_model = "gpt-5"

[stages.review]
min_tier = "t1"

[recipe.quick]
plan = false
max_usd = 1.5
labels = ["quick"]
)";

constexpr const char* kOrganization = R"(instructions = "Follow the organisation's style guide."
triage = true
holdout_pass_rate = 0.9

[stages.review]
paths = ["src/**", "lib/**"]

[stages.security]
kind = "agent"
after = "review"
paths = ["src/auth/**"]
prompt = "Read the change as an attacker would and report every weakness as a finding."
)";

constexpr const char* kRepository = R"(setup = "npm ci"
check = "npm run lint && npm test"
test = "npm run e2e"
intake_label = "factory"
auto_merge_t0 = true
evidence = "auto"

[stages.api-docs]
kind = "command"
after = "review"
command = "npm run docs:check"
max_attempts = 1

[stages.ux]
kind = "agent"
after = "check"
paths = ["web/**"]
prompt = "Check that every new control has a label and keyboard access."

[recipe.quick]
plan = false
max_usd = 1.5
labels = ["quick"]
stages = { holdouts = "off", ux = "off" }

[recipe.docs]
review = false
labels = ["docs", "documentation"]
instructions = "Only documentation changes."
)";

constexpr const char* kProject = R"(max_usd = 6
[stages.plan]
mode = "on"
)";

void BM_MergeFourLayers(benchmark::State& state) {
  // Built once outside the timed call, so the samples hold the loading of the rules and not the
  // assembling of the layers.
  const auto layers = project_layers(kSettings, kOrganization, kRepository, kProject);
  CallTimes times;
  for (auto _ : state) {
    times.time([&] {
      auto rules = load_repo_rules(layers);
      // A merge that fails marks the benchmark as failed with the error's text, so that the time
      // of an early exit is not taken for a result.
      if (!rules) state.SkipWithError(rules.error().to_string().c_str());
      benchmark::DoNotOptimize(rules);
    });
  }
  times.report(state);
}
BENCHMARK(BM_MergeFourLayers)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// 500 files of 20 changed lines each: code, tests, docs and a few protected paths.
std::string large_diff() {
  std::string diff;
  for (int f = 0; f < 500; ++f) {
    // The first matching test wins, so the order sets the mix: 10 workflow files, 90 tests, 57
    // docs, 31 payment handlers and 312 plain modules. File 35 divides by both 5 and 7 and becomes
    // a test; file 77 divides by 7 and 11 and becomes a doc.
    const std::string path = f % 50 == 0   ? fmt::format(".github/workflows/ci{}.yml", f)
                             : f % 5 == 0  ? fmt::format("tests/unit/mod{}_test.py", f)
                             : f % 7 == 0  ? fmt::format("docs/guide/page{}.md", f)
                             : f % 11 == 0 ? fmt::format("src/payments/svc{}/handler.py", f)
                                           : fmt::format("src/pkg{}/module{}.py", f % 40, f);
    diff += fmt::format("diff --git a/{0} b/{0}\nindex 1111111..2222222 100644\n--- a/{0}\n+++ b/{0}\n@@ -1,12 +1,12 @@\n",
                        path);
    for (int l = 0; l < 10; ++l) {
      diff += fmt::format("-    value_{} = compute(old_input_{}, limit={})\n", l, l, l * 3);
      // The fifth addition in a file reads an environment variable instead of computing a value,
      // so the added text is not uniform across the change.
      diff += l == 4 ? "+    token = os.getenv(\"API_TOKEN\")\n"
                     : fmt::format("+    value_{} = compute(new_input_{}, limit={})\n", l, l, l * 4);
      diff += "     unchanged context line\n";
    }
  }
  return diff;
}

Result<std::vector<RiskRule>> bench_risk_rules() {
  return merge_risk_rules(
      "[[rule]]\npaths = [\"src/auth/**\", \"**/payments/**\"]\ntier = \"t3\"\nwhy = \"payments\"\n"
      "[[rule]]\npaths = [\"infra/**\"]\ntier = \"t2\"\n",
      "[[rule]]\npaths = [\"src/pkg1*/**\"]\ntier = \"t2\"\n");
}

// The files already read from the diff.
void BM_ClassifyLargeChange(benchmark::State& state) {
  const std::vector<DiffFile> files = parse_unified_diff(large_diff());
  auto rules = bench_risk_rules();
  std::uint64_t lines = 0;
  // Summed from the parsed files rather than assumed, so the reported counters show what the
  // classifier was really given.
  for (const DiffFile& f : files) lines += f.added + f.removed;
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["lines"] = static_cast<double>(lines);
  CallTimes times;
  for (auto _ : state) {
    times.time([&] {
      FactoryRisk risk = classify_change_risk(files, *rules, FactoryTier::T1);
      benchmark::DoNotOptimize(risk);
    });
  }
  times.report(state);
}
// The unit affects the library's own time columns; the p50_us and p99_us counters stay in
// microseconds.
BENCHMARK(BM_ClassifyLargeChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// From the diff text, as a run's review gets it: the files read, then classified.
void BM_ReadAndClassifyLargeDiff(benchmark::State& state) {
  const std::string diff = large_diff();
  auto rules = bench_risk_rules();
  state.counters["diff_bytes"] = static_cast<double>(diff.size());
  CallTimes times;
  for (auto _ : state) {
    times.time([&] {
      // The parsed files are a temporary that dies at the end of this statement, so freeing them
      // is timed too. Set against BM_ClassifyLargeChange, the extra time is roughly the cost of
      // reading the diff.
      FactoryRisk risk = classify_change_risk(parse_unified_diff(diff), *rules, FactoryTier::T1);
      benchmark::DoNotOptimize(risk);
    });
  }
  times.report(state);
}
BENCHMARK(BM_ReadAndClassifyLargeDiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace wendro::factory

BENCHMARK_MAIN();
