/*
 * Loads a results file into a new profiler object, and exports results as XML through
 * SaveThroughTemporary, with numbers, dates and times written using the user's locale separators.
 */
#include "engine/results_file.h"

#include "base/files.h"
#include "base/locale.h"
#include "base/strings.h"
#include "persist/xml_writer.h"

namespace quarvel {

std::unique_ptr<TProfiler> LoadResultsFile(const std::string& fileName) {
  auto results = std::make_unique<TProfiler>();
  results->LoadFromFile(fileName);
  return results;
}

void ExportResultsXML(const TProfilingData& results, const std::string& fileName) {
  TLoadSaveAble::SaveThroughTemporary(fileName, [&results](TFileStream& file) {
    TLocaleSeparators separators = UserLocaleSeparators();
    TXMLFormatSettings format;
    format.DecimalSeparator = separators.Decimal;
    format.DateSeparator = separators.Date;
    format.TimeSeparator = separators.Time;
    TXMLWriter writer(file, 16384, format);
    results.WriteToFiler(writer);
    // Finish runs inside the lambda, so the buffered output is in the stream before the written
    // file replaces the target.
    writer.Finish();
  });
}

}  // namespace quarvel
