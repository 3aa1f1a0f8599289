// Turns the bytes a terminal sends into keys: characters, control keys, the
// VT/xterm escape sequences of the cursor and function keys, SGR and X10
// mouse reports, and Alt as an ESC prefix.
#pragma once

#include <string>
#include <vector>

#include "console/keys.h"

namespace cosimat {

struct KeyDecoder {
  std::string pending;  // bytes of a sequence that has not arrived in full
};

// Appends the keys that are complete in `decoder.pending` to `out` and
// removes their bytes. With `flush` (no more bytes came within the escape
// time-out, or the input is at its end) an unfinished sequence is taken as
// it stands: a lone ESC is the Esc key, ESC and one byte is Alt with it.
void decodeKeys(KeyDecoder& decoder, bool flush, std::vector<KeyEvent>& out);

}  // namespace cosimat
