// Micro-benchmarks of what the service reads all the time: a registry value through kvPXREG beside the
// same SQLite look-up made directly through the C API on the same file, a profile string of an INI
// file, and the placeholder substitution of an alert text.
//
//   build/bench/registry_ini_bench [--benchmark_filter=...]
//
// After the runs it prints the registry read's time over the direct look-up's time (1.5 means half as
// long again).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_reporter.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "service/alerting/placeholders.h"
#include "tests/support/testing.h"

namespace {

std::unique_ptr<kvpxtest::TempHostRoot> g_root;
const char* const kKey =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Disk Space\\Disk1";

void Seed() {
    kvPXREG_CreateKey(kKey);
    for (int i = 0; i < 40; ++i) kvPXREG_WriteDword(kKey, ("Value" + std::to_string(i)).c_str(), DWORD(i));
    kvPXREG_WriteDword(kKey, "FreeSpace", 500);
    kvPXREG_WriteString(kKey, "Drive", "D:\\");
}

void BM_RegistryReadDword(benchmark::State& state) {
    DWORD value = 0;
    for (auto _ : state) {
        kvPXREG_ReadDword(kKey, "FreeSpace", &value, nullptr);
        benchmark::DoNotOptimize(value);
    }
}

void BM_RegistryReadString(benchmark::State& state) {
    char text[256];
    for (auto _ : state) {
        kvPXREG_ReadString(kKey, "Drive", text, sizeof text, "");
        benchmark::DoNotOptimize(text);
    }
}

// The value's row found by its key and folded name with one prepared statement on a connection of its
// own: the least any reader of the same file can do.
void BM_DirectSqliteLookup(benchmark::State& state) {
    sqlite3* db = nullptr;
    std::string file = g_root->path() + "/registry.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open registry.db");
        return;
    }
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT key FROM reg_values WHERE folded = 'FREESPACE'", -1, &find, nullptr);
    sqlite3_int64 key = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
    sqlite3_finalize(find);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, data FROM reg_values WHERE key = ?1 AND folded = ?2", -1, &s,
                       nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, key);
        sqlite3_bind_text(s, 2, "FREESPACE", -1, SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_blob(s, 1));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

void BM_IniGetString(benchmark::State& state) {
    std::string file = g_root->path() + "/bench.ini";
    static bool written = false;
    if (!written) {
        for (int s = 0; s < 5; ++s)
            for (int k = 0; k < 20; ++k)
                platform::IniWriteString(("Section" + std::to_string(s)).c_str(),
                                         ("Key" + std::to_string(k)).c_str(), "some value of a usual length",
                                         file);
        written = true;
    }
    char buf[256];
    for (auto _ : state) {
        platform::IniGetString("Section4", "Key19", "", buf, sizeof buf, file);
        benchmark::DoNotOptimize(buf);
    }
}

void BM_SubstitutePlaceholders(benchmark::State& state) {
    AlertDetails details;
    details.message = "The service Print Spooler is not running on the server FILESRV1";
    details.title = "Service Check";
    details.timeLogged = "16/12/2026 14:00:00";
    details.timeNow = "16/12/2026 14:00:01";
    details.info1 = "Spooler";
    details.source = "kvPXUlvar";
    const char* text =
        "Alert on <$$SERVER> at <$$TIMELOGGED>: <$$TITLE> - <$$ERROR> (<$$INFO1>, level <$$ALERTLEVEL>) "
        "<$$UNKNOWN> reported by <$$SOURCE> on <$$OSNAME> <$$SERVICEPACK>";
    std::string result;
    for (auto _ : state) {
        SubstituteParamsForString_Dynamic(1, text, result, details, ValueEscaping::kNone);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(BM_RegistryReadDword);
BENCHMARK(BM_RegistryReadString);
BENCHMARK(BM_DirectSqliteLookup);
BENCHMARK(BM_IniGetString);
BENCHMARK(BM_SubstitutePlaceholders);

}  // namespace

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    benchmark::Initialize(&argc, argv);
    g_root = std::make_unique<kvpxtest::TempHostRoot>();
    Seed();
    kvpxbench::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double direct = reporter.times["BM_DirectSqliteLookup"];
    if (direct > 0) {
        std::printf("\nregistry read time / direct SQLite look-up time (same file, same run):\n");
        for (const char* name : {"BM_RegistryReadDword", "BM_RegistryReadString"})
            if (reporter.times.count(name))
                std::printf("  %-22s %.2f\n", name + 3, reporter.times[name] / direct);
    }
    benchmark::Shutdown();
    g_root.reset();
    return 0;
}
