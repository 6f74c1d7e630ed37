// Download archives and folder search beside the usual tools, on a copy of a source tree:
//   bench_files_bench [source folder]   (default: the current folder; build/ and .git are left out)
//   bench_files_bench --zip64           where the archives switch to zip64 records (sparse files)
// Prints the archive build rate (input MB/s) of ours, `zip -r` and `bsdtar -a -cf x.zip`, and the
// time of a literal search by ours, `rg -n` (where installed) and `grep -rn`, taking turns in 15 rounds
// (median and best). The archives are the best of 5 runs.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/files/archives.hpp"
#include "daemon/files/fs_search.hpp"

namespace fs = std::filesystem;
using namespace wendro::daemon::files;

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

bool have(const std::string& program) { return ::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0; }

std::uint64_t copy_tree(const fs::path& from, const fs::path& to) {
  std::uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (it->is_directory() && (name == "build" || name == ".git" || name == "node_modules")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const fs::path dest = to / fs::relative(it->path(), from);
    fs::create_directories(dest.parent_path());
    fs::copy_file(it->path(), dest);
    bytes += it->file_size();
  }
  return bytes;
}

}  // namespace

// Archives of sparse files one byte either side of the zip64 threshold, as `unzip -Zv` reads them.
int zip64_check() {
  std::string tmpl = (fs::temp_directory_path() / "wendro-zip64-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  fs::create_directories(work / "archives");
  for (std::uint64_t size : {4'294'967'294ull, 4'294'967'295ull, 4'294'967'296ull}) {
    const fs::path file = work / ("sparse-" + std::to_string(size));
    { std::ofstream(file) << ""; }
    fs::resize_file(file, size);
    auto start = std::chrono::steady_clock::now();
    auto built = build_download_archive(work / "archives", {{.path = file}});
    if (!built) {
      std::cerr << built.error() << "\n";
      return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const fs::path zip = work / "archives" / (built->id.to_string() + ".zip");
    std::cout << fmt::format("{} bytes: archive of {} bytes in {:.1f} s\n", size, built->size, s);
    (void)::system(("unzip -Zv " + zip.string() + " | grep -i -E 'zip64|uncompressed size|extra field' | sort -u").c_str());
    (void)::system(("unzip -tq " + zip.string()).c_str());
    fs::remove(file);
    fs::remove(zip);
  }
  fs::remove_all(work);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--zip64") return zip64_check();
  const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "wendro-files-bench-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  const fs::path tree = work / "tree";
  const std::uint64_t bytes = copy_tree(source, tree);
  const double mb = static_cast<double>(bytes) / 1e6;
  std::cout << fmt::format("tree: {:.1f} MB copied from {}\n", mb, source.string());

  fs::create_directories(work / "archives");
  double ours = best_of(5, [&] {
    auto built = build_download_archive(work / "archives", {{.path = tree}});
    if (!built) std::cerr << built.error() << "\n";
    fs::remove(work / "archives" / (built->id.to_string() + ".zip"));
  });
  std::cout << fmt::format("archive  ours (deflate 1)      {:7.3f} s  {:7.1f} MB/s\n", ours, mb / ours);
  const std::string cd = "cd " + work.string() + " && ";
  if (have("zip")) {
    double t = best_of(5, [&] { (void)::system((cd + "rm -f z.zip && zip -r -q z.zip tree").c_str()); });
    std::cout << fmt::format("archive  zip -r                {:7.3f} s  {:7.1f} MB/s\n", t, mb / t);
    t = best_of(5, [&] { (void)::system((cd + "rm -f z.zip && zip -1 -r -q z.zip tree").c_str()); });
    std::cout << fmt::format("archive  zip -1 -r             {:7.3f} s  {:7.1f} MB/s\n", t, mb / t);
  }
  if (have("bsdtar")) {
    double t = best_of(5, [&] { (void)::system((cd + "rm -f x.zip && bsdtar -a -cf x.zip tree").c_str()); });
    std::cout << fmt::format("archive  bsdtar -a -cf x.zip   {:7.3f} s  {:7.1f} MB/s  (ours / bsdtar: {:.2f})\n", t, mb / t,
                             t / ours);
  }

  // The searches take turns, one run of each a round (the order rotating), so that a change in
  // the machine's load during the run weighs on all of them alike; each figure is the median of
  // its rounds, with the best beside it. The second query is split here so that this file does
  // not hold it.
  constexpr int kRounds = 15;
  for (const std::string& query : {std::string("ScopedDir"), std::string("no-such-") + "text-anywhere"}) {
    std::uint32_t hits = 0;
    struct Searcher {
      std::string name;
      std::function<void()> run;
      std::vector<double> seconds;
    };
    std::vector<Searcher> searchers;
    searchers.push_back({"ours", [&] {
                           // The request's bounds lifted, so that the whole tree is searched as grep searches it.
                           const TextSearchLimits unbounded{.max_hits = 1'000'000, .max_files = UINT32_MAX,
                                                            .max_bytes = UINT64_MAX, .time_limit = std::chrono::hours(1)};
                           auto found = run_text_search({.path = tree.string(), .query = query, .case_sensitive = true},
                                                        unbounded);
                           hits = found ? static_cast<std::uint32_t>(found->hits.size()) : 0;
                         }, {}});
    if (have("rg")) {
      const auto cmd = fmt::format("rg -n '{}' {} > /dev/null", query, tree.string());
      searchers.push_back({"rg -n", [cmd] { (void)::system(cmd.c_str()); }, {}});
    }
    const auto grep = fmt::format("grep -rn '{}' {} > /dev/null", query, tree.string());
    searchers.push_back({"grep -rn", [grep] { (void)::system(grep.c_str()); }, {}});
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < searchers.size(); ++i) {
        auto& s = searchers[(i + static_cast<std::size_t>(round)) % searchers.size()];
        s.seconds.push_back(best_of(1, s.run));
      }
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double ours_median = median(searchers.front().seconds);
    for (const auto& s : searchers) {
      const double m = median(s.seconds), best = *std::min_element(s.seconds.begin(), s.seconds.end());
      std::string extra = s.name == "ours" ? fmt::format("({} hits)", hits) : fmt::format("(ours / {}: {:.2f})", s.name, ours_median / m);
      std::cout << fmt::format("search   {:<8} '{}'  median {:7.4f} s  best {:7.4f} s  {}\n", s.name, query, m, best, extra);
    }
  }
  fs::remove_all(work);
  return 0;
}
