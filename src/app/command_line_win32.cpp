#include "app/command_line.h"

namespace cosimat {

// A Windows user asks a console program for its usage with /?.
const std::vector<std::string_view>& helpWords() {
  static const std::vector<std::string_view> kWords = {"-h", "--help", "/?"};
  return kWords;
}

}  // namespace cosimat
