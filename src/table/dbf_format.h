// Byte layout of a DBF table file: header, field descriptors, records and the
// end-of-file byte. All multi-byte integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cosimat::dbf {

// Header (32 bytes): version (1), year - 1900 (1), month (1), day (1),
// record count (4), header length H (2), record length R (2), reserved (2),
// transaction flag (1), encryption flag (1), reserved (12), table flags (1),
// language byte (1), reserved (2).
constexpr size_t kHeaderSize = 32;
constexpr size_t kVersionAt = 0;
constexpr size_t kYearAt = 1;
constexpr size_t kMonthAt = 2;
constexpr size_t kDayAt = 3;
constexpr size_t kRecordCountAt = 4;
constexpr size_t kHeaderLengthAt = 8;
constexpr size_t kRecordLengthAt = 10;
constexpr size_t kTableFlagsAt = 28;
constexpr uint8_t kTableFlagIndex = 0x01;  // an index file belongs to the table

// Field descriptor (32 bytes): name (10 bytes, NUL-padded), 0x00 (1), type
// letter (1), 0 (4), length (1), decimals or, for C, the length's high byte (1),
// field flags (1), 0 (13).
constexpr size_t kDescriptorSize = 32;
constexpr size_t kNameSize = 10;
constexpr size_t kTypeAt = 11;
constexpr size_t kLengthAt = 16;
constexpr size_t kDecimalsAt = 17;

// After the descriptors: the terminator 0x0D and one 0x00, so H = 32 F + 34.
constexpr uint8_t kTerminator = 0x0D;
constexpr size_t kHeaderExtra = 2;
constexpr uint8_t kEndOfFile = 0x1A;

// Record: deletion mark (1), then the fields in descriptor order.
constexpr uint8_t kLiveMark = ' ';
constexpr uint8_t kDeletedMark = '*';

constexpr uint8_t kPlainVersion = 0x03;
constexpr size_t kMaxFields = 2046;  // the header length must fit 16 bits
constexpr size_t kMaxRecordLength = 65535;
constexpr size_t kMaxNameLength = 63;

}  // namespace cosimat::dbf
