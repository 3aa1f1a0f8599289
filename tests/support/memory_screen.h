// The tests' screens: in memory, with keys given by feedKeys, or drawn as on
// a terminal with every write kept. Both open through openScreenOn, so they
// run the screen's own code from the device up.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/screen_device.h"

namespace cosimat::test {

// Keys arrive as bursts of typing with a pause after each, so that a lone
// ESC at the end of one is the Esc key. Once they are used up the input is
// at its end (every read is Enter) until more are fed.
class MemoryDevice : public ScreenDevice {
 public:
  ~MemoryDevice() override {
    if (current() == this) current() = nullptr;
  }
  bool drawsBytes() const override { return false; }
  void write(std::string_view) override {}
  bool readAvailable(std::string& into) override {
    if (bursts.empty()) return false;
    into += bursts.front();
    bursts.pop_front();
    return true;
  }
  bool inputCanResume() const override { return true; }
  bool inputPaused() const override { return true; }
  bool errorStreamIsScreen() const override { return false; }
  void release(const Grid&) override {}  // closing writes nothing

  // The device of the screen open now, if it is one of these.
  static MemoryDevice*& current() {
    static MemoryDevice* device = nullptr;
    return device;
  }

  std::deque<std::string> bursts;
};

// Drawn as on a terminal: every write that would go to it is kept.
class RecordingDevice : public MemoryDevice {
 public:
  explicit RecordingDevice(std::vector<std::string>* writes) : writes_(writes) {}
  bool drawsBytes() const override { return true; }
  void write(std::string_view bytes) override { writes_->emplace_back(bytes); }

 private:
  std::vector<std::string>* writes_;
};

inline void openMemoryScreen(int rows, int cols) {
  auto device = std::make_unique<MemoryDevice>();
  MemoryDevice* memory = device.get();
  openScreenOn(std::move(device), rows, cols, false);
  MemoryDevice::current() = memory;
}

inline void openRecordingScreen(int rows, int cols, bool utf8, std::vector<std::string>* writes) {
  auto device = std::make_unique<RecordingDevice>(writes);
  MemoryDevice* memory = device.get();
  openScreenOn(std::move(device), rows, cols, utf8);
  MemoryDevice::current() = memory;
}

// One burst of typing for the open memory screen; nothing without one.
inline void feedKeys(std::string_view bytes) {
  if (MemoryDevice* device = MemoryDevice::current()) device->bursts.emplace_back(bytes);
}

// The row's bytes, trailing blanks included; empty outside the open screen.
inline std::string screenRowText(int row) {
  std::string text;
  if (!screenIsOpen() || row < 0 || row >= screenRows()) return text;
  for (int col = 0; col < screenColumns(); ++col) text += static_cast<char>(screenCell(row, col).ch);
  return text;
}

}  // namespace cosimat::test
