#include "prepare/table_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "prepare/sweep_feed.h"
#include "table/table_file.h"

namespace cosimat {

void formatCell(const CellNumber& v, int width, int decimals, char* out) {
  std::memset(out, ' ', static_cast<size_t>(width));
  int at = width - 1;
  uint64_t digits = v.digits;
  // The decimals the value lacks are zeros; then its own, right to left.
  for (int k = decimals; k > v.decimals; --k) out[at--] = '0';
  for (int k = v.decimals; k > 0; --k) {
    out[at--] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  if (decimals > 0) out[at--] = '.';
  do {
    out[at--] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  } while (digits > 0);
  if (v.negative) out[at] = '-';
}

void writeCell(std::string_view text, const PlannedField& f, const CsvScan& scan,
               const PrepareOptions& options, char* field) {
  // One digit in a field without decimals, the commonest cell of counts.
  // Invariant: the bytes are those of the general route below.
  // - The digit is the whole value: no blank, sign or mark to pass over.
  // - An integer is left as it is by any rounding, and the field holds no
  //   point and no zeros after one.
  // - Presence makes 1 of every digit but 0.
  // - The general route writes the one digit at the field's end and blanks
  //   before it, which the field holds already.
  if (f.decimals == 0 && text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
    field[f.width - 1] = options.binary && text[0] != '0' ? '1' : text[0];
    return;
  }
  CellNumber v;
  CellKind kind;
  storedCellValue(text, scan, options, v, kind);  // a number: the scan read it already
  formatCell(v, f.width, f.decimals, field);
}

bool writeTable(CsvReader& reader, const CsvScan& scan, const TablePlan& plan,
                const PrepareOptions& options, const std::string& tableName,
                const CopyWatch* watch, void (*progress)(uint64_t)) {
  std::vector<FieldSpec> specs{fieldSpec(plan.labelName, "C", plan.labelWidth, 0)};
  for (const PlannedField& f : plan.fields)
    specs.push_back(fieldSpec(f.name, "N", f.width, f.decimals));
  TableFile table;
  if (!createTableFile(table, tableName, specs)) return false;
  SweepFeed feed;
  if (watch && !plan.fields.empty()) startSweepFeed(feed, *watch, table);
  const size_t labelWidth = static_cast<size_t>(plan.labelWidth);
  std::vector<char> record(table.recordLength, ' ');
  CsvRow row;
  bool ok = true;
  int64_t number = 0;
  uint64_t lastReport = 0;
  while (ok && readCsvRow(reader, row)) {
    ++number;
    if (progress && reader.consumed - lastReport >= (uint64_t{1} << 22)) {
      lastReport = reader.consumed;
      progress(reader.consumed);
    }
    std::memset(record.data(), ' ', record.size());
    if (plan.labelsFromColumn) {
      const std::string_view label = row.cell(0);
      std::memcpy(record.data() + 1, label.data(), std::min(label.size(), labelWidth));
    } else {
      const std::string n = std::to_string(number);
      std::memcpy(record.data() + 1, n.data(), std::min(n.size(), labelWidth));
    }
    size_t at = 1 + labelWidth;
    for (const PlannedField& f : plan.fields) {
      char* field = record.data() + at;
      at += static_cast<size_t>(f.width);
      writeCell(row.cell(f.column), f, scan, options, field);
    }
    ok = appendBlankRecord(table) &&
         storeFieldsText(table, 1, static_cast<int>(specs.size()), record.data());
    if (ok && feed.watch.records) feedRecord(feed, table);
  }
  if (ok && feed.watch.records) finishSweepFeed(feed);
  if (progress) progress(reader.consumed);
  const bool closed = closeTableFile(table);
  return ok && closed;
}

}  // namespace cosimat
