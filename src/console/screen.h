// The text screen: a grid of cells shown on the terminal, and key input.
#pragma once

namespace cosimat {}  // namespace cosimat
