// The Tools commands that turn a MAP file into JDBG or ZJDBG, as a file beside it or embedded into
// the executable of the same name. The caller chooses the MAP file (the main window through its
// open dialog, quarvel-cli from its arguments) and shows the messages.
#pragma once

#include <string>

namespace quarvel {

// Where the command reports: the main window shows its error and information dialogs and
// refreshes the debug information hint; the command-line tool prints.
class TCompileMapMessages {
 public:
  virtual ~TCompileMapMessages() = default;
  virtual void Error(const std::string& text) = 0;
  virtual void Information(const std::string& text) = 0;
  virtual void RefreshHint() = 0;
};

inline constexpr const char* kCompileNoExeMessage = "Couldn't find EXE to embed into...";
inline constexpr const char* kCompileJDBGEmbeddedMessage = "JDBG compiled and embedded.";
inline constexpr const char* kCompileJDBGEmbedFailedMessage = "An error occured during compilation/embedding of the JDBG.";
inline constexpr const char* kCompileJDBGGenerationFailedMessage = "An error occured during generation of the JDBG info!";
inline constexpr const char* kCompileJDBGGeneratedMessage = "JDBG file generated.";
inline constexpr const char* kCompileZJDBGGeneratedMessage = "ZJDBG file generated.";
inline constexpr const char* kCompileZJDBGEmbeddedMessage = "ZJDBG compiled and embedded.";
inline constexpr const char* kCompileZJDBGEmbedFailedMessage = "An error occured during compilation/embedding of the ZJDBG.";
// Followed by the ".jdbg" file's name and " file!".
inline constexpr const char* kCompileCannotRecreatePrefix = "Couldn't recreate ";

// The four commands, by (zjdbg, embed): (true, false) "Compile MAP file to ZJDBG...", (true, true)
// "Compile and embed MAP file as ZJDBG...", (false, false) "Compile MAP file to JDBG...", (false,
// true) "Compile and embed MAP file as JDBG...". The executable is mapPath with the extension
// ".exe". JDBG is embedded as a "JCLDEBUG" section; ZJDBG is written as a ".zjdbg" file (the
// ".jdbg" file made on the way is deleted) and then embedded as a resource. Errors of the file
// system while writing raise.
void CompileMapCommand(const std::string& mapPath, bool zjdbg, bool embed, TCompileMapMessages& messages);

}  // namespace quarvel
