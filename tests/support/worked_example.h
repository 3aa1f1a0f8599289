// The three-variable worked example (fields ID C(5), A, B, C N(3,0); cases
// (1, 2, 0) and (3, 1, 1)) and what a complete run on it leaves.
#pragma once

#include <string>
#include <vector>

#include "support/dbf_writer.h"

namespace cosimat::test {

inline const std::vector<DbfField> kWorkedFields = {
    {"ID", 'C', 5}, {"A", 'N', 3}, {"B", 'N', 3}, {"C", 'N', 3}};
inline const std::vector<DbfRecord> kWorkedRecords = {{{"1", "1", "2", "0"}},
                                                      {{"2", "3", "1", "1"}}};

inline const std::string kWorkedCooccDat =
    "\r\nDL\r\nN=3\r\nFORMAT = FULLMATRIX DIAGONAL PRESENT\r\nLABELS:\r\nA\r\nB\r\nC\r\n"
    "DATA:\r\n0 5 3 \r\n5 0 1 \r\n3 1 0 \r\n";

// The files in the folder after a complete run.
inline const std::vector<std::string> kCompleteRunFiles = {
    "matrix.dbf", "words.dbf",  "mtrxtmp.dbf", "matrix2.dbf",
    "coocc.dbf",  "cosine.dbf", "coocc.dat",   "cosine.net"};

}  // namespace cosimat::test
