#include "engine/profiler.h"

#include "base/files.h"
#include "base/locale.h"
#include "base/strings.h"
#include "persist/xml_writer.h"

namespace quarvel {

void TProfiler::Clear() {
  TProfilingData::Clear();
  Batches.reset();
  BatchedSamples = 0;
}

void TProfiler::HandOverBatch() {
  if (RawSamples.Count() == 0) return;
  auto batch = std::make_unique<TSamplingBaseBatch>(RawSamples, CallerRawSamples);
  batch->Next = std::move(Batches);
  Batches = std::move(batch);
  BatchedSamples += RawSamples.Count();
  RawSamples.SetCount(0);
  CallerRawSamples.SetCount(0);
}

void TProfiler::Aggregate(TLocator& locator) {
  int32_t batched = BatchedSamples;
  BatchedSamples = 0;
  locator.LoadMainInfo();
  HasTD32 = locator.MainHasTD32();
  HasMap = locator.MainHasMap();
  HasJDBG = locator.MainHasJDBG();
  AggregateSamples(locator, std::move(Batches), batched, IgnoreIdle);
}

std::unique_ptr<TProfiler> LoadResultsFile(const std::string& fileName) {
  auto results = std::make_unique<TProfiler>();
  results->LoadFromFile(fileName);
  return results;
}

void ExportResultsXML(const TProfilingData& results, const std::string& fileName) {
  const std::string temporary = TLoadSaveAble::TemporaryFileName(fileName);
  try {
    {
      TFileStream file(temporary, TFileMode::Create);
      TLocaleSeparators separators = UserLocaleSeparators();
      TXMLFormatSettings format;
      format.DecimalSeparator = separators.Decimal;
      format.DateSeparator = separators.Date;
      format.TimeSeparator = separators.Time;
      TXMLWriter writer(file, 16384, format);
      results.WriteToFiler(writer);
      writer.Finish();
      file.Flush();
      file.Close();
    }
    if (!ReplaceFileUtf8(temporary, fileName))
      throw EFilerException(Format("Unable to save to file \"%s\"", fileName.c_str()));
  } catch (...) {
    DeleteFileUtf8(temporary);
    throw;
  }
}

}  // namespace quarvel
