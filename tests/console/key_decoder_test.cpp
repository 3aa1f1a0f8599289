/*
 * Turns terminal byte sequences into key events and compares them with the expected codes. The
 * decoder keeps undecoded bytes in pending: a caller appends what arrived and calls decodeKeys,
 * which takes finished sequences off the front and adds their keys to the vector. Esc is both a
 * key and the start of longer sequences, so the flush flag decides whether an unfinished rest
 * waits for more bytes or is turned into keys now.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cosimat {
namespace {

// A new decoder for each call, so no case inherits bytes from another. Flushing is the default
// because a lone Esc would otherwise give nothing.
std::vector<int> codes(const std::string& bytes, bool flush = true) {
  KeyDecoder decoder;
  decoder.pending = bytes;
  std::vector<KeyEvent> keys;
  decodeKeys(decoder, flush, keys);
  std::vector<int> result;
  for (const KeyEvent& k : keys) result.push_back(k.code);
  return result;
}

struct DecodeCase {
  std::string bytes;
  std::vector<int> keys;
};

TEST(KeyDecoderTest, BytesAndSequencesBecomeKeyCodes) {
  // Esc before c, C or d is written in octal: after \x1b the letter would be read as another hex
  // digit. An unknown sequence is consumed whole, so "\x1b[99~x" gives one unknown key and then x.
  const DecodeCase cases[] = {
      {"a", {'a'}},
      {" ", {' '}},
      {"\xe9\xff", {0xe9, 0xff}},  // the 8-bit characters
      {"\r", {kKeyEnter}},
      {"\x03", {kKeyCtrlC}},
      {"\x01\x1a", {1, 26}},  // Ctrl+A, Ctrl+Z
      {"\t", {kKeyTab}},
      {"\x7f", {kKeyBackspace}},
      {"\x08", {kKeyBackspace}},
      {std::string(1, '\0'), {kKeyCtrlSpace}},
      {"\x1b", {kKeyEsc}},
      {"\x1b\x1b", {kKeyEsc, kKeyEsc}},
      {"\033c", {kKeyCancel}},
      {"\033C", {kKeyCancel}},
      {"\033d", {kKeyAltBase + 'd'}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
      {"\x1bOA\x1bOD", {kKeyUp, kKeyLeft}},
      {"\x1b[1;5C", {kKeyRight}},  // Ctrl+Right: the cursor key still
      {"\x1b[Z", {kKeyShiftTab}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kKeyInsert, kKeyDelete, kKeyPageUp, kKeyPageDown}},
      {"\x1bOP\x1bOS", {kKeyF1, kKeyF1 + 3}},
      {"\x1b[15~\x1b[17~\x1b[21~\x1b[24~", {kKeyF1 + 4, kKeyF1 + 5, kKeyF1 + 9, kKeyF1 + 11}},
      {"\x1bOM", {kKeyEnter}},
      {"\x1b[99~x", {kKeyUnknown, 'x'}},
      {"\x1b[<0;10;5M", {kKeyMouseLeft}},
      {"\x1b[<0;10;5m", {kKeyMouseOther}},   // release
      {"\x1b[<2;10;5M", {kKeyMouseOther}},   // right button
      {"\x1b[<32;10;5M", {kKeyMouseOther}},  // motion
      {"\x1b[<64;10;5M", {kKeyMouseOther}},  // wheel
      {"\x1b[M !!", {kKeyMouseLeft}},        // X10 report
      {"\x1b[M#!!", {kKeyMouseOther}},       // X10 release
      {"a\x1b[Ab", {'a', kKeyUp, 'b'}},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(codes(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoderTest, AnUnfinishedSequenceWaitsForItsRestUntilFlushed) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  decoder.pending = "x\x1b[";
  // The finished x comes out at once, while the started sequence stays pending. keys is never
  // cleared, so its size counts the keys of all the calls.
  decodeKeys(decoder, false, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(decoder.pending, "\x1b[");
  decoder.pending += "1;2";
  decodeKeys(decoder, false, keys);
  EXPECT_EQ(keys.size(), 1u) << "still waiting";
  decoder.pending += "A";
  decodeKeys(decoder, false, keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].code, kKeyUp);
  EXPECT_TRUE(decoder.pending.empty());

  // On a flush, Esc and one byte become Alt with that byte; a longer unfinished sequence becomes a
  // single unknown key, not a run of typed characters.
  const DecodeCase flushed[] = {
      {"\x1b", {kKeyEsc}},        {"\x1b[", {kKeyAltBase + '['}}, {"\x1bO", {kKeyAltBase + 'O'}},
      {"\x1b[1;", {kKeyUnknown}}, {"\x1b[<0;3", {kKeyUnknown}},
  };
  for (const DecodeCase& c : flushed) {
    EXPECT_EQ(codes(c.bytes, false), std::vector<int>()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(codes(c.bytes, true), c.keys) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, AMouseReportCarriesTheCellUnderThePointer) {
  KeyDecoder decoder;
  // The first report has decimal numbers counted from 1, column first: 33;14 is row 13, column 32.
  // The second has one byte for each, offset by 33: '1' is column 16, '+' is row 10.
  decoder.pending = "\x1b[<0;33;14M\x1b[M 1+";
  std::vector<KeyEvent> keys;
  decodeKeys(decoder, false, keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].row, 13);
  EXPECT_EQ(keys[0].col, 32);
  EXPECT_EQ(keys[1].code, kKeyMouseLeft);
  EXPECT_EQ(keys[1].row, '+' - 33);
  EXPECT_EQ(keys[1].col, '1' - 33);
}

TEST(KeyDecoderTest, GarbageNeverGrowsThePendingBytesWithoutEnd) {
  KeyDecoder decoder;
  // A sequence that never reaches its final byte must be given up at some length below 100, even
  // without a flush.
  decoder.pending = "\x1b[<" + std::string(100, '1');
  std::vector<KeyEvent> keys;
  decodeKeys(decoder, false, keys);
  EXPECT_LT(decoder.pending.size(), 100u);
  decoder.pending = "\x1b[" + std::string(100, ';');
  decodeKeys(decoder, false, keys);
  EXPECT_LT(decoder.pending.size(), 100u);
}

}  // namespace
}  // namespace cosimat
