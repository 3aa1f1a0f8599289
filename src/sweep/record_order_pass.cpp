#include "sweep/record_order_pass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/thread_count.h"
#include "base/keyboard_poll.h"
#include "base/worker_pool.h"
#include "numeric/numeric.h"
#include "sweep/cross_product.h"
#include "sweep/record_order_kernels.h"
#include "sweep/record_ticks.h"
#include "sweep/sweep_knobs.h"
#include "sweep/work_planners.h"

namespace cosimat {

namespace {

int64_t g_densePanels = 0, g_codedPanels = 0;

// What the second pass keeps: the running sums of the real and general
// variables and the values of the record at hand. A real variable's sums are
// added by the thread that adds its row of pairs.
struct RecordOrderSums {
  std::vector<double> realSum, realSquare;
  std::vector<Numeric> values;  // every field's value, when a variable is general
  bool anyReal = false, anyGeneral = false;
  RealTerms terms;

  RecordOrderSums(ColumnSweep& out, size_t f) : realSum(f, 0.0), realSquare(f, 0.0) {
    for (SweptKind k : out.kinds) {
      anyReal = anyReal || k == SweptKind::kReal;
      anyGeneral = anyGeneral || k == SweptKind::kGeneral;
    }
    if (anyGeneral) values.resize(f);
  }

  // Once out's pair sums are made.
  void aim(ColumnSweep& out) {
    terms.kinds = out.kinds.data();
    terms.rowStart = out.rowStart.data();
    terms.pairs = out.realPairs.data();
    terms.sums = realSum.data();
    terms.squares = realSquare.data();
  }
};

// Decodes a record: every field's value into `values` when it is given, and
// into record r's slots of the panel, when it is given, the values its
// products and the real variables' sums take. False when a dense panel with
// codes met a value without one.
bool decodeRecord(const TableFile& t, const RecordReader& in, const ColumnSweep& out,
                  const uint8_t* record, Numeric* values, RealPanel* p, size_t r) {
  const size_t f = t.fields.size();
  uint32_t* column = p ? p->column.data() + r * f : nullptr;
  uint32_t* realColumn = p ? p->realColumn.data() + r * f : nullptr;
  double* value = p ? p->value.data() + r * f : nullptr;
  double* realValue = p ? p->realValue.data() + r * f : nullptr;
  uint32_t n = 0, realN = 0;
  FieldReading reading;
  if (p && p->dense) {
    bool coded = true;
    uint8_t* code = p->code.data() + r * f;
    for (size_t c = 0; c < f; ++c) {
      readValue(t, in, record, c, reading);
      value[c] = reading.x;
      n += reading.x != 0;
      if (!p->codes) continue;
      const int k = p->codes->find(reading.x);
      code[c] = static_cast<uint8_t>(k < 0 ? 0 : k);
      coded = coded && k >= 0;
    }
    p->count[r] = n;
    return coded;
  }
  for (size_t c = 0; c < f; ++c) {
    readValue(t, in, record, c, reading);
    if (values) values[c] = numericOf(t, in, c, reading);
    if (!p || out.kinds[c] == SweptKind::kGeneral) continue;
    const double x = reading.x;
    if (x == 0) continue;
    if (out.kinds[c] == SweptKind::kReal) {
      realColumn[realN] = static_cast<uint32_t>(c);
      realValue[realN++] = x;
    }
    column[n] = static_cast<uint32_t>(c);
    value[n++] = x;
  }
  if (!p) return true;
  p->count[r] = n;
  p->realCount[r] = realN;
  return true;
}

// The work the threads take in turn by units while the calling thread reads
// the next panel:
// - the terms of a panel decoded before, by rows or by tiles;
// - then the records of the panel read last, decoded a few at a time.
// The two do not touch the same panel, so no thread waits for another
// within a job.
struct RealJob {
  const TableFile* table = nullptr;
  const RecordReader* reader = nullptr;
  const ColumnSweep* out = nullptr;
  RealTerms* terms = nullptr;
  std::vector<size_t> rowBounds;
  std::vector<DenseTile> tiles;  // of a dense panel
  size_t recordsPerUnit = 1;
  RealPanel* summed = nullptr;   // or none
  RealPanel* decoded = nullptr;  // or none
  size_t decodeUnits = 0;
  std::atomic<size_t> nextDecode{0}, nextRows{0};
  std::atomic<bool> uncoded{false};  // a value of the panel decoded had no code

