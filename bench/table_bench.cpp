// The table store against the plain file copy: copyTo of a 50 000-record table
// with 500 N(3,0) fields beside cp of the same file (and cp followed by a sync,
// since a table close commits its file to the disk), one record loop that
// reads one numeric field per record, and appendFrom of a 20 000-record table
// of an ID and 200 N(8,2) tenths into a table of the 200 fields, as the run
// fills mtrxtmp.dbf (its close, which commits the file, not timed).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "table/structure.h"
#include "table/work_areas.h"
#include "support/dbf_writer.h"

namespace {

using cosimat::test::DbfField;
using cosimat::test::handDbf;


// A multiple of 1000, so the values of (n + f) % 1000 that writeTable stores run through 0 to 999
// exactly 50 times in each field.
constexpr int kRecords = 50000;
constexpr int kFields = 500;

// A scratch folder holding src.dbf, made once for all benchmarks.
struct Scratch {
  std::filesystem::path dir;
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array. Making
  // the folder current lets the benchmarks, and the shell commands they start, use bare file
  // names.
  Scratch() {
    char pattern[] = "/tmp/cosimat-bench-XXXXXX";
    dir = mkdtemp(pattern);
    std::filesystem::current_path(dir);
    writeTable("src.dbf");
  }
  // Steps out of the folder before deleting it, so that the process is not left with a removed
  // current folder.
  ~Scratch() {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }
  static void writeTable(const char* name) {
    // One flag byte before the fields, then three bytes for each: 1 + 3 * 500 = 1501.
    const uint32_t r = 1 + 3 * kFields;
    std::vector<DbfField> columns;
    for (int f = 1; f <= kFields; ++f) columns.push_back({"F" + std::to_string(f), 'N', 3, 0});
    const std::string header = handDbf(columns, {}, false, 0x03, kRecords);
    std::ofstream out(name, std::ios::binary);
    out << header;
    // One buffer serves all records: the loop overwrites all three bytes of each field, and byte
    // 0, the deletion flag, stays blank (not deleted).
    std::string record(r, ' ');
    for (int n = 0; n < kRecords; ++n) {
      for (int f = 0; f < kFields; ++f) {
        // Field f takes bytes 1 + 3f to 3 + 3f, right-aligned with blanks in front: 7 gives "  7",
        // 12 gives " 12". The tests are on v itself, so the inner zero of 205 is still written.
        int v = (n + f) % 1000;
        record[1 + 3 * f] = v >= 100 ? static_cast<char>('0' + v / 100) : ' ';
        record[2 + 3 * f] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ';
        record[3 + 3 * f] = static_cast<char>('0' + v % 10);
      }
      out << record;
    }
    out << '\x1A';
  }
};

// The folder is built at the first call and removed at normal program exit. A benchmark calls this
// before it names a file, because the relative names depend on the changed current folder.
Scratch& scratch() {
  static Scratch s;
  return s;
}

constexpr int kDecimalRecords = 20000;
constexpr int kDecimalFields = 200;

// tenths.dbf: ID C(8), then V1 to V200 N(8,2), nine in ten values 0.00 and the
// others 0.10 to 0.90.
void writeTenths(const char* name) {
  std::vector<DbfField> columns{{"ID", 'C', 8, 0}};
  for (int f = 1; f <= kDecimalFields; ++f) columns.push_back({"V" + std::to_string(f), 'N', 8, 2});
  const std::string header = handDbf(columns, {}, false, 0x03, kDecimalRecords);
  std::ofstream out(name, std::ios::binary);
  out << header;
  // The fixed seed makes the same table in every run; the unsigned arithmetic wraps by definition.
  uint32_t seed = 1;
  for (int n = 0; n < kDecimalRecords; ++n) {
    char id[16];
    // The leading blank is the deletion flag; the number is padded on the right to the 8 bytes of
    // ID, as in " 1       ".
    std::snprintf(id, sizeof id, " %-8d", n + 1);
    std::string record(id);
    for (int f = 0; f < kDecimalFields; ++f) {
      seed = seed * 1103515245u + 12345u;
      // The upper bits are used because the low bits of such a generator repeat after short
      // periods. Of the 90 values, 0 to 80 give 0.00 and 81 to 89 give the digits 1 to 9: 85 % 9 =
      // 4 gives '5', so the field reads "    0.50".
      const unsigned v = (seed >> 16) % 90;
      record += "    0.";
      record += v < 81 ? '0' : static_cast<char>('1' + v % 9);
      record += '0';
    }
    out << record;
  }
  out << '\x1A';
}

// Opening and closing are inside the timed loop, so the figure includes the commit and compares
// with BM_CpThenSync rather than with BM_Cp.
void BM_CopyTo(benchmark::State& state) {
  scratch();
  cosimat::resetSettings();
  for (auto _ : state) {
    cosimat::selectArea(1);
    cosimat::useTable("src");
    cosimat::copyTo("dst");
    cosimat::closeAll();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size("src.dbf")));
}

