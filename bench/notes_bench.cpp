// A notes vault of many notes: its search beside `grep -ri` on the same folder, and its push to
// a loopback bucket, first with every note new, then with nothing changed (which should take
// no request at all):
//   bench_notes_bench [notes=20000] [bytes per note=4000] [search|push: one half only]
// Best of 3 runs each (NOTES_BENCH_REPEAT=N: N unchanged pushes, for a profiler to see them);
// the bucket is the tests' signature-checking fake, in this process.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "daemon/notes_sync/push.hpp"
#include "daemon/notes/vault/search.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "util/platform/files/scoped_fs.hpp"

namespace fs = std::filesystem;
using namespace wendro;

namespace {

double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Notes of plain words (Czech ones among them), 100 to a folder; one note in a thousand holds
// the rare word the search looks for.
std::uint64_t write_vault(const fs::path& root, int notes, std::size_t bytes) {
  static const char* kWords[] = {"meeting", "plan",   "notes", "release", "Práce",  "úkol",  "schůzka", "příliš",
                                 "žluťoučký", "kůň",  "design", "review", "budget", "Týden", "ideas",   "draft"};
  std::mt19937 rng(7);
  std::uint64_t total = 0;
  for (int i = 0; i < notes; ++i) {
    fs::path dir = root / fmt::format("f{:03}", i / 100);
    fs::create_directories(dir);
    std::string text = fmt::format("# Note {}\n\n", i);
    while (text.size() < bytes) {
      for (int w = 0; w < 12; ++w) text += std::string(kWords[rng() % std::size(kWords)]) + " ";
      text += "\n";
    }
    if (i % 1000 == 7) text += "A quokka was seen near the office.\n";
    std::ofstream(dir / fmt::format("n{:05}.md", i), std::ios::binary) << text;
    total += text.size();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::size_t bytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 4000;
  std::string tmpl = (fs::temp_directory_path() / "wendro-notes-bench-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  const fs::path vault_dir = work / "vault";
  const std::uint64_t total = write_vault(vault_dir, notes, bytes);
  std::cout << fmt::format("vault: {} notes, {:.1f} MB\n", notes, static_cast<double>(total) / 1e6);

  auto dir = platform::ScopedDir::open_root(vault_dir);
  if (!dir) {
    std::cerr << dir.error().to_string() << "\n";
    return 1;
  }
  const std::string only = argc > 3 ? argv[3] : "";
  for (const std::string& query : {std::string("quokka"), std::string("no-such-") + "word"}) {
    if (only == "push") break;
    std::size_t hits = 0;
    double ours = best_of(3, [&] { hits = notes::search_vault_notes(*dir, query).size(); });
    double grep = best_of(3, [&] { (void)::system(fmt::format("grep -ri '{}' {} > /dev/null", query, vault_dir.string()).c_str()); });
    std::cout << fmt::format("search '{}': ours {:.3f} s ({} hits), grep -ri {:.3f} s, ours / grep {:.2f}\n", query, ours, hits, grep,
                             ours / grep);
  }

  if (only == "search") {
    fs::remove_all(work);
    return 0;
  }
  object_store::testing::FakeS3 s3("b", "AKBENCH", "bench-secret");
  config::VaultSection vault;
  vault.id = "bench";
  vault.enabled = true;
  vault.local_dir = vault_dir.string();
  vault.bucket = "b";
  vault.endpoint = s3.endpoint();
  vault.access_key = "AKBENCH";
  vault.secret_key = "bench-secret";
  std::size_t pushed = 0;
  double first = best_of(1, [&] { pushed = notes_sync::push_vault(vault).value_or(0); });
  std::cout << fmt::format("push, every note new: {:.2f} s, {} uploaded, {} requests\n", first, pushed, s3.request_count());
  const std::size_t before = s3.request_count();
  double unchanged = best_of(std::getenv("NOTES_BENCH_REPEAT") ? std::atoi(std::getenv("NOTES_BENCH_REPEAT")) : 3, [&] { pushed = notes_sync::push_vault(vault).value_or(99); });
  std::cout << fmt::format("push, nothing changed: {:.3f} s, {} uploaded, {} requests\n", unchanged, pushed,
                           s3.request_count() - before);
  fs::remove_all(work);
  return 0;
}
