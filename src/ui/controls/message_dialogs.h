// The program's three message dialogs. Each is modal over the active window of the thread; in all
// three, Ctrl+C or Ctrl+Insert copies the message text to the clipboard.
#pragma once

#include <string>

namespace quarvel::ui {

inline constexpr char kErrorTitle[] = "Erreur";
inline constexpr char kConfirmationTitle[] = "Confirmation";
inline constexpr char kInformationTitle[] = "Information";
inline constexpr char kOkButton[] = "Ok";
inline constexpr char kYesButton[] = "Oui";
inline constexpr char kNoButton[] = "Non";

// An error: error icon, one button "Ok".
void MessageError(const std::string& text);
// A question: question icon, "Oui" and "Non"; true only when "Oui" is chosen (Esc answers false).
bool MessageConfirm(const std::string& text);
// A notice: no icon, one button "Ok".
void MessageInformation(const std::string& text);

}  // namespace quarvel::ui