  // Requires: no thread works on the job.
  void begin(RealPanel* sum, RealPanel* decode) {
    summed = sum;
    decoded = decode;
    decodeUnits =
        decode && !decode->decoded ? (decode->records + recordsPerUnit - 1) / recordsPerUnit : 0;
    nextDecode.store(0, std::memory_order_relaxed);
    nextRows.store(0, std::memory_order_relaxed);
    uncoded.store(false, std::memory_order_relaxed);
  }
};

void runRealJob(RealJob& job) {
  if (RealPanel* p = job.summed) {
    for (;;) {
      const size_t u = job.nextRows.fetch_add(1, std::memory_order_relaxed);
      if (p->dense) {
        if (u >= job.tiles.size()) break;
        addDenseTile(*p, job.tiles[u], *job.terms);
        continue;
      }
      if (u + 1 >= job.rowBounds.size()) break;
      addRealRows(*p, job.rowBounds[u], job.rowBounds[u + 1], *job.terms);
    }
  }
  for (;;) {
    const size_t u = job.nextDecode.fetch_add(1, std::memory_order_relaxed);
    if (u >= job.decodeUnits) return;
    RealPanel& p = *job.decoded;
    const size_t end = std::min(p.records, (u + 1) * job.recordsPerUnit);
    bool coded = true;
    for (size_t r = u * job.recordsPerUnit; r < end; ++r)
      coded &= decodeRecord(*job.table, *job.reader, *job.out, p.bytes.data() + r * p.recordLength,
                            nullptr, &p, r);
    if (!coded) job.uncoded.store(true, std::memory_order_relaxed);
  }
}

// Helper threads, kept for the pass: each job's units are taken by them and
// by the calling thread once it has read the next panel. A unit is done by
// one thread and the panels are summed one after the other, so each pair and
// each sum is added by one thread at a time, in record order.
struct RealWorkers {
  RealJob& job;
  WorkerPool pool;  // last: stops before the job goes

  RealWorkers(size_t helpers, RealJob& j) : job(j), pool(helpers) {}

  // Requires: no job in flight.
  void start(RealPanel* sum, RealPanel* decode) {
    pool.wait();
    job.begin(sum, decode);
    pool.start([this] { runRealJob(job); });
  }

  // Takes the units left of the job in flight and waits for the helpers'.
  void finish() {
    runRealJob(job);
    pool.wait();
  }
};

// Each thread takes at least this much work of a panel, in products, so that
// waking them costs less than it saves.
constexpr double kRealWorkPerThread = 1 << 20;

// The panels of the second pass: one being read, one being decoded by the
// threads meanwhile and one, decoded before, being summed by them.
struct RealPass {
  RealJob job;
  RealPanel reading, decoding, summing;
  double recordWork = 0;  // the work of a record at most
  bool inFlight = false;
  bool held = false;       // decoding holds a panel still to be summed
  bool allReal = true;     // dense panels may be taken
  bool denseNext = false;  // the panel read next is dense: the last one decoded was
  ValueCodes codes;        // taken from the first panel decoded, when it has few values
  bool codesTried = false, codesReady = false;
  // Last, so that the helpers have stopped before the panels go.
  std::unique_ptr<RealWorkers> workers;  // none while one thread does it all

  RealPass(const TableFile& t, const RecordReader& in, const ColumnSweep& out, RealTerms& terms,
           size_t records)
      : reading(t.fields.size(), t.recordLength, records),
        decoding(t.fields.size(), t.recordLength, records),
        summing(t.fields.size(), t.recordLength, records) {
    job.table = &t;
    job.reader = &in;
    job.out = &out;
    job.terms = &terms;
    job.recordsPerUnit = std::max<size_t>(1, 4096 / std::max<size_t>(t.fields.size(), 1));
    job.rowBounds = {0, t.fields.size()};
    job.tiles = denseTiles(t.fields.size(), 1);
    for (double w : realRowWork(out.kinds)) recordWork += w + kDecodeWork;
    for (SweptKind k : out.kinds) allReal = allReal && k == SweptKind::kReal;
  }