// The time includes starting a shell and the cp process.
void BM_Cp(benchmark::State& state) {
  scratch();
  for (auto _ : state)
    if (std::system("cp src.dbf cp.dbf") != 0) state.SkipWithError("cp failed");
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size("src.dbf")));
}

void BM_CpThenSync(benchmark::State& state) {
  scratch();
  for (auto _ : state)
    if (std::system("cp src.dbf cp.dbf && sync cp.dbf") != 0) state.SkipWithError("cp failed");
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size("src.dbf")));
}

// The table is opened and the field looked up once, outside the loop, which leaves the pass over
// the records and the decoding to be timed.
void BM_ForEachRecordReadOneField(benchmark::State& state) {
  scratch();
  cosimat::resetSettings();
  cosimat::selectArea(1);
  cosimat::useTable("src");
  const int field = cosimat::fieldIndex("F250");
  // One pass over F250 as written adds up to 50 * 499500 = 24975000, which would overflow 32 bits
  // at the 86th pass.
  int64_t sum = 0;
  for (auto _ : state) {
    cosimat::forEachRecord([&] {
      sum += cosimat::decodeField(*cosimat::currentTable(), field).number.integer;
    });
  }
  benchmark::DoNotOptimize(sum);
  cosimat::closeAll();
  state.SetItemsProcessed(state.iterations() * kRecords);
  // The rate is records per second; kInvert turns it into seconds per record, which the console
  // shows with a prefix such as n.
  state.counters["ns_per_record"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecords),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same pass as BM_ForEachRecordReadOneField, but with the name handed over for each record:
// the difference between the two is the price of access by name.
void BM_ForEachRecordReadOneFieldByName(benchmark::State& state) {
  scratch();
  cosimat::resetSettings();
  cosimat::selectArea(1);
  cosimat::useTable("src");
  int64_t sum = 0;
  for (auto _ : state) {
    cosimat::forEachRecord([&] { sum += cosimat::getField("F250").number.integer; });
  }
  benchmark::DoNotOptimize(sum);
  cosimat::closeAll();
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["ns_per_record"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecords),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The target is created anew in each iteration with the timer paused, so that appendFrom alone is
// measured, each time into a new table.
void BM_AppendFromDecimals(benchmark::State& state) {
  scratch();
  writeTenths("tenths.dbf");
  cosimat::resetSettings();
  std::vector<cosimat::FieldSpec> fields;
  for (int f = 1; f <= kDecimalFields; ++f)
    fields.push_back(cosimat::fieldSpec("V" + std::to_string(f), "N", 8, 2));
  for (auto _ : state) {
    state.PauseTiming();
    cosimat::selectArea(1);
    cosimat::createTableIn(cosimat::AreaChoice::kCurrent, "dst", fields, "", true);
    state.ResumeTiming();
    if (!cosimat::appendFrom("tenths")) state.SkipWithError("appendFrom failed");
    state.PauseTiming();
    cosimat::closeAll();
    state.ResumeTiming();
  }
  // Counts the whole source file, including the ID column that has no field in the target.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size("tenths.dbf")));
}

// Wall time is needed here: waiting for the disk uses no processor time, and the work of cp
// happens in a child process. The count is fixed because one iteration moves a whole table of
// about 75 MB.
BENCHMARK(BM_CopyTo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ForEachRecordReadOneField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForEachRecordReadOneFieldByName)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendFromDecimals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
