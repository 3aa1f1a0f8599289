/*
 * Fills the closing screen from the figures held in RunNumbers, rounded for display only, and then
 * closes every work area.
 */
#include "pipeline/report.h"

#include <string>

#include "base/error.h"
#include "console/screen.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Asks str for 6 characters with 3 decimals, then drops the padding on the left so that the figure
// follows its label directly.
std::string reportFigure(const Value& v) {
  return ltrim(str(v, integerConstant(6), integerConstant(3)).text);
}

}  // namespace

void showReport(const RunNumbers& run) {
  CallScope scope("showReport", __LINE__, "report.cpp");
  clearScreen();
  sayAt(10, 5,
        "The mean of the cosine of the lower triangle is  :  " + reportFigure(run.meanCosine));
  sayAt(11, 5,
        "but when the zeros are not included (cosine > 0) :  " +
            reportFigure(run.meanPositiveCosine));
  sayAt(13, 5,
        "Pearson's r = 0 for  " + reportFigure(run.lowerRZeroBound) + " < cosine < " +
            reportFigure(run.upperRZeroBound));
  sayAt(14, 5, "(Qelvo & Trambuskelt, VORTAQ, 2009.) ");
  clearToEnd(16, 5);
  closeAll();
}

}  // namespace cosimat
