/*
 * Writes a TAddrLocationInfo as one persisted object and reads it back, the reader taking the
 * fields in the same order the writer stores them.
 */
#include "debuginfo/location_info.h"

namespace quarvel {

void WriteLocationInfo(TVirtualWriter& writer, const TAddrLocationInfo& location) {
  // The field names and their order here must stay in step with ReadLocationInfo.
  writer.BeginObject("LocationInfo");
  writer.WriteString("Module", location.Module);
  writer.WriteString("Unit", location.Unit);
  writer.WriteString("Proc", location.Proc);
  writer.WriteString("Source", location.Source);
  writer.WriteInteger("Line", location.Line);
  writer.EndObject();
}

void ReadLocationInfo(TVirtualReader& reader, TAddrLocationInfo& location) {
  reader.BeginObject("LocationInfo");
  location.Module = reader.ReadString("Module");
  location.Unit = reader.ReadString("Unit");
  location.Proc = reader.ReadString("Proc");
  location.Source = reader.ReadString("Source");
  location.Line = reader.ReadInteger("Line");
  reader.EndObject();
}

}  // namespace quarvel
