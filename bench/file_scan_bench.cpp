// The directory check's scan against `find -printf` over the same tree, in one run.
//
//   build/bench/file_scan_bench [--benchmark_filter=...]
//
// Builds trees of 10,000 and 100,000 files (100 files a directory, in directories of 10 subdirectories)
// under a temporary host root, then measures one scan of a new/deleted-files check (CheckType 6: every
// file listed, its state kept and compared between runs) and one of a total-size check (CheckType 1),
// each against `find DIR -printf '%s %T@ %p\n'` writing to /dev/null. After the runs it prints each
// scan's time over find's time at the same size: a ratio of 1.5 means the scan takes half as long
// again as find.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_reporter.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "service/monitors/file_monitor.h"
#include "tests/support/testing.h"

extern char** environ;

namespace {

std::unique_ptr<kvpxtest::TempHostRoot> g_root;

// The native directory of a tree of this many files (made once per size).
std::string TreeOf(int files) {
    static std::map<int, std::string> made;
    auto found = made.find(files);
    if (found != made.end()) return found->second;
    std::string top = g_root->path() + "/tree" + std::to_string(files);
    ::mkdir(top.c_str(), 0755);
    int perDirectory = 100;
    int directories = files / perDirectory;
    for (int d = 0; d < directories; ++d) {
        std::string dir = top + "/group" + std::to_string(d / 10);
        ::mkdir(dir.c_str(), 0755);
        dir += "/dir" + std::to_string(d);
        ::mkdir(dir.c_str(), 0755);
        for (int f = 0; f < perDirectory; ++f) {
            std::ofstream(dir + "/File_" + std::to_string(f) + ".dat") << std::string(size_t(f), 'x');
        }
    }
    made[files] = top;
    return top;
}

std::string WindowsFormOf(int files) {
    return "B:\\tree" + std::to_string(files) + "\\";
}

void RunCheck(benchmark::State& state, DWORD checkType) {
    int files = int(state.range(0));
    TreeOf(files);
    FileCheck check;
    check.CheckType = FileCheckType(checkType);
    check.Directory = check.ExpandedDirectory = WindowsFormOf(files);
    check.FileMask = check.ExpandedMask = "*";
    check.IncludeSubdirectories = 1;
    check.SaveNames = checkType == 6 ? 1 : 0;
    uint64_t newest = 0;
    RunFileScan(&check, &newest);  // the first run records the state the later ones compare with
    for (auto _ : state) {
        check.AffectedNames.clear();
        benchmark::DoNotOptimize(RunFileScan(&check, &newest));
    }
    state.counters["files"] = files;
}

void BM_NewFilesCheck(benchmark::State& state) {
    RunCheck(state, 6);
}
void BM_TotalSizeCheck(benchmark::State& state) {
    RunCheck(state, 1);
}

void BM_FindPrintf(benchmark::State& state) {
    std::string top = TreeOf(int(state.range(0)));
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"find", top.c_str(), "-printf", "%s %T@ %p\n", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("cannot start find");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
    }
}

BENCHMARK(BM_NewFilesCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TotalSizeCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindPrintf)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    benchmark::Initialize(&argc, argv);
    g_root = std::make_unique<kvpxtest::TempHostRoot>();
    platform::MapDrive("B:", g_root->path());
    kvpxbench::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nscan time / find time (same tree, same run):\n");
    for (const char* size : {"10000", "100000"}) {
        std::string find = std::string("BM_FindPrintf/") + size + "/real_time";
        if (!reporter.times.count(find)) continue;
        for (const char* check : {"BM_NewFilesCheck", "BM_TotalSizeCheck"}) {
            std::string name = std::string(check) + "/" + size + "/real_time";
            if (!reporter.times.count(name)) continue;
            std::printf("  %-18s %6s files: %.2f\n", check + 3, size,
                        reporter.times[name] / reporter.times[find]);
        }
    }
    benchmark::Shutdown();
    g_root.reset();
    return 0;
}
