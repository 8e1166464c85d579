/*
 * Builds the session's display texts and the silent-mode results name from values passed in.
 */
#include "engine/session_texts.h"

#include <algorithm>

#include "base/strings.h"

namespace quarvel {

namespace {

std::string TwoDigits(int value) { return Format("%02d", value); }

}  // namespace

std::string SilentResultsFileName(const std::string& target, TDateTime moment) {
  const TDateTimeParts p = DecodeDateTime(moment);
  // Each field is padded to two digits, so a month of 3 becomes "03" and names sort by time.
  return target + "_" + std::to_string(p.year) + "." + TwoDigits(p.month) + "." + TwoDigits(p.day) + "_" +
         TwoDigits(p.hour) + "." + TwoDigits(p.minute) + "." + TwoDigits(p.second) + ".krs";
}

std::string ProgressDisplayText(bool tillEnd, float progress) {
  if (tillEnd) return "Profiling...";
  // Clamping shows negative progress while waiting as 0.0% and progress past 1 as 100.0%.
  return Format("Profiling... %.1f%%", std::clamp(progress, 0.0f, 1.0f) * 100.0);
}

std::string SamplesDisplayText(int32_t samples, const std::string& decimalSeparator) {
  std::string text;
  if (samples < 1000) return std::to_string(samples) + " samples";
  if (samples < 1000000)
    text = Format("%.1fk samples", samples * 0.001);
  else
    text = Format("%.1fM samples", samples * 0.000001);
  const size_t dot = text.find('.');
  // Only the first dot is replaced, and these formats produce exactly one.
  if (dot != std::string::npos) text.replace(dot, 1, decimalSeparator);
  return text;
}

}  // namespace quarvel
