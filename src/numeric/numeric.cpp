#include "numeric/numeric.h"
