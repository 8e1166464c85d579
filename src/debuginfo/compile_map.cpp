/*
 * Runs one of the four MAP compile commands and reports each outcome through messages. It
 * refreshes the hint after every outcome except a missing executable and a ".jdbg" file that
 * cannot be deleted.
 */
#include "debuginfo/compile_map.h"

#include "base/files.h"
#include "base/stream.h"
#include "codec/string_codec.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/embedding.h"

namespace quarvel {

void CompileMapCommand(const std::string& mapPath, bool zjdbg, bool embed, TCompileMapMessages& messages) {
  const std::string exe = ChangeFileExt(mapPath, ".exe");
  // Only the ZJDBG embedding needs the executable found up front; the JDBG embedding leaves that
  // to the result of InsertJDBGSection.
  if (zjdbg && embed && !FileExists(exe)) {
    messages.Error(kCompileNoExeMessage);
    return;
  }
  if (embed && !zjdbg) {
    if (InsertJDBGSection(exe, mapPath))
      messages.Information(kCompileJDBGEmbeddedMessage);
    else
      messages.Error(kCompileJDBGEmbedFailedMessage);
    messages.RefreshHint();
    return;
  }
  const std::string jdbg = ChangeFileExt(mapPath, ".jdbg");
  // A stale file is removed first, so that the file's presence afterwards shows that MapToJDBGFile
  // produced it.
  if (FileExists(jdbg) && !DeleteFileUtf8(jdbg)) {
    messages.Error(std::string(kCompileCannotRecreatePrefix) + ExtractFileName(jdbg) + " file!");
    return;
  }
  MapToJDBGFile(mapPath);
  if (!FileExists(jdbg)) {
    messages.Error(kCompileJDBGGenerationFailedMessage);
    messages.RefreshHint();
    return;
  }
  if (!zjdbg) {
    messages.Information(kCompileJDBGGeneratedMessage);
    messages.RefreshHint();
    return;
  }
  // Compresses with the same scramble byte that OpenJdbgFile uses to decompress ".zjdbg" files.
  std::string compressed = CompressString(ReadFileBytes(jdbg), kZJDBGScrambleByte, kCompressUclFast);
  {
    TFileStream out(ChangeFileExt(jdbg, ".zjdbg"), TFileMode::Create);
    out.WriteBuffer(compressed.data(), compressed.size());
    out.Close();
  }
  // The intermediate ".jdbg" is deleted whether or not embedding follows, and the result of the
  // deletion is not checked.
  DeleteFileUtf8(jdbg);
  if (!embed)
    messages.Information(kCompileZJDBGGeneratedMessage);
  else if (EmbedZJDBG(exe))
    messages.Information(kCompileZJDBGEmbeddedMessage);
  else
    messages.Error(kCompileZJDBGEmbedFailedMessage);
  messages.RefreshHint();
}

}  // namespace quarvel
