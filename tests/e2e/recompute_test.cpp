// Whole runs on generated matrices, checked against a re-computation written
// here from the definitions alone: co-occurrence = sum of products, cosine =
// co-occurrence / sqrt(product of the sums of squares), the two means, the
// r = 0 bounds from the normalised column sums, and the logarithms of the
// column sums in cosine.net.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_reader.h"
#include "support/dbf_writer.h"

namespace cosimat {
namespace {

using test::DbfField;
using test::DbfRecord;
using test::DbfTable;

double cell(const std::string& text) {
  return text.find('*') != std::string::npos ? 0 : std::atof(text.c_str());
}

// The three figures of the report rows, as shown.
struct Report {
  double mean = NAN, meanPositive = NAN, lower = NAN, upper = NAN;
};

Report reportOf(const std::string& out) {
  Report r;
  auto after = [&](size_t row, const std::string& label) {
    std::string text = e2e::screenRow(out, row);
    size_t at = text.find(label);
    return at == std::string::npos ? std::string() : text.substr(at + label.size());
  };
  r.mean = std::atof(after(10, ":  ").c_str());
  r.meanPositive = std::atof(after(11, ":  ").c_str());
  std::string range = after(13, "for  ");
  size_t middle = range.find(" < cosine < ");
  if (middle != std::string::npos) {
    r.lower = std::atof(range.substr(0, middle).c_str());
    r.upper = std::atof(range.substr(middle + 12).c_str());
  }
  return r;
}

struct Matrix {
  int variables;
  std::vector<std::vector<int>> cases;  // cases[k][v]
};

Matrix generate(std::mt19937& random) {
  Matrix m;
  m.variables = std::uniform_int_distribution<int>(2, 24)(random);
  int n = std::uniform_int_distribution<int>(1, 120)(random);
  std::uniform_int_distribution<int> value(-9, 9);
  std::bernoulli_distribution zero(0.6);
  for (int k = 0; k < n; ++k) {
    std::vector<int> row;
    for (int v = 0; v < m.variables; ++v) row.push_back(zero(random) ? 0 : value(random));
    m.cases.push_back(row);
  }
  // No variable all zero: that input is refused, and its own test covers it.
  for (int v = 0; v < m.variables; ++v)
    m.cases[0][v] = m.cases[0][v] ? m.cases[0][v] : v % 2 ? 3 : -2;
  return m;
}

void writeMatrix(const std::string& path, const Matrix& m) {
  std::vector<DbfField> fields = {{"ID", 'C', 4}};
  for (int v = 0; v < m.variables; ++v) fields.push_back({"V" + std::to_string(v + 1), 'N', 6});
  std::vector<DbfRecord> records;
  for (size_t k = 0; k < m.cases.size(); ++k) {
    DbfRecord r;
    r.texts.push_back(std::to_string(k));
    for (int v : m.cases[k]) r.texts.push_back(std::to_string(v));
    records.push_back(r);
  }
  test::writeDbf(path, fields, records);
}

// The definitions, in plain doubles (every sum here is an exact integer).
struct Sums {
  std::vector<double> sum, squares;
  std::vector<std::vector<double>> co;
};

Sums sumsOf(const Matrix& m) {
  const int f = m.variables;
  Sums s{std::vector<double>(f, 0), std::vector<double>(f, 0),
         std::vector<std::vector<double>>(f, std::vector<double>(f, 0))};
  for (const auto& row : m.cases) {
    for (int i = 0; i < f; ++i) {
      s.sum[i] += row[i];
      s.squares[i] += double(row[i]) * row[i];
      for (int j = 0; j < f; ++j) s.co[i][j] += double(row[i]) * row[j];
    }
  }
  return s;
}

// Checks every cell of coocc.dbf and cosine.dbf; gives the two means of the
// cosines off the diagonal, all and positive ones.
std::pair<double, double> checkCells(const e2e::ScratchDir& dir, const Sums& s, int f) {
  DbfTable coocc = test::readDbf(dir.file("coocc.dbf"));
  DbfTable cosine = test::readDbf(dir.file("cosine.dbf"));
  EXPECT_EQ(coocc.records.size(), size_t(f));
  EXPECT_EQ(cosine.records.size(), size_t(f));
  if (coocc.records.size() != size_t(f) || cosine.records.size() != size_t(f)) return {NAN, NAN};
  double total = 0, positive = 0;
  int count = 0;
  for (int i = 0; i < f; ++i) {
    for (int j = 0; j < f; ++j) {
      const std::string& x = coocc.records[i].texts[j];
      if (i == j) {
        EXPECT_EQ(x, std::string(6, ' ')) << "the diagonal stays blank";
        EXPECT_EQ(cell(cosine.records[i].texts[j]), 0.0);
        continue;
      }
      EXPECT_EQ(cell(x), s.co[i][j]) << i << "," << j;
      double k = s.co[i][j] / std::sqrt(s.squares[i] * s.squares[j]);
      EXPECT_NEAR(cell(cosine.records[i].texts[j]), k, 5.000001e-7) << i << "," << j;
      total += k;
      if (k > 0) {
        positive += k;
        ++count;
      }
    }
  }
  return {total / (f * (f - 1.0)), count ? positive / count : 0};
}

// The report's r = 0 bounds: from the two largest and the two smallest
// normalised column sums, kept as the run keeps them.
void checkBounds(const Report& shown, const Sums& s, int f, size_t n, const std::string& out) {
  std::vector<double> h(f);
  for (int v = 0; v < f; ++v) h[v] = s.sum[v] / std::sqrt(s.squares[v]);
  double l1 = h[0], l2 = f > 1 ? h[1] : 0, m1 = h[0], m2 = f > 1 ? h[1] : 0;
  for (int v = 2; v < f; ++v) {
    if (h[v] > std::min(l1, l2)) (l1 <= l2 ? l1 : l2) = h[v];
    if (h[v] < std::max(m1, m2)) (m1 <= m2 ? m2 : m1) = h[v];
  }
  const double kShown = 0.0005 + 1e-9;
  EXPECT_NEAR(shown.upper, l1 * l2 / n, kShown) << out;
  EXPECT_NEAR(shown.lower, m1 * m2 / n, kShown) << out;
}

// x_fact and y_fact in cosine.net: the logarithm of each column sum,
// asterisks for a sum of 0 or less.
void checkFacts(const e2e::ScratchDir& dir, const Sums& s, int f) {
  std::string net = e2e::readFile(dir.file("cosine.net"));
  for (int v = 0; v < f; ++v) {
    std::string name = "\"V" + std::to_string(v + 1) + "\" 0.0 0.0 0.0  x_fact ";
    size_t at = net.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    std::string rest = net.substr(at + name.size(), net.find("\r\n", at) - at - name.size());
    std::string x = rest.substr(0, rest.find(' '));
    EXPECT_EQ(rest.substr(x.size()), " y_fact " + x);
    if (s.sum[v] <= 0) {
      EXPECT_EQ(x, std::string(27, '*'));
    } else {
      EXPECT_NEAR(std::atof(x.c_str()), std::log(s.sum[v]), 5.000001e-7) << x;
    }
  }
}

TEST(Recompute, GeneratedIntegerMatrices) {
  const std::string binary = e2e::binaryFromEnv();
  ASSERT_FALSE(binary.empty()) << "COSIMAT_BINARY is not set";
  std::mt19937 random(20261220);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Matrix m = generate(random);
    e2e::ScratchDir dir("recompute");
    writeMatrix(dir.file("matrix.dbf"), m);
    e2e::ProcessResult run = e2e::runHeadless(binary, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const Sums s = sumsOf(m);
    auto [mean, meanPositive] = checkCells(dir, s, m.variables);
    Report shown = reportOf(run.out);
    const double kShown = 0.0005 + 1e-9;
    EXPECT_NEAR(shown.mean, mean, kShown) << run.out;
    EXPECT_NEAR(shown.meanPositive, meanPositive, kShown) << run.out;
    checkBounds(shown, s, m.variables, m.cases.size(), run.out);
    checkFacts(dir, s, m.variables);
  }
}

}  // namespace
}  // namespace cosimat