  // Takes the form of the next panels from a panel decoded: dense when two
  // thirds of its values or more are not zero.
  void learnFrom(const RealPanel& p) {
    if (!allReal || p.records == 0) return;
    uint64_t nonZero = 0;
    for (size_t r = 0; r < p.records; ++r) nonZero += p.count[r];
    denseNext = 3 * nonZero >= 2 * static_cast<uint64_t>(p.records) * p.variables;
    if (!codesTried) learnCodes(p);
  }

  // Numbers the values of the first panel decoded, when they are few.
  void learnCodes(const RealPanel& p) {
    codesTried = true;
    bool few = codes.add(0.0);
    const size_t f = p.variables;
    for (size_t r = 0; r < p.records && few; ++r) {
      const double* value = p.value.data() + r * f;
      const size_t n = p.dense ? f : p.count[r];
      for (size_t a = 0; a < n && few; ++a) few = codes.add(value[a]);
    }
    if (!few) return;
    codes.makeProducts();
    codesReady = true;
  }

  // The panel's form, before it is decoded.
  void giveForm(RealPanel& p) {
    p.dense = denseNext && !p.decoded;
    p.codes = p.dense && codesReady ? &codes : nullptr;
    p.coded = false;
    g_densePanels += p.dense;
  }

  // Once the job that decoded p is done.
  void decodedNow(RealPanel& p) {
    p.coded = p.codes && !job.uncoded.load(std::memory_order_relaxed);
    g_codedPanels += p.coded;
    learnFrom(p);
  }
};

// Hands the panel read to the threads and empties it. They decode it while
// they sum the panel handed before; the next call, or the end of the pass,
// hands it to them to sum. On one thread it is decoded and summed at once.
// The threads start once a panel holds enough work for them, or at once
// when a test set the panels' records.
void addRealPanel(RealPass& pass) {
  const bool enoughWork =
      static_cast<double>(pass.reading.records) * pass.recordWork >= 2 * kRealWorkPerThread ||
      panelRecordsSetForTesting();
  const size_t threads = !pass.workers && enoughWork ? computeThreadsForLongJobs() : 1;
  if (threads > 1) {
    // A dense panel is cut in about four tiles per thread.
    const size_t f = pass.job.out->kinds.size();
    pass.job.rowBounds =
        realRowUnits(realRowWork(pass.job.out->kinds), realRowUnitCount(threads, f));
    pass.job.tiles = denseTiles(f, 4 * threads);
    pass.workers = std::make_unique<RealWorkers>(threads - 1, pass.job);
  }
  if (pass.inFlight) {
    pass.workers->finish();
    pass.inFlight = false;
  }
  if (pass.held) pass.decodedNow(pass.decoding);
  RealPanel& read = pass.reading;
  pass.giveForm(read);
  if (!pass.workers) {
    pass.job.begin(nullptr, &read);
    runRealJob(pass.job);
    pass.decodedNow(read);
    pass.job.begin(&read, nullptr);
    runRealJob(pass.job);
    read.records = 0;
    return;
  }
  std::swap(pass.summing, pass.decoding);
  std::swap(pass.decoding, pass.reading);
  pass.reading.records = 0;  // the panel summed last
  pass.workers->start(pass.held ? &pass.summing : nullptr, &pass.decoding);
  pass.held = true;
  pass.inFlight = true;
}

// Sums the panel handed last, once the threads have decoded it.
void finishRealPanels(RealPass& pass) {
  if (pass.inFlight) pass.workers->finish();
  pass.inFlight = false;
  if (!pass.held) return;
  pass.decodedNow(pass.decoding);
  std::swap(pass.summing, pass.decoding);
  pass.workers->start(&pass.summing, nullptr);
  pass.workers->finish();
  pass.held = false;
}

// Adds the record's terms to each general variable and every pair it is in,
// every term with the Numeric operations.
void addGeneralTerms(const RecordOrderSums& s, ColumnSweep& out) {
  const Numeric two = constant(2);
  const std::vector<Numeric>& values = s.values;
  const size_t f = values.size();
  for (size_t c = 0; c < f; ++c) {
    if (out.kinds[c] != SweptKind::kGeneral) continue;
    out.sums[c] = add(out.sums[c], values[c]);
    out.squares[c] = add(out.squares[c], power(values[c], two));
  }
  for (size_t i = 0; i < f; ++i) {
    Numeric* row = out.generalPairs.data() + out.rowStart[i];
    const bool general = out.kinds[i] == SweptKind::kGeneral;
    for (size_t j = i + 1; j < f; ++j)
      if (general || out.kinds[j] == SweptKind::kGeneral)
        row[j - i - 1] = add(row[j - i - 1], multiply(values[i], values[j]));
  }
}

// Reads records 1 to cases into the panels and hands each full one to the
// threads. Each panel's records are read straight into it at once.
// Invariant: the table and the run stand as after the pass over the records
// one by one:
// - the same ticks;
// - a changed record written back by the first move;
// - the last record current and loaded at the end;
// - a failed read raised.
// False when a record could not be read.
bool readRealPanels(TableFile& t, const RecordReader& in, ColumnSweep& out, RecordOrderSums& s,
                    RealPass& pass) {
  const int64_t cases = out.cases;
  if (cases < 1) return true;
  if (!moveToRecord(t, 1)) return false;
  for (int64_t k = 1; k <= cases;) {
    RealPanel& p = pass.reading;
    uint8_t* at = p.bytes.data() + p.records * p.recordLength;
    const int64_t room =
        std::min<int64_t>(static_cast<int64_t>(p.capacity - p.records), cases - k + 1);
    int64_t got = peekRecords(t, k, room, at);
    if (got == 0) {
      // Read the usual way, which meets a failure and raises it.
      if (!moveToRecord(t, k) || !loadRecord(t)) return false;
      std::memcpy(at, t.record.data(), p.recordLength);
      got = 1;
    }
    for (int64_t q = 0; q < got; ++q, ++p.records) {
      if (!s.anyGeneral) continue;
      // The values are needed here, for the general terms.
      decodeRecord(t, in, out, p.bytes.data() + p.records * p.recordLength, s.values.data(), &p,
                   p.records);
      p.decoded = true;
      addGeneralTerms(s, out);
    }
    tickRecords(got);
    k += got;
    if (p.records == p.capacity) addRealPanel(pass);
  }
  if (pass.reading.records > 0) addRealPanel(pass);
  finishRealPanels(pass);
  return moveToRecord(t, cases) && loadRecord(t);
}

}  // namespace

bool sumInRecordOrder(TableFile& t, const RecordReader& in, ColumnSweep& out) {
  const size_t f = t.fields.size();
  RecordOrderSums s(out, f);
  if (s.anyReal) out.realPairs.assign(pairCount(f), 0.0);
  if (s.anyGeneral) out.generalPairs.assign(pairCount(f), constant(0));
  s.aim(out);
  RealPass pass(t, in, out, s.terms, s.anyReal ? panelRecords(f, t.recordLength) : 0);
  if (!s.anyReal) {
    for (int64_t k = 1; k <= out.cases; ++k) {
      if (!moveToRecord(t, k) || !loadRecord(t)) return false;
      decodeRecord(t, in, out, t.record.data(), s.values.data(), nullptr, 0);
      addGeneralTerms(s, out);
      workTick();
    }
  } else if (!readRealPanels(t, in, out, s, pass)) {
    return false;
  }
  // A real variable's sums are doubles from the first record on.
  const uint16_t squareDecimals = powerDecimals();
  for (size_t c = 0; c < f; ++c) {
    if (out.kinds[c] != SweptKind::kReal) continue;
    out.sums[c] = makeDouble(s.realSum[c], wideDefaultWidth(s.realSum[c]), out.decimals[c]);
    out.squares[c] = makeDouble(s.realSquare[c], wideDefaultWidth(s.realSquare[c]), squareDecimals);
  }
  return true;
}

int64_t densePanelsForTesting() { return g_densePanels; }

int64_t codedPanelsForTesting() { return g_codedPanels; }

}  // namespace cosimat
