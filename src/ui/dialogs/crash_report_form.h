// The crash dialog: tells the user that the program must close after an unexpected error, shows
// the error's message and class, and offers to open the report or to mail it to support.
//
// Layout (before scaling for the screen's DPI): a 10-pixel border around a 466 x 257 client area,
// the caption "Rapport d'erreur", a fixed text, the message area on the highlight colour, a second
// fixed text and the buttons "Consulter les détails..." (opens the report with the program the
// shell associates with it; the dialog stays), "Envoyer le rapport..." (the default button: hands
// the report to the mail program and closes) and "Quitter" (closes).
//
// The message area shows the message, CR LF and the class name in parentheses, tabs as three
// blanks. When that text fits the area on its lines as they are (its width, and its height counted
// as at least 32 pixels), it is centred both ways and word-wrapped; otherwise it is shown unwrapped
// and left/top-aligned in a read-only box with scroll bars.
//
// The mail goes to the "SupportAddress" value of HKEY_CURRENT_USER\Software\Ostrabel\Quarvel (the
// default support mailbox when missing). Thunderbird and the Mozilla suite are started with their
// -compose argument, any other mail program through the shell's "mailto:" address; the report is
// not attached by keystrokes to Outlook Express or Outlook: the address names the file in its body.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace quarvel::ui {

inline constexpr char kCrashReportTitle[] = "Rapport d'erreur";

// Control ids, for the tests: the message area (a static control when the text fits, a read-only
// edit box otherwise) and the details button; "Envoyer le rapport..." is IDOK, "Quitter" IDCANCEL.
inline constexpr WORD kCrashMessageAreaId = 200;
inline constexpr WORD kCrashDetailsId = 201;

// Shows the dialog over `owner` (may be null) until the user closes it.
void ShowCrashReport(HWND owner, const std::string& message, const std::string& className,
                     const std::string& reportFile);

// The support address setting.
std::string SupportMailAddress();
// The mail program of the shell's "mailto" command (the file's name as stored on disk, in lower
// case, when the command names a file), or empty when none is registered.
std::string RegisteredMailProgram();
// Hands the report to the mail program.
void ComposeReportMail(const std::string& className, const std::string& message, const std::string& reportFile);

}  // namespace quarvel::ui
